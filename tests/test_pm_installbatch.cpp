// Package files are written beside their targets, made durable together and
// then renamed into place in order. These tests hold that the result is the
// one of installing file after file, and that the unpacked file only becomes
// the installed one where a copy would be no different.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "pal/crc32.h"
#include "pmtestutil.h"
#include "tavipmlib.h"
#include "testutil.h"

namespace {

using tavitest::readFile;
using tavitest::writeFile;

uint32_t crcOf(const std::string& data) {
  return tavi::pal::algo::updateCRC32Bytewise(0xFFFFFFFFu, data.data(), data.size()) ^
         0xFFFFFFFFu;
}

struct stat statOf(const std::string& path) {
  struct stat st = {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

class InstallBatchTest : public ::testing::Test {
 protected:
  InstallBatchTest() : lib(taviPMLib::getImpl()), pkg(root / "pkg"), app(root / "app") {}

  void SetUp() override {
    ASSERT_EQ(mkdir(pkg.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((pkg + "/root").c_str(), 0700), 0);
  }

  // Files land in APP, the folder app unless another is given.
  pmPackageConf conf(const std::string& dir = "") {
    pmPackageConf c;
    c.addParam(pmPackageConfParam("INSTALLDIR", cPMLIB_PARAM_DIR,
                                  pmPackageConfParam::cFIXED_NONE, cPMLIB_STEP_INITIALPARAMS,
                                  (dir.empty() ? app : dir).c_str(), true,
                                  tavi::pal::palLanguTexts()));
    c.addDir(pmPackageConfDir("APP", "INSTALLDIR", pmPackageConfDir::cPARENT_PARAM, ""));
    return c;
  }
  static void addFile(pmPackageConf& c, const char* source, const char* storageRef = nullptr) {
    c.addFile(pmPackageConfFile(source, "APP", 0, 0, storageRef));
  }

  unsigned install(const pmPackageConf& c, pmPackageConf& record) {
    taviPMLib::tParamValues values;
    for (size_t i = 0; i < c.getParams().size(); ++i)
      values.add(pmPackageParamValue(c.getParams()[i], c.getParams()[i].getValue()));
    record.initFrom(c);
    return lib->copyFiles2Install(values, c, pkg.c_str(), record, rec.cb());
  }

  std::string listing(const std::string& dir) { return tavitest::run("ls -A '" + dir + "'"); }

  taviPMLib* lib;
  tavitest::TempDir root;
  tavitest::RecordingCallback rec;
  std::string pkg;
  std::string app;
};

// The same target twice in one package: the later file wins and the backup
// keeps what the host had, as when the files go in one by one.
TEST_F(InstallBatchTest, FilesGoInPlaceInTheirOrder) {
  ASSERT_EQ(mkdir(app.c_str(), 0755), 0);
  writeFile(app + "/f.txt", "the host's", 0600);
  writeFile(pkg + "/root/one.txt", "first");
  writeFile(pkg + "/root/two.txt", "second");
  writeFile(pkg + "/root/other.txt", "other");
  pmPackageConf c = conf();
  addFile(c, "root/f.txt", "root/one.txt");
  addFile(c, "root/other.txt");
  addFile(c, "root/f.txt", "root/two.txt");

  pmPackageConf record;
  ASSERT_EQ(install(c, record), 0u) << rec.dump();
  EXPECT_EQ(readFile(app + "/f.txt"), "second");
  EXPECT_EQ(readFile(app + "/f.txt-tpm-backup"), "the host's");
  EXPECT_EQ(readFile(app + "/other.txt"), "other");
  // One entry per installed file, with what it holds at the end.
  ASSERT_EQ(record.getNoOfFiles(), 2u);
  EXPECT_EQ(record.getFile(0)->getSource(), app + "/f.txt");
  EXPECT_EQ(record.getFile(0)->getCRC(), crcOf("second"));
  EXPECT_EQ(record.getFile(0)->getFileSize(), 6);
  EXPECT_EQ(record.getFile(1)->getCRC(), crcOf("other"));
  EXPECT_EQ(listing(app), "f.txt\nf.txt-tpm-backup\nother.txt\n");
}

// A failure half way leaves the files before it in place and recorded, the
// file it stopped at as it was, and no temporary file anywhere.
TEST_F(InstallBatchTest, AFailureKeepsWhatWentBeforeAndLeavesNoTemporaryFile) {
  ASSERT_EQ(mkdir(app.c_str(), 0755), 0);
  writeFile(app + "/b.txt", "the host's");
  writeFile(pkg + "/root/a.txt", "a");
  writeFile(pkg + "/root/c.txt", "c");
  pmPackageConf c = conf();
  addFile(c, "root/a.txt");
  addFile(c, "root/b.txt");  // not in the package
  addFile(c, "root/c.txt");

  pmPackageConf record;
  EXPECT_EQ(install(c, record), unsigned(ENOENT));
  int errors = 0;
  for (const tavitest::RecordedMsg& m : rec.messages) errors += m.type == 4;
  EXPECT_EQ(errors, 1) << rec.dump();
  ASSERT_EQ(record.getNoOfFiles(), 1u);
  EXPECT_EQ(record.getFile(0)->getSource(), app + "/a.txt");
  EXPECT_EQ(readFile(app + "/a.txt"), "a");
  EXPECT_EQ(readFile(app + "/b.txt"), "the host's");
  EXPECT_EQ(tavitest::run("ls -A '" + app + "' | grep -v -x -e a.txt -e b.txt -e b.txt-tpm-backup"),
            "");
  EXPECT_EQ(listing(pkg + "/root"), "a.txt\nc.txt\n");
}

// Where the unpacked file could not simply become the installed one, the
// installed file is a copy of its own: its content, its mode, owned by the
// installer, with a single name.
TEST_F(InstallBatchTest, TheInstalledFileNeverSharesWhatAWriteThroughAnotherNameChanges) {
  writeFile(pkg + "/root/twice.txt", "twice", 0640);
  ASSERT_EQ(link((pkg + "/root/twice.txt").c_str(), (root / "elsewhere.txt").c_str()), 0);
  writeFile(root / "outside.txt", "outside", 0604);
  ASSERT_EQ(symlink((root / "outside.txt").c_str(), (pkg + "/root/link.txt").c_str()), 0);
  writeFile(pkg + "/root/plain.txt", "plain", 0750);
  const bool asRoot = geteuid() == 0;
  if (asRoot) {
    writeFile(pkg + "/root/foreign.txt", "foreign", 0644);
    ASSERT_EQ(chown((pkg + "/root/foreign.txt").c_str(), 65534, 65534), 0);
  }
  pmPackageConf c = conf();
  struct Case {
    const char* name;
    const char* content;
    mode_t mode;
  } cases[] = {{"twice.txt", "twice", 0640},
               {"link.txt", "outside", 0604},
               {"plain.txt", "plain", 0750},
               {"foreign.txt", "foreign", 0644}};
  const size_t n = asRoot ? 4 : 3;
  for (size_t i = 0; i < n; ++i) addFile(c, (std::string("root/") + cases[i].name).c_str());

  pmPackageConf record;
  ASSERT_EQ(install(c, record), 0u) << rec.dump();
  for (size_t i = 0; i < n; ++i) {
    const std::string target = app + "/" + cases[i].name;
    const struct stat st = statOf(target);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << target;
    EXPECT_EQ(st.st_mode & 07777, cases[i].mode) << target;
    EXPECT_EQ(st.st_uid, geteuid()) << target;
    EXPECT_EQ(st.st_gid, getegid()) << target;
    EXPECT_EQ(readFile(target), cases[i].content);
    EXPECT_EQ(record.getFile(i)->getCRC(), crcOf(cases[i].content)) << target;
  }
  // Nothing written through the other names changes an installed file.
  writeFile(root / "elsewhere.txt", "changed");
  writeFile(root / "outside.txt", "changed");
  EXPECT_EQ(readFile(app + "/twice.txt"), "twice");
  EXPECT_EQ(readFile(app + "/link.txt"), "outside");
  EXPECT_EQ(statOf(app + "/twice.txt").st_nlink, 1u);
  EXPECT_EQ(readFile(pkg + "/root/plain.txt"), "plain");  // the package keeps its files
  EXPECT_EQ(listing(app), asRoot ? "foreign.txt\nlink.txt\nplain.txt\ntwice.txt\n"
                                 : "link.txt\nplain.txt\ntwice.txt\n");
}

// A target that is the unpacked file itself stays whole, with nothing left
// under a temporary name.
TEST_F(InstallBatchTest, ATargetThatIsTheSourceItselfStaysWhole) {
  writeFile(pkg + "/root/self.txt", "itself", 0644);
  pmPackageConf c = conf(pkg + "/root");
  addFile(c, "root/self.txt");
  pmPackageConf record;
  ASSERT_EQ(install(c, record), 0u) << rec.dump();
  EXPECT_EQ(readFile(pkg + "/root/self.txt"), "itself");
  EXPECT_EQ(record.getFile(0)->getCRC(), crcOf("itself"));
  EXPECT_EQ(listing(pkg + "/root"), "self.txt\nself.txt-tpm-backup\n");
}

}  // namespace
