// Building packages from a configuration, scanning trees and repositories,
// and listing what a repository offers. Packages are read back with python's
// zipfile; indexes are checked with xmllint.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "pal/palexception.h"
#include "pmtestutil.h"
#include "repodir.h"
#include "tavipmlib.h"
#include "testutil.h"

namespace {

using tavitest::TempDir;
using tavitest::writeFile;

// Drives the library through whole builds, scans and listings in temporary folders and judges them
// by return code, recorded messages and the files left on disk. Most build tests follow one path:
// a Fixture lays out sources and writes a configuration, createAPI copies the files through a
// build folder into a .tpmz, and the archive is then listed or unzipped and its configuration
// parsed. The repository tests fill a folder, index it with scanRepoAPI and read the index or the
// offered names back. One test joins all steps and installs the result. Tests that change TMPDIR,
// the working directory or a file's immutable flag put that back before they check the outcome.
taviPMLib* lib() { return taviPMLib::getImpl(); }

// The folder parameter the configurations' directories stand below.
pmPackageConfParam installFolder() {
  // Its ID has to stay equal to the parent name used by the directories in Fixture::config and in
  // the wildcard test. The value /opt/app is just text there, as those configurations are built
  // into packages but not installed.
  return pmPackageConfParam("INSTDIR", cPMLIB_PARAM_DIR, pmPackageConfParam::cFIXED_NONE,
                            cPMLIB_STEP_INITIALPARAMS, "/opt/app", true,
                            tavi::pal::palLanguTexts());
}

// A source tree and its configuration: the product "app" V1R2B3.
struct Fixture {
  // Declared before the paths because members are initialised in declaration order and each path
  // is derived from this folder. Being first also means it is destroyed last.
  TempDir dir;
  std::string src = dir / "src", conf = dir / "app.tpm-conf", target = dir / "out",
              build = dir / "build";

  // Makes the source and target folders alone. The build path stays without a folder, so a test
  // that passes it without creating it first leaves that to createAPI.
  Fixture() { mkdir(src.c_str(), 0755); mkdir(target.c_str(), 0755); }

  void file(const std::string& rel, const std::string& data, mode_t mode = 0644) {
    // The parent folders come first because writeFile gets a full path: "lib/x/y.so" needs
    // src/lib/x, while for "tool2" the parent is src itself and mkdir -p accepts that it exists.
    // The name stands in single quotes in the shell command, so it must not contain one.
    tavitest::run("mkdir -p \"$(dirname '" + src + "/" + rel + "')\"");
    writeFile(src + "/" + rel, data, mode);
  }
  // Writes the configuration listing (source, target) pairs.
  void config(std::initializer_list<std::pair<const char*, const char*>> files) {
    // Each call starts from an empty configuration and writes to the same path, so a second call
    // replaces the earlier file list instead of adding to it. The rebuild test depends on this.
    pmPackageConf c;
    // The platform comes before the configuration here but after it in the package name: these
    // values give app_RELEASE_LIN64_V1R2B3. That name is spelled out in package() and in many
    // expected messages, so they must change together.
    c.setProduct("app", "LIN64", "RELEASE", 1, 2, 3);
    // The parameter the directories stand below is declared.
    c.addParam(installFolder());
    // BIN is defined up front, so the lookup in the loop finds it. Any other target, such as LIB
    // or A, gets a directory the first time it appears and is found from then on, which avoids
    // defining one ID twice.
    c.addDir(pmPackageConfDir("BIN", "INSTDIR", pmPackageConfDir::cPARENT_PARAM, "bin"));
    for (const auto& f : files) {
      // Every target is a directory the configuration defines.
      if (c.lookupDir(f.second) == nullptr)
        c.addDir(pmPackageConfDir(f.second, "INSTDIR", pmPackageConfDir::cPARENT_PARAM, "x"));
      // The zeros and the empty text leave the recorded values open. The tests read checksum, size
      // and storage reference from the configuration inside the finished package.
      c.addFile(pmPackageConfFile(f.first, f.second, 0, 0, ""));
    }
    // A fatal assertion leaves only this function, not the test that called it, so after a failed
    // write the test still runs on to its build. ASSERT macros also require the function to return
    // void.
    ASSERT_EQ(c.write(conf.c_str()), 0u);
  }
  std::string package() const { return target + "/app_RELEASE_LIN64_V1R2B3.tpmz"; }
};

// Entries of a zip archive, "name size" per line, in archive order.
std::string zipListing(const std::string& zip) {
  // testzip reads every entry and compares its stored CRC, so a damaged archive raises an error
  // before a line is printed. Callers search for "name size" and often include the line end, which
  // keeps a size of 4 from matching 40.
  return tavitest::python(
      "import zipfile\n"
      "with zipfile.ZipFile('" + zip + "') as z:\n"
      "  assert z.testzip() is None\n"
      "  for i in z.infolist(): print(i.filename, i.file_size)\n");
}

// CRC-32 as the package configuration records it (MSB first, 0x04C11DB7).
std::string crcOf(const std::string& path) {
  // The zip format's own CRC-32 handles bits in reflected order and gives other values, so the
  // archive's checksums cannot stand in for this one. Each byte enters at the top of the register,
  // and the result is printed in decimal to match std::to_string. An empty file gives 0xFFFFFFFF ^
  // 0xFFFFFFFF = 0.
  return tavitest::python(
      "c=0xFFFFFFFF\n"
      "for b in open('" + path + "','rb').read():\n"
      "  c^=b<<24\n"
      "  for _ in range(8): c=((c<<1)^0x04C11DB7 if c&0x80000000 else c<<1)&0xFFFFFFFF\n"
      "print(c^0xFFFFFFFF, end='')\n");
}

// The target ID takes the place of the first source folder and deeper folders stay: bin/tool
// becomes BIN/tool and lib/x/y.so becomes LIB/x/y.so. A source without a folder, tool2, goes
// straight below its target.
TEST(PmCreate, BuildsThePackageLayoutWithRecordedChecksums) {
  Fixture f;
  f.file("bin/tool", "#!/bin/sh\necho tool\n", 0755);
  f.file("tool2", "second tool\n");
  f.file("lib/x/y.so", std::string(10000, 'y'));
  f.config({{"bin/tool", "BIN"}, {"tool2", "BIN"}, {"lib/x/y.so", "LIB"}});
  tavitest::RecordingCallback rec;
  ASSERT_EQ(lib()->createAPI(f.conf.c_str(), f.src.c_str(), f.target.c_str(), f.build.c_str(),
                             rec.cb()), 0u) << rec.dump();
  EXPECT_TRUE(rec.has(f.package())) << rec.dump();
  std::string listing = zipListing(f.package());
  // The script has two lines of 10 bytes each, line ends included, hence 20. The text of tool2 has
  // 12.
  EXPECT_NE(listing.find("BIN/tool 20\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("BIN/tool2 12\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("LIB/x/y.so 10000\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("app.tpm-info"), std::string::npos) << listing;

  // The package's own configuration, read back from the archive.
  TempDir x;
  tavitest::run("cd '" + x.path() + "' && unzip -q '" + f.package() + "'");
  pmPackageConf info;
  ASSERT_EQ(pmPackageConf::parse((x / "app.tpm-info").c_str(), info), 0u);
  EXPECT_STREQ(info.getPackageName(), "app_RELEASE_LIN64_V1R2B3");
  ASSERT_EQ(info.getNoOfFiles(), 3u);
  // The packed configuration names files by their path in the package, no longer by their path in
  // the source tree. Entries keep the order of the source configuration, which lets the checks use
  // fixed indexes.
  EXPECT_STREQ(info.getFile(0)->getSource(), "BIN/tool");
  EXPECT_EQ(std::to_string(info.getFile(0)->getCRC()), crcOf(f.src + "/bin/tool"));
  EXPECT_EQ(info.getFile(2)->getFileSize(), 10000);
  EXPECT_EQ(std::to_string(info.getFile(2)->getCRC()), crcOf(f.src + "/lib/x/y.so"));
  struct stat st;
  ASSERT_EQ(stat((x / "BIN/tool").c_str(), &st), 0);
  // The mode set on the source has to survive the copy into the build folder, the archive and
  // unzip.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // The build folder is emptied afterwards.
  EXPECT_EQ(tavitest::run("find '" + f.build + "' -type f"), "");
}

// The first file in list order holds the bytes. Later files with equal contents get no archive
// entry and name the first one's package path instead, so B/two and C/three both point to A/one,
// not to each other.
TEST(PmCreate, IdenticalContentsAreStoredOnceAndReferToTheFirst) {
  Fixture f;
  f.file("a/one", "same bytes");
  f.file("b/two", "same bytes");
  f.file("c/three", "same bytes");
  f.file("d/four", "SAME BYTES");  // same size, other bytes
  f.config({{"a/one", "A"}, {"b/two", "B"}, {"c/three", "C"}, {"d/four", "D"}});
  tavitest::RecordingCallback rec;
  ASSERT_EQ(lib()->createAPI(f.conf.c_str(), f.src.c_str(), f.target.c_str(), f.build.c_str(),
                             rec.cb()), 0u) << rec.dump();
  std::string listing = zipListing(f.package());
  EXPECT_NE(listing.find("A/one 10"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("B/two"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("C/three"), std::string::npos) << listing;
  EXPECT_NE(listing.find("D/four 10"), std::string::npos) << listing;
  TempDir x;
  tavitest::run("cd '" + x.path() + "' && unzip -q '" + f.package() + "' app.tpm-info");
  pmPackageConf info;
  ASSERT_EQ(pmPackageConf::parse((x / "app.tpm-info").c_str(), info), 0u);
  // All four files stay listed although the archive holds the contents of two. An installer needs
  // the entries of the references to know where the further copies go.
  ASSERT_EQ(info.getNoOfFiles(), 4u);
  EXPECT_STREQ(info.getFile(0)->getStorageRef(), "");
  EXPECT_STREQ(info.getFile(1)->getStorageRef(), "A/one");
  EXPECT_STREQ(info.getFile(2)->getStorageRef(), "A/one");
  EXPECT_STREQ(info.getFile(3)->getStorageRef(), "");
}

// Old content could come from two places: the package of the same name already in the target,
// which holds BIN/old, and files left in the build folder. The second build must take up neither.
TEST(PmCreate, RebuildsNeverCarryStaleFiles) {
  Fixture f;
  f.file("bin/old", "old");
  f.file("bin/new", "new");
  f.config({{"bin/old", "BIN"}, {"bin/new", "BIN"}});
  tavitest::RecordingCallback rec;
  ASSERT_EQ(lib()->createAPI(f.conf.c_str(), f.src.c_str(), f.target.c_str(), f.build.c_str(),
                             rec.cb()), 0u) << rec.dump();
  // Leftovers in the build folder and an older package in the target.
  tavitest::run("mkdir -p '" + f.build + "/app_RELEASE_LIN64_V1R2B3/BIN' && echo stale > '" +
                f.build + "/app_RELEASE_LIN64_V1R2B3/BIN/stale'");
  // Drops bin/old from the list while its source file stays on disk, so its absence from the new
  // package follows from the configuration and not from a missing source.
  f.config({{"bin/new", "BIN"}});
  ASSERT_EQ(lib()->createAPI(f.conf.c_str(), f.src.c_str(), f.target.c_str(), f.build.c_str(),
                             rec.cb()), 0u) << rec.dump();
  std::string listing = zipListing(f.package());
  EXPECT_NE(listing.find("BIN/new"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("BIN/old"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("stale"), std::string::npos) << listing;
  // No staging folder is left beside the package.
  EXPECT_EQ(tavitest::run("ls -A '" + f.target + "'"), "app_RELEASE_LIN64_V1R2B3.tpmz\n");
}

// The sources a/tool and b/tool both map to BIN/tool, which cannot hold two files. For a/../../x,
// replacing the first folder gives BIN/../../x, one level above the package root. Each case must
// fail with its own message and leave the package already in the target alone.
TEST(PmCreate, FailuresFailTheBuildAndKeepTheOldPackage) {
  struct {
    const char* name;
    // An initializer_list refers to an array it does not own. Brace initialisation in place makes
    // those arrays live as long as cases; copying such a list out of a shorter-lived object would
    // leave it dangling.
    std::initializer_list<std::pair<const char*, const char*>> files;
    const char* message;
  } cases[] = {
      {"missing source", {{"bin/missing", "BIN"}}, "(no such file or directory) copying"},
      {"two sources on one path", {{"a/tool", "BIN"}, {"b/tool", "BIN"}}, "BIN/tool"},
      {"path leaving the package", {{"a/../../x", "BIN"}}, "outside the package"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.file("a/tool", "a");
    f.file("b/tool", "b");
    // Plain text instead of a zip is enough, since the test just compares the bytes afterwards. It
    // shows that a failing build neither truncates nor removes what was there.
    writeFile(f.package(), "previous package");
    f.config(c.files);
    tavitest::RecordingCallback rec;
    EXPECT_NE(lib()->createAPI(f.conf.c_str(), f.src.c_str(), f.target.c_str(), f.build.c_str(),
                               rec.cb()), 0u) << c.name;
    EXPECT_TRUE(rec.has(c.message)) << c.name << "\n" << rec.dump();
    // The specific cause and the message about the whole build are both expected, so a user sees
    // what went wrong and for which configuration.
    EXPECT_TRUE(rec.has("Creating a package from")) << c.name << "\n" << rec.dump();
    EXPECT_EQ(tavitest::readFile(f.package()), "previous package") << c.name;
  }
  // An unreadable configuration.
  Fixture f;
  // This text is not well-formed XML, so the build must stop while reading the configuration,
  // before sources or a build folder matter. Both of those are passed as null.
  writeFile(f.conf, "<not-xml");
  tavitest::RecordingCallback rec;
  EXPECT_NE(lib()->createAPI(f.conf.c_str(), nullptr, f.target.c_str(), nullptr, rec.cb()), 0u);
  EXPECT_TRUE(rec.has("Reading the package configuration")) << rec.dump();
}

TEST(PmCreate, WithoutBuildFolderATemporaryOneIsUsed) {
  Fixture f;
  f.file("bin/tool", "x");
  f.config({{"bin/tool", "BIN"}});
  // The configuration's folder is the default source folder.
  tavitest::run("cp -r '" + f.src + "/bin' '" + f.dir.path() + "/'");
  TempDir tmp;
  // Points temporary files at an empty folder of the test's own, where a leftover can be seen. The
  // variable is unset right after the build, before an ASSERT can leave the test with it still
  // set.
  setenv("TMPDIR", tmp.path().c_str(), 1);
  tavitest::RecordingCallback rec;
  uint32_t rc = lib()->createAPI(f.conf.c_str(), nullptr, f.target.c_str(), nullptr, rec.cb());
  unsetenv("TMPDIR");
  ASSERT_EQ(rc, 0u) << rec.dump();
  EXPECT_NE(zipListing(f.package()).find("BIN/tool 1"), std::string::npos);
  // The temporary folder goes with the build, also when the build fails.
  EXPECT_EQ(tavitest::run("find '" + tmp.path() + "' -mindepth 1"), "");
  // The first file exists and the second does not, so the build has work under way when it fails.
  // The temporary folder must be gone on this path too.
  f.config({{"bin/tool", "BIN"}, {"bin/missing", "BIN"}});
  setenv("TMPDIR", tmp.path().c_str(), 1);
  tavitest::RecordingCallback failed;
  rc = lib()->createAPI(f.conf.c_str(), nullptr, f.target.c_str(), nullptr, failed.cb());
  unsetenv("TMPDIR");
  EXPECT_NE(rc, 0u) << failed.dump();
  EXPECT_EQ(tavitest::run("find '" + tmp.path() + "' -mindepth 1"), "");
}

// The scan derives each target from the first folder in upper case: bin/tool goes to BIN and
// lib/x/y.so to LIB. A file directly in the root, readme, goes to BIN. The Python code sorts the
// pairs, so the order of the directory walk does not matter.
TEST(PmScan, SourceTreeBecomesAFileList) {
  TempDir d;
  tavitest::run("mkdir -p '" + d.path() + "/src/bin' '" + d.path() + "/src/lib/x' && touch '" +
                d.path() + "/src/readme' '" + d.path() + "/src/bin/tool' '" + d.path() +
                "/src/lib/x/y.so'");
  tavitest::RecordingCallback rec;
  ASSERT_EQ(lib()->scanFilesAPI((d / "src").c_str(), (d / "files.xml").c_str(), rec.cb()), 0u);
  // The file list stands directly under the root, as package building reads it.
  std::string found = tavitest::python(
      "import xml.etree.ElementTree as E\n"
      "r=E.parse('" + (d / "files.xml") + "').getroot()\n"
      "assert r.tag=='TAVIPMCONF'\n"
      "print(' '.join(sorted(f.get('SOURCE')+'>'+f.get('TARGET') for f in r.findall('FILE'))))\n");
  EXPECT_EQ(found, "bin/tool>BIN lib/x/y.so>LIB readme>BIN\n");

  // A missing tree is a failure with a message, never an exception, and
  // writes nothing.
  rec.messages.clear();
  // The list file gets a name not used before, so its absence shows that the failed scan did not
  // even create it.
  EXPECT_NE(lib()->scanFilesAPI((d / "nothere").c_str(), (d / "none.xml").c_str(), rec.cb()), 0u);
  EXPECT_TRUE(rec.has("could not be scanned")) << rec.dump();
  EXPECT_NE(access((d / "none.xml").c_str(), F_OK), 0);
}

// A repository folder of two products; only well-named package files count.
// Each package file is a zip holding its folder's product configuration,
// which records the product and version its file name gives.
void makeRepo(const std::string& repo) {
  // Six archives are made, of which four count. In the app folder, the name ending in .TPMZ and
  // the one starting with lib_ are left out of the index; the empty folder still counts as a
  // product without versions.
  tavitest::run("mkdir -p '" + repo + "/app' '" + repo + "/lib' '" + repo + "/empty'");
  // The pattern splits app_RELEASE_LIN64_V1R2B3 into app, RELEASE, LIN64, 1, 2 and 3, and the
  // configuration in the zip is filled from these parts. Its entry is named after the folder, so
  // even the lib_ archive inside app holds app.tpm-info.
  EXPECT_EQ(tavitest::python(
                "import os, re, zipfile\n"
                "os.chdir('" + repo + "')\n"
                "for f in ['app/app_RELEASE_LIN64_V1R2B3.tpmz', 'app/app_DEBUG_LIN32_V1R10B0.tpmz',\n"
                "          'app/app_RELEASE_LIN64_V1R10B0.tpmz', 'app/app_RELEASE_LIN64_V1R9B0.TPMZ',\n"
                "          'app/lib_RELEASE_LIN64_V1R0B0.tpmz', 'lib/lib_RELEASE_LIN64_V2R0B1.tpmz']:\n"
                "  name, config, platform, v, r, b = re.match(\n"
                "      r'(\\w+?)_(\\w+)_(\\w+)_V(\\d+)R(\\d+)B(\\d+)', os.path.basename(f)).groups()\n"
                "  with zipfile.ZipFile(f, 'w') as z:\n"
                "    z.writestr(os.path.dirname(f) + '.tpm-info',\n"
                "               '<TAVIPMCONF><PRODUCT><NAME ID=\"%s\"/><PLATFORM ID=\"%s\"/>'\n"
                "               '<CONFIGURATION ID=\"%s\"/><VERSION VER=\"%s\" REL=\"%s\" '\n"
                "               'BUILD=\"%s\"/></PRODUCT></TAVIPMCONF>' % (name, platform, config, v, r, b))\n"
                "open('app/readme', 'w').close()\n"),
            "");
}

TEST(PmScan, RepositoryIndexListsWellNamedPackageFiles) {
  TempDir d;
  std::string repo = d / "repo";
  makeRepo(repo);
  tavitest::RecordingCallback rec;
  ASSERT_EQ(lib()->scanRepoAPI(repo.c_str(), rec.cb()), 0u) << rec.dump();
  int status = -1;
  tavitest::run("xmllint --noout '" + repo + "/repodir.xml' 2>&1", &status);
  EXPECT_EQ(status, 0);
  pmRepositoryDir index;
  ASSERT_EQ(pmRepositoryDir::parse((repo + "/repodir.xml").c_str(), index), 0u);
  auto packages = index.getPackages();
  // The count is taken before the lookups by name, because indexing a map with a missing key adds
  // an empty entry. Without it, the last check on "empty" would pass even if that product were not
  // in the index.
  ASSERT_EQ(packages.size(), 3u);
  EXPECT_EQ(packages["app"].getVersions(),
            (pmRepoPackage::tVersions{"DEBUG_LIN32_V1R10B0", "RELEASE_LIN64_V1R10B0",
                                      "RELEASE_LIN64_V1R2B3"}));
  EXPECT_EQ(packages["lib"].getVersions(), (pmRepoPackage::tVersions{"RELEASE_LIN64_V2R0B1"}));
  EXPECT_TRUE(packages["empty"].getVersions().empty());
}

// A link that leads nowhere is passed over and named; a repository that
// cannot be read fails.
TEST(PmScan, DanglingLinksArePassedOverAndMissingRepositoriesFail) {
  TempDir d;
  std::string repo = d / "repo";
  makeRepo(repo);
  // An index from an earlier scan is in place, so the later comparison shows that the dangling
  // link did not keep the new one from being written.
  writeFile(repo + "/repodir.xml", "old index");
  symlink("/nonexistent/target", (repo + "/app/dangling").c_str());
  tavitest::RecordingCallback rec;
  EXPECT_EQ(lib()->scanRepoAPI(repo.c_str(), rec.cb()), 0u) << rec.dump();
  EXPECT_TRUE(rec.has("Passing over " + repo + "/app/dangling: it is a link that leads nowhere."))
      << rec.dump();
  EXPECT_NE(tavitest::readFile(repo + "/repodir.xml"), "old index");
  rec.messages.clear();
  EXPECT_NE(lib()->scanRepoAPI((d / "missing").c_str(), rec.cb()), 0u);
  EXPECT_TRUE(rec.has("could not be read")) << rec.dump();
}

// An empty pattern matches every product, and a null configuration gives the same result as
// RELEASE: the DEBUG package is missing from that list. A pattern without a match, x?z, is a
// success with no names, whereas a repository that does not exist is a failure.
TEST(PmScan, AvailablePackagesByPatternAndConfiguration) {
  TempDir d;
  std::string repo = d / "repo";
  makeRepo(repo);
  tavitest::RecordingCallback rec;
  ASSERT_EQ(lib()->scanRepoAPI(repo.c_str(), rec.cb()), 0u);
  struct {
    const char* pattern;
    const char* config;
    const char* expected;
  } cases[] = {
      {"ap*", "RELEASE", "app_RELEASE_LIN64_V1R10B0.tpmz\napp_RELEASE_LIN64_V1R2B3.tpmz\n"},
      {"", nullptr,
       "app_RELEASE_LIN64_V1R10B0.tpmz\napp_RELEASE_LIN64_V1R2B3.tpmz\nlib_RELEASE_LIN64_V2R0B1.tpmz\n"},
      {"app", "DEBUG", "app_DEBUG_LIN32_V1R10B0.tpmz\n"},
      {"x?z", "RELEASE", ""},
  };
  for (const auto& c : cases) {
    tavitest::RecordingCallback list;
    ASSERT_EQ(lib()->listAvailableAPI(c.pattern, c.config, repo.c_str(), nullptr, nullptr,
                                      list.cb()), 0u) << list.dump();
    std::string names;
    // Collects just the messages that carry a package name, so other text the listing reports does
    // not matter. Joining them in arrival order makes the order part of the check.
    for (const auto& m : list.messages)
      if (m.text.find(".tpmz") != std::string::npos) names += m.text + "\n";
    EXPECT_EQ(names, c.expected) << c.pattern;
  }
  tavitest::RecordingCallback missing;
  EXPECT_NE(lib()->listAvailableAPI(nullptr, nullptr, (d / "none").c_str(), nullptr, nullptr,
                                    missing.cb()), 0u);
}

}  // namespace

// A package built here installs: a scanned tree becomes a package through
// createAPI, the repository is indexed by scanRepoAPI, and the library's own
// install puts every file, byte for byte, into a temporary root.
class PmCreateInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so nothing is installed without root.
    if (geteuid() != 0) GTEST_SKIP() << "installing needs root";
    const char* old = std::getenv("TMPDIR");
    // Remembers whether the variable existed apart from its value, so TearDown can tell an unset
    // TMPDIR from an empty one. The text is copied because setenv may invalidate the pointer
    // getenv returned.
    m_HadTmp = old != nullptr;
    if (old) m_OldTmp = old;
    // mkdir makes one level at a time, so repo has to come before repo/app.
    for (const char* d : {"src", "repo", "repo/app", "db", "root", "tmp", "build"})
      mkdir((work / d).c_str(), 0755);
    setenv("TMPDIR", (work / "tmp").c_str(), 1);
  }
  void TearDown() override {
    if (m_HadTmp)
      setenv("TMPDIR", m_OldTmp.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }

  // BIN and LIB must match the targets scanFilesAPI derives from the folders bin and lib, or the
  // included list would name undefined directories. APP has an empty DIR and so stands for the
  // parameter's folder itself; BIN becomes root/app/bin. The include is given as files.xml, which
  // lies beside the configuration in work.
  std::string conf(const std::string& filesXml) const {
    std::string platform;
    // The package is made for the platform the library finds on this machine, not for a fixed
    // LIN64, because it is going to be installed here.
    taviPMLib::determineOSPlatform(platform);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TAVIPMCONF VERSION=\"1.0\">\n"
           "<PRODUCT><NAME ID=\"app\"/><PLATFORM ID=\"" + platform +
           "\"/><CONFIGURATION ID=\"RELEASE\"/><VERSION VER=\"1\" REL=\"0\" BUILD=\"4\"/>"
           "</PRODUCT>\n<PARAMS><PARAM ID=\"INSTALLDIR\" TYPE=\"DIR\" STEP=\"INITIALPARAMS\" "
           "ISMODIFYABLE=\"yes\" VALUE=\"" + (work / "root/app") +
           "\"><TEXTS><SHORTTEXT ID=\"ENG\">Folder</SHORTTEXT></TEXTS></PARAM></PARAMS>\n"
           "<DIRECTORIES><DIRECTORY ID=\"APP\" PARENT=\"INSTALLDIR\" TYPE=\"PARAM\" DIR=\"\"/>"
           "<DIRECTORY ID=\"BIN\" PARENT=\"APP\" TYPE=\"DIR\" DIR=\"bin\"/>"
           "<DIRECTORY ID=\"LIB\" PARENT=\"APP\" TYPE=\"DIR\" DIR=\"lib\"/></DIRECTORIES>\n"
           "<FILES><TAVIPMINCLUDE FILE=\"" + filesXml + "\"/></FILES>\n</TAVIPMCONF>\n";
  }

  TempDir work;

 private:
  bool m_HadTmp = false;
  std::string m_OldTmp;
};

TEST_F(PmCreateInstall, AScannedTreeBuildsAPackageThatInstallsByteForByte) {
  const std::string src = work / "src";
  std::string binary;
  // As 7 is odd, each run of 256 bytes holds every byte value once, zero bytes included. The term
  // i / 256 shifts each run by one, so runs differ: i = 0 gives 0, while i = 256 gives 1793 & 0xFF
  // = 1. Lost, repeated or swapped blocks therefore show up in the comparison.
  for (int i = 0; i < 70000; ++i) binary += static_cast<char>((i * 7 + i / 256) & 0xFF);
  tavitest::run("mkdir -p '" + src + "/bin' '" + src + "/lib/x'");
  writeFile(src + "/readme", "read me\n");
  writeFile(src + "/bin/tool", "#!/bin/sh\necho tool\n", 0755);
  writeFile(src + "/bin/copy", "twice stored once\n");
  writeFile(src + "/lib/x/y.so", binary);
  writeFile(src + "/lib/copy", "twice stored once\n");
  writeFile(src + "/lib/empty", "");

  tavitest::RecordingCallback rec;
  // The steps depend on each other in this order: the scan writes files.xml, the configuration
  // includes it, the build puts the package into the product folder repo/app, and the index is
  // made once the package is there for the install to find.
  ASSERT_EQ(lib()->scanFilesAPI(src.c_str(), (work / "files.xml").c_str(), rec.cb()), 0u)
      << rec.dump();
  writeFile(work / "app.tpm-conf", conf("files.xml"));
  ASSERT_EQ(lib()->createAPI((work / "app.tpm-conf").c_str(), src.c_str(),
                             (work / "repo/app").c_str(), (work / "build").c_str(), rec.cb()),
            0u) << rec.dump();
  ASSERT_EQ(lib()->scanRepoAPI((work / "repo").c_str(), rec.cb()), 0u) << rec.dump();
  // One of the two equal files is stored by reference only.
  std::string package = tavitest::run("ls '" + (work / "repo/app") + "'/*.tpmz");
  package.pop_back();
  std::string listing = zipListing(package);
  // Comparing two truth values for inequality demands that exactly one of the copies is missing.
  // Which one depends on the order in which the scan listed them, so the test does not fix it.
  EXPECT_NE(listing.find("BIN/copy") == std::string::npos,
            listing.find("LIB/copy") == std::string::npos) << listing;

  tavitest::RecordingCallback install;
  ASSERT_EQ(lib()->getInterface()->install("app", nullptr, nullptr, (work / "repo").c_str(),
                                           nullptr, nullptr, (work / "db").c_str(), install.cb()),
            0u) << install.dump();
  const std::string root = work / "root/app";
  // Pairs the installed path with its source. They differ for readme, which the scan assigned to
  // BIN. Both copies are listed, so the one stored by reference must come out with its full
  // contents.
  const std::pair<const char*, const char*> installed[] = {
      {"bin/readme", "readme"}, {"bin/tool", "bin/tool"}, {"bin/copy", "bin/copy"},
      {"lib/x/y.so", "lib/x/y.so"}, {"lib/copy", "lib/copy"}};
  // cmp prints nothing for equal files, so "same" is the whole output then. A difference or a
  // missing file stops the echo and fails the check.
  for (const auto& f : installed)
    EXPECT_EQ(tavitest::run("cmp '" + root + "/" + f.first + "' '" + src + "/" + f.second +
                            "' && echo same"), "same\n") << f.first;
  struct stat st;
  ASSERT_EQ(stat((root + "/lib/empty").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  ASSERT_EQ(stat((root + "/bin/tool").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // Five compared files and the empty one make six. Any further file, such as the package's own
  // configuration, would raise the count.
  EXPECT_EQ(tavitest::run("find '" + root + "' -type f | wc -l"), "6\n");
  EXPECT_EQ(tavitest::run("ls -A '" + (work / "tmp") + "'"), "");
}

namespace {

// Calls through the interface table with a null callback. The build must get by without reporting
// anything and still deliver the package.
TEST(PmCreateArgs, WithoutCallbackTheBuildStillWorks) {
  Fixture f;
  f.file("bin/tool", "x");
  f.config({{"bin/tool", "BIN"}});
  EXPECT_EQ(lib()->getInterface()->create(f.conf.c_str(), f.src.c_str(), f.target.c_str(),
                                          f.build.c_str(), nullptr), 0u);
  EXPECT_NE(zipListing(f.package()).find("BIN/tool 1"), std::string::npos);
}

// Where a caller may leave a folder out, an empty text leaves it out too:
// nothing is read from or built in the working directory.
TEST(PmCreateArgs, EmptySourceAndBuildFoldersCountAsNotGiven) {
  Fixture f;
  f.config({{"bin/tool", "BIN"}});
  // The tool beside the configuration, not in the working directory.
  tavitest::run("mkdir -p '" + f.dir.path() + "/bin' && echo x > '" + f.dir.path() + "/bin/tool'");
  TempDir tmp, cwd;
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  // The working directory is an empty folder during the build. If an empty text were taken as the
  // current directory, the source would be missing there or build files would appear in it.
  ASSERT_EQ(chdir(cwd.path().c_str()), 0);
  setenv("TMPDIR", tmp.path().c_str(), 1);
  tavitest::RecordingCallback rec;
  uint32_t rc = lib()->createAPI(f.conf.c_str(), "", f.target.c_str(), "", rec.cb());
  unsetenv("TMPDIR");
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(rc, 0u) << rec.dump();
  // echo writes "x" and a line end, hence 2 bytes; finding them shows that the source came from
  // the configuration's folder.
  EXPECT_NE(zipListing(f.package()).find("BIN/tool 2"), std::string::npos);
  EXPECT_EQ(tavitest::run("ls -A '" + cwd.path() + "'"), "");
}

TEST(PmScanArgs, AMissingFolderArgumentFailsAndWritesNothing) {
  TempDir cwd, d;
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(cwd.path().c_str()), 0);
  // The cast gives both list elements the type const char*. A plain nullptr beside "" would leave
  // the compiler unable to deduce the list's type.
  for (const char* dir : {static_cast<const char*>(nullptr), ""}) {
    tavitest::RecordingCallback rec;
    EXPECT_NE(lib()->getInterface()->scanFiles(dir, (d / "files.xml").c_str(), rec.cb()), 0u);
    EXPECT_TRUE(rec.has("could not be scanned")) << rec.dump();
    EXPECT_NE(lib()->getInterface()->scanRepo(dir, rec.cb()), 0u);
    EXPECT_TRUE(rec.has("could not be read")) << rec.dump();
  }
  // The checks in the loop do not end the test, so this return to the old directory is reached
  // even after one fails. It comes before cwd is destroyed, which would otherwise remove the
  // directory the process stands in.
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(tavitest::run("find '" + cwd.path() + "' '" + d.path() + "' -type f"), "");
}

// A file of an earlier build that cannot be removed from the build folder
// fails the build instead of slipping into the new package.
TEST(PmCreate, ABuildFolderThatCannotBeEmptiedFailsTheBuild) {
  Fixture f;
  f.file("bin/tool", "x");
  f.config({{"bin/tool", "BIN"}});
  // Lies in the subfolder that createAPI uses for this product and version. A stale file elsewhere
  // in the build folder would not stand in the way of this package.
  const std::string stale = f.build + "/app_RELEASE_LIN64_V1R2B3/BIN/stale";
  tavitest::run("mkdir -p \"$(dirname '" + stale + "')\"");
  writeFile(stale, "stale");
  int status = -1;
  // The immutable flag keeps even root from deleting the file, which plain permissions would not.
  // It is taken off right after the build, before the checks, so that the temporary folder can be
  // removed.
  tavitest::run("chattr +i '" + stale + "' 2>&1", &status);
  if (status != 0) GTEST_SKIP() << "needs root and a file system with immutable files";
  tavitest::RecordingCallback rec;
  uint32_t rc = lib()->createAPI(f.conf.c_str(), f.src.c_str(), f.target.c_str(),
                                 f.build.c_str(), rec.cb());
  tavitest::run("chattr -i '" + stale + "'");
  // Here the operating system's own error number is the result, unlike a failure to create the
  // archive, which returns a code of the archive layer.
  EXPECT_EQ(rc, static_cast<uint32_t>(EPERM)) << rec.dump();
  EXPECT_TRUE(rec.has("Error 1 (operation not permitted) creating the build directory " + f.build +
                      "/app_RELEASE_LIN64_V1R2B3.")) << rec.dump();
  EXPECT_NE(access(f.package().c_str(), F_OK), 0);
}

// A package that cannot be created where it belongs fails with the archive
// layer's code; the OS error goes into the message.
TEST(PmCreate, AMissingTargetFolderFailsWithTheArchiveCode) {
  Fixture f;
  f.file("bin/tool", "x");
  f.config({{"bin/tool", "BIN"}});
  // The sources and the build folder are in order, so the build gets as far as creating the
  // archive before the missing folder stops it.
  const std::string missing = f.dir / "no/such/folder";
  tavitest::RecordingCallback rec;
  EXPECT_EQ(lib()->createAPI(f.conf.c_str(), f.src.c_str(), missing.c_str(), f.build.c_str(),
                             rec.cb()),
            static_cast<uint32_t>(tavi::pal::cERR_ZIP_CREATE)) << rec.dump();
  EXPECT_TRUE(rec.has("Error 2 (no such file or directory) creating the archive " + missing +
                      "/app_RELEASE_LIN64_V1R2B3.tpmz.")) << rec.dump();
  EXPECT_TRUE(rec.has("Creating a package from " + f.conf + " failed.")) << rec.dump();
  // The build folder is emptied all the same.
  EXPECT_EQ(tavitest::run("find '" + f.build + "' -type f"), "");
}

// The package's own configuration is the source configuration with its
// file list replaced by the stored one: every other section passes through.
TEST(PmCreate, TheInfoFileKeepsEverySectionButTheFiles) {
  Fixture f;
  f.file("bin/tool", "tool");
  f.file("bin/again", "tool");
  // The second file carries a made-up checksum, size and storage reference. The expected output
  // shows 4 bytes and BIN/tool in their place, so values from the source configuration are not
  // passed on.
  writeFile(f.conf,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TAVIPMCONF VERSION=\"1.0\">"
            "<PRODUCT><NAME ID=\"app\"/><PLATFORM ID=\"LIN64\"/><CONFIGURATION ID=\"RELEASE\"/>"
            "<VERSION VER=\"1\" REL=\"2\" BUILD=\"3\"/></PRODUCT>"
            "<DEPENDENCIES><DEPENDENCY ID=\"base\" TYPE=\"INSTALLER\" VER=\"1\" REL=\"0\" "
            "BUILD=\"0\"/></DEPENDENCIES>"
            "<PARAMS><PARAM ID=\"INSTALLDIR\" TYPE=\"DIR\" STEP=\"INITIALPARAMS\" "
            "ISMODIFYABLE=\"yes\" VALUE=\"/opt/app\"><TEXTS><SHORTTEXT ID=\"ENG\">Folder"
            "</SHORTTEXT></TEXTS></PARAM></PARAMS>"
            "<DIRECTORIES><DIRECTORY ID=\"BIN\" PARENT=\"INSTALLDIR\" TYPE=\"PARAM\" "
            "DIR=\"bin\"/></DIRECTORIES>"
            "<FILES><FILE SOURCE=\"bin/tool\" TARGET=\"BIN\"/><FILE SOURCE=\"bin/again\" "
            "TARGET=\"BIN\" CRC=\"7\" FILESIZE=\"9\" STORAGEREF=\"x\"/></FILES>"
            "<ACTIONS><INSTALL><EXEC DIR=\"BIN\" FILE=\"tool\" STEP=\"POSTCOPY\">"
            "<PARAM CMD=\"go\"/></EXEC></INSTALL></ACTIONS></TAVIPMCONF>\n");
  tavitest::RecordingCallback rec;
  ASSERT_EQ(lib()->createAPI(f.conf.c_str(), f.src.c_str(), f.target.c_str(), f.build.c_str(),
                             rec.cb()), 0u) << rec.dump();
  TempDir x;
  tavitest::run("cd '" + x.path() + "' && unzip -q '" + f.package() + "' app.tpm-info");
  // Both documents written by one writer: compare them section by section.
  pmPackageConf read;
  ASSERT_EQ(pmPackageConf::parse(f.conf.c_str(), read), 0u);
  // Writing the parsed source again gives both files the same formatting and defaults, so the
  // remaining differences are in content.
  ASSERT_EQ(read.write((x / "source.xml").c_str()), 0u);
  // The five sections compared are PRODUCT, DEPENDENCIES, PARAMS, DIRECTORIES and ACTIONS. The
  // first file's line ends in a space because its storage reference is present but empty; a
  // missing attribute would print None.
  EXPECT_EQ(tavitest::python(
                "import xml.etree.ElementTree as E\n"
                "def secs(p):\n"
                "  return [E.tostring(c) for c in E.parse(p).getroot() if c.tag!='FILES']\n"
                "a,b=secs('" + (x / "source.xml") + "'),secs('" + (x / "app.tpm-info") + "')\n"
                "print(len(a), a==b)\n"
                "for f in E.parse('" + (x / "app.tpm-info") + "').getroot().find('FILES'):\n"
                "  print(f.get('SOURCE'), f.get('TARGET'), f.get('FILESIZE'),"
                " f.get('STORAGEREF'))\n"),
            "5 True\nBIN/tool BIN 4 \nBIN/again BIN 4 BIN/tool\n");
}

// A file whose folder in the package takes the name of the package's own
// configuration makes that file unwritable: the build fails, no package.
TEST(PmCreate, AnUnwritableInfoFileFailsTheBuild) {
  Fixture f;
  f.file("x/y", "y");
  // The target ID is the folder name in the package, so the file is stored as app.tpm-info/y. A
  // folder then occupies the path where the configuration has to be written.
  f.config({{"x/y", "app.tpm-info"}});
  tavitest::RecordingCallback rec;
  EXPECT_NE(lib()->createAPI(f.conf.c_str(), f.src.c_str(), f.target.c_str(), f.build.c_str(),
                             rec.cb()), 0u) << rec.dump();
  EXPECT_TRUE(rec.has("writing " + f.build + "/app_RELEASE_LIN64_V1R2B3/app.tpm-info."))
      << rec.dump();
  EXPECT_TRUE(rec.has("Creating a package from " + f.conf + " failed.")) << rec.dump();
  EXPECT_NE(access(f.package().c_str(), F_OK), 0);
  EXPECT_EQ(tavitest::run("find '" + f.build + "' -type f"), "");
}

// The build folder is packed as a folder whatever its name: a product name
// with wildcard characters does not turn it into a search pattern.
TEST(PmCreate, AProductNameWithWildcardsIsPackedAsAFolder) {
  for (const char* product : {"a?p", "ap*"}) {
    Fixture f;
    f.file("bin/tool", "tool");
    // Built by hand because Fixture::config fixes the product name to app. For the same reason the
    // package path is put together below instead of coming from package().
    pmPackageConf c;
    c.setProduct(product, "LIN64", "RELEASE", 1, 2, 3);
    c.addParam(installFolder());
    c.addDir(pmPackageConfDir("BIN", "INSTDIR", pmPackageConfDir::cPARENT_PARAM, "bin"));
    c.addFile(pmPackageConfFile("bin/tool", "BIN", 0, 0, ""));
    ASSERT_EQ(c.write(f.conf.c_str()), 0u);
    tavitest::RecordingCallback rec;
    ASSERT_EQ(lib()->createAPI(f.conf.c_str(), f.src.c_str(), f.target.c_str(), f.build.c_str(),
                               rec.cb()), 0u) << product << "\n" << rec.dump();
    const std::string package = f.target + "/" + product + "_RELEASE_LIN64_V1R2B3.tpmz";
    const std::string listing = zipListing(package);
    EXPECT_NE(listing.find("BIN/tool 4\n"), std::string::npos) << product << "\n" << listing;
    // The space after the name is the separator before the size, so the entry name has to end
    // there. The configuration in the package takes its name from the product, wildcard included.
    EXPECT_NE(listing.find(std::string(product) + ".tpm-info "), std::string::npos) << listing;
  }
}

// Runs a shell command when a message holding a text passes, then records it.
struct MessageHook {
  // The callback is a plain function pointer and cannot carry state of its own, so the text, the
  // command and the original handler are static. A test sets all three before it starts the build.
  static std::string s_Text, s_Command;
  static uint32_t (*s_Info)(pmLibCallback*, const taviOVUREUSE_Msg*);
  static uint32_t info(pmLibCallback* cb, const taviOVUREUSE_Msg* msg) {
    char text[8192] = {0};
    msg->getMessageAPI(msg, "eng", text, sizeof text);
    // The command finishes before the handler returns, so its effect is in place when the build
    // takes its next step. It runs again for each further message that contains the text.
    if (std::string(text).find(s_Text) != std::string::npos) tavitest::run(s_Command);
    return s_Info(cb, msg);
  }
};
std::string MessageHook::s_Text, MessageHook::s_Command;
uint32_t (*MessageHook::s_Info)(pmLibCallback*, const taviOVUREUSE_Msg*) = nullptr;

// A build folder that cannot be emptied after packing is a warning; the
// package stands.
TEST(PmCreate, ABuildFolderLeftUncleanedIsReported) {
  Fixture f;
  f.file("bin/tool", "tool");
  f.config({{"bin/tool", "BIN"}});
  const std::string stored = f.build + "/app_RELEASE_LIN64_V1R2B3/BIN/tool";
  int status = -1;
  writeFile(f.dir / "probe", "");
  // Tries the flag on a separate file first, because the result of the command run later by the
  // hook is not looked at. Setting and clearing must both work for the test to go on.
  tavitest::run("chattr +i '" + (f.dir / "probe") + "' 2>&1 && chattr -i '" + (f.dir / "probe") +
                "'", &status);
  if (status != 0) GTEST_SKIP() << "needs root and a file system with immutable files";
  tavitest::RecordingCallback rec;
  MessageHook::s_Text = "Creating the package...";
  MessageHook::s_Command = "chattr +i '" + stored + "'";
  // The original handler is saved before the hook replaces it. In the opposite order the hook
  // would store itself and call itself without end.
  MessageHook::s_Info = rec.cb()->info;
  rec.cb()->info = &MessageHook::info;
  uint32_t rc = lib()->createAPI(f.conf.c_str(), f.src.c_str(), f.target.c_str(),
                                 f.build.c_str(), rec.cb());
  tavitest::run("chattr -i '" + stored + "'");
  EXPECT_EQ(rc, 0u) << rec.dump();
  EXPECT_TRUE(rec.has("Error 1 (operation not permitted) removing the temporary directory " + f.build +
                      "/app_RELEASE_LIN64_V1R2B3.")) << rec.dump();
  // The warning must be the last message: cleaning up follows the packing, and no failure may be
  // reported after it.
  EXPECT_EQ(rec.messages.back().type, 2) << rec.dump();
  EXPECT_NE(zipListing(f.package()).find("BIN/tool 4"), std::string::npos);
}

// A file in the build folder that cannot be packed fails the build and
// leaves the previous package as it was.
TEST(PmCreate, AFileThatCannotBePackedFailsTheBuild) {
  Fixture f;
  f.file("bin/tool", "tool");
  f.config({{"bin/tool", "BIN"}});
  writeFile(f.package(), "previous package");
  tavitest::RecordingCallback rec;
  MessageHook::s_Text = "Creating the package...";
  // The pipe is added once the files are copied but before they are packed, so the failure falls
  // into the packing step itself. A named pipe has no stored contents that could go into an
  // archive entry.
  MessageHook::s_Command = "mkfifo '" + f.build + "/app_RELEASE_LIN64_V1R2B3/BIN/pipe'";
  MessageHook::s_Info = rec.cb()->info;
  rec.cb()->info = &MessageHook::info;
  EXPECT_EQ(lib()->createAPI(f.conf.c_str(), f.src.c_str(), f.target.c_str(), f.build.c_str(),
                             rec.cb()),
            static_cast<uint32_t>(tavi::pal::cERR_ZIP_WRITEENTRY)) << rec.dump();
  EXPECT_TRUE(rec.has("creating the archive " + f.package())) << rec.dump();
  EXPECT_FALSE(rec.has(" created.")) << rec.dump();
  EXPECT_EQ(tavitest::readFile(f.package()), "previous package");
  // The listing includes hidden names, so a half-written archive under another name would be
  // noticed as well.
  EXPECT_EQ(tavitest::run("ls -A '" + f.target + "'"), "app_RELEASE_LIN64_V1R2B3.tpmz\n");
}

// Equal checksums and sizes alone never make a reference: the bytes decide.
// XORing the polynomial into a message leaves this CRC-32 unchanged.
TEST(PmCreate, EqualChecksumsWithOtherBytesAreBothStored) {
  Fixture f;
  f.file("a/zeros", std::string(8, '\0'));
  // The polynomial with its leading bit is 0x104C11DB7, which fills the last five of the eight
  // bytes: 01 04 C1 1D B7. The explicit length is needed because the text starts with zero bytes
  // and would otherwise end up empty.
  f.file("b/poly", std::string("\0\0\0\x01\x04\xC1\x1D\xB7", 8));
  f.config({{"a/zeros", "A"}, {"b/poly", "B"}});
  // Guards the premise: if the checksums differed, both files would be stored for that reason and
  // the test would show nothing about comparing bytes.
  ASSERT_EQ(crcOf(f.src + "/a/zeros"), crcOf(f.src + "/b/poly"));
  tavitest::RecordingCallback rec;
  ASSERT_EQ(lib()->createAPI(f.conf.c_str(), f.src.c_str(), f.target.c_str(), f.build.c_str(),
                             rec.cb()), 0u) << rec.dump();
  std::string listing = zipListing(f.package());
  EXPECT_NE(listing.find("A/zeros 8\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("B/poly 8\n"), std::string::npos) << listing;
}

// A configuration without files still makes a package: its own
// configuration alone.
TEST(PmCreate, AConfigurationWithoutFilesPacksTheInfoFileAlone) {
  Fixture f;
  f.config({});
  tavitest::RecordingCallback rec;
  ASSERT_EQ(lib()->createAPI(f.conf.c_str(), f.src.c_str(), f.target.c_str(), f.build.c_str(),
                             rec.cb()), 0u) << rec.dump();
  std::string listing = zipListing(f.package());
  // The text before the first space is the name of the first entry. Together with the count of one
  // line, this rules out entries for folders too, though the configuration still defines BIN.
  EXPECT_EQ(listing.substr(0, listing.find(' ')), "app.tpm-info");
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 1) << listing;
}

}  // namespace
