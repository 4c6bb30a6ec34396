// httpOperation: construction and release, the driving loop, execution and
// body reading; the steps of httpOperationClientProtocol that chain the
// engine's phases. The decisions after a response are in httpdecisions.cpp.
#include "pal/httpoperation.h"

#include <errno.h>
#include <poll.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "pal/httptraceref.h"
#include "pal/trace.h"
#include "pal/tracewriter.h"

namespace tavi {
namespace pal {
namespace inet {

using async::asyncProcessor;
using async::cReqClose;
using async::cReqDone;
using async::cReqExcept;
using async::cReqFinished;
using async::cReqRead;
using async::cReqTimeout;
using async::cReqWrite;
using async::eRequest;

namespace {

const char* kProtoClass = "httpOperationClientProtocol";
const char* kSource = "include/pal/httpclient";

// Looked up on every call, so callers test the mask as it stands at that moment. Steps compare it
// before building a trace scope, which avoids formatting references nobody will read.
uint32_t traceMask() { return trace::TraceWriterMgr::getTraceWriterMgr()->m_Mask; }

std::string protoRef(const void* p) { return traceRef("httpOperationClientProtocol", p); }

}  // namespace

// ---- client protocol: construction ------------------------------------------

httpOperationClientProtocol::httpOperationClientProtocol(const httpConfiguration* config,
                                                         httpClientCacheMgr* cacheMgr,
                                                         httpClientCBIf* clientCB)
    : asyncHttpClientProtocol(config, cacheMgr),
      m_BodyCB(nullptr),
      m_ClientCB(clientCB),
      m_Failure(cERR_OK, 0),
      m_HasFailure(false) {}

httpOperationClientProtocol::~httpOperationClientProtocol() {}

eRequest httpOperationClientProtocol::onInit(asyncProcessor*) { return cReqFinished; }

// The downcast relies on the request owner being an httpOperation. The operation's constructor
// sets itself as owner and execRequest sets it again, so steps that receive only the processor can
// still reach the operation's counters and connection.
httpOperation& httpOperationClientProtocol::operation() const {
  return *static_cast<httpOperation*>(getRequestOwner());
}

// Turns an exception inside a step into state. The exception is copied to m_Failure and cReqClose
// makes drive stop with cStopClosed; executeRequest then finds hasFailure and throws the copy, so
// the original error code survives instead of a general connection failure.
eRequest httpOperationClientProtocol::fail(const palException& e, const char* method,
                                           const char* doing) {
  trace::Trace trc(kProtoClass, method, kSource, __LINE__);
  trc << trace::error << protoRef(this) << " exception error: " << e.error
      << " OS Error: " << e.osError << " " << doing;
  trc.insertEndSection();
  m_Failure = e;
  m_HasFailure = true;
  return cReqClose;
}

// ---- client protocol: steps -------------------------------------------------

eRequest httpOperationClientProtocol::execRequest(asyncProcessor* processor,
                                                  httpOperation& op, httpRequestBodyCB* bodyCB) {
  // Starts one pass of the exchange: it queues onRequestSentCompletion, prepares the request and
  // opens the connection. Each later step queues its successor before starting its own work,
  // giving the chain request head, request body, response head, completion. Resends and
  // repetitions enter here again, so everything that belongs to a single response has to be reset
  // here.
  if (traceMask() > 31) {
    trace::Trace trc(kProtoClass, "execRequest", kSource, __LINE__);
    trc << trace::verbose << protoRef(this) << " executes request "
        << traceRef("asyncHttpRequest", static_cast<asyncHttpRequest*>(&op));
  }
  m_BodyCB = bodyCB;
  // Without a callback the length is 0, and with a length of 0 setRequestBody is not called below.
  const int32_t bodyLength = bodyCB != nullptr ? bodyCB->getBodyLength() : 0;
  // Queued before onOpen, so the continuation is already on the stack when opening and sending
  // complete, whether at once or after waits. If a step fails instead, abandon removes what is
  // left on the stack.
  processor->push(this, &httpOperationClientProtocol::onRequestSentCompletion);
  try {
    // A new response is coming: nothing of it has been read.
    op.m_BodyComplete = false;
    // Read-ahead bytes belong to the previous response; left in place, readResponseBody would
    // deliver them as the start of the new body.
    op.m_AheadPos = op.m_AheadFill = 0;
    prepareExchange(op, bodyLength);
    setRequestOwner(&op);
    if (bodyCB != nullptr && bodyLength > 0) setRequestBody(bodyCB->getBodyData(), bodyLength);
    return onOpen(processor);
  } catch (const palException& e) {
    std::string what = "executing request " + traceRef("asyncHttpRequest", &op);
    return fail(e, "execRequest", what.c_str());
  }
}

eRequest httpOperationClientProtocol::onRequestSentCompletion(asyncProcessor* processor) {
  if (traceMask() > 31) {
    trace::Trace trc(kProtoClass, "onRequestSentCompletion", kSource, __LINE__);
    trc << trace::verbose << protoRef(this) << " Send Request Body ";
  }
  // No response head has been read in this pass, so a status other than 0 is a result of the
  // engine itself. A certificate error that handleInvalidCertificate accepts restarts the whole
  // pass with a rewound body. Otherwise the exchange finishes here without sending the body, and
  // the status stays for executeRequest to examine.
  if (getStatusCode() != 0) {
    if (getStatusCode() == static_cast<uint32_t>(cERR_HTTP_CERTVERIFICATION) &&
        handleInvalidCertificate(&operation())) {
      if (m_BodyCB != nullptr) m_BodyCB->rewind();
      return execRequest(processor, operation(), m_BodyCB);
    }
    return cReqFinished;
  }
  try {
    processor->push(this, &httpOperationClientProtocol::onRequestBodySentCompletion);
    return execSendRequestBody(processor);
  } catch (const palException& e) {
    return fail(e, "onRequestSentCompletion", "sending request body");
  }
}

eRequest httpOperationClientProtocol::onRequestBodySentCompletion(asyncProcessor* processor) {
  if (traceMask() > 31) {
    trace::Trace trc(kProtoClass, "onRequestBodySentCompletion", kSource, __LINE__);
    trc << trace::verbose << protoRef(this) << " Read Response Header ";
  }
  try {
    processor->push(this, &httpOperationClientProtocol::onRequestCompletion);
    return execReadResponseHeader(processor);
  } catch (const palException& e) {
    return fail(e, "onRequestBodySentCompletion", "reading response body");
  }
}

eRequest httpOperationClientProtocol::onRequestCompletion(asyncProcessor* processor) {
  httpOperation& op = operation();
  // Called outside the try block, so a palException thrown here is not recorded by fail; it
  // travels up through drive to executeRequest, which abandons the connection and rethrows it.
  const bool again = handleResponse(&op, getStatusCode());
  try {
    // The old response's body has to be drained first, because the resend may use the same
    // connection and would otherwise find those bytes ahead of its answer. This path leaves
    // m_Executions unchanged: a redirect followed by a 200 counts as one execution.
    if (again) {
      trace::Trace trc(kProtoClass, "onRequestCompletion", kSource, __LINE__);
      trc << trace::verbose << protoRef(this)
          << " executing discarding response body to reexecute request";
      trc.insertEndSection();
      return execDiscardResponseBody(
          processor, this,
          static_cast<async::tStep>(&httpOperationClientProtocol::onDiscardBodyComplete4Reexecute));
    }
    ++op.m_Executions;
    // With 0 or 1 repetitions the exchange stops with the body still unread, ready for
    // readResponseBody. With more, every body is discarded, the last one included, so a later
    // readResponseBody returns 0.
    if (op.m_Repetitions <= 1) return cReqFinished;
    trace::Trace trc(kProtoClass, "onRequestCompletion", kSource, __LINE__);
    trc << trace::verbose << protoRef(this) << " executing discarding response body ";
    trc.insertEndSection();
    return execDiscardResponseBody(
        processor, this,
        static_cast<async::tStep>(&httpOperationClientProtocol::onDiscardBodyComplete));
  } catch (const palException& e) {
    return fail(e, "onRequestCompletion", "discarding response body");
  }
}

eRequest httpOperationClientProtocol::onDiscardBodyComplete(asyncProcessor* processor) {
  httpOperation& op = operation();
  op.m_BodyComplete = true;
  // With m_Repetitions at 3, the counter is 1 and then 2 after the first two responses, and each
  // time the request is sent again; at 3 the loop ends.
  if (op.m_Executions >= op.m_Repetitions) return cReqFinished;
  if (m_BodyCB != nullptr) m_BodyCB->rewind();
  if (op.m_Connection != nullptr) op.m_Connection->closeIfStale();
  return execRequest(processor, op, m_BodyCB);
}

eRequest httpOperationClientProtocol::onDiscardBodyComplete4Reexecute(
    asyncProcessor* processor) {
  {
    trace::Trace trc(kProtoClass, "onDiscardBodyComplete4Reexecute", kSource, __LINE__);
    trc << trace::verbose << protoRef(this) << " completed discarding response Body ";
  }
  // Set before reexecute, because obtainConnection hands this flag to releaseConnection to decide
  // whether the old connection may be reused.
  operation().m_BodyComplete = true;
  if (m_BodyCB != nullptr) m_BodyCB->rewind();
  return reexecute(processor);
}

eRequest httpOperationClientProtocol::reexecute(asyncProcessor* processor) {
  httpOperation& op = operation();
  // A redirect to another scheme, host or port needs a connection there;
  // the one held goes back to the pool.
  if (!op.connectionFitsTarget())
    op.obtainConnection(op.m_CurrentTimeout);
  else
    op.m_Connection->closeIfStale();  // bytes beyond the body answer nothing
  return execRequest(processor, op, m_BodyCB);
}

eRequest httpOperationClientProtocol::onBodyReceived(asyncProcessor*) {
  if (traceMask() > 31) {
    trace::Trace trc(kProtoClass, "onBodyReceived", kSource, __LINE__);
    trc << trace::verbose << protoRef(this) << " completed reading response Body ";
  }
  // The byte count has gone to the caller through the pointer given to execReadResponseBody; this
  // result only tells drive to stop.
  return cReqFinished;
}

// ---- operation: construction and release ---------------------------------------

httpOperation::httpOperation(httpConnMgr& connMgr, httpClientCBIf& cbIf,
                             const httpConfiguration& config, base::SecContext* ctx,
                             unsigned int waitTimeout)
    : m_Repetitions(1),
      m_Executions(0),
      m_AuthAnswers(0),
      m_RedirectsSuppressed(false),
      m_ConnMgr(connMgr),
      m_RefCount(this),
      m_Protocol(&config, cbIf.getCacheMgr(), &cbIf),
      m_Processor(),
      m_BodyCB(nullptr),
      m_LastResult(cReqClose),
      m_Context(ctx),
      m_Config(config),
      m_WaitTimeout(waitTimeout),
      m_CurrentTimeout(waitTimeout),
      m_Connection(nullptr),
      m_ConnSecure(false),
      m_Redirects(0),
      m_StartedSecure(false),
      m_BodyComplete(false),
      m_AheadPos(0),
      m_AheadFill(0) {
  // The operation holds its own reference on the context for its whole life, and the destructor
  // drops it. A null context is allowed.
  if (m_Context != nullptr) m_Context->refCount().addRef();
  m_Protocol.setRequestOwner(this);
  trace::Trace trc("httpOperation", "httpOperation", kSource, __LINE__);
  trc << trace::verbose << traceRef("httpOperation", this) << " uses "
      << traceRef("SecContext", m_Context);
}

httpOperation::~httpOperation() {
  // A body not read to its end, or a recorded failure, rules out reuse, since leftover bytes would
  // precede the next answer. The context reference is dropped only after the connection obtained
  // with it has been handed back.
  releaseConnection(m_BodyComplete && !m_Protocol.hasFailure());
  if (m_Context != nullptr) m_Context->refCount().removeRef();
}

void httpOperation::setExecution(httpRequestBodyCB* body, unsigned long repetitions) {
  // Only the pointer is kept, so the body source has to outlive the executions that use it. The
  // execution counter restarts here and not in executeRequest.
  m_BodyCB = body;
  m_Repetitions = repetitions;
  m_Executions = 0;
}

// ---- operation: connections -----------------------------------------------------

bool httpOperation::connectionFitsTarget() const {
  // Compares the target recorded when the connection was taken with the request's current one.
  // Host and port are compared as exact text, and the same host and port under another scheme does
  // not fit. Whether the connection is still open plays no part.
  return m_Connection != nullptr && m_ConnHost == getHost() && m_ConnPort == getPort() &&
         m_ConnSecure == isSecure();
}

void httpOperation::releaseConnection(bool reusable) {
  if (m_Connection == nullptr) return;
  // The decoders read from the connection; none may outlive its hand-back.
  m_Protocol.clearInputChain();
  m_Protocol.setConnection(nullptr);
  // Kept in a local because the member is cleared before the hand-back; from then on the pool
  // decides what happens to the object, and nothing here may point to it. A connection that has
  // closed is never offered for reuse, whatever the caller asked for.
  managedHttpConnection* conn = m_Connection;
  m_Connection = nullptr;
  m_ConnMgr.releaseConnection(conn, reusable && conn->isOpen());
}

void httpOperation::obtainConnection(unsigned int timeoutMs) {
  const std::string host = getHost();
  const std::string port = getPort();
  const bool secure = isSecure();
  // The old connection goes back before a new one is requested, so the operation never holds two
  // and cannot end up waiting for one it holds itself. If none comes, m_Connection stays null and
  // the exception leaves no half-assigned target.
  releaseConnection(m_BodyComplete);
  managedHttpConnection* conn =
      m_ConnMgr.getConnection(m_Config, host.c_str(), port.c_str(), secure, m_Context, timeoutMs);
  if (conn == nullptr) {
    trace::Trace trc("httpRequestProtocol", "executeRequest", kSource, __LINE__);
    trc << trace::exception << traceRef("httpOperation", this) << " failed to get connection";
    trc.insertEndSection();
    throw palException(cERR_HTTP_NOCONNECTION, 0);
  }
  // The target is recorded only once a connection is in hand, because connectionFitsTarget later
  // compares against these values.
  m_Connection = conn;
  m_ConnHost = host;
  m_ConnPort = port;
  m_ConnSecure = secure;
  m_Protocol.setConnection(conn);
}

void httpOperation::abandon() {
  // Dropping the queued steps comes first: they belong to the failed exchange and must not run in
  // a later one. Calling this again with no connection held does no harm, so an error path need
  // not check whether cleanup has already happened.
  m_Processor.clear();
  m_AheadPos = m_AheadFill = 0;
  if (m_Connection != nullptr) m_Connection->close();
  releaseConnection(false);
}

void httpOperation::throwTimeout(const char* doing) {
  trace::Trace trc("httpOperation", "executeRequest", kSource, __LINE__);
  trc << trace::exception << traceRef("httpOperation", this) << " timed out " << doing;
  trc.insertEndSection();
  throw palException(cERR_INET_TIMEDOUT, ETIMEDOUT);
}

unsigned int httpOperation::effectiveTimeout(unsigned int timeoutMs) const {
  // Only cNoTimeout selects the client's setting; a time-out of 0 is passed on as 0. If the
  // client's setting is cNoTimeout too, that value itself goes to the wait.
  return timeoutMs == cNoTimeout ? m_WaitTimeout : timeoutMs;
}

// ---- operation: running the steps -------------------------------------------------

eRequest httpOperation::runStack() { return m_Processor.run(); }

eRequest httpOperation::processTask() {
  if (traceMask() > 511) {
    trace::Trace trc("httpOperation", "processTask", kSource, __LINE__);
    trc << trace::debug << "processing request";
  }
  eRequest r;
  try {
    r = runStack();
  } catch (const palException& e) {
    // The connection is remembered, detached for the trace and the close, then attached again in
    // its closed state, so the protocol keeps its pointer. Unlike drive, which lets exceptions
    // from runStack through, this entry reports them as cReqClose.
    inetStreamConn* conn = m_Protocol.getConnection();
    m_Protocol.setConnection(nullptr);
    trace::Trace trc("httpOperation", "processTask", kSource, __LINE__);
    trc << trace::error << traceRef("httpOperation", this) << " assigned "
        << traceRef("managedHttpConnection", conn) << trace::endl
        << "to " << traceRef("httpOperationClientProtocolClient", &m_Protocol) << trace::endl
        << "Error processing request: " << e.error << "OS Error Code :" << e.osError;
    trc.insertEndSection();
    if (conn != nullptr) conn->close();
    if (m_Protocol.getConnection() == nullptr) m_Protocol.setConnection(conn);
    r = cReqClose;
  }
  m_LastResult = r;
  return r;
}

httpOperation::eStop httpOperation::drive(eRequest first, unsigned int timeoutMs) {
  base::MPSet set;
  // first is the result of a step the caller has already started, so it is examined before
  // anything on the stack runs. cReqDone continues at once, the read, write and except results
  // wait on the socket, and any other result than cReqFinished ends as cStopClosed.
  eRequest r = first;
  for (;;) {
    if (r == cReqFinished) return cStopFinished;
    if (r != cReqDone) {
      // Fetched anew in each round, because a step may have exchanged the connection during a
      // redirect; a descriptor kept from before could belong to the old one.
      const inetStreamConn* conn = m_Protocol.getConnection();
      const int fd = conn != nullptr ? conn->getSocket().getDescriptor() : -1;
      if (fd < 0 || (r != cReqRead && r != cReqWrite && r != cReqExcept)) return cStopClosed;
      set.clear();
      if (r == cReqRead) set.setEvent(fd, POLLIN);
      if (r == cReqWrite) set.setEvent(fd, POLLOUT);
      // Registered for every wait; for cReqExcept it is the only event waited for.
      set.setEvent(fd, POLLPRI);
      // The time-out restarts with each wait and does not limit the exchange as a whole: with 1000
      // ms, five waits of 900 ms each pass, although together they take 4.5 seconds.
      if (set.select(timeoutMs) == cReqTimeout) return cStopTimedOut;
    }
    if (m_Processor.empty()) return cStopFinished;
    r = runStack();
    m_LastResult = r;
  }
}

void httpOperation::executeRequest(unsigned int timeoutMs) {
  trace::Trace trc("httpRequestProtocol", "executeRequest", kSource, __LINE__);
  const unsigned int wait = effectiveTimeout(timeoutMs);
  m_CurrentTimeout = wait;
  eStop stop;
  try {
    // A body left unread would be taken for the next response; a server
    // may have closed the connection since the last one.
    if (m_Connection != nullptr && !m_BodyComplete) m_Connection->close();
    if (m_Connection != nullptr) m_Connection->closeIfStale();
    if (connectionFitsTarget()) {
      trc << trace::verbose << traceRef("httpOperation", this) << " has connection "
          << traceRef("managedHttpConnection", m_Connection) << trace::endl
          << " already assigned to " << traceRef("httpOperationClientProtocolClient", &m_Protocol)
          << ".";
      trc.insertEndSection();
    } else {
      obtainConnection(wait);
    }
    if (isSecure()) m_StartedSecure = true;
    trc << trace::verbose << traceRef("httpOperation", this) << " assigned "
        << traceRef("managedHttpConnection", m_Connection) << trace::endl
        << "to " << traceRef("httpOperationClientProtocolClient", &m_Protocol) << trace::endl
        << "Underlying " << traceRef("SecINetSock", &m_Connection->getSocket());
    trc.insertEndSection();
    // A failure left from an earlier call would be thrown again below as if this exchange had
    // failed. m_BodyComplete may be cleared only after obtainConnection, which still needs the old
    // value to judge the previous connection.
    m_Protocol.clearFailure();
    m_BodyComplete = false;
    m_Processor.clear();
    stop = drive(m_Protocol.execRequest(&m_Processor, *this, m_BodyCB), wait);
  } catch (const palException&) {
    abandon();
    throw;
  }
  // Checked before the stop reason, since a recorded failure also arrives as cStopClosed and would
  // lose its code there. It is copied before abandon and thrown as a separate object.
  if (m_Protocol.hasFailure()) {
    const palException failure = m_Protocol.getFailure();
    abandon();
    throw failure;
  }
  if (stop == cStopTimedOut) {
    abandon();
    throwTimeout("waiting for the response");
  }
  const uint32_t status = m_Protocol.getStatusCode();
  if (stop == cStopClosed) {
    // A proxy's refusal of the tunnel is an answer the caller sees; any
    // other end of the connection before a response head is a failure.
    const bool answered = m_Protocol.getProcessingState() ==
                              asyncHttpClientProtocol::cStateHeadRead &&
                          status >= 100 && status <= 999;
    abandon();
    if (!answered) throw palException(cERR_HTTP_CONNECTIONFAILED, cNoOSError);
    return;
  }
  // Nothing was sent over a refused certificate; the connection is not kept.
  if (status == static_cast<uint32_t>(cERR_HTTP_CERTVERIFICATION)) abandon();
}

int httpOperation::readResponseBody(unsigned char* buffer, int size, unsigned int timeoutMs) {
  // Called once per block of a body: the scope, which writes nothing but
  // its entry and exit, is opened only when those are traced.
  std::optional<trace::Trace> trc;
  if (trace::levelPasses(trace::cCOVERG, traceMask()))
    trc.emplace("httpOperation", "readResponseBody", kSource, __LINE__);
  const unsigned int wait = effectiveTimeout(timeoutMs);
  int total = 0;
  // Loops until the buffer is full or the body ends, so a result below size means the end was
  // reached. With 40 bytes buffered and 100 requested, it copies 40, refills the buffer and copies
  // up to 60 more. A size of 0 or less returns 0 without reading.
  while (total < size) {
    // Buffered bytes go out before any direct read, which keeps the body in order when a caller
    // switches from small to large blocks.
    if (m_AheadPos < m_AheadFill) {
      const int n = std::min(size - total, m_AheadFill - m_AheadPos);
      std::memcpy(buffer + total, m_Ahead.data() + m_AheadPos, static_cast<size_t>(n));
      m_AheadPos += n;
      total += n;
      continue;
    }
    if (m_BodyComplete) break;
    // Small blocks are served from one larger read: fewer system calls for
    // the same bytes. Large ones go straight into the caller's buffer.
    const int wanted = size - total;
    if (wanted >= cReadAhead) {
      const int n = readBlock(buffer + total, wanted, wait);
      total += n;
      // A short block ends the loop but does not set m_BodyComplete; readBlock does that only on a
      // count of 0. A caller who stops here without reading until 0 leaves the body marked
      // unfinished, and the connection will not be reused.
      if (n < wanted) break;  // the body has ended
      continue;
    }
    // Allocated at the first small read and kept for later ones, so callers who use only large
    // blocks never pay for it.
    if (m_Ahead.empty()) m_Ahead.resize(cReadAhead);
    m_AheadPos = 0;
    // Emptied before the read, so if readBlock throws, the old bytes cannot be served a second
    // time.
    m_AheadFill = 0;
    m_AheadFill = readBlock(m_Ahead.data(), cReadAhead, wait);
    if (m_AheadFill == 0) break;
  }
  return total;
}

int httpOperation::readBlock(unsigned char* buffer, int size, unsigned int wait) {
  if (m_BodyComplete) return 0;
  // Goes in as the room available and comes back as the number of bytes delivered. The steps write
  // through pointers to this local and to the caller's buffer, so each early exit calls abandon
  // first, which removes pending steps before those pointers become invalid.
  int count = size;
  eStop stop;
  try {
    stop = drive(m_Protocol.execReadResponseBody(
                     &m_Processor, buffer, &count, &m_Protocol,
                     static_cast<async::tStep>(&httpOperationClientProtocol::onBodyReceived)),
                 wait);
  } catch (const palException&) {
    abandon();
    throw;
  }
  if (stop == cStopTimedOut) {
    // count still holds size: no byte of this block may be reported.
    abandon();
    throwTimeout("reading the response body");
  }
  if (stop == cStopClosed) {
    abandon();
    throw palException(cERR_HTTP_CONNECTIONFAILED, cNoOSError);
  }
  // Only an empty read proves the end of the body. From then on the connection counts as reusable
  // and further calls return 0 without touching the socket.
  if (count == 0) m_BodyComplete = true;
  return count;
}

}  // namespace inet
}  // namespace pal
}  // namespace tavi
