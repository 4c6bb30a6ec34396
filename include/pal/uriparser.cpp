// URI parser: scheme, authority, path, query and fragment, each a step that
// reads from the current position and leaves it after its component.
#include "pal/uriparser.h"

namespace tavi {
namespace pal {
namespace inet {
namespace util {

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Characters that end the authority as well as the scheme candidate: a
// "?" or "#" right after a host starts the query or fragment.
bool endsAuthority(char c) { return c == '\0' || isSeparator(c) || c == '?' || c == '#'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void lowerAscii(std::string& text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

void setPos(const char** pos, const char* value) {
  if (pos != nullptr) *pos = value;
}

// The scheme ends at the first ":" unless a separator, "?", "#" or the end
// comes first or a digit follows the colon ("host:8080/x" has no scheme).
// Leading blanks are skipped for this step only. On return p is after the
// colon, or at text when there is no scheme.
bool readScheme(const char* text, const char*& p, uriScheme& scheme) {
  p = text;
  const char* start = text;
  while (*start == ' ' || *start == '\t') ++start;
  const char* colon = start;
  while (*colon != ':' && !endsAuthority(*colon)) ++colon;
  if (*colon != ':' || (colon[1] >= '0' && colon[1] <= '9')) return true;
  if (!uriParser::percentDecodeUrlComponent(std::string(start, colon), scheme.name))
    return false;
  lowerAscii(scheme.name);
  scheme.present = true;
  p = colon + 1;
  return true;
}

// Splits the authority text into raw user, password, host and port. A ":"
// before "@" separates user from password, after it host from port; inside
// brackets (an IPv6 literal) a ":" is an ordinary character.
struct authorityScan {
  std::string token, hostCandidate, user, password, port;
  bool inBrackets = false;
  bool afterBracket = false;

  void take(char c) {
    const bool closedJustBefore = afterBracket;
    afterBracket = false;
    if (c == '@') {
      if (!hostCandidate.empty()) {
        user.swap(hostCandidate);
        hostCandidate.clear();
        password = token;
      } else {
        user = token;
      }
      token.clear();
    } else if (c == '[') {
      token.push_back(c);
      inBrackets = true;
    } else if (c == ']') {
      token.push_back(c);
      hostCandidate.swap(token);
      token.clear();
      inBrackets = false;
      afterBracket = true;
    } else if (c == ':' && !inBrackets) {
      if (!closedJustBefore) {
        hostCandidate.swap(token);
        token.clear();
      }
    } else {
      token.push_back(c);
    }
  }

  void finish() {
    if (hostCandidate.empty())
      hostCandidate.swap(token);
    else
      port.swap(token);
  }
};

bool holdsZeroEscape(const std::string& raw) {
  for (size_t at = raw.find('%'); at != std::string::npos; at = raw.find('%', at + 1))
    if (at + 2 < raw.size() && raw[at + 1] == '0' && raw[at + 2] == '0') return true;
  return false;
}

// p stands at the double slash. isAuthority false means the text there is
// to be read as a path (a host of "*").
bool readAuthority(const char*& p, uriAuthority& authority, bool& isAuthority) {
  isAuthority = false;
  authorityScan scan;
  const char* q = p + 2;
  for (; !endsAuthority(*q); ++q) scan.take(*q);
  scan.finish();
  if (scan.hostCandidate.empty()) return false;
  if (scan.hostCandidate == "*") return true;
  // A decoded zero byte would end the host early and name another server
  // than the text does ("good.example%00.evil.example").
  if (holdsZeroEscape(scan.hostCandidate)) return false;
  if (!uriParser::percentDecodeUrlComponent(scan.user, authority.user) ||
      !uriParser::percentDecodeUrlComponent(scan.password, authority.password) ||
      !uriParser::percentDecodeUrlComponent(scan.hostCandidate, authority.host) ||
      !uriParser::percentDecodeUrlComponent(scan.port, authority.port))
    return false;
  lowerAscii(authority.host);
  authority.present = true;
  isAuthority = true;
  p = q;
  return true;
}

// Path segments read "+" as a plus sign: that is what a server reading the
// path takes it for.
bool appendSegment(const std::string& raw, uriPath& path) {
  std::string segment;
  if (!uriParser::percentDecodeUrlComponent(raw, segment, false)) return false;
  path.segments.push_back(segment);
  return true;
}

bool readPath(const char*& p, uriPath& path) {
  const bool absolute = isSeparator(*p);
  if (absolute) ++p;
  bool sawSeparator = false;
  std::string raw;
  for (; *p != '\0' && *p != '?' && *p != '#'; ++p) {
    if (isSeparator(*p)) {
      if (!appendSegment(raw, path)) return false;
      raw.clear();
      sawSeparator = true;
    } else {
      raw.push_back(*p);
    }
  }
  if (!appendSegment(raw, path)) return false;
  path.present = true;
  path.relative = !absolute;
  path.singleName = !absolute && !sawSeparator;
  return true;
}

// An empty name takes the token as name with an empty value.
bool finishPair(const std::string& name, const std::string& token, uriQuery& query) {
  std::string decodedName, decodedValue;
  const std::string& rawName = name.empty() ? token : name;
  const std::string rawValue = name.empty() ? std::string() : token;
  if (!uriParser::percentDecodeUrlComponent(rawName, decodedName) ||
      !uriParser::percentDecodeUrlComponent(rawValue, decodedValue))
    return false;
  query.addParameter(decodedName.c_str(), decodedValue.c_str());
  return true;
}

}  // namespace

bool uriParser::percentDecodeUrlComponent(const char* text, std::string& out, bool plusIsBlank) {
  out.clear();
  if (text == nullptr) return true;
  std::string decoded;
  bool ended = false;  // a decoded zero byte ends the text; escapes after it are still checked
  for (const char* p = text; *p != '\0'; ++p) {
    char byte = *p;
    if (byte == '%') {
      const int high = hexValue(p[1]);
      const int low = high < 0 ? -1 : hexValue(p[2]);
      if (low < 0) return false;
      byte = static_cast<char>(high * 16 + low);
      p += 2;
    } else if (byte == '+' && plusIsBlank) {
      byte = ' ';
    }
    if (byte == '\0') ended = true;
    if (!ended) decoded.push_back(byte);
  }
  out.swap(decoded);
  return true;
}

bool uriParser::parseQuery(const char* text, uriQuery& query, const char** end,
                           bool anyIntroducer) {
  query.clear();
  if (text == nullptr || *text == '\0' || (!anyIntroducer && *text != '?')) {
    setPos(end, text);
    return true;
  }
  std::string token, name;
  int depth = 0;
  const char* p = text + 1;
  for (; *p != '\0' && *p != '#'; ++p) {
    const char c = *p;
    if (c == '(') {
      token.push_back(c);
      ++depth;
    } else if (c == ')') {
      token.push_back(c);
      --depth;
    } else if (c == '=' && depth == 0) {
      name.swap(token);
      token.clear();
    } else if (c == '&' && depth == 0) {
      if (!finishPair(name, token, query)) return false;
      name.clear();
      token.clear();
    } else {
      token.push_back(c);
    }
  }
  if (!finishPair(name, token, query)) return false;
  setPos(end, p);
  return true;
}

bool uriParser::parseURI(const char* text, uri& result, const char** schemePos,
                         const char** authorityPos, const char** pathPos,
                         const char** queryPos, const char** fragmentPos) {
  result.clear();
  for (const char** pos : {schemePos, authorityPos, pathPos, queryPos, fragmentPos})
    setPos(pos, nullptr);
  if (text == nullptr) return true;
  if (*text == '\0') return false;

  const char* p = text;
  if (!readScheme(text, p, result.scheme)) return false;
  if (result.scheme.present) setPos(schemePos, text);
  if (*p == '\0') return true;

  if (isSeparator(p[0]) && isSeparator(p[1])) {
    const char* start = p;
    bool isAuthority = false;
    if (!readAuthority(p, result.authority, isAuthority)) return false;
    if (isAuthority) setPos(authorityPos, start);
    if (*p == '\0') return true;
  }

  if (*p != '?' && *p != '#') {
    setPos(pathPos, p);
    if (!readPath(p, result.path)) return false;
  }

  if (*p == '?') {
    setPos(queryPos, p);
    const char* end = p;
    if (!parseQuery(p, result.query, &end, false)) return false;
    p = end;
  }

  if (*p == '#') {
    setPos(fragmentPos, p);
    if (!percentDecodeUrlComponent(p + 1, result.fragment.text)) return false;
    result.fragment.present = true;
  }
  return true;
}

}  // namespace util
}  // namespace inet
}  // namespace pal
}  // namespace tavi
