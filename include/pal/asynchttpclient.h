// The HTTP/1.x client engine: one request and its response over one buffered
// connection, in non-blocking steps run as continuations on an
// asyncProcessor. A step that must wait pushes itself and returns what it
// waits for; the operation that owns the engine waits on the connection's
// socket and runs the processor again.
//
// One exchange passes the processing states in this order:
//
//   state            entered when
//   cStateIdle       the engine is built
//   cStateStarted    the operation starts an execution (prepareExchange)
//   cStateBodySent   the CONNECT head is written (through a proxy only)
//   cStateHeadSent   onSendRequest has written the whole request head
//   cStateBodySent   the request body is written (execSendRequestBody)
//   cStateHeadRead   the response head is read up to its empty line
//
// Steps, in the order they run:
//   onOpen                    connect; through a proxy, the CONNECT head
//   onSendConnectRequest      write the CONNECT head, then read its answer
//   onConnectResponse         TLS to the target through the tunnel
//   prepareSendRequest        certificate gate, then build the request head
//   onSendRequest             write the request head
//   execSendRequestBody       write the body (onSendRequestBody resumes it)
//   execReadResponseHeader    read the response head:
//     onRecvResponseHeaderLine, onRecvHeaderFields, determineInboundChain
//   execReadResponseBody      read the body into a caller's buffer
//   execDiscardResponseBody   read the body to its end and drop it
#ifndef TAVI_PAL_ASYNCHTTPCLIENT_H
#define TAVI_PAL_ASYNCHTTPCLIENT_H

#include <cstdint>
#include <sstream>
#include <string>

#include "pal/asynchttprequest.h"
#include "pal/asynchttpstream.h"
#include "pal/asyncprotocol.h"
#include "pal/certx509.h"
#include "pal/httpclientcachemgr.h"
#include "pal/httpconfiguration.h"
#include "pal/httpmsgheader.h"
#include "pal/inetconn.h"

namespace tavi {
namespace pal {
namespace inet {

class asyncHttpClientProtocol : public async::asyncProtocol {
 public:
  enum eProcessingState : int32_t {
    cStateIdle = 0,
    cStateStarted = 1,
    cStateHeadSent = 2,
    cStateBodySent = 3,
    cStateHeadRead = 4,
  };

  // The status before any exchange.
  static const uint32_t cNoResponse = 9999;
  // The most decoders a response's codings may stack (chunked included).
  static constexpr int cMaxCodingLayers = 5;

  // config and cacheMgr are borrowed and must outlive the engine.
  asyncHttpClientProtocol(const httpConfiguration* config, httpClientCacheMgr* cacheMgr);
  asyncHttpClientProtocol(const asyncHttpClientProtocol&) = delete;
  asyncHttpClientProtocol& operator=(const asyncHttpClientProtocol&) = delete;

  async::eRequest onInit(async::asyncProcessor* processor) override;
  ~asyncHttpClientProtocol() override;

  // --- Set-up of one execution (used by the operation) ---

  // The connection of the exchange; borrowed, never deleted by the engine.
  void setConnection(inetStreamConn* connection) { m_Connection = connection; }
  inetStreamConn* getConnection() const { return m_Connection; }
  // Forgets the last response (chain, status 0, version, reason, fields)
  // and the request, and copies request for sending: method, URL, version
  // HTTP/1.1, Host suppression, coding masks, and every header field except
  // Host and any holding CR or LF. announcedBodyLength, when positive, is
  // written as Content-Length. The state becomes cStateStarted.
  void prepareExchange(const asyncHttpRequest& request, int64_t announcedBodyLength);
  // The body written by execSendRequestBody; borrowed until it is written.
  void setRequestBody(const unsigned char* body, int32_t length);

  // --- Steps: each takes the processor and returns what it waits for ---

  async::eRequest onOpen(async::asyncProcessor* processor);
  async::eRequest onSendConnectRequest(async::asyncProcessor* processor);
  async::eRequest onSendRequest(async::asyncProcessor* processor);
  async::eRequest execSendRequestBody(async::asyncProcessor* processor);
  async::eRequest onSendRequestBody(async::asyncProcessor* processor);
  async::eRequest execReadResponseHeader(async::asyncProcessor* processor);
  async::eRequest onRecvResponseHeaderLine(async::asyncProcessor* processor);
  async::eRequest onRecvHeaderFields(async::asyncProcessor* processor);
  async::eRequest onConnectResponse(async::asyncProcessor* processor);
  // Reads up to *len body bytes into buf; on completion *len holds the count
  // (0 once the body has ended) and {cbObj, cbFn} runs next. buf and len
  // must stay valid until then.
  async::eRequest execReadResponseBody(async::asyncProcessor* processor, unsigned char* buf,
                                       int* len, async::asyncProtocol* cbObj,
                                       async::tStep cbFn);
  async::eRequest onReadResponseBody(async::asyncProcessor* processor);
  // Reads the rest of the body and drops it; then {cbObj, cbFn} runs.
  async::eRequest execDiscardResponseBody(async::asyncProcessor* processor,
                                          async::asyncProtocol* cbObj, async::tStep cbFn);
  async::eRequest onBodyReceivedToDiscard(async::asyncProcessor* processor);

  // --- Operations the steps use ---

  // Runs the certificate gate and builds the request head; false when the
  // gate refused (status 62014, nothing written).
  bool prepareSendRequest();
  // False when the server's certificate must not be trusted for the request.
  bool handleCertVerification();
  // Adds the cached Basic credentials for the request's origin and path.
  void setAuthCredentials();
  // Parses the status line; false when it is not one.
  bool processRecvHeaderResponseLine();
  // Builds the body decoders from the method, the status and the fields.
  void determineInboundChain();
  void clearInputChain();

  // --- What the response and the exchange left ---

  eProcessingState getProcessingState() const { return m_State; }
  // The response status, or the engine's failure code (62014 and the like).
  uint32_t getStatusCode() const { return m_StatusCode; }
  const std::string& getReasonPhrase() const { return m_ReasonPhrase; }
  uint16_t getResponseMajor() const { return m_RespMajor; }
  uint16_t getResponseMinor() const { return m_RespMinor; }
  const httpMsgHeader& getResponseHeader() const { return m_ResponseHeader; }
  asyncHttpIStreamProtocolIf* getInputChain() const { return m_InputChain; }
  // The request as it is sent in this execution.
  asyncHttpRequest& getRequest() { return m_Request; }
  const asyncHttpRequest& getRequest() const { return m_Request; }
  // The request head last built, as written to the wire.
  std::string getRequestHead() const { return m_RequestHead.str(); }
  // The verification result the certificate gate decided on last: what the
  // owner is asked about and what an acceptance is cached with (62 for a
  // certificate of another host). 0 when the gate passed or did not run.
  cert::certVerifyError getCertVerifyResult() const { return m_CertVerifyResult; }
  int64_t getBodyBytesTotal() const { return m_BodyBytesTotal; }

  void setRequestOwner(void* owner) { m_RequestOwner = owner; }
  void* getRequestOwner() const { return m_RequestOwner; }

 protected:
  // Writes the rest of text from sent on; the failure of a write is 62016.
  async::eRequest writeHead(const std::string& text, const char* method);
  // The connection rule at the end of a body: close it when the server
  // said so, or answered HTTP/1.0 without keep-alive.
  void applyConnectionRule();
  // Empties what the last response head left.
  void resetResponse();
  // Parses one field line into the pending field; false when invalid.
  bool parseFieldLine(const std::string& line);
  // Stores the pending field, continuation lines joined.
  void storePendingField();
  // "{type:asyncHttpClientProtocol:<address>}"
  std::string selfText() const;
  const char* peerText() const;
  // Trace excerpt of the fields read so far, for a head that is too long.
  std::string headerExcerpt() const;
  [[noreturn]] void failHeaderTooLong(const std::string& what);
  void failUnlessBufferEmpty();
  [[noreturn]] void failInvalidLength(const std::string& why);
  [[noreturn]] void failInvalidState(const char* method);

  eProcessingState m_State;
  std::ostringstream m_RequestHead;
  uint64_t m_HeadBytesSent;
  const unsigned char* m_BodyBuffer;
  int32_t m_BodyLength;
  int32_t m_BodyBytesSent;
  int64_t m_BodyBytesTotal;
  std::string m_StatusLine;
  uint64_t m_MaxLineLength;
  uint64_t m_LineCounter;
  uint64_t m_MaxFieldLines;
  // Lines of the interim answers before this response's head: they count
  // against the field-line limit too, so a stream of them ends.
  uint64_t m_InterimLines;
  uint16_t m_RespMajor;
  uint16_t m_RespMinor;
  uint32_t m_StatusCode;
  std::string m_ReasonPhrase;
  httpMsgHeader m_ResponseHeader;
  asyncHttpIStreamProtocolIf* m_InputChain;
  unsigned char m_WorkBuffer[4096];
  int32_t m_WorkLength;
  unsigned char* m_ReadBuffer;
  int* m_ReadLength;
  int32_t m_BytesRead;
  inetStreamConn* m_Connection;
  std::string m_LineText;
  asyncHttpRequest m_Request;
  void* m_RequestOwner;
  int64_t m_AnnouncedBodyLength;
  const httpConfiguration* m_Config;
  httpClientCacheMgr* m_CacheMgr;
  cert::certVerifyError m_CertVerifyResult;
  // A connect of this execution is under way: its socket is not re-made.
  bool m_Opening;
  // The field line read last, held until the next line shows whether it
  // continues; m_HasPending says one is held.
  bool m_HasPending;
};

}  // namespace inet
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_ASYNCHTTPCLIENT_H
