// Request model: setting a request, parsing its URL lazily, and the typed
// setters that turn structured values into header field bodies.
#include "pal/asynchttprequest.h"

#include "pal/palexception.h"
#include "pal/uriparser.h"

namespace tavi {
namespace pal {
namespace inet {

using util::uriAuthority;
using util::uriParser;
using util::uriScheme;

bool asyncHttpRequest::setRequest(const char* method, const char* url,
                                  httpMsgHeader::eVersion version, const char* origUrl) {
  // The three texts must not point into this request's own strings, such as the result of its
  // getMethod(), because these are emptied before the arguments are read.
  m_Method.clear();
  m_ReqUrl.clear();
  m_OrigUrl.clear();
  m_Uri.clear();
  // The new URL is not checked here: a bad one is reported by the first getHost, getPort or
  // isSecure, which parse it because this flag is down.
  m_Parsed = false;
  m_Host.clear();
  m_Port.clear();
  m_Secure = false;
  m_Header.reset();

  if (method != nullptr) m_Method = method;
  // cHttp09 gives 0.9, cHttp10 gives 1.0 and every other version value gives 1.1.
  m_Major = version == httpMsgHeader::cHttp09 ? 0 : 1;
  m_Minor = version == httpMsgHeader::cHttp09 ? 9 : version == httpMsgHeader::cHttp10 ? 0 : 1;
  if (url != nullptr) m_ReqUrl = url;
  m_OrigUrl = origUrl != nullptr ? std::string(origUrl) : m_ReqUrl;
  return true;
}

void asyncHttpRequest::parseUrl(const char* text) const {
  // Lowered first, so that after a throw the next getter parses again and throws again instead of
  // answering with old values.
  m_Parsed = false;
  if (!uriParser::parseURI(text, m_Uri)) throw palException(cERR_HTTP_INVALIDURL);

  // A URL without a scheme gets the http default port and keeps the m_Secure already held, which
  // is false after setRequest.
  uriScheme::eScheme scheme = uriScheme::cHttp;
  bool secure = m_Secure;
  if (m_Uri.scheme.present) {
    scheme = uriScheme::lookup(m_Uri.scheme.name.c_str());
    if (scheme != uriScheme::cHttp && scheme != uriScheme::cHttps)
      throw palException(cERR_HTTP_UNSUPPORTEDSCHEME);
    secure = scheme == uriScheme::cHttps;
  }

  // Decoded escapes must not put line breaks, blanks or a different target
  // into the request line or the Host field.
  const uriAuthority& authority = m_Uri.authority;
  if (!authority.present || authority.host.empty() ||
      !uriAuthority::isRequestHost(authority.host) || !uriAuthority::isRequestPort(authority.port))
    throw palException(cERR_HTTP_NOHOST);

  // Host, port and secure are stored only once all checks have passed, so a throw leaves the three
  // as they were. An https URL that names no port gets the https default here, so getPort then has
  // a port to return.
  m_Host = authority.host;
  m_Port = authority.port.empty() ? uriScheme::getDefaultPort(scheme) : authority.port;
  m_Secure = secure;
  m_Parsed = true;
}

// The first call writes the mutable members even through a const request, so threads sharing one
// need a lock. A direct parseUrl with another text also raises m_Parsed, and the getters then
// answer for that text, not for m_ReqUrl.
void asyncHttpRequest::ensureParsed() const {
  if (!m_Parsed) parseUrl(m_ReqUrl.c_str());
}

const char* asyncHttpRequest::getHost() const {
  ensureParsed();
  return m_Host.c_str();
}

const char* asyncHttpRequest::getPort() const {
  ensureParsed();
  return m_Port.c_str();
}

bool asyncHttpRequest::isSecure() const {
  ensureParsed();
  return m_Secure;
}

bool asyncHttpRequest::suppressHostHF(bool suppress) {
  m_SuppressHost = suppress;
  return true;
}

bool asyncHttpRequest::setCEComp2Use(uint32_t mask) {
  m_CEMask = mask;
  return true;
}

bool asyncHttpRequest::setTEComp2Use(uint32_t mask) {
  m_TEMask = mask;
  return true;
}

bool asyncHttpRequest::replaceField(httpMsgHeader::eHeaderFields field, const std::string& body) {
  const char* name = httpMsgHeader::getFieldName(field);
  // Removing before adding keeps a setter called twice from leaving two fields of one name. The
  // old body is already gone if addField returns false.
  m_Header.removeField(name);
  return m_Header.addField(name, body.c_str());
}

bool asyncHttpRequest::setRqHFRange(const httpRange&) { return false; }

bool asyncHttpRequest::setRqHFMaxForwards(int hops) { return m_Header.setRqHFMaxForwards(hops); }

bool asyncHttpRequest::setRqHFReferer(const char* text) {
  return replaceField(httpMsgHeader::cReferer, text != nullptr ? text : "");
}

bool asyncHttpRequest::setRqHFFrom(const char* text) {
  return replaceField(httpMsgHeader::cFrom, text != nullptr ? text : "");
}

bool asyncHttpRequest::setRqHFExpect(const char* text) {
  return replaceField(httpMsgHeader::cExpect, text != nullptr ? text : "");
}

bool asyncHttpRequest::setDate(httpMsgHeader::eHeaderFields field, const datetime::dateTime& date) {
  std::string text;
  date.getAsHttpString7(text);
  return replaceField(field, text);
}

bool asyncHttpRequest::setRqHFIfModifiedSince(const datetime::dateTime& date) {
  return setDate(httpMsgHeader::cIfModifiedSince, date);
}

bool asyncHttpRequest::setRqHFIfUnmodifiedSince(const datetime::dateTime& date) {
  return setDate(httpMsgHeader::cIfUnmodifiedSince, date);
}

// Quoted tags, ", " between them.
bool asyncHttpRequest::setRqHFIfMatch(const std::vector<httpMatchInfo>& tags) {
  // An empty list returns before replaceField, so an If-Match set earlier stays.
  if (tags.empty()) return false;
  std::string body;
  for (const httpMatchInfo& tag : tags) {
    if (tag.entityTag == nullptr) continue;
    // Testing the text built so far, not the position, keeps skipped entries from leaving a stray
    // separator: no tag, then a, then weak b gives "a", W/"b".
    if (!body.empty()) body += ", ";
    if (tag.weak == 1) body += "W/";
    body += "\"";
    body += tag.entityTag;
    body += "\"";
  }
  return replaceField(httpMsgHeader::cIfMatch, body);
}

// Tags as given (the caller quotes them), "," between them.
bool asyncHttpRequest::setRqHFNoneMatch(const std::vector<httpMatchInfo>& tags) {
  std::string body;
  for (const httpMatchInfo& tag : tags) {
    if (tag.entityTag == nullptr) continue;
    if (!body.empty()) body += ",";
    if (tag.weak == 1) body += "W/";
    body += tag.entityTag;
  }
  // Tested after the loop, so a list holding only skipped entries also returns false and leaves
  // the earlier field in place.
  if (body.empty()) return false;
  return replaceField(httpMsgHeader::cIfNoneMatch, body);
}

bool asyncHttpRequest::setRqHFUserAgent(const std::list<httpProductId>& products) {
  std::string body;
  for (const httpProductId& product : products) {
    if (product.product == nullptr) continue;
    // List order is kept: product tavi with version 1.0, then product x without one, gives
    // "tavi/1.0 x".
    if (!body.empty()) body += " ";
    body += product.product;
    if (product.version != nullptr) {
      body += "/";
      body += product.version;
    }
  }
  if (body.empty()) return false;
  return replaceField(httpMsgHeader::cUserAgent, body);
}

// type[/subtype][;name=value]..., "," between ranges; set even when empty.
bool asyncHttpRequest::setMediaRanges(httpMsgHeader::eHeaderFields field,
                                      const httpMediaRange& ranges) {
  std::string body;
  for (const httpMediaRange::tRange& range : ranges.ranges) {
    if (range.type == nullptr) continue;
    if (!body.empty()) body += ",";
    body += range.type;
    if (range.subtype != nullptr) {
      body += "/";
      body += range.subtype;
    }
    // The map hands parameters out sorted by name, not in the order they were added, and values
    // are written unquoted: text, html with q=0.8 and level=1 gives "text/html;level=1;q=0.8".
    for (const auto& param : range.params) body += ";" + param.first + "=" + param.second;
  }
  return replaceField(field, body);
}

bool asyncHttpRequest::setRqHFAccept(const httpMediaRange& ranges) {
  return setMediaRanges(httpMsgHeader::cAccept, ranges);
}

bool asyncHttpRequest::setRqHFAcceptCharset(const httpMediaRange& ranges) {
  return setMediaRanges(httpMsgHeader::cAcceptCharset, ranges);
}

bool asyncHttpRequest::setRqHFAcceptLang(const httpMediaRange& ranges) {
  return setMediaRanges(httpMsgHeader::cAcceptLanguage, ranges);
}

}  // namespace inet
}  // namespace pal
}  // namespace tavi
