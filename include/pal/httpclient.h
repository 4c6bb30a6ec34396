// The synchronous HTTP client that applications use. A client owns a
// connection pool and a multiplexer, holds a reference on its TLS context
// and asks its owner (httpClientCBIf) for credentials and certificate
// decisions; an httpGetRequest made with it runs one GET:
//
//   httpClient client(config, callbacks, ctx, 10, base::INetMuxIf::cImplDefault, 10000);
//   httpGetRequest request(client, url, true);
//   client.executeRequest(request, httpOperation::cNoTimeout);
//   if (request.getStatusCode() == 200)
//     while (int n = request.readResponseBody(buffer, sizeof buffer, httpOperation::cNoTimeout))
//       ... n bytes of the decoded body ...
//
// A client must outlive every request made with it; its callbacks must
// outlive the client.
#ifndef TAVI_PAL_HTTPCLIENT_H
#define TAVI_PAL_HTTPCLIENT_H

#include "pal/httpclientcb.h"
#include "pal/httpconfiguration.h"
#include "pal/httpconnmgr.h"
#include "pal/httpoperation.h"
#include "pal/httprequest.h"
#include "pal/secsock.h"
#include "pal/unix/uxinetmux.h"

namespace tavi {
namespace pal {
namespace inet {

class httpClient {
 public:
  // maxConns, impl and timeout build the multiplexer; timeout is also the
  // longest single wait of a request executed without a time-out of its own.
  httpClient(const httpConfiguration& config, httpClientCBIf& callbacks, base::SecContext* ctx,
             unsigned long maxConns, base::INetMuxIf::eImpl impl, unsigned int timeout);
  // Deletes the pool with its connections and drops the context reference.
  ~httpClient();
  httpClient(const httpClient&) = delete;
  httpClient& operator=(const httpClient&) = delete;

  // A new operation with reference count 0, for a request to hold.
  httpOperation* createOperation();
  // Runs the request's exchange (httpOperation::executeRequest).
  void executeRequest(httpRequest& request, unsigned int timeoutMs);

  const httpConfiguration& getConfiguration() const { return m_Config; }
  httpConnMgr& getConnMgr() { return *m_ConnMgr; }
  base::SecContext* getContext() const { return m_Context; }

  // Connections one target may have in use at once.
  static constexpr unsigned int cMaxPerTarget = 4;

 private:
  httpClientCBIf& m_Callbacks;
  httpConfiguration m_Config;
  base::SecContext* m_Context;
  httpConnMgr* m_ConnMgr;
  base::INetMux m_Mux;
  unsigned int m_Timeout;
};

class httpGetRequest : public httpRequest {
 public:
  // A null url leaves the request URL empty; executing it then fails.
  httpGetRequest(httpClient& client, const char* url, bool followRedirects);
  ~httpGetRequest() override;

  httpOperation& operation() const { return *static_cast<httpOperation*>(getOperation()); }
  uint32_t getStatusCode() const { return operation().getStatusCode(); }
  int readResponseBody(unsigned char* buffer, int size, unsigned int timeoutMs) {
    return operation().readResponseBody(buffer, size, timeoutMs);
  }
};

}  // namespace inet
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_HTTPCLIENT_H
