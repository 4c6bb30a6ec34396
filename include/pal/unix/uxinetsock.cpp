// INetSock: one operating-system socket driven without waiting.
#include "pal/unix/uxinetsock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "pal/trace.h"
#include "pal/unix/uxineterror.h"

namespace tavi {
namespace pal {
namespace inet {
namespace base {

using async::cReqDone;
using async::cReqRead;
using async::cReqWrite;
using async::eRequest;

namespace {

// Wraps one descriptor so that an I/O method makes its system call once and turns the outcome into
// cReqDone, a cReqRead or cReqWrite that asks the caller to wait, or a palException. The shared
// state is m_Socket, where -1 means no socket: create and accept fill it, close empties it, and
// the I/O methods refuse to run without it. A non-blocking client goes through create,
// setNoneBlockingMode, connect, a wait for writability and checkSocket before it uses send and
// recv.
const char* kClass = "INetSock";

// POSIX lets the two codes differ, so both are tested; on Linux they are the same number.
bool isWouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

// Success records are DEBUG only: the scope is opened only when they can be written.
template <class F>
void traceDebug(const char* method, F write) {
  // Without debug tracing the callback does not run at all, so it may only format text and must
  // not do work the caller depends on.
  if (!inetError::debugTracing()) return;
  TAVI_TRACE(trc, kClass, method);
  trc << trace::debug;
  write(trc);
  trc.insertEndSection();
}

// send and recv refuse a length of 0 or less, with the length as OS result.
void requireLength(const int* length) {
  // A length of 0 is refused because a recv result of 0 bytes has to mean the end of the stream. A
  // length of -1 shows up as OS result 4294967295 after the cast.
  if (*length <= 0) throw palException(cERR_INET_INVAL, static_cast<uint32_t>(*length));
}

// fd serves only the trace text. The exception carries cNoOSError because the system call itself
// did not fail.
void requireIPFamily(const char* method, int fd, int family) {
  if (family == AF_INET || family == AF_INET6) return;
  TAVI_TRACE(trc, kClass, method);
  trc << trace::exception << "socket[" << fd << "] address family: " << family
      << " not supported!";
  trc.insertEndSection();
  throw palException(cERR_INET_AFNOSUPPORT, cNoOSError);
}

// err is a parameter because opening the trace scope may change errno. Callers rely on noreturn:
// several of them end with this call and have no return statement after it.
[[noreturn]] void raiseIn(const char* method, const char* text, inetError::eCall call, int err) {
  TAVI_TRACE(trc, kClass, method);
  inetError::raise(trc, text, call, err);
}

}  // namespace

INetSock::INetSock() : m_Socket(-1), m_Family(cUnspec), m_Type(cAnyType), m_Protocol(cAnyProt) {}

// Inside a destructor a virtual call reaches this class's close, not a derived override. A derived
// socket that needs its own closing steps must run them in its own destructor.
INetSock::~INetSock() {
  while (close() == cReqRead) {
  }
}

// Runs ahead of the system call, so a failed check leaves the caller's buffers, lengths and
// addresses unchanged.
void INetSock::requireSocket(const char* method, const char* text) const {
  if (m_Socket != -1) return;
  TAVI_TRACE(trc, kClass, method);
  trc << trace::exception << text;
  trc.insertEndSection();
  throw palException(cERR_INET_NOTSOCK, cNoOSError);
}

// Orders by descriptor number, so all sockets without a descriptor are equivalent and sort first.
// Closing or reopening a socket changes its place, which must not happen while it is a key in an
// ordered container.
bool INetSock::operator<(const INetSock& other) const { return m_Socket < other.m_Socket; }

// Returns true or throws. The three attributes are stored before the call, so they hold the
// requested values even after a failure.
bool INetSock::create(eFamily family, eSockType type, eProtocol protocol) {
  m_Family = family;
  m_Type = type;
  m_Protocol = protocol;
  // Close-on-exec from the start: a child forked by another thread in the
  // meantime must not inherit the connection.
  const int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
  if (fd == -1) {
    // errno is copied at once, since any later library call, tracing included, may overwrite it.
    // The other methods keep the same order.
    const int err = errno;
    m_Socket = -1;
    raiseIn("create", "socket failed with OS Error: ", inetError::cCallSocket, err);
  }
  m_Socket = fd;
  traceDebug("create",
             [&](trace::Trace& t) { t << "socket [" << fd << "] created successfully!"; });
  return true;
}

bool INetSock::create(const INetSockTransfer& transfer) {
  // Takes over the number as it is; family, type and protocol keep their earlier values because
  // the transfer does not carry them.
  m_Socket = transfer.descriptor;
  TAVI_TRACE(trc, kClass, "create");
  trc << trace::detail << "socket [" << m_Socket << "] transferred was created!";
  trc.insertEndSection();
  return true;
}

bool INetSock::duplicate(const ipc::Process& /*process*/, INetSockTransfer& transfer) const {
  // Copies the number without making a new descriptor, so this object still holds it after the
  // transfer is filled.
  transfer.descriptor = m_Socket;
  TAVI_TRACE(trc, kClass, "duplicate");
  trc << trace::detail << "socket [" << m_Socket << "] duplicated for transfer!";
  trc.insertEndSection();
  return true;
}

eRequest INetSock::close() {
  if (m_Socket == -1) {
    traceDebug("close", [](trace::Trace& t) {
      t << "close called on invalid socket, closesocket will not be called!";
    });
    return cReqDone;
  }
  // The local copy lets the member be reset before the system call while the number stays
  // available for closing and tracing.
  const int fd = m_Socket;
  // Linux frees the descriptor even when close reports an error (EINTR
  // included); closing it again could close another thread's new descriptor.
  m_Socket = -1;
  if (::close(fd) != 0) {
    const int err = errno;
    TAVI_TRACE(trc, kClass, "close");
    trc << trace::error << "close returned with OS Error: " << err;
    // The error code selects only the trace text: EIO is logged as ignored, EINTR as already
    // released. The result is cReqDone either way.
    if (err != EINTR && err != EINPROGRESS && !isWouldBlock(err))
      trc << trace::endl
          << "Ignoring error as it is other than WSAEWOULDBLOCK, WSAEINPROGRESS or WSAEINTR";
    else
      trc << trace::endl << "descriptor released by the system, not closed again";
    trc.insertEndSection();
    return cReqDone;
  }
  traceDebug("close", [&](trace::Trace& t) { t << "socket [" << fd << "] closed!"; });
  return cReqDone;
}

eRequest INetSock::shutdown(eShutdown how) {
  requireSocket("shutdown", "shutdown called on invalid Socket!");
  const int on = 1;
  // Keep-alive comes first, and if it cannot be set the method throws before any direction is shut
  // down.
  if (::setsockopt(m_Socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) {
    const int err = errno;
    raiseIn("shutdown", "setsockopt failed with OS Error: ", inetError::cCallKeepAlive, err);
  }
  // This ends traffic but does not free the descriptor; close is still needed.
  if (::shutdown(m_Socket, how) != 0) {
    const int err = errno;
    raiseIn("shutdown", "shutdown failed with OS Error: ", inetError::cCallShutdown, err);
  }
  traceDebug("shutdown", [&](trace::Trace& t) { t << "socket [" << m_Socket << "] shut down!"; });
  return cReqDone;
}

eRequest INetSock::accept(INetSock& newSock, SockAddr& peer) {
  requireSocket("accept", "accept called on invalid Socket!");
  SockAddr from;
  socklen_t len = SockAddr::capacity();
  // Overwrites newSock's descriptor without closing it, so newSock must be empty on entry. On
  // would-block it is left at -1. On Linux the new descriptor does not inherit non-blocking mode,
  // so the caller sets it separately.
  newSock.m_Socket = ::accept4(m_Socket, from.addr(), &len, SOCK_CLOEXEC);
  if (newSock.m_Socket == -1) {
    const int err = errno;
    if (isWouldBlock(err)) {
      traceDebug("accept", [](trace::Trace& t) { t << "accept returned would block!"; });
      return cReqRead;
    }
    raiseIn("accept", "accept failed with OS Error: ", inetError::cCallAccept, err);
  }
  // peer is written only after a successful accept; a would-block return leaves it as it was.
  peer.assign(from.addr(), len);
  requireIPFamily("accept", m_Socket, peer.getFamily());
  traceDebug("accept", [&](trace::Trace& t) {
    t << "socket [" << newSock.m_Socket << "] accepted!";
  });
  return cReqDone;
}

eRequest INetSock::connect(const AddrInfo& addr) {
  TAVI_TRACE(trc, kClass, "connect");
  requireSocket("connect", "connect called on invalid Socket!");
  // Only the current entry is tried. Moving to the next address is up to the caller, through
  // setCurrent.
  const addrinfo* entry = addr.getCurrent();
  if (entry == nullptr) {
    trc << trace::exception << "connect called without a resolved address!";
    trc.insertEndSection();
    throw palException(cERR_INET_ADDRNOTAVAIL, cNoOSError);
  }
  if (::connect(m_Socket, entry->ai_addr, entry->ai_addrlen) == 0) {
    trc << trace::debug << "connect succeeded!";
    trc.insertEndSection();
    return cReqDone;
  }
  const int err = errno;
  // A repeated call can find the connection already complete, which counts as success.
  if (err == EISCONN) {
    trc << trace::warn << "connection already established!";
    trc.insertEndSection();
    return cReqDone;
  }
  // EINPROGRESS answers the first non-blocking attempt and EALREADY a repeat while it still runs.
  // The result is cReqWrite because the system signals the end of an attempt, good or bad, as
  // writability.
  if (err == EINPROGRESS || err == EALREADY || isWouldBlock(err)) {
    trc << trace::debug << "connect returned EINPROGRESS!";
    trc.insertEndSection();
    return cReqWrite;
  }
  inetError::raise(trc, "connect failed with OS Error: ", inetError::cCallConnect, err);
}

eRequest INetSock::send(const void* buffer, int* length, eSendOption option) {
  requireLength(length);
  requireSocket("send", "send called on Invalid Socket!");
  // MSG_NOSIGNAL: a reset peer must give an error, not kill the hosting process.
  const ssize_t n = ::send(m_Socket, buffer, static_cast<size_t>(*length), option | MSG_NOSIGNAL);
  // A partial write is also cReqDone: if 1000 bytes are offered and 600 taken, *length becomes 600
  // and the caller must send the other 400.
  if (n >= 0) {
    *length = static_cast<int>(n);
    traceDebug("send", [&](trace::Trace& t) { t << "send wrote " << n << " bytes!"; });
    return cReqDone;
  }
  const int err = errno;
  // *length is untouched here, so the caller can repeat the call with the same arguments.
  if (isWouldBlock(err)) {
    traceDebug("send", [](trace::Trace& t) { t << "send returned would block!"; });
    return cReqWrite;
  }
  raiseIn("send", "send failed with OS Error: ", inetError::cCallSend, err);
}

// The innermost read of every connection: no trace on any path.
eRequest INetSock::recv(void* buffer, int* length, eRecvOption option) {
  requireLength(length);
  // Tested directly because requireSocket would write a trace record.
  if (m_Socket == -1) throw palException(cERR_INET_NOTSOCK, cNoOSError);
  const ssize_t n = ::recv(m_Socket, buffer, static_cast<size_t>(*length), option);
  // Zero bytes also ends here: *length becomes 0 with cReqDone, which is how the caller sees that
  // the peer has finished sending.
  if (n >= 0) {
    *length = static_cast<int>(n);
    return cReqDone;
  }
  const int err = errno;
  if (isWouldBlock(err)) return cReqRead;
  inetError::raiseQuiet(inetError::cCallRecv, err);
}

eRequest INetSock::sendto(const void* buffer, int* length, eSendOption option,
                          const SockAddr& to) {
  requireSocket("sendto", "sendto called on invalid Socket!");
  requireIPFamily("sendto", m_Socket, to.getFamily());
  to.getIP();
  // The length must match the family: on Linux 16 bytes for IPv4 and 28 for IPv6. Since
  // requireIPFamily has run, anything but AF_INET is IPv6 here.
  const socklen_t len = to.getFamily() == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  const ssize_t n = ::sendto(m_Socket, buffer, static_cast<size_t>(*length),
                             option | MSG_NOSIGNAL, to.addr(), len);
  if (n >= 0) {
    *length = static_cast<int>(n);
    return cReqDone;
  }
  const int err = errno;
  if (isWouldBlock(err)) return cReqWrite;
  inetError::raiseQuiet(inetError::cCallSendTo, err);
}

eRequest INetSock::recvfrom(void* buffer, int* length, eRecvOption option, SockAddr& from) {
  requireSocket("recvfrom", "recvfrom called on invalid Socket!");
  SockAddr sender;
  socklen_t len = SockAddr::capacity();
  // The sender goes into a local first, so from keeps its old value on would-block or a system
  // error.
  const ssize_t n =
      ::recvfrom(m_Socket, buffer, static_cast<size_t>(*length), option, sender.addr(), &len);
  if (n < 0) {
    const int err = errno;
    if (isWouldBlock(err)) return cReqRead;
    raiseIn("recvfrom", "recvfrom failed with OS Error: ", inetError::cCallSendTo, err);
  }
  from.assign(sender.addr(), len);
  // Checked before *length is set, so after an unsupported family the length still holds the room
  // offered.
  requireIPFamily("recvfrom", m_Socket, from.getFamily());
  *length = static_cast<int>(n);
  return cReqDone;
}

void INetSock::setNoneBlockingMode() {
  requireSocket("setNoneBlockingMode", "setNoneBlockingMode called on invalid Socket!");
  // The current flags are read first so that adding O_NONBLOCK keeps the others. If the read
  // fails, the second fcntl is skipped and errno still belongs to the first.
  const int flags = ::fcntl(m_Socket, F_GETFL);
  if (flags == -1 || ::fcntl(m_Socket, F_SETFL, flags | O_NONBLOCK) == -1) {
    const int err = errno;
    raiseIn("setNoneBlockingMode", "ioctlsocket failed with OS Error: ",
            inetError::cCallNonBlock, err);
  }
}

void INetSock::getPeerName(SockAddr& out) const {
  requireSocket("getPeerName", "getPeerName called on invalid Socket!");
  SockAddr peer;
  socklen_t len = SockAddr::capacity();
  // Needs a connected socket; otherwise the system reports ENOTCONN, which is thrown, and out
  // stays unchanged.
  if (::getpeername(m_Socket, peer.addr(), &len) != 0) {
    const int err = errno;
    raiseIn("getPeerName", "getpeername failed with OS Error: ", inetError::cCallSockName, err);
  }
  out.assign(peer.addr(), len);
  requireIPFamily("getPeerName", m_Socket, out.getFamily());
}

void INetSock::getSockName(SockAddr& out) const {
  requireSocket("getSockName", "getSockName called on invalid Socket!");
  SockAddr local;
  socklen_t len = SockAddr::capacity();
  // Also works before a connection exists, and tells which port the system chose when port 0 was
  // bound.
  if (::getsockname(m_Socket, local.addr(), &len) != 0) {
    const int err = errno;
    raiseIn("getSockName", "getsockname failed with OS Error: ", inetError::cCallSockName, err);
  }
  out.assign(local.addr(), len);
  requireIPFamily("getSockName", m_Socket, out.getFamily());
}

void INetSock::checkSocket() const {
  requireSocket("checkSocket", "checkSocket called on invalid Socket!");
  int pending = 0;
  socklen_t len = sizeof pending;
  // Reading SO_ERROR also clears it, so one failure is reported once and a second call may pass.
  // After a connect that returned cReqWrite, call this once the socket is writable: 0 means
  // connected, ECONNREFUSED means the peer refused.
  if (::getsockopt(m_Socket, SOL_SOCKET, SO_ERROR, &pending, &len) != 0) {
    const int err = errno;
    raiseIn("checkSocket", "getsockopt failed with OS Error: ", inetError::cCallGetSockOpt, err);
  }
  if (pending != 0) inetError::raiseQuiet(inetError::cCallPending, pending);
}

}  // namespace base
}  // namespace inet
}  // namespace pal
}  // namespace tavi
