// The caller's request handle: it holds one reference on a counted
// operation and forwards every request operation to it.
#ifndef TAVI_PAL_HTTPREQUEST_H
#define TAVI_PAL_HTTPREQUEST_H

#include "pal/asynchttprequest.h"

namespace tavi {
namespace pal {
namespace inet {

class httpClient;
class httpRequestBodyCB;  // supplier of a request body, not owned by the request

// What the handle needs of the operation it holds: the request itself, its
// reference count and the execution settings. httpOperation derives from it.
class httpCountedRequest : public asyncHttpRequest {
 public:
  virtual void addRef() = 0;
  // The last release deletes the operation.
  virtual void removeRef() = 0;
  // Stores the body supplier (null for none) and how many times one
  // execution sends the request, and clears the count of completed
  // executions.
  virtual void setExecution(httpRequestBodyCB* body, unsigned long repetitions) = 0;
};

class httpRequest : public httpRequestIf {
 public:
  // Takes one reference on operation when it is not null.
  httpRequest(httpClient* client, httpCountedRequest* operation);
  // Gives the reference back; the last one deletes the operation.
  ~httpRequest() override;
  httpRequest(const httpRequest&) = delete;
  httpRequest& operator=(const httpRequest&) = delete;

  // Without an operation the getters answer null or false and the setters
  // false, so a handle that holds nothing never crashes its caller.
  bool suppressHostHF(bool suppress) override;
  const char* getMethod() const override;
  const char* getReqUrl() const override;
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

  // Stores body and repetitions in the operation, clears its completed
  // executions and sets the request as asyncHttpRequest::setRequest does,
  // with the original URL equal to url. False without an operation.
  virtual bool setRequest(const char* method, const char* url, httpRequestBodyCB* body,
                          httpMsgHeader::eVersion version, unsigned long repetitions);

  httpClient* getClient() const { return m_Client; }
  httpCountedRequest* getOperation() const { return m_Operation; }

 private:
  httpClient* m_Client;
  httpCountedRequest* m_Operation;
};

}  // namespace inet
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_HTTPREQUEST_H
