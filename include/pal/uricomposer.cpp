// URI composer: percent-encoding by component and the component writers.
#include "pal/uricomposer.h"

#include <cstring>
#include <unordered_map>
#include <vector>

namespace tavi {
namespace pal {
namespace inet {
namespace util {

namespace {

// Turns a uri back into text: composeURI picks the selected parts that are present, and a writer
// per component appends each one. They share one encoder, whose component bits decide which
// characters stay literal. "+" is missing from this set because the encoder writes a blank as "+"
// outside path segments, so a real plus must become %2B there. The writers append to their output,
// while percentEncodeUrlComponent and composeURI replace it.
const char kSubDelimsNoPlus[] = "!$&'()*,;=";

bool inBaseSet(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminating zero of the set, so a zero byte has to be ruled out first or
  // it would pass as literal.
  return c != '\0' && std::strchr("-_.~!*'()", c) != nullptr;
}

bool inText(const char* set, unsigned char c) { return c != '\0' && std::strchr(set, c) != nullptr; }

// The literal set of the given component bits (base set excluded).
bool inComponentSet(unsigned char c, unsigned bits) {
  // Keeps compound scheme names such as "svn+ssh" readable.
  if ((bits & uriComposer::cEncScheme) && c == '+') return true;
  // A ":" in a user or password would move the split between the two.
  if ((bits & uriComposer::cEncUserInfo) && inText(kSubDelimsNoPlus, c)) return true;
  // ":" stays literal for the groups of an IPv6 address.
  if ((bits & uriComposer::cEncHost) && (inText(kSubDelimsNoPlus, c) || c == ':')) return true;
  // "+" can stay here because a blank in a path becomes %20. "/" is not in the set, so a slash
  // inside a segment becomes %2F and does not split it.
  if ((bits & uriComposer::cEncPathSegment) &&
      (inText(kSubDelimsNoPlus, c) || c == '+' || c == ':' || c == '@'))
    return true;
  // "&" and "=" would split a query name or value on the next parse.
  if ((bits & uriComposer::cEncQuery) && inText("!$'()*,;:@/?", c)) return true;
  if ((bits & uriComposer::cEncFragment) && (inText(kSubDelimsNoPlus, c) || inText(":@/?", c)))
    return true;
  return false;
}

// "%00" to "%FF", built once on first use.
const std::string& hexEscape(unsigned char c) {
  static const std::vector<std::string> m_Hex = [] {
    static const char digits[] = "0123456789ABCDEF";
    std::vector<std::string> table(256);
    // The high four bits give the first digit and the low four the second: 47 is 2 and 15, so
    // "%2F".
    for (int n = 0; n < 256; ++n) table[n] = {'%', digits[n >> 4], digits[n & 15]};
    return table;
  }();
  return m_Hex[c];
}

bool isBracketedHost(const std::string& host) {
  return host.size() >= 2 && host.front() == '[' && host.back() == ']';
}

// The last segment "." or ".." leaves the path ending in a slash; ".."
// never climbs above the first segment.
std::vector<std::string> removeDotSegments(const std::vector<std::string>& segments) {
  // Works as a stack: a, b, "..", c becomes a, c. With a, b, ".." the pop leaves a and the empty
  // segment added at the end gives "a/".
  std::vector<std::string> out;
  for (const std::string& segment : segments) {
    if (segment == "..") {
      if (!out.empty()) out.pop_back();
    } else if (segment != ".") {
      out.push_back(segment);
    }
  }
  // Needs at least one segment, which appendComposedPath ensures by returning early on an empty
  // list.
  const std::string& last = segments.back();
  if (last == "." || last == "..") out.emplace_back();
  return out;
}

void appendEncoded(const std::string& text, unsigned components, std::string& out) {
  // The encoder replaces its output, so it writes into a local that is then appended.
  std::string encoded;
  uriComposer::percentEncodeUrlComponent(text, encoded, components);
  out += encoded;
}

void appendQueryPair(const std::string& name, const std::string& value, bool first,
                     std::string& out) {
  std::string piece;
  if (!first) piece = "&";
  appendEncoded(name, uriComposer::cEncQuery, piece);
  // An empty value is written as the bare name, so "a" and "a=" compose alike.
  if (!value.empty()) {
    piece += "=";
    appendEncoded(value, uriComposer::cEncQuery, piece);
  }
  out += piece;
}

}  // namespace

void uriComposer::percentEncodeUrlComponent(const std::string& text, std::string& out,
                                            unsigned components) {
  // Building in a local lets text and out be the same string. For a query, "a b&c" gives
  // "a+b%26c"; for a path segment, "a%20b&c".
  std::string encoded;
  encoded.reserve(text.size());
  for (unsigned char c : text) {
    if (inBaseSet(c) || inComponentSet(c, components))
      encoded.push_back(static_cast<char>(c));
    else if (c == ' ' && !(components & cEncPathSegment))
      encoded.push_back('+');
    else
      encoded += hexEscape(c);
  }
  out.swap(encoded);
}

void uriComposer::percentEncodeUrlComponent(const char* text, std::string& out,
                                            unsigned components) {
  percentEncodeUrlComponent(std::string(text != nullptr ? text : ""), out, components);
}

void uriComposer::appendComposedScheme(const uriScheme& scheme, std::string& out) {
  std::string piece;
  percentEncodeUrlComponent(scheme.name, piece, cEncScheme);
  out += piece;
  out += ":";
}

void uriComposer::appendComposedAuthority(const uriScheme& scheme, const uriAuthority& authority,
                                          bool withUserInfo, std::string& out) {
  std::string piece = "//";
  // A password is written only together with a user; without a user, both are left out.
  if (withUserInfo && !authority.user.empty()) {
    appendEncoded(authority.user, cEncUserInfo, piece);
    if (!authority.password.empty()) {
      piece += ":";
      appendEncoded(authority.password, cEncUserInfo, piece);
    }
    piece += "@";
  }
  // The brackets are set aside and written by hand because the encoder would turn them into %5B
  // and %5D.
  if (isBracketedHost(authority.host)) {
    piece += "[";
    appendEncoded(authority.host.substr(1, authority.host.size() - 2), cEncHost, piece);
    piece += "]";
  } else {
    appendEncoded(authority.host, cEncHost, piece);
  }
  if (!authority.port.empty()) {
    const uriScheme::eScheme known =
        scheme.present ? uriScheme::lookup(scheme.name.c_str()) : uriScheme::cInvalid;
    // The default port is dropped: https with "443" writes none, with "8443" it writes ":8443".
    // The comparison is on text, so "0443" is kept. A scheme the table does not know always keeps
    // its port.
    if (known == uriScheme::cInvalid || authority.port != uriScheme::getDefaultPort(known)) {
      piece += ":";
      appendEncoded(authority.port, cEncHost, piece);
    }
  }
  out += piece;
}

void uriComposer::appendComposedPath(const uriPath& path, std::string& out) {
  if (path.segments.empty()) return;
  const std::vector<std::string> segments = removeDotSegments(path.segments);
  std::string piece;
  const bool noLeadingSlash = path.relative || path.singleName;
  for (size_t i = 0; i < segments.size(); ++i) {
    // Separators go in front of segments: a, b gives "/a/b", or "a/b" when the path is relative.
    if (i > 0 || !noLeadingSlash) piece += "/";
    appendEncoded(segments[i], cEncPathSegment, piece);
  }
  out += piece;
}

void uriComposer::appendComposedQuery(const uriQuery& query, std::string& out) {
  std::string piece = "?";
  // Counts the values already written per name, so that the k-th occurrence in the order takes the
  // k-th value.
  std::unordered_map<std::string, size_t> written;
  bool first = true;
  for (const std::string& name : query.getOrder()) {
    const auto it = query.parameters.find(name);
    // The map is public, so a name or value may have been removed since it was ordered; such an
    // occurrence is skipped.
    if (it == query.parameters.end()) continue;
    size_t& next = written[name];
    if (next >= it->second.size()) continue;
    appendQueryPair(name, it->second[next++], first, piece);
    first = false;
  }
  // Values put into the map directly, past what the order records.
  for (const auto& entry : query.parameters) {
    const auto done = written.find(entry.first);
    // Continues after the values written above. With order a, b, a and values 1, 3, 5 for a and 2
    // for b, the text is "?a=1&b=2&a=3&a=5". The order of names in this loop follows the hash map
    // and is not fixed.
    for (size_t i = done == written.end() ? 0 : done->second; i < entry.second.size(); ++i) {
      appendQueryPair(entry.first, entry.second[i], first, piece);
      first = false;
    }
  }
  out += piece;
}

void uriComposer::appendComposedFragment(const uriFragment& fragment, std::string& out) {
  std::string piece = "#";
  appendEncoded(fragment.text, cEncFragment, piece);
  out += piece;
}

void uriComposer::composeURI(const uri& value, const uri* /*base*/, std::string& out,
                             int select) {
  // The result is swapped in at the end, so out keeps its old content if composing throws.
  std::string text;
  if ((select & cSelScheme) && value.scheme.present) appendComposedScheme(value.scheme, text);
  // The scheme is passed even when it is not selected, because the default-port test depends on
  // it.
  if ((select & cSelAuthority) && value.authority.present)
    appendComposedAuthority(value.scheme, value.authority, (select & cSelUserInfo) != 0, text);
  if ((select & cSelPath) && value.path.present)
    appendComposedPath(value.path, text);
  else
    text += "/";
  if ((select & cSelQuery) && value.query.present) appendComposedQuery(value.query, text);
  if ((select & cSelFragment) && value.fragment.present)
    appendComposedFragment(value.fragment, text);
  out.swap(text);
}

}  // namespace util
}  // namespace inet
}  // namespace pal
}  // namespace tavi
