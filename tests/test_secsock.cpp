// TLS context and TLS sockets against a real TLS server on 127.0.0.1.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "inet_testutil.h"
#include "pal/secsock.h"
#include "tls_testutil.h"

using namespace tavi::pal;
using namespace tavi::pal::inet;
using namespace tavi::pal::inet::base;
using tlstest::Certs;
using tlstest::ContextRef;
using tlstest::ScriptServer;

namespace {

class SecSockTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Certs::get().ok) << "certificates could not be made"; }
};

// Connects a socket to the peer the way the stream connection does, with the
// server name set when sni is not null.
void openTls(SecINetSock& sock, AddrInfo& addr, const ScriptServer& peer, const char* sni,
             const char* port = "443") {
  addr.resolve("127.0.0.1", peer.portText().c_str(), cNone, cUnspec, cStream, cTCP);
  ASSERT_TRUE(sock.create(cIP4, cStream, cTCP));
  sock.attach2TLS();
  if (sni != nullptr) sock.setSNIName(sni, port);
  sock.setNoneBlockingMode();
  async::eRequest r;
  while ((r = sock.connect(addr)) != async::cReqDone) {
    ASSERT_TRUE(tlstest::waitFor(sock.getDescriptor(), r)) << "handshake stalled";
    sock.checkSocket();
  }
  ASSERT_TRUE(SSL_is_init_finished(sock.getSSL()));
}

// Reads until data, the end of the stream or an error; length of the result.
async::eRequest recvWait(SecINetSock& sock, char* buf, int* length) {
  const int room = *length;
  for (;;) {
    *length = room;
    const async::eRequest r = sock.recv(buf, length, cRecvPlain);
    if (r == async::cReqDone) return r;
    if (!tlstest::waitFor(sock.getDescriptor(), r)) return r;
  }
}

// Run in a child with SIGPIPE at its default action: reads the peer's
// greeting and end of stream, writes once (the peer's system answers with a
// reset), then writes again or closes. 0 when all went as expected.
int writeToGonePeer(const SecContext* ctx, const ScriptServer& peer, bool secondWrite) {
  signal(SIGPIPE, SIG_DFL);
  sigset_t pipeSet;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &pipeSet, nullptr);
  try {
    SecINetSock sock(ctx);
    AddrInfo addr;
    openTls(sock, addr, peer, "localhost");
    if (sock.getSSL() == nullptr || !SSL_is_init_finished(sock.getSSL())) return 10;
    char buf[64];
    int len = 0;
    do {
      len = sizeof buf;
      if (recvWait(sock, buf, &len) != async::cReqDone) return 11;
    } while (len > 0);
    int one = 1;
    if (sock.send("a", &one, cSendPlain) != async::cReqDone) return 12;
    pollfd p{sock.getDescriptor(), 0, 0};
    if (::poll(&p, 1, tavitest::kHelperWaitMs) != 1 || (p.revents & (POLLHUP | POLLERR)) == 0) return 13;
    if (secondWrite) {
      try {
        one = 1;
        sock.send("b", &one, cSendPlain);
        return 14;
      } catch (const palException& e) {
        if (e.error != cERR_INET_SSLWRITE) return 15;
      }
    }
    if (sock.close(false) != async::cReqDone) return 16;
  } catch (const palException&) {
    return 20;
  }
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1 ? 17 : 0;
}

}  // namespace

// A peer gone away makes writes fail as errors; the hosting process is not
// ended by SIGPIPE even where it keeps that signal's default action.
TEST_F(SecSockTest, WritesToAGonePeerRaiseNoSigPipe) {
  const struct {
    const char* what;
    bool secondWrite;
  } cases[] = {{"second write", true}, {"closing alert", false}};
  ContextRef ref;
  for (const auto& c : cases) {
    ScriptServer peer(tlstest::tlsOptions("localhost", "eof"));
    ASSERT_NE(peer.port, 0);
    const pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) _exit(writeToGonePeer(ref.ctx, peer, c.secondWrite));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_FALSE(WIFSIGNALED(status)) << c.what << ": ended by signal " << WTERMSIG(status);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0) << c.what << ": step failed";
    }
  }
}

TEST_F(SecSockTest, ContextLoadsCAFileAndCountsReferences) {
  SecContext* ctx = new SecContext;
  EXPECT_EQ(ctx->refCount().count(), 0);
  ctx->refCount().addRef();
  try {
    ctx->loadCACertificate("/nonexistent/ca.crt", nullptr);
    ADD_FAILURE() << "a missing CA file loaded";
  } catch (const palException& e) {
    EXPECT_EQ(e.error, cERR_INET_SSLLOADCA);
    EXPECT_NE(e.osError, 0u);
    EXPECT_EQ(ERR_GET_REASON(e.osError), ENOENT);
    EXPECT_TRUE(e.details.empty());
  }
  // Nothing to load at all: the library fails without queuing a code.
  EXPECT_PAL_ERROR(ctx->loadCACertificate(nullptr, ""), cERR_INET_SSLLOADCA, 0u);
  EXPECT_TRUE(ERR_peek_error() == 0);
  ctx->loadCACertificate(Certs::get().ca().c_str(), nullptr);
  EXPECT_EQ(ctx->getCAFile(), Certs::get().ca());
  EXPECT_EQ(ctx->getCAPath(), "");
  {
    SecINetSock a(ctx), b(ctx);
    EXPECT_EQ(ctx->refCount().count(), 3);
  }
  EXPECT_EQ(ctx->refCount().count(), 1);
  ctx->refCount().removeRef();  // frees the library context; a second free would show
}

TEST_F(SecSockTest, AttachNeedsSocketAndContext) {
  ContextRef ref;
  SecINetSock noSocket(ref.ctx);
  EXPECT_PAL_ERROR(noSocket.attach2TLS(), cERR_INET_SSLNOSOCKET, cNoOSError);
  noSocket.setSNIName("localhost", "443");  // not attached: nothing happens
  EXPECT_EQ(noSocket.getSSL(), nullptr);

  SecINetSock plain(nullptr);
  ASSERT_TRUE(plain.create(cIP4, cStream, cTCP));
  EXPECT_PAL_ERROR(plain.attach2TLS(), cERR_INET_SSLNOCONTEXT, cNoOSError);
  EXPECT_FALSE(plain.isAttached());

  SecINetSock sock(ref.ctx);
  ASSERT_TRUE(sock.create(cIP4, cStream, cTCP));
  sock.attach2TLS();
  SSL* first = sock.getSSL();
  sock.attach2TLS();
  EXPECT_EQ(sock.getSSL(), first);
  EXPECT_EQ(SSL_get_fd(first), sock.getDescriptor());

  char byte = 'x';
  int len = 0;
  EXPECT_EQ(sock.send(&byte, &len, cSendPlain), async::cReqDone);
  EXPECT_EQ(len, 0);
  EXPECT_PAL_ERROR(sock.recv(&byte, &len, cRecvPlain), cERR_INET_INVAL, 0u);
  SockAddr to;
  to.setFamily(AF_INET);
  len = 1;
  EXPECT_PAL_ERROR(sock.sendto(&byte, &len, cSendPlain, to), cERR_INET_SSLNOTSUPPORTED,
                   cNoOSError);
  EXPECT_PAL_ERROR(sock.recvfrom(&byte, &len, cRecvPlain, to), cERR_INET_SSLNOTSUPPORTED,
                   cNoOSError);
  EXPECT_EQ(sock.close(false), async::cReqDone);
  EXPECT_EQ(sock.getSSL(), nullptr);
  EXPECT_EQ(sock.getDescriptor(), -1);
}

// The server sees the host alone whatever port goes with it, and no name
// when none was set.
TEST_F(SecSockTest, ServerNameIsTheHostWithoutPort) {
  const struct {
    const char* host;
    const char* port;
    const char* seen;
  } cases[] = {{"localhost", "443", "localhost"},
               {"localhost", "8443", "localhost"},
               {"localhost", "", "localhost"},
               {"localhost", nullptr, "localhost"},
               {nullptr, nullptr, "-"}};
  ContextRef ref;
  ScriptServer peer(tlstest::tlsOptions("localhost", "hold", 5));
  ASSERT_NE(peer.port, 0);
  for (const auto& c : cases) {
    SecINetSock sock(ref.ctx);
    AddrInfo addr;
    openTls(sock, addr, peer, c.host, c.port);
    EXPECT_EQ(peer.readLine(), std::string("SNI ") + c.seen) << (c.port ? c.port : "(null)");
    // Without a name only the chain is checked.
    EXPECT_EQ(SSL_get_verify_result(sock.getSSL()), X509_V_OK);
    EXPECT_EQ(sock.close(false), async::cReqDone);
  }
}

// An address is no server name (RFC 6066): none is sent, and the certificate
// must hold the address, which one naming localhost alone does not.
TEST_F(SecSockTest, AnAddressIsSentAsNoServerNameAndCheckedAsAnAddress) {
  const char* hosts[] = {"127.0.0.1", "::1", "[::1]"};
  ContextRef ref;
  ScriptServer peer(tlstest::tlsOptions("localhost", "hold", 3));
  ASSERT_NE(peer.port, 0);
  for (const char* host : hosts) {
    SecINetSock sock(ref.ctx);
    AddrInfo addr;
    openTls(sock, addr, peer, host);
    EXPECT_EQ(peer.readLine(), "SNI -") << host;
    EXPECT_EQ(SSL_get_verify_result(sock.getSSL()), X509_V_ERR_IP_ADDRESS_MISMATCH) << host;
    EXPECT_EQ(sock.close(false), async::cReqDone);
  }
}

// The handshake completes whatever the certificate is; the result tells.
TEST_F(SecSockTest, VerificationResultNamesTheCertificateFault) {
  const struct {
    const char* cert;
    long result;
  } cases[] = {
      {"localhost", X509_V_OK},
      {"other", X509_V_ERR_HOSTNAME_MISMATCH},
      {"self", X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT},
      {"untrusted", X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
  };
  EXPECT_EQ(X509_V_ERR_HOSTNAME_MISMATCH, 62);
  ContextRef ref;
  for (const auto& c : cases) {
    ScriptServer peer(tlstest::tlsOptions(c.cert, "hold"));
    ASSERT_NE(peer.port, 0);
    SecINetSock sock(ref.ctx);
    AddrInfo addr;
    openTls(sock, addr, peer, "localhost");
    EXPECT_EQ(SSL_get_verify_result(sock.getSSL()), c.result) << c.cert;
    EXPECT_EQ(peer.readLine(), "SNI localhost");
  }
}

// A closing alert and a close without one end the stream; a reset is an error.
TEST_F(SecSockTest, EndOfStreamIsToldFromReset) {
  const struct {
    const char* mode;
    bool ends;
  } cases[] = {{"closenotify", true}, {"eof", true}, {"reset", false}};
  ContextRef ref;
  for (const auto& c : cases) {
    ScriptServer peer(tlstest::tlsOptions("localhost", c.mode));
    SecINetSock sock(ref.ctx);
    AddrInfo addr;
    openTls(sock, addr, peer, "localhost");
    char buf[64];
    int len = sizeof buf;
    ASSERT_EQ(recvWait(sock, buf, &len), async::cReqDone) << c.mode;
    EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), "hello\n") << c.mode;
    if (c.ends) {
      len = sizeof buf;
      EXPECT_EQ(recvWait(sock, buf, &len), async::cReqDone) << c.mode;
      EXPECT_EQ(len, 0) << c.mode;
    } else {
      int one = 2;
      ASSERT_EQ(sock.send("ok", &one, cSendPlain), async::cReqDone);
      len = sizeof buf;
      try {
        recvWait(sock, buf, &len);
        ADD_FAILURE() << "a reset read as " << len << " bytes";
      } catch (const palException& e) {
        EXPECT_EQ(e.error, cERR_INET_SSLREAD);
        ASSERT_EQ(e.details.size(), 1u);
        EXPECT_EQ(e.details[0].name, "SSLREAD");
      }
    }
    // Closing after either end neither blocks nor fails.
    EXPECT_EQ(sock.close(false), async::cReqDone) << c.mode;
    EXPECT_EQ(sock.getDescriptor(), -1);
  }
}

// With the peer not reading, the closing alert waits: a graceful close says
// so and finishes later, a forced one and the destructor finish at once.
TEST_F(SecSockTest, PendingClosingAlert) {
  ContextRef ref;
  ScriptServer peer(tlstest::tlsOptions("localhost", "stall", 3));
  ASSERT_NE(peer.port, 0);
  std::vector<char> chunk(65536, 'z');
  auto fill = [&](SecINetSock& sock) {
    for (int i = 0; i < 4096; ++i) {
      int len = static_cast<int>(chunk.size());
      if (sock.send(chunk.data(), &len, cSendPlain) != async::cReqDone) return true;
    }
    return false;
  };
  const int before = tlstest::openDescriptors();
  {
    SecINetSock sock(ref.ctx);
    AddrInfo addr;
    openTls(sock, addr, peer, "localhost");
    ASSERT_TRUE(fill(sock));
    EXPECT_EQ(sock.close(false), async::cReqWrite);
    EXPECT_TRUE(sock.isShutdownPending());
    EXPECT_NE(sock.getSSL(), nullptr);
    peer.say("go");
    async::eRequest r;
    while ((r = sock.close(false)) != async::cReqDone)
      ASSERT_TRUE(tlstest::waitFor(sock.getDescriptor(), r));
    EXPECT_EQ(sock.getSSL(), nullptr);
    EXPECT_EQ(sock.getDescriptor(), -1);
  }
  {
    SecINetSock sock(ref.ctx);
    AddrInfo addr;
    openTls(sock, addr, peer, "localhost");
    ASSERT_TRUE(fill(sock));
    EXPECT_EQ(sock.close(true), async::cReqDone);
    EXPECT_EQ(sock.getSSL(), nullptr);
    EXPECT_EQ(sock.getDescriptor(), -1);
    peer.say("go");
  }
  {
    // Destroyed with the alert pending: still frees the TLS object and the
    // descriptor and gives back the context reference.
    {
      SecINetSock sock(ref.ctx);
      AddrInfo addr;
      openTls(sock, addr, peer, "localhost");
      ASSERT_TRUE(fill(sock));
      EXPECT_EQ(sock.close(false), async::cReqWrite);
      EXPECT_EQ(ref.ctx->refCount().count(), 2);
    }
    peer.say("go");
  }
  EXPECT_EQ(tlstest::openDescriptors(), before);
  EXPECT_EQ(ref.ctx->refCount().count(), 1);
}

TEST_F(SecSockTest, InitLibTracesTheLibraryAndLeavesTheQueueEmpty) {
  ERR_raise(ERR_LIB_SSL, SSL_R_BAD_LENGTH);
  inettest::TraceCapture capture(trace::cINFO);
  SecINetLib::initLib();
  const std::string text = capture.text();
  EXPECT_NE(text.find("SSL Library loaded"), std::string::npos);
  EXPECT_NE(text.find(std::string("Version: ") + OpenSSL_version(OPENSSL_VERSION)),
            std::string::npos);
  EXPECT_NE(text.find("OPENSSLDIR from build: "), std::string::npos);
  EXPECT_EQ(ERR_peek_error(), 0u);
}
