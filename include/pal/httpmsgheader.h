// The header of one HTTP message and the vocabulary the whole engine shares:
// field names, versions, methods, authentication schemes and parameters,
// each spelled once here and nowhere else.
#ifndef TAVI_PAL_HTTPMSGHEADER_H
#define TAVI_PAL_HTTPMSGHEADER_H

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "pal/inetheaderfields.h"

namespace tavi {
namespace pal {
namespace inet {

class httpMethod {
 public:
  enum eMethod {
    cGet = 0,
    cHead = 1,
    cPost = 2,
    cPut = 3,
    cDelete = 4,
    cOptions = 5,
    cTrace = 6,
    cConnect = 7,
    cPatch = 8,
    cExtension = 9  // any other method; its text keeps the historic spelling
  };
  static const char* getMethod(eMethod method);
};

// One parsed authentication challenge.
class httpAuthScheme {
 public:
  enum eAuthScheme { cBasic = 0, cDigest = 1 };
  enum eAuthParam {
    cRealm = 0,
    cDomain = 1,
    cNonce = 2,
    cOpaque = 3,
    cStale = 4,
    cAlgorithm = 5,
    cQop = 6
  };
  static const char* getAuthSchemeName(eAuthScheme scheme);
  static const char* getAuthParamName(eAuthParam param);

  // Every parameter but the leading realm, by its name as written; a later
  // parameter of the same name replaces the value.
  std::unordered_map<std::string, std::string> params;
  std::string realm;
  std::string scheme;  // as written, e.g. "Basic"
};

// text without the blanks and tabs that HTTP allows around field values.
std::string trimBlanks(const std::string& text);

class httpMsgHeader : public base::inetHeaderFields {
 public:
  enum eHeaderFields {
    // General fields.
    cCacheControl = 0,
    cConnection = 1,
    cDate = 2,
    cPragma = 3,
    cTrailer = 4,
    cTransferEncoding = 5,
    cUpgrade = 6,
    cVia = 7,
    cWarning = 8,
    cKeepAlive = 9,
    // Request fields.
    cAccept = 10,
    cAcceptCharset = 11,
    cAcceptEncoding = 12,
    cAcceptLanguage = 13,
    cAuthorization = 14,
    cExpect = 15,
    cFrom = 16,
    cHost = 17,
    cIfMatch = 18,
    cIfModifiedSince = 19,
    cIfNoneMatch = 20,
    cIfRange = 21,
    cIfUnmodifiedSince = 22,
    cMaxForwards = 23,
    cProxyAuthorization = 24,
    cRange = 25,
    cReferer = 26,
    cTE = 27,
    cUserAgent = 28,
    cXForwardedFor = 29,
    // Response fields.
    cAcceptRanges = 30,
    cAge = 31,
    cETag = 32,
    cLocation = 33,
    cProxyAuthenticate = 34,
    cRetryAfter = 35,
    cServer = 36,
    cVary = 37,
    cWWWAuthenticate = 38,
    // Entity fields.
    cAllow = 39,
    cContentEncoding = 40,
    cContentLanguage = 41,
    cContentLength = 42,
    cContentLocation = 43,
    cContentMD5 = 44,
    cContentRange = 45,
    cContentType = 46,
    cExpires = 47,
    cLastModified = 48,
    cExtensionHeader = 49  // placeholder for any other field
  };
  static const int cFieldCount = 50;

  enum eVersion { cHttp09 = 0, cHttp10 = 1, cHttp11 = 2 };

  static const char* getFieldName(eHeaderFields field);
  static const char* getHttpVersion(eVersion version);

  httpMsgHeader() { reset(); }

  // Empties the fields and the working strings, sets the reset flag and
  // clears the continuation flag.
  void reset();
  uint8_t getResetFlag() const { return m_Reset; }
  // Kept by the response-header reader while it joins continuation lines.
  uint8_t getContinuationFlag() const { return m_Continuation; }
  void setContinuationFlag(uint8_t flag) { m_Continuation = flag; }

  // Replaces Max-Forwards with the decimal text of hops.
  bool setRqHFMaxForwards(int hops);

  // Empties codings; false when there is no Content-Encoding field.
  // Otherwise the comma-separated codings of every body in order, each
  // without its surrounding blanks (an empty last coding is dropped).
  bool getContentEncoding(std::list<std::string>& codings) const;

  // False, leaving challenges alone, when there is no WWW-Authenticate
  // field. Otherwise appends every well-formed challenge of every body and
  // answers true, also when none was. A challenge needs realm as its first
  // parameter; a malformed one is skipped alone and the challenges around
  // it stay.
  bool getWWWAuthentication(std::vector<httpAuthScheme>& challenges) const;

 private:
  uint8_t m_Reset = 1;
  uint8_t m_Continuation = 0;
};

}  // namespace inet
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_HTTPMSGHEADER_H
