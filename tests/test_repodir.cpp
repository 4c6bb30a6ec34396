/*
 * Checks how version keys of the form CONFIGURATION_PLATFORM_VnRnBn are built, decoded and
 * searched. A pmRepoPackage keeps a set of such keys and picks the highest version for a platform
 * and configuration; a pmRepositoryDir finds the package by product name and asks it the same
 * questions. Success is 1 for makeVersionInfo and getVersionInfo but 0 for setVersion and the
 * lookups, so the codes cannot be swapped. A lookup that fails leaves the caller's output text as
 * it was.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "repodir.h"

namespace {

// An unsigned copy, the type of the return codes it is compared with.
const unsigned kFailed = pmRepoPackage::cFailed;

// Each key is decoded and built again by setVersion, so the tests using this helper depend on both
// directions. A key that does not decode fails the test, but the loop goes on.
pmRepoPackage packageOf(const std::vector<std::string>& keys) {
  pmRepoPackage p;
  for (const std::string& key : keys) {
    std::string platform, configuration;
    unsigned v, r, b;
    EXPECT_EQ(pmRepoPackage::getVersionInfo(key.c_str(), platform, configuration, v, r, b), 1u);
    EXPECT_EQ(p.setVersion(platform.c_str(), configuration.c_str(), v, r, b), 0u);
  }
  return p;
}

}  // namespace

TEST(RepoVersionKey, MakeAndDecodeRoundTrip) {
  // The arguments name the platform first, while the key starts with the configuration. BRAVO and
  // BETA contain the letters V, R and B, which must not be taken for version markers, and UINT_MAX
  // must pass through without overflow.
  struct Case {
    const char* platform;
    const char* configuration;
    unsigned v, r, b;
    const char* key;
  } cases[] = {
      {"LIN64", "RELEASE", 1, 2, 345, "RELEASE_LIN64_V1R2B345"},
      {"LIN32", "DEBUG", 0, 0, 0, "DEBUG_LIN32_V0R0B0"},
      {"", "", 7, 8, 9, "__V7R8B9"},
      {"BRAVO", "BETA", UINT_MAX, 10, 1, "BETA_BRAVO_V4294967295R10B1"},
  };
  for (const Case& c : cases) {
    // The old content has to be replaced, not appended to. The variables for decoding below start
    // with wrong values for the same reason.
    std::string key = "old";
    EXPECT_EQ(pmRepoPackage::makeVersionInfo(c.platform, c.configuration, c.v, c.r, c.b, key), 1u);
    EXPECT_EQ(key, c.key);
    std::string platform = "x", configuration = "y";
    unsigned v = 9, r = 9, b = 9;
    EXPECT_EQ(pmRepoPackage::getVersionInfo(key.c_str(), platform, configuration, v, r, b), 1u);
    EXPECT_EQ(platform, c.platform) << key;
    EXPECT_EQ(configuration, c.configuration) << key;
    EXPECT_EQ(v, c.v) << key;
    EXPECT_EQ(r, c.r) << key;
    EXPECT_EQ(b, c.b) << key;
  }
}

TEST(RepoVersionKey, DecodesLooseKeysAndTexts) {
  std::string platform, configuration;
  unsigned v, r, b;
  // A package file name: whatever follows the build's digits is ignored.
  EXPECT_EQ(pmRepoPackage::getVersionInfo("RELEASE_LIN64_V01R2B3.tpm", platform, configuration,
                                          v, r, b),
            1u);
  EXPECT_EQ(configuration, "RELEASE");
  EXPECT_EQ(platform, "LIN64");
  // The leading zero in V01 has no effect on the number.
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(r, 2u);
  EXPECT_EQ(b, 3u);
  // No "_" at all: the whole key is configuration and platform.
  EXPECT_EQ(pmRepoPackage::getVersionInfo("V4R5B6", platform, configuration, v, r, b), 1u);
  // Without a separator the same text serves for both names, and the version is still read from
  // it.
  EXPECT_EQ(configuration, "V4R5B6");
  EXPECT_EQ(platform, "V4R5B6");
  EXPECT_EQ(v, 4u);
  EXPECT_EQ(r, 5u);
  EXPECT_EQ(b, 6u);

  // A marker without digits counts as 0 and does not stop the rest: V1RxB2 gives 1, 0, 2. Even Vx
  // is a success, with three zeros.
  struct Text {
    const char* text;
    unsigned v, r, b;
  } texts[] = {{"V1R2B345", 1, 2, 345}, {"V1RxB2", 1, 0, 2}, {"V10R0B07", 10, 0, 7},
               {"Vx", 0, 0, 0}};
  for (const Text& t : texts) {
    // Starting from 99 shows that a zero was really written and not just left over.
    v = r = b = 99;
    EXPECT_EQ(pmRepoPackage::getVersionInfo(t.text, v, r, b), 1u) << t.text;
    EXPECT_EQ(v, t.v) << t.text;
    EXPECT_EQ(r, t.r) << t.text;
    EXPECT_EQ(b, t.b) << t.text;
  }
}

// Keys and texts with no room for a version give a failure code, never an
// exception of the standard library.
TEST(RepoVersionKey, UndecodableGivesFailureWithoutThrowing) {
  // Two of these end with the separator and one is empty, so no characters remain for a version.
  for (const char* key : {"", "RELEASE_LIN64_", "A__"}) {
    std::string platform, configuration;
    unsigned v = 5, r = 5, b = 5;
    unsigned rc = 0;
    EXPECT_NO_THROW(rc = pmRepoPackage::getVersionInfo(key, platform, configuration, v, r, b));
    EXPECT_EQ(rc, kFailed) << "'" << key << "'";
    // The numbers started at 5, so a failed decode has to reset them to zero.
    EXPECT_EQ(v + r + b, 0u);
  }
  unsigned v = 5, r = 5, b = 5, rc = 0;
  EXPECT_NO_THROW(rc = pmRepoPackage::getVersionInfo("", v, r, b));
  EXPECT_EQ(rc, kFailed);
}

// A "_" inside configuration or platform would decode as another split.
TEST(RepoVersionKey, UnderscoreInTextsIsRefused) {
  // PRE_RELEASE with LIN64 would give PRE_RELEASE_LIN64_V1R0B0, where the configuration could just
  // as well end after PRE. The refusal leaves the key text alone.
  std::string key = "kept";
  EXPECT_EQ(pmRepoPackage::makeVersionInfo("LIN_64", "RELEASE", 1, 0, 0, key), kFailed);
  EXPECT_EQ(pmRepoPackage::makeVersionInfo("LIN64", "PRE_RELEASE", 1, 0, 0, key), kFailed);
  EXPECT_EQ(key, "kept");
  pmRepoPackage p;
  EXPECT_EQ(p.setVersion("LIN64", "PRE_RELEASE", 1, 0, 0), kFailed);
  // The refused version must not have been stored either.
  EXPECT_TRUE(p.getVersions().empty());
}

TEST(RepoPackage, SetVersionKeepsOneKeyAndByteOrder) {
  pmRepoPackage p;
  EXPECT_EQ(p.setVersion("LIN64", "RELEASE", 1, 10, 0), 0u);
  EXPECT_EQ(p.setVersion("LIN64", "RELEASE", 1, 9, 0), 0u);
  // Adding the same version again succeeds and changes nothing.
  EXPECT_EQ(p.setVersion("LIN64", "RELEASE", 1, 9, 0), 0u);
  // The set is ordered as text: "1" sorts before "9", so release 10 comes before release 9.
  // Lookups therefore cannot just take the last key.
  EXPECT_EQ(std::vector<std::string>(p.getVersions().begin(), p.getVersions().end()),
            (std::vector<std::string>{"RELEASE_LIN64_V1R10B0", "RELEASE_LIN64_V1R9B0"}));
}

TEST(RepoPackage, MatchesPlatformAndConfigurationExactly) {
  // PRERELEASE ends in RELEASE, so a search for part of the key would wrongly return V4R0B0 for
  // RELEASE on LIN64. LIN6 below tests the same for a shortened platform.
  pmRepoPackage p = packageOf(
      {"RELEASE_LIN64_V2R0B0", "RELEASE_LIN32_V3R0B0", "PRERELEASE_LIN64_V4R0B0"});
  std::string out;
  EXPECT_EQ(p.getCurrentVersion("LIN64", "RELEASE", out), 0u);
  // The answer is only the version part, without configuration and platform.
  EXPECT_EQ(out, "V2R0B0");
  EXPECT_EQ(p.getCurrentVersion("LIN64", "PRERELEASE", out), 0u);
  EXPECT_EQ(out, "V4R0B0");
  EXPECT_EQ(p.getCurrentVersion("LIN32", "RELEASE", out), 0u);
  EXPECT_EQ(out, "V3R0B0");
  out = "unchanged";
  EXPECT_EQ(p.getCurrentVersion("lin64", "RELEASE", out), kFailed);
  EXPECT_EQ(p.getCurrentVersion("LIN64", "release", out), kFailed);
  EXPECT_EQ(p.getCurrentVersion("LIN6", "RELEASE", out), kFailed);
  EXPECT_EQ(pmRepoPackage().getCurrentVersion("LIN64", "RELEASE", out), kFailed);
  EXPECT_EQ(out, "unchanged");
}

// Byte order would choose V1R9B0, V1R2B9 and V9R0B0.
TEST(RepoPackage, CurrentVersionIsTheNumericallyHighest) {
  // Version outranks release and release outranks build: in the last case V2R0B0 beats V1R99B99,
  // while the higher DEBUG version does not count.
  struct Case {
    std::vector<std::string> keys;
    const char* current;
  } cases[] = {
      {{"RELEASE_LIN64_V1R9B0", "RELEASE_LIN64_V1R10B0"}, "V1R10B0"},
      {{"RELEASE_LIN64_V1R2B9", "RELEASE_LIN64_V1R2B10"}, "V1R2B10"},
      {{"RELEASE_LIN64_V9R0B0", "RELEASE_LIN64_V10R0B0"}, "V10R0B0"},
      {{"RELEASE_LIN64_V2R0B0", "RELEASE_LIN64_V1R99B99", "DEBUG_LIN64_V3R0B0"}, "V2R0B0"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(packageOf(c.keys).getCurrentVersion("LIN64", "RELEASE", out), 0u);
    EXPECT_EQ(out, c.current);
  }
}

TEST(RepoPackage, CurrentPatchWithinOneVersion) {
  pmRepoPackage p = packageOf({"RELEASE_LIN64_V1R2B3", "RELEASE_LIN64_V1R3B0",
                               "RELEASE_LIN64_V2R0B0", "RELEASE_LIN64_V3R2B9",
                               "RELEASE_LIN64_V3R2B10", "DEBUG_LIN64_V1R9B0"});
  std::string out;
  // Within version 1 the candidates are V1R2B3 and V1R3B0, and the higher release wins. V1R9B0
  // belongs to DEBUG and is left out.
  EXPECT_EQ(p.getCurrentPatch("LIN64", 1, "RELEASE", out), 0u);
  EXPECT_EQ(out, "V1R3B0");
  EXPECT_EQ(p.getCurrentPatch("LIN64", 3, "RELEASE", out), 0u);
  // With equal releases the build decides, as a number: 10 is above 9.
  EXPECT_EQ(out, "V3R2B10");
  out = "unchanged";
  EXPECT_EQ(p.getCurrentPatch("LIN64", 5, "RELEASE", out), kFailed);
  EXPECT_EQ(p.getCurrentPatch("LIN32", 1, "RELEASE", out), kFailed);
  EXPECT_EQ(out, "unchanged");
}

TEST(RepositoryDir, ProductLookupAndReplacement) {
  pmRepositoryDir dir;
  dir.setPackage("tool", packageOf({"RELEASE_LIN64_V1R0B0", "RELEASE_LIN64_V1R1B0"}));
  dir.setPackage("lib", packageOf({"RELEASE_LIN64_V5R0B0"}));
  std::string out = "unchanged";
  // Product names are case-sensitive, so "Tool" does not find "tool".
  EXPECT_EQ(dir.getCurrentVersion("Tool", "LIN64", "RELEASE", out), kFailed);
  EXPECT_EQ(dir.getCurrentPatch("absent", "LIN64", "RELEASE", 1, out), kFailed);
  EXPECT_EQ(out, "unchanged");
  EXPECT_EQ(dir.getCurrentVersion("tool", "LIN64", "RELEASE", out), 0u);
  EXPECT_EQ(out, "V1R1B0");
  // Here the configuration comes before the version number; the package's own getCurrentPatch
  // takes them the other way round.
  EXPECT_EQ(dir.getCurrentPatch("tool", "LIN64", "RELEASE", 1, out), 0u);
  EXPECT_EQ(out, "V1R1B0");

  // Setting a known product replaces its package as a whole: the two V1 keys are gone, not merged
  // with the new one.
  dir.setPackage("tool", packageOf({"RELEASE_LIN64_V2R0B0"}));
  // This is a separate copy, so the [] access below, which would insert a missing name, cannot
  // alter dir.
  pmRepositoryDir::tPackages all = dir.getPackages();
  ASSERT_EQ(all.size(), 2u);
  // The map is sorted by product name, so "lib" comes first although it was added second.
  EXPECT_EQ(all.begin()->first, "lib");
  EXPECT_EQ(all["tool"].getVersions(), pmRepoPackage::tVersions{"RELEASE_LIN64_V2R0B0"});
  pmRepositoryDir copy(dir);
  EXPECT_EQ(copy.getCurrentVersion("tool", "LIN64", "RELEASE", out), 0u);
  EXPECT_EQ(out, "V2R0B0");
}
