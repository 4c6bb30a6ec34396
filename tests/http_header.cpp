#include <gtest/gtest.h>

#include <list>
#include <sstream>
#include <string>
#include <vector>

#include "pal/httpmsgheader.h"
#include "pal/inetheaderfields.h"

using namespace tavi::pal::inet;
using base::inetHeaderFields;

namespace {

std::string dump(const inetHeaderFields& h) {
  std::ostringstream out;
  h.traceDump(out);
  return out.str();
}

std::vector<std::string> bodies(const inetHeaderFields& h, const char* name) {
  std::vector<std::string> out;
  inetHeaderFields::tBodyPos pos;
  if (!h.getFirstFieldBody(name, pos)) return out;
  std::string body;
  while (h.getNextFieldBody(name, pos, body)) out.push_back(body);
  return out;
}

}  // namespace

TEST(HeaderFields, NamesMergeWithoutCaseAndKeepOrder) {
  inetHeaderFields h;
  EXPECT_EQ(dump(h), "\n");
  EXPECT_TRUE(h.addField("Accept", "a"));
  EXPECT_TRUE(h.addField("accept", "b"));
  EXPECT_TRUE(h.addField("Host", nullptr));
  EXPECT_TRUE(h.addField("content-length", "7"));
  EXPECT_EQ(dump(h), "[Accept]:[a]\n[Accept]:[b]\n[content-length]:[7]\n[Host]:[]\n\n");
  EXPECT_EQ(bodies(h, "ACCEPT"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(bodies(h, "host"), (std::vector<std::string>{""}));
  EXPECT_TRUE(h.hasField("CONTENT-LENGTH"));

  // A position stays valid while its field grows.
  inetHeaderFields::tBodyPos pos;
  ASSERT_TRUE(h.getFirstFieldBody("accept", pos));
  std::string body = "unchanged";
  ASSERT_TRUE(h.getNextFieldBody("accept", pos, body));
  EXPECT_TRUE(h.addField("Accept", "c"));
  ASSERT_TRUE(h.getNextFieldBody("accept", pos, body));
  EXPECT_EQ(body, "b");
  ASSERT_TRUE(h.getNextFieldBody("accept", pos, body));
  EXPECT_EQ(body, "c");
  EXPECT_FALSE(h.getNextFieldBody("accept", pos, body));
  EXPECT_EQ(body, "c");
  EXPECT_FALSE(h.getNextFieldBody("absent", pos, body));

  inetHeaderFields::tBodyPos untouched = pos;
  EXPECT_FALSE(h.getFirstFieldBody("absent", untouched));
  EXPECT_TRUE(untouched == pos);

  // A copy is independent of the original.
  inetHeaderFields copy = h;
  h.removeField("HOST");
  h.removeField("absent");
  EXPECT_FALSE(h.hasField("Host"));
  EXPECT_TRUE(copy.hasField("Host"));
  EXPECT_EQ(dump(h), "[Accept]:[a]\n[Accept]:[b]\n[Accept]:[c]\n[content-length]:[7]\n\n");
}

TEST(HeaderFields, LineBreaksAreRefused) {
  struct Case {
    const char* name;
    const char* body;
  } cases[] = {{"X", "a\r\nInjected: 1"}, {"X", "a\n"}, {"X", "\r"},
               {"X\nY", "a"},           {"X\r", "a"}, {nullptr, "a"}};
  inetHeaderFields h;
  ASSERT_TRUE(h.addField("X", "kept"));
  for (const Case& c : cases) EXPECT_FALSE(h.addField(c.name, c.body)) << (c.body ? c.body : "");
  EXPECT_EQ(dump(h), "[X]:[kept]\n\n");
  // Other control characters are not the store's business.
  EXPECT_TRUE(h.addField("X", "tab\there"));
}

TEST(MessageHeader, NameTables) {
  EXPECT_STREQ(httpMsgHeader::getFieldName(httpMsgHeader::cCacheControl), "Cache-Control");
  EXPECT_STREQ(httpMsgHeader::getFieldName(httpMsgHeader::cKeepAlive), "Keep-Alive");
  EXPECT_STREQ(httpMsgHeader::getFieldName(httpMsgHeader::cHost), "Host");
  EXPECT_STREQ(httpMsgHeader::getFieldName(httpMsgHeader::cTE), "TE");
  EXPECT_STREQ(httpMsgHeader::getFieldName(httpMsgHeader::cXForwardedFor), "X-Forwarded-For");
  EXPECT_STREQ(httpMsgHeader::getFieldName(httpMsgHeader::cWWWAuthenticate), "WWW-Authenticate");
  EXPECT_STREQ(httpMsgHeader::getFieldName(httpMsgHeader::cContentMD5), "Content-MD5");
  EXPECT_STREQ(httpMsgHeader::getFieldName(httpMsgHeader::cExtensionHeader), "extensionHeader");
  for (int i = 0; i < httpMsgHeader::cFieldCount; ++i)
    EXPECT_NE(httpMsgHeader::getFieldName(static_cast<httpMsgHeader::eHeaderFields>(i)), nullptr);
  EXPECT_EQ(httpMsgHeader::getFieldName(static_cast<httpMsgHeader::eHeaderFields>(50)), nullptr);

  EXPECT_STREQ(httpMsgHeader::getHttpVersion(httpMsgHeader::cHttp09), "HTTP/0.9");
  EXPECT_STREQ(httpMsgHeader::getHttpVersion(httpMsgHeader::cHttp10), "HTTP/1.0");
  EXPECT_STREQ(httpMsgHeader::getHttpVersion(httpMsgHeader::cHttp11), "HTTP/1.1");

  const char* methods[] = {"GET",     "HEAD",  "POST",    "PUT",   "DELETE",
                           "OPTIONS", "TRACE", "CONNECT", "PATCH", "EXTENTSION"};
  for (int i = 0; i < 10; ++i)
    EXPECT_STREQ(httpMethod::getMethod(static_cast<httpMethod::eMethod>(i)), methods[i]);

  EXPECT_STREQ(httpAuthScheme::getAuthSchemeName(httpAuthScheme::cBasic), "Basic");
  EXPECT_STREQ(httpAuthScheme::getAuthSchemeName(httpAuthScheme::cDigest), "Digest");
  const char* params[] = {"realm", "domain", "nonce", "opaque", "stale", "algorithm", "qop"};
  for (int i = 0; i < 7; ++i)
    EXPECT_STREQ(httpAuthScheme::getAuthParamName(static_cast<httpAuthScheme::eAuthParam>(i)),
                 params[i]);
}

TEST(MessageHeader, ResetAndMaxForwards) {
  httpMsgHeader h;
  EXPECT_EQ(h.getResetFlag(), 1);
  EXPECT_EQ(h.getContinuationFlag(), 0);
  EXPECT_TRUE(h.setRqHFMaxForwards(10));
  EXPECT_TRUE(h.setRqHFMaxForwards(-1));
  EXPECT_EQ(bodies(h, "max-forwards"), (std::vector<std::string>{"-1"}));

  h.lineScratch() = "Foo";
  h.setContinuationFlag(1);
  h.reset();
  EXPECT_EQ(dump(h), "\n");
  EXPECT_EQ(h.lineScratch(), "");
  EXPECT_EQ(h.getContinuationFlag(), 0);
}

TEST(MessageHeader, ContentCodingsAcrossFields) {
  struct Case {
    std::vector<const char*> fields;
    std::list<std::string> codings;
  } cases[] = {
      {{"gzip, deflate"}, {"gzip", "deflate"}},
      {{"gzip", "deflate"}, {"gzip", "deflate"}},
      // Codings come without their surrounding blanks.
      {{" gzip \t,\tdeflate  ", "x-gzip "}, {"gzip", "deflate", "x-gzip"}},
      {{","}, {""}},
      {{"gzip,"}, {"gzip"}},
      {{"a,,b"}, {"a", "", "b"}},
      {{"", "  "}, {}},
      {{"GZip"}, {"GZip"}},
  };
  for (const Case& c : cases) {
    httpMsgHeader h;
    for (const char* f : c.fields) h.addField("content-encoding", f);
    std::list<std::string> codings = {"stale"};
    EXPECT_TRUE(h.getContentEncoding(codings)) << c.fields[0];
    EXPECT_EQ(codings, c.codings) << c.fields[0];
  }
  httpMsgHeader none;
  std::list<std::string> codings = {"stale"};
  EXPECT_FALSE(none.getContentEncoding(codings));
  EXPECT_TRUE(codings.empty());
}

namespace {

// "scheme(realm){name=value,...}" per challenge, "|" between them.
std::string challengesOf(const std::vector<const char*>& fields, bool* found = nullptr) {
  httpMsgHeader h;
  for (const char* f : fields) h.addField("WWW-Authenticate", f);
  std::vector<httpAuthScheme> out;
  const bool ok = h.getWWWAuthentication(out);
  if (found != nullptr) *found = ok;
  std::string text;
  for (const httpAuthScheme& c : out) {
    if (!text.empty()) text += "|";
    text += c.scheme + "(" + c.realm + ")";
    std::map<std::string, std::string> sorted(c.params.begin(), c.params.end());
    std::string params;
    for (const auto& p : sorted) params += (params.empty() ? "" : ",") + p.first + "=" + p.second;
    if (!params.empty()) text += "{" + params + "}";
  }
  return text;
}

}  // namespace

TEST(MessageHeader, ChallengeGrammar) {
  struct Case {
    std::vector<const char*> fields;
    const char* expected;
  } cases[] = {
      {{"Basic realm=\"a b\""}, "Basic(a b)"},
      {{"Basic realm=x"}, "Basic(x)"},
      {{"Basic realm=x, charset=UTF-8"}, "Basic(x){charset=UTF-8}"},
      {{"Basic realm=x,charset=\"UTF-8\""}, "Basic(x){charset=UTF-8}"},
      {{"Basic REALM = \"x\""}, "Basic(x)"},
      {{"Digest realm=\"r\", nonce=\"n,1\", qop=\"auth\""}, "Digest(r){nonce=n,1,qop=auth}"},
      {{"Basic realm=\"x\", Digest realm=\"y\""}, "Basic(x)|Digest(y)"},
      {{"Basic realm=\"x\" Digest realm=\"y\" nonce=1"}, "Basic(x)|Digest(y){nonce=1}"},
      {{"Basic realm=\"x\"", "Digest realm=\"y\""}, "Basic(x)|Digest(y)"},
      {{"Digest realm=r, nonce=1, nonce=2"}, "Digest(r){nonce=2}"},
      {{"Basic realm=x, a="}, "Basic(x){a=}"},
      // A malformed challenge is passed over; its neighbours stay.
      {{"Basic realm=\"x\"", "Negotiate"}, "Basic(x)"},
      {{"Negotiate, Basic realm=\"x\""}, "Basic(x)"},
      {{"Basic realm=\"x\", Negotiate, Digest realm=\"y\""}, "Basic(x)|Digest(y)"},
      {{"Negotiate YIIabc==, Basic realm=\"x\""}, "Basic(x)"},
      {{"Bearer error=\"a,b\", Basic realm=\"x\""}, "Basic(x)"},
      {{"Basic foo=bar"}, ""},
      {{"Basic realm="}, ""},
      {{"Basic realm"}, ""},
      {{"Basic"}, ""},
      {{"Basic realm=\"x"}, ""},
      {{"Basic realm=\"x\"", "Digest realm=\"y\", nonce=\"open"}, "Basic(x)"},
      {{"=x, Basic realm=y"}, "Basic(y)"},
      // A backslash in a quoted value takes the next character as it is.
      {{"Basic realm=\"a\\\"b\", Digest realm=\"d\", Basic realm=\"c\""},
       "Basic(a\"b)|Digest(d)|Basic(c)"},
      {{"Basic realm=\"a\\\\\", Digest realm=\"d\""}, "Basic(a\\)|Digest(d)"},
      {{"Newauth realm=\"apps\", title=\"Login to \\\"apps\\\"\", Basic realm=\"simple\""},
       "Newauth(apps){title=Login to \"apps\"}|Basic(simple)"},
      {{"Bearer error=\"a\\\",b\", Basic realm=\"x\""}, "Basic(x)"},
      {{"", " , "}, ""},
  };
  for (const Case& c : cases) {
    bool found = false;
    EXPECT_EQ(challengesOf(c.fields, &found), c.expected) << c.fields[0];
    EXPECT_TRUE(found) << c.fields[0];
  }
}

TEST(MessageHeader, ChallengesAreAppendedToWhatTheCallerHolds) {
  httpMsgHeader h;
  std::vector<httpAuthScheme> out(1);
  out[0].scheme = "Earlier";
  EXPECT_FALSE(h.getWWWAuthentication(out));
  ASSERT_EQ(out.size(), 1u);

  h.addField("WWW-Authenticate", "Negotiate");
  h.addField("WWW-Authenticate", "Basic realm=\"r\"");
  EXPECT_TRUE(h.getWWWAuthentication(out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].scheme, "Earlier");
  EXPECT_EQ(out[1].scheme, "Basic");
  EXPECT_EQ(out[1].realm, "r");
  EXPECT_TRUE(out[1].params.empty());
}
