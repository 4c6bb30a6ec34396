// SecContext, SecINetLib and SecINetSock over OpenSSL 3.
//
// The library's error queue is per thread and outlives the call that filled
// it, so every TLS call here clears it before and leaves it empty after.
#include "pal/secsock.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/opensslv.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "pal/palexception.h"
#include "pal/trace.h"
#include "pal/traceredact.h"
#include "pal/unix/uxineterror.h"
#include "pal/unix/uxinetlib.h"

namespace tavi {
namespace pal {
namespace inet {
namespace base {

using async::cReqDone;
using async::cReqRead;
using async::cReqWrite;
using async::eRequest;

namespace {

const char* kClass = "SecINetSock";

// The outcome of one TLS call that did not succeed, taken in the order the
// library wants: error kind first, then the queue, which is then cleared.
struct SslFailure {
  int ret;         // the call's return value
  int kind;        // SSL_get_error
  int osErr;       // errno right after the call
  unsigned long code;  // first code of the error queue
  std::string text;    // the library's text for code

  SslFailure(const SSL* ssl, int r, int err) : ret(r), kind(SSL_get_error(ssl, r)), osErr(err) {
    code = ERR_get_error();
    ERR_clear_error();
    text = errorText(code);
  }

  static std::string errorText(unsigned long c) {
    char buf[256];
    ERR_error_string_n(c, buf, sizeof buf);
    return buf;
  }

  // The OS result of a thrown code: the queue's code, else the error kind,
  // else the return value.
  uint32_t osResult() const {
    if (code != 0) return static_cast<uint32_t>(code);
    if (kind != 0) return static_cast<uint32_t>(kind);
    return static_cast<uint32_t>(ret);
  }

  // The lines every failure record carries after its first one.
  void write(trace::Trace& trc, const char* first, const char* kindLabel) const {
    trc << first << ret << trace::endl
        << kindLabel << kind << trace::endl
        << "ERR_get_error: " << code << trace::endl
        << "OS Error: " << osErr << trace::endl
        << "Error Message: " << (code == 0 && osErr != 0 ? std::strerror(osErr) : text.c_str());
  }
};

// The library writes to the socket with plain write(), which raises SIGPIPE
// once the peer is gone; this socket must give an error instead, whatever the
// hosting process does with the signal. For the guard's life SIGPIPE is
// blocked in this thread; one raised meanwhile is taken off again, one pending
// from before is left alone. errno survives the guard.
class SigPipeGuard {
 public:
  SigPipeGuard() {
    sigemptyset(&m_Pipe);
    sigaddset(&m_Pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &m_Pipe, &m_Saved);
    m_WasPending = isPending();
  }
  ~SigPipeGuard() {
    const int err = errno;
    if (!m_WasPending && isPending()) {
      const timespec none{0, 0};
      while (sigtimedwait(&m_Pipe, nullptr, &none) == -1 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &m_Saved, nullptr);
    errno = err;
  }
  SigPipeGuard(const SigPipeGuard&) = delete;
  SigPipeGuard& operator=(const SigPipeGuard&) = delete;

 private:
  static bool isPending() {
    sigset_t pending;
    return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  }

  sigset_t m_Pipe;
  sigset_t m_Saved;
  bool m_WasPending;
};

// Runs one TLS call that may write to the socket under a SigPipeGuard.
template <typename Call>
int withoutSigPipe(Call call) {
  const SigPipeGuard guard;
  return call();
}

// Takes and clears the queue's first code for a failed set-up call.
unsigned long takeError(std::string& text) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  text = SslFailure::errorText(code);
  return code;
}

[[noreturn]] void throwSetupError(const char* method, const char* message, eError err,
                                  const char* detail) {
  std::string text;
  const unsigned long code = takeError(text);
  TAVI_TRACE(trc, kClass, method);
  trc << trace::exception << message << text;
  trc.insertEndSection();
  if (detail == nullptr) throw palException(err, static_cast<uint32_t>(code));
  throw palException(err, static_cast<uint32_t>(code), detail, text.c_str());
}

[[noreturn]] void throwPlain(const char* method, const char* message, eError err) {
  TAVI_TRACE(trc, kClass, method);
  trc << trace::exception << message;
  trc.insertEndSection();
  throw palException(err, cNoOSError);
}

// OpenSSL's reason for a code, e.g. "no certificate or crl found"; a text
// of its own when the queue held nothing.
std::string reasonOf(unsigned long code) {
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  return reason != nullptr ? reason : "no reason given by OpenSSL";
}

// A context whose creation failed can load nothing.
void requireContext(const SSL_CTX* ctx, trace::Trace& trc) {
  if (ctx != nullptr) return;
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  trc << trace::exception << "SSL library not initialized ";
  trc.insertEndSection();
  throw palException(cERR_INET_SSLNOTINITIALISED, static_cast<uint32_t>(code));
}

}  // namespace

// ---- SecContext ----

SecContext::SecContext() : m_Method(TLS_client_method()), m_Ctx(nullptr), m_RefCount(this) {
  m_Ctx = SSL_CTX_new(m_Method);
  if (m_Ctx == nullptr) return;
  // Non-blocking use: a read that meets a non-application record must come
  // back to the caller instead of waiting inside the library.
  SSL_CTX_clear_mode(m_Ctx, SSL_MODE_AUTO_RETRY);
  SSL_CTX_set_mode(m_Ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_options(m_Ctx, SSL_OP_ALL);
  SSL_CTX_set_options(m_Ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  ERR_clear_error();
}

SecContext::~SecContext() {
  if (m_Ctx != nullptr) SSL_CTX_free(m_Ctx);
}

void SecContext::loadCACertificate(const char* caFile, const char* caPath) {
  TAVI_TRACE(trc, "SecContext", "loadCACertificate");
  requireContext(m_Ctx, trc);
  m_CAFile = caFile ? caFile : "";
  m_CAPath = caPath ? caPath : "";
  const char* file = m_CAFile.empty() ? nullptr : m_CAFile.c_str();
  const char* path = m_CAPath.empty() ? nullptr : m_CAPath.c_str();
  ERR_clear_error();
  if (SSL_CTX_load_verify_locations(m_Ctx, file, path) != 1) {
    std::string text;
    const unsigned long code = takeError(text);
    trc << trace::exception << "SSL_CTX_load_verify_locations returned error: " << text;
    trc.insertEndSection();
    throw palException(cERR_INET_SSLLOADCA, static_cast<uint32_t>(code));
  }
}

void SecContext::loadCACertificateFd(int fd, const char* name) {
  TAVI_TRACE(trc, "SecContext", "loadCACertificateFd");
  requireContext(m_Ctx, trc);
  m_CAFile = name ? name : "";
  m_CAPath.clear();
  ERR_clear_error();
  // The certificates and revocation lists of a PEM file, as the loader by
  // name takes them; a file that holds none loads nothing and fails.
  BIO* bio = BIO_new_fd(fd, BIO_NOCLOSE);
  STACK_OF(X509_INFO)* infos =
      bio != nullptr ? PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr) : nullptr;
  X509_STORE* store = SSL_CTX_get_cert_store(m_Ctx);
  int loaded = 0;
  bool failed = infos == nullptr;
  for (int i = 0; !failed && i < sk_X509_INFO_num(infos); ++i) {
    X509_INFO* info = sk_X509_INFO_value(infos, i);
    if (info->x509 != nullptr) {
      failed = X509_STORE_add_cert(store, info->x509) != 1;
      ++loaded;
    }
    if (!failed && info->crl != nullptr) {
      failed = X509_STORE_add_crl(store, info->crl) != 1;
      ++loaded;
    }
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  BIO_free(bio);
  if (failed || loaded == 0) {
    // A file without a PEM certificate (empty, DER) leaves the queue empty:
    // it gets the reason the loader by name gives it.
    if (!failed && ERR_peek_error() == 0)
      ERR_raise(ERR_LIB_X509, X509_R_NO_CERTIFICATE_OR_CRL_FOUND);
    std::string text;
    const unsigned long code = takeError(text);
    trc << trace::exception << "loading the CA certificates of " << m_CAFile
        << " failed: " << text;
    trc.insertEndSection();
    throw palException(cERR_INET_SSLLOADCA, static_cast<uint32_t>(code), "reason",
                       reasonOf(code).c_str());
  }
}

// ---- SecINetLib ----

void SecINetLib::initLib() {
  INetLib::initLib();
  TAVI_TRACE(trc, "SecINetLib", "initLib");
  trc << trace::info << "SSL Library loaded" << trace::endl
      << "Version: " << OpenSSL_version(OPENSSL_VERSION) << trace::endl
      << "OPENSSLDIR from build: " << OpenSSL_version(OPENSSL_DIR);
  trc.insertEndSection();
  ERR_clear_error();
}

// ---- SecINetSock ----

SecINetSock::SecINetSock(const SecContext* context)
    : m_SSL(nullptr),
      m_Context(context),
      m_Attached(false),
      m_ServerSide(false),
      m_ShutdownPending(false) {
  if (m_Context != nullptr) m_Context->refCount().addRef();
}

SecINetSock::~SecINetSock() {
  try {
    const eRequest r = close(false);
    if (r != cReqDone) {
      TAVI_TRACE(trc, kClass, "~SecINetSock");
      trc << trace::info << "close returned status " << (r == cReqRead ? "cReqRead" : "cReqWrite")
          << " in deconstructor ignoring - please close socket before....";
      trc.insertEndSection();
    }
  } catch (const palException& e) {
    TAVI_TRACE(trc, kClass, "~SecINetSock");
    trc << trace::info << "close in deconstructor threw exception with OS Error: " << e.osError;
    trc.insertEndSection();
  }
  freeSSL();  // a pending closing alert is dropped
  if (m_Context != nullptr) m_Context->refCount().removeRef();
  m_Context = nullptr;
  // ~INetSock closes the descriptor.
}

void SecINetSock::freeSSL() {
  if (m_SSL != nullptr) SSL_free(m_SSL);
  m_SSL = nullptr;
  m_Attached = false;
  m_ShutdownPending = false;
}

bool SecINetSock::dropStaleSSL() {
  if (m_SSL == nullptr || (m_Socket != -1 && SSL_get_fd(m_SSL) == m_Socket)) return false;
  freeSSL();
  return true;
}

bool SecINetSock::operator<(const SecINetSock& other) const {
  return getDescriptor() < other.getDescriptor();
}

void SecINetSock::attach2TLS() {
  dropStaleSSL();
  if (m_Attached) return;
  if (m_Socket == -1) throwPlain("attach2TLS", "Socket not created yet!", cERR_INET_SSLNOSOCKET);
  if (m_Context == nullptr || m_Context->getCTX() == nullptr)
    throwPlain("attach2TLS", "Secure context not set!", cERR_INET_SSLNOCONTEXT);
  // A TLS object left from a failed attach belongs to no descriptor any more.
  if (m_SSL != nullptr) freeSSL();
  ERR_clear_error();
  m_SSL = SSL_new(m_Context->getCTX());
  if (m_SSL == nullptr)
    throwSetupError("attach2TLS", "SSL_new failed with error: ", cERR_INET_SSLNEW, "SSLNEW");
  if (SSL_set_fd(m_SSL, m_Socket) != 1) {
    SSL_free(m_SSL);
    m_SSL = nullptr;
    throwSetupError("attach2TLS", "SSL_set_fd failed with error: ", cERR_INET_SSLSETFD,
                    "SSLSETFD");
  }
  if (m_ServerSide)
    SSL_set_accept_state(m_SSL);
  else
    SSL_set_connect_state(m_SSL);
  m_Attached = true;
}

void SecINetSock::setSNIName(const char* host, const char* /*port*/) {
  if (!m_Attached || m_ServerSide || m_SSL == nullptr) return;
  const char* name = host ? host : "";
  ERR_clear_error();
  // An address is no server name (RFC 6066): none is sent, and the
  // certificate must carry the address itself.
  std::string address;
  if (INetLib::isAddressLiteral(name, address)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_SSL), address.c_str()) != 1)
      throwSetupError("setSNIName", "X509_VERIFY_PARAM_set1_ip_asc failed with error: ",
                      cERR_INET_SSLSETSNI, "SSLSETEXTHISTNAME");
    return;
  }
  // Both or neither: a name sent without being checked would let a server
  // with any trusted certificate pass for the host asked for.
  if (SSL_set_tlsext_host_name(m_SSL, name) != 1 || SSL_set1_host(m_SSL, name) != 1)
    throwSetupError("setSNIName", "SSL_set_tlsext_host_name failed with error: ",
                    cERR_INET_SSLSETSNI, "SSLSETEXTHISTNAME");
}

eRequest SecINetSock::connect(const AddrInfo& addr) {
  m_ServerSide = false;
  if (INetSock::connect(addr) != cReqDone) return cReqWrite;
  if (!m_Attached) return cReqDone;
  ERR_clear_error();
  errno = 0;
  const int r = withoutSigPipe([&] { return SSL_connect(m_SSL); });
  if (r == 1) return cReqDone;
  const SslFailure f(m_SSL, r, errno);
  if (f.kind == SSL_ERROR_WANT_READ) return cReqRead;
  if (f.kind == SSL_ERROR_WANT_WRITE) return cReqWrite;
  // The connection is dead: no closing alert may follow.
  SSL_set_quiet_shutdown(m_SSL, 1);
  const uint32_t os = f.code != 0 ? static_cast<uint32_t>(f.code) : static_cast<uint32_t>(r);
  TAVI_TRACE(trc, kClass, "connect");
  trc << trace::exception;
  f.write(trc, "SSL_connect returned error code: ", "SSL_get_error: ");
  trc << trace::endl << "Returning Exception Code: " << os;
  trc.insertEndSection();
  throw palException(cERR_INET_SSLCONNECT, os, "SSLCONNECT", f.text.c_str());
}

eRequest SecINetSock::upgrade2TLS() {
  if (m_SSL != nullptr && SSL_is_init_finished(m_SSL)) return cReqDone;
  if (!m_Attached) throwPlain("upgrade2TLS", "Socket not attached to TLS!", cERR_INET_SSLCONNECT);
  ERR_clear_error();
  errno = 0;
  const int r = withoutSigPipe([&] { return SSL_do_handshake(m_SSL); });
  if (r == 1) return cReqDone;
  const SslFailure f(m_SSL, r, errno);
  if (f.kind == SSL_ERROR_WANT_WRITE) return cReqWrite;
  if (f.kind == SSL_ERROR_WANT_READ) return cReqRead;
  freeSSL();
  TAVI_TRACE(trc, kClass, "upgrade2TLS");
  trc << trace::warn;
  f.write(trc, "SSL_do_handshake returned error code: ", "SSL_get_error: ");
  trc << trace::endl << "Returning Exception Code: " << f.osResult();
  trc.insertEndSection();
  throw palException(cERR_INET_SSLCONNECT, f.osResult(), "SSLCONNECT", f.text.c_str());
}

eRequest SecINetSock::send(const void* buffer, int* length, eSendOption option) {
  if (*length <= 0) return cReqDone;
  if (!m_Attached) return INetSock::send(buffer, length, option);
  if (inetError::debugTracing()) {
    TAVI_TRACE(trc, kClass, "send");
    trc << trace::debug << "calling SSL_write " << *length << " Bytes";
    trc.insertEndSection();
    if (trc.passes(trace::cDUMP)) {
      std::string shown(static_cast<const char*>(buffer), static_cast<size_t>(*length));
      trace::redactCredentials(shown);
      trc << trace::dump;
      trc.hexDump(shown.data(), static_cast<unsigned long>(shown.size()));
    }
  }
  ERR_clear_error();
  errno = 0;
  const int r = withoutSigPipe([&] { return SSL_write(m_SSL, buffer, *length); });
  if (r > 0) {
    *length = r;
    if (inetError::debugTracing()) {
      TAVI_TRACE(trc, kClass, "send");
      trc << trace::debug << "SSL_write completed successfully - sent " << r << " Bytes";
      trc.insertEndSection();
    }
    return cReqDone;
  }
  const SslFailure f(m_SSL, r, errno);
  if (f.kind == SSL_ERROR_WANT_WRITE) return cReqWrite;
  if (f.kind == SSL_ERROR_WANT_READ) return cReqRead;
  if (f.kind == SSL_ERROR_SYSCALL || f.kind == SSL_ERROR_SSL) SSL_set_quiet_shutdown(m_SSL, 1);
  TAVI_TRACE(trc, kClass, "send");
  trc << trace::warn;
  f.write(trc, "SSL_write returned: ", "SSL_get_error: ");
  trc << trace::endl << "Returning Exception Code: " << f.osResult();
  trc.insertEndSection();
  throw palException(cERR_INET_SSLWRITE, f.osResult(), "SSLWRITE", f.text.c_str());
}

// The innermost read of a secure connection: no trace on its success and wait paths.
eRequest SecINetSock::recv(void* buffer, int* length, eRecvOption option) {
  if (*length <= 0) throw palException(cERR_INET_INVAL, static_cast<uint32_t>(*length));
  if (!m_Attached) return INetSock::recv(buffer, length, option);
  ERR_clear_error();
  errno = 0;
  const int r = withoutSigPipe([&] { return SSL_read(m_SSL, buffer, *length); });
  if (r > 0) {
    *length = r;
    return cReqDone;
  }
  const SslFailure f(m_SSL, r, errno);
  if (f.kind == SSL_ERROR_WANT_READ) return cReqRead;
  if (f.kind == SSL_ERROR_WANT_WRITE) return cReqWrite;
  // The peer's closing alert, or (ignoring unexpected EOF) a close without
  // one, or the library seeing end of file with nothing set: the stream ended.
  // A system-call failure with errno set is a reset or the like: an error.
  const bool ended = f.kind == SSL_ERROR_ZERO_RETURN ||
                     (f.kind == SSL_ERROR_SYSCALL && f.code == 0 && f.osErr == 0);
  if (ended) {
    *length = 0;
    return cReqDone;
  }
  if (f.kind == SSL_ERROR_SYSCALL || f.kind == SSL_ERROR_SSL) SSL_set_quiet_shutdown(m_SSL, 1);
  TAVI_TRACE(trc, kClass, "recv");
  trc << trace::exception << "SSL_read returned: " << r << trace::endl
      << " SSL_get_error: " << f.kind << trace::endl
      << " ERR_get_error: " << f.code << trace::endl
      << "OS Error: " << f.osErr << trace::endl
      << " Error Message: " << (f.code == 0 && f.osErr != 0 ? std::strerror(f.osErr) : f.text.c_str())
      << trace::endl
      << "Returning Exception Code: " << f.osResult();
  trc.insertEndSection();
  throw palException(cERR_INET_SSLREAD, f.osResult(), "SSLREAD", f.text.c_str());
}

eRequest SecINetSock::sendto(const void* buffer, int* length, eSendOption option,
                             const SockAddr& to) {
  if (m_Attached)
    throwPlain("sendto", "sendto not supported by secure socket!", cERR_INET_SSLNOTSUPPORTED);
  return INetSock::sendto(buffer, length, option, to);
}

eRequest SecINetSock::recvfrom(void* buffer, int* length, eRecvOption option, SockAddr& from) {
  if (m_Attached)
    throwPlain("recvfrom", "recvfrom not supported by secure socket!", cERR_INET_SSLNOTSUPPORTED);
  return INetSock::recvfrom(buffer, length, option, from);
}

eRequest SecINetSock::accept(SecINetSock& newSock, SockAddr& peer) {
  newSock.m_ServerSide = true;
  return INetSock::accept(newSock, peer);
}

eRequest SecINetSock::sendCloseNotify(const char* method, bool mayWait) {
  const bool sent = (SSL_get_shutdown(m_SSL) & SSL_SENT_SHUTDOWN) != 0;
  if (sent && !m_ShutdownPending) return cReqDone;
  ERR_clear_error();
  errno = 0;
  const int r = withoutSigPipe([&] { return SSL_shutdown(m_SSL); });
  // 0: our alert went out, the peer's has not come; not waited for.
  if (r >= 0) {
    m_ShutdownPending = false;
    return cReqDone;
  }
  const SslFailure f(m_SSL, r, errno);
  if (f.kind == SSL_ERROR_WANT_WRITE && mayWait) {
    m_ShutdownPending = true;
    return cReqWrite;
  }
  m_ShutdownPending = false;
  if (f.kind == SSL_ERROR_WANT_READ || f.kind == SSL_ERROR_WANT_WRITE) return cReqDone;
  TAVI_TRACE(trc, kClass, method);
  trc << (std::strcmp(method, "close") == 0 ? trace::debug : trace::warn);
  f.write(trc, "SSL_shutdown returned error code: ", "SSL_get_error: ");
  trc.insertEndSection();
  return cReqDone;
}

eRequest SecINetSock::shutdown(eShutdown how) {
  if (m_Attached && m_SSL != nullptr && how != cReceive) {
    if (sendCloseNotify("shutdown", true) == cReqWrite) return cReqWrite;
  }
  return INetSock::shutdown(how);
}

eRequest SecINetSock::close() {
  freeSSL();
  return INetSock::close();
}

eRequest SecINetSock::close(bool force) {
  dropStaleSSL();
  if (m_Attached && m_SSL != nullptr) {
    if (sendCloseNotify("close", !force) == cReqWrite) return cReqWrite;
    freeSSL();
  } else if (m_SSL != nullptr) {
    freeSSL();
  }
  return INetSock::close();
}

}  // namespace base
}  // namespace inet
}  // namespace pal
}  // namespace tavi
