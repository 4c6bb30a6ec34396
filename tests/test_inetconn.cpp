// The buffered stream connection over plain TCP and TLS against real peers.
#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "inet_testutil.h"
#include "pal/inetconn.h"
#include "tls_testutil.h"

using namespace tavi::pal;
using namespace tavi::pal::inet;
using namespace tavi::pal::inet::base;
using inettest::Peer;
using tlstest::Certs;
using tlstest::ContextRef;
using tlstest::ScriptServer;

namespace {

class StreamConnTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Certs::get().ok) << "certificates could not be made"; }
};

bool wait(inetStreamConn& conn, async::eRequest r) {
  // The descriptor is asked for anew on each wait, because opening may move to another address and
  // with it to another socket.
  return tlstest::waitFor(conn.getSocket().getDescriptor(), r);
}

void openConn(inetStreamConn& conn) {
  conn.asyncInit();
  // asyncOpen says what it waits for and is called again once the socket is ready, until it
  // reports cReqDone. A failed ASSERT leaves this helper but not the calling test.
  async::eRequest r;
  while ((r = conn.asyncOpen()) != async::cReqDone) ASSERT_TRUE(wait(conn, r)) << "open stalled";
  ASSERT_TRUE(conn.isOpen());
}

void writeAll(inetStreamConn& conn, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    int len = static_cast<int>(text.size() - done);
    // len goes in as the bytes offered and comes back as the bytes taken. done moves on cReqDone
    // alone, so after a wait the same bytes are offered again from the same address, as OpenSSL by
    // default demands of a retried write.
    const async::eRequest r = conn.asyncWrite(text.data() + done, &len);
    if (r == async::cReqDone)
      done += static_cast<size_t>(len);
    else
      ASSERT_TRUE(wait(conn, r));
  }
}

// One line, waiting as often as asked; cReqDone or cReqClose.
async::eRequest readLine(inetStreamConn& conn, std::string& line, size_t limit = 4096) {
  for (;;) {
    // Text that came before a wait stays in line and the next call appends to it. For the same
    // reason callers clear line before they read another one.
    const async::eRequest r = conn.asyncRecvLine(line, &limit);
    if (r != async::cReqRead && r != async::cReqWrite) return r;
    if (!wait(conn, r)) return async::cReqTimeout;
  }
}

async::eRequest readSome(inetStreamConn& conn, std::string& out, int want) {
  std::vector<unsigned char> buf(static_cast<size_t>(want));
  for (;;) {
    // len is both the room and the result, so it is set again each round. Bytes are appended
    // before the status is looked at, so that none that came with a wait or close status are lost.
    int len = want;
    const async::eRequest r = conn.asyncRead(buf.data(), &len);
    out.append(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(len));
    if (r != async::cReqRead && r != async::cReqWrite) return r;
    if (!wait(conn, r)) return async::cReqTimeout;
  }
}

void sendText(int fd, const std::string& text) {
  // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
  // would kill the test program.
  ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// A page with a CRLF line, a CR inside a line and the longest line allowed.
std::string makePage(const std::string& dir) {
  const std::string page = "first line\n"
                           "crlf line\r\n"
                           "mid\rcr\n" +
                           std::string(4095, 'x') + "\r\n" + "last\n";
  std::ofstream(dir + "/page.txt", std::ios::binary) << page;
  return dir + "/page.txt";
}

std::string withoutCR(std::string s) {
  // CRs inside a line go too, because asyncRecvLine drops them as well: "mid\rcr" is read as
  // "midcr".
  s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
  return s;
}

}  // namespace

// The same page over plain TCP and TLS: read line by line, read raw, and
// fetched by curl; the raw body equals curl's bytes, the lines equal them
// with the CRs dropped.
TEST_F(StreamConnTest, FetchesPageLikeCurl) {
  const std::string page = makePage(Certs::get().dir);
  const std::string request = "GET /page.txt HTTP/1.0\r\nHost: localhost\r\n\r\n";
  ContextRef ref;
  for (const bool secure : {false, true}) {
    std::vector<std::string> options = {"--mode", "http", "--page", page, "--count", "3"};
    if (secure) {
      const std::vector<std::string> tls = tlstest::tlsOptions("localhost", "http", 3);
      options.insert(options.end(), tls.begin(), tls.begin() + 4);
    } else {
      options.push_back("--plain");
    }
    ScriptServer peer(options);
    ASSERT_NE(peer.port, 0);
    const std::string host = secure ? "localhost" : "127.0.0.1";

    std::vector<std::string> lines;
    {
      inetStreamConn conn(host.c_str(), peer.portText().c_str(), secure, ref.ctx);
      openConn(conn);
      EXPECT_EQ(std::string(conn.getOPeerInfo()), "127.0.0.1:" + peer.portText());
      EXPECT_STREQ(conn.getIPeerInfo(), conn.getOPeerInfo());
      if (secure) {
        EXPECT_EQ(peer.readLine(), "SNI localhost");
        EXPECT_EQ(SSL_get_verify_result(conn.getSocket().getSSL()), X509_V_OK);
      } else {
        EXPECT_EQ(conn.getSocket().getSSL(), nullptr);
      }
      writeAll(conn, request);
      EXPECT_EQ(conn.getBytesOut(), request.size());
      std::string line;
      async::eRequest r;
      while ((r = readLine(conn, line)) == async::cReqDone) {
        lines.push_back(line);
        line.clear();
      }
      EXPECT_EQ(r, async::cReqClose);
      // The page ends in a newline, so nothing is left over when the end comes. The connection no
      // longer counts as open at that point, but close() still succeeds and clears the peer
      // address.
      EXPECT_TRUE(line.empty());
      EXPECT_FALSE(conn.isOpen());
      EXPECT_TRUE(conn.close());
      EXPECT_STREQ(conn.getOPeerInfo(), "");
    }
    std::string raw;
    {
      inetStreamConn conn(host.c_str(), peer.portText().c_str(), secure, ref.ctx);
      openConn(conn);
      if (secure) {
        EXPECT_EQ(peer.readLine(), "SNI localhost");
      }
      writeAll(conn, request);
      while (readSome(conn, raw, 700) == async::cReqDone) {
      }
      // All that was received has been delivered, so no byte sits in the buffer and both counts
      // agree.
      EXPECT_EQ(conn.getBytesIn(), raw.size());
      conn.close();
    }
    const std::string curlOut = Certs::get().dir + "/curl.out";
    const std::string url = std::string(secure ? "https" : "http") + "://" + host + ":" +
                            peer.portText() + "/page.txt";
    ASSERT_TRUE(tlstest::run("curl -s -S --max-time 10 -o " + curlOut +
                             (secure ? " --cacert " + Certs::get().ca() : "") + " " + url));
    const std::string fetched = tlstest::readFile(curlOut);
    ASSERT_EQ(fetched, tlstest::readFile(page));

    // curl saves the body alone, so the raw answer is cut after the first blank line, whose 4
    // bytes are skipped.
    const size_t head = raw.find("\r\n\r\n");
    ASSERT_NE(head, std::string::npos);
    EXPECT_EQ(raw.substr(head + 4), fetched) << (secure ? "tls" : "plain");
    std::string body;
    bool inBody = false;
    for (const std::string& l : lines) {
      // The flag is set after the append, so the blank line that ends the headers stays out of the
      // body.
      if (inBody) body += l + "\n";
      if (l.empty()) inBody = true;
    }
    EXPECT_EQ(body, withoutCR(fetched)) << (secure ? "tls" : "plain");
    EXPECT_EQ(lines.front(), "HTTP/1.0 200 OK");
  }
}

TEST_F(StreamConnTest, LineReadingResumesDropsCRAndLimits) {
  Peer peer;
  inetStreamConn conn("127.0.0.1", peer.portText().c_str(), false, nullptr);
  openConn(conn);
  ASSERT_NE(peer.acceptOne(), -1);

  int zero = 0;
  unsigned char byte;
  EXPECT_EQ(conn.asyncRead(&byte, &zero), async::cReqDone);
  EXPECT_EQ(zero, 0);

  sendText(peer.conn, "AB\r\nC");
  std::string line;
  ASSERT_EQ(readLine(conn, line), async::cReqDone);
  EXPECT_EQ(line, "AB");
  line.clear();
  size_t limit = 4096;
  async::eRequest r;
  // C has no newline yet, so the call keeps it in line and asks for more. The loop stops as soon
  // as the text shows up; waiting on would stall, as the peer sends D afterwards.
  while ((r = conn.asyncRecvLine(line, &limit)) == async::cReqRead && line.empty())
    ASSERT_TRUE(wait(conn, r));
  EXPECT_EQ(r, async::cReqRead);
  EXPECT_EQ(line, "C");
  sendText(peer.conn, "D\n");
  ASSERT_EQ(readLine(conn, line), async::cReqDone);
  EXPECT_EQ(line, "CD");

  // Three lines: one with a CR in the middle, one of 4095 characters, which fits under the limit
  // of 4096, and one of 4096 characters, which does not.
  sendText(peer.conn, "A\rB\n" + std::string(4095, 'x') + "\r\n" + std::string(4096, 'y') + "\n");
  line.clear();
  ASSERT_EQ(readLine(conn, line), async::cReqDone);
  EXPECT_EQ(line, "AB");
  line.clear();
  ASSERT_EQ(readLine(conn, line), async::cReqDone);
  EXPECT_EQ(line, std::string(4095, 'x'));
  line.clear();
  EXPECT_PAL_ERROR(readLine(conn, line), cERR_INET_LINETOOLONG, cNoOSError);
  EXPECT_EQ(line.size(), 4096u);
  line.clear();
  // A limit of 0 rejects even an empty line, and does so without consuming the newline.
  EXPECT_PAL_ERROR(readLine(conn, line, 0), cERR_INET_LINETOOLONG, cNoOSError);

  // Without a limit the rest of the long line is just a line.
  ASSERT_EQ(conn.asyncRecvLine(line, nullptr), async::cReqDone);
  // All 4096 y's were taken before the error, so just the newline was left.
  EXPECT_TRUE(line.empty());
}

// Small reads fill the 1024-byte buffer, large ones bypass it.
TEST_F(StreamConnTest, BufferServesSmallReadsOnly) {
  Peer peer;
  inetStreamConn conn("127.0.0.1", peer.portText().c_str(), false, nullptr);
  openConn(conn);
  ASSERT_NE(peer.acceptOne(), -1);
  std::string data;
  for (int i = 0; i < 4000; ++i) data.push_back(static_cast<char>('a' + i % 26));
  sendText(peer.conn, data);
  ::shutdown(peer.conn, SHUT_WR);
  // All 4000 bytes must be queued before the first read; otherwise a receive could return fewer
  // and the counts below would vary.
  ASSERT_TRUE(tavitest::waitUntil([&] {
    int avail = 0;
    ::ioctl(conn.getSocket().getDescriptor(), FIONREAD, &avail);
    return avail >= 4000;
  }));
  std::string got;
  // The read of 1 fills the buffer: 1024 received, 1023 left. 923 more come from it and leave 100.
  // The 700 take those 100 and receive 600 directly (1624). The 600 find the buffer empty and
  // bypass it (2224). The 500 are small enough to fill it again (3248).
  const struct {
    int want;
    uint64_t bytesInAfter;
  } steps[] = {{1, 1024}, {923, 1024}, {700, 1624}, {600, 2224}, {500, 3248}};
  for (const auto& s : steps) {
    std::vector<unsigned char> buf(static_cast<size_t>(s.want));
    int len = s.want;
    ASSERT_EQ(conn.asyncRead(buf.data(), &len), async::cReqDone);
    EXPECT_EQ(len, s.want);
    got.append(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(len));
    EXPECT_EQ(conn.getBytesIn(), s.bytesInAfter) << s.want;
  }
  async::eRequest r;
  while ((r = readSome(conn, got, 300)) == async::cReqDone) {
  }
  EXPECT_EQ(r, async::cReqClose);
  EXPECT_TRUE(got == data) << "the bytes read differ from those sent";
  EXPECT_FALSE(conn.isOpen());
  int len = 10;
  unsigned char buf[10];
  // Asking again after the end gives the same answer and sets len to 0, so a caller can't take its
  // 10 for data.
  EXPECT_EQ(conn.asyncRead(buf, &len), async::cReqClose);
  EXPECT_EQ(len, 0);
}

// The end of the stream answers cReqClose for good; a reset throws.
TEST_F(StreamConnTest, EndOfStreamIsToldFromReset) {
  ContextRef ref;
  // error is compared in the reset cases alone. Both eof and closenotify are expected to end with
  // cReqClose.
  const struct {
    const char* mode;  // of the TLS peer; null for a plain one
    bool reset;
    eError error;
  } cases[] = {{nullptr, false, cERR_OK},
               {nullptr, true, cERR_INET_CONNRESET},
               {"closenotify", false, cERR_OK},
               {"eof", false, cERR_OK},
               {"reset", true, cERR_INET_SSLREAD}};
  for (const auto& c : cases) {
    const std::string label = c.mode ? c.mode : (c.reset ? "plain reset" : "plain close");
    Peer plain;
    std::unique_ptr<ScriptServer> tls;
    std::string port = plain.portText();
    if (c.mode) {
      tls.reset(new ScriptServer(tlstest::tlsOptions("localhost", c.mode)));
      port = tls->portText();
    }
    inetStreamConn conn("localhost", port.c_str(), c.mode != nullptr, ref.ctx);
    openConn(conn);
    if (!c.mode) {
      ASSERT_NE(plain.acceptOne(), -1);
      sendText(plain.conn, "hello\n");
    }
    std::string line;
    ASSERT_EQ(readLine(conn, line), async::cReqDone) << label;
    EXPECT_EQ(line, "hello");
    if (!c.reset) {
      if (!c.mode) {
        ::close(plain.conn);
        plain.conn = -1;
      }
      line.clear();
      EXPECT_EQ(readLine(conn, line), async::cReqClose) << label;
      EXPECT_FALSE(conn.isOpen()) << label;
      int len = 4;
      unsigned char buf[4];
      EXPECT_EQ(conn.asyncRead(buf, &len), async::cReqClose) << label;
      EXPECT_EQ(len, 0);
    } else {
      writeAll(conn, "ok");
      if (!c.mode) plain.reset();
      try {
        std::string rest;
        readSome(conn, rest, 16);
        ADD_FAILURE() << label << ": a reset read as the end of the stream";
      } catch (const palException& e) {
        // The same event has two codes: cERR_INET_CONNRESET from the plain socket,
        // cERR_INET_SSLREAD when it surfaces through TLS.
        EXPECT_EQ(e.error, c.error) << label;
      }
    }
    EXPECT_TRUE(conn.close());
  }
}

namespace {

// Resolves to every loopback address, IPv6 first, while naming localhost.
class LoopbackConn : public inetStreamConn {
 public:
  LoopbackConn(const std::string& port, bool secure, const SecContext* ctx)
      : inetStreamConn("localhost", port.c_str(), secure, ctx) {
    // Without a host name the resolver gives the loopback addresses. The name passed to the base
    // class still serves for SNI and for the trace messages.
    m_Addresses.resolve(nullptr, port.c_str(), cNone, cUnspec, cStream, cTCP);
  }
  bool twoFamilies() const {
    const addrinfo* first = m_Addresses.getFirst();
    // The order matters: the retry can be seen when IPv6 is tried first and IPv4 comes right after
    // it.
    return first != nullptr && first->ai_family == AF_INET6 && first->ai_next != nullptr &&
           first->ai_next->ai_family == AF_INET;
  }
};

}  // namespace

// The first address refuses: its socket and TLS object are closed and the
// next address gets a new socket with a TLS object bound to it.
TEST_F(StreamConnTest, OpenMovesToNextAddress) {
  ContextRef ref;
  ScriptServer peer(tlstest::tlsOptions("localhost", "hold"));
  ASSERT_NE(peer.port, 0);
  const int before = tlstest::openDescriptors();
  {
    LoopbackConn conn(peer.portText(), true, ref.ctx);
    if (!conn.twoFamilies()) GTEST_SKIP() << "no IPv6 loopback before the IPv4 one";
    inettest::TraceCapture capture(trace::cEXCEPT | trace::cERROR);
    openConn(conn);
    const std::string text = capture.text();
    EXPECT_NE(text.find("Establishing connection to localhost:" + peer.portText()),
              std::string::npos);
    EXPECT_NE(text.find("Retrying to establish connection to localhost:" + peer.portText()),
              std::string::npos);
    EXPECT_EQ(std::string(conn.getOPeerInfo()), "127.0.0.1:" + peer.portText());
    EXPECT_EQ(SSL_get_fd(conn.getSocket().getSSL()), conn.getSocket().getDescriptor());
    EXPECT_EQ(SSL_get_verify_result(conn.getSocket().getSSL()), X509_V_OK);
    EXPECT_EQ(peer.readLine(), "SNI localhost");
    // One more than before: the IPv4 socket is open and the refused IPv6 one is closed.
    EXPECT_EQ(tlstest::openDescriptors(), before + 1);
    conn.close();
  }
  {
    // Here no address accepts, so asyncOpen has to throw once the list is used up, with the same
    // error kept in the connection.
    Peer refusing(false);
    LoopbackConn conn(refusing.portText(), false, nullptr);
    conn.asyncInit();
    try {
      async::eRequest r;
      while ((r = conn.asyncOpen()) != async::cReqDone) ASSERT_TRUE(wait(conn, r));
      ADD_FAILURE() << "connected to a closed port";
    } catch (const palException& e) {
      EXPECT_EQ(e.osError, static_cast<uint32_t>(ECONNREFUSED));
      EXPECT_EQ(conn.getLastError().osError, static_cast<uint32_t>(ECONNREFUSED));
    }
  }
  EXPECT_EQ(tlstest::openDescriptors(), before);
}

// Opening again after the stream ended replaces the socket and its TLS
// object instead of leaving the old ones behind.
TEST_F(StreamConnTest, ReopenAfterEndClosesOldSocket) {
  ContextRef ref;
  ScriptServer peer(tlstest::tlsOptions("localhost", "closenotify", 2));
  ASSERT_NE(peer.port, 0);
  const int before = tlstest::openDescriptors();
  inetStreamConn conn("localhost", peer.portText().c_str(), true, ref.ctx);
  for (int round = 0; round < 2; ++round) {
    // The second round opens without a close() in between; a socket left from the first would make
    // the count before + 2.
    openConn(conn);
    EXPECT_EQ(tlstest::openDescriptors(), before + 1) << round;
    EXPECT_EQ(SSL_get_fd(conn.getSocket().getSSL()), conn.getSocket().getDescriptor());
    std::string line;
    ASSERT_EQ(readLine(conn, line), async::cReqDone);
    EXPECT_EQ(line, "hello");
    line.clear();
    EXPECT_EQ(readLine(conn, line), async::cReqClose);
    EXPECT_EQ(peer.readLine(), "SNI localhost");
  }
  conn.close();
  EXPECT_EQ(tlstest::openDescriptors(), before);
}

// The socket's plain close ends its TLS object too: a later close of the
// connection must not write a closing alert to whatever reuses the number,
// and a new attach must not keep the old object.
TEST_F(StreamConnTest, PlainSocketCloseLeavesNoTLSOnTheOldDescriptor) {
  ContextRef ref;
  ScriptServer peer(tlstest::tlsOptions("localhost", "hold", 2));
  ASSERT_NE(peer.port, 0);
  inetStreamConn conn("localhost", peer.portText().c_str(), true, ref.ctx);
  openConn(conn);
  const int old = conn.getSocket().getDescriptor();
  // Closes the socket without telling the connection, which must later cope with a descriptor that
  // is no longer its own.
  EXPECT_EQ(conn.getSocket().close(), async::cReqDone);
  char path[] = "/tmp/tavi-reuse-XXXXXX";
  // POSIX hands out the lowest free number, so the new file takes over the old descriptor.
  const int file = mkstemp(path);
  ASSERT_NE(file, -1);
  unlink(path);
  EXPECT_EQ(file, old) << "the descriptor number was not reused";
  EXPECT_TRUE(conn.close());
  struct stat st;
  // fstat fails if conn.close() closed the number, and a size above 0 would mean that a TLS alert
  // was written into the file.
  ASSERT_EQ(fstat(file, &st), 0) << "the file was closed";
  EXPECT_EQ(st.st_size, 0);
  ::close(file);

  SecINetSock& sock = conn.getSocket();
  ASSERT_TRUE(sock.create(cIP4, cStream, cTCP));
  sock.attach2TLS();
  ASSERT_NE(sock.getSSL(), nullptr);
  EXPECT_EQ(SSL_get_fd(sock.getSSL()), sock.getDescriptor());
  EXPECT_EQ(sock.close(true), async::cReqDone);
}

TEST_F(StreamConnTest, CloseIsForcedWhenGracefulWouldBlock) {
  ContextRef ref;
  ScriptServer peer(tlstest::tlsOptions("localhost", "stall"));
  ASSERT_NE(peer.port, 0);
  inetStreamConn conn("localhost", peer.portText().c_str(), true, ref.ctx);
  openConn(conn);
  const std::string chunk(65536, 'z');
  bool full = false;
  // Writes until the socket takes no more; 4096 rounds of 64 KiB cap it at 256 MiB should that
  // never happen.
  for (int i = 0; i < 4096 && !full; ++i) {
    int len = static_cast<int>(chunk.size());
    full = conn.asyncWrite(chunk.data(), &len) != async::cReqDone;
  }
  ASSERT_TRUE(full);
  inettest::TraceCapture capture(trace::cDETAIL);
  // The unsent data keeps a graceful close from finishing. close() doesn't wait for that: it drops
  // the socket and the TLS object and still returns true.
  EXPECT_TRUE(conn.close());
  EXPECT_NE(capture.text().find("graceful close would block (status 2) - forcing close"),
            std::string::npos);
  EXPECT_FALSE(conn.isOpen());
  EXPECT_EQ(conn.getSocket().getDescriptor(), -1);
  EXPECT_EQ(conn.getSocket().getSSL(), nullptr);
  peer.say("go");
}

// The blocking forms: open, read, line reading with its limit, and rewind.
TEST_F(StreamConnTest, SynchronousReadLineAndRewind) {
  Peer peer;
  inetStreamConn conn("127.0.0.1", peer.portText().c_str(), false, nullptr);
  ASSERT_TRUE(conn.open());
  ASSERT_NE(peer.acceptOne(), -1);
  // The peer ends the stream right after this text, which lets the last recvLine return instead of
  // waiting for a newline after GH.
  sendText(peer.conn, "ABCDEF\r\nGH");
  ::shutdown(peer.conn, SHUT_WR);
  unsigned char two[2];
  ASSERT_EQ(conn.read(two, 2), 2u);
  EXPECT_TRUE(conn.rewind("AB", 2));
  // Refused: the two bytes read are already back in the buffer, and XY is not what they were.
  EXPECT_FALSE(conn.rewind("XY", 2));
  std::string line;
  unsigned long limit = 3;
  // The failed call loses nothing: the next one, without a limit, returns ABCDEF whole.
  EXPECT_PAL_ERROR(conn.recvLine(line, &limit), cERR_HTTP_LINETOOLONG, 0u);
  EXPECT_TRUE(conn.recvLine(line, nullptr));
  EXPECT_EQ(line, "ABCDEF");
  // false means the stream ended before a newline, yet GH is in line and must not be thrown away.
  // recvLine replaces the old text, where asyncRecvLine appends.
  EXPECT_FALSE(conn.recvLine(line, nullptr));
  EXPECT_EQ(line, "GH");
  EXPECT_EQ(conn.read(two, 2), 0u);
}
