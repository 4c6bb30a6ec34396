#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMImplementation.hpp>
#include <xercesc/dom/DOMImplementationRegistry.hpp>

#include <algorithm>
#include <clocale>
#include <fstream>
#include <string>

#include "pal/xcfg.h"
#include "pal/xmlwriter.h"
#include "xmltestutil.h"

using namespace tavi::pal;
using tavi::pal::util::xCfg;
using xmltest::TempDir;

namespace {

const char kText[] = "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC";

std::u16string wide(const std::string& text) {
  std::u16string out;
  safeTSTRToXMLCH(text.c_str(), out);
  return out;
}

// Owns a document shaped like a package configuration.
class Doc {
 public:
  explicit Doc(int entries = 1) {
    xercesc::DOMImplementation* impl =
        xercesc::DOMImplementationRegistry::getDOMImplementation(u"core");
    m_Doc = impl->createDocument();
    xercesc::DOMElement* root = m_Doc->createElement(u"TAVIPMCONF");
    root->setAttribute(u"VERSION", u"1.0");
    m_Doc->appendChild(root);
    xercesc::DOMElement* texts = m_Doc->createElement(u"TEXTS");
    root->appendChild(texts);
    for (int i = 0; i < entries; ++i) {
      xercesc::DOMElement* text = m_Doc->createElement(u"SHORTTEXT");
      text->setAttribute(u"ID", wide(kText).c_str());
      text->setTextContent(wide(kText).c_str());
      texts->appendChild(text);
    }
  }
  ~Doc() { m_Doc->release(); }
  xercesc::DOMDocument* get() const { return m_Doc; }

 private:
  xercesc::DOMDocument* m_Doc;
};

class XmlWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform.held());
    std::setlocale(LC_ALL, "C");
    ASSERT_FALSE(dir.path().empty());
  }
  xmlPlatformUse platform;
  TempDir dir;
};

}  // namespace

TEST_F(XmlWriter, WritesPrettyPrintedUTF8ThatReadsBackUnchanged) {
  const std::string path = dir / "conf.xml";
  ASSERT_EQ(xmlWriteDocument(Doc().get(), path.c_str()), 0);

  EXPECT_EQ(std::system(("xmllint --noout '" + path + "'").c_str()), 0);
  const std::string raw = xmltest::readFile(path);
  EXPECT_EQ(raw.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"", 0), 0u) << raw;
  EXPECT_NE(raw.find("\n  <TEXTS>\n    <SHORTTEXT"), std::string::npos) << raw;
  EXPECT_NE(raw.find(std::string(">") + kText + "<"), std::string::npos) << raw;
  EXPECT_EQ(xmltest::listDir(dir.path()), std::vector<std::string>{"conf.xml"});

  xCfg cfg("TAVIPMCONF", "TAVIPMINCLUDE");
  ASSERT_EQ(cfg.readConfigFile(path.c_str()), 0);
  xercesc::DOMElement* text =
      cfg.getDocument()->getDocumentElement()->getFirstElementChild()->getFirstElementChild();
  ASSERT_NE(text, nullptr);
  std::string id, content;
  EXPECT_TRUE(xmlExtractAttribute(text, "ID", id));
  safeXMLCHToTSTR(text->getTextContent(), content);
  EXPECT_EQ(id, kText);
  EXPECT_EQ(content, kText);
}

TEST_F(XmlWriter, ReplacesAnExistingFileKeepingItsMode) {
  const std::string path = dir / "conf.xml";
  xmltest::writeFile(path, "old");
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_EQ(xmlWriteDocument(Doc().get(), path.c_str()), 0);
  EXPECT_NE(xmltest::readFile(path).find("TAVIPMCONF"), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(xmltest::listDir(dir.path()), std::vector<std::string>{"conf.xml"});
}

TEST_F(XmlWriter, WritingThroughALinkUpdatesItsTarget) {
  const std::string real = dir / "real.xml", link = dir / "link.xml";
  xmltest::writeFile(real, "old");
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  ASSERT_EQ(xmlWriteDocument(Doc().get(), link.c_str()), 0);
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_NE(xmltest::readFile(real).find("TAVIPMCONF"), std::string::npos);
}

TEST_F(XmlWriter, WriteIntoMissingFolderFailsWithoutAFile) {
  const std::string path = dir / "missing/conf.xml";
  EXPECT_EQ(xmlWriteDocument(Doc().get(), path.c_str()), -1);
  EXPECT_NE(access((dir / "missing").c_str(), F_OK), 0);
  EXPECT_TRUE(xmltest::listDir(dir.path()).empty());
  EXPECT_EQ(xmlWriteDocument(nullptr, (dir / "x.xml").c_str()), -1);
  EXPECT_EQ(xmlWriteDocument(Doc().get(), nullptr), -1);
  EXPECT_TRUE(xmltest::listDir(dir.path()).empty());
}

// The write() calls this thread has made so far; -1 when the system does
// not count them.
long writeCalls() {
  std::ifstream in("/proc/thread-self/io");
  std::string key;
  long value = 0;
  while (in >> key >> value)
    if (key == "syscw:") return value;
  return -1;
}

// The serialiser hands over a few bytes at a time, dozens of pieces per
// element; a document of thousands of elements must still reach the file
// in large writes, or writing a large entry costs a system call per piece.
TEST_F(XmlWriter, WritesALargeDocumentInLargePieces) {
  const std::string path = dir / "conf.xml";
  Doc doc(20000);
  const long before = writeCalls();
  if (before < 0) GTEST_SKIP() << "the system does not count write() calls";
  ASSERT_EQ(xmlWriteDocument(doc.get(), path.c_str()), 0);
  const long calls = writeCalls() - before;
  const size_t size = xmltest::readFile(path).size();
  ASSERT_GT(size, 1000000u);
  EXPECT_LE(calls, static_cast<long>(size / 65536 + 4)) << size << " bytes";
}

// A write that runs out of room (here: the file size limit) must leave the
// earlier file as it was and no partial file behind: when the limit is hit
// midway through a document larger than the writer holds back, when all of
// it is held back until the end, and when a small one would only fail as
// its last bytes reach the file.
TEST_F(XmlWriter, FailedWriteLeavesThePreviousFileIntact) {
  const std::string path = dir / "conf.xml";
  ASSERT_EQ(xmlWriteDocument(Doc().get(), path.c_str()), 0);
  const std::string good = xmltest::readFile(path);
  struct Case {
    int entries;
    rlim_t limit;
  } cases[] = {{40000, 4096}, {2000, 4096}, {1, 16}};
  for (const Case& c : cases) {
    Doc doc(c.entries);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{c.limit, c.limit};
      setrlimit(RLIMIT_FSIZE, &limit);
      _exit(xmlWriteDocument(doc.get(), path.c_str()) == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write reported success, limit " << c.limit;
    EXPECT_EQ(xmltest::readFile(path), good) << c.limit;
    EXPECT_EQ(xmltest::listDir(dir.path()), std::vector<std::string>{"conf.xml"});
  }
}

// The streamed document is the serialised tree byte for byte: empty
// elements, elements holding elements at three depths, text and empty text,
// attributes given out of name order and the characters each must escape.
TEST_F(XmlWriter, StreamWritesWhatTheTreeSerialiserWrites) {
  const std::string value = std::string("a&b<c>d\"e'f\tg\nh\ri ") + kText;
  Doc tree(0);
  xercesc::DOMElement* root = tree.get()->getDocumentElement();
  xercesc::DOMElement* texts = root->getFirstElementChild();
  xercesc::DOMElement* item = tree.get()->createElement(u"ITEM");
  item->setAttribute(u"ZED", wide(value).c_str());
  item->setAttribute(u"ALPHA", u"");
  texts->appendChild(item);
  for (const std::string& content : {value, std::string()}) {
    xercesc::DOMElement* text = tree.get()->createElement(u"SHORTTEXT");
    text->setAttribute(u"ID", u"en");
    text->setTextContent(wide(content).c_str());
    item->appendChild(text);
  }
  root->appendChild(tree.get()->createElement(u"EMPTY"));
  const std::string expected = dir / "tree.xml", streamed = dir / "stream.xml";
  ASSERT_EQ(xmlWriteDocument(tree.get(), expected.c_str()), 0);

  ASSERT_EQ(xmlWriteStream(streamed.c_str(),
                           [&](xmlStreamWriter& out) {
                             out.open("TAVIPMCONF");
                             out.attribute("VERSION", "1.0");
                             out.open("TEXTS");
                             out.open("ITEM");
                             out.attribute("ZED", value);
                             out.attribute("ALPHA", "");
                             for (const std::string& content : {value, std::string()}) {
                               out.open("SHORTTEXT");
                               out.attribute("ID", "en");
                               out.text(content);
                               out.close();
                             }
                             out.close();
                             out.close();
                             out.open("EMPTY");
                             out.close();
                             return true;
                           }),
            0);
  EXPECT_EQ(xmltest::readFile(streamed), xmltest::readFile(expected));

  // A refusal of the writer's caller, or a character XML cannot carry,
  // leaves the file as it was.
  EXPECT_EQ(xmlWriteStream(streamed.c_str(), [](xmlStreamWriter&) { return false; }), -1);
  EXPECT_EQ(xmlWriteStream(streamed.c_str(),
                           [](xmlStreamWriter& out) {
                             out.open("ROOT");
                             out.attribute("A", "\x01");
                             return true;
                           }),
            -1);
  EXPECT_EQ(xmltest::readFile(streamed), xmltest::readFile(expected));
  std::vector<std::string> names = xmltest::listDir(dir.path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"stream.xml", "tree.xml"}));
}
