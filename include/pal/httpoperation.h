// One HTTP exchange of the synchronous client. The operation is the request
// (it derives from the request model), embeds the engine that runs the
// exchange and the continuation stack of the engine's steps, and drives that
// stack on the caller's thread, waiting on the connection's socket whenever
// a step must wait.
//
// Beyond one request and one response the operation takes a pooled
// connection (and gives it back when it ends), follows redirects, answers a
// Basic challenge once, lets the owner overrule a certificate error, and
// repeats the request when asked to.
//
// Failures end an execution with an exception, never with a status a caller
// could take for an answer of the server: a failure of the connection, TLS
// or the protocol as its own code, a wait that timed out as
// cERR_INET_TIMEDOUT.
#ifndef TAVI_PAL_HTTPOPERATION_H
#define TAVI_PAL_HTTPOPERATION_H

#include <cstdint>
#include <string>

#include "pal/asynchttpclient.h"
#include "pal/asyncprotocol.h"
#include "pal/httpclientcb.h"
#include "pal/httpconnmgr.h"
#include "pal/httprequest.h"
#include "pal/palexception.h"
#include "pal/refcount.h"
#include "pal/secsock.h"

namespace tavi {
namespace pal {
namespace inet {

class httpOperation;

// Source of a request body. Its bytes stay valid until the request is sent.
class httpRequestBodyCB {
 public:
  virtual int32_t getBodyLength() = 0;
  // Called before the body is sent again (redirect, challenge, repetition).
  virtual void rewind() = 0;
  virtual const unsigned char* getBodyData() = 0;
  virtual ~httpRequestBodyCB() = default;
};

class httpOperationClientProtocol : public asyncHttpClientProtocol {
 public:
  httpOperationClientProtocol(const httpConfiguration* config, httpClientCacheMgr* cacheMgr,
                              httpClientCBIf* clientCB);

  // Does nothing: an operation starts with execRequest.
  async::eRequest onInit(async::asyncProcessor* processor) override;
  ~httpOperationClientProtocol() override;

  // --- Steps ---
  async::eRequest execRequest(async::asyncProcessor* processor, httpOperation& operation,
                              httpRequestBodyCB* bodyCB);
  async::eRequest onRequestSentCompletion(async::asyncProcessor* processor);
  async::eRequest onRequestBodySentCompletion(async::asyncProcessor* processor);
  async::eRequest onRequestCompletion(async::asyncProcessor* processor);
  async::eRequest onDiscardBodyComplete(async::asyncProcessor* processor);
  async::eRequest onDiscardBodyComplete4Reexecute(async::asyncProcessor* processor);
  async::eRequest onBodyReceived(async::asyncProcessor* processor);

  // --- Decisions (redirects, authentication, certificates) ---
  // True when the request was changed or credentials were cached and the
  // request must be sent again.
  bool handleResponse(httpOperation* operation, unsigned int status);
  bool retrieveBasicAuthForRealm(const util::uri& uri, const char* realm);
  bool handleInvalidCertificate(const httpOperation* operation);

  // The failure a guarded step caught, for the operation to report.
  bool hasFailure() const { return m_HasFailure; }
  const palException& getFailure() const { return m_Failure; }
  void clearFailure() { m_HasFailure = false; }

 private:
  httpOperation& operation() const;
  // Catches a step's failure: traced, remembered, and cReqClose.
  async::eRequest fail(const palException& e, const char* doing);
  // Builds the redirect target from a Location value; empty when refused.
  std::string redirectTarget(httpOperation* operation, const std::string& location) const;
  bool followRedirect(httpOperation* operation, unsigned int status);
  bool answerChallenge(httpOperation* operation);
  // Re-sends after a redirect or an answer, on a connection to the target.
  async::eRequest reexecute(async::asyncProcessor* processor);

  httpRequestBodyCB* m_BodyCB;
  httpClientCBIf* m_ClientCB;
  palException m_Failure;
  bool m_HasFailure;
};

class httpOperation : public httpCountedRequest {
 public:
  static constexpr unsigned int cNoTimeout = 0xFFFFFFFFu;
  // Most redirects one operation follows, as common clients do.
  static constexpr uint32_t cMaxRedirects = 30;

  // Built only by httpClient::createOperation; waitTimeout is the client's
  // configured time-out, used for each wait when a caller asks for none.
  httpOperation(httpConnMgr& connMgr, httpClientCBIf& cbIf, const httpConfiguration& config,
                base::SecContext* ctx, unsigned int waitTimeout = cNoTimeout);
  // Gives the connection back to the pool: for reuse when its last response
  // was read to the end, else closed and deleted.
  ~httpOperation() override;
  httpOperation(const httpOperation&) = delete;
  httpOperation& operator=(const httpOperation&) = delete;

  void addRef() override { m_RefCount.addRef(); }
  void removeRef() override { m_RefCount.removeRef(); }
  void setExecution(httpRequestBodyCB* body, unsigned long repetitions) override;

  // Runs the continuation stack once, catching a step's failure.
  virtual async::eRequest processTask();

  // Runs the whole exchange. timeoutMs bounds the wait for a connection and
  // each wait on the socket (cNoTimeout: the client's time-out). Afterwards
  // getStatusCode() is the response's status, or 62014 when a certificate
  // error was refused. Throws what failed.
  void executeRequest(unsigned int timeoutMs);
  // The next bytes of the decoded body; 0 once it has ended.
  int readResponseBody(unsigned char* buffer, int size, unsigned int timeoutMs);

  uint32_t getStatusCode() const { return m_Protocol.getStatusCode(); }
  const char* getReasonPhrase() const { return m_Protocol.getReasonPhrase().c_str(); }
  const httpMsgHeader& getResponseHeader() const { return m_Protocol.getResponseHeader(); }
  httpOperationClientProtocol& getProtocol() { return m_Protocol; }
  const httpOperationClientProtocol& getProtocol() const { return m_Protocol; }
  uint64_t getExecutions() const { return m_Executions; }
  uint64_t getRepetitions() const { return m_Repetitions; }
  void suppressRedirects(bool suppress) { m_RedirectsSuppressed = suppress; }
  bool areRedirectsSuppressed() const { return m_RedirectsSuppressed; }
  managedHttpConnection* getConnection() const { return m_Connection; }

 private:
  friend class httpOperationClientProtocol;
  enum eStop { cStopFinished, cStopClosed, cStopTimedOut };

  // The wait of one step: the caller's, or the client's when none is given.
  unsigned int effectiveTimeout(unsigned int timeoutMs) const;
  async::eRequest runStack();
  eStop drive(async::eRequest first, unsigned int timeoutMs);
  // Takes a connection to the request's target from the pool (62023 when
  // none comes); gives back the one held before.
  void obtainConnection(unsigned int timeoutMs);
  // True when the connection leads to the current request's target.
  bool connectionFitsTarget() const;
  // Gives the connection back; only a finished, open one is kept for reuse.
  void releaseConnection(bool reusable);
  // Ends an execution that failed: the connection is closed and dropped,
  // the continuation stack emptied.
  void abandon();
  [[noreturn]] void throwTimeout(const char* doing);

  uint64_t m_Repetitions;
  uint64_t m_Executions;
  uint32_t m_AuthAnswers;
  bool m_RedirectsSuppressed;
  httpConnMgr& m_ConnMgr;
  ipc::refCount<httpOperation> m_RefCount;
  httpOperationClientProtocol m_Protocol;
  async::asyncProcessor m_Processor;
  httpRequestBodyCB* m_BodyCB;
  async::eRequest m_LastResult;
  base::SecContext* m_Context;

  const httpConfiguration& m_Config;
  unsigned int m_WaitTimeout;
  // The wait of the execution under way, for connections taken mid-way.
  unsigned int m_CurrentTimeout;
  managedHttpConnection* m_Connection;
  // The target the connection was taken for.
  std::string m_ConnHost;
  std::string m_ConnPort;
  bool m_ConnSecure;
  uint32_t m_Redirects;
  // Set once the first execution was on https: never downgraded after.
  bool m_StartedSecure;
  // The last response's body has been read or discarded to its end.
  bool m_BodyComplete;
};

}  // namespace inet
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_HTTPOPERATION_H
