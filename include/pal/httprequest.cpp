// Request handle: reference keeping and forwarding to the operation.
#include "pal/httprequest.h"

namespace tavi {
namespace pal {
namespace inet {

// Keeps one counted reference on an operation for the life of the handle and passes each request
// call on to it. The constructor takes the reference and the destructor gives it back, so the
// operation cannot be deleted through its count while the handle exists. Except for setRequest,
// which first stores the execution settings, each method is a single forwarded call whose result
// comes back unchanged. Each tests m_Operation first, because a handle may be built on null. The
// client pointer is only stored: no reference is taken on it and it is not deleted here.
httpRequest::httpRequest(httpClient* client, httpCountedRequest* operation)
    : m_Client(client), m_Operation(operation) {
  if (m_Operation != nullptr) m_Operation->addRef();
}

// Balances the addRef of the constructor under the same null test. Copying is deleted in the
// class, so no second handle can release this reference again.
httpRequest::~httpRequest() {
  if (m_Operation != nullptr) m_Operation->removeRef();
}

bool httpRequest::setRequest(const char* method, const char* url, httpRequestBodyCB* body,
                             httpMsgHeader::eVersion version, unsigned long repetitions) {
  if (m_Operation == nullptr) return false;
  // setExecution returns nothing, so only the setRequest below decides the result. When that
  // answers false, the new body supplier and repetition count are already stored and the completed
  // count is already cleared.
  m_Operation->setExecution(body, repetitions);
  return m_Operation->setRequest(method, url, version, url);
}

bool httpRequest::suppressHostHF(bool suppress) {
  // The null test must stand left of &&, which then skips the call. False therefore means either
  // no operation or a refusal by it; getOperation tells the two apart. The header field setters
  // below follow the same pattern.
  return m_Operation != nullptr && m_Operation->suppressHostHF(suppress);
}

const char* httpRequest::getMethod() const {
  // The handle makes no copy of the text, so the pointer is good only as long as the operation
  // keeps it. The other text getters work alike.
  return m_Operation != nullptr ? m_Operation->getMethod() : nullptr;
}

const char* httpRequest::getReqUrl() const {
  return m_Operation != nullptr ? m_Operation->getReqUrl() : nullptr;
}

const char* httpRequest::getHost() const {
  return m_Operation != nullptr ? m_Operation->getHost() : nullptr;
}

const char* httpRequest::getPort() const {
  return m_Operation != nullptr ? m_Operation->getPort() : nullptr;
}

bool httpRequest::isSecure() const { return m_Operation != nullptr && m_Operation->isSecure(); }

bool httpRequest::setRqHFAccept(const httpMediaRange& ranges) {
  return m_Operation != nullptr && m_Operation->setRqHFAccept(ranges);
}

bool httpRequest::setRqHFAcceptCharset(const httpMediaRange& ranges) {
  return m_Operation != nullptr && m_Operation->setRqHFAcceptCharset(ranges);
}

bool httpRequest::setRqHFAcceptLang(const httpMediaRange& ranges) {
  return m_Operation != nullptr && m_Operation->setRqHFAcceptLang(ranges);
}

bool httpRequest::setRqHFExpect(const char* text) {
  return m_Operation != nullptr && m_Operation->setRqHFExpect(text);
}

bool httpRequest::setRqHFFrom(const char* text) {
  return m_Operation != nullptr && m_Operation->setRqHFFrom(text);
}

bool httpRequest::setRqHFIfMatch(const std::vector<httpMatchInfo>& tags) {
  return m_Operation != nullptr && m_Operation->setRqHFIfMatch(tags);
}

bool httpRequest::setRqHFIfModifiedSince(const datetime::dateTime& date) {
  return m_Operation != nullptr && m_Operation->setRqHFIfModifiedSince(date);
}

bool httpRequest::setRqHFNoneMatch(const std::vector<httpMatchInfo>& tags) {
  return m_Operation != nullptr && m_Operation->setRqHFNoneMatch(tags);
}

bool httpRequest::setRqHFIfUnmodifiedSince(const datetime::dateTime& date) {
  return m_Operation != nullptr && m_Operation->setRqHFIfUnmodifiedSince(date);
}

bool httpRequest::setRqHFMaxForwards(int hops) {
  return m_Operation != nullptr && m_Operation->setRqHFMaxForwards(hops);
}

bool httpRequest::setRqHFRange(const httpRange& range) {
  return m_Operation != nullptr && m_Operation->setRqHFRange(range);
}

bool httpRequest::setRqHFReferer(const char* text) {
  return m_Operation != nullptr && m_Operation->setRqHFReferer(text);
}

bool httpRequest::setRqHFUserAgent(const std::list<httpProductId>& products) {
  return m_Operation != nullptr && m_Operation->setRqHFUserAgent(products);
}

bool httpRequest::setCEComp2Use(uint32_t mask) {
  return m_Operation != nullptr && m_Operation->setCEComp2Use(mask);
}

bool httpRequest::setTEComp2Use(uint32_t mask) {
  return m_Operation != nullptr && m_Operation->setTEComp2Use(mask);
}

}  // namespace inet
}  // namespace pal
}  // namespace tavi
