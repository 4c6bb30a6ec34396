// The directories and files of an installation, in a temporary root: paths
// from directory chains, directory creation, files copied into place with
// backups and checksums, and removal of what an installation left.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "pmtestutil.h"
#include "tavipmlib.h"
#include "testutil.h"

namespace {

using tavitest::readFile;
using tavitest::writeFile;

const unsigned cRefused = 0xFFFFFFFF;

// CRC-32 with the polynomial 0x04C11DB7 taken most significant bit first,
// start and final XOR 0xFFFFFFFF: computed here bit by bit, apart from the
// library's table-driven code.
uint32_t referenceCRC(const std::string& data) {
  uint32_t crc = 0xFFFFFFFF;
  for (unsigned char c : data) {
    crc ^= static_cast<uint32_t>(c) << 24;
    for (int i = 0; i < 8; ++i) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return ~crc;
}

pmPackageConfParam param(const char* id, const std::string& value,
                         pmPackageConfParam::eFixedValueType fixed =
                             pmPackageConfParam::cFIXED_NONE) {
  return pmPackageConfParam(id, cPMLIB_PARAM_DIR, fixed, cPMLIB_STEP_INITIALPARAMS,
                            value.c_str(), true, tavi::pal::palLanguTexts());
}

pmPackageConfDir dirBelowParam(const char* id, const char* param, const char* text) {
  return pmPackageConfDir(id, param, pmPackageConfDir::cPARENT_PARAM, text);
}

pmPackageConfDir dirBelowDir(const char* id, const char* parent, const char* text) {
  return pmPackageConfDir(id, parent, pmPackageConfDir::cPARENT_DIR, text);
}

pmPackageConfFile file(const char* source, const char* target, const char* storageRef = nullptr) {
  return pmPackageConfFile(source, target, 0, 0, storageRef);
}

// The operation's values: the configuration's parameters with their values.
taviPMLib::tParamValues valuesOf(const pmPackageConf& conf) {
  taviPMLib::tParamValues values;
  for (size_t i = 0; i < conf.getParams().size(); ++i)
    values.add(pmPackageParamValue(conf.getParams()[i], conf.getParams()[i].getValue()));
  return values;
}

bool isDir(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

using tavitest::exists;

ino_t inodeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class InstallFilesTest : public ::testing::Test {
 protected:
  InstallFilesTest() : lib(taviPMLib::getImpl()), pkg(root / "pkg"), app(root / "opt/app") {}

  void SetUp() override { ASSERT_EQ(mkdir(pkg.c_str(), 0755), 0); }

  // APP is the install folder, SHARE and DOC a chain below it, BIN below
  // the parameter with a leading separator.
  pmPackageConf chainConf() {
    pmPackageConf conf;
    conf.addParam(param("INSTALLDIR", app + "/"));
    conf.addDir(dirBelowParam("APP", "INSTALLDIR", ""));
    conf.addDir(dirBelowDir("SHARE", "APP", "share"));
    conf.addDir(dirBelowDir("DOC", "SHARE", "doc"));
    conf.addDir(dirBelowParam("BIN", "INSTALLDIR", "/bin"));
    return conf;
  }

  // A package tree below pkg/root.
  void packageFile(const std::string& relative, const std::string& content, mode_t mode = 0644) {
    std::string path = pkg + "/" + relative;
    tavitest::run("mkdir -p \"$(dirname '" + path + "')\"");
    writeFile(path, content, mode);
  }

  unsigned install(const pmPackageConf& conf, pmPackageConf& record) {
    record.initFrom(conf);
    return lib->copyFiles2Install(valuesOf(conf), conf, pkg.c_str(), record, rec.cb());
  }

  // Number of messages of a type whose text holds fragment.
  int count(int type, const std::string& fragment) const {
    int n = 0;
    for (const tavitest::RecordedMsg& m : rec.messages)
      if (m.type == type && m.text.find(fragment) != std::string::npos) ++n;
    return n;
  }

  taviPMLib* lib;
  tavitest::TempDir root;
  tavitest::RecordingCallback rec;
  std::string pkg;
  std::string app;
};

TEST_F(InstallFilesTest, DirectoryChainsBecomePathsAndAreCreated) {
  pmPackageConf conf = chainConf();
  const taviPMLib::tParamValues values = valuesOf(conf);
  struct Case {
    const char* id;
    std::string path;
  } cases[] = {{"APP", app + "/"}, {"SHARE", app + "/share"}, {"DOC", app + "/share/doc"},
               {"BIN", app + "/bin"}};
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(lib->evalInstallDir(values, conf, c.id, out, rec.cb()), 0u) << c.id;
    EXPECT_EQ(out, c.path);
    // An installation entry resolves the same from its recorded values.
    out.clear();
    EXPECT_EQ(lib->evalInstalledDir(conf, c.id, out, rec.cb()), 0u) << c.id;
    EXPECT_EQ(out, c.path);
  }

  // The value the client chose wins over the configured one.
  taviPMLib::tParamValues chosen;
  chosen.add(pmPackageParamValue(conf.getParams()[0], (root / "elsewhere").c_str()));
  std::string out;
  EXPECT_EQ(lib->evalInstallDir(chosen, conf, "DOC", out, rec.cb()), 0u);
  EXPECT_EQ(out, root / "elsewhere/share/doc");

  EXPECT_EQ(lib->createDirectories(values, conf, rec.cb()), 0u) << rec.dump();
  EXPECT_TRUE(isDir(app + "/share/doc"));
  EXPECT_TRUE(isDir(app + "/bin"));
  // Existing directories are no error.
  EXPECT_EQ(lib->createDirectories(values, conf, rec.cb()), 0u);
  EXPECT_TRUE(rec.messages.empty()) << rec.dump();
}

TEST_F(InstallFilesTest, DirectoriesThatCannotBeEvaluatedAreReported) {
  pmPackageConf conf = chainConf();
  conf.addDir(dirBelowParam("NOPARAM", "MISSING", "x"));
  conf.addDir(dirBelowParam("EMPTYPARAM", "", "x"));
  conf.addDir(dirBelowDir("LOOP1", "LOOP2", "a"));
  conf.addDir(dirBelowDir("LOOP2", "LOOP1", "b"));
  conf.addDir(dirBelowDir("SELF", "SELF", "c"));
  conf.addDir(dirBelowDir("UP", "APP", "../../etc"));
  conf.addDir(dirBelowDir("DEEPUP", "APP", "share/../../x"));
  conf.addDir(dirBelowDir("ORPHAN", "NODIR", "y"));
  struct Case {
    const char* id;
    const char* message;
  } cases[] = {
      {"UNKNOWN", "The directory UNKNOWN is not defined in the package."},
      {"NOPARAM", "The parameter MISSING has no value."},
      {"EMPTYPARAM", "The parameter  has no value."},
      {"LOOP1", "comes back to itself"},
      {"SELF", "comes back to itself"},
      {"UP", "the directory text ../../etc leads out of its parent"},
      {"DEEPUP", "leads out of its parent"},
      {"ORPHAN", "The directory NODIR is not defined in the package."},
  };
  const taviPMLib::tParamValues values = valuesOf(conf);
  for (const Case& c : cases) {
    rec.messages.clear();
    std::string out = "unchanged";
    EXPECT_EQ(lib->evalInstallDir(values, conf, c.id, out, rec.cb()), cRefused) << c.id;
    EXPECT_EQ(lib->evalInstalledDir(conf, c.id, out, rec.cb()), cRefused) << c.id;
    EXPECT_EQ(out, "unchanged");
    ASSERT_EQ(rec.messages.size(), 2u) << c.id << "\n" << rec.dump();
    EXPECT_EQ(rec.messages[0].type, 4);
    EXPECT_NE(rec.messages[0].text.find(c.message), std::string::npos) << rec.dump();
  }

  // Creation stops at the first directory that cannot be evaluated.
  rec.messages.clear();
  EXPECT_EQ(lib->createDirectories(values, conf, rec.cb()), cRefused);
  EXPECT_TRUE(isDir(app + "/share/doc"));
  EXPECT_EQ(rec.messages.size(), 1u) << rec.dump();
}

TEST_F(InstallFilesTest, DirectoryCreationFailureNamesTheSystemError) {
  pmPackageConf conf = chainConf();
  tavitest::run("mkdir -p '" + app + "'");
  writeFile(app + "/share", "a file where a directory belongs");
  EXPECT_EQ(lib->createDirectories(valuesOf(conf), conf, rec.cb()), unsigned(ENOTDIR));
  EXPECT_EQ(count(4, "Error 20 (not a directory) creating the directory " + app + "/share"), 1) << rec.dump();
}

TEST_F(InstallFilesTest, FilesAreCopiedWithModeChecksumAndRecord) {
  pmPackageConf conf = chainConf();
  packageFile("root/sub/f.txt", "sub content\n", 0750);
  packageFile("root/top.txt", "top content", 0604);
  packageFile("root/empty.txt", "");
  conf.addFile(file("root/sub/f.txt", "SHARE"));
  conf.addFile(file("top.txt", "APP", "root/top.txt"));  // no folder: lands as it is
  conf.addFile(file("root/again.txt", "DOC", "root/top.txt"));
  conf.addFile(file("root/empty.txt", "BIN"));

  pmPackageConf record;
  ASSERT_EQ(install(conf, record), 0u) << rec.dump();
  EXPECT_EQ(count(1, "Copying files..."), 1);

  struct Expect {
    std::string path;
    const char* target;
    std::string content;
    mode_t mode;
  } expected[] = {
      {app + "/share/sub/f.txt", "SHARE", "sub content\n", 0750},
      {app + "/top.txt", "APP", "top content", 0604},
      {app + "/share/doc/again.txt", "DOC", "top content", 0604},
      {app + "/bin/empty.txt", "BIN", "", 0644},
  };
  ASSERT_EQ(record.getNoOfFiles(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    const Expect& e = expected[i];
    EXPECT_EQ(readFile(e.path), e.content) << e.path;
    struct stat st;
    ASSERT_EQ(stat(e.path.c_str(), &st), 0) << e.path;
    EXPECT_EQ(st.st_mode & 07777, e.mode) << e.path;
    const pmPackageConfFile* r = record.getFile(i);
    EXPECT_EQ(r->getSource(), e.path);
    EXPECT_STREQ(r->getTargetDir(), e.target);
    EXPECT_EQ(r->getCRC(), referenceCRC(e.content)) << e.path;
    EXPECT_EQ(r->getFileSize(), static_cast<long long>(e.content.size()));
    EXPECT_STREQ(r->getStorageRef(), "");
  }
  EXPECT_EQ(referenceCRC("123456789"), 0xFC891918u);
  // The record keeps the rest of the configuration.
  EXPECT_EQ(record.getNoOfDirs(), 4u);
  EXPECT_EQ(record.getParams().size(), 1u);
  // Nothing but the installed file is left beside it.
  EXPECT_EQ(tavitest::run("ls -A '" + app + "/share/sub'"), "f.txt\n");
}

// The temporary file beside the target must not need a longer name.
TEST_F(InstallFilesTest, ANameOfTheLongestLengthInstalls) {
  const std::string name(255, 'n');
  pmPackageConf conf = chainConf();
  conf.addFile(file(("root/" + name).c_str(), "APP"));
  packageFile("root/" + name, "long");
  pmPackageConf record;
  ASSERT_EQ(install(conf, record), 0u) << rec.dump();
  EXPECT_EQ(readFile(app + "/" + name), "long");
  EXPECT_EQ(tavitest::run("ls -A '" + app + "'"), name + "\n");
}

TEST_F(InstallFilesTest, APackageWithoutFilesCopiesNothing) {
  pmPackageConf conf = chainConf();
  pmPackageConf record;
  EXPECT_EQ(install(conf, record), 0u);
  EXPECT_EQ(record.getNoOfFiles(), 0u);
  EXPECT_EQ(count(1, "Copying files..."), 1);
  EXPECT_FALSE(exists(app));
}

// A file in the way is kept once as backup, and the new file replaces the
// old one whole: who still has the old file open keeps reading it.
TEST_F(InstallFilesTest, ReplacedFilesKeepTheirFirstBackup) {
  pmPackageConf conf = chainConf();
  conf.addFile(file("root/lib.so", "APP"));
  tavitest::run("mkdir -p '" + app + "'");
  const std::string target = app + "/lib.so", backup = target + "-tpm-backup";
  writeFile(target, "the host's own file", 0640);
  const int reader = open(target.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const ino_t before = inodeOf(target);

  packageFile("root/lib.so", "first package", 0755);
  pmPackageConf record;
  ASSERT_EQ(install(conf, record), 0u) << rec.dump();
  EXPECT_EQ(readFile(target), "first package");
  EXPECT_EQ(readFile(backup), "the host's own file");
  struct stat st;
  ASSERT_EQ(stat(backup.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_NE(inodeOf(target), before);
  char buf[64] = {0};
  EXPECT_EQ(read(reader, buf, sizeof buf - 1), 19);
  EXPECT_STREQ(buf, "the host's own file");
  close(reader);

  // A second install keeps the first backup.
  packageFile("root/lib.so", "second package", 0755);
  pmPackageConf second;
  ASSERT_EQ(install(conf, second), 0u) << rec.dump();
  EXPECT_EQ(readFile(target), "second package");
  EXPECT_EQ(readFile(backup), "the host's own file");
  EXPECT_EQ(second.getFile(0)->getCRC(), referenceCRC("second package"));
  EXPECT_EQ(tavitest::run("ls -A '" + app + "'"), "lib.so\nlib.so-tpm-backup\n");
}

// A link where a package file goes is replaced; what it points to is kept.
TEST_F(InstallFilesTest, ALinkAtTheTargetIsReplacedNotWrittenThrough) {
  pmPackageConf conf = chainConf();
  conf.addFile(file("root/conf.txt", "APP"));
  packageFile("root/conf.txt", "package");
  tavitest::run("mkdir -p '" + app + "'");
  writeFile(root / "outside.txt", "outside");
  ASSERT_EQ(symlink((root / "outside.txt").c_str(), (app + "/conf.txt").c_str()), 0);
  pmPackageConf record;
  ASSERT_EQ(install(conf, record), 0u) << rec.dump();
  EXPECT_EQ(readFile(root / "outside.txt"), "outside");
  EXPECT_EQ(readFile(app + "/conf.txt"), "package");
  EXPECT_EQ(readFile(app + "/conf.txt-tpm-backup"), "outside");
}

TEST_F(InstallFilesTest, PackagePathsLeadingOutAreRefused) {
  packageFile("root/ok.txt", "ok");
  writeFile(root / "secret.txt", "secret");
  struct Case {
    const char* source;
    const char* storageRef;
  } cases[] = {
      {"root/../../secret.txt", nullptr},  // lands two levels above APP
      {"../secret.txt", nullptr},          // read from beside the package
      {"/etc/passwd", nullptr},
      {"root/ok.txt", "../secret.txt"},
      {"root/ok.txt", "/etc/passwd"},
      {"root/./ok.txt", nullptr},
      {"root//ok.txt", nullptr},
      {"root/", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    pmPackageConf conf = chainConf();
    conf.addFile(file("root/ok.txt", "APP"));
    conf.addFile(file(c.source, "SHARE", c.storageRef));
    rec.messages.clear();
    pmPackageConf record;
    EXPECT_EQ(install(conf, record), cRefused) << c.source;
    EXPECT_EQ(count(4, "leads out of the package's folders"), 1) << c.source << rec.dump();
    // Files before the refused one are in place; nothing else was written.
    EXPECT_EQ(record.getNoOfFiles(), 1u);
    EXPECT_EQ(readFile(root / "secret.txt"), "secret");
    EXPECT_FALSE(exists(root / "opt/secret.txt"));
    EXPECT_FALSE(exists(app + "/share"));
  }
}

TEST_F(InstallFilesTest, CopyFailuresStopWithTheSystemError) {
  pmPackageConf conf = chainConf();
  conf.addFile(file("root/missing.txt", "APP"));
  conf.addFile(file("root/never.txt", "APP"));
  packageFile("root/never.txt", "x");
  pmPackageConf record;
  EXPECT_EQ(install(conf, record), unsigned(ENOENT));
  EXPECT_EQ(count(4, "Error 2 (no such file or directory) copying " + pkg + "/root/missing.txt to " + app + "/missing.txt"),
            1)
      << rec.dump();
  EXPECT_EQ(record.getNoOfFiles(), 0u);
  EXPECT_FALSE(exists(app + "/never.txt"));
  // No temporary file is left behind.
  EXPECT_EQ(tavitest::run("ls -A '" + app + "'"), "");

  // A target directory of an unknown identifier stops the copy too.
  pmPackageConf unknown = chainConf();
  unknown.addFile(file("root/never.txt", "NODIR"));
  rec.messages.clear();
  EXPECT_EQ(install(unknown, record), cRefused);
  EXPECT_EQ(count(4, "The directory NODIR is not defined"), 1);
}

// Installs two files and returns the configuration an entry would record.
class RemoveFilesTest : public InstallFilesTest {
 protected:
  pmPackageConf installed() {
    pmPackageConf conf = chainConf();
    packageFile("root/keep/edited.txt", "original");
    packageFile("root/plain.txt", "plain");
    packageFile("root/doc.txt", "doc");
    conf.addFile(file("root/keep/edited.txt", "SHARE"));
    conf.addFile(file("root/plain.txt", "BIN"));
    conf.addFile(file("root/doc.txt", "DOC"));
    EXPECT_EQ(lib->createDirectories(valuesOf(conf), conf, rec.cb()), 0u);
    pmPackageConf record;
    EXPECT_EQ(install(conf, record), 0u) << rec.dump();
    rec.messages.clear();
    return record;
  }
};

TEST_F(RemoveFilesTest, UnchangedFilesAndEmptyDirectoriesGo) {
  pmPackageConf entry = installed();
  EXPECT_EQ(lib->removeFilesFromInstall(taviPMLib::tParamValues(), entry, rec.cb()), 0u);
  EXPECT_TRUE(rec.messages.empty()) << rec.dump();
  EXPECT_FALSE(exists(app));
  EXPECT_TRUE(isDir(root / "opt"));  // above the installation
}

// A changed file stays and is named; a deleted one is not: nothing stays.
TEST_F(RemoveFilesTest, AChangedFileIsKeptAndNamedADeletedOneIsNot) {
  pmPackageConf entry = installed();
  writeFile(app + "/share/keep/edited.txt", "edited by the user");
  ASSERT_EQ(unlink((app + "/bin/plain.txt").c_str()), 0);
  EXPECT_EQ(lib->removeFilesFromInstall(taviPMLib::tParamValues(), entry, rec.cb()), 0u);

  EXPECT_EQ(count(2, "The file " + app + "/share/keep/edited.txt was changed"), 1) << rec.dump();
  EXPECT_EQ(count(2, "The file " + app + "/bin/plain.txt was changed"), 0) << rec.dump();
  EXPECT_EQ(readFile(app + "/share/keep/edited.txt"), "edited by the user");
  EXPECT_FALSE(exists(app + "/share/doc"));
  EXPECT_FALSE(exists(app + "/bin"));
  // The folders holding the kept file stay and are reported, each once.
  EXPECT_EQ(count(2, "The directory " + app + "/ could not be removed."), 1) << rec.dump();
  EXPECT_EQ(count(2, "The directory " + app + "/share could not be removed."), 1) << rec.dump();
  EXPECT_EQ(rec.messages.size(), 3u) << rec.dump();
}

TEST_F(RemoveFilesTest, BackupsAndForeignFilesKeepTheirFolders) {
  tavitest::run("mkdir -p '" + app + "/bin'");
  writeFile(app + "/bin/plain.txt", "the host's");
  pmPackageConf entry = installed();
  writeFile(app + "/share/doc/notes.txt", "foreign");
  EXPECT_EQ(lib->removeFilesFromInstall(taviPMLib::tParamValues(), entry, rec.cb()), 0u);
  EXPECT_FALSE(exists(app + "/bin/plain.txt"));
  EXPECT_EQ(readFile(app + "/bin/plain.txt-tpm-backup"), "the host's");
  EXPECT_EQ(readFile(app + "/share/doc/notes.txt"), "foreign");
  EXPECT_EQ(count(2, "could not be removed"), 4) << rec.dump();  // APP, BIN, DOC, SHARE
}

TEST_F(RemoveFilesTest, FoldersOfTheSystemsFixedValuesAreLeftAlone) {
  const std::string var = root / "var";
  pmPackageConf entry;
  entry.addParam(param("DATA", var, pmPackageConfParam::cFIXED_OSDATADIR));
  entry.addParam(param("PROG", var + "/lib/prog", pmPackageConfParam::cFIXED_OSPROGRAMDIR));
  entry.addDir(dirBelowParam("DATADIR", "DATA", ""));
  entry.addDir(dirBelowParam("APPDATA", "DATA", "app"));
  entry.addDir(dirBelowParam("ROOT", "DATA", "/"));
  tavitest::run("mkdir -p '" + var + "/app/cache' '" + var + "/foreign' '" + var +
                "/lib/prog'");
  EXPECT_EQ(lib->removeFilesFromInstall(taviPMLib::tParamValues(), entry, rec.cb()), 0u);
  EXPECT_TRUE(rec.messages.empty()) << rec.dump();
  EXPECT_FALSE(exists(var + "/app"));
  EXPECT_TRUE(isDir(var + "/foreign"));
  EXPECT_TRUE(isDir(var + "/lib/prog"));
}

TEST_F(InstallFilesTest, RemovingEmptyDirectories) {
  const std::string a = root / "a";
  // Missing: nothing to do.
  EXPECT_TRUE(taviPMLib::removeSubDirs((root / "missing").c_str()));
  EXPECT_TRUE(taviPMLib::removeSubDirs(""));

  tavitest::run("mkdir -p '" + a + "/b' '" + a + "/c/d'");
  EXPECT_TRUE(taviPMLib::removeSubDirs(a.c_str()));
  EXPECT_FALSE(exists(a));

  // A file anywhere keeps its folder and those above it.
  tavitest::run("mkdir -p '" + a + "/c/d'");
  writeFile(a + "/c/d/f", "x");
  EXPECT_FALSE(taviPMLib::removeSubDirs(a.c_str()));
  EXPECT_TRUE(exists(a + "/c/d/f"));
  tavitest::run("rm -rf '" + a + "'");

  // Links are never followed: the empty folders they lead to stay.
  const std::string outside = root / "outside";
  tavitest::run("mkdir -p '" + outside + "/empty' '" + a + "/b'");
  ASSERT_EQ(symlink(outside.c_str(), (a + "/b/link").c_str()), 0);
  EXPECT_FALSE(taviPMLib::removeSubDirs(a.c_str()));
  EXPECT_TRUE(isDir(outside + "/empty"));
  EXPECT_TRUE(exists(a + "/b/link"));
  const std::string top = root / "toplink";
  ASSERT_EQ(symlink(outside.c_str(), top.c_str()), 0);
  EXPECT_FALSE(taviPMLib::removeSubDirs(top.c_str()));
  EXPECT_TRUE(isDir(outside + "/empty"));

  // A folder to keep, and every folder above it, stays with all below.
  const std::string sys = root / "sys";
  tavitest::run("mkdir -p '" + sys + "/kept/empty' '" + sys + "/other'");
  for (const std::string& path : {root.path(), sys, sys + "/kept", sys + "/kept/"}) {
    EXPECT_TRUE(taviPMLib::removeSubDirs(path.c_str(), {sys + "/kept/"})) << path;
    EXPECT_TRUE(isDir(sys + "/kept/empty")) << path;
    EXPECT_TRUE(isDir(sys + "/other")) << path;
  }
  EXPECT_TRUE(taviPMLib::removeSubDirs((sys + "/kept/empty").c_str(), {sys + "/kept"}));
  EXPECT_FALSE(exists(sys + "/kept/empty"));
  EXPECT_TRUE(isDir(sys + "/kept"));
}

}  // namespace

namespace {

// Directory texts that stay below their parent are taken, however they are
// written; only a ".." component is refused.
TEST_F(InstallFilesTest, DirectoryTextsWithDotsThatStayBelowAreTaken) {
  pmPackageConf conf = chainConf();
  conf.addDir(dirBelowDir("HERE", "APP", "."));
  conf.addDir(dirBelowDir("DOTTED", "APP", "./share/./doc/"));
  conf.addDir(dirBelowDir("DOUBLE", "APP", "share//doc"));
  conf.addDir(dirBelowDir("ROOTED", "SHARE", "/./lib"));
  conf.addDir(dirBelowDir("CLIMB", "APP", "./share/.."));
  const taviPMLib::tParamValues values = valuesOf(conf);
  struct Case {
    const char* id;
    std::string path;
  } cases[] = {{"HERE", app + "/"},
               {"DOTTED", app + "/share/doc"},
               {"DOUBLE", app + "/share/doc"},
               {"ROOTED", app + "/share/lib"}};
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(lib->evalInstallDir(values, conf, c.id, out, rec.cb()), 0u) << c.id << rec.dump();
    EXPECT_EQ(out, c.path) << c.id;
  }
  EXPECT_TRUE(rec.messages.empty()) << rec.dump();
  std::string out;
  EXPECT_EQ(lib->evalInstallDir(values, conf, "CLIMB", out, rec.cb()), cRefused);
  EXPECT_TRUE(rec.has("leads out of its parent")) << rec.dump();
}

}  // namespace

namespace {

// An installed file replaced by something that is no file (a FIFO without
// a writer, a link to an endless device) would block the checksum for good:
// it counts as unreadable, so changed, and stays.
TEST_F(RemoveFilesTest, AnInstalledFileReplacedByAFifoOrDeviceDoesNotBlockTheRemoval) {
  pmPackageConf entry = installed();
  const std::string fifo = app + "/share/keep/edited.txt", dev = app + "/bin/plain.txt";
  ASSERT_EQ(unlink(fifo.c_str()), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(unlink(dev.c_str()), 0);
  ASSERT_EQ(symlink("/dev/zero", dev.c_str()), 0);
  alarm(60);  // a blocked removal ends the test run instead of hanging it
  EXPECT_EQ(lib->removeFilesFromInstall(taviPMLib::tParamValues(), entry, rec.cb()), 0u);
  alarm(0);
  EXPECT_EQ(count(2, "The file " + fifo + " was changed"), 1) << rec.dump();
  EXPECT_EQ(count(2, "The file " + dev + " was changed"), 1) << rec.dump();
  EXPECT_TRUE(exists(fifo));
  EXPECT_TRUE(exists(dev));
  EXPECT_FALSE(exists(app + "/share/doc"));
}

}  // namespace
