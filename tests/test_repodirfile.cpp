/*
 * Writes package indexes to XML, reads them back, and checks both the file's form and the index
 * gained from it. The written file is judged twice: by xmllint, which knows nothing of the index
 * classes, and by the index's own parser. Fixture files then drive the reading rules and the
 * refusals, and files made in a temporary folder cover broken and missing input. The index passed
 * to a failed parse must keep its former content.
 */
#include <gtest/gtest.h>

#include <string>

#include "repodir.h"
#include "testutil.h"

using tavitest::TempDir;

namespace {

// All bits set. Some failures must give exactly this value, while for broken or absent files the
// tests ask only for something other than 0.
const unsigned kFailed = 0xFFFFFFFFu;
const std::string kRepo = std::string(TAVI_SOURCE_DIR) + "/tests/data/packagefiles/repo/";

// The value of an XPath expression as xmllint reads the file.
std::string xpath(const std::string& path, const std::string& expr) {
  // The expression stands in double quotes and the path in single ones, so string literals inside
  // an expression need single quotes, as in [@ID='tool']. Error output is dropped, so a failing
  // query gives no text.
  std::string out = tavitest::run("xmllint --xpath \"" + expr + "\" '" + path + "' 2>/dev/null");
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

pmRepositoryDir sampleIndex() {
  pmRepositoryDir dir;
  pmRepoPackage tool;
  tool.setVersion("LIN64", "RELEASE", 1, 2, 345);
  tool.setVersion("LIN64", "RELEASE", 1, 10, 0);
  // 4294967295 is the largest 32-bit unsigned value, so a signed conversion on the way to the file
  // or back would show.
  tool.setVersion("LIN32", "DEBUG", 4294967295u, 0, 7);
  dir.setPackage("tool", tool);
  pmRepoPackage lib;
  lib.setVersion("LIN64", "PRERELEASE", 2, 0, 0);
  dir.setPackage("lib", lib);
  // A package without versions must still be written as a PACKAGE element; it is one of the three
  // counted in the round trip.
  dir.setPackage("empty", pmRepoPackage());
  return dir;
}

void expectSameIndex(const pmRepositoryDir& a, const pmRepositoryDir& b) {
  pmRepositoryDir::tPackages x = a.getPackages(), y = b.getPackages();
  // The loop tests only the end of x, so equal sizes are what keeps iy within y. A failed
  // assertion here leaves this helper alone, not the calling test.
  ASSERT_EQ(x.size(), y.size());
  for (auto ix = x.begin(), iy = y.begin(); ix != x.end(); ++ix, ++iy) {
    EXPECT_EQ(ix->first, iy->first);
    EXPECT_EQ(ix->second.getVersions(), iy->second.getVersions()) << ix->first;
  }
}

}  // namespace

TEST(RepoDirFile, WrittenIndexReadsBackEqual) {
  TempDir dir;
  const std::string path = dir / "repodir.xml";
  const pmRepositoryDir written = sampleIndex();
  ASSERT_EQ(written.write(path.c_str()), 0u);
  int status = -1;
  tavitest::run("xmllint --noout '" + path + "' 2>&1", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(xpath(path, "string(/TAVIPMDIR/@VERSION)"), "1.0");
  EXPECT_EQ(xpath(path, "count(/TAVIPMDIR/PACKAGE)"), "3");
  // Products in byte order of their names, keys in byte order.
  EXPECT_EQ(xpath(path, "string(/TAVIPMDIR/PACKAGE[3]/@ID)"), "tool");
  // Byte order puts the DEBUG key first, then release 10 before release 2 because '1' sorts before
  // '2'. So the second VERSION is 1.10.0, though it was added after 1.2.345.
  const std::string first = "/TAVIPMDIR/PACKAGE[@ID='tool']/VERSION[2]/";
  EXPECT_EQ(xpath(path, "count(" + first + "@*)"), "5");
  EXPECT_EQ(xpath(path, "string(" + first + "@PLATFORM)"), "LIN64");
  EXPECT_EQ(xpath(path, "string(" + first + "@CONFIGURATION)"), "RELEASE");
  EXPECT_EQ(xpath(path, "string(" + first + "@VER)"), "1");
  EXPECT_EQ(xpath(path, "string(" + first + "@REL)"), "10");
  EXPECT_EQ(xpath(path, "string(" + first + "@BUILD)"), "0");

  pmRepositoryDir read;
  ASSERT_EQ(pmRepositoryDir::parse(path.c_str(), read), 0u);
  expectSameIndex(written, read);
  // A lone name in the listing shows that writing left no helper file behind.
  EXPECT_EQ(tavitest::run("ls -A '" + dir.path() + "'"), "repodir.xml\n");
}

TEST(RepoDirFile, EmptyIndexRoundTrip) {
  TempDir dir;
  const std::string path = dir / "repodir.xml";
  ASSERT_EQ(pmRepositoryDir().write(path.c_str()), 0u);
  // node() also matches text, so even white space inside the root element would make this fail.
  EXPECT_EQ(xpath(path, "count(/TAVIPMDIR/node())"), "0");
  EXPECT_EQ(xpath(path, "string(/TAVIPMDIR/@VERSION)"), "1.0");
  pmRepositoryDir read;
  EXPECT_EQ(pmRepositoryDir::parse(path.c_str(), read), 0u);
  EXPECT_TRUE(read.getPackages().empty());
}

TEST(RepoDirFile, ReaderRules) {
  pmRepositoryDir dir;
  ASSERT_EQ(pmRepositoryDir::parse((kRepo + "variants.xml").c_str(), dir), 0u);
  pmRepositoryDir::tPackages all = dir.getPackages();
  ASSERT_EQ(all.size(), 4u);
  // Case variants of element names count; "platform" is not PLATFORM; a
  // missing number takes the previous VERSION's; OTHER elements and a
  // PLATFORM with "_" add nothing.
  EXPECT_EQ(all["tool"].getVersions(),
            (pmRepoPackage::tVersions{"DEBUG__V5R0B0", "RELEASE_LIN32_V1R4B9",
                                      "RELEASE_LIN64_V1R2B3", "RELEASE_LIN64_V1R4B3"}));
  EXPECT_EQ(all[""].getVersions(), pmRepoPackage::tVersions{"RELEASE_LIN64_V1R0B0"});
  // The later PACKAGE of one ID replaces the earlier.
  EXPECT_EQ(all["lib"].getVersions(), pmRepoPackage::tVersions{"RELEASE_LIN64_V2R0B0"});
  EXPECT_EQ(all["included"].getVersions(), pmRepoPackage::tVersions{"RELEASE_LIN64_V3R1B4"});
  std::string out;
  // LIN64 RELEASE has V1R2B3 and V1R4B3, and the higher wins. LIN32's V1R4B9 has a higher build
  // but belongs to another platform.
  EXPECT_EQ(dir.getCurrentVersion("tool", "LIN64", "RELEASE", out), 0u);
  EXPECT_EQ(out, "V1R4B3");
}

TEST(RepoDirFile, FailedReadsLeaveTheIndexUnchanged) {
  TempDir tmp;
  tavitest::writeFile(tmp / "broken.xml", "<TAVIPMDIR><PACKAGE></TAVIPMDIR>");
  pmRepositoryDir dir;
  pmRepoPackage keep;
  keep.setVersion("LIN64", "RELEASE", 1, 0, 0);
  // The entry gives the failed reads something to destroy: an index cleared or partly filled by
  // them would no longer hold just "keep".
  dir.setPackage("keep", keep);
  EXPECT_EQ(pmRepositoryDir::parse((kRepo + "noroot.xml").c_str(), dir), kFailed);
  EXPECT_NE(pmRepositoryDir::parse((tmp / "broken.xml").c_str(), dir), 0u);
  EXPECT_NE(pmRepositoryDir::parse((tmp / "absent.xml").c_str(), dir), 0u);
  // A downloaded index may not include files outside its folder tree.
  EXPECT_EQ(pmRepositoryDir::parse((kRepo + "escape.xml").c_str(), dir), kFailed);
  ASSERT_EQ(dir.getPackages().size(), 1u);
  EXPECT_EQ(dir.getPackages().begin()->first, "keep");
  // The same file reads well once the last argument is false, so the refusal above came from the
  // include rule and not from bad XML.
  EXPECT_EQ(pmRepositoryDir::parse((kRepo + "escape.xml").c_str(), dir, false), 0u);
}

TEST(RepoDirFile, WriteIntoMissingFolderFailsWithoutFile) {
  TempDir dir;
  EXPECT_EQ(sampleIndex().write((dir / "missing/repodir.xml").c_str()), kFailed);
  EXPECT_EQ(tavitest::run("ls -A '" + dir.path() + "'"), "");
}
