// inetStreamConn: resolve, connect address after address, buffered read.
#include "pal/inetconn.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "pal/trace.h"

namespace tavi {
namespace pal {
namespace inet {

using async::cReqClose;
using async::cReqDone;
using async::cReqRead;
using async::cReqTimeout;
using async::eRequest;

namespace {

// Opens a client stream over the resolved addresses in turn and reads it through one buffer shared
// by all read methods. asyncInit or open prepares a non-blocking socket, connectStep drives it,
// and setConnected marks the stream open and empties the buffer. Unread bytes lie between m_Pos
// and m_Fill, and each read method uses them up before it receives more. The async methods hand a
// wait request to the caller, while open and read wait in waitSocket and try again. A received
// length of zero sets m_EndOfStream, after which isOpen is false and the connection can be
// prepared anew.
const char* kClass = "inetStreamConn";

// "IP:port" of a socket address; the IP part is empty for another family.
std::string addressText(const base::SockAddr& addr) {
  const char* ip = addr.getIP();
  return std::string(ip ? ip : "") + ":" + std::to_string(addr.getPort());
}

std::string entryText(const addrinfo* entry) {
  // Covers a host that resolved to nothing, so that the trace in asyncOpen can still print an
  // entry.
  if (entry == nullptr) return ":0";
  base::SockAddr addr;
  addr.assign(entry->ai_addr, entry->ai_addrlen);
  return addressText(addr);
}

}  // namespace

// Does no network work; resolving and connecting wait for asyncInit or open. The 1024 in
// m_BufferSize and in the allocation must stay equal, since receives are sized by m_BufferSize.
inetStreamConn::inetStreamConn(const char* host, const char* port, bool secure,
                               const base::SecContext* context)
    : m_Host(host ? host : ""),
      m_Port(port ? port : ""),
      m_Socket(context),
      m_Open(false),
      m_Secure(secure),
      m_TimeoutMs(10000),
      m_BufferSize(1024),
      m_Buffer(new unsigned char[1024 + 1]),
      m_Pos(0),
      m_Fill(0),
      m_EndOfStream(false),
      m_LastError(cERR_OK, 0) {}

inetStreamConn::~inetStreamConn() {
  delete[] m_Buffer;
  m_Buffer = nullptr;
}

// Both peer getters answer the same text. The pointer refers to m_PeerInfo, which asyncInit,
// setConnected and close change, so copy it to keep it longer.
const char* inetStreamConn::getIPeerInfo() const { return getOPeerInfo(); }
const char* inetStreamConn::getOPeerInfo() const { return m_PeerInfo.c_str(); }
bool inetStreamConn::isOpen() const { return m_Open && !m_EndOfStream; }
const char* inetStreamConn::getHost() const { return m_Host.c_str(); }
const char* inetStreamConn::getPort() const { return m_Port.c_str(); }
bool inetStreamConn::isSecure() const { return m_Secure; }

void inetStreamConn::prepareSocket(const addrinfo* entry) {
  // Closed for good first: a descriptor or TLS object of the previous address
  // (or of a stream that ended) must neither leak nor bind to the new socket.
  m_Socket.close(true);
  if (entry != nullptr)
    m_Socket.create(static_cast<base::eFamily>(entry->ai_family),
                    static_cast<base::eSockType>(entry->ai_socktype),
                    static_cast<base::eProtocol>(entry->ai_protocol));
  else
    m_Socket.create(base::cUnspec, base::cAnyType, base::cAnyProt);
  // TLS is attached before any connect step, because connectStep calls setConnected as soon as the
  // socket reports done and nothing later would add it.
  if (m_Secure) {
    m_Socket.attach2TLS();
    m_Socket.setSNIName(m_Host.c_str(), m_Port.c_str());
  }
  m_Socket.setNoneBlockingMode();
}

// An IPv6 literal is written in brackets in URLs and Host fields; the
// resolver wants the address alone.
void inetStreamConn::resolveHost() {
  std::string name = m_Host;
  // A five-character literal with brackets gives substr(1, 3), the three characters inside. The
  // size test leaves "[]" alone. m_Host keeps its brackets for getHost and the server name.
  if (name.size() > 2 && name.front() == '[' && name.back() == ']')
    name = name.substr(1, name.size() - 2);
  m_Addresses.resolve(name.c_str(), m_Port.c_str(), base::cNone, base::cUnspec, base::cStream,
                      base::cTCP);
}

void inetStreamConn::asyncInit() {
  if (isOpen()) return;
  m_Open = false;
  m_PeerInfo.clear();
  m_LocalInfo.clear();
  // The address list outlives close, so a reopened connection does not resolve again. It does
  // start over at the first address, even if a later one worked last time.
  if (!m_Addresses.isResolved()) resolveHost();
  if (m_Addresses.getFirst() != nullptr) m_Addresses.setCurrent(m_Addresses.getFirst());
  prepareSocket(m_Addresses.getCurrent());
  m_LastError = palException(cERR_OK, 0);
}

// Runs once per successful connect. Resetting the position, fill and end flag keeps leftovers of
// an earlier stream from being read as data of this one.
void inetStreamConn::setConnected() {
  base::SockAddr peer, local;
  m_Socket.getPeerName(peer);
  m_Socket.getSockName(local);
  m_PeerInfo = addressText(peer);
  m_LocalInfo = addressText(local);
  m_Open = true;
  m_EndOfStream = false;
  m_Pos = 0;
  m_Fill = 0;
}

// One attempt that can be repeated after each wait. A failure leaves as a palException, which
// asyncOpen and open catch to move on to the next address.
eRequest inetStreamConn::connectStep() {
  m_Socket.checkSocket();
  const eRequest r = m_Socket.connect(m_Addresses);
  if (r != cReqDone) return r;
  setConnected();
  return cReqDone;
}

eRequest inetStreamConn::asyncOpen() {
  if (isOpen()) return cReqDone;
  for (;;) {
    try {
      // Wait requests return to the caller here too; only an exception reaches the code below. If
      // the first two of three addresses throw at once, the third is tried within the same call.
      return connectStep();
    } catch (const palException& e) {
      m_LastError = e;
    }
    const addrinfo* failed = m_Addresses.getCurrent();
    TAVI_TRACE(trc, kClass, "open");
    trc << trace::exception << "Establishing connection to " << m_Host << ":" << m_Port
        << " resolved to " << trace::endl
        << entryText(failed) << " failed with Error: " << m_LastError.error
        << " OS Error: " << m_LastError.osError << trace::endl;
    if (failed == nullptr || failed->ai_next == nullptr) {
      trc.insertEndSection();
      throw palException(m_LastError);
    }
    // The current entry must advance together with the socket. The next failure is looked up
    // through getCurrent, so without this line the loop would keep retrying the same successor.
    m_Addresses.setCurrent(failed->ai_next);
    trc << trace::error << "Retrying to establish connection to " << m_Host << ":" << m_Port
        << " resolved to next address " << trace::endl
        << entryText(failed->ai_next) << " failed with Error: " << m_LastError.error
        << " OS Error: " << m_LastError.osError << trace::endl;
    trc.insertEndSection();
    prepareSocket(failed->ai_next);
  }
}

eRequest inetStreamConn::receive(unsigned char* into, int* length) {
  const eRequest r = m_Socket.recv(into, length, base::cRecvPlain);
  // The length counts as received bytes only after cReqDone; on a wait request nothing arrived and
  // the total must not move.
  if (r == cReqDone) m_BytesIn += static_cast<uint64_t>(*length);
  return r;
}

eRequest inetStreamConn::asyncRead(unsigned char* buffer, int* length) {
  int wanted = *length;
  int got = 0;
  // Buffered bytes go first to keep the stream in order. With 10 buffered and 30 wanted, 10 are
  // copied here and 20 remain to be received.
  if (m_Pos < m_Fill && wanted > 0) {
    got = static_cast<int>(std::min(m_Fill - m_Pos, static_cast<size_t>(wanted)));
    std::memcpy(buffer, m_Buffer + m_Pos, static_cast<size_t>(got));
    m_Pos += static_cast<size_t>(got);
    wanted -= got;
  }
  if (wanted <= 0) {
    *length = got;
    return cReqDone;
  }
  if (m_EndOfStream) {
    *length = got;
    return cReqClose;
  }
  int received;
  eRequest r;
  // With the 1024-byte buffer, fewer than 512 missing bytes are received through the buffer and
  // the surplus stays for later. From 512 on they go straight to the caller, which saves a copy.
  if (static_cast<size_t>(wanted) < m_BufferSize / 2) {
    // Small reads go through the buffer so a line reader costs one receive per fill.
    received = static_cast<int>(m_BufferSize);
    r = receive(m_Buffer, &received);
    if (r == cReqDone) {
      const int n = std::min(wanted, received);
      std::memcpy(buffer + got, m_Buffer, static_cast<size_t>(n));
      got += n;
      m_Pos = static_cast<size_t>(n);
      m_Fill = static_cast<size_t>(received);
    }
  } else {
    received = wanted;
    r = receive(buffer + got, &received);
    if (r == cReqDone) got += received;
  }
  if (r == cReqDone && received == 0) {
    m_EndOfStream = true;
    r = cReqClose;
  }
  // Bytes already delivered win over a wait request or the end of the stream, since the caller
  // would otherwise lose them. The end is remembered in m_EndOfStream and reported by the next
  // call.
  if (got > 0) r = cReqDone;
  *length = got;
  return r;
}

// Consumes nothing: the caller looks at the bytes and then confirms with takeBuffered. The pointer
// leads into m_Buffer and goes stale with the next receive or setBufferSize.
size_t inetStreamConn::peekBuffered(const unsigned char** data) {
  *data = m_Buffer + m_Pos;
  return bufferedInput();
}

// The clamp keeps m_Pos from passing m_Fill: taking 50 of 20 buffered bytes moves it by 20.
void inetStreamConn::takeBuffered(size_t count) { m_Pos += std::min(count, bufferedInput()); }

void inetStreamConn::setBufferSize(size_t size) {
  if (size == 0 || bufferedInput() != 0) return;
  // Allocated before the old buffer is deleted, so a failed allocation throws with the connection
  // unchanged.
  unsigned char* buffer = new unsigned char[size + 1];
  delete[] m_Buffer;
  m_Buffer = buffer;
  m_BufferSize = size;
  m_Pos = 0;
  m_Fill = 0;
}

eRequest inetStreamConn::asyncWrite(const void* buffer, int* length) {
  const eRequest r = m_Socket.send(buffer, length, base::cSendPlain);
  if (r == cReqDone) m_BytesOut += static_cast<uint64_t>(*length);
  return r;
}

eRequest inetStreamConn::shutdown(base::eShutdown how) { return m_Socket.shutdown(how); }

bool inetStreamConn::close() {
  const eRequest r = m_Socket.close(false);
  // Anything but cReqDone means the graceful close would need another wait, which this method does
  // not offer, so it is forced.
  if (r != cReqDone) {
    TAVI_TRACE(trc, kClass, "close");
    trc << trace::detail << "graceful close would block (status " << r << ") - forcing close";
    trc.insertEndSection();
    m_Socket.close(true);
  }
  m_Open = false;
  m_PeerInfo.clear();
  m_LocalInfo.clear();
  return true;
}

// Waits for readability on cReqRead and for writability on any other request. The time-out applies
// to each wait, not to the whole open or read.
void inetStreamConn::waitSocket(eRequest why, const char* method, const char* timeoutText) {
  base::MPSet set;
  if (why == cReqRead)
    set.setRead(m_Socket.getDescriptor());
  else
    set.setWrite(m_Socket.getDescriptor());
  if (set.select(m_TimeoutMs) == cReqTimeout) {
    TAVI_TRACE(trc, kClass, method);
    trc << trace::error << timeoutText;
    trc.insertEndSection();
    throw palException(cERR_INET_TIMEDOUT, cNoOSError);
  }
}

bool inetStreamConn::open() {
  if (isOpen()) return true;
  m_Open = false;
  if (!m_Addresses.isResolved()) resolveHost();
  if (m_Addresses.getFirst() != nullptr) m_Addresses.setCurrent(m_Addresses.getFirst());
  prepareSocket(m_Addresses.getCurrent());
  for (;;) {
    try {
      // A time-out thrown by waitSocket is caught below like a refused connect, so it also moves
      // on to the next address. With 10000 ms and three silent addresses, open fails after about
      // 30 seconds.
      eRequest r;
      while ((r = connectStep()) != cReqDone) waitSocket(r, "open", "connect timeout");
      return true;
    } catch (const palException& e) {
      m_LastError = e;
    }
    TAVI_TRACE(trc, kClass, "open");
    trc << trace::error << "connect error";
    trc.insertEndSection();
    const addrinfo* failed = m_Addresses.getCurrent();
    if (failed == nullptr || failed->ai_next == nullptr) {
      trc << trace::exception << "connect error";
      trc.insertEndSection();
      throw palException(m_LastError);
    }
    m_Addresses.setCurrent(failed->ai_next);
    prepareSocket(failed->ai_next);
  }
}

unsigned long inetStreamConn::read(unsigned char* buffer, unsigned long count) {
  unsigned long got = 0;
  // Loops until count is reached, so short receives are joined. A small rest refills the buffer
  // and is copied on the next pass.
  while (got < count) {
    if (m_Pos < m_Fill) {
      const unsigned long n = std::min(static_cast<unsigned long>(m_Fill - m_Pos), count - got);
      std::memcpy(buffer + got, m_Buffer + m_Pos, n);
      m_Pos += n;
      got += n;
      continue;
    }
    if (m_EndOfStream) break;
    const unsigned long rest = count - got;
    int received;
    eRequest r;
    if (rest < m_BufferSize / 2) {
      received = static_cast<int>(m_BufferSize);
      r = receive(m_Buffer, &received);
      if (r == cReqDone) {
        m_Pos = 0;
        m_Fill = static_cast<size_t>(received);
      }
    } else {
      // The socket takes an int length, so a larger rest is received in pieces of at most INT_MAX
      // bytes.
      received = static_cast<int>(std::min(rest, static_cast<unsigned long>(INT_MAX)));
      r = receive(buffer + got, &received);
      if (r == cReqDone) got += static_cast<unsigned long>(received);
    }
    // Must come before the zero test, because received is a byte count only after cReqDone.
    if (r != cReqDone) {
      waitSocket(r, "read", "recv timeout");
      continue;
    }
    if (received == 0) m_EndOfStream = true;
  }
  return got;
}

bool inetStreamConn::recvLine(std::string& line, unsigned long* maxLength) {
  line.clear();
  for (;;) {
    // Checked before each byte: with a limit of 3, "abc" throws before its line feed is read. The
    // characters are put back if possible, and an OS error of 0 in the exception tells that this
    // worked.
    if (maxLength != nullptr && line.size() >= *maxLength) {
      const bool back = rewind(line.data(), line.size());
      throw palException(cERR_HTTP_LINETOOLONG, back ? 0 : cNoOSError);
    }
    unsigned char byte = 0;
    // Single bytes are cheap because read serves them from the buffer. If the stream ends inside a
    // line, the result is false and line holds the part read so far.
    if (read(&byte, 1) != 1) return false;
    if (byte == '\n') return true;
    if (byte != '\r') line.push_back(static_cast<char>(byte));
  }
}

bool inetStreamConn::rewind(const void* data, unsigned long length) {
  TAVI_TRACE(trc, kClass, "rewind");
  if (m_Buffer == nullptr) return false;
  // A buffer that was never filled has nothing to compare with, so the data is copied in, provided
  // it is shorter than the buffer.
  const bool fresh = m_Fill == 0 && length < m_BufferSize;
  // The position test must come first, or memcmp would start before the buffer. With m_Pos 40 and
  // length 10, bytes 30 to 39 are compared and, if equal, m_Pos drops to 30.
  const bool matches = !fresh && m_Pos >= length &&
                       std::memcmp(m_Buffer + m_Pos - length, data, length) == 0;
  if (fresh || matches) {
    if (fresh) {
      std::memcpy(m_Buffer, data, length);
      m_Pos = 0;
      m_Fill = length;
    } else {
      m_Pos -= length;
    }
    trc << trace::debug << "Rewinded data to buffer - dump of rewinded data follows:";
    trc.insertEndSection();
    trc << trace::dump;
    trc.hexDump(data, length);
    return true;
  }
  if (m_Pos >= length) {
    trc << trace::error
        << "Rewind data does not match data in buffer - dump of data in buffer follows:";
    trc.insertEndSection();
    trc << trace::dump;
    trc.hexDump(m_Buffer + m_Pos - length, length);
  }
  trc << trace::error << "Rewind of buffer failed - dump of data to rewind follows:";
  trc.insertEndSection();
  trc << trace::dump;
  trc.hexDump(data, length);
  return false;
}

}  // namespace inet
}  // namespace pal
}  // namespace tavi
