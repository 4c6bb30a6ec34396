/*
 * Checks the URI parser and the URI types against tables of input texts and expected results.
 * Whole parses go through tavitest::parsed, which gives "FAIL" when parseURI refuses the text and
 * otherwise describes every component in one line. The direct tests cover what that line cannot
 * show: component positions, the decoder's output after a failure, where parseQuery stops, and
 * edits made to a parsed uri. Each test builds its own objects, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "http_uri_test.h"
#include "pal/uri.h"
#include "pal/uriparser.h"

using namespace tavi::pal::inet::util;
using tavitest::parsed;

// Separators are found before escapes are decoded: "Jo%3Ae:P%40ss@H" splits at the plain ":" and
// "@", then gives user "Jo:e" and password "P@ss". Within a query pair the last "=" decides, so
// "a=b=c" gives "b=c", and with nothing directly before it, as in "a==b", the text after it
// becomes the name. An open "(" makes "&" and "=" plain text, but "#" still ends the query.
TEST(UriParser, TableOfTexts) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"HTTP://Us%20er@HoSt:8080/a/./b/../c/?x=1&y=(a&b)&x=2#Frag%31",
       "Shttp AUs er:@host:8080 Pabs[a][.][b][..][c][] Qx=1&y=(a&b)&x=2 FFrag1"},
      {"http://Jo%3Ae:P%40ss@H/", "Shttp AJo:e:P@ss@h: Pabs[]"},
      {"http://Jo@h/", "Shttp AJo:@h: Pabs[]"},
      {"http:\\\\host\\dir\\file", "Shttp A:@host: Pabs[dir][file]"},
      {"http:/\\host/dir\\file", "Shttp A:@host: Pabs[dir][file]"},
      {"svn+ssh://h/", "Ssvn ssh A:@h: Pabs[]"},
      {"localhost:8080/x", "Prel[localhost:8080][x]"},
      {"http://[::1]:8080/", "Shttp A:@[::1]:8080 Pabs[]"},
      {"http://[::1]/", "Shttp A:@[::1]: Pabs[]"},
      {"http://u:p@[FE80::1]:99/", "Shttp Au:p@[fe80::1]:99 Pabs[]"},
      {"http://host", "Shttp A:@host:"},
      {"http://host/", "Shttp A:@host: Pabs[]"},
      {"http://host/?x=1", "Shttp A:@host: Pabs[] Qx=1"},
      // The authority ends at "?" and "#" as well as at a separator.
      {"http://host?x=1", "Shttp A:@host: Qx=1"},
      {"http://h:81#top", "Shttp A:@h:81 Ftop"},
      {"http://user@h?x#y", "Shttp Auser:@h: Qx= Fy"},
      {"news:abc", "Snews Prel1[abc]"},
      {"mailto:a@b", "Smailto Prel1[a@b]"},
      {"  http://h/", "Shttp A:@h: Pabs[]"},
      {":x", "S Prel1[x]"},
      {"http:", "Shttp"},
      {"http://h:abc/", "Shttp A:@h:abc Pabs[]"},
      // A host of "*" is no authority: the double slash starts the path.
      {"http://*/x", "Shttp Pabs[][*][x]"},
      // A colon after "?" or "#" is no scheme.
      {"page?next=http://x", "Prel1[page] Qnext=http://x"},
      {"a#b:c", "Prel1[a] Fb:c"},
      {"/a/b", "Pabs[a][b]"},
      {"a/b/", "Prel[a][b][]"},
      {"/", "Pabs[]"},
      {"?x", "Qx="},
      {"#f#g", "Ff#g"},
      {"http://h/?", "Shttp A:@h: Pabs[] Q="},
      {"http://h/?a&", "Shttp A:@h: Pabs[] Qa=&="},
      {"http://h/?=v", "Shttp A:@h: Pabs[] Qv="},
      {"http://h/?a==b", "Shttp A:@h: Pabs[] Qb="},
      {"http://h/?a=b=c", "Shttp A:@h: Pabs[] Qb=c"},
      {"http://h/?a=(x&y=z#f", "Shttp A:@h: Pabs[] Qa=(x&y=z Ff"},
      // A path reads "+" as a plus sign; a query reads it as a blank.
      {"http://h/a+b%2Bc%20d?q=a+b%2Bc", "Shttp A:@h: Pabs[a+b+c d] Qq=a b+c"},
      // Escapes decode to their bytes, UTF-8 and Latin-1 alike.
      {"http://h/%C3%A9/%E2%82%AC/caf\xC3\xA9/\xE9x", "Shttp A:@h: Pabs[\xC3\xA9][\xE2\x82\xAC][caf\xC3\xA9][\xE9x]"},
      {"http://h/a%2Fb", "Shttp A:@h: Pabs[a/b]"},
      {"http://", "FAIL"},
      {"file:///etc", "FAIL"},
      {"http://u@/x", "FAIL"},
      {"", "FAIL"},
      {"http://h/%G1", "FAIL"},
      {"http://h/?a=%4", "FAIL"},
      {"http://h/#%zz", "FAIL"},
      {"http://%zz/", "FAIL"},
      {"%zz:x", "FAIL"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.expected) << c.text;
}

// A null text succeeds, unlike the empty text, which the table above expects to fail. The uri is
// filled first so that leftovers would show. Order and user are read directly because describe
// skips components that are not present.
TEST(UriParser, NullTextGivesAnEmptyUriAndResetsTheResult) {
  uri u;
  ASSERT_TRUE(uriParser::parseURI("http://a:b@h:1/p?q=1#f", u));
  EXPECT_TRUE(uriParser::parseURI(nullptr, u));
  EXPECT_EQ(tavitest::describe(u), "");
  EXPECT_TRUE(u.query.getOrder().empty());
  EXPECT_TRUE(u.authority.user.empty());
}

// Each position is the component's first separator, not its first character of content: 5 is the
// double slash, 12 the path's slash, 14 the "?" and 16 the "#".
TEST(UriParser, PositionsPointAtEachComponent) {
  const char* text = "http://u@h:1/p?q#f";
  const char* pos[5] = {text, text, text, text, text};
  uri u;
  ASSERT_TRUE(uriParser::parseURI(text, u, &pos[0], &pos[1], &pos[2], &pos[3], &pos[4]));
  EXPECT_EQ(pos[0], text);
  EXPECT_EQ(pos[1], text + 5);
  EXPECT_EQ(pos[2], text + 12);
  EXPECT_EQ(pos[3], text + 14);
  EXPECT_EQ(pos[4], text + 16);

  // The array still holds the pointers of the first parse, so the nulls prove that absent
  // components are reset and not just left alone.
  ASSERT_TRUE(uriParser::parseURI("/p", u, &pos[0], &pos[1], &pos[2], &pos[3], &pos[4]));
  EXPECT_EQ(pos[0], nullptr);
  EXPECT_EQ(pos[1], nullptr);
  EXPECT_NE(pos[2], nullptr);
  EXPECT_EQ(pos[3], nullptr);
  EXPECT_EQ(pos[4], nullptr);
}

// A decoded NUL ends the output but not the scan: "x%00y" gives "x", while "x%00%G0" still fails
// on the bad escape behind the NUL.
TEST(UriParser, PercentDecoding) {
  struct Case {
    const char* text;
    bool plusIsBlank;
    bool ok;
    std::string out;
  } cases[] = {
      {"%C3%A9", true, true, "\xC3\xA9"},
      {"\xC3\xA9", true, true, "\xC3\xA9"},
      {"%E2%82%AC", true, true, "\xE2\x82\xAC"},
      {"\xE9x", true, true, "\xE9x"},
      {"%e9%aF", true, true, "\xE9\xAF"},
      {"a+b", true, true, "a b"},
      {"a+b", false, true, "a+b"},
      {"a%2Bb", true, true, "a+b"},
      {"a%20b", false, true, "a b"},
      {"x%00y", true, true, "x"},
      {"", true, true, ""},
      {"x%00%G0", true, false, ""},
      {"%4", true, false, ""},
      {"%", true, false, ""},
      {"ab%", true, false, ""},
      {"%g1", true, false, ""},
  };
  for (const Case& c : cases) {
    // Starting from "old" shows that the output is replaced in every row; a failed decode leaves
    // it empty, without the part decoded so far, as with "ab%".
    std::string out = "old";
    EXPECT_EQ(uriParser::percentDecodeUrlComponent(c.text, out, c.plusIsBlank), c.ok) << c.text;
    EXPECT_EQ(out, c.out) << c.text;
  }
  std::string out = "old";
  EXPECT_TRUE(uriParser::percentDecodeUrlComponent(static_cast<const char*>(nullptr), out));
  EXPECT_EQ(out, "");
}

TEST(UriParser, ParseQueryAlone) {
  uriQuery q;
  const char* end = nullptr;
  const char* text = "x=1";
  // With false as the last argument a text that does not start with "?" is no query: the call
  // succeeds, consumes nothing and leaves end at the start.
  EXPECT_TRUE(uriParser::parseQuery(text, q, &end, false));
  EXPECT_FALSE(q.present);
  EXPECT_EQ(end, text);

  // With true the text may start with "&", which adds no empty pair. The end is the "#" at offset
  // 10, so a caller can go on with the fragment there.
  text = "&x=1&x=%41#frag";
  EXPECT_TRUE(uriParser::parseQuery(text, q, &end, true));
  EXPECT_EQ(tavitest::describeQuery(q), "x=1&x=A");
  EXPECT_EQ(end, text + 10);

  // A bad escape stops at once; the pairs finished before stay.
  end = nullptr;
  EXPECT_FALSE(uriParser::parseQuery("?a=1&b=%G&c=3", q, &end, false));
  EXPECT_EQ(tavitest::describeQuery(q), "a=1");
  EXPECT_EQ(end, nullptr);

  EXPECT_TRUE(uriParser::parseQuery(nullptr, q, &end, false));
  EXPECT_EQ(end, nullptr);
  EXPECT_FALSE(q.present);
}

TEST(UriModel, EditingAndTables) {
  uri u;
  ASSERT_TRUE(uriParser::parseURI("https://h", u));
  u.path.addSegment("pkg");
  u.path.addSegment(nullptr);
  u.path.addSegment("..");
  EXPECT_EQ(tavitest::describe(u), "Shttps A:@h: Pabs[pkg][][..]");

  u.query.addParameter("b", "1");
  u.query.addParameter("a", nullptr);
  u.query.addParameter("b", "2");
  EXPECT_EQ(tavitest::describeQuery(u.query), "b=1&a=&b=2");
  // Values are grouped by name while getOrder keeps the sequence b, a, b; both are needed to write
  // the pairs back in their original order.
  ASSERT_EQ(u.query.parameters["b"].size(), 2u);

  // The copy must share nothing with u, or clearing u would empty it too.
  uri copy = u;
  u.clear();
  EXPECT_EQ(tavitest::describe(u), "");
  EXPECT_EQ(tavitest::describe(copy), "Shttps A:@h: Pabs[pkg][][..] Qb=1&a=&b=2");

  // Both tables are indexed by the enum's value, so their order must follow eScheme from 0 to 9. A
  // scheme without a default port gives an empty string, not null.
  const char* names[] = {"file", "ftp", "gopher", "http", "https", "mailto", "news", "ldap", "ldaps", "INVALID"};
  const char* ports[] = {"", "21", "70", "80", "443", "", "", "389", "636", ""};
  for (int i = 0; i < 10; ++i) {
    EXPECT_STREQ(uriScheme::getName(static_cast<uriScheme::eScheme>(i)), names[i]);
    EXPECT_STREQ(uriScheme::getDefaultPort(static_cast<uriScheme::eScheme>(i)), ports[i]);
  }
  EXPECT_EQ(uriScheme::lookup("HTTPS"), uriScheme::cHttps);
  EXPECT_EQ(uriScheme::lookup("invalid"), uriScheme::cInvalid);
  EXPECT_EQ(uriScheme::lookup("svn"), uriScheme::cInvalid);
}

// These checks are separate from parsing: the parser accepts "h:abc" and keeps "abc" as the port,
// which isRequestPort would refuse. Empty host and port texts both pass.
TEST(UriModel, RequestHostAndPortChecks) {
  struct Case {
    const char* text;
    bool ok;
  } hosts[] = {{"example.com", true}, {"[::1]", true}, {"xn--bcher-kva.example", true},
               {"h\r\nx", false},     {"a b", false},  {"a\tb", false},
               {"a/b", false},        {"u@h", false},  {"h\x7F", false},
               {"", true}};
  for (const Case& c : hosts) EXPECT_EQ(uriAuthority::isRequestHost(c.text), c.ok) << c.text;

  // The limit applies to the value, not the length, so "0080" passes. The twenty-digit row exceeds
  // 64 bits and must not pass by wrapping round.
  Case ports[] = {{"", true},        {"80", true},     {"65535", true}, {"0080", true},
                  {"65536", false},  {"99999999999999999999", false},   {"8o", false},
                  {"-1", false},     {" 80", false},   {"+80", false}};
  for (const Case& c : ports) EXPECT_EQ(uriAuthority::isRequestPort(c.text), c.ok) << c.text;
}
