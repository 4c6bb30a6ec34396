// The HTTP client against real servers on 127.0.0.1 (support/http_peer.py,
// plain and TLS with certificates made by the openssl command); bodies are
// compared byte for byte with what curl fetches.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "http_engine_testutil.h"
#include "inet_testutil.h"
#include "pal/httpclient.h"
#include "pal/uri.h"
#include "testutil.h"
#include "tls_testutil.h"

using namespace tavi::pal;
using namespace tavi::pal::inet;

namespace {

const unsigned kNoLimit = httpOperation::cNoTimeout;

// The files every server serves, made once per test program.
class Files {
 public:
  static const Files& get() {
    static Files files;
    return files;
  }
  std::string path(const std::string& name) const { return dir.path() + "/" + name; }
  tavitest::TempDir dir;

 private:
  Files() {
    tavitest::writeFile(path("empty"), "");
    std::string data;
    for (int i = 0; i < 3 * 1024 * 1024 + 17; ++i)
      data.push_back(static_cast<char>((i * 2654435761u) >> 13));
    tavitest::writeFile(path("f8193"), data.substr(0, 8193));
    tavitest::writeFile(path("big"), data);
  }
};

// support/http_peer.py as a child process; TLS when a certificate is named.
class Server {
 public:
  explicit Server(const std::string& cert = "")
      : m_Peer(arguments(cert)), scheme(cert.empty() ? "http" : "https") {
    const std::string first = readLine();
    port = first.empty() ? 0 : std::stoi(first);
  }
  std::string url(const std::string& path, const std::string& host = "localhost") const {
    return scheme + "://" + host + ":" + std::to_string(port) + path;
  }
  // The next report line, empty when none comes within the wait.
  std::string readLine(int waitMs = tavitest::kHelperWaitMs) { return m_Peer.readLine(waitMs); }
  // Every report line that came so far.
  std::vector<std::string> requests() {
    std::vector<std::string> lines;
    for (std::string l; !(l = readLine(300)).empty();) lines.push_back(l);
    return lines;
  }

  int port = 0;

 private:
  static std::vector<std::string> arguments(const std::string& cert) {
    std::vector<std::string> args = {"python3", TAVI_SOURCE_DIR "/tests/support/http_peer.py",
                                     "--root", Files::get().dir.path(), "--alarm", "120"};
    if (!cert.empty()) {
      const tlstest::Certs& c = tlstest::Certs::get();
      args.insert(args.end(), {"--cert", c.cert(cert), "--key", c.key(cert)});
    }
    return args;
  }

  tavitest::PeerProcess m_Peer;

 public:
  std::string scheme;
};

// The owner's answers: fixed credentials, a fixed certificate decision.
class Callbacks : public httpClientCBIf {
 public:
  bool promptAuthUserPasswd(const char* url, const char* realm, std::string& u,
                            std::string& p) override {
    ++authPrompts;
    lastUrl = url;
    lastRealm = realm;
    realms.push_back(realm);
    u = user;
    p = password;
    return giveCredentials && declined.count(realm) == 0;
  }
  bool promptCertError(const util::uri& uri, const cert::certX509* certificate,
                       cert::certVerifyError code) override {
    ++certPrompts;
    lastCertHost = uri.authority.host;
    lastCode = code;
    sawCertificate = certificate != nullptr && certificate->get() != nullptr;
    return acceptCert;
  }
  httpClientCacheMgr* getCacheMgr() override { return &cache; }

  httpClientCacheMgr cache;
  std::string user = "user", password = "secret";
  bool giveCredentials = true, acceptCert = false;
  int authPrompts = 0, certPrompts = 0;
  std::string lastUrl, lastRealm, lastCertHost;
  std::vector<std::string> realms;
  std::set<std::string> declined;
  cert::certVerifyError lastCode = 0;
  bool sawCertificate = false;
};

// A client with the test CA, released at scope end.
struct Client {
  explicit Client(unsigned timeout = tavitest::kHelperWaitMs) : client(config, cb, ctx.ctx, 10, base::INetMuxIf::cImplDefault, timeout) {}
  // Runs a GET; the body read in 8192-byte blocks, their sizes in blocks.
  std::string get(const std::string& url, uint32_t* status, std::vector<int>* blocks = nullptr,
                  bool follow = true) {
    httpGetRequest request(client, url.c_str(), follow);
    request.setCEComp2Use(0);
    request.setTEComp2Use(0);
    client.executeRequest(request, kNoLimit);
    *status = request.getStatusCode();
    std::string body;
    // Only a response head has a body to read; a refused certificate has none.
    if (*status > 999) return body;
    unsigned char buf[8192];
    for (;;) {
      const int n = request.readResponseBody(buf, sizeof buf, kNoLimit);
      if (blocks) blocks->push_back(n);
      if (n == 0) break;
      body.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    }
    return body;
  }

  httpConfiguration config;
  Callbacks cb;
  tlstest::ContextRef ctx;
  httpClient client;
};

// Every byte but letters and digits as a percent escape.
std::string quote(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char ch : text) {
    if (isalnum(ch)) {
      out += static_cast<char>(ch);
    } else {
      out += '%';
      out += hex[ch >> 4];
      out += hex[ch & 15];
    }
  }
  return out;
}

std::string curl(const std::string& url) {
  tavitest::TempDir d;
  int status = -1;
  tavitest::run("curl -s --cacert '" + tlstest::Certs::get().ca() + "' -o '" + (d / "out") +
                    "' '" + url + "'",
                &status);
  EXPECT_EQ(status, 0) << url;
  return tavitest::readFile(d / "out");
}

// Bodies are compared without printing them.
::testing::AssertionResult sameBytes(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return ::testing::AssertionFailure() << got.size() << " bytes instead of " << want.size()
                                       << ", first difference at " << at;
}
#define EXPECT_SAME_BYTES(a, b) EXPECT_TRUE(sameBytes((a), (b)))

#define EXPECT_PAL_CODE(stmt, code)                                     \
  do {                                                                  \
    try {                                                               \
      stmt;                                                             \
      ADD_FAILURE() << #stmt " did not throw";                          \
    } catch (const palException& e) {                                  \
      EXPECT_EQ(e.error, (code)) << #stmt;                              \
    }                                                                   \
  } while (0)

class HttpClientTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { ASSERT_TRUE(tlstest::Certs::get().ok); }
};

TEST_P(HttpClientTest, BodiesEqualWhatCurlFetches) {
  Server server(GetParam());
  ASSERT_NE(server.port, 0);
  Client c;
  for (const char* name : {"empty", "f8193", "big"}) {
    uint32_t status = 0;
    std::vector<int> blocks;
    const std::string body = c.get(server.url(std::string("/") + name), &status, &blocks);
    EXPECT_EQ(status, 200u) << name;
    EXPECT_SAME_BYTES(body, tavitest::readFile(Files::get().path(name))) << name;
    EXPECT_SAME_BYTES(body, curl(server.url(std::string("/") + name))) << name;
    if (std::string(name) == "empty") {
      EXPECT_EQ(blocks, std::vector<int>({0}));
    }
    if (std::string(name) == "f8193") {
      EXPECT_EQ(blocks, std::vector<int>({8192, 1, 0}));
    }
  }
}

TEST_P(HttpClientTest, ConnectionsAreReusedAndNoDescriptorIsLeft) {
  Server server(GetParam());
  const int before = tlstest::openDescriptors();
  {
    Client c;
    for (int i = 0; i < 12; ++i) {
      uint32_t status = 0;
      EXPECT_EQ(c.get(server.url("/f8193"), &status).size(), 8193u);
      EXPECT_EQ(status, 200u);
    }
    // Bodies left unread: the connection is dropped, never left in use.
    for (int i = 0; i < 6; ++i) {
      httpGetRequest request(c.client, server.url("/big").c_str(), true);
      c.client.executeRequest(request, kNoLimit);
      EXPECT_EQ(request.getStatusCode(), 200u);
    }
    uint32_t status = 0;
    EXPECT_EQ(c.get(server.url("/f8193"), &status).size(), 8193u);
    httpConnMgr::ConnGroup* group = c.client.getConnMgr().findGroup(
        "localhost", std::to_string(server.port).c_str(), GetParam() != "");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->usedCount(), 0u);
    EXPECT_EQ(group->idleCount(), 1u);
    // The epoll descriptor and one idle connection.
    EXPECT_EQ(tlstest::openDescriptors(), before + 2);
  }
  EXPECT_EQ(tlstest::openDescriptors(), before);
}

TEST_P(HttpClientTest, ClosingServerGetsAFreshConnection) {
  Server server(GetParam());
  Client c;
  for (int i = 0; i < 3; ++i) {
    uint32_t status = 0;
    EXPECT_EQ(c.get(server.url("/close/f8193"), &status).size(), 8193u);
    EXPECT_EQ(status, 200u);
  }
}

TEST_P(HttpClientTest, RedirectsAreFollowed) {
  Server server(GetParam());
  Server other(GetParam());
  Client c;
  const std::string expected = tavitest::readFile(Files::get().path("f8193"));
  struct {
    std::string location;
  } cases[] = {{"/f8193"}, {"../../f8193"}, {other.url("/f8193")}, {"//localhost:" + std::to_string(other.port) + "/f8193"}};
  // 303 goes as 302 and 308 as 307.
  for (const char* code : {"301", "302", "303", "307", "308"}) {
    for (const auto& k : cases) {
      const std::string quoted = quote(k.location);
      uint32_t status = 0;
      EXPECT_SAME_BYTES(c.get(server.url(std::string("/redirect/") + code + "/" + quoted), &status),
                        expected)
          << code << " " << k.location;
      EXPECT_EQ(status, 200u);
    }
  }
  // The redirect to the other port reached that server.
  bool reached = false;
  for (const std::string& line : other.requests())
    if (line.find("GET /f8193") != std::string::npos) reached = true;
  EXPECT_TRUE(reached);
}

TEST_P(HttpClientTest, RedirectLoopIsStopped) {
  Server server(GetParam());
  Client c;
  uint32_t status = 0;
  EXPECT_EQ(c.get(server.url("/loop"), &status), "again\n");
  EXPECT_EQ(status, 302u);
  EXPECT_EQ(server.requests().size(), 1u + httpOperation::cMaxRedirects);
}

TEST_P(HttpClientTest, RedirectsNotFollowedWhenAsked) {
  Server server(GetParam());
  Client c;
  uint32_t status = 0;
  EXPECT_EQ(c.get(server.url("/redirect/301/%2Ff8193"), &status, nullptr, false), "moved\n");
  EXPECT_EQ(status, 301u);
}

TEST_P(HttpClientTest, BasicChallengeAnsweredOnce) {
  Server server(GetParam());
  Client c;
  uint32_t status = 0;
  EXPECT_SAME_BYTES(c.get(server.url("/auth/f8193"), &status),
                    tavitest::readFile(Files::get().path("f8193")));
  EXPECT_EQ(status, 200u);
  EXPECT_EQ(c.cb.authPrompts, 1);
  EXPECT_EQ(c.cb.lastRealm, "tavi");
  EXPECT_EQ(c.cb.lastUrl, server.url("/auth/f8193"));
  // Cached: the next request carries them without asking.
  EXPECT_EQ(c.get(server.url("/auth/f8193"), &status).size(), 8193u);
  EXPECT_EQ(c.cb.authPrompts, 1);
  const std::vector<std::string> lines = server.requests();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("AUTH -"), std::string::npos);
  EXPECT_NE(lines[1].find("AUTH Basic dXNlcjpzZWNyZXQ="), std::string::npos);
  EXPECT_NE(lines[2].find("AUTH Basic dXNlcjpzZWNyZXQ="), std::string::npos);
}

TEST_P(HttpClientTest, WrongCredentialsGiveThe401ToTheCaller) {
  Server server(GetParam());
  Client c;
  c.cb.password = "wrong";
  uint32_t status = 0;
  EXPECT_EQ(c.get(server.url("/auth/f8193"), &status), "who are you\n");
  EXPECT_EQ(status, 401u);
  EXPECT_EQ(c.cb.authPrompts, 1);
  c.cb.giveCredentials = false;
  EXPECT_EQ(c.get(server.url("/auth/empty"), &status), "who are you\n");
  EXPECT_EQ(status, 401u);
}

TEST_P(HttpClientTest, PathlessUrlFindsItsCredentialsAgain) {
  Server server(GetParam());
  Client c;
  uint32_t status = 0;
  for (const char* path : {"", "", "/"}) {
    EXPECT_EQ(c.get(server.url(path), &status), "root\n") << path;
    EXPECT_EQ(status, 200u);
  }
  EXPECT_EQ(c.cb.authPrompts, 1);
  const std::vector<std::string> lines = server.requests();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "REQ GET / AUTH -");
  for (size_t i = 1; i < lines.size(); ++i)
    EXPECT_EQ(lines[i], "REQ GET / AUTH Basic dXNlcjpzZWNyZXQ=");
}

TEST_P(HttpClientTest, CredentialsNotSentToRedirectedToServer) {
  Server server(GetParam());
  Server other(GetParam());
  for (const char* code : {"302", "303", "308"}) {
    Client c;
    const std::string quoted = quote(other.url("/f8193"));
    uint32_t status = 0;
    EXPECT_EQ(c.get(server.url(std::string("/auth/redirect/") + code + "/" + quoted), &status)
                  .size(),
              8193u)
        << code;
    EXPECT_EQ(status, 200u);
    EXPECT_EQ(c.cb.authPrompts, 1);
    const std::vector<std::string> lines = other.requests();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("AUTH -"), std::string::npos) << code << ": " << lines.back();
  }
}

TEST_P(HttpClientTest, OtherRedirectsAndMethodsGoToTheCaller) {
  Server server(GetParam());
  Client c;
  uint32_t status = 0;
  for (const char* code : {"300"}) {
    EXPECT_EQ(c.get(server.url(std::string("/redirect/") + code + "/%2Ff8193"), &status),
              "moved\n");
    EXPECT_EQ(status, static_cast<uint32_t>(std::stoi(code)));
  }
  // A POST is not redirected.
  httpRequest post(&c.client, c.client.createOperation());
  post.setRequest("POST", server.url("/redirect/301/%2Ff8193").c_str(), nullptr,
                  httpMsgHeader::cHttp11, 1);
  c.client.executeRequest(post, kNoLimit);
  EXPECT_EQ(static_cast<httpOperation*>(post.getOperation())->getStatusCode(), 301u);
}

// A request body from memory, counting how often it was rewound.
class Body : public httpRequestBodyCB {
 public:
  explicit Body(const std::string& text) : m_Text(text) {}
  int32_t getBodyLength() override { return static_cast<int32_t>(m_Text.size()); }
  void rewind() override { ++rewinds; }
  const unsigned char* getBodyData() override {
    return reinterpret_cast<const unsigned char*>(m_Text.data());
  }
  int rewinds = 0;

 private:
  std::string m_Text;
};

TEST_P(HttpClientTest, RequestBodyIsSentAgainAfterAChallenge) {
  Server server(GetParam());
  Client c;
  Body body("name=value");
  httpRequest post(&c.client, c.client.createOperation());
  post.setRequest("POST", server.url("/auth/f8193").c_str(), &body, httpMsgHeader::cHttp11, 1);
  c.client.executeRequest(post, kNoLimit);
  EXPECT_EQ(static_cast<httpOperation*>(post.getOperation())->getStatusCode(), 200u);
  EXPECT_EQ(body.rewinds, 1);
  const std::vector<std::string> lines = server.requests();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "REQ POST /auth/f8193 AUTH - BODY name=value");
  EXPECT_EQ(lines[1], "REQ POST /auth/f8193 AUTH Basic dXNlcjpzZWNyZXQ= BODY name=value");
}

TEST_P(HttpClientTest, ChallengesAreAnsweredInOrderBasicOnly) {
  Server server(GetParam());
  Client c;
  c.cb.declined = {"a"};
  uint32_t status = 0;
  const std::string field = "Digest realm=\"d\", nonce=\"n\", Basic realm=\"a\", Basic realm=\"b\"";
  EXPECT_EQ(c.get(server.url("/challenge/" + quote(field)), &status), "ok\n");
  EXPECT_EQ(status, 200u);
  EXPECT_EQ(c.cb.realms, std::vector<std::string>({"a", "b"}));
}

TEST_P(HttpClientTest, RepetitionsAndSecondExecutionUseOneConnection) {
  Server server(GetParam());
  Client c;
  httpRequest request(&c.client, c.client.createOperation());
  request.setRequest("GET", server.url("/f8193").c_str(), nullptr, httpMsgHeader::cHttp11, 3);
  httpOperation& op = *static_cast<httpOperation*>(request.getOperation());
  c.client.executeRequest(request, kNoLimit);
  EXPECT_EQ(op.getStatusCode(), 200u);
  EXPECT_EQ(op.getExecutions(), 3u);
  managedHttpConnection* first = op.getConnection();
  c.client.executeRequest(request, kNoLimit);
  EXPECT_EQ(op.getConnection(), first);
  // The count of executions is not reset: the second call sends once.
  EXPECT_EQ(server.requests().size(), 4u);
  EXPECT_EQ(c.client.getConnMgr()
                .findGroup("localhost", std::to_string(server.port).c_str(), GetParam() != "")
                ->usedCount(),
            1u);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, HttpClientTest, ::testing::Values("", "localhost"),
                         [](const ::testing::TestParamInfo<std::string>& p) {
                           return p.param.empty() ? std::string("Http") : std::string("Https");
                         });

TEST(HttpClient, HttpsIsNeverRedirectedToHttp) {
  Server tls("localhost");
  Server plain;
  Client c;
  const std::string quoted = quote(plain.url("/f8193"));
  // Whatever the redirect code.
  for (const char* code : {"301", "302", "303", "307", "308"}) {
    uint32_t status = 0;
    EXPECT_EQ(c.get(tls.url(std::string("/redirect/") + code + "/" + quoted), &status),
              "moved\n")
        << code;
    EXPECT_EQ(status, static_cast<uint32_t>(std::stoi(code)));
  }
  EXPECT_TRUE(plain.requests().empty());
}

TEST(HttpClient, WrongHostCertificateRefusedBeforeAnyByte) {
  Server server("other");
  Client c;
  uint32_t status = 0;
  EXPECT_EQ(c.get(server.url("/empty"), &status), "");
  EXPECT_EQ(status, static_cast<uint32_t>(cERR_HTTP_CERTVERIFICATION));
  EXPECT_EQ(c.cb.certPrompts, 1);
  EXPECT_EQ(c.cb.lastCode, 62);  // X509_V_ERR_HOSTNAME_MISMATCH
  EXPECT_EQ(c.cb.lastCertHost, "localhost");
  EXPECT_TRUE(c.cb.sawCertificate);
  // Accepted: sent once, and remembered for the server.
  c.cb.acceptCert = true;
  EXPECT_EQ(c.get(server.url("/f8193"), &status).size(), 8193u);
  EXPECT_EQ(status, 200u);
  EXPECT_EQ(c.get(server.url("/f8193"), &status).size(), 8193u);
  EXPECT_EQ(c.cb.certPrompts, 2);
  const std::vector<std::string> lines = server.requests();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "REQ GET /f8193 AUTH -");
}

TEST(HttpClient, ConnectionFailuresAreErrors) {
  Client c;
  inettest::Peer closed(false);  // bound, not listening: refused
  uint32_t status = 0;
  try {
    c.get("http://127.0.0.1:" + closed.portText() + "/x", &status);
    ADD_FAILURE() << "a refused connection did not throw";
  } catch (const palException& e) {
    EXPECT_EQ(e.osError, static_cast<uint32_t>(ECONNREFUSED));
  }
  try {
    c.get("http://no-such-host.invalid/x", &status);
    ADD_FAILURE() << "an unresolvable host did not throw";
  } catch (const palException& e) {
    EXPECT_GE(e.error, cERR_INET_UNKNOWN);
    EXPECT_LE(e.error, cERR_INET_NOPROTOOPT);
  }
  EXPECT_PAL_CODE(c.get("ftp://localhost/x", &status), cERR_HTTP_UNSUPPORTEDSCHEME);
  // TLS spoken to a plain server, and a body cut short.
  Server plain;
  EXPECT_PAL_CODE(c.get("https://localhost:" + std::to_string(plain.port) + "/empty", &status),
                  cERR_INET_SSLCONNECT);
  EXPECT_PAL_CODE(c.get(plain.url("/cut"), &status), cERR_HTTP_PREMATURECLOSE);
  EXPECT_EQ(status, 200u);
  httpGetRequest none(c.client, nullptr, true);
  EXPECT_STREQ(none.getReqUrl(), "");
  EXPECT_PAL_CODE(c.client.executeRequest(none, kNoLimit), cERR_HTTP_INVALIDURL);
}

TEST(HttpClient, BytesBeyondABodyAreNeverTakenForTheNextResponse) {
  // The first answer carries more than its Content-Length: what follows it
  // must not answer the next request sent on that connection.
  const std::string smuggled =
      "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi"
      "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nevil";
  // The peer closes after a good answer; saying so keeps the client from
  // racing that close with a request of its own.
  const std::string good = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\ngood";
  auto conn = [](const std::string& bytes, bool waitForClose) {
    return "[{\"recv\": \"head\"}, {\"send\": " + httptest::js(bytes) + "}" +
           (waitForClose ? ", {\"eof\": true}" : "") + "]";
  };
  const std::string smuggled299 =
      "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi"
      "HTTP/1.1 299 Evil\r\nContent-Length: 4\r\n\r\nevil";
  // The same within one operation: a redirect sent again on the connection.
  const std::string redirect =
      "HTTP/1.1 302 Found\r\nLocation: /y\r\nContent-Length: 0\r\n\r\n"
      "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nevil";
  httptest::ScriptPeer peer({conn(smuggled, true), conn(good, false), conn(redirect, true),
                             conn(good, false), conn(smuggled299, true), conn(good, false)});
  Client c;
  uint32_t status = 0;
  const std::string url = "http://localhost:" + peer.port + "/x";
  EXPECT_EQ(c.get(url, &status), "hi");
  EXPECT_EQ(c.get(url, &status), "good");
  EXPECT_EQ(status, 200u);
  EXPECT_EQ(c.get(url, &status), "good");
  EXPECT_EQ(status, 200u);
  // And between the repetitions of one request (their bodies are dropped).
  httpRequest repeated(&c.client, c.client.createOperation());
  repeated.setRequest("GET", url.c_str(), nullptr, httpMsgHeader::cHttp11, 2);
  httpOperation& op = *static_cast<httpOperation*>(repeated.getOperation());
  c.client.executeRequest(repeated, kNoLimit);
  EXPECT_EQ(op.getExecutions(), 2u);
  EXPECT_EQ(op.getStatusCode(), 200u) << "the second answer came from the first one's bytes";
}

TEST(HttpClient, UserInformationNeverReachesTheTraces) {
  Server server;
  Client c;
  uint32_t status = 0;
  std::string text;
  {
    inettest::TraceCapture capture(0xFFFF);
    EXPECT_EQ(c.get("http://urluser:urlsecret@localhost:" + std::to_string(server.port) +
                        "/userinfo",
                    &status)
                  .size(),
              8193u);
    c.get(server.url("/auth/empty"), &status);
    text = capture.text();
  }
  EXPECT_EQ(status, 200u);
  // The caller's user information, the Location's and the credentials
  // appear nowhere, the received header fields included.
  for (const char* secret : {"urluser", "urlsecret", "locsecret", "dXNlcjpzZWNyZXQ="})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  const size_t redirect = text.find("lead to redirection to Location: ");
  ASSERT_NE(redirect, std::string::npos);
  const std::string target = text.substr(redirect, text.find('\n', redirect) - redirect);
  EXPECT_EQ(target.find("locsecret"), std::string::npos) << target;
  EXPECT_NE(target.find("/f8193"), std::string::npos) << target;
}

TEST(HttpClient, EmptyStackFinishesAtOnce) {
  Client c;
  httpGetRequest request(c.client, "http://localhost/", true);
  EXPECT_EQ(request.operation().processTask(), async::cReqFinished);
}

TEST(HttpClient, SilentServerEndsWithTimeout) {
  Server server;
  Client c(300);
  const auto start = std::chrono::steady_clock::now();
  uint32_t status = 0;
  EXPECT_PAL_CODE(c.get(server.url("/silent"), &status), cERR_INET_TIMEDOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(290));
}

}  // namespace
