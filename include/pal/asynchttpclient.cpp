// asyncHttpClientProtocol: request sending, response head, body reading.
#include "pal/asynchttpclient.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <vector>

#include "pal/httpdecoders.h"
#include "pal/palexception.h"
#include "pal/trace.h"
#include "pal/uricomposer.h"
#include "pal/unix/uxinetlib.h"
#include "pal/uriparser.h"

namespace tavi {
namespace pal {
namespace inet {

using async::asyncProcessor;
using async::cReqClose;
using async::cReqDone;
using async::eRequest;

namespace {

const char* kClass = "asyncHttpClientProtocol";

typedef httpMsgHeader H;

const char* fieldName(H::eHeaderFields f) { return H::getFieldName(f); }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Cuts the blanks at the front and leaves those at the end. Text made of blanks alone gives an
// empty string.
std::string skipBlanks(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && isBlank(s[i])) ++i;
  return s.substr(i);
}

bool sameText(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Every body of a field, in arrival order.
std::vector<std::string> fieldBodies(const base::inetHeaderFields& fields, const char* name) {
  std::vector<std::string> out;
  // getFirstFieldBody just sets the position; the first body also comes out of getNextFieldBody.
  // An absent field gives an empty vector, and callers use that to test whether the field is
  // there.
  base::inetHeaderFields::tBodyPos pos;
  if (!fields.getFirstFieldBody(name, pos)) return out;
  std::string body;
  while (fields.getNextFieldBody(name, pos, body)) out.push_back(body);
  return out;
}

// The comma-separated tokens of every body, blanks around each removed.
std::vector<std::string> listTokens(const base::inetHeaderFields& fields, const char* name) {
  std::vector<std::string> out;
  for (const std::string& body : fieldBodies(fields, name)) {
    size_t start = 0;
    // The loop runs once more after the last comma. There find gives npos, the count becomes huge
    // and substr takes the rest of the body. Empty items stay in the list, so "a,,b" gives "a", ""
    // and "b".
    for (;;) {
      const size_t comma = body.find(',', start);
      out.push_back(trimBlanks(body.substr(start, comma - start)));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return out;
}

// Standard decimal stream extraction: blanks skipped, digits up to the first
// other byte, 0 without digits; saturated at max.
uint64_t leadingNumber(const std::string& text, uint64_t max) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  uint64_t v = 0;
  // The limit is tested after each digit, so v is at most max before the next multiplication and
  // cannot wrap in 64 bits for the limits used here. With a limit of 65535, "70000" passes 7000,
  // reaches 70000 and comes back as 65535.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + static_cast<uint64_t>(text[i] - '0');
    if (v > max) return max;
  }
  return v;
}

// The body length from every Content-Length value: each comma-separated
// item all decimal digits (blanks around it allowed), no overflow, and all
// items the same number. Anything else frames no body.
bool parseContentLength(const std::vector<std::string>& bodies, int64_t& length) {
  // False also stands for an empty vector, since no item was seen. With "5, 6" or "5, x" the
  // length already holds 5 when false is returned, so a caller may use it only after true. "5, 5"
  // is accepted as 5.
  bool seen = false;
  for (const std::string& body : bodies) {
    size_t start = 0;
    for (;;) {
      const size_t comma = body.find(',', start);
      const std::string item = trimBlanks(body.substr(start, comma - start));
      if (item.empty() || item.find_first_not_of("0123456789") != std::string::npos) return false;
      int64_t v = 0;
      for (char c : item) {
        const int digit = c - '0';
        // The test comes before the multiplication because signed overflow is undefined. With v at
        // 922337203685477580, a digit 7 still fits and gives INT64_MAX, while a digit 8 lowers the
        // bound to 922337203685477579 and the value is refused.
        if (v > (INT64_MAX - digit) / 10) return false;
        v = v * 10 + digit;
      }
      if (seen && v != length) return false;
      length = v;
      seen = true;
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return seen;
}

// The request head on the wire: the line, each body of each field in the
// map's order, the empty line.
void writeHeadText(std::ostringstream& out, const std::string& requestLine,
                   const base::inetHeaderFields& fields) {
  // The same stream serves the CONNECT head and then the real request, so the old text and the
  // state flags are cleared first. Without that the second head would follow the first.
  out.str(std::string());
  out.clear();
  out << requestLine << "\r\n";
  for (const auto& field : fields.getFields())
    for (const std::string& body : field.second) out << field.first << ": " << body << "\r\n";
  out << "\r\n";
}

// The field dump for a trace: credentials shown by their scheme alone, and
// URLs in Location without their user information.
std::string fieldDump(const base::inetHeaderFields& fields) {
  // The masking works on a copy, because the caller's fields are the ones sent or received and
  // must stay as they are. Fields are removed and added again body by body, so repeated fields
  // keep their number.
  base::inetHeaderFields shown = fields;
  for (H::eHeaderFields name : {H::cAuthorization, H::cProxyAuthorization}) {
    const char* field = fieldName(name);
    const std::vector<std::string> bodies = fieldBodies(fields, field);
    if (bodies.empty()) continue;
    shown.removeField(field);
    for (const std::string& body : bodies)
      shown.addField(field, body.substr(0, body.find(' ')).c_str());
  }
  const char* location = fieldName(H::cLocation);
  const std::vector<std::string> targets = fieldBodies(fields, location);
  if (!targets.empty()) {
    shown.removeField(location);
    for (const std::string& target : targets) {
      util::uri parsed;
      std::string clean;
      // A target that does not parse is shown unchanged if it has no '@'. With one it might carry
      // user information that cannot be cut out reliably, so clean stays empty and the dump shows
      // an empty Location.
      if (util::uriParser::parseURI(target.c_str(), parsed))
        util::uriComposer::composeURI(parsed, nullptr, clean, util::uriComposer::cSelAll);
      else if (target.find('@') == std::string::npos)
        clean = target;
      shown.addField(location, clean.c_str());
    }
  }
  std::ostringstream out;
  shown.traceDump(out);
  return out.str();
}

// "gzip,deflate" from bit 0 (gzip) and bit 1 (deflate) of a coding mask.
const char* codingsOffered(uint32_t mask) {
  // A null result tells the caller to leave the header field out altogether. Mask 3 gives
  // "gzip,deflate" and mask 2 gives "deflate"; higher bits are ignored. determineInboundChain
  // tests the same two bits when it decides whether a coding in the response was asked for.
  const bool gzip = (mask & 1) != 0, deflate = (mask & 2) != 0;
  if (gzip && deflate) return "gzip,deflate";
  if (gzip) return "gzip";
  if (deflate) return "deflate";
  return nullptr;
}

const char* versionText(int major, int minor) {
  if (major == 0 && minor == 9) return H::getHttpVersion(H::cHttp09);
  if (major == 1 && minor == 0) return H::getHttpVersion(H::cHttp10);
  if (major == 1 && minor == 1) return H::getHttpVersion(H::cHttp11);
  return "";
}

}  // namespace

// The configuration and the cache manager are kept as plain pointers, are not deleted here, and
// may be null: the code tests both before use. When given, they must outlive this object. The two
// limits set here bound the response head: 4096 characters for a line and 128 for the count of
// header lines.
asyncHttpClientProtocol::asyncHttpClientProtocol(const httpConfiguration* config,
                                                 httpClientCacheMgr* cacheMgr)
    : m_State(cStateIdle),
      m_HeadBytesSent(0),
      m_BodyBuffer(nullptr),
      m_BodyLength(0),
      m_BodyBytesSent(0),
      m_BodyBytesTotal(0),
      m_MaxLineLength(4096),
      m_LineCounter(0),
      m_MaxFieldLines(128),
      m_InterimLines(0),
      m_RespMajor(0),
      m_RespMinor(0),
      m_StatusCode(cNoResponse),
      m_InputChain(nullptr),
      m_WorkLength(0),
      m_ReadBuffer(nullptr),
      m_ReadLength(nullptr),
      m_BytesRead(0),
      m_Connection(nullptr),
      m_RequestOwner(nullptr),
      m_AnnouncedBodyLength(0),
      m_Config(config),
      m_CacheMgr(cacheMgr),
      m_CertVerifyResult(0),
      m_Opening(false),
      m_HasPending(false) {
  std::memset(m_WorkBuffer, 0, sizeof m_WorkBuffer);
}

// The decoder chain is what this object allocates with new and must free itself. The connection,
// the caller's buffers, the configuration and the cache are left to their owners.
asyncHttpClientProtocol::~asyncHttpClientProtocol() { clearInputChain(); }

eRequest asyncHttpClientProtocol::onInit(asyncProcessor* /*processor*/) { return cReqDone; }

std::string asyncHttpClientProtocol::selfText() const {
  return "{type:asyncHttpClientProtocol:" + std::to_string(reinterpret_cast<uintptr_t>(this)) +
         "}";
}

// Traces may be written while no connection is set, so a null connection gives an empty text.
const char* asyncHttpClientProtocol::peerText() const {
  return m_Connection != nullptr ? m_Connection->getIPeerInfo() : "";
}

// --- set-up ----------------------------------------------------------------

void asyncHttpClientProtocol::resetResponse() {
  // Runs at the start of an exchange, after the proxy's answer to CONNECT and after an interim
  // answer, so that fields of one answer do not mix with those of the next. It leaves m_StatusLine
  // and m_LineCounter alone; whoever starts reading another status line has to clear those.
  m_StatusCode = 0;
  m_ReasonPhrase.clear();
  m_RespMajor = 0;
  m_RespMinor = 0;
  m_ResponseHeader.reset();
  m_HasPending = false;
}

// Has to run before onOpen. It copies method, URL, fields and coding masks into m_Request, so the
// Host, Content-Length and Authorization fields added later do not appear in the caller's request
// object. A decoder chain left over from the previous exchange is freed here.
void asyncHttpClientProtocol::prepareExchange(const asyncHttpRequest& request,
                                              int64_t announcedBodyLength) {
  clearInputChain();
  resetResponse();
  m_Request.setRequest(request.getMethod(), request.getReqUrl(), H::cHttp11, nullptr);
  m_Request.suppressHostHF(request.isHostSuppressed());
  m_Request.setCEComp2Use(request.getCEComp2Use());
  m_Request.setTEComp2Use(request.getTEComp2Use());
  // Host is the engine's to write; a caller's one, in any spelling, would
  // make a second Host line.
  const char* host = fieldName(H::cHost);
  for (const auto& field : request.getHeader().getFields()) {
    if (strcasecmp(field.first.c_str(), host) == 0) continue;
    for (const std::string& body : field.second)
      m_Request.getHeader().addField(field.first.c_str(), body.c_str());  // refuses CR and LF
  }
  // This number is what goes into Content-Length, while the bytes themselves come through
  // setRequestBody. Nothing here compares the two, so the caller has to keep them equal.
  m_AnnouncedBodyLength = announcedBodyLength;
  m_BodyBuffer = nullptr;
  m_BodyLength = 0;
  m_BodyBytesSent = 0;
  m_HeadBytesSent = 0;
  m_CertVerifyResult = 0;
  m_Opening = false;
  m_State = cStateStarted;
}

// Call this after prepareExchange, which clears the buffer. The bytes are not copied, so they must
// stay valid until the body is sent, possibly over several resumed writes. A null pointer or a
// length of zero or less counts as no body.
void asyncHttpClientProtocol::setRequestBody(const unsigned char* body, int32_t length) {
  m_BodyBuffer = body;
  m_BodyLength = body != nullptr && length > 0 ? length : 0;
  m_BodyBytesSent = 0;
}

// --- opening and the proxy tunnel --------------------------------------------

eRequest asyncHttpClientProtocol::onOpen(asyncProcessor* processor) {
  // A connection closed after the last response (or by its peer) gets a
  // fresh socket: nothing is written to a dead one.
  if (!m_Opening && !m_Connection->isOpen()) m_Connection->asyncInit();
  // The flag marks an opening under way. While asyncOpen is pending this method is entered again
  // with the socket not yet open, and without the flag it would run asyncInit on the half-opened
  // socket and start over.
  m_Opening = true;
  const eRequest r = m_Connection->asyncOpen();
  if (r != cReqDone) {
    // An operation that is not done yet pushes its own method and returns the result, and the
    // processor later calls that method again from its top. The methods of this class follow this
    // pattern, so progress that must survive a wait belongs in members and not in local variables.
    processor->push(this, &asyncHttpClientProtocol::onOpen);
    return r;
  }
  m_Opening = false;
  {
    TAVI_TRACE(trc, kClass, "onOpen");
    if (trc.mask() > 15) {
      trc << trace::detail << "connected to server: [" << peerText() << "]" << trace::endl
          << "with local: " << m_Connection->getOPeerInfo();
      trc.insertEndSection();
    }
  }
  const bool secure = m_Request.isSecure();  // parses the URL first
  const SSL* ssl = m_Connection->getSocket().getSSL();
  // A tunnel is needed for a secure request through a proxy as long as no TLS session is finished.
  // A kept connection whose handshake is complete already reaches the origin, so it skips CONNECT
  // and sends the request directly.
  const bool tunnel = m_Config != nullptr && !m_Config->proxyHost.empty() && secure &&
                      (ssl == nullptr || !SSL_is_init_finished(ssl));
  if (!tunnel) {
    // False means that the certificate gate refused. The step still returns cReqDone without an
    // exception, so the caller learns of it from m_StatusCode, which is then
    // cERR_HTTP_CERTVERIFICATION. The request head has not been sent at that point.
    if (!prepareSendRequest()) return cReqDone;
    return onSendRequest(processor);
  }
  // The proxy learns the target and nothing meant for the origin: only Host
  // and the proxy's own credentials when the caller gave them.
  const std::string target = std::string(m_Request.getHost()) + ":" + m_Request.getPort();
  const std::string line = std::string(httpMethod::getMethod(httpMethod::cConnect)) + " " +
                           target + " " +
                           versionText(m_Request.getMajorVersion(), m_Request.getMinorVersion());
  base::inetHeaderFields fields;
  fields.addField(fieldName(H::cHost), target.c_str());
  const char* proxyAuth = fieldName(H::cProxyAuthorization);
  for (const std::string& body : fieldBodies(m_Request.getHeader(), proxyAuth))
    fields.addField(proxyAuth, body.c_str());
  m_LineText = line;
  writeHeadText(m_RequestHead, line, fields);
  // writeHead goes on from this offset, so each new head has to start it at zero.
  m_HeadBytesSent = 0;
  TAVI_TRACE(trc, kClass, "prepareSendConnectRequest");
  trc << trace::detail << "Request message header to be sent to server: [" << peerText() << "]"
      << trace::endl
      << "Request Line: " << line << trace::endl
      << "Header fields to be sent:" << trace::endl
      << fieldDump(fields);
  trc.insertEndSection();
  return onSendConnectRequest(processor);
}

// Sends the text from m_HeadBytesSent onwards, so a call after a wait continues where the last one
// stopped. A failure of the connection is traced with its own codes and then thrown as
// cERR_HTTP_CONNECTIONFAILED, with the same code in m_StatusCode.
eRequest asyncHttpClientProtocol::writeHead(const std::string& text, const char* method) {
  eRequest r = cReqDone;
  while (m_HeadBytesSent < text.size() && r == cReqDone) {
    const uint64_t rest = text.size() - m_HeadBytesSent;
    // The connection takes the length as an int, so a longer rest is sent in pieces of at most
    // INT_MAX bytes. The variable goes in as the bytes offered and comes back as the bytes
    // written.
    int n = static_cast<int>(std::min<uint64_t>(rest, INT_MAX));
    try {
      r = m_Connection->asyncWrite(text.data() + m_HeadBytesSent, &n);
    } catch (const palException& e) {
      TAVI_TRACE(trc, kClass, method);
      trc << trace::exception << selfText() << trace::endl
          << "Error sending data to {type:inetStreamConn:"
          << reinterpret_cast<uintptr_t>(m_Connection) << "}" << trace::endl
          << "Error " << e.error << " OS Error " << e.osError;
      trc.insertEndSection();
      m_StatusCode = cERR_HTTP_CONNECTIONFAILED;
      throw palException(cERR_HTTP_CONNECTIONFAILED, cNoOSError);
    }
    // A write that is still pending adds nothing, so after the wait the text is offered again from
    // the same offset. A short write that is done moves the offset, and the loop sends the rest.
    if (r == cReqDone) m_HeadBytesSent += static_cast<uint64_t>(n);
  }
  return r;
}

eRequest asyncHttpClientProtocol::onSendConnectRequest(asyncProcessor* processor) {
  const eRequest r = writeHead(m_RequestHead.str(), "onSendRequest");
  if (r == cReqClose) return r;
  if (r != cReqDone) {
    processor->push(this, &asyncHttpClientProtocol::onSendConnectRequest);
    return r;
  }
  // CONNECT has no body, so the state goes straight to the one from which a response is read.
  // onSendRequest sets it back to cStateHeadSent once the real request head is out.
  m_State = cStateBodySent;
  // Pushed before reading starts, so that it lies below the steps the header read pushes for
  // itself. It has to run after those, when the status and fields of the proxy's answer are
  // complete.
  processor->push(this, &asyncHttpClientProtocol::onConnectResponse);
  m_StatusLine.clear();
  m_LineCounter = 0;
  m_InterimLines = 0;
  return onRecvResponseHeaderLine(processor);
}

eRequest asyncHttpClientProtocol::onConnectResponse(asyncProcessor* processor) {
  // On another answer the tunnel is not there, and the proxy's status and fields stay in place for
  // the caller to look at. The test also passes when this step resumes during the handshake,
  // because the 200 is cleared only after the handshake is done.
  if (m_StatusCode != 200) return cReqClose;
  base::SecINetSock& sock = m_Connection->getSocket();
  // This block is for the first entry. While the handshake is pending the step runs again, finds
  // the socket attached and goes on with upgrade2TLS. The name has to be set before that call, as
  // the first handshake message carries it.
  if (!sock.isAttached()) {
    failUnlessBufferEmpty();
    sock.attach2TLS();
    // The target's name, not the proxy's: sent in the handshake and checked
    // against the certificate exactly as on a direct connection.
    sock.setSNIName(m_Request.getHost(), m_Request.getPort());
  }
  const eRequest r = sock.upgrade2TLS();
  if (r != cReqDone) {
    processor->push(this, &asyncHttpClientProtocol::onConnectResponse);
    return r;
  }
  {
    TAVI_TRACE(trc, kClass, "onConnectResponse");
    trc << trace::detail << "connected to server: [" << peerText() << "]" << trace::endl
        << "with local: " << m_Connection->getOPeerInfo();
    trc.insertEndSection();
  }
  // The proxy's answer is not the origin's: its fields and status go.
  clearInputChain();
  // The chain just cleared came from reading the answer to CONNECT: determineInboundChain ran for
  // it with the origin's method in m_Request and built decoders for a body that is not read. The
  // fields go as well, so they cannot be taken for the origin's.
  resetResponse();
  if (!prepareSendRequest()) return cReqDone;
  return onSendRequest(processor);
}

// Bytes that came after the proxy's answer, before the TLS session exists,
// are no one's: read after the handshake they would pass for the origin's.
void asyncHttpClientProtocol::failUnlessBufferEmpty() {
  // Even one buffered byte is enough to refuse. The check works only before attach2TLS, while what
  // is buffered is known to have come in clear from the proxy.
  const size_t extra = m_Connection->bufferedInput();
  if (extra == 0) return;
  TAVI_TRACE(trc, kClass, "onConnectResponse");
  trc << trace::exception << "Peer: [" << peerText() << "]" << trace::endl
      << extra << " bytes followed the answer to CONNECT before the TLS handshake - "
      << "the connection is refused.";
  trc.insertEndSection();
  m_StatusCode = cERR_HTTP_CONNECTIONFAILED;
  throw palException(cERR_HTTP_CONNECTIONFAILED, cNoOSError);
}

// --- the request head --------------------------------------------------------

bool asyncHttpClientProtocol::prepareSendRequest() {
  // Builds the complete head in m_RequestHead and sends nothing; onSendRequest does that. False
  // comes from the certificate gate alone. Host is added to m_Request itself, so a second run
  // within one exchange would add a second Host; prepareExchange has to come in between.
  m_Request.getHost();  // parses the URL once; its failures pass through
  // A secure request goes out only over a finished TLS session whose
  // certificate the gate accepts.
  if (m_Request.isSecure() && !handleCertVerification()) return false;

  const util::uri& url = m_Request.getUri();
  const bool proxied = m_Config != nullptr && !m_Config->proxyHost.empty();
  // Through a tunnel the origin sees origin form, as without a proxy.
  const bool absolute = (proxied && !m_Request.isSecure()) || m_Request.isAbsoluteForm();
  // The absolute form holds scheme, authority, path and query. A fragment is not selected, since
  // it is meant for the client and not for the server.
  std::string absoluteUri;
  util::uriComposer::composeURI(url, nullptr, absoluteUri,
                                util::uriComposer::cSelScheme | util::uriComposer::cSelAuthority |
                                    util::uriComposer::cSelPath | util::uriComposer::cSelQuery);
  std::string path;
  util::uriComposer::appendComposedPath(url.path, path);

  const std::string method = m_Request.getMethod();
  const std::string version = versionText(m_Request.getMajorVersion(), m_Request.getMinorVersion());
  httpMsgHeader& own = m_Request.getHeader();
  // The Host body names a port only when the URL does. The CONNECT target below differs: it
  // carries the result of getPort in either case, because a tunnel target needs a port.
  std::string hostBody = m_Request.getHost();
  if (!url.authority.port.empty()) hostBody += ":" + url.authority.port;
  std::string target;
  // This is CONNECT as the caller's own method, apart from the tunnel that onOpen sets up. It
  // takes the host and port as its target and gets neither a Content-Length nor cached
  // credentials.
  if (method == httpMethod::getMethod(httpMethod::cConnect)) {
    target = std::string(m_Request.getHost()) + ":" + m_Request.getPort();
    if (!m_Request.isHostSuppressed()) own.addField(fieldName(H::cHost), target.c_str());
  } else {
    // OPTIONS without a path asks about the server as a whole, which HTTP writes as "*". Other
    // methods need at least "/" in origin form, so an empty path is replaced by it below.
    if (method == httpMethod::getMethod(httpMethod::cOptions))
      target = absolute ? absoluteUri : (url.path.present && !path.empty() ? path : "*");
    else if (absolute)
      target = absoluteUri;
    else {
      target = path.empty() ? "/" : path;
      if (url.query.present) util::uriComposer::appendComposedQuery(url.query, target);
    }
    if (!m_Request.isHostSuppressed()) own.addField(fieldName(H::cHost), hostBody.c_str());
    if (method == httpMethod::getMethod(httpMethod::cOptions))
      own.addField(fieldName(H::cContentLength), "0");
    else if (m_AnnouncedBodyLength > 0)
      own.addField(fieldName(H::cContentLength), std::to_string(m_AnnouncedBodyLength).c_str());
    setAuthCredentials();
  }
  m_LineText = method + " " + target + " " + version;

  // The changes that follow apply to a copy, so the coding offers and the removal of the proxy's
  // credentials do not alter the fields held in m_Request. For a plain request through a proxy the
  // credentials stay in, as the proxy itself reads that head.
  httpMsgHeader sent = own;
  // The proxy's credentials stay with the proxy when the request is tunnelled.
  if (proxied && m_Request.isSecure()) sent.removeField(fieldName(H::cProxyAuthorization));
  if (const char* te = codingsOffered(m_Request.getTEComp2Use()))
    sent.addField(fieldName(H::cTE), te);
  if (const char* ae = codingsOffered(m_Request.getCEComp2Use()))
    sent.addField(fieldName(H::cAcceptEncoding), ae);
  writeHeadText(m_RequestHead, m_LineText, sent);
  m_HeadBytesSent = 0;

  TAVI_TRACE(trc, kClass, "prepareSendRequest");
  // The test comes first so that the masked copy of the fields is not built when the trace would
  // drop it.
  if (trc.passes(trace::cDETAIL)) {
    trc << trace::detail << selfText() << trace::endl
        << "Request message header to be sent to server: [" << peerText() << "]" << trace::endl
        << "Request Line: " << m_LineText << trace::endl
        << "Header fields to be sent:" << trace::endl
        << fieldDump(sent);
    trc.insertEndSection();
  }
  return true;
}

// Adds an Authorization field when the cache knows credentials for this server and path. The first
// key is the root of the URL, so credentials kept for one server are not found for another.
// Without a cache, or without a match, the request goes out with the fields it has.
void asyncHttpClientProtocol::setAuthCredentials() {
  if (m_CacheMgr == nullptr) return;
  const util::uri& url = m_Request.getUri();
  std::string root;
  util::uriComposer::composeURI(url, nullptr, root, util::uriComposer::cSelRoot);
  const auto server = m_CacheMgr->m_CredentialIndex.find(root);
  if (server == m_CacheMgr->m_CredentialIndex.end()) return;
  // The longest leading part of the path, in whole segments, that is cached;
  // the empty path (kept as "/") last.
  util::uriPath candidate = url.path;
  // For a path of the segments a, b and c the keys tried are a/b/c, a/b, a and then the empty
  // path. Cutting whole segments keeps an entry for "ab" from matching a path that begins with
  // "abc".
  for (;;) {
    std::string key;
    util::uriComposer::appendComposedPath(candidate, key);
    auto hit = server->second.find(key.empty() ? "/" : key);
    if (hit == server->second.end() && key.empty()) hit = server->second.find("");
    if (hit != server->second.end()) {
      // The index is checked against the list before use. Type 0 is sent as Basic; another type
      // adds no field. In either case the search ends at the first hit, so a shorter path is not
      // tried after it.
      if (hit->second < m_CacheMgr->m_Credentials.size()) {
        const httpClientCacheMgr::httpAuthInfo& info = m_CacheMgr->m_Credentials[hit->second];
        if (info.type == 0) {
          const std::string body =
              std::string(httpAuthScheme::getAuthSchemeName(httpAuthScheme::cBasic)) + " " +
              info.credentials;
          m_Request.getHeader().addField(fieldName(H::cAuthorization), body.c_str());
        }
      }
      return;
    }
    if (candidate.segments.empty()) return;
    candidate.segments.pop_back();
  }
}

// Decides whether the secure request may be sent. True means that the certificate and its name are
// valid, or that this same error was accepted earlier for this server. False leaves the error in
// m_CertVerifyResult and cERR_HTTP_CERTVERIFICATION in m_StatusCode, so that the caller can ask
// and try again.
bool asyncHttpClientProtocol::handleCertVerification() {
  const SSL* ssl = m_Connection->getSocket().getSSL();
  const char* host = m_Request.getHost();
  cert::certVerifyError result = X509_V_OK;
  bool cacheable = true;
  if (ssl == nullptr || !SSL_is_init_finished(ssl)) {
    // Never sent in clear: without a finished session there is nothing to
    // accept either.
    result = X509_V_OK;
    cacheable = false;
  } else {
    X509* peer = SSL_get1_peer_certificate(ssl);
    // The missing certificate has to be tested first: OpenSSL reports X509_V_OK as the verify
    // result when the peer sent none.
    result = peer == nullptr ? X509_V_ERR_UNSPECIFIED : SSL_get_verify_result(ssl);
    // The verify result read above covers the chain, so the name is compared here. An address
    // literal is matched against the certificate's address entries, another host against its
    // names, where a wildcard such as "w*" for part of a label does not count. Both functions
    // return 1 for a match; errors below zero are treated as a mismatch too.
    if (result == X509_V_OK) {
      std::string name = host;
      std::string address;
      if (base::INetLib::isAddressLiteral(name, address)) {
        if (X509_check_ip_asc(peer, address.c_str(), 0) != 1)
          result = X509_V_ERR_IP_ADDRESS_MISMATCH;
      } else if (X509_check_host(peer, name.c_str(), name.size(),
                                 X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) != 1) {
        result = X509_V_ERR_HOSTNAME_MISMATCH;
      }
    }
    // SSL_get1_peer_certificate handed out a reference of its own, which is given back here.
    // X509_free accepts null, so the case without a certificate needs no test.
    X509_free(peer);
    if (result == X509_V_OK) {
      m_CertVerifyResult = X509_V_OK;
      return true;
    }
    if (m_CacheMgr != nullptr) {
      std::string root;
      util::uriComposer::composeURI(m_Request.getUri(), nullptr, root,
                                    util::uriComposer::cSelRoot);
      // An accepted error counts for the same server root and the same code. If an unknown issuer
      // was accepted and the name now fails to match, the codes differ and the request is held
      // back again. On acceptance m_CertVerifyResult still keeps the error, so it stays visible.
      const auto accepted = m_CacheMgr->m_CertErrors.find(root);
      if (accepted != m_CacheMgr->m_CertErrors.end() && accepted->second.code == result) {
        m_CertVerifyResult = result;
        return true;
      }
    }
  }
  // Without a finished TLS session the result here is X509_V_OK although the request is refused.
  // The status code is therefore what tells success from failure, not the verify result alone.
  m_CertVerifyResult = result;
  m_StatusCode = cERR_HTTP_CERTVERIFICATION;
  m_ReasonPhrase = "Invalid Certificate";
  TAVI_TRACE(trc, kClass, "handleCertVerification");
  trc << trace::warn << "The certificate of the server: " << peerText() << " could not be verified."
      << trace::endl
      << "Verification Error Code: " << result << trace::endl
      << (cacheable ? "The consumer needs to handle this."
                    : "No finished TLS session - the request is not sent.");
  trc.insertEndSection();
  return false;
}

eRequest asyncHttpClientProtocol::onSendRequest(asyncProcessor* processor) {
  const eRequest r = writeHead(m_RequestHead.str(), "onSendRequest");
  if (r == cReqClose) return r;
  if (r != cReqDone) {
    processor->push(this, &asyncHttpClientProtocol::onSendRequest);
    return r;
  }
  // From this state the caller may send a body or go on to read the response. execSendRequestBody
  // accepts no other state, so it cannot run before the head is out.
  m_State = cStateHeadSent;
  return cReqDone;
}

// --- the request body ----------------------------------------------------------

void asyncHttpClientProtocol::failInvalidState(const char* method) {
  // Ends in a throw, so callers put no return after it. The status code is overwritten with
  // cERR_HTTP_INVALIDSTATE, also when an earlier response had set it.
  TAVI_TRACE(trc, kClass, method);
  trc << trace::error << selfText() << trace::endl
      << "Peer: [" << peerText() << "]" << trace::endl
      << "Invalid Processing state " << m_State;
  trc.insertEndSection();
  m_StatusCode = cERR_HTTP_INVALIDSTATE;
  throw palException(cERR_HTTP_INVALIDSTATE, cNoOSError);
}

eRequest asyncHttpClientProtocol::execSendRequestBody(asyncProcessor* processor) {
  if (m_State != cStateHeadSent) failInvalidState("execSendRequestBody");
  m_BodyBytesSent = 0;
  // Without a body nothing is written, but the state still moves on as if one had been sent.
  if (m_BodyLength <= 0) {
    m_State = cStateBodySent;
    return cReqDone;
  }
  return onSendRequestBody(processor);
}

eRequest asyncHttpClientProtocol::onSendRequestBody(asyncProcessor* processor) {
  while (m_BodyBytesSent < m_BodyLength) {
    // As in writeHead, n is the bytes offered and then the bytes written. With 10000 bytes to send
    // and 4096 taken by the first write, the second offers 5904 from offset 4096. Exceptions of
    // the connection pass through here unchanged.
    int n = m_BodyLength - m_BodyBytesSent;
    const eRequest r = m_Connection->asyncWrite(m_BodyBuffer + m_BodyBytesSent, &n);
    if (r != cReqDone) {
      processor->push(this, &asyncHttpClientProtocol::onSendRequestBody);
      return r;
    }
    m_BodyBytesSent += n;
    m_BodyBytesTotal += n;
  }
  m_State = cStateBodySent;
  return cReqDone;
}

// --- the response head -----------------------------------------------------

eRequest asyncHttpClientProtocol::execReadResponseHeader(asyncProcessor* processor) {
  // Reading may start right after the head, so a request without a body need not call
  // execSendRequestBody first. Starting again after the head has been read is refused.
  if (m_State != cStateHeadSent && m_State != cStateBodySent)
    failInvalidState("execReadResponseHeader");
  m_StatusLine.clear();
  m_LineCounter = 0;
  m_InterimLines = 0;
  return onRecvResponseHeaderLine(processor);
}

// Reads one status line, skips a few empty lines before it, and passes on to the fields. A
// connection that fails or closes before the line is complete ends as cERR_HTTP_CONNECTIONFAILED,
// in both the status code and the exception.
eRequest asyncHttpClientProtocol::onRecvResponseHeaderLine(asyncProcessor* processor) {
  eRequest r;
  const size_t maxLength = static_cast<size_t>(m_MaxLineLength);
  try {
    r = m_Connection->asyncRecvLine(m_StatusLine, &maxLength);
  } catch (const palException& e) {
    TAVI_TRACE(trc, kClass, "onRecvResponseHeaderLine");
    trc << trace::exception << "Error reading the response line from {type:inetStreamConn:"
        << reinterpret_cast<uintptr_t>(m_Connection) << "}" << trace::endl
        << "Error " << e.error << " OS Error " << e.osError;
    trc.insertEndSection();
    m_StatusCode = cERR_HTTP_CONNECTIONFAILED;
    throw palException(cERR_HTTP_CONNECTIONFAILED, cNoOSError);
  }
  if (r == cReqClose) {
    TAVI_TRACE(trc, kClass, "onRecvResponseHeaderLine");
    trc << trace::exception << "Connection closed while reading line from {type:inetStreamConn:"
        << reinterpret_cast<uintptr_t>(m_Connection) << "}";
    trc.insertEndSection();
    m_StatusCode = cERR_HTTP_CONNECTIONFAILED;
    throw palException(cERR_HTTP_CONNECTIONFAILED, cNoOSError);
  }
  if (r != cReqDone) {
    processor->push(this, &asyncHttpClientProtocol::onRecvResponseHeaderLine);
    return r;
  }
  if (m_StatusLine.empty()) {
    // The counter starts at 0, so five empty lines are passed over and the sixth fails. The step
    // pushes itself and returns cReqDone, which lets the processor call it again at once.
    if (m_LineCounter <= 4) {
      ++m_LineCounter;
      processor->push(this, &asyncHttpClientProtocol::onRecvResponseHeaderLine);
      return cReqDone;
    }
    TAVI_TRACE(trc, kClass, "onRecvResponseHeaderLine");
    trc << trace::error
        << "There were too many empty lines preceeding the header response line";
    trc.insertEndSection();
    m_StatusCode = cERR_HTTP_TOOMANYEMPTYLINES;
    throw palException(cERR_HTTP_TOOMANYEMPTYLINES, cNoOSError);
  }
  if (!processRecvHeaderResponseLine()) {
    TAVI_TRACE(trc, kClass, "onRecvResponseHeaderLine");
    trc << trace::error << "Peer: [" << peerText() << "]" << trace::endl
        << "The parsed response line:" << trace::endl
        << m_StatusLine << trace::endl
        << "  was invalid!";
    trc.insertEndSection();
    trc << trace::exception << "Throwing exception cERR_HTTP_INVALIDREQUESTLINE";
    trc.insertEndSection();
    m_StatusCode = cERR_HTTP_INVALIDREQUESTLINE;
    throw palException(cERR_HTTP_INVALIDREQUESTLINE, cNoOSError);
  }
  // The counter held the empty lines until now and counts header lines from here on, so it starts
  // again. m_LineText still holds the request line and is emptied for the first field line.
  m_LineCounter = 0;
  m_LineText.clear();
  m_HasPending = false;
  return onRecvHeaderFields(processor);
}

bool asyncHttpClientProtocol::processRecvHeaderResponseLine() {
  // A NUL byte ends the line as the parsers see it.
  const std::string line(m_StatusLine.c_str());
  // Each search starts behind the last hit, and npos is handed on, so testing sep1 covers a
  // missing slash, dot or blank. For "HTTP/1.1 200 OK" the positions are 4, 6, 8 and 12, which
  // gives 1, 1, 200 and "OK".
  const size_t slash = line.find('/');
  const size_t dot = slash == std::string::npos ? slash : line.find('.', slash + 1);
  const size_t sep1 = dot == std::string::npos ? dot : line.find_first_of(" \t", dot + 1);
  // The reason phrase may be missing, with or without the blank before it.
  const size_t sep2 = sep1 == std::string::npos ? sep1 : line.find_first_of(" \t", sep1 + 1);
  const bool valid = !line.empty() && sep1 != std::string::npos &&
                     sameText(line.substr(0, slash), "HTTP");
  if (!valid) {
    TAVI_TRACE(trc, kClass, "processRecvHeaderResponseLine");
    trc << trace::error << "Peer: [" << peerText() << "]" << trace::endl
        << "The response line is invalid!";
    trc.insertEndSection();
    trc << trace::error;
    trc.hexDump(line.data(), std::min<unsigned long>(line.size(), 16));
    return false;
  }
  // The limit of 0xFFFF makes a longer number saturate, so the cast to 16 bits cannot turn it into
  // a small, plausible version.
  m_RespMajor = static_cast<uint16_t>(leadingNumber(line.substr(slash + 1, dot - slash - 1), 0xFFFF));
  m_RespMinor = static_cast<uint16_t>(leadingNumber(line.substr(dot + 1, sep1 - dot - 1), 0xFFFF));
  // The status code word also carries the engine's own error codes: a code
  // outside the three-digit range (a server's "0" or "62014") is no answer.
  const uint64_t code = leadingNumber(line.substr(sep1 + 1, sep2 - sep1 - 1), 0xFFFFFFFFu);
  if (code < 100 || code > 999) {
    TAVI_TRACE(trc, kClass, "processRecvHeaderResponseLine");
    trc << trace::error << "Peer: [" << peerText() << "]" << trace::endl
        << "The response line is invalid!" << trace::endl
        << "status code out of range: " << code;
    trc.insertEndSection();
    return false;
  }
  m_StatusCode = static_cast<uint32_t>(code);
  m_ReasonPhrase = sep2 == std::string::npos ? std::string() : line.substr(sep2 + 1);
  return true;
}

// Keeps the trace short for a long header: the first and the last 240 characters. Between 240 and
// 480 characters the two parts overlap, and a text of up to 240 characters appears twice in full.
std::string asyncHttpClientProtocol::headerExcerpt() const {
  std::ostringstream dump;
  m_ResponseHeader.traceDump(dump);
  const std::string text = dump.str();
  const std::string head = text.substr(0, 240);
  const std::string tail = text.size() > 240 ? text.substr(text.size() - 240) : text;
  return "The following shows an excerpt of the header read so far: \n" + head + "\n...\n" + tail;
}

// Throws cERR_HTTP_HEADERTOOLONG and leaves m_StatusCode as the status line set it, so here the
// exception carries the error.
void asyncHttpClientProtocol::failHeaderTooLong(const std::string& what) {
  TAVI_TRACE(trc, kClass, "onRecvHeaderFields");
  trc << trace::error << what << trace::endl << headerExcerpt();
  trc.insertEndSection();
  trc << trace::exception << "Throwing exception cERR_HTTP_HEADERTOOLONG";
  trc.insertEndSection();
  throw palException(cERR_HTTP_HEADERTOOLONG, cNoOSError);
}

// A field waits in the scratch strings until the next name or the end of the header shows that no
// folded line will extend it. With nothing waiting the call does nothing.
void asyncHttpClientProtocol::storePendingField() {
  if (!m_HasPending) return;
  m_ResponseHeader.addField(m_ResponseHeader.fieldNameScratch().c_str(),
                            m_ResponseHeader.fieldBodyScratch().c_str());
  m_HasPending = false;
  m_ResponseHeader.setContinuationFlag(0);
}

bool asyncHttpClientProtocol::parseFieldLine(const std::string& fullLine) {
  const std::string line(fullLine.c_str());
  if (!line.empty() && isBlank(line[0])) {
    // Obsolete line folding: joins the previous field line's value.
    if (!m_HasPending) return false;
    m_ResponseHeader.setContinuationFlag(1);
    m_ResponseHeader.fieldBodyScratch() += " " + skipBlanks(line);
    return true;
  }
  const size_t colon = line.find(':');
  // A line without a colon or with an empty name is refused before the waiting field is stored. An
  // empty value is allowed.
  if (colon == std::string::npos || colon == 0) return false;
  storePendingField();
  m_ResponseHeader.lineScratch() = line.substr(0, colon);
  m_ResponseHeader.fieldNameScratch() = m_ResponseHeader.lineScratch();
  m_ResponseHeader.fieldBodyScratch() = skipBlanks(line.substr(colon + 1));
  m_HasPending = true;
  return true;
}

// Reads field lines until the empty one, then either skips an interim answer or sets up the
// decoders. The loop handles lines that are already there; on a wait the step is pushed and later
// resumes with the counters and the waiting field kept in members.
eRequest asyncHttpClientProtocol::onRecvHeaderFields(asyncProcessor* processor) {
  const size_t maxLength = static_cast<size_t>(m_MaxLineLength);
  for (;;) {
    eRequest r;
    try {
      r = m_Connection->asyncRecvLine(m_LineText, &maxLength);
    } catch (const palException& e) {
      // A line over the limit gets the header error of this class. Other exceptions are traced and
      // passed on with their own code.
      if (e.error == cERR_INET_LINETOOLONG)
        failHeaderTooLong("Received header field data exceeds " + std::to_string(m_MaxLineLength) +
                          " characters - reading is aborted");
      TAVI_TRACE(trc, kClass, "onRecvHeaderFields");
      trc << trace::exception << "Receive header field line from client: " << peerText()
          << "] failed due to exception Error: " << e.error << " OS Error " << e.osError;
      trc.insertEndSection();
      throw;
    }
    if (r == cReqClose) {
      TAVI_TRACE(trc, kClass, "onRecvHeaderFields");
      trc << trace::exception << "Peer: [" << peerText() << "]" << trace::endl
          << "Connection was prematurely closed by client while reading header.";
      trc.insertEndSection();
      throw palException(cERR_HTTP_CONNECTIONFAILED, cNoOSError);
    }
    if (r != cReqDone) {
      processor->push(this, &asyncHttpClientProtocol::onRecvHeaderFields);
      return r;
    }
    if (m_LineText.empty()) break;
    m_ResponseHeader.lineScratch().clear();
    if (!parseFieldLine(m_LineText)) {
      TAVI_TRACE(trc, kClass, "onRecvHeaderFields");
      trc << trace::error << "Peer: [" << peerText() << "]" << trace::endl
          << "The parsed header line sent:" << trace::endl
          << m_LineText << trace::endl
          << "  was invalid!";
      trc.insertEndSection();
      trc << trace::exception << "Throwing exception cERR_HTTP_INVALIDREQUESTLINE";
      trc.insertEndSection();
      throw palException(cERR_HTTP_INVALIDHEADERLINE, cNoOSError);
    }
    m_LineText.clear();
    // Folded lines count too, and lines of earlier interim answers are included. The test comes
    // before the increment: with a limit of 128 and no interim answers, the 130th line is the
    // first to fail. The waiting field is stored before the failure so that the excerpt shows it.
    if (m_MaxFieldLines < m_LineCounter + m_InterimLines) {
      storePendingField();
      failHeaderTooLong("The read number of header field lines exceeds " +
                        std::to_string(m_MaxFieldLines) + " reading is aborted");
    }
    ++m_LineCounter;
  }
  storePendingField();
  {
    TAVI_TRACE(trc, kClass, "onRecvHeaderFields");
    if (trc.passes(trace::cDETAIL)) {
      const std::string dump = fieldDump(m_ResponseHeader);
      trc << trace::detail << "Response read from server: [" << peerText() << "]" << trace::endl
          << "HTTP Version: " << m_RespMajor << "." << m_RespMinor
          << " StatusCode: " << m_StatusCode << " StatusPhrase: " << m_ReasonPhrase
          << trace::endl
          << "Header fields read:" << trace::endl
          << dump;
      trc.insertEndSection();
    }
  }
  // An interim answer is not the response: the final one follows it.
  if (m_StatusCode >= 100 && m_StatusCode < 200 && m_StatusCode != 101) {
    TAVI_TRACE(trc, kClass, "onRecvHeaderFields");
    trc << trace::verbose << "Interim response " << m_StatusCode << " skipped";
    trc.insertEndSection();
    // The extra one stands for the status line, so an interim answer with two fields adds 3. This
    // sum is kept across answers while m_LineCounter starts again, which bounds a long run of
    // interim answers as a whole. Status 101 does not come here, because it is a final answer.
    m_InterimLines += m_LineCounter + 1;
    if (m_MaxFieldLines < m_InterimLines)
      failHeaderTooLong("The interim answers exceed " + std::to_string(m_MaxFieldLines) +
                        " lines - reading is aborted");
    resetResponse();
    m_StatusLine.clear();
    m_LineCounter = 0;
    // Through the processor, not a nested call: a burst of interim answers
    // must not deepen the stack by one call per answer.
    processor->push(this, &asyncHttpClientProtocol::onRecvResponseHeaderLine);
    return cReqDone;
  }
  // The state changes after the chain is complete. If a coding or length is refused the exception
  // leaves the old state, and execReadResponseBody will not read a body whose end is not known.
  determineInboundChain();
  m_State = cStateHeadRead;
  return cReqDone;
}

// --- the body decoders -------------------------------------------------------

void asyncHttpClientProtocol::clearInputChain() {
  while (m_InputChain != nullptr) {
    // The pointer to the element below is fetched before the delete, since it is gone afterwards.
    // The loop frees each element by itself, so a decoder must not delete the one it reads from.
    asyncHttpIStreamProtocolIf* below = m_InputChain->getBaseIStream();
    TAVI_TRACE(trc, kClass, "clearInputChain");
    trc << trace::debug << "clearing input chain";
    trc.insertEndSection();
    delete m_InputChain;
    m_InputChain = below;
  }
}

void asyncHttpClientProtocol::failInvalidLength(const std::string& value) {
  TAVI_TRACE(trc, kClass, "determineInboundChain");
  trc << trace::error << "Peer: [" << peerText() << "]" << trace::endl
      << "Invalid Content-Length: " << value << " - the response is refused.";
  trc.insertEndSection();
  m_StatusCode = cERR_HTTP_INVALIDREQUESTLINE;
  throw palException(cERR_HTTP_INVALIDREQUESTLINE, cNoOSError);
}

// Builds the chain from the bottom up: the reader on the connection, then what finds the end of
// the body, then the content decoders. m_InputChain points to the top, from which the body is
// read. It stays null when the response has no body, and execReadResponseBody then reports the end
// at once.
void asyncHttpClientProtocol::determineInboundChain() {
  clearInputChain();
  TAVI_TRACE(trc, kClass, "determineInboundChain");
  const std::string method = m_Request.getMethod();
  if (method == httpMethod::getMethod(httpMethod::cHead) ||
      (m_StatusCode >= 100 && m_StatusCode <= 199) || m_StatusCode == 204 ||
      m_StatusCode == 304) {
    trc << trace::verbose << "No message body expected for response code: " << m_StatusCode
        << " - no input chain determined";
    trc.insertEndSection();
    return;
  }
  // This lambda and the next end in a throw, so the code after a call to them does not run for the
  // refused coding.
  auto unsupported = [&](const std::string& coding) {
    const bool compress = sameText(coding, "compress") || sameText(coding, "x-compress");
    trc << trace::exception
        << (compress ? "Compress enconding not supported yet." : "Enconding not supported yet.")
        << " (" << coding << ")";
    trc.insertEndSection();
    m_StatusCode = cERR_HTTP_ENCODINGNOTSUPPORTED;
    throw palException(cERR_HTTP_ENCODINGNOTSUPPORTED, cNoOSError);
  };
  // A coding the request did not offer is refused: it was never asked for,
  // and decoding it would take the size of the body out of the caller's hands.
  auto offered = [](uint32_t mask, bool gzip) { return (mask & (gzip ? 1u : 2u)) != 0; };
  auto notOffered = [&](const std::string& coding) {
    trc << trace::exception << "Coding " << coding << " was not offered - the response is refused.";
    trc.insertEndSection();
    m_StatusCode = cERR_HTTP_ENCODINGNOTSUPPORTED;
    throw palException(cERR_HTTP_ENCODINGNOTSUPPORTED, cNoOSError);
  };
  // Each coding is one decoder reading from the one below it: a server's
  // long list would stack them without end (memory, depth of every read).
  int layers = 0;
  auto push = [&](asyncHttpIStreamProtocolIf* element, const char* text) {
    // The new element becomes the top before the limit is tested. If the test throws, the element
    // is already part of the chain and clearInputChain frees it later. Transfer and content
    // codings share the count, and chunked is one of the layers.
    m_InputChain = element;
    if (++layers > cMaxCodingLayers) {
      trc << trace::exception << "More than " << cMaxCodingLayers
          << " codings - the response is refused.";
      trc.insertEndSection();
      m_StatusCode = cERR_HTTP_ENCODINGNOTSUPPORTED;
      throw palException(cERR_HTTP_ENCODINGNOTSUPPORTED, cNoOSError);
    }
    trc << trace::verbose << text;
    trc.insertEndSection();
  };

  // Transfer codings, from the last applied to the first.
  std::vector<std::string> transfer;
  // Several Transfer-Encoding fields are joined into one list in the order they arrived, as if
  // they had been written in one field with commas.
  for (const std::string& body : fieldBodies(m_ResponseHeader, fieldName(H::cTransferEncoding))) {
    const std::string value = skipBlanks(body);
    size_t start = 0;
    for (;;) {
      const size_t comma = value.find(',', start);
      transfer.push_back(skipBlanks(value.substr(start, comma - start)));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  bool framed = false;
  // The coding applied last is the outermost, so it is undone first. For "gzip, chunked" the chunk
  // reader is put on the connection and the gzip decoder on top of it. Chunked is accepted without
  // an offer, unlike the compressing codings.
  for (auto it = transfer.rbegin(); it != transfer.rend(); ++it) {
    if (sameText(*it, "identity")) continue;
    const bool chunked = sameText(*it, "chunked");
    const bool gzip = sameText(*it, "gzip") || sameText(*it, "x-gzip");
    const bool deflate = sameText(*it, "deflate");
    if (!chunked && !gzip && !deflate) unsupported(*it);
    if (!chunked && !offered(m_Request.getTEComp2Use(), gzip)) notOffered(*it);
    if (m_InputChain == nullptr) m_InputChain = new asyncHttpIStreamProtocol(m_Connection);
    if (chunked)
      push(new asyncHttpIChunkProtocol(m_InputChain),
           "Chunked transfer encoding detected - input chain chunked set.");
    else if (gzip)
      push(new asyncHttpIStreamUnzipProtocol(m_InputChain),
           "GZIP transfer encoding detected - input chain gzip set.");
    else
      push(new asyncHttpIStreamDeflateProtocol(m_InputChain),
           "Deflate transfer encoding detected -input chain deflate set.");
    framed = true;
  }

  // A transfer coding settles how the body ends, so a Content-Length sent beside it is not looked
  // at. "identity" alone does not count as one and leads here.
  if (!framed) {
    const std::vector<std::string> lengths =
        fieldBodies(m_ResponseHeader, fieldName(H::cContentLength));
    m_InputChain = new asyncHttpIStreamProtocol(m_Connection);
    if (!lengths.empty()) {
      int64_t length = 0;
      // Lengths that are malformed or disagree end the exchange instead of falling back to reading
      // until the close. Where the body stops would be a guess, and its remains could be read as
      // the next response.
      if (!parseContentLength(lengths, length)) failInvalidLength(lengths.front());
      m_InputChain = new asyncHttpIStreamLengthProtocol(m_InputChain, length);
      trc << trace::verbose << "Content-Length header field detected with message body length: "
          << length << " - input chain content length set.";
      trc.insertEndSection();
    } else {
      trc << trace::verbose
          << "No Content Length determined - reading until connection is closed - input chain "
             "close connection set. ";
      trc.insertEndSection();
    }
  }

  std::list<std::string> content;
  if (m_ResponseHeader.getContentEncoding(content)) {
    // These decoders come after the framing because the content was encoded before it was framed.
    // For "deflate, gzip" the gzip decoder is added first and the deflate decoder reads from it.
    for (auto it = content.rbegin(); it != content.rend(); ++it) {
      if (sameText(*it, "identity")) continue;
      const bool gzip = sameText(*it, "gzip") || sameText(*it, "x-gzip");
      if ((gzip || sameText(*it, "deflate")) && !offered(m_Request.getCEComp2Use(), gzip))
        notOffered(*it);
      if (gzip)
        push(new asyncHttpIStreamUnzipProtocol(m_InputChain),
             "GZIP content enconding detected - input chain gzip set.");
      else if (sameText(*it, "deflate"))
        push(new asyncHttpIStreamDeflateProtocol(m_InputChain),
             "DEFLATE content enconding detected - input chain deflate set.");
      else
        unsupported(*it);
    }
  }
}

// --- the response body -------------------------------------------------------

void asyncHttpClientProtocol::applyConnectionRule() {
  // Runs once the body has ended, so no bytes of it are lost by the close. "close" wins over
  // "keep-alive" when both are sent. An HTTP/1.1 response without a Connection field keeps the
  // connection, an HTTP/1.0 one closes it, and the next onOpen then sets up a fresh socket.
  bool close = false, keepAlive = false;
  for (const std::string& token : listTokens(m_ResponseHeader, fieldName(H::cConnection))) {
    if (sameText(token, "close")) close = true;
    if (sameText(token, "keep-alive")) keepAlive = true;
  }
  // HTTP/1.0 closes unless the server offered to keep the connection.
  const bool oldVersion = m_RespMajor < 1 || (m_RespMajor == 1 && m_RespMinor == 0);
  if (oldVersion && !keepAlive) close = true;
  if (close && m_Connection != nullptr && m_Connection->isOpen()) {
    TAVI_TRACE(trc, kClass, "applyConnectionRule");
    trc << trace::verbose << "closing the connection after the response body";
    trc.insertEndSection();
    m_Connection->close();
  }
}

// On entry *len is the room in buf, and when cbFn runs it is the number of bytes read, with 0 for
// the end of the body. Both pointers are kept in members during a wait, so they must stay valid
// until then. The state does not change, so the call is repeated until the body ends.
eRequest asyncHttpClientProtocol::execReadResponseBody(asyncProcessor* processor,
                                                       unsigned char* buf, int* len,
                                                       async::asyncProtocol* cbObj,
                                                       async::tStep cbFn) {
  if (m_State != cStateHeadRead) failInvalidState("execReadResponseBody");
  // The caller's step goes in first so that it lies below a resumed onReadResponseBody and runs
  // after it. It is pushed even when the result is known at once.
  processor->push(cbObj, cbFn);
  if (*len <= 0) {
    // No room is no read: an empty answer here must not end the body.
    *len = 0;
    return cReqDone;
  }
  if (m_InputChain != nullptr) {
    m_ReadBuffer = buf;
    m_ReadLength = len;
    m_BytesRead = 0;
    return onReadResponseBody(processor);
  }
  // Without a chain there is no body to wait for, so the connection is dealt with now.
  applyConnectionRule();
  *len = 0;
  return cReqDone;
}

eRequest asyncHttpClientProtocol::onReadResponseBody(asyncProcessor* processor) {
  for (;;) {
    // Short reads are gathered until the buffer is full or the body ends: with room for 8192 and
    // 5000 bytes read, the next call asks for 3192. *m_ReadLength has to keep the room until the
    // final step, because a resumed call computes from it.
    int n = *m_ReadLength - m_BytesRead;
    const eRequest r = m_InputChain->asyncRead(m_ReadBuffer + m_BytesRead, &n);
    if (r == cReqDone && n > 0) {
      m_BytesRead += n;
      if (m_BytesRead >= *m_ReadLength) {
        *m_ReadLength = m_BytesRead;
        return cReqDone;
      }
      continue;
    }
    // A finished read of 0 bytes is the end of the body. Bytes gathered before it are still handed
    // over, and the next call then reports 0. The rule may run again in that call, but closes
    // nothing if the connection is no longer open.
    if (r == cReqDone) {
      applyConnectionRule();
      *m_ReadLength = m_BytesRead;
      return cReqDone;
    }
    // A closed connection also ends the read with the bytes gathered so far. The connection rule
    // is not applied on this path.
    if (r == cReqClose) {
      *m_ReadLength = m_BytesRead;
      return cReqDone;
    }
    processor->push(this, &asyncHttpClientProtocol::onReadResponseBody);
    return r;
  }
}

// Reads the rest of the body into the work buffer and drops it, after which cbFn runs. The
// caller's step is pushed first and the reading step above it, so the caller hears nothing until
// the body is through.
eRequest asyncHttpClientProtocol::execDiscardResponseBody(asyncProcessor* processor,
                                                          async::asyncProtocol* cbObj,
                                                          async::tStep cbFn) {
  if (m_State != cStateHeadRead) failInvalidState("execDiscardResponseBody");
  processor->push(cbObj, cbFn);
  m_WorkLength = sizeof m_WorkBuffer;
  return execReadResponseBody(processor, m_WorkBuffer, &m_WorkLength, this,
                              static_cast<async::tStep>(
                                  &asyncHttpClientProtocol::onBodyReceivedToDiscard));
}

eRequest asyncHttpClientProtocol::onBodyReceivedToDiscard(asyncProcessor* processor) {
  if (m_WorkLength == 0) return cReqDone;
  // The length is both the room offered and the bytes received, so it is set back to the full size
  // before each round. Each round is started through the processor, so a long body does not deepen
  // the call stack.
  m_WorkLength = sizeof m_WorkBuffer;
  return execReadResponseBody(processor, m_WorkBuffer, &m_WorkLength, this,
                              static_cast<async::tStep>(
                                  &asyncHttpClientProtocol::onBodyReceivedToDiscard));
}

}  // namespace inet
}  // namespace pal
}  // namespace tavi
