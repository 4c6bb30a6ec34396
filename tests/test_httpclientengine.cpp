// The client protocol engine against scripted peers on 127.0.0.1: the exact
// request bytes, the response head grammar and limits, body framing and
// codings, the connection rule, the certificate gate and the proxy tunnel.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http_engine_testutil.h"
#include "pal/asynchttpclient.h"
#include "pal/palexception.h"
#include "tls_testutil.h"

using namespace tavi::pal;
using namespace tavi::pal::inet;
using httptest::js;
using httptest::ScriptPeer;
using tlstest::Certs;
using tlstest::ContextRef;

namespace {

const std::string kEnd = "\r\n\r\n";

// A client as the operation drives the engine: open and send, write the
// body, read the head; then body reads on demand.
class Client : public async::asyncProtocol {
 public:
  Client(const std::string& host, const std::string& port, bool secure = false,
         const base::SecContext* ctx = nullptr)
      : conn(host.c_str(), port.c_str(), secure, ctx), engine(&config, &cache) {
    engine.setConnection(&conn);
  }
  async::eRequest onInit(async::asyncProcessor*) override { return async::cReqDone; }

  // One execution up to the response head; how the run ended.
  async::eRequest execute(const asyncHttpRequest& request, int64_t bodyLength = 0,
                          const std::string& body = std::string()) {
    engine.prepareExchange(request, bodyLength);
    m_Body = body;
    engine.setRequestBody(reinterpret_cast<const unsigned char*>(m_Body.data()),
                          static_cast<int32_t>(m_Body.size()));
    processor.push(this, &Client::onSent);
    return httptest::drive(processor, conn, engine.onOpen(&processor));
  }
  async::eRequest get(const std::string& url, const char* method = "GET") {
    asyncHttpRequest request;
    request.setRequest(method, url.c_str(), httpMsgHeader::cHttp11, nullptr);
    return execute(request);
  }

  // The whole body in blocks of the given size.
  std::string readBody(int block = 8192) {
    std::string out;
    std::vector<unsigned char> buf(static_cast<size_t>(block));
    for (;;) {
      int len = block;
      const async::eRequest r = httptest::drive(
          processor, conn,
          engine.execReadResponseBody(&processor, buf.data(), &len, this,
                                      static_cast<async::tStep>(&Client::onBlock)));
      EXPECT_EQ(r, async::cReqFinished);
      if (r != async::cReqFinished || len == 0) return out;
      out.append(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(len));
    }
  }
  void discardBody() {
    EXPECT_EQ(httptest::drive(processor, conn,
                              engine.execDiscardResponseBody(
                                  &processor, this, static_cast<async::tStep>(&Client::onBlock))),
              async::cReqFinished);
  }
  std::string field(const char* name) const {
    base::inetHeaderFields::tBodyPos pos;
    std::string body = "<absent>";
    if (engine.getResponseHeader().getFirstFieldBody(name, pos))
      engine.getResponseHeader().getNextFieldBody(name, pos, body);
    return body;
  }

  httpConfiguration config;
  httpClientCacheMgr cache;
  inetStreamConn conn;
  asyncHttpClientProtocol engine;
  async::asyncProcessor processor;

 private:
  async::eRequest onSent(async::asyncProcessor* p) {
    if (engine.getStatusCode() != 0) return async::cReqFinished;  // the gate refused
    p->push(this, &Client::onBodySent);
    return engine.execSendRequestBody(p);
  }
  async::eRequest onBodySent(async::asyncProcessor* p) {
    p->push(this, &Client::onHead);
    return engine.execReadResponseHeader(p);
  }
  async::eRequest onHead(async::asyncProcessor*) { return async::cReqFinished; }

 public:
  async::eRequest onBlockStep(async::asyncProcessor*) { return async::cReqFinished; }

 private:
  async::eRequest onBlock(async::asyncProcessor*) { return async::cReqFinished; }

  std::string m_Body;
};

eError codeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const palException& e) {
    return e.error;
  }
  return cERR_OK;
}

// A connection that reads one request head and answers with bytes.
std::string answer(const std::string& bytes) {
  return "[{\"recv\": \"head\"}, {\"send\": " + js(bytes) + "}]";
}

std::string sampleData(size_t size) {
  std::string s;
  uint32_t x = 777;
  while (s.size() < size) {
    x = x * 1103515245u + 12345u;
    s += "row " + std::to_string(x % 10007) + ", ";
  }
  s.resize(size);
  return s;
}

}  // namespace

TEST(EngineRequestHead, ExactBytesOnTheWire) {
  struct Case {
    std::string name;
    std::function<void(asyncHttpRequest&, Client&, const std::string& port)> setUp;
    std::string method;
    std::string path;  // appended to http://localhost:<port>
    std::string expected;  // <port> stands for the port
    int64_t bodyLength;
    std::string body;
  };
  const std::string ok = "HTTP/1.1 204 No Content" + kEnd;
  std::vector<Case> cases = {
      {"caller fields, generated fields, map order, no fragment",
       [](asyncHttpRequest& r, Client&, const std::string&) {
         r.getHeader().addField("User-Agent", "tavi/1");
         r.getHeader().addField("host", "evil.example");  // never copied
         r.getHeader().addField("X-Bad", "a\r\nInjected: 1");  // refused
       },
       "GET", "/a/b%20c?x=1&y=2#frag",
       "GET /a/b%20c?x=1&y=2 HTTP/1.1\r\nAccept-Encoding: gzip,deflate\r\nHost: localhost:<port>\r\n"
       "TE: gzip,deflate\r\nUser-Agent: tavi/1\r\n\r\n",
       0, ""},
      {"coding masks 1 and 2",
       [](asyncHttpRequest& r, Client&, const std::string&) {
         r.setCEComp2Use(1);
         r.setTEComp2Use(2);
       },
       "GET", "/", "GET / HTTP/1.1\r\nAccept-Encoding: gzip\r\nHost: localhost:<port>\r\nTE: deflate\r\n\r\n",
       0, ""},
      {"masks 0, Host suppressed, no path",
       [](asyncHttpRequest& r, Client&, const std::string&) {
         r.setCEComp2Use(0);
         r.setTEComp2Use(0);
         r.suppressHostHF(true);
       },
       "GET", "", "GET / HTTP/1.1\r\n\r\n", 0, ""},
      {"OPTIONS without path",
       [](asyncHttpRequest& r, Client&, const std::string&) {
         r.setCEComp2Use(0);
         r.setTEComp2Use(0);
       },
       "OPTIONS", "?q=1", "OPTIONS * HTTP/1.1\r\nContent-Length: 0\r\nHost: localhost:<port>\r\n\r\n",
       0, ""},
      {"OPTIONS with path keeps no query",
       [](asyncHttpRequest& r, Client&, const std::string&) {
         r.setCEComp2Use(0);
         r.setTEComp2Use(0);
       },
       "OPTIONS", "/a?q=1", "OPTIONS /a HTTP/1.1\r\nContent-Length: 0\r\nHost: localhost:<port>\r\n\r\n",
       0, ""},
      {"announced body",
       [](asyncHttpRequest& r, Client&, const std::string&) {
         r.setCEComp2Use(0);
         r.setTEComp2Use(0);
       },
       "POST", "/up", "POST /up HTTP/1.1\r\nContent-Length: 10\r\nHost: localhost:<port>\r\n\r\n",
       10, "0123456789"},
      {"cached credentials under a leading path",
       [](asyncHttpRequest& r, Client& c, const std::string& port) {
         r.setCEComp2Use(0);
         r.setTEComp2Use(0);
         c.cache.m_Credentials.push_back({0, "dXNlcjpwdw=="});
         c.cache.m_CredentialIndex["http://localhost:" + port + "/"]["/repo"] = 0;
       },
       "GET", "/repo/a/b",
       "GET /repo/a/b HTTP/1.1\r\nAuthorization: Basic dXNlcjpwdw==\r\nHost: localhost:<port>\r\n\r\n",
       0, ""},
      {"no credentials for another path",
       [](asyncHttpRequest& r, Client& c, const std::string& port) {
         r.setCEComp2Use(0);
         r.setTEComp2Use(0);
         c.cache.m_Credentials.push_back({0, "dXNlcjpwdw=="});
         c.cache.m_CredentialIndex["http://localhost:" + port + "/"]["/repo"] = 0;
       },
       "GET", "/other", "GET /other HTTP/1.1\r\nHost: localhost:<port>\r\n\r\n", 0, ""},
  };
  std::vector<std::string> conns;
  for (const Case& c : cases)
    conns.push_back(c.bodyLength > 0
                        ? "[{\"recv\": \"head\"}, {\"recv\": " + std::to_string(c.bodyLength) +
                              "}, {\"send\": " + js(ok) + "}]"
                        : answer(ok));
  ScriptPeer peer(conns);
  for (const Case& c : cases) {
    Client client("localhost", peer.port);
    asyncHttpRequest request;
    request.setRequest(c.method.c_str(), ("http://localhost:" + peer.port + c.path).c_str(),
                       httpMsgHeader::cHttp11, nullptr);
    c.setUp(request, client, peer.port);
    EXPECT_EQ(client.execute(request, c.bodyLength, c.body), async::cReqFinished) << c.name;
    peer.expect("CONN");
    std::string expected = c.expected;
    const size_t at = expected.find("<port>");
    if (at != std::string::npos) expected.replace(at, 6, peer.port);
    EXPECT_EQ(peer.expect("REQ"), expected) << c.name;
    if (c.bodyLength > 0) {
      EXPECT_EQ(peer.expect("BODY"), c.body) << c.name;
    }
    EXPECT_EQ(client.engine.getStatusCode(), 204u) << c.name;
    EXPECT_EQ(client.engine.getProcessingState(), asyncHttpClientProtocol::cStateHeadRead);
  }
}

TEST(EngineRequestHead, HostWithoutExplicitPortAndAbsoluteFormThroughAProxy) {
  ScriptPeer peer({answer("HTTP/1.1 204 No Content" + kEnd)});
  // The proxy is the peer; the URL names a host the proxy resolves.
  Client client("127.0.0.1", peer.port);
  client.config.proxyHost = "127.0.0.1";
  client.config.proxyPort = peer.port;
  asyncHttpRequest request;
  request.setRequest("GET", "http://user:secret@example.test/a/b?q=1#frag",
                     httpMsgHeader::cHttp11, nullptr);
  request.setCEComp2Use(0);
  request.setTEComp2Use(0);
  EXPECT_EQ(client.execute(request), async::cReqFinished);
  peer.expect("CONN");
  EXPECT_EQ(peer.expect("REQ"),
            "GET http://example.test/a/b?q=1 HTTP/1.1\r\nHost: example.test\r\n\r\n");
}

TEST(EngineResponseHead, StatusAndFieldLines) {
  struct Case {
    std::string name;
    std::string response;
    eError error;
    uint32_t status;
    std::string reason;
    std::function<void(Client&)> check;
  };
  const std::string empty = "Content-Length: 0" + kEnd;
  const std::string longName(4096 - 4, 'x');
  std::string fields129, fields130;
  // With the Content-Length line below: 129 and 130 field lines.
  for (int i = 0; i < 128; ++i) fields129 += "F" + std::to_string(i) + ": v\r\n";
  fields130 = fields129 + "F128: v\r\n";
  std::vector<Case> cases = {
      {"five empty lines first", "\r\n\r\n\r\n\r\n\r\nHTTP/1.1 200 OK\r\n" + empty, cERR_OK, 200, "OK",
       nullptr},
      {"six empty lines first", "\r\n\r\n\r\n\r\n\r\n\r\nHTTP/1.1 200 OK\r\n" + empty,
       cERR_HTTP_TOOMANYEMPTYLINES, 62006, "", nullptr},
      {"lower-case protocol", "http/1.0 404 Not Found\r\n" + empty, cERR_OK, 404, "Not Found",
       [](Client& c) {
         EXPECT_EQ(c.engine.getResponseMajor(), 1);
         EXPECT_EQ(c.engine.getResponseMinor(), 0);
       }},
      {"no blank after the code", "HTTP/1.1 200\r\n" + empty, cERR_OK, 200, "", nullptr},
      {"one blank after the code", "HTTP/1.1 200 \r\n" + empty, cERR_OK, 200, "", nullptr},
      {"tabs and inner blanks", "HTTP/1.1\t500\tInternal  Server Error\r\n" + empty, cERR_OK, 500,
       "Internal  Server Error", nullptr},
      {"no slash", "HTTP1.1 200 OK\r\n" + empty, cERR_HTTP_INVALIDREQUESTLINE, 62018, "", nullptr},
      {"other protocol", "HTTPS/1.1 200 OK\r\n" + empty, cERR_HTTP_INVALIDREQUESTLINE, 62018, "",
       nullptr},
      {"status line of 4096 bytes", "HTTP/1.1 200 " + std::string(4083, 'r') + "\r\n" + empty,
       cERR_HTTP_CONNECTIONFAILED, 62016, "", nullptr},
      {"field line of 4095 bytes", "HTTP/1.1 200 OK\r\n" + longName + ": v\r\n" + empty, cERR_OK,
       200, "OK", [&](Client& c) { EXPECT_EQ(c.field(longName.c_str()), "v"); }},
      {"field line of 4096 bytes", "HTTP/1.1 200 OK\r\n" + longName + ": vv\r\n" + empty,
       cERR_HTTP_HEADERTOOLONG, 200, "OK", nullptr},
      {"129 field lines", "HTTP/1.1 200 OK\r\n" + fields129 + empty, cERR_OK, 200, "OK",
       [](Client& c) { EXPECT_EQ(c.field("F127"), "v"); }},
      {"130 field lines", "HTTP/1.1 200 OK\r\n" + fields130 + empty, cERR_HTTP_HEADERTOOLONG, 200,
       "OK", nullptr},
      {"values keep trailing blanks, may be empty",
       "HTTP/1.1 200 OK\r\nX-Len:   512  \r\nX-Empty:\r\nX-Quote: \"a b\"\r\nX-C\rR: 1\r\n" + empty,
       cERR_OK, 200, "OK",
       [](Client& c) {
         EXPECT_EQ(c.field("x-len"), "512  ");
         EXPECT_EQ(c.field("X-Empty"), "");
         EXPECT_EQ(c.field("X-Quote"), "\"a b\"");
         EXPECT_EQ(c.field("X-CR"), "1");
       }},
      {"folded lines join", "HTTP/1.1 200 OK\r\nFoo: a\r\n b\r\n\t c\r\nBar: 1\r\n" + empty,
       cERR_OK, 200, "OK",
       [](Client& c) {
         EXPECT_EQ(c.field("Foo"), "a b c");
         EXPECT_EQ(c.field("Bar"), "1");
       }},
      {"folding without a field", "HTTP/1.1 200 OK\r\n b\r\n" + empty, cERR_HTTP_INVALIDHEADERLINE,
       200, "OK", nullptr},
      {"line starting with a colon", "HTTP/1.1 200 OK\r\n: b\r\n" + empty,
       cERR_HTTP_INVALIDHEADERLINE, 200, "OK", nullptr},
      {"line without a colon", "HTTP/1.1 200 OK\r\nnocolon\r\n" + empty,
       cERR_HTTP_INVALIDHEADERLINE, 200, "OK", nullptr},
      {"closed inside the head", "HTTP/1.1 200 OK\r\nA: 1\r\n", cERR_HTTP_CONNECTIONFAILED, 200,
       "OK", nullptr},
      // The status code shares its word with the engine's own error codes:
      // a code that is not three digits is no answer (a server's "0" or
      // "62014" must not pass for success or for a refused certificate).
      {"status code without digits", "HTTP/1.1 OK fine\r\n" + empty,
       cERR_HTTP_INVALIDREQUESTLINE, 62018, "", nullptr},
      {"status code 0", "HTTP/1.1 0 OK\r\n" + empty, cERR_HTTP_INVALIDREQUESTLINE, 62018, "",
       nullptr},
      {"status code 99", "HTTP/1.1 99 OK\r\n" + empty, cERR_HTTP_INVALIDREQUESTLINE, 62018, "",
       nullptr},
      {"status code 1000", "HTTP/1.1 1000 OK\r\n" + empty, cERR_HTTP_INVALIDREQUESTLINE, 62018,
       "", nullptr},
      {"status code of an engine error", "HTTP/1.1 62014 Invalid Certificate\r\n" + empty,
       cERR_HTTP_INVALIDREQUESTLINE, 62018, "", nullptr},
      {"status code 999", "HTTP/1.1 999 Odd\r\n" + empty, cERR_OK, 999, "Odd", nullptr},
      {"interim answers are skipped",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </x>\r\n\r\n"
       "HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok",
       cERR_OK, 201, "Created",
       [](Client& c) {
         EXPECT_EQ(c.field("Link"), "<absent>");
         EXPECT_EQ(c.readBody(), "ok");
       }},
  };
  std::vector<std::string> conns;
  for (const Case& c : cases) conns.push_back(answer(c.response));
  ScriptPeer peer(conns);
  for (const Case& c : cases) {
    Client client("localhost", peer.port);
    const eError e = codeOf([&] { client.get("http://localhost:" + peer.port + "/"); });
    peer.expect("CONN");
    peer.expect("REQ");
    EXPECT_EQ(e, c.error) << c.name;
    EXPECT_EQ(client.engine.getStatusCode(), c.status) << c.name;
    if (e == cERR_OK) {
      EXPECT_EQ(client.engine.getReasonPhrase(), c.reason) << c.name;
      if (c.check) c.check(client);
    }
  }
}

TEST(EngineResponseHead, InterimAnswersCountAgainstTheHeadLimit) {
  // Interim answers are read and dropped through the processor, not one call
  // deeper each; their lines count with the final head's field lines, so an
  // endless stream of them ends with the head limit.
  auto interim = [](int count, const std::string& fields) {
    std::string out;
    for (int i = 0; i < count; ++i) out += "HTTP/1.1 100 Continue\r\n" + fields + "\r\n";
    return out;
  };
  const std::string final = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  std::string fields40;
  for (int i = 0; i < 40; ++i) fields40 += "F" + std::to_string(i) + ": v\r\n";
  struct Case {
    std::string name;
    std::string response;
    eError error;
  } cases[] = {
      {"100 bare interim answers", interim(100, "") + final, cERR_OK},
      {"20000 bare interim answers", interim(20000, ""), cERR_HTTP_HEADERTOOLONG},
      {"interim fields count too", interim(70, "X: 1\r\n") + final, cERR_HTTP_HEADERTOOLONG},
      {"interim lines and final fields share the limit",
       interim(100, "") + "HTTP/1.1 200 OK\r\n" + fields40 + "Content-Length: 0\r\n\r\n",
       cERR_HTTP_HEADERTOOLONG},
  };
  std::vector<std::string> conns;
  for (const Case& c : cases) conns.push_back(answer(c.response));
  ScriptPeer peer(conns);
  for (const Case& c : cases) {
    Client client("localhost", peer.port);
    EXPECT_EQ(codeOf([&] { client.get("http://localhost:" + peer.port + "/"); }), c.error)
        << c.name;
    peer.expect("CONN");
    peer.expect("REQ");
    if (c.error == cERR_OK) {
      EXPECT_EQ(client.engine.getStatusCode(), 200u) << c.name;
      EXPECT_EQ(client.readBody(), "ok") << c.name;
    }
  }
}

TEST(EngineBody, FramingAndCodings) {
  const std::string data = sampleData(20000);
  struct Case {
    std::string name;
    std::string respond;  // JSON object of the "respond" step
    std::string expected;
    eError error;
    const char* method;
  };
  auto respond = [&](const std::string& head, const std::string& coding, const std::string& frame,
                     const std::string& extra = "") {
    return "{\"head\": " + js(head) + ", \"data\": " + js(data) + ", \"coding\": \"" + coding +
           "\", \"frame\": \"" + frame + "\", \"chunk\": 777" + extra + "}";
  };
  const std::vector<Case> cases = {
      {"length", respond("HTTP/1.1 200 OK", "", "length"), data, cERR_OK, "GET"},
      {"chunked", respond("HTTP/1.1 200 OK", "", "chunked"), data, cERR_OK, "GET"},
      {"close-framed", respond("HTTP/1.0 200 OK", "", "close"), data, cERR_OK, "GET"},
      {"gzip content over length",
       respond("HTTP/1.1 200 OK\r\nContent-Encoding: gzip", "gzip", "length"), data, cERR_OK, "GET"},
      {"gzip transfer coding over chunks",
       respond("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip", "gzip", "chunked"), data, cERR_OK,
       "GET"},
      {"zlib-wrapped deflate", respond("HTTP/1.1 200 OK\r\nContent-Encoding: deflate", "zlib", "length"),
       data, cERR_OK, "GET"},
      {"raw deflate", respond("HTTP/1.1 200 OK\r\nContent-Encoding: deflate", "raw", "chunked"),
       data, cERR_OK, "GET"},
      {"identity with length", respond("HTTP/1.1 200 OK\r\nTransfer-Encoding: identity", "", "length"),
       data, cERR_OK, "GET"},
      {"length cut", respond("HTTP/1.1 200 OK", "", "length", ", \"cut\": 5000"), "",
       cERR_HTTP_PREMATURECLOSE, "GET"},
      {"chunks cut", respond("HTTP/1.1 200 OK", "", "chunked", ", \"cut\": 5000"), "",
       cERR_HTTP_PREMATURECLOSE, "GET"},
      {"gzip in several members",
       respond("HTTP/1.1 200 OK\r\nContent-Encoding: gzip", "gzip", "chunked", ", \"members\": 5"),
       data, cERR_OK, "GET"},
      {"gzip members over length",
       respond("HTTP/1.1 200 OK\r\nContent-Encoding: gzip", "gzip", "length", ", \"members\": 2"),
       data, cERR_OK, "GET"},
      {"gzip cut", respond("HTTP/1.1 200 OK\r\nContent-Encoding: gzip", "gzip", "close", ", \"cut\": 300"),
       "", cERR_HTTP_PREMATURECLOSE, "GET"},
      {"HEAD has no body", respond("HTTP/1.1 200 OK", "", "close", ", \"cut\": 0"), "", cERR_OK,
       "HEAD"},
  };
  std::vector<std::string> conns;
  for (const Case& c : cases) conns.push_back("[{\"recv\": \"head\"}, {\"respond\": " + c.respond + "}]");
  ScriptPeer peer(conns);
  for (const Case& c : cases) {
    Client client("localhost", peer.port);
    EXPECT_EQ(client.get("http://localhost:" + peer.port + "/f", c.method), async::cReqFinished);
    peer.expect("CONN");
    peer.expect("REQ");
    std::string got;
    EXPECT_EQ(codeOf([&] { got = client.readBody(3000); }), c.error) << c.name;
    if (c.error == cERR_OK) {
      EXPECT_TRUE(got == c.expected) << c.name << ": " << got.size();
    }
  }
}

std::string repeatedCoding(const std::string& coding, int times) {
  std::string out = coding;
  for (int i = 1; i < times; ++i) out += "," + coding;
  return out;
}

long peakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(EngineBody, ACompressionBombIsReadBlockByBlock) {
  // 128 MB of one byte, about 128 KB on the wire: the decoders expand it
  // into the reader's block only, so memory stays flat.
  const long expanded = 128L * 1024 * 1024;
  ScriptPeer peer({"[{\"recv\": \"head\"}, {\"respond\": {\"head\": " +
                   js("HTTP/1.1 200 OK\r\nContent-Encoding: gzip") +
                   ", \"data\": " + js(std::string(65536, 'A')) +
                   ", \"repeat\": 2048, \"coding\": \"gzip\", \"frame\": \"chunked\", "
                   "\"chunk\": 4000}}]"});
  Client client("localhost", peer.port);
  EXPECT_EQ(client.get("http://localhost:" + peer.port + "/bomb"), async::cReqFinished);
  peer.expect("CONN");
  peer.expect("REQ");
  const long before = peakRssKb();
  std::vector<unsigned char> buf(8192);
  long total = 0;
  bool sameByte = true;
  for (;;) {
    int len = static_cast<int>(buf.size());
    ASSERT_EQ(httptest::drive(client.processor, client.conn,
                              client.engine.execReadResponseBody(
                                  &client.processor, buf.data(), &len, &client,
                                  static_cast<async::tStep>(&Client::onBlockStep))),
              async::cReqFinished);
    ASSERT_LE(len, 8192);
    if (len == 0) break;
    sameByte = sameByte && buf[0] == 'A' && buf[static_cast<size_t>(len) - 1] == 'A';
    total += len;
  }
  EXPECT_EQ(total, expanded);
  EXPECT_TRUE(sameByte);
  EXPECT_LT(peakRssKb() - before, 16L * 1024) << "peak RSS grew while reading";
}

TEST(EngineBody, UnsupportedCodingsAndNoBodyStatuses) {
  struct Case {
    std::string head;
    eError error;
    bool chain;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip , chunked", cERR_HTTP_ENCODINGNOTSUPPORTED, false},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked,,gzip", cERR_HTTP_ENCODINGNOTSUPPORTED, false},
      {"HTTP/1.1 200 OK\r\nContent-Encoding: compress", cERR_HTTP_ENCODINGNOTSUPPORTED, false},
      {"HTTP/1.1 200 OK\r\nContent-Encoding: br", cERR_HTTP_ENCODINGNOTSUPPORTED, false},
      {"HTTP/1.1 204 No Content\r\nContent-Length: 10", cERR_OK, false},
      {"HTTP/1.1 304 Not Modified\r\nContent-Length: 10", cERR_OK, false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 12", cERR_OK, true},
      // Each coding is one decoder reading from the next: a server's long
      // list must not stack them without end (memory, depth of the reads).
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nContent-Encoding: gzip, gzip, gzip, gzip, gzip, gzip",
       cERR_HTTP_ENCODINGNOTSUPPORTED, false},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, gzip, gzip, chunked\r\nContent-Encoding: deflate, gzip",
       cERR_HTTP_ENCODINGNOTSUPPORTED, false},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: " + repeatedCoding("chunked", 400),
       cERR_HTTP_ENCODINGNOTSUPPORTED, false},
  };
  std::vector<std::string> conns;
  for (const Case& c : cases) conns.push_back(answer(c.head + kEnd));
  ScriptPeer peer(conns);
  for (const Case& c : cases) {
    Client client("localhost", peer.port);
    EXPECT_EQ(codeOf([&] { client.get("http://localhost:" + peer.port + "/"); }), c.error) << c.head;
    peer.expect("CONN");
    peer.expect("REQ");
    if (c.error != cERR_OK) {
      EXPECT_EQ(client.engine.getStatusCode(), 62012u) << c.head;
    }
    if (c.error == cERR_OK) {
      EXPECT_EQ(client.engine.getInputChain() != nullptr, c.chain) << c.head;
    }
    if (c.chain) {
      EXPECT_EQ(client.engine.getInputChain()->getLength(), 12);
    }
  }
}

TEST(EngineBody, ContentLengthIsOneDecimalNumber) {
  struct Case {
    std::string fields;
    int64_t length;  // -1: the response is refused
  } cases[] = {
      {"Content-Length: 12", 12},
      {"Content-Length:   12  ", 12},
      {"Content-Length: 12, 12", 12},
      {"Content-Length: 12\r\nContent-Length: 12", 12},
      {"Content-Length: 0", 0},
      {"Content-Length: 9223372036854775807", INT64_MAX},
      {"Content-Length: -5", -1},
      {"Content-Length: -9223372036854775808", -1},
      {"Content-Length: abc", -1},
      {"Content-Length: ", -1},
      {"Content-Length: 0x10", -1},
      {"Content-Length: 12abc", -1},
      {"Content-Length: +12", -1},
      {"Content-Length: 1 2", -1},
      {"Content-Length: 18446744073709551626", -1},
      {"Content-Length: 9223372036854775808", -1},
      {"Content-Length: 107\r\nContent-Length: 215", -1},
      {"Content-Length: 107\r\nContent-Length: 107\r\nContent-Length: 215", -1},
      {"Content-Length: 107, 215", -1},
      {"Content-Length: 107,", -1},
  };
  std::vector<std::string> conns;
  for (const Case& c : cases) conns.push_back(answer("HTTP/1.1 200 OK\r\n" + c.fields + kEnd));
  ScriptPeer peer(conns);
  for (const Case& c : cases) {
    Client client("localhost", peer.port);
    const eError e = codeOf([&] { client.get("http://localhost:" + peer.port + "/"); });
    peer.expect("CONN");
    peer.expect("REQ");
    if (c.length < 0) {
      EXPECT_EQ(e, cERR_HTTP_INVALIDREQUESTLINE) << c.fields;
      EXPECT_EQ(client.engine.getStatusCode(), 62018u) << c.fields;
      EXPECT_NE(client.engine.getProcessingState(), asyncHttpClientProtocol::cStateHeadRead)
          << c.fields << ": no body may be read";
    } else {
      ASSERT_EQ(e, cERR_OK) << c.fields;
      ASSERT_NE(client.engine.getInputChain(), nullptr) << c.fields;
      EXPECT_EQ(client.engine.getInputChain()->getLength(), c.length) << c.fields;
    }
  }
}

TEST(EngineBody, OnlyOfferedCodingsAreDecoded) {
  // Two gzip layers of 64 KB of one byte: small on the wire, large decoded.
  const std::string data(65536, 'A');
  struct Case {
    std::string name;
    uint32_t ce, te;  // the request's masks: 1 gzip, 2 deflate
    std::string respond;
    bool decoded;
  } cases[] = {
      {"gzip content, nothing offered", 0, 0,
       "{\"head\": " + js("HTTP/1.1 200 OK\r\nContent-Encoding: gzip") + ", \"data\": " + js(data) +
           ", \"coding\": \"gzip\"}",
       false},
      {"deflate content, gzip offered", 1, 3,
       "{\"head\": " + js("HTTP/1.1 200 OK\r\nContent-Encoding: deflate") + ", \"data\": " +
           js(data) + ", \"coding\": \"zlib\"}",
       false},
      {"gzip transfer coding, nothing offered", 3, 0,
       "{\"head\": " + js("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip") + ", \"data\": " +
           js(data) + ", \"coding\": \"gzip\", \"frame\": \"chunked\"}",
       false},
      {"gzip content, gzip offered", 1, 0,
       "{\"head\": " + js("HTTP/1.1 200 OK\r\nContent-Encoding: gzip") + ", \"data\": " + js(data) +
           ", \"coding\": \"gzip\"}",
       true},
      {"deflate transfer coding, deflate offered", 0, 2,
       "{\"head\": " + js("HTTP/1.1 200 OK\r\nTransfer-Encoding: deflate") +
           ", \"data\": " + js(data) + ", \"coding\": \"raw\", \"frame\": \"chunked\"}",
       true},
  };
  std::vector<std::string> conns;
  for (const Case& c : cases) conns.push_back("[{\"recv\": \"head\"}, {\"respond\": " + c.respond + "}]");
  // Stacked gzip layers to a download that offered nothing: refused at the
  // head, and the request asked for no coding.
  conns.push_back(answer(
      "HTTP/1.1 200 OK\r\nContent-Encoding: gzip, gzip\r\nContent-Length: 5\r\n\r\nxxxxx"));
  ScriptPeer peer(conns);
  for (const Case& c : cases) {
    Client client("localhost", peer.port);
    asyncHttpRequest request;
    request.setRequest("GET", ("http://localhost:" + peer.port + "/").c_str(),
                       httpMsgHeader::cHttp11, nullptr);
    request.setCEComp2Use(c.ce);
    request.setTEComp2Use(c.te);
    const eError e = codeOf([&] { client.execute(request); });
    peer.expect("CONN");
    peer.expect("REQ");
    if (c.decoded) {
      EXPECT_EQ(e, cERR_OK) << c.name;
      EXPECT_TRUE(client.readBody() == data) << c.name;
    } else {
      EXPECT_EQ(e, cERR_HTTP_ENCODINGNOTSUPPORTED) << c.name;
      EXPECT_EQ(client.engine.getStatusCode(), 62012u) << c.name;
      EXPECT_NE(client.engine.getProcessingState(), asyncHttpClientProtocol::cStateHeadRead)
          << c.name;
    }
  }
  Client client("localhost", peer.port);
  asyncHttpRequest request;
  request.setRequest("GET", ("http://localhost:" + peer.port + "/").c_str(),
                     httpMsgHeader::cHttp11, nullptr);
  request.setCEComp2Use(0);
  request.setTEComp2Use(0);
  EXPECT_EQ(codeOf([&] { client.execute(request); }), cERR_HTTP_ENCODINGNOTSUPPORTED);
  peer.expect("CONN");
  EXPECT_EQ(peer.expect("REQ").find("Accept-Encoding"), std::string::npos);
}

TEST(EngineBody, ChunkSizeLinesAndTrailersAreBounded) {
  std::string trailers;
  for (int i = 0; i < 200; ++i) trailers += "T" + std::to_string(i) + ": v\r\n";
  std::string fewTrailers;
  for (int i = 0; i < 100; ++i) fewTrailers += "T" + std::to_string(i) + ": v\r\n";
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    std::string name;
    std::string body;
    eError error;
    std::string expected;
  } cases[] = {
      {"hex size with extension", "3;x=y\r\nabc\r\n0\r\n\r\n", cERR_OK, "abc"},
      {"0x prefix is no size", "3\r\nabc\r\n0xd7\r\n" + std::string(0xd7, 'z') + "\r\n0\r\n\r\n",
       cERR_HTTP_INVALIDCHUNK, ""},
      {"letters after the digits", "3\r\nabc\r\n2g\r\nzz\r\n0\r\n\r\n", cERR_HTTP_INVALIDCHUNK,
       ""},
      {"a word after blanks", "3 x\r\nabc\r\n0\r\n\r\n", cERR_HTTP_INVALIDCHUNK, ""},
      {"100 trailer lines", "3\r\nabc\r\n0\r\n" + fewTrailers + "\r\n", cERR_OK, "abc"},
      {"endless trailer lines", "3\r\nabc\r\n0\r\n" + trailers + "\r\n", cERR_HTTP_INVALIDCHUNK,
       ""},
  };
  std::vector<std::string> conns;
  for (const Case& c : cases) conns.push_back(answer(head + c.body));
  ScriptPeer peer(conns);
  for (const Case& c : cases) {
    Client client("localhost", peer.port);
    EXPECT_EQ(client.get("http://localhost:" + peer.port + "/"), async::cReqFinished) << c.name;
    peer.expect("CONN");
    peer.expect("REQ");
    std::string got;
    EXPECT_EQ(codeOf([&] { got = client.readBody(); }), c.error) << c.name;
    if (c.error == cERR_OK) {
      EXPECT_EQ(got, c.expected) << c.name;
    }
  }
}

// An IPv6 literal is resolved without its brackets; the Host field keeps them.
TEST(EngineRequestHead, IPv6LiteralHost) {
  ScriptPeer peer({answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nv6")}, "::1");
  if (peer.port.empty()) GTEST_SKIP() << "no IPv6 loopback here";
  Client client("[::1]", peer.port);
  asyncHttpRequest request;
  request.setRequest("GET", ("http://[::1]:" + peer.port + "/repo").c_str(),
                     httpMsgHeader::cHttp11, nullptr);
  request.setCEComp2Use(0);
  request.setTEComp2Use(0);
  EXPECT_EQ(client.execute(request), async::cReqFinished);
  peer.expect("CONN");
  EXPECT_EQ(peer.expect("REQ"), "GET /repo HTTP/1.1\r\nHost: [::1]:" + peer.port + "\r\n\r\n");
  EXPECT_EQ(client.engine.getStatusCode(), 200u);
  EXPECT_EQ(client.readBody(), "v6");
}

TEST(EngineConnection, KeepAliveDiscardAndTheCloseRule) {
  const std::string chunked3 =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2;x=y\r\nde\r\n1\r\nf\r\n0\r\n\r\n";
  const std::string small = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi";
  ScriptPeer peer({
      // Keep-alive: three exchanges on one connection, the first discarded.
      "[{\"recv\": \"head\"}, {\"send\": " + js(chunked3) + "}, {\"recv\": \"head\"}, {\"send\": " +
          js(small) + "}, {\"recv\": \"head\"}, {\"send\": " +
          js("HTTP/1.1 200 OK\r\nConnection: Keep-Alive, Close\r\nContent-Length: 2\r\n\r\nbye") +
          "}, {\"eof\": true}]",
      // HTTP/1.0 without keep-alive: the client closes, the next request
      // goes out on a fresh connection.
      "[{\"recv\": \"head\"}, {\"send\": " + js("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nhi") +
          "}, {\"eof\": true}]",
      "[{\"recv\": \"head\"}, {\"send\": " +
          js("HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nhi") +
          "}, {\"recv\": \"head\"}, {\"send\": " + js(small) + "}]",
  });
  const std::string url = "http://localhost:" + peer.port + "/x";
  {
    Client client("localhost", peer.port);
    EXPECT_EQ(client.get(url), async::cReqFinished);
    client.discardBody();
    EXPECT_TRUE(client.conn.isOpen());
    EXPECT_EQ(client.get(url), async::cReqFinished);
    EXPECT_EQ(client.readBody(), "hi");
    EXPECT_TRUE(client.conn.isOpen());
    EXPECT_EQ(client.get(url), async::cReqFinished);
    EXPECT_EQ(client.readBody(), "by");
    EXPECT_FALSE(client.conn.isOpen()) << "close is a token of the Connection list";
    EXPECT_EQ(peer.expect("CONN"), "0");
    peer.expect("REQ");
    peer.expect("REQ");
    peer.expect("REQ");
    EXPECT_EQ(peer.expect("EOF"), "");
  }
  {
    Client client("localhost", peer.port);
    EXPECT_EQ(client.get(url), async::cReqFinished);
    EXPECT_EQ(client.readBody(), "hi");
    EXPECT_FALSE(client.conn.isOpen());
    EXPECT_EQ(peer.expect("CONN"), "1");
    peer.expect("REQ");
    EXPECT_EQ(peer.expect("EOF"), "");
    // Repeated after the close: a fresh connection, not a write to the old one.
    EXPECT_EQ(client.get(url), async::cReqFinished);
    EXPECT_EQ(peer.expect("CONN"), "2");
    peer.expect("REQ");
    EXPECT_EQ(client.readBody(), "hi");
    EXPECT_TRUE(client.conn.isOpen()) << "HTTP/1.0 with keep-alive stays open";
    EXPECT_EQ(client.get(url), async::cReqFinished);
    peer.expect("REQ");
    EXPECT_EQ(client.readBody(), "hi");
  }
}

TEST(EngineConnection, ReadingBeforeTheHeadIsAStateError) {
  Client client("localhost", "1");
  unsigned char buf[10];
  int len = 10;
  EXPECT_EQ(codeOf([&] {
              client.engine.execReadResponseBody(&client.processor, buf, &len, &client,
                                                 static_cast<async::tStep>(&Client::onInit));
            }),
            cERR_HTTP_INVALIDSTATE);
  EXPECT_EQ(client.engine.getStatusCode(), 62020u);
  EXPECT_EQ(codeOf([&] {
              client.engine.execDiscardResponseBody(&client.processor, &client,
                                                    static_cast<async::tStep>(&Client::onInit));
            }),
            cERR_HTTP_INVALIDSTATE);
}

class EngineTls : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Certs::get().ok) << "certificates could not be made"; }
  std::string starttls(const std::string& name) {
    return "{\"starttls\": {\"cert\": " + js(Certs::get().cert(name)) +
           ", \"key\": " + js(Certs::get().key(name)) + "}}";
  }
};

TEST_F(EngineTls, CertificateGate) {
  ContextRef ctx;
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  struct Case {
    std::string name;
    std::string cert;
    cert::certVerifyError accepted;  // -1: nothing cached
    bool passes;
    long result;
  } cases[] = {
      {"matching host", "localhost", -1, true, 0},
      {"another host", "other", -1, false, X509_V_ERR_HOSTNAME_MISMATCH},
      {"another host, accepted", "other", X509_V_ERR_HOSTNAME_MISMATCH, true,
       X509_V_ERR_HOSTNAME_MISMATCH},
      {"untrusted issuer", "untrusted", -1, false, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
      {"untrusted issuer, other code accepted", "untrusted", X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT,
       false, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
      {"untrusted issuer, accepted", "untrusted", X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, true,
       X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
  };
  std::vector<std::string> conns;
  for (const Case& c : cases)
    conns.push_back("[" + starttls(c.cert) +
                    (c.passes ? ", {\"recv\": \"head\"}, {\"send\": " + js(ok) + "}]"
                              : ", {\"eof\": true}]"));
  ScriptPeer peer(conns);
  for (const Case& c : cases) {
    Client client("localhost", peer.port, true, ctx.ctx);
    const std::string root = "https://localhost:" + peer.port + "/";
    if (c.accepted >= 0) client.cache.m_CertErrors[root] = {nullptr, c.accepted};
    EXPECT_EQ(client.get(root + "f"), async::cReqFinished) << c.name;
    peer.expect("CONN");
    EXPECT_EQ(peer.expect("SNI"), "localhost");
    EXPECT_EQ(client.engine.getCertVerifyResult(), c.result) << c.name;
    if (c.passes) {
      peer.expect("REQ");
      EXPECT_EQ(client.engine.getStatusCode(), 200u) << c.name;
      EXPECT_EQ(client.readBody(), "ok");
    } else {
      EXPECT_EQ(client.engine.getStatusCode(), 62014u) << c.name;
      EXPECT_EQ(client.engine.getReasonPhrase(), "Invalid Certificate");
      client.conn.close();
      EXPECT_EQ(peer.expect("EOF"), "") << c.name << ": no request byte may leave";
    }
  }
}

TEST_F(EngineTls, ASecureRequestOverAPlainConnectionIsRefused) {
  ScriptPeer peer({"[{\"eof\": true}]"});
  // A plain connection for an https URL, as a broken pool could hand out.
  Client client("localhost", peer.port, false, nullptr);
  EXPECT_EQ(client.get("https://localhost:" + peer.port + "/f"), async::cReqFinished);
  EXPECT_EQ(client.engine.getStatusCode(), 62014u);
  client.conn.close();
  peer.expect("CONN");
  EXPECT_EQ(peer.expect("EOF"), "");
}

// A proxy that puts a plain-text answer behind its "200" must not have it
// read as the origin's answer once the TLS session is up.
TEST_F(EngineTls, BytesAfterTheProxyAnswerAreRefused) {
  ContextRef ctx;
  const std::string forged =
      "HTTP/1.1 200 Connection established\r\n\r\n"
      "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nforged";
  ScriptPeer peer({"[{\"recv\": \"head\"}, {\"send\": " + js(forged) + "}, " +
                   starttls("localhost") + ", {\"recv\": \"head\"}, {\"send\": " +
                   js("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\ngenuine") + "}]"});
  Client client("127.0.0.1", peer.port, false, ctx.ctx);
  client.config.proxyHost = "127.0.0.1";
  client.config.proxyPort = peer.port;
  asyncHttpRequest request;
  request.setRequest("GET", "https://localhost/file", httpMsgHeader::cHttp11, nullptr);
  EXPECT_EQ(codeOf([&] { client.execute(request); }), cERR_HTTP_CONNECTIONFAILED);
  EXPECT_EQ(client.engine.getStatusCode(), 62016u);
  EXPECT_EQ(client.conn.getSocket().getSSL(), nullptr) << "no handshake may start";
  peer.expect("CONN");
  EXPECT_EQ(peer.expect("REQ").substr(0, 8), "CONNECT ");
}

TEST_F(EngineTls, ProxyTunnel) {
  ContextRef ctx;
  const std::string established = "HTTP/1.1 200 Connection established\r\nProxy-Agent: p\r\n\r\n";
  ScriptPeer peer({
      "[{\"recv\": \"head\"}, {\"send\": " +
          js("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=p\r\n"
             "Content-Length: 0\r\n\r\n") +
          "}]",
      "[{\"recv\": \"head\"}, {\"send\": " + js(established) + "}, " + starttls("other") +
          ", {\"eof\": true}]",
      "[{\"recv\": \"head\"}, {\"send\": " + js(established) + "}, " + starttls("localhost") +
          ", {\"recv\": \"head\"}, {\"send\": " +
          js("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello") + "}]",
  });
  const std::string url = "https://localhost/file?q=1#frag";
  auto request = [&](Client& client) {
    client.config.proxyHost = "127.0.0.1";
    client.config.proxyPort = peer.port;
    asyncHttpRequest r;
    r.setRequest("GET", url.c_str(), httpMsgHeader::cHttp11, nullptr);
    r.setCEComp2Use(0);
    r.setTEComp2Use(0);
    r.getHeader().addField("Authorization", "Basic b3JpZ2luOnNlY3JldA==");
    r.getHeader().addField("Cookie", "session=1");
    r.getHeader().addField("Proxy-Authorization", "Basic cHJveHk6cHc=");
    return client.execute(r);
  };
  const std::string connect =
      "CONNECT localhost:443 HTTP/1.1\r\nHost: localhost:443\r\n"
      "Proxy-Authorization: Basic cHJveHk6cHc=\r\n\r\n";
  {
    // The proxy refuses: its answer is handed over, no handshake starts.
    Client client("127.0.0.1", peer.port, false, ctx.ctx);
    EXPECT_EQ(request(client), async::cReqClose);
    EXPECT_EQ(client.engine.getStatusCode(), 407u);
    EXPECT_EQ(client.conn.getSocket().getSSL(), nullptr);
    peer.expect("CONN");
    EXPECT_EQ(peer.expect("REQ"), connect) << "origin fields never reach the proxy";
  }
  {
    // Behind the tunnel a certificate for another host is refused.
    Client client("127.0.0.1", peer.port, false, ctx.ctx);
    EXPECT_EQ(request(client), async::cReqFinished);
    EXPECT_EQ(client.engine.getStatusCode(), 62014u);
    EXPECT_EQ(client.engine.getCertVerifyResult(), X509_V_ERR_HOSTNAME_MISMATCH);
    peer.expect("CONN");
    EXPECT_EQ(peer.expect("REQ"), connect);
    EXPECT_EQ(peer.expect("SNI"), "localhost");
    client.conn.close();
    EXPECT_EQ(peer.expect("EOF"), "");
  }
  {
    Client client("127.0.0.1", peer.port, false, ctx.ctx);
    EXPECT_EQ(request(client), async::cReqFinished);
    peer.expect("CONN");
    EXPECT_EQ(peer.expect("REQ"), connect);
    EXPECT_EQ(peer.expect("SNI"), "localhost");
    // Origin form inside the tunnel; the origin's fields, not the proxy's.
    EXPECT_EQ(peer.expect("REQ"),
              "GET /file?q=1 HTTP/1.1\r\nAuthorization: Basic b3JpZ2luOnNlY3JldA==\r\n"
              "Cookie: session=1\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(client.engine.getStatusCode(), 200u);
    EXPECT_EQ(client.field("Proxy-Agent"), "<absent>");
    EXPECT_EQ(client.readBody(), "hello");
  }
}
