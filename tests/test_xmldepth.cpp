// The depth limit on configuration, repository and package files holds
// while the file is scanned, so a deep file costs no DOM before it is refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "pal/xcfg.h"
#include "xmltestutil.h"

using namespace tavi::pal;
using tavi::pal::util::xCfg;
using xmltest::TempDir;

namespace {

const char kSection[] = "TAVIPMCONF";
const char kInclude[] = "TAVIPMINCLUDE";

// levels nested elements, the root included, with inner in the deepest.
void writeNested(const std::string& path, size_t levels, const std::string& inner = "") {
  std::ofstream out(path, std::ios::binary);
  out << "<TAVIPMCONF>";
  for (size_t i = 1; i < levels; ++i) out << "<N>";
  out << inner;
  for (size_t i = 1; i < levels; ++i) out << "</N>";
  out << "</TAVIPMCONF>";
  ASSERT_TRUE(out.good()) << path;
}

// A "VmHWM:" or "VmRSS:" line of /proc/self/status, in kB; 0 when missing.
size_t statusKB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = field;
  while (std::getline(in, line))
    if (line.compare(0, key.size(), key) == 0) return std::stoul(line.substr(key.size()));
  return 0;
}

// Lets the peak resident size restart from the current one, so that what
// the test's setup used does not hide a peak of the read.
void resetPeak() {
  if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

int readFile(const std::string& path) {
  xCfg cfg(kSection, kInclude);
  return cfg.readConfigFile(path.c_str(), xCfg::cIncludeConfined);
}

}  // namespace

// A million nested elements built as a DOM take hundreds of megabytes.
TEST(xmlDepth, MillionNestedElementsAreRefusedWithoutBuildingTheTree) {
  TempDir dir;
  const std::string deep = dir / "deep.xml";
  writeNested(deep, 1000000);
  xmltest::writeFile(dir / "includes-deep.xml",
                     "<TAVIPMCONF><TAVIPMINCLUDE FILE='deep.xml'/></TAVIPMCONF>");
  for (const char* name : {"deep.xml", "includes-deep.xml"}) {
    resetPeak();
    const size_t before = statusKB("VmHWM:");
    ASSERT_GT(before, 0u);
    EXPECT_EQ(readFile(dir / name), -1) << name;
    const size_t growthKB = statusKB("VmHWM:") - before;
    EXPECT_LT(growthKB, 64u * 1024) << name << " grew the peak by " << growthKB << " kB";
  }
}

// Every node the DOM would hold counts, text and comments included: the
// limit is the one the tree is walked by.
TEST(xmlDepth, TheLimitCountsEveryNodeLevel) {
  TempDir dir;
  struct Case {
    const char* name;
    size_t levels;  // elements, root included
    const char* inner;
    int result;
  } cases[] = {
      {"at-limit", cXmlMaxDepth, "", 0},
      {"at-limit-empty", cXmlMaxDepth - 1, "<E/>", 0},
      {"text-at-limit", cXmlMaxDepth - 1, "text &amp; more", 0},
      {"leaves-at-limit", cXmlMaxDepth - 1, "<!--c--><?pi x?><![CDATA[d]]>", 0},
      {"over-limit", cXmlMaxDepth + 1, "", -1},
      {"over-limit-empty", cXmlMaxDepth, "<E/>", -1},
      {"text-over-limit", cXmlMaxDepth, "text", -1},
      {"comment-over-limit", cXmlMaxDepth, "<!--c-->", -1},
      {"pi-over-limit", cXmlMaxDepth, "<?pi x?>", -1},
      {"cdata-over-limit", cXmlMaxDepth, "<![CDATA[d]]>", -1},
      {"over-limit-after-empty-elements", cXmlMaxDepth - 1, "<E/><E/><E/><F><G/></F>", -1},
  };
  for (const Case& c : cases) {
    const std::string path = dir / (std::string(c.name) + ".xml");
    writeNested(path, c.levels, c.inner);
    xCfg cfg(kSection, kInclude);
    EXPECT_EQ(cfg.readConfigFile(path.c_str(), xCfg::cIncludeConfined), c.result) << c.name;
    if (c.result == 0) {
      EXPECT_EQ(xmlNodeDepth(cfg.getDocument()), cXmlMaxDepth) << c.name;
    }
  }
}

// A refused file leaves nothing counted for the next parse of the parser.
TEST(xmlDepth, AParserReadsAgainAfterARefusal) {
  TempDir dir;
  writeNested(dir / "over.xml", cXmlMaxDepth + 1);
  writeNested(dir / "at.xml", cXmlMaxDepth);
  xCfg cfg(kSection, kInclude);
  xercesc::DOMDocument* doc = nullptr;
  EXPECT_EQ(cfg.parseFile((dir / "over.xml").c_str(), &doc), -1);
  EXPECT_EQ(doc, nullptr);
  ASSERT_EQ(cfg.parseFile((dir / "at.xml").c_str(), &doc), 0);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(xmlNodeDepth(doc), cXmlMaxDepth);
  doc->release();
}
