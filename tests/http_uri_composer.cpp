#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http_uri_test.h"
#include "pal/uricomposer.h"
#include "pal/uriparser.h"
#include "support/testutil.h"

using namespace tavi::pal::inet::util;

namespace {

uri parse(const char* text) {
  uri u;
  EXPECT_TRUE(uriParser::parseURI(text, u)) << text;
  return u;
}

std::string composeAll(const uri& u, bool withUserInfo = true) {
  std::string out;
  uriComposer::composeURI(u, nullptr, out,
                          uriComposer::cSelAll | (withUserInfo ? uriComposer::cSelUserInfo : 0));
  return out;
}

}  // namespace

TEST(UriComposer, EncodingByComponent) {
  struct Case {
    const char* text;
    unsigned components;
    const char* expected;
  } cases[] = {
      {"-_.~!*'()azAZ09", uriComposer::cEncBase, "-_.~!*'()azAZ09"},
      {"$,;&=+:@/?#%", uriComposer::cEncBase, "%24%2C%3B%26%3D%2B%3A%40%2F%3F%23%25"},
      // Bytes are escaped one by one, never recoded.
      {"\xE9", uriComposer::cEncPathSegment, "%E9"},
      {"\xC3\xA9", uriComposer::cEncQuery, "%C3%A9"},
      {"\xE6\x97\xA5", uriComposer::cEncFragment, "%E6%97%A5"},
      {"a b", uriComposer::cEncPathSegment, "a%20b"},
      {"a b", uriComposer::cEncQuery, "a+b"},
      {"a b", uriComposer::cEncUserInfo, "a+b"},
      {"a/b", uriComposer::cEncPathSegment, "a%2Fb"},
      {"@:+$&=;,", uriComposer::cEncPathSegment, "@:+$&=;,"},
      {"a&b=c+d#e", uriComposer::cEncQuery, "a%26b%3Dc%2Bd%23e"},
      {"/?:@!$',;", uriComposer::cEncQuery, "/?:@!$',;"},
      {"/?:@&=+", uriComposer::cEncFragment, "/?:@&=%2B"},
      {"u:p&+@", uriComposer::cEncUserInfo, "u%3Ap&%2B%40"},
      {"svn ssh+", uriComposer::cEncScheme, "svn+ssh+"},
      {"\t\x01\x7F", uriComposer::cEncHost, "%09%01%7F"},
  };
  for (const Case& c : cases) {
    std::string out = "old";
    uriComposer::percentEncodeUrlComponent(c.text, out, c.components);
    EXPECT_EQ(out, c.expected) << c.text;
  }
  std::string out = "old";
  uriComposer::percentEncodeUrlComponent(static_cast<const char*>(nullptr), out, 0);
  EXPECT_EQ(out, "");
}

TEST(UriComposer, PathNormalisation) {
  struct Case {
    std::vector<std::string> segments;
    bool relative;
    const char* expected;
  } cases[] = {
      {{"..", "a"}, false, "/a"},
      {{"a", ".."}, false, "/"},
      {{"a", "."}, false, "/a/"},
      {{"a", "b", "..", "..", ".."}, false, "/"},
      {{"a", ".", "b", "", "c"}, false, "/a/b//c"},
      {{"a", "b"}, true, "a/b"},
      {{}, false, ""},
      {{"a b", "c+d", "e/f", "@"}, false, "/a%20b/c+d/e%2Ff/@"},
      {{"caf\xC3\xA9", "\xE9"}, false, "/caf%C3%A9/%E9"},
  };
  for (const Case& c : cases) {
    uriPath path;
    path.segments = c.segments;
    path.present = true;
    path.relative = c.relative;
    std::string out = "X";
    uriComposer::appendComposedPath(path, out);
    EXPECT_EQ(out, std::string("X") + c.expected) << c.expected;
  }
}

TEST(UriComposer, QueryKeepsEveryValueInOrder) {
  struct Case {
    const char* url;
    const char* expected;
  } cases[] = {
      {"/?x=1&x=2", "?x=1&x=2"},
      {"/?b=1&a=2&b=3", "?b=1&a=2&b=3"},
      {"/?x=&y", "?x&y"},
      {"/?", "?"},
      {"/?v=a%26b%3Dc", "?v=a%26b%3Dc"},
      {"/?q=a+b%2Bc%23", "?q=a+b%2Bc%23"},
      {"/?y=(a&b)", "?y=(a%26b)"},
      {"/?k%3D1=%3D", "?k%3D1=%3D"},
  };
  for (const Case& c : cases) {
    std::string out;
    uriComposer::appendComposedQuery(parse(c.url).query, out);
    EXPECT_EQ(out, c.expected) << c.url;
  }

  // Values put into the map directly still come out, after the ordered ones.
  uriQuery q;
  q.addParameter("a", "1");
  q.parameters["a"].push_back("2");
  std::string out;
  uriComposer::appendComposedQuery(q, out);
  EXPECT_EQ(out, "?a=1&a=2");
}

TEST(UriComposer, AuthorityAndDefaultPorts) {
  struct Case {
    const char* scheme;  // null: no scheme
    const char* port;
    const char* expected;
  } cases[] = {
      {"http", "80", "//h"},       {"http", "443", "//h:443"}, {"https", "443", "//h"},
      {"HTTPS", "443", "//h"},     {nullptr, "443", "//h:443"}, {"svn", "22", "//h:22"},
      {"file", "", "//h"},         {"file", "1", "//h:1"},      {"ftp", "21", "//h"},
      {"ldaps", "636", "//h"},     {"INVALID", "1", "//h:1"},   {"http", "080", "//h:080"},
  };
  for (const Case& c : cases) {
    uriScheme scheme;
    if (c.scheme != nullptr) {
      scheme.name = c.scheme;
      scheme.present = true;
    }
    uriAuthority authority;
    authority.host = "h";
    authority.port = c.port;
    std::string out;
    uriComposer::appendComposedAuthority(scheme, authority, true, out);
    EXPECT_EQ(out, c.expected) << (c.scheme ? c.scheme : "(none)") << " " << c.port;
  }

  uri u = parse("http://us%40er:pa%3Ass@[::1]:8080/");
  std::string out;
  uriComposer::appendComposedAuthority(u.scheme, u.authority, true, out);
  EXPECT_EQ(out, "//us%40er:pa%3Ass@[::1]:8080");
  out.clear();
  uriComposer::appendComposedAuthority(u.scheme, u.authority, false, out);
  EXPECT_EQ(out, "//[::1]:8080");

  // A password without a user is not written.
  u.authority.user.clear();
  out.clear();
  uriComposer::appendComposedAuthority(u.scheme, u.authority, true, out);
  EXPECT_EQ(out, "//[::1]:8080");
}

TEST(UriComposer, WholeAndRootUrls) {
  const uri u = parse("HTTP://Us%20er@HoSt:80/a/./b/../c/?x=1#F");
  EXPECT_EQ(composeAll(u), "http://Us+er@host/a/c/?x=1#F");
  EXPECT_EQ(composeAll(u, false), "http://host/a/c/?x=1#F");

  struct Case {
    const char* url;
    const char* root;
  } roots[] = {
      {"https://user@HOST:443/dir/file?x#y", "https://host/"},
      {"http://h:8080", "http://h:8080/"},
      {"http://h:80/x", "http://h/"},
      {"/relative/path", "/"},
  };
  for (const Case& c : roots) {
    std::string out = "old";
    uriComposer::composeURI(parse(c.url), nullptr, out);
    EXPECT_EQ(out, c.root) << c.url;
  }

  // Without a path the whole URL ends in "/"; fragments and schemes alone.
  EXPECT_EQ(composeAll(parse("http://h?q=1")), "http://h/?q=1");
  EXPECT_EQ(composeAll(parse("news:abc")), "news:abc");
  std::string out;
  uriComposer::appendComposedScheme(parse("svn+ssh://h/").scheme, out);
  uriComposer::appendComposedFragment(parse("#a b+c").fragment, out);
  EXPECT_EQ(out, "svn+ssh:#a+b+c");
}

namespace {

const char* const kRealWorldUrls[] = {
    "https://repo.example.com/repository/",
    "http://[::1]/pkg/a_RELEASE_x86_V1R2B3.tpmz",
    "http://[2001:db8::7]:8080/r/?a=1",
    "https://user:p%40ss%2Bw%3Ard@host.example:8443/x",
    "https://j.doe%2Btag@host.example/x",
    "https://h/caf%C3%A9/%E6%97%A5%E6%9C%AC/file%20name.tpmz",
    "https://h/raw/\xE6\x97\xA5\xE6\x9C\xAC/",
    "https://h/search?q=a+b&q=c%26d&lang=en&empty=&q=%2B1#top",
    "http://h/a+b/c%2Fd;v=1,2/(x)!*'~?x=%23y&z=a%3Db",
    "https://h/%D0%BF%D0%B0%D0%BA%D0%B5%D1%82/repodir.xml",
    "ftp://ftp.example.org:2121/pub/file.txt",
    "http://h:8080/?redirect=https%3A%2F%2Fother%2Fpath%3Fa%3D1%26b%3D2",
};

}  // namespace

TEST(UriComposer, RealWorldUrlsSurviveAParseComposeRoundTrip) {
  for (const char* text : kRealWorldUrls) {
    const uri first = parse(text);
    const std::string composed = composeAll(first);
    const uri second = parse(composed.c_str());
    EXPECT_EQ(tavitest::describe(second), tavitest::describe(first)) << text << " -> " << composed;
    EXPECT_EQ(composeAll(second), composed) << text;
  }
  EXPECT_EQ(composeAll(parse("http://[2001:db8::7]:8080/r/?a=1")), "http://[2001:db8::7]:8080/r/?a=1");
  EXPECT_EQ(composeAll(parse("https://h/raw/\xE6\x97\xA5/")), "https://h/raw/%E6%97%A5/");
}

// Another implementation must read the same host, port, user, path bytes
// and query pairs from the composed URL as from the original.
TEST(UriComposer, PythonReadsComposedUrlsLikeTheOriginals) {
  std::string list;
  for (const char* text : kRealWorldUrls) {
    list += text;
    list += '\n';
    list += composeAll(parse(text));
    list += '\n';
  }
  tavitest::TempDir dir;
  tavitest::writeFile(dir / "urls", list);
  const std::string script =
      "import sys, urllib.parse as up\n"
      "def view(u):\n"
      "    s = up.urlsplit(u)\n"
      "    return (s.scheme, s.hostname, s.port, up.unquote(s.username or ''),\n"
      "            up.unquote(s.password or ''), up.unquote_to_bytes(s.path),\n"
      "            [(k, v) for k, v in up.parse_qsl(s.query, keep_blank_values=True)],\n"
      "            up.unquote_plus(s.fragment))\n"
      "lines = open(sys.argv[1], 'rb').read().decode('latin-1').split('\\n')\n"
      "bad = 0\n"
      "for i in range(0, len(lines) - 1, 2):\n"
      "    a = lines[i].encode('latin-1').decode('utf-8')\n"
      "    b = lines[i + 1]\n"
      "    if view(a) != view(b):\n"
      "        bad += 1\n"
      "        print('DIFF', a, b, view(a), view(b))\n"
      "print('checked', len(lines) // 2, 'bad', bad)\n";
  tavitest::writeFile(dir / "check.py", script);
  int status = -1;
  const std::string out = tavitest::run("python3 " + (dir / "check.py") + " " + (dir / "urls"), &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("checked 12 bad 0"), std::string::npos) << out;
}
