// httpClient and httpGetRequest.
#include "pal/httpclient.h"

#include "pal/httptraceref.h"
#include "pal/trace.h"
#include "pal/tracewriter.h"

namespace tavi {
namespace pal {
namespace inet {

namespace {
const char* kSource = "include/pal/httpclient";
}  // namespace

httpClient::httpClient(const httpConfiguration& config, httpClientCBIf& callbacks,
                       base::SecContext* ctx, unsigned long maxConns,
                       base::INetMuxIf::eImpl impl, unsigned int timeout)
    : m_Callbacks(callbacks),
      m_Config(config),
      m_Context(ctx),
      m_ConnMgr(nullptr),
      m_Mux(maxConns, impl, timeout),
      m_Timeout(timeout) {
  // m_Mux is declared after m_ConnMgr and is therefore constructed after it. Creating the pool in
  // the body hands it a multiplexer that is already complete.
  m_ConnMgr = new httpConnMgr(cMaxPerTarget, &m_Mux);
  // A null context is allowed and takes no reference; the destructor makes the same test, so the
  // count stays balanced.
  if (m_Context != nullptr) m_Context->refCount().addRef();
  trace::Trace trc("httpClient", "httpClient", kSource, __LINE__);
  trc << trace::verbose << traceRef("httpClient", this) << trace::endl
      << "uses " << traceRef("httpClientCBIf", &m_Callbacks) << trace::endl
      << "uses " << traceRef("SecContext", m_Context) << trace::endl
      << "uses " << traceRef("httpConfiguration", &m_Config);
}

httpClient::~httpClient() {
  // The pool has to go first: its connections release their registrations with m_Mux as they are
  // destroyed, and m_Mux, being a member, lives until this body has ended. The context reference
  // is dropped only after the connections created with it are gone.
  delete m_ConnMgr;
  m_ConnMgr = nullptr;
  if (m_Context != nullptr) m_Context->refCount().removeRef();
}

httpOperation* httpClient::createOperation() {
  // The client keeps no pointer to the operation, so a caller that does not pass it to a request
  // has to dispose of it.
  httpOperation* op = new httpOperation(*m_ConnMgr, m_Callbacks, m_Config, m_Context, m_Timeout);
  trace::Trace trc("httpClient", "createOperation", kSource, __LINE__);
  trc << trace::verbose << traceRef("httpClient", this) << trace::endl
      << "returns " << traceRef("httpOperation", op) << " for use";
  return op;
}

void httpClient::executeRequest(httpRequest& request, unsigned int timeoutMs) {
  trace::Trace trc("httpClient", "executeRequest", kSource, __LINE__);
  if (trace::TraceWriterMgr::getTraceWriterMgr()->m_Mask > 511) {
    trc << trace::debug << "synchronous execution of request requested.";
    trc.insertEndSection();
  }
  // The cast is unchecked: the request must hold an httpOperation, as one built on
  // createOperation() does.
  static_cast<httpOperation*>(request.getOperation())->executeRequest(timeoutMs);
}

httpGetRequest::httpGetRequest(httpClient& client, const char* url, bool followRedirects)
    : httpRequest(&client, client.createOperation()) {
  trace::Trace trc("httpRequest", "httpRequest", kSource, __LINE__);
  // The base class already holds the new operation at this point, which is why operation() can be
  // used below.
  setRequest(httpMethod::getMethod(httpMethod::cGet), url != nullptr ? url : "", nullptr,
             httpMsgHeader::cHttp11, 1);
  // The operation takes the opposite sense: followRedirects true means suppress false.
  operation().suppressRedirects(!followRedirects);
  trc << trace::verbose << traceRef("httpRequest", this) << trace::endl
      << "uses " << traceRef("httpOperation", &operation());
  trc.insertEndSection();
  trace::Trace get("httpGetRequest", "httpGetRequest", kSource, __LINE__);
}

httpGetRequest::~httpGetRequest() {}

}  // namespace inet
}  // namespace pal
}  // namespace tavi
