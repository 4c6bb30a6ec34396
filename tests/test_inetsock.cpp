// Sockets, addresses, resolution and error mapping against real peers on 127.0.0.1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "inet_testutil.h"
#include "pal/unix/uxineterror.h"
#include "pal/unix/uxinetsock.h"

using namespace tavi::pal;
using namespace tavi::pal::inet;
using namespace tavi::pal::inet::base;
using inettest::Peer;

namespace {

// Resolves 127.0.0.1 and port, and connects a non-blocking socket to it the
// way the stream connection does: connect, wait for writability, check, repeat.
void connectNonBlocking(INetSock& sock, AddrInfo& addr, const std::string& port) {
  addr.resolve("127.0.0.1", port.c_str(), cNone, cUnspec, cStream, cTCP);
  ASSERT_TRUE(sock.create(static_cast<eFamily>(addr.getCurrent()->ai_family), cStream, cTCP));
  sock.setNoneBlockingMode();
  async::eRequest r = sock.connect(addr);
  while (r == async::cReqWrite) {
    MPSet set;
    set.setWrite(sock.getDescriptor());
    set.setExcept(sock.getDescriptor());
    ASSERT_EQ(set.select(10000), async::cReqDone);
    sock.checkSocket();
    r = sock.connect(addr);
  }
  ASSERT_EQ(r, async::cReqDone);
}

void recvAll(int fd, char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::recv(fd, buf + got, n - got, 0);
    ASSERT_GT(r, 0);
    got += static_cast<size_t>(r);
  }
}

}  // namespace

TEST(InetError, EachCallMapsOnlyItsOwnList) {
  using namespace inetError;
  const struct {
    eCall call;
    int err;
    eError code;
  } cases[] = {
      {cCallConnect, ECONNREFUSED, cERR_INET_CONNREFUSED},
      {cCallPending, ECONNREFUSED, cERR_INET_UNKNOWN},  // a refusal seen by checkSocket
      {cCallConnect, EINTR, cERR_INET_INTR},
      {cCallShutdown, EINTR, cERR_INET_UNKNOWN},
      {cCallSend, EACCES, cERR_INET_ACCES},
      {cCallRecv, EACCES, cERR_INET_UNKNOWN},
      {cCallRecv, ECONNRESET, cERR_INET_CONNRESET},
      {cCallSend, EPIPE, cERR_INET_UNKNOWN},
      {cCallSend, EINPROGRESS, cERR_INET_INPROGRESS},
      {cCallSend, ENETUNREACH, cERR_INET_UNKNOWN},
      {cCallSendTo, ENETUNREACH, cERR_INET_NETUNREACH},
      {cCallSendTo, EDESTADDRREQ, cERR_INET_DESTADDRREQ},
      {cCallSocket, EMFILE, cERR_INET_MFILE},
      {cCallSocket, ENETDOWN, cERR_INET_NETDOWN},
      {cCallHostname, ENETDOWN, cERR_INET_NOTINITIALISED},
      {cCallHostname, EFAULT, cERR_INET_FAULT},
      {cCallKeepAlive, ENOPROTOOPT, cERR_INET_NOPROTOOPT},
      {cCallAccept, EMFILE, cERR_INET_MFILE},
      {cCallNtop, ENOSPC, cERR_INET_UNKNOWN},
      {cCallPoll, EINTR, cERR_INET_INTR},
  };
  for (const auto& c : cases) EXPECT_EQ(map(c.call, c.err), c.code) << c.call << "/" << c.err;

  EXPECT_EQ(mapResolver(EAI_NONAME), cERR_INET_HOST_NOT_FOUND);
  EXPECT_EQ(mapResolver(EAI_BADFLAGS), cERR_INET_INVAL);
  EXPECT_EQ(mapResolver(EAI_MEMORY), cERR_INET_AFNOSUPPORT);
  EXPECT_EQ(mapResolver(EAI_SYSTEM), cERR_INET_UNKNOWN);
  EXPECT_STREQ(name(cERR_INET_CONNREFUSED), "cERR_INET_CONNREFUSED");
}

TEST(INetSock, NonBlockingConnectSendReceiveAndEndOfStream) {
  Peer peer;
  INetSock sock;
  AddrInfo addr;
  connectNonBlocking(sock, addr, peer.portText());
  ASSERT_GE(peer.acceptOne(), 0);

  // Once connected, a further connect reports the connection as established.
  EXPECT_EQ(sock.connect(addr), async::cReqDone);
  const int fl = fcntl(sock.getDescriptor(), F_GETFL);
  EXPECT_TRUE(fl & O_NONBLOCK);
  EXPECT_EQ(fl & O_ACCMODE, O_RDWR);

  SockAddr remote, local;
  sock.getPeerName(remote);
  sock.getSockName(local);
  EXPECT_STREQ(remote.getIP(), "127.0.0.1");
  EXPECT_EQ(remote.getPort(), peer.port);
  EXPECT_STREQ(local.getIP(), "127.0.0.1");

  char buf[16];
  int len = sizeof buf;
  EXPECT_EQ(sock.recv(buf, &len, cRecvPlain), async::cReqRead);  // nothing to read yet
  EXPECT_EQ(len, static_cast<int>(sizeof buf));

  len = 4;
  ASSERT_EQ(sock.send("ping", &len, cSendPlain), async::cReqDone);
  EXPECT_EQ(len, 4);
  char got[4];
  recvAll(peer.conn, got, 4);
  EXPECT_EQ(std::string(got, 4), "ping");

  ASSERT_EQ(::send(peer.conn, "hello", 5, 0), 5);
  ::close(peer.conn);
  peer.conn = -1;
  std::string all;
  for (;;) {
    len = sizeof buf;
    async::eRequest r = sock.recv(buf, &len, cRecvPlain);
    if (r == async::cReqRead) {
      MPSet set;
      set.setRead(sock.getDescriptor());
      ASSERT_EQ(set.select(10000), async::cReqDone);
      continue;
    }
    ASSERT_EQ(r, async::cReqDone);
    if (len == 0) break;  // the peer closed its side
    all.append(buf, static_cast<size_t>(len));
  }
  EXPECT_EQ(all, "hello");
}

TEST(INetSock, RefusedConnectionKeepsItsOSError) {
  Peer closedPort(false);  // bound but not listening: the port refuses
  AddrInfo addr;
  addr.resolve("127.0.0.1", closedPort.portText().c_str(), cNone, cIP4, cStream, cTCP);
  INetSock sock;
  sock.create(cIP4, cStream, cTCP);
  sock.setNoneBlockingMode();
  try {
    ASSERT_EQ(sock.connect(addr), async::cReqWrite);
  } catch (const palException& e) {
    // Refused at once by the connect call itself.
    EXPECT_EQ(e.error, cERR_INET_CONNREFUSED);
    EXPECT_EQ(e.osError, static_cast<uint32_t>(ECONNREFUSED));
    return;
  }
  MPSet set;
  set.setWrite(sock.getDescriptor());
  ASSERT_EQ(set.select(10000), async::cReqDone);
  // Refused in the background: checkSocket's list does not name it.
  EXPECT_PAL_ERROR(sock.checkSocket(), cERR_INET_UNKNOWN, ECONNREFUSED);
}

TEST(INetSock, ChecksOfLengthAndDescriptor) {
  INetSock sock;
  char buf[8] = {};
  int len = 0;
  EXPECT_PAL_ERROR(sock.send(buf, &len, cSendPlain), cERR_INET_INVAL, 0);
  len = -5;
  EXPECT_PAL_ERROR(sock.recv(buf, &len, cRecvPlain), cERR_INET_INVAL, 0xFFFFFFFBu);
  len = 8;
  EXPECT_PAL_ERROR(sock.send(buf, &len, cSendPlain), cERR_INET_NOTSOCK, cNoOSError);
  EXPECT_PAL_ERROR(sock.recv(buf, &len, cRecvPlain), cERR_INET_NOTSOCK, cNoOSError);

  AddrInfo none;
  SockAddr sa;
  sa.setFamily(AF_INET);
  INetSock other;
  EXPECT_PAL_ERROR(sock.connect(none), cERR_INET_NOTSOCK, cNoOSError);
  EXPECT_PAL_ERROR(sock.sendto(buf, &len, cSendPlain, sa), cERR_INET_NOTSOCK, cNoOSError);
  EXPECT_PAL_ERROR(sock.recvfrom(buf, &len, cRecvPlain, sa), cERR_INET_NOTSOCK, cNoOSError);
  EXPECT_PAL_ERROR(sock.accept(other, sa), cERR_INET_NOTSOCK, cNoOSError);
  EXPECT_PAL_ERROR(sock.shutdown(cBoth), cERR_INET_NOTSOCK, cNoOSError);
  EXPECT_PAL_ERROR(sock.setNoneBlockingMode(), cERR_INET_NOTSOCK, cNoOSError);
  EXPECT_PAL_ERROR(sock.getPeerName(sa), cERR_INET_NOTSOCK, cNoOSError);
  EXPECT_PAL_ERROR(sock.getSockName(sa), cERR_INET_NOTSOCK, cNoOSError);
  EXPECT_PAL_ERROR(sock.checkSocket(), cERR_INET_NOTSOCK, cNoOSError);
  EXPECT_EQ(sock.close(), async::cReqDone);

  // A created socket and an address list without a current entry.
  sock.create(cIP4, cStream, cTCP);
  EXPECT_PAL_ERROR(sock.connect(none), cERR_INET_ADDRNOTAVAIL, cNoOSError);
  // Not connected: the pending-name query names ENOTCONN.
  EXPECT_PAL_ERROR(sock.getPeerName(sa), cERR_INET_NOTCONN, ENOTCONN);
}

// SIGPIPE keeps its default action here: a send that raised it would end the test program.
TEST(INetSock, ResetPeerGivesErrorsNotSigpipe) {
  struct sigaction dfl {}, old {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, &old);
  sigset_t pipeOnly, saved;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &pipeOnly, &saved);

  Peer peer;
  INetSock sock;
  AddrInfo addr;
  connectNonBlocking(sock, addr, peer.portText());
  ASSERT_GE(peer.acceptOne(), 0);
  peer.reset();

  char buf[8];
  int len = sizeof buf;
  MPSet set;
  set.setRead(sock.getDescriptor());
  ASSERT_EQ(set.select(10000), async::cReqDone);
  EXPECT_PAL_ERROR(sock.recv(buf, &len, cRecvPlain), cERR_INET_CONNRESET, ECONNRESET);
  len = 4;
  EXPECT_PAL_ERROR(sock.send("data", &len, cSendPlain), cERR_INET_UNKNOWN, EPIPE);

  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  sigaction(SIGPIPE, &old, nullptr);
}

TEST(INetSock, ShutdownOfSendingKeepsReadingOpen) {
  Peer peer;
  INetSock sock;
  AddrInfo addr;
  connectNonBlocking(sock, addr, peer.portText());
  ASSERT_GE(peer.acceptOne(), 0);

  EXPECT_EQ(sock.shutdown(cSend), async::cReqDone);
  int on = 0;
  socklen_t olen = sizeof on;
  getsockopt(sock.getDescriptor(), SOL_SOCKET, SO_KEEPALIVE, &on, &olen);
  EXPECT_EQ(on, 1);
  char c;
  EXPECT_EQ(::recv(peer.conn, &c, 1, 0), 0);  // the peer sees the end of our stream

  ASSERT_EQ(::send(peer.conn, "x", 1, 0), 1);
  MPSet set;
  set.setRead(sock.getDescriptor());
  ASSERT_EQ(set.select(10000), async::cReqDone);
  int len = 1;
  ASSERT_EQ(sock.recv(&c, &len, cRecvPlain), async::cReqDone);
  EXPECT_EQ(len, 1);
  EXPECT_EQ(c, 'x');
}

TEST(INetSock, SocketsAreNotInheritedByChildPrograms) {
  INetSock listener;
  listener.create(cIP4, cStream, cTCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener.getDescriptor(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener.getDescriptor(), 4), 0);
  listener.setNoneBlockingMode();
  SockAddr bound;
  listener.getSockName(bound);

  INetSock accepted;
  SockAddr from;
  EXPECT_EQ(listener.accept(accepted, from), async::cReqRead);  // nobody is connecting yet

  AddrInfo addr;
  INetSock client;
  connectNonBlocking(client, addr, std::to_string(bound.getPort()));
  MPSet set;
  set.setRead(listener.getDescriptor());
  ASSERT_EQ(set.select(10000), async::cReqDone);
  ASSERT_EQ(listener.accept(accepted, from), async::cReqDone);
  EXPECT_STREQ(from.getIP(), "127.0.0.1");

  for (const INetSock* s : {&listener, &accepted, &client}) {
    const int fd = s->getDescriptor();
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
    const std::string probe = "test -e /proc/self/fd/" + std::to_string(fd);
    pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/sh", "sh", "-c", probe.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "descriptor " << fd << " reached the child";
  }
}

TEST(INetSock, ClosedDescriptorIsNeverClosedAgain) {
  int reused[2] = {-1, -1};
  {
    INetSock sock;
    sock.create(cIP4, cStream, cTCP);
    const int fd = sock.getDescriptor();
    EXPECT_EQ(sock.close(), async::cReqDone);
    EXPECT_EQ(sock.getDescriptor(), -1);
    ASSERT_EQ(pipe2(reused, O_CLOEXEC), 0);
    ASSERT_EQ(reused[0], fd);  // the number now belongs to someone else
    EXPECT_EQ(sock.close(), async::cReqDone);
  }
  EXPECT_NE(fcntl(reused[0], F_GETFD), -1) << "the destructor closed a descriptor it gave up";
  ::close(reused[0]);
  ::close(reused[1]);
}

namespace {
class CountedSock : public INetSock {
 public:
  explicit CountedSock(bool* destroyed) : m_Destroyed(destroyed) {}
  ~CountedSock() override { *m_Destroyed = true; }

 private:
  bool* m_Destroyed;
};
}  // namespace

TEST(INetSock, DerivedSocketDestroyedThroughBasePointer) {
  bool destroyed = false;
  INetSock* sock = new CountedSock(&destroyed);
  sock->create(cIP4, cStream, cTCP);
  const int fd = sock->getDescriptor();
  delete sock;
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // and the base part closed the socket
}

TEST(AddrInfo, NameThatDoesNotExistLeavesItUnresolved) {
  AddrInfo addr;
  addr.resolve("127.0.0.1", "80", cNone, cUnspec, cStream, cTCP);
  ASSERT_TRUE(addr.isResolved());
  EXPECT_PAL_ERROR(addr.resolve("no-such-host.invalid", "80", cNone, cUnspec, cStream, cTCP),
                   cERR_INET_HOST_NOT_FOUND, EAI_NONAME);
  EXPECT_FALSE(addr.isResolved());
  EXPECT_EQ(addr.getCurrent(), nullptr);

  addr.resolve("::1", "8080", cNumericHost, cIP6, cStream, cTCP);
  ASSERT_TRUE(addr.isResolved());
  SockAddr sa;
  addr.getSockAddress(sa);
  EXPECT_EQ(sa.getFamily(), AF_INET6);
  EXPECT_STREQ(sa.getIP(), "::1");
  EXPECT_EQ(sa.getPort(), 8080);

  EXPECT_PAL_ERROR(addr.resolve("127.0.0.1", "no-such-service", cNone, cUnspec, cStream, cTCP),
                   cERR_INET_TYPE_NOT_FOUND, EAI_SERVICE);
}

TEST(SockAddr, NumericText) {
  sockaddr_in in4{};
  in4.sin_family = AF_INET;
  inet_pton(AF_INET, "192.0.2.1", &in4.sin_addr);
  SockAddr sa;
  sa.assign(reinterpret_cast<sockaddr*>(&in4), sizeof in4);
  EXPECT_STREQ(sa.getIP(), "192.0.2.1");

  SockAddr none;
  EXPECT_EQ(none.getFamily(), 0);
  EXPECT_EQ(none.getIP(), nullptr);
}

TEST(INetSock, FailureTraceNamesTheMappedCode) {
  inettest::TraceCapture capture(trace::cEXCEPT);
  AddrInfo addr;
  EXPECT_THROW(addr.resolve("no-such-host.invalid", nullptr, cNone, cUnspec, cStream, cTCP),
               palException);
  const std::string text = capture.text();
  EXPECT_NE(text.find("getaddrinfo for: "), std::string::npos) << text;
  EXPECT_NE(text.find("Node : no-such-host.invalid"), std::string::npos) << text;
  EXPECT_NE(text.find("mapped to pal Exception tavi::pal::cERR_INET_HOST_NOT_FOUND"),
            std::string::npos)
      << text;
}
