// Message header: name tables, the Content-Encoding list and the
// WWW-Authenticate challenge parser.
#include "pal/httpmsgheader.h"

#include <strings.h>

#include <cstring>

namespace tavi {
namespace pal {
namespace inet {

namespace {

// Turns header enums into their wire names and splits two list-valued response fields into parts.
// The tables are indexed directly by enum value, with entry guarding the bounds. The field readers
// walk each body stored under a name with getFirstFieldBody and getNextFieldBody; Content-Encoding
// is cut at commas, while WWW-Authenticate goes through challengeReader, since commas there
// separate both parameters and challenges.
const char* const kFields[httpMsgHeader::cFieldCount] = {
    "Cache-Control",     "Connection",          "Date",
    "Pragma",            "Trailer",             "Transfer-Encoding",
    "Upgrade",           "Via",                 "Warning",
    "Keep-Alive",        "Accept",              "Accept-Charset",
    "Accept-Encoding",   "Accept-Language",     "Authorization",
    "Expect",            "From",                "Host",
    "If-Match",          "If-Modified-Since",   "If-None-Match",
    "If-Range",          "If-Unmodified-Since", "Max-Forwards",
    "Proxy-Authorization", "Range",             "Referer",
    "TE",                "User-Agent",          "X-Forwarded-For",
    "Accept-Ranges",     "Age",                 "ETag",
    "Location",          "Proxy-Authenticate",  "Retry-After",
    "Server",            "Vary",                "WWW-Authenticate",
    "Allow",             "Content-Encoding",    "Content-Language",
    "Content-Length",    "Content-Location",    "Content-MD5",
    "Content-Range",     "Content-Type",        "Expires",
    "Last-Modified",     "extensionHeader"};

const char* const kVersions[] = {"HTTP/0.9", "HTTP/1.0", "HTTP/1.1"};

// The position is the eMethod value, so the order here must match that enum.
const char* const kMethods[] = {"GET",     "HEAD",  "POST",    "PUT",   "DELETE",
                                "OPTIONS", "TRACE", "CONNECT", "PATCH", "EXTENTSION"};

const char* const kAuthSchemes[] = {"Basic", "Digest"};

const char* const kAuthParams[] = {"realm", "domain", "nonce", "opaque",
                                   "stale", "algorithm", "qop"};

// N is deduced from the table, so the bound follows its size: for kVersions, index 2 gives
// "HTTP/1.1", while 3 or -1 gives null.
template <size_t N>
const char* entry(const char* const (&table)[N], int index) {
  return index >= 0 && static_cast<size_t>(index) < N ? table[index] : nullptr;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Reads the challenges of one WWW-Authenticate body.
class challengeReader {
 public:
  // Keeps a reference, so the text must outlive the reader.
  explicit challengeReader(const std::string& text) : m_Text(text), m_Pos(0) {}

  // Appends every well-formed challenge; a malformed one is passed over up
  // to the next list element, so its neighbours survive.
  void readAll(std::vector<httpAuthScheme>& out) {
    // Each round moves forward: a success has consumed at least a token, and a failure skips at
    // least one character unless the end was reached.
    for (;;) {
      while (!atEnd() && (isBlank(cur()) || cur() == ',')) ++m_Pos;
      if (atEnd()) return;
      httpAuthScheme challenge;
      if (readChallenge(challenge))
        out.push_back(challenge);
      else
        skipToNextElement();
    }
  }

 private:
  enum eValue { cValueOk, cValueEmpty, cValueUnclosed };

  // Tests with >= because skipping an escaped pair in skipToNextElement can step one past the end.
  bool atEnd() const { return m_Pos >= m_Text.size(); }
  // The '\0' at the end matches no delimiter, so callers can compare without testing for the end
  // first.
  char cur() const { return atEnd() ? '\0' : m_Text[m_Pos]; }
  void skipBlanks() {
    while (!atEnd() && isBlank(cur())) ++m_Pos;
  }

  static bool isTokenChar(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    // The range test runs first and rejects '\0', which strchr would otherwise find as the
    // terminator of the list.
    return u >= 0x21 && u <= 0x7E && std::strchr("\",/:;<=>?@[\\]{}|", c) == nullptr;
  }

  bool readToken(std::string& out) {
    const size_t start = m_Pos;
    while (!atEnd() && isTokenChar(cur())) ++m_Pos;
    out.assign(m_Text, start, m_Pos - start);
    return m_Pos > start;
  }

  // A quoted string, in which a backslash takes the next character as it
  // is, or a run of visible characters up to a blank or a comma: the comma
  // separates list elements.
  eValue readValue(std::string& out) {
    // The quoted text a\"b yields a"b. An empty pair of quotes is cValueOk, unlike an unquoted
    // value with no characters.
    if (cur() == '"') {
      out.clear();
      for (++m_Pos; !atEnd(); ++m_Pos) {
        if (cur() == '"') {
          ++m_Pos;
          return cValueOk;
        }
        if (cur() == '\\' && m_Pos + 1 < m_Text.size()) ++m_Pos;
        out.push_back(cur());
      }
      return cValueUnclosed;
    }
    const size_t start = m_Pos;
    for (; !atEnd(); ++m_Pos) {
      const unsigned char u = static_cast<unsigned char>(cur());
      // "=" is allowed inside, so an unquoted value such as abc== is kept whole.
      if (u < 0x21 || u > 0x7E || u == ',') break;
    }
    out.assign(m_Text, start, m_Pos - start);
    return m_Pos > start ? cValueOk : cValueEmpty;
  }

  // name, blanks, "=", blanks; false when the "=" is missing.
  bool readParamName(std::string& name) {
    // On failure the position stays where reading stopped; a caller that wants to retry must save
    // it beforehand.
    if (!readToken(name)) return false;
    skipBlanks();
    if (cur() != '=') return false;
    ++m_Pos;
    skipBlanks();
    return true;
  }

  // scheme, blanks, realm=value, then further parameters up to the end of
  // the body or a token that starts the next challenge.
  bool readChallenge(httpAuthScheme& challenge) {
    if (!readToken(challenge.scheme)) return false;
    skipBlanks();
    std::string name, value;
    // The realm must come first and have a value; later parameters may be empty.
    if (!readParamName(name) || readValue(value) != cValueOk) return false;
    if (strcasecmp(name.c_str(), "realm") != 0) return false;
    challenge.realm = value;
    for (;;) {
      skipBlanks();
      if (cur() == ',') {
        ++m_Pos;
        skipBlanks();
      }
      if (atEnd()) return true;
      const size_t next = m_Pos;
      if (!readParamName(name)) {
        m_Pos = next;  // the next challenge, or something the outer loop passes over
        return true;
      }
      value.clear();
      // An unclosed quote has swallowed the rest of the body, so the whole challenge is dropped.
      if (readValue(value) == cValueUnclosed) return false;
      // A repeated name overwrites the earlier value.
      challenge.params[name] = value;
    }
  }

  // Past the next comma outside a quoted string, or to the end.
  void skipToNextElement() {
    while (!atEnd()) {
      const char c = cur();
      ++m_Pos;
      if (c == ',') return;
      // Commas inside quotes must not end the skip, or the tail of a quoted value would be read as
      // a new challenge.
      if (c == '"') {
        while (!atEnd() && cur() != '"') m_Pos += cur() == '\\' ? 2 : 1;
        if (!atEnd()) ++m_Pos;
      }
    }
  }

  const std::string& m_Text;
  size_t m_Pos;
};

}  // namespace

const char* httpMethod::getMethod(eMethod method) { return entry(kMethods, method); }

const char* httpAuthScheme::getAuthSchemeName(eAuthScheme scheme) {
  return entry(kAuthSchemes, scheme);
}

const char* httpAuthScheme::getAuthParamName(eAuthParam param) {
  return entry(kAuthParams, param);
}

const char* httpMsgHeader::getFieldName(eHeaderFields field) { return entry(kFields, field); }

const char* httpMsgHeader::getHttpVersion(eVersion version) { return entry(kVersions, version); }

// Drops the stored fields and readies the scratch strings and flags for another header.
void httpMsgHeader::reset() {
  m_Fields.clear();
  for (std::string* s : {&m_LineScratch, &m_FieldNameScratch, &m_FieldBodyScratch}) {
    s->clear();
    s->reserve(60);
  }
  m_Reset = 1;
  m_Continuation = 0;
}

bool httpMsgHeader::setRqHFMaxForwards(int hops) {
  const char* name = getFieldName(cMaxForwards);
  // Removed before adding, so the new hop count does not stand beside an old one.
  removeField(name);
  return addField(name, std::to_string(hops).c_str());
}

// False means the field is absent; true can still come with an empty list. Codings keep the order
// of the fields, so "gzip, deflate" gives gzip, then deflate.
bool httpMsgHeader::getContentEncoding(std::list<std::string>& codings) const {
  codings.clear();
  const char* name = getFieldName(cContentEncoding);
  tBodyPos pos;
  if (!getFirstFieldBody(name, pos)) return false;
  std::string body;
  while (getNextFieldBody(name, pos, body)) {
    size_t start = 0;
    for (size_t comma; (comma = body.find(',', start)) != std::string::npos; start = comma + 1)
      codings.push_back(trimBlanks(body.substr(start, comma - start)));
    const std::string last = trimBlanks(body.substr(start));
    // A trailing comma or an empty body adds no entry here.
    if (!last.empty()) codings.push_back(last);
  }
  return true;
}

// Appends to challenges without clearing it. True means the field is present, even if no challenge
// in it was well-formed.
bool httpMsgHeader::getWWWAuthentication(std::vector<httpAuthScheme>& challenges) const {
  const char* name = getFieldName(cWWWAuthenticate);
  tBodyPos pos;
  if (!getFirstFieldBody(name, pos)) return false;
  std::string body;
  while (getNextFieldBody(name, pos, body)) challengeReader(body).readAll(challenges);
  return true;
}

// Only spaces and tabs go. A text of nothing but blanks gives an empty string, as begin meets end
// in the first loop.
std::string trimBlanks(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

}  // namespace inet
}  // namespace pal
}  // namespace tavi
