// The request model: the interface every request offers, the element types
// of its typed header setters, and asyncHttpRequest, which holds a request
// (method, URL, version, its own header fields, the parsed URL, options).
#ifndef TAVI_PAL_ASYNCHTTPREQUEST_H
#define TAVI_PAL_ASYNCHTTPREQUEST_H

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "pal/datetime.h"
#include "pal/httpmsgheader.h"
#include "pal/uri.h"

namespace tavi {
namespace pal {
namespace inet {

// One entity tag of If-Match or If-None-Match.
struct httpMatchInfo {
  int weak = 0;                   // 1: a weak tag, written with "W/"
  const char* entityTag = nullptr;  // entries without a tag are skipped
};

// One product of User-Agent.
struct httpProductId {
  const char* product = nullptr;  // entries without a product are skipped
  const char* version = nullptr;  // may be null
};

// Media ranges of Accept, Accept-Charset and Accept-Language.
struct httpMediaRange {
  struct tRange {
    const char* type = nullptr;     // ranges without a type are skipped
    const char* subtype = nullptr;  // may be null
    std::map<std::string, std::string> params;
  };
  std::vector<tRange> ranges;
};

// Accepted by setRqHFRange, which sets nothing.
struct httpRange {};

// Content and transfer codings a request may offer (bit masks).
enum eHttpCoding : uint32_t { cCodingGzip = 0x1, cCodingDeflate = 0x2, cCodingAll = 0xFFFFF };

class httpRequestIf {
 public:
  virtual bool suppressHostHF(bool suppress) = 0;
  virtual const char* getMethod() const = 0;
  virtual const char* getReqUrl() const = 0;
  virtual const char* getHost() const = 0;
  virtual const char* getPort() const = 0;
  virtual bool isSecure() const = 0;
  virtual bool setRqHFAccept(const httpMediaRange& ranges) = 0;
  virtual bool setRqHFAcceptCharset(const httpMediaRange& ranges) = 0;
  virtual bool setRqHFAcceptLang(const httpMediaRange& ranges) = 0;
  virtual bool setRqHFExpect(const char* text) = 0;
  virtual bool setRqHFFrom(const char* text) = 0;
  virtual bool setRqHFIfMatch(const std::vector<httpMatchInfo>& tags) = 0;
  virtual bool setRqHFIfModifiedSince(const datetime::dateTime& date) = 0;
  virtual bool setRqHFNoneMatch(const std::vector<httpMatchInfo>& tags) = 0;
  virtual bool setRqHFIfUnmodifiedSince(const datetime::dateTime& date) = 0;
  virtual bool setRqHFMaxForwards(int hops) = 0;
  virtual bool setRqHFRange(const httpRange& range) = 0;
  virtual bool setRqHFReferer(const char* text) = 0;
  virtual bool setRqHFUserAgent(const std::list<httpProductId>& products) = 0;
  // Codings offered in Accept-Encoding and TE (eHttpCoding bits).
  virtual bool setCEComp2Use(uint32_t mask) = 0;
  virtual bool setTEComp2Use(uint32_t mask) = 0;
  virtual ~httpRequestIf() = default;
};

class asyncHttpRequest : public httpRequestIf {
 public:
  asyncHttpRequest() = default;

  bool suppressHostHF(bool suppress) override;
  const char* getMethod() const override { return m_Method.c_str(); }
  const char* getReqUrl() const override { return m_ReqUrl.c_str(); }
  // Parse the request URL on first use (parseUrl) and throw what it throws.
  const char* getHost() const override;
  const char* getPort() const override;
  bool isSecure() const override;
  bool setRqHFAccept(const httpMediaRange& ranges) override;
  bool setRqHFAcceptCharset(const httpMediaRange& ranges) override;
  bool setRqHFAcceptLang(const httpMediaRange& ranges) override;
  bool setRqHFExpect(const char* text) override;
  bool setRqHFFrom(const char* text) override;
  bool setRqHFIfMatch(const std::vector<httpMatchInfo>& tags) override;
  bool setRqHFIfModifiedSince(const datetime::dateTime& date) override;
  bool setRqHFNoneMatch(const std::vector<httpMatchInfo>& tags) override;
  bool setRqHFIfUnmodifiedSince(const datetime::dateTime& date) override;
  bool setRqHFMaxForwards(int hops) override;
  bool setRqHFRange(const httpRange& range) override;
  bool setRqHFReferer(const char* text) override;
  bool setRqHFUserAgent(const std::list<httpProductId>& products) override;
  bool setCEComp2Use(uint32_t mask) override;
  bool setTEComp2Use(uint32_t mask) override;

  // Resets the request (fields, URL parts, parsed state) and sets it; a
  // null origUrl makes the original URL the request URL. Host suppression,
  // absolute form and the coding masks keep their values. Always true.
  virtual bool setRequest(const char* method, const char* url, httpMsgHeader::eVersion version,
                          const char* origUrl);
  virtual const char* getOrigReqUrl() const { return m_OrigUrl.c_str(); }

  // Parses text into the URI and derives host, port and secure; marks the
  // request parsed on success. Throws 62000 when text is not a URI, 62002
  // for a scheme other than http or https, 62001 without a host or with a
  // host or port that must not reach a request line. No OS value.
  void parseUrl(const char* text) const;
  bool isParsed() const { return m_Parsed; }

  httpMsgHeader& getHeader() { return m_Header; }
  const httpMsgHeader& getHeader() const { return m_Header; }
  const util::uri& getUri() const { return m_Uri; }
  int16_t getMajorVersion() const { return m_Major; }
  int16_t getMinorVersion() const { return m_Minor; }
  bool isHostSuppressed() const { return m_SuppressHost; }
  bool isAbsoluteForm() const { return m_AbsoluteForm; }
  uint32_t getCEComp2Use() const { return m_CEMask; }
  uint32_t getTEComp2Use() const { return m_TEMask; }

 private:
  bool replaceField(httpMsgHeader::eHeaderFields field, const std::string& body);
  bool setMediaRanges(httpMsgHeader::eHeaderFields field, const httpMediaRange& ranges);
  bool setDate(httpMsgHeader::eHeaderFields field, const datetime::dateTime& date);
  void ensureParsed() const;

  httpMsgHeader m_Header;
  std::string m_Method;
  std::string m_ReqUrl;
  std::string m_OrigUrl;
  bool m_SuppressHost = false;
  bool m_AbsoluteForm = false;
  uint32_t m_CEMask = cCodingAll;
  uint32_t m_TEMask = cCodingAll;
  int16_t m_Major = 1;
  int16_t m_Minor = 1;
  // Filled on first use of host, port or secure; the texts are the
  // request's own, so a copied request never points into another one.
  mutable util::uri m_Uri;
  mutable bool m_Parsed = false;
  mutable std::string m_Host;
  mutable std::string m_Port;
  mutable bool m_Secure = false;
};

}  // namespace inet
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_ASYNCHTTPREQUEST_H
