#include <gtest/gtest.h>

#include <list>
#include <sstream>
#include <string>
#include <vector>

#include "inet_testutil.h"
#include "pal/asynchttprequest.h"
#include "pal/datetime.h"
#include "pal/httprequest.h"

using namespace tavi::pal;
using namespace tavi::pal::inet;

namespace {

std::string fieldsOf(const asyncHttpRequest& r) {
  std::ostringstream out;
  r.getHeader().traceDump(out);
  return out.str();
}

}  // namespace

TEST(HttpRequest, SetRequestResetsAndMapsTheVersion) {
  struct Case {
    int version;
    int16_t major, minor;
  } cases[] = {{0, 0, 9}, {1, 1, 0}, {2, 1, 1}, {7, 1, 1}};
  for (const Case& c : cases) {
    asyncHttpRequest r;
    EXPECT_TRUE(r.setRequest("GET", "http://h/", static_cast<httpMsgHeader::eVersion>(c.version),
                             nullptr));
    EXPECT_EQ(r.getMajorVersion(), c.major) << c.version;
    EXPECT_EQ(r.getMinorVersion(), c.minor) << c.version;
  }

  asyncHttpRequest r;
  EXPECT_EQ(r.getCEComp2Use(), 0xFFFFFu);
  EXPECT_EQ(r.getMajorVersion(), 1);
  EXPECT_EQ(r.getMinorVersion(), 1);
  r.setCEComp2Use(cCodingGzip);
  r.setTEComp2Use(0);
  r.suppressHostHF(true);
  r.setRqHFFrom("me@example.org");
  r.setRequest("GET", "https://a.example/x", httpMsgHeader::cHttp11, "https://orig.example/");
  EXPECT_STREQ(r.getHost(), "a.example");
  EXPECT_STREQ(r.getOrigReqUrl(), "https://orig.example/");
  EXPECT_EQ(fieldsOf(r), "\n");

  r.setRequest(nullptr, "http://b.example/y", httpMsgHeader::cHttp11, nullptr);
  EXPECT_STREQ(r.getMethod(), "");
  EXPECT_STREQ(r.getReqUrl(), "http://b.example/y");
  EXPECT_STREQ(r.getOrigReqUrl(), "http://b.example/y");
  EXPECT_STREQ(r.getHost(), "b.example");  // parsed anew after the reset
  EXPECT_EQ(r.getCEComp2Use(), static_cast<uint32_t>(cCodingGzip));
  EXPECT_EQ(r.getTEComp2Use(), 0u);
  EXPECT_TRUE(r.isHostSuppressed());
  EXPECT_EQ(r.getHeader().getResetFlag(), 1);
}

TEST(HttpRequest, ParseUrlDerivesHostPortAndSecure) {
  struct Case {
    const char* url;
    const char* host;
    const char* port;
    bool secure;
  } cases[] = {
      {"https://Repo.Example.com/repository/", "repo.example.com", "443", true},
      {"http://repo.example.com/x", "repo.example.com", "80", false},
      {"HTTP://h:8080", "h", "8080", false},
      {"https://h:80/", "h", "80", true},
      {"https://user:pw@[::1]:8443/r?x#y", "[::1]", "8443", true},
      {"http://h?x=1", "h", "80", false},
      {"//h/x", "h", "80", false},
  };
  for (const Case& c : cases) {
    asyncHttpRequest r;
    r.setRequest("GET", c.url, httpMsgHeader::cHttp11, nullptr);
    EXPECT_FALSE(r.isParsed());
    EXPECT_STREQ(r.getHost(), c.host) << c.url;
    EXPECT_STREQ(r.getPort(), c.port) << c.url;
    EXPECT_EQ(r.isSecure(), c.secure) << c.url;
    EXPECT_TRUE(r.isParsed());
  }
}

TEST(HttpRequest, ParseUrlRefusals) {
  struct Case {
    const char* url;
    eError error;
  } cases[] = {
      {"", cERR_HTTP_INVALIDURL},
      {"http://h/%zz", cERR_HTTP_INVALIDURL},
      {"http://", cERR_HTTP_INVALIDURL},
      {"ftp://h/x", cERR_HTTP_UNSUPPORTEDSCHEME},
      {"file:/etc/passwd", cERR_HTTP_UNSUPPORTEDSCHEME},
      {"gopher://h/", cERR_HTTP_UNSUPPORTEDSCHEME},
      {"svn+ssh://h/", cERR_HTTP_UNSUPPORTEDSCHEME},
      {"/relative/path", cERR_HTTP_NOHOST},
      {"relative", cERR_HTTP_NOHOST},
      {"http:relative", cERR_HTTP_NOHOST},
      {"http://*/x", cERR_HTTP_NOHOST},
      // Hosts and ports that would break or redirect a request line.
      {"http://h%0D%0AX-Injected:%201/", cERR_HTTP_NOHOST},
      {"http://evil%20host/", cERR_HTTP_NOHOST},
      {"http://a%2Fb/", cERR_HTTP_NOHOST},
      {"http://a%40b/", cERR_HTTP_NOHOST},
      {"http://h%7F/", cERR_HTTP_NOHOST},
      {"http://good.example%00.evil.example/", cERR_HTTP_INVALIDURL},
      {"http://h:8o/", cERR_HTTP_NOHOST},
      {"http://h:65536/", cERR_HTTP_NOHOST},
      {"http://h:%0D%0A/", cERR_HTTP_NOHOST},
      {"https://h:-1/", cERR_HTTP_NOHOST},
  };
  for (const Case& c : cases) {
    asyncHttpRequest r;
    r.setRequest("GET", c.url, httpMsgHeader::cHttp11, nullptr);
    EXPECT_PAL_ERROR(r.getHost(), c.error, cNoOSError);
    EXPECT_PAL_ERROR(r.getPort(), c.error, cNoOSError);
    EXPECT_FALSE(r.isParsed()) << c.url;
  }
}

TEST(HttpRequest, CopiesKeepTheirOwnTexts) {
  auto* original = new asyncHttpRequest;
  original->setRequest("GET", "https://one.example:444/", httpMsgHeader::cHttp11, nullptr);
  ASSERT_STREQ(original->getHost(), "one.example");
  asyncHttpRequest copy(*original);
  delete original;  // the copy must not point into it
  EXPECT_STREQ(copy.getHost(), "one.example");
  EXPECT_STREQ(copy.getPort(), "444");
  EXPECT_TRUE(copy.isSecure());

  asyncHttpRequest assigned;
  assigned = copy;
  copy.setRequest("GET", "http://two.example/", httpMsgHeader::cHttp11, nullptr);
  EXPECT_STREQ(copy.getHost(), "two.example");
  EXPECT_STREQ(assigned.getHost(), "one.example");
}

TEST(HttpRequest, TypedSettersWriteExactBodies) {
  asyncHttpRequest r;
  httpMatchInfo weak;
  weak.weak = 1;
  weak.entityTag = "v1";
  httpMatchInfo strong;
  strong.entityTag = "v2";
  httpMatchInfo none;
  EXPECT_TRUE(r.setRqHFIfMatch({weak, none, strong}));

  httpMatchInfo quotedWeak = weak;
  quotedWeak.entityTag = "\"a\"";
  httpMatchInfo quoted;
  quoted.entityTag = "\"b\"";
  EXPECT_TRUE(r.setRqHFNoneMatch({quotedWeak, quoted}));

  httpProductId tavi;
  tavi.product = "tavipm";
  tavi.version = "1.0";
  httpProductId bare;
  bare.product = "pal";
  EXPECT_TRUE(r.setRqHFUserAgent({tavi, httpProductId(), bare}));

  httpMediaRange accept;
  httpMediaRange::tRange html;
  html.type = "text";
  html.subtype = "html";
  html.params["q"] = "0.5";
  httpMediaRange::tRange any;
  any.type = "*";
  accept.ranges = {html, httpMediaRange::tRange(), any};
  EXPECT_TRUE(r.setRqHFAccept(accept));
  httpMediaRange::tRange de;
  de.type = "de";
  EXPECT_TRUE(r.setRqHFAcceptLang(httpMediaRange{{de}}));
  EXPECT_TRUE(r.setRqHFAcceptCharset(httpMediaRange()));

  const datetime::dateTime date = datetime::dateTime::fromUnix(784111777);
  EXPECT_TRUE(r.setRqHFIfModifiedSince(date));
  EXPECT_TRUE(r.setRqHFIfUnmodifiedSince(date));
  EXPECT_TRUE(r.setRqHFReferer(nullptr));
  EXPECT_TRUE(r.setRqHFExpect("100-continue"));
  EXPECT_TRUE(r.setRqHFFrom("a@b"));
  EXPECT_TRUE(r.setRqHFMaxForwards(3));
  EXPECT_FALSE(r.setRqHFRange(httpRange()));

  EXPECT_EQ(fieldsOf(r),
            "[Accept]:[text/html;q=0.5,*]\n"
            "[Accept-Charset]:[]\n"
            "[Accept-Language]:[de]\n"
            "[Expect]:[100-continue]\n"
            "[From]:[a@b]\n"
            "[If-Match]:[W/\"v1\", \"v2\"]\n"
            "[If-Modified-Since]:[Sun, 06 Nov 1994 08:49:37 GMT]\n"
            "[If-None-Match]:[W/\"a\",\"b\"]\n"
            "[If-Unmodified-Since]:[Sun, 06 Nov 1994 08:49:37 GMT]\n"
            "[Max-Forwards]:[3]\n"
            "[Referer]:[]\n"
            "[User-Agent]:[tavipm/1.0 pal]\n\n");

  // Setting again replaces; empty lists change nothing.
  EXPECT_TRUE(r.setRqHFReferer("http://r/"));
  EXPECT_FALSE(r.setRqHFIfMatch({}));
  EXPECT_FALSE(r.setRqHFNoneMatch({none}));
  EXPECT_FALSE(r.setRqHFUserAgent({}));
  EXPECT_FALSE(r.setRqHFUserAgent({httpProductId()}));
  std::ostringstream after;
  r.getHeader().traceDump(after);
  EXPECT_NE(after.str().find("[Referer]:[http://r/]\n[User-Agent]:[tavipm/1.0 pal]\n"),
            std::string::npos);
  EXPECT_NE(after.str().find("[If-Match]:[W/\"v1\", \"v2\"]"), std::string::npos);

  // A body with a line break is refused, and the old field is gone.
  EXPECT_FALSE(r.setRqHFReferer("http://r/\r\nX-Injected: 1"));
  EXPECT_FALSE(r.getHeader().hasField("Referer"));
  EXPECT_FALSE(r.getHeader().hasField("X-Injected"));
}

namespace {

// The counted operation as the request handle sees it.
class countedRequest : public httpCountedRequest {
 public:
  explicit countedRequest(int* deleted) : m_Deleted(deleted) {}
  ~countedRequest() override { ++*m_Deleted; }
  void addRef() override { ++refs; }
  void removeRef() override {
    if (--refs == 0) delete this;
  }
  void setExecution(httpRequestBodyCB* b, unsigned long r) override {
    body = b;
    repetitions = r;
    completed = 0;
  }

  int refs = 0;
  httpRequestBodyCB* body = nullptr;
  unsigned long repetitions = 0;
  unsigned long completed = 5;

 private:
  int* m_Deleted;
};

}  // namespace

TEST(HttpRequest, HandleForwardsToItsOperationAndReleasesIt) {
  int deleted = 0;
  {
    auto* op = new countedRequest(&deleted);
    httpRequest handle(nullptr, op);
    EXPECT_EQ(op->refs, 1);
    EXPECT_EQ(handle.getOperation(), op);

    op->setCEComp2Use(cCodingDeflate);
    auto* body = reinterpret_cast<httpRequestBodyCB*>(&deleted);
    EXPECT_TRUE(handle.setRequest("GET", "https://h/f", body, httpMsgHeader::cHttp10, 3));
    EXPECT_EQ(op->body, body);
    EXPECT_EQ(op->repetitions, 3u);
    EXPECT_EQ(op->completed, 0u);
    EXPECT_STREQ(handle.getMethod(), "GET");
    EXPECT_STREQ(handle.getReqUrl(), "https://h/f");
    EXPECT_STREQ(op->getOrigReqUrl(), "https://h/f");
    EXPECT_EQ(op->getMinorVersion(), 0);
    EXPECT_EQ(op->getCEComp2Use(), static_cast<uint32_t>(cCodingDeflate));
    EXPECT_STREQ(handle.getHost(), "h");
    EXPECT_STREQ(handle.getPort(), "443");
    EXPECT_TRUE(handle.isSecure());

    EXPECT_TRUE(handle.suppressHostHF(true));
    EXPECT_TRUE(op->isHostSuppressed());
    EXPECT_TRUE(handle.setRqHFReferer("r"));
    EXPECT_TRUE(handle.setRqHFMaxForwards(2));
    EXPECT_FALSE(handle.setRqHFRange(httpRange()));
    EXPECT_TRUE(handle.setTEComp2Use(0));
    EXPECT_EQ(op->getTEComp2Use(), 0u);
    EXPECT_EQ(fieldsOf(*op), "[Max-Forwards]:[2]\n[Referer]:[r]\n\n");

    handle.setRequest("GET", "ftp://h/", nullptr, httpMsgHeader::cHttp11, 1);
    EXPECT_PAL_ERROR(handle.getHost(), cERR_HTTP_UNSUPPORTEDSCHEME, cNoOSError);
    EXPECT_EQ(deleted, 0);
  }
  EXPECT_EQ(deleted, 1);

  httpRequest empty(nullptr, nullptr);
  EXPECT_FALSE(empty.suppressHostHF(true));
  EXPECT_EQ(empty.getMethod(), nullptr);
  EXPECT_EQ(empty.getHost(), nullptr);
  EXPECT_FALSE(empty.isSecure());
  EXPECT_FALSE(empty.setRequest("GET", "http://h/", nullptr, httpMsgHeader::cHttp11, 1));
  EXPECT_FALSE(empty.setRqHFFrom("x"));
}
