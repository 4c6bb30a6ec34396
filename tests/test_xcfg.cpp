/*
 * Reads configuration files through xCfg and checks the merged document or the refusal. A test
 * writes its files into a TempDir, builds a reader with the section and include names, calls
 * readConfigFile under one of the two include rules, and then compares the names of the root's
 * children. A reader takes one file in its life, so each attempt needs a new xCfg. The later tests
 * cover input that could reach outside the configuration tree or exhaust memory or stack: links,
 * external entities, entity declarations and deep nesting, with HttpTrap counting network access.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xercesc/dom/DOMElement.hpp>

#include <atomic>
#include <map>
#include <thread>

#include "pal/palexception.h"
#include "pal/xcfg.h"
#include "xmltestutil.h"

using namespace tavi::pal;
using tavi::pal::util::xCfg;
using xmltest::TempDir;

namespace {

// Children of a kSection element are what gets merged; a kInclude element is replaced by the
// section content of the file its FILE attribute names.
const char kSection[] = "TAVIPMCONF";
const char kInclude[] = "TAVIPMINCLUDE";

using Files = std::map<std::string, std::string>;

// Writes the files into dir, with "@DIR@" standing for dir itself.
void writeFiles(const TempDir& dir, const Files& files) {
  for (const auto& f : files) {
    std::string text = f.second;
    // Replaces every mark in the text, searching from the start each time. The folder's own path
    // must not contain the mark, or the loop would not end.
    for (size_t at; (at = text.find("@DIR@")) != std::string::npos;)
      text.replace(at, 5, dir.path());
    xmltest::writeFile(dir / f.first, text);
  }
}

// Names of the root's child elements, blank-separated.
std::string childNames(xercesc::DOMDocument* doc) {
  std::string names;
  // Only elements are visited, so white space and comments between them do not affect the result.
  for (xercesc::DOMElement* e = doc->getDocumentElement()->getFirstElementChild(); e;
       e = e->getNextElementSibling()) {
    std::string name;
    safeXMLCHToTSTR(e->getTagName(), name);
    names += (names.empty() ? "" : " ") + name;
  }
  return names;
}

// The text of all descendants joined together, so content expanded at any depth of the document
// shows up here.
std::string textOf(xercesc::DOMDocument* doc) {
  std::string text;
  safeXMLCHToTSTR(doc->getDocumentElement()->getTextContent(), text);
  return text;
}

// Counts connections to a local port, closing each at once so that a parser
// that fetches from it fails fast instead of waiting for an answer.
class HttpTrap {
 public:
  HttpTrap() {
    m_Fd = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, which lets the system choose a free one;
    // getsockname then reads the choice back for use in URLs. The socket is listening before the
    // thread starts, so accept can be called at once.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(bind(m_Fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(m_Fd, 8), 0);
    EXPECT_EQ(getsockname(m_Fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    m_Port = ntohs(addr.sin_port);
    m_Thread = std::thread([this] {
      for (;;) {
        const int c = accept(m_Fd, nullptr, nullptr);
        // A connection that arrives while stopping is the wake-up call from stop(), so it is
        // closed without being counted.
        if (c < 0 || m_Stopping) {
          if (c >= 0) close(c);
          return;
        }
        ++m_Count;
        close(c);
      }
    });
  }
  // A second stop() is harmless: after the join the thread is no longer joinable, so it just
  // returns the count.
  ~HttpTrap() { stop(); }
  int port() const { return m_Port; }
  // Ends the accepting thread with one last connection of its own.
  int stop() {
    if (m_Thread.joinable()) {
      // The flag has to be set before connecting. Otherwise the thread could wake, count this
      // connection as a fetch and block in accept again, and the join would never return.
      m_Stopping = true;
      const int c = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(static_cast<uint16_t>(m_Port));
      connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      // The listening socket is closed only after the join, when no thread is using it in accept.
      // The join also makes the returned count final.
      m_Thread.join();
      close(c);
      close(m_Fd);
    }
    return m_Count;
  }

 private:
  int m_Fd = -1;
  int m_Port = 0;
  std::atomic<bool> m_Stopping{false};
  std::atomic<int> m_Count{0};
  std::thread m_Thread;
};

}  // namespace

// Traced through the files: A stays, one.xml puts B in its place, its nested include adds D, its
// second section adds C, and Z follows. The include without a FILE attribute adds nothing and is
// no error, which gives "A B D C Z".
TEST(xCfg, MergesNestedRelativeIncludesInPlace) {
  const Files files = {
      {"main.xml",
       "<TAVIPMCONF><A/><TAVIPMINCLUDE FILE='sub/one.xml'/><TAVIPMINCLUDE/><Z/></TAVIPMCONF>"},
      // Two sections contribute in order; content outside them is not merged.
      {"sub/one.xml",
       "<ROOT><TAVIPMCONF><B/><TAVIPMINCLUDE FILE='deeper/two.xml'/></TAVIPMCONF>"
       "<OTHER/><TAVIPMCONF><C/></TAVIPMCONF></ROOT>"},
      // Resolved relative to sub/, the folder of the file that includes it.
      {"sub/deeper/two.xml", "<TAVIPMCONF><D/></TAVIPMCONF>"},
  };
  // Every include here is a plain relative path leading downwards, so both rules must give the
  // same result.
  for (xCfg::eIncludeRule rule : {xCfg::cIncludeAny, xCfg::cIncludeConfined}) {
    TempDir dir;
    writeFiles(dir, files);
    xCfg cfg(kSection, kInclude);
    ASSERT_EQ(cfg.readConfigFile((dir / "main.xml").c_str(), rule), 0) << rule;
    ASSERT_NE(cfg.getDocument(), nullptr);
    EXPECT_EQ(childNames(cfg.getDocument()), "A B D C Z") << rule;
    // A file is read once in the life of the reader.
    EXPECT_EQ(cfg.readConfigFile((dir / "main.xml").c_str(), rule), -1);
    EXPECT_NE(cfg.getDocument(), nullptr);
  }
}

// A cycle means a file that includes itself directly or through others. The first x.xml is
// finished before the second begins, so its content is simply merged twice.
TEST(xCfg, SameFileIncludedTwiceSideBySideIsNoCycle) {
  TempDir dir;
  writeFiles(dir, {{"main.xml",
                    "<TAVIPMCONF><TAVIPMINCLUDE FILE='x.xml'/><TAVIPMINCLUDE FILE='x.xml'/>"
                    "</TAVIPMCONF>"},
                   {"x.xml", "<TAVIPMCONF><X/></TAVIPMCONF>"}});
  xCfg cfg(kSection, kInclude);
  ASSERT_EQ(cfg.readConfigFile((dir / "main.xml").c_str()), 0);
  EXPECT_EQ(childNames(cfg.getDocument()), "X X");
}

TEST(xCfg, FailedIncludesEndTheReadWithoutADocument) {
  const std::string outsideDir = "@DIR@/outside";
  // Each case starts at pkg/main.xml, which makes pkg the tree that the confined rule guards. That
  // rule goes by the form of the name as well: an absolute path and "sub/../x.xml" are refused
  // although both point inside pkg. For "absolute" and "parent step" the target is written too, so
  // the refusal cannot come from a missing file. The second "cycle" case runs under the rule that
  // permits parent steps, so there the loop from main.xml over a.xml and sub/b.xml back to
  // main.xml is what must fail.
  struct Case {
    const char* name;
    xCfg::eIncludeRule rule;
    Files files;
  } cases[] = {
      {"missing", xCfg::cIncludeAny, {{"pkg/main.xml", "<TAVIPMCONF><TAVIPMINCLUDE FILE='no.xml'/></TAVIPMCONF>"}}},
      {"self", xCfg::cIncludeAny, {{"pkg/main.xml", "<TAVIPMCONF><TAVIPMINCLUDE FILE='main.xml'/></TAVIPMCONF>"}}},
      {"self absolute", xCfg::cIncludeAny,
       {{"pkg/main.xml", "<TAVIPMCONF><TAVIPMINCLUDE FILE='@DIR@/pkg/main.xml'/></TAVIPMCONF>"}}},
      {"cycle", xCfg::cIncludeConfined,
       {{"pkg/main.xml", "<TAVIPMCONF><TAVIPMINCLUDE FILE='a.xml'/></TAVIPMCONF>"},
        {"pkg/a.xml", "<TAVIPMCONF><TAVIPMINCLUDE FILE='sub/b.xml'/></TAVIPMCONF>"},
        {"pkg/sub/b.xml", "<TAVIPMCONF><TAVIPMINCLUDE FILE='../a.xml'/></TAVIPMCONF>"}}},
      {"cycle", xCfg::cIncludeAny,
       {{"pkg/main.xml", "<TAVIPMCONF><TAVIPMINCLUDE FILE='a.xml'/></TAVIPMCONF>"},
        {"pkg/a.xml", "<TAVIPMCONF><TAVIPMINCLUDE FILE='sub/b.xml'/></TAVIPMCONF>"},
        {"pkg/sub/b.xml", "<TAVIPMCONF><TAVIPMINCLUDE FILE='../main.xml'/></TAVIPMCONF>"}}},
      {"broken include", xCfg::cIncludeAny,
       {{"pkg/main.xml", "<TAVIPMCONF><TAVIPMINCLUDE FILE='bad.xml'/></TAVIPMCONF>"},
        {"pkg/bad.xml", "<TAVIPMCONF><unclosed></TAVIPMCONF>"}}},
      {"absolute", xCfg::cIncludeConfined,
       {{"pkg/main.xml", "<TAVIPMCONF><TAVIPMINCLUDE FILE='@DIR@/pkg/x.xml'/></TAVIPMCONF>"},
        {"pkg/x.xml", "<TAVIPMCONF><X/></TAVIPMCONF>"}}},
      {"parent step", xCfg::cIncludeConfined,
       {{"pkg/main.xml", "<TAVIPMCONF><TAVIPMINCLUDE FILE='../outside.xml'/></TAVIPMCONF>"},
        {"outside.xml", "<TAVIPMCONF><X/></TAVIPMCONF>"}}},
      {"parent step inside", xCfg::cIncludeConfined,
       {{"pkg/main.xml", "<TAVIPMCONF><TAVIPMINCLUDE FILE='sub/../x.xml'/></TAVIPMCONF>"},
        {"pkg/x.xml", "<TAVIPMCONF><X/></TAVIPMCONF>"}}},
      {"backslash parent step", xCfg::cIncludeConfined,
       {{"pkg/main.xml", "<TAVIPMCONF><TAVIPMINCLUDE FILE='sub\\..\\x.xml'/></TAVIPMCONF>"}}},
      {"url", xCfg::cIncludeConfined,
       {{"pkg/main.xml", "<TAVIPMCONF><TAVIPMINCLUDE FILE='file://@DIR@/pkg/x.xml'/></TAVIPMCONF>"},
        {"pkg/x.xml", "<TAVIPMCONF><X/></TAVIPMCONF>"}}},
      {"empty name", xCfg::cIncludeConfined,
       {{"pkg/main.xml", "<TAVIPMCONF><TAVIPMINCLUDE FILE=''/></TAVIPMCONF>"}}},
      {"include as the root", xCfg::cIncludeConfined,
       {{"pkg/main.xml", "<TAVIPMINCLUDE FILE='inc.xml'/>"},
        {"pkg/inc.xml", "<TAVIPMCONF><X/></TAVIPMCONF>"}}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeFiles(dir, c.files);
    xCfg cfg(kSection, kInclude);
    // One bad include fails the whole read with -1, and no partly merged document is left for a
    // caller to pick up.
    EXPECT_EQ(cfg.readConfigFile((dir / "pkg/main.xml").c_str(), c.rule), -1)
        << c.name << " rule " << c.rule;
    EXPECT_EQ(cfg.getDocument(), nullptr) << c.name;
  }
}

// Repeating a file side by side is allowed, so nesting must be bounded or a
// few small files would cost 2^depth parses.
TEST(xCfg, IncludeWorkIsBounded) {
  TempDir dir;
  Files files;
  // Each file includes the next one twice, so without a bound f40.xml would be parsed 2^40 times,
  // about 10^12. No file includes itself on the way, so the cycle check alone would not stop this.
  const int levels = 40;
  for (int k = 0; k < levels; ++k) {
    const std::string next = "f" + std::to_string(k + 1) + ".xml";
    files["pkg/f" + std::to_string(k) + ".xml"] =
        "<TAVIPMCONF><TAVIPMINCLUDE FILE='" + next + "'/><TAVIPMINCLUDE FILE='" + next +
        "'/></TAVIPMCONF>";
  }
  files["pkg/f" + std::to_string(levels) + ".xml"] = "<TAVIPMCONF><X/></TAVIPMCONF>";
  writeFiles(dir, files);
  for (xCfg::eIncludeRule rule : {xCfg::cIncludeConfined, xCfg::cIncludeAny}) {
    xCfg cfg(kSection, kInclude);
    EXPECT_EQ(cfg.readConfigFile((dir / "pkg/f0.xml").c_str(), rule), -1);
    EXPECT_EQ(cfg.getDocument(), nullptr);
  }
}

TEST(xCfg, ConfinedRuleRefusesLinksLeadingOutOfTheTree) {
  TempDir dir;
  writeFiles(dir, {{"pkg/main.xml", "<TAVIPMCONF><TAVIPMINCLUDE FILE='link.xml'/></TAVIPMCONF>"},
                   {"outside.xml", "<TAVIPMCONF><X/></TAVIPMCONF>"}});
  // The include name "link.xml" is plain and relative, so nothing in the name gives the target
  // away. The confined rule has to look at where the link leads, which is beside pkg and not below
  // it.
  ASSERT_EQ(symlink((dir / "outside.xml").c_str(), (dir / "pkg/link.xml").c_str()), 0);
  xCfg confined(kSection, kInclude);
  EXPECT_EQ(confined.readConfigFile((dir / "pkg/main.xml").c_str(), xCfg::cIncludeConfined), -1);
  // The same files read without the confined rule give X, which shows that the link and its target
  // work and that the refusal came from the rule.
  xCfg any(kSection, kInclude);
  ASSERT_EQ(any.readConfigFile((dir / "pkg/main.xml").c_str()), 0);
  EXPECT_EQ(childNames(any.getDocument()), "X");
}

TEST(xCfg, FullRuleAllowsAbsoluteAndOutsideIncludes) {
  TempDir dir;
  writeFiles(dir, {{"pkg/main.xml",
                    "<TAVIPMCONF><TAVIPMINCLUDE FILE='@DIR@/abs.xml'/>"
                    "<TAVIPMINCLUDE FILE='../rel.xml'/></TAVIPMCONF>"},
                   {"abs.xml", "<TAVIPMCONF><ABS/></TAVIPMCONF>"},
                   {"rel.xml", "<TAVIPMCONF><REL/></TAVIPMCONF>"}});
  xCfg cfg(kSection, kInclude);
  // Called without a rule, the reader behaves as with cIncludeAny: the absolute path and the step
  // out of pkg are both followed.
  ASSERT_EQ(cfg.readConfigFile((dir / "pkg/main.xml").c_str()), 0);
  EXPECT_EQ(childNames(cfg.getDocument()), "ABS REL");
}

TEST(xCfg, ParserErrorsBecomeResults) {
  TempDir dir;
  writeFiles(dir, {{"bad.xml", "<TAVIPMCONF><A></TAVIPMCONF>"},
                   {"two-roots.xml", "<A/><B/>"},
                   {"empty.xml", ""},
                   {"good.xml", "<TAVIPMCONF/>"}});
  // In order: an element that is not closed, a second root, no root at all, and a file that does
  // not exist. Each must come back as a return code and not as an exception.
  for (const std::string name : {"bad.xml", "two-roots.xml", "empty.xml", "missing.xml"}) {
    xCfg cfg(kSection, kInclude);
    EXPECT_NE(cfg.readConfigFile((dir / name).c_str()), 0) << name;
    EXPECT_EQ(cfg.getDocument(), nullptr) << name;
  }
  xCfg cfg(kSection, kInclude);
  EXPECT_NE(cfg.readConfigFile(nullptr), 0);
  // The missing result pointer is reported even though the file itself is good.
  EXPECT_EQ(cfg.parseFile((dir / "good.xml").c_str(), nullptr), cERR_MISSINGARG);
  xercesc::DOMDocument* doc = nullptr;
  ASSERT_EQ(cfg.parseFile((dir / "good.xml").c_str(), &doc), 0);
  ASSERT_NE(doc, nullptr);
  doc->release();  // the caller owns a parsed document
}

// External entities and DTDs would let a package read any file on the host
// (the reader runs as root) or reach the network.
TEST(xCfg, ExternalEntitiesAndDTDsAreNeverLoaded) {
  TempDir dir;
  HttpTrap trap;
  // The trap must be listening already, because its port becomes part of the files written below.
  const std::string url = "http://127.0.0.1:" + std::to_string(trap.port()) + "/x.dtd";

  writeFiles(dir, {
      {"secret.txt", "TOPSECRET"},
      {"evil.dtd", "<!ENTITY leak 'TOPSECRET'><!ATTLIST TAVIPMCONF INJECTED CDATA 'TOPSECRET'>"},
      {"file-entity.xml",
       "<!DOCTYPE TAVIPMCONF [<!ENTITY xxe SYSTEM 'file://@DIR@/secret.txt'>]>"
       "<TAVIPMCONF><A>&xxe;</A></TAVIPMCONF>"},
      {"relative-entity.xml",
       "<!DOCTYPE TAVIPMCONF [<!ENTITY xxe SYSTEM 'secret.txt'>]>"
       "<TAVIPMCONF><A>&xxe;</A></TAVIPMCONF>"},
      {"parameter-entity.xml",
       "<!DOCTYPE TAVIPMCONF [<!ENTITY % pe SYSTEM 'evil.dtd'> %pe;]>"
       "<TAVIPMCONF><A/></TAVIPMCONF>"},
      {"external-dtd.xml", "<!DOCTYPE TAVIPMCONF SYSTEM 'evil.dtd'><TAVIPMCONF><A/></TAVIPMCONF>"},
      {"http-dtd.xml", "<!DOCTYPE TAVIPMCONF SYSTEM '" + url + "'><TAVIPMCONF><A/></TAVIPMCONF>"},
      {"http-entity.xml",
       "<!DOCTYPE TAVIPMCONF [<!ENTITY xxe SYSTEM '" + url + "'>]>"
       "<TAVIPMCONF><A>&xxe;</A></TAVIPMCONF>"},
  });
  for (const std::string name : {"file-entity.xml", "relative-entity.xml", "parameter-entity.xml",
                                  "external-dtd.xml", "http-dtd.xml", "http-entity.xml"}) {
    xCfg cfg(kSection, kInclude);
    const int rc = cfg.readConfigFile((dir / name).c_str());
    // Either the file is refused or it is read without the outside content.
    if (rc != 0) {
      EXPECT_EQ(cfg.getDocument(), nullptr) << name;
      continue;
    }
    ASSERT_NE(cfg.getDocument(), nullptr) << name;
    // The marker word stands in secret.txt and in the entity of evil.dtd, so finding it in the
    // document's text means that outside content was loaded.
    EXPECT_EQ(textOf(cfg.getDocument()).find("TOPSECRET"), std::string::npos) << name;
    std::string injected;
    // A default attribute from evil.dtd would not appear in the element's text, so it needs a
    // check of its own.
    EXPECT_FALSE(
        xmlExtractAttribute(cfg.getDocument()->getDocumentElement(), "INJECTED", injected))
        << name;
  }
  EXPECT_EQ(trap.stop(), 0) << "the parser connected to fetch an external entity";
}

// Entity expansion costs memory far beyond the file's size: doubling
// entities grow exponentially, and one large internal entity referenced
// thousands of times grows quadratically while staying under any limit on
// the number of expansions. No configuration, repository or package file
// declares entities, so any declaration refuses the file.
TEST(xCfg, EntityDeclarationsAreRefused) {
  // Each entity holds ten references to the one before, so l1 is 10 times "lol" and l9 is 10^9
  // times, about 3 GB from a file of well under 1 KB.
  std::string laughs = "<!DOCTYPE TAVIPMCONF [<!ENTITY l0 'lol'>";
  for (int i = 1; i <= 9; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " '";
    for (int j = 0; j < 10; ++j) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "'>";
  }
  laughs += "]><TAVIPMCONF><A>&l9;</A></TAVIPMCONF>";
  // 10 KB expanded 2000 times: 20 MB from a 30 KB file.
  std::string quadratic =
      "<!DOCTYPE TAVIPMCONF [<!ENTITY big '" + std::string(10000, 'x') + "'>]><TAVIPMCONF><A>";
  for (int i = 0; i < 2000; ++i) quadratic += "&big;";
  quadratic += "</A></TAVIPMCONF>";
  std::string inAttribute =
      "<!DOCTYPE TAVIPMCONF [<!ENTITY big '" + std::string(10000, 'x') + "'>]><TAVIPMCONF><A V='";
  // The same 20 MB as above, but expanded inside an attribute value rather than in element text.
  for (int i = 0; i < 2000; ++i) inAttribute += "&big;";
  inAttribute += "'/></TAVIPMCONF>";

  TempDir dir;
  writeFiles(dir, {{"pkg/laughs.xml", laughs},
                   {"pkg/quadratic.xml", quadratic},
                   {"pkg/attribute.xml", inAttribute},
                   {"pkg/small.xml",
                    "<!DOCTYPE TAVIPMCONF [<!ENTITY e 'ok'>]><TAVIPMCONF>&e;</TAVIPMCONF>"},
                   {"pkg/parameter.xml",
                    "<!DOCTYPE TAVIPMCONF [<!ENTITY % p 'x'>]><TAVIPMCONF/>"},
                   {"pkg/include.xml",
                    "<!DOCTYPE TAVIPMCONF [<!ENTITY inc \"<TAVIPMINCLUDE FILE='a.xml'/>\">]>"
                    "<TAVIPMCONF>&inc;<PRODUCT/></TAVIPMCONF>"},
                   {"pkg/a.xml", "<TAVIPMCONF><A/></TAVIPMCONF>"},
                   {"pkg/includes-quadratic.xml",
                    "<TAVIPMCONF><TAVIPMINCLUDE FILE='quadratic.xml'/></TAVIPMCONF>"},
                   {"pkg/doctype.xml", "<!DOCTYPE TAVIPMCONF><TAVIPMCONF><A/></TAVIPMCONF>"}});
  // The refusal depends on the declaration and not on size or use: small.xml expands to two
  // characters, and the parameter entity is never referenced. In include.xml the entity's text is
  // itself an include element, which would otherwise bring in a.xml. The last file declares
  // nothing, so there the refusal of the included file has to end the outer read.
  for (const std::string name : {"laughs.xml", "quadratic.xml", "attribute.xml", "small.xml",
                                  "parameter.xml", "include.xml", "includes-quadratic.xml"}) {
    for (xCfg::eIncludeRule rule : {xCfg::cIncludeConfined, xCfg::cIncludeAny}) {
      xCfg cfg(kSection, kInclude);
      EXPECT_NE(cfg.readConfigFile((dir / ("pkg/" + name)).c_str(), rule), 0) << name;
      EXPECT_EQ(cfg.getDocument(), nullptr) << name;
    }
  }
  // A document type without declarations is no entity.
  xCfg plain(kSection, kInclude);
  ASSERT_EQ(plain.readConfigFile((dir / "pkg/doctype.xml").c_str()), 0);
  EXPECT_EQ(childNames(plain.getDocument()), "A");
}

namespace {

// depth nested elements <N><N>...</N></N> inside the section element.
std::string nested(size_t depth, const std::string& inner = "") {
  std::string text;
  // A level costs 7 characters, 3 for <N> and 4 for </N>; the two section tags take 25, which the
  // extra 32 cover.
  text.reserve(depth * 7 + inner.size() + 32);
  text += "<TAVIPMCONF>";
  for (size_t i = 0; i < depth; ++i) text += "<N>";
  text += inner;
  for (size_t i = 0; i < depth; ++i) text += "</N>";
  text += "</TAVIPMCONF>";
  return text;
}

}  // namespace

// Merging copies the included content by recursion; a deep enough file
// would end the process with a stack overflow.
TEST(xCfg, FilesNestedTooDeeplyAreRefused) {
  TempDir dir;
  const size_t fits = cXmlMaxDepth - 1;  // below the section element
  // The half files are checked against the depth of the merged result. With a limit of 100, for
  // example, fits is 99 and each half has 50 levels: alone that is 51 with the section element,
  // merged it is 1 + 50 + 50 = 101. The included section element itself is not copied, so it adds
  // no level.
  writeFiles(dir, {{"pkg/deep.xml", nested(100000)},
                   {"pkg/includes-deep.xml",
                    "<TAVIPMCONF><TAVIPMINCLUDE FILE='deep.xml'/></TAVIPMCONF>"},
                   {"pkg/fits.xml", nested(fits)},
                   {"pkg/includes-fits.xml",
                    "<TAVIPMCONF><TAVIPMINCLUDE FILE='fits.xml'/></TAVIPMCONF>"},
                   // Each file fits, but merged they would not.
                   {"pkg/half.xml", nested(fits / 2 + 1, "<TAVIPMINCLUDE FILE='half2.xml'/>")},
                   {"pkg/half2.xml", nested(fits / 2 + 1)},
                   {"pkg/too-deep-by-one.xml", nested(fits + 1)}});
  for (const std::string name : {"deep.xml", "includes-deep.xml", "half.xml", "too-deep-by-one.xml"}) {
    for (xCfg::eIncludeRule rule : {xCfg::cIncludeConfined, xCfg::cIncludeAny}) {
      xCfg cfg(kSection, kInclude);
      EXPECT_EQ(cfg.readConfigFile((dir / ("pkg/" + name)).c_str(), rule), -1) << name;
      EXPECT_EQ(cfg.getDocument(), nullptr) << name;
    }
  }
  for (const std::string name : {"fits.xml", "includes-fits.xml"}) {
    xCfg cfg(kSection, kInclude);
    ASSERT_EQ(cfg.readConfigFile((dir / ("pkg/" + name)).c_str(), xCfg::cIncludeConfined), 0) << name;
    // The section element counts as one level and the nested elements as cXmlMaxDepth - 1, so both
    // files land exactly on the limit. Including the file from another one gives the same depth.
    EXPECT_EQ(xmlNodeDepth(cfg.getDocument()), cXmlMaxDepth) << name;
  }
}
