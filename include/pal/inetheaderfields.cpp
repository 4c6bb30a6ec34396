// Header field store: a case-insensitive map of body lists.
#include "pal/inetheaderfields.h"

#include <strings.h>

#include <cstring>

namespace tavi {
namespace pal {
namespace inet {
namespace base {

namespace {

// Stores message header fields in a map whose keys ignore case, each with a list of bodies.
// addField checks both texts for line breaks before it touches the map, so a refused call leaves
// no empty field behind. Readers fetch a position with getFirstFieldBody and step it with
// getNextFieldBody, which looks the name up again on each call.
bool holdsLineBreak(const char* text) {
  return text != nullptr && std::strpbrk(text, "\r\n") != nullptr;
}

}  // namespace

bool inetHeaderFields::tHeaderFieldsLesser::operator()(const std::string& a,
                                                       const std::string& b) const {
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

bool inetHeaderFields::addField(const char* name, const char* body) {
  if (name == nullptr || holdsLineBreak(name) || holdsLineBreak(body)) return false;
  // Adding "Accept" and then "accept" gives one field with two bodies, under the first spelling.
  m_Fields[name].emplace_back(body != nullptr ? body : "");
  return true;
}

void inetHeaderFields::removeField(const char* name) {
  if (name != nullptr) m_Fields.erase(name);
}

bool inetHeaderFields::getFirstFieldBody(const char* name, tBodyPos& pos) const {
  if (name == nullptr) return false;
  const auto it = m_Fields.find(name);
  if (it == m_Fields.end()) return false;
  pos = it->second.begin();
  return true;
}

bool inetHeaderFields::getNextFieldBody(const char* name, tBodyPos& pos,
                                        std::string& body) const {
  if (name == nullptr) return false;
  const auto it = m_Fields.find(name);
  // The position is compared with the end of this name's list, so it must come from
  // getFirstFieldBody for the same field.
  if (it == m_Fields.end() || pos == it->second.end()) return false;
  body = *pos;
  ++pos;
  return true;
}

bool inetHeaderFields::hasField(const char* name) const {
  return name != nullptr && m_Fields.find(name) != m_Fields.end();
}

void inetHeaderFields::traceDump(std::ostringstream& out) const {
  for (const auto& field : m_Fields)
    for (const std::string& body : field.second)
      out << "[" << field.first << "]:[" << body << "]\n" << std::flush;
  out << "\n";
}

}  // namespace base
}  // namespace inet
}  // namespace pal
}  // namespace tavi
