// The URI model: scheme tables and the small editing operations.
#include "pal/uri.h"

#include <strings.h>

namespace tavi {
namespace pal {
namespace inet {
namespace util {

namespace {

// Supplies scheme names and default ports by index, checks on host and port text, and the edits
// that keep a uri's parts and their present flags in step. Both tables follow the order of
// eScheme, so a new scheme needs its entry at the same position in each.
const char* const kSchemes[uriScheme::cSchemeCount] = {
    "file", "ftp", "gopher", "http", "https", "mailto", "news", "ldap", "ldaps", "INVALID"};

const char* const kSchemePorts[uriScheme::cSchemeCount] = {
    "", "21", "70", "80", "443", "", "", "389", "636", ""};

// Stops a number cast to eScheme from reading past the tables; getName then gives "INVALID".
bool validIndex(uriScheme::eScheme scheme) {
  return scheme >= uriScheme::cFile && scheme <= uriScheme::cInvalid;
}

}  // namespace

const char* uriScheme::getName(eScheme scheme) {
  return kSchemes[validIndex(scheme) ? scheme : cInvalid];
}

const char* uriScheme::getDefaultPort(eScheme scheme) {
  return kSchemePorts[validIndex(scheme) ? scheme : cInvalid];
}

uriScheme::eScheme uriScheme::lookup(const char* name) {
  if (name == nullptr) return cInvalid;
  // "HTTPS" matches at index 4.
  for (int i = cFile; i < cInvalid; ++i)
    if (strcasecmp(name, kSchemes[i]) == 0) return static_cast<eScheme>(i);
  return cInvalid;
}

bool uriAuthority::isRequestHost(const std::string& host) {
  // unsigned char keeps bytes from 0x80 up out of the control range, so they pass.
  for (unsigned char c : host)
    if (c <= 0x20 || c == 0x7F || c == '/' || c == '@') return false;
  return true;
}

bool uriAuthority::isRequestPort(const std::string& port) {
  unsigned long value = 0;
  for (unsigned char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    // Checked after each digit, so a long text cannot overflow value; "65536" fails on its last
    // digit.
    if (value > 65535) return false;
  }
  return true;
}

void uriPath::addSegment(const char* segment) {
  segments.emplace_back(segment != nullptr ? segment : "");
  present = true;
}

void uriQuery::addParameter(const char* name, const char* value) {
  const std::string key(name != nullptr ? name : "");
  parameters[key].emplace_back(value != nullptr ? value : "");
  // Adding a=1, b=2, a=3 gives the order a, b, a and the values 1 and 3 under a.
  m_Order.push_back(key);
  present = true;
}

void uriQuery::clear() {
  parameters.clear();
  m_Order.clear();
  present = false;
}

void uri::clear() {
  scheme = uriScheme();
  authority = uriAuthority();
  path = uriPath();
  query.clear();
  fragment = uriFragment();
}

}  // namespace util
}  // namespace inet
}  // namespace pal
}  // namespace tavi
