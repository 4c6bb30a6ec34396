// The package manager library against what a careless or hostile party can
// hand it: packages with absurd configurations, installations that meet each
// other in one database. Everything runs in temporary folders.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "pmtestutil.h"
#include "pmlibtestutil.h"
#include "tavipmlib.h"
#include "testutil.h"

namespace {

using tavitest::RecordingCallback;
using tavitest::TempDir;
using tavitest::readFile;
using tavitest::writeFile;

const unsigned cRefused = 0xFFFFFFFF;

using tavitest::lib;

using tavitest::exists;

using tavitest::hostPlatform;

// A directory chain as long as a package cares to make it must end in a
// refusal, not in a stack overflow, on the install and the removal road.
TEST(PmHostile, AnEndlessDirectoryChainIsRefused) {
  TempDir work;
  pmPackageConf conf;
  conf.addParam(pmPackageConfParam("ROOT", cPMLIB_PARAM_DIR, pmPackageConfParam::cFIXED_NONE,
                                   cPMLIB_STEP_INITIALPARAMS, work.path().c_str(), true,
                                   tavi::pal::palLanguTexts()));
  conf.addDir(pmPackageConfDir("D0", "ROOT", pmPackageConfDir::cPARENT_PARAM, "d"));
  const int levels = 100000;
  for (int i = 1; i < levels; ++i)
    conf.addDir(pmPackageConfDir(("D" + std::to_string(i)).c_str(),
                                 ("D" + std::to_string(i - 1)).c_str(),
                                 pmPackageConfDir::cPARENT_DIR, "."));
  taviPMLib::tParamValues values;
  values.add(pmPackageParamValue(conf.getParams()[0], work.path().c_str()));

  RecordingCallback rec;
  std::string out;
  // A chain of a sensible length still resolves.
  EXPECT_EQ(lib().evalInstallDir(values, conf, "D255", out, rec.cb()), 0u) << rec.dump();
  EXPECT_EQ(out, work / "d");

  const std::string last = "D" + std::to_string(levels - 1);
  EXPECT_EQ(lib().evalInstallDir(values, conf, last.c_str(), out, rec.cb()), cRefused);
  EXPECT_TRUE(rec.has("chain of parent directories is longer")) << rec.dump();
  RecordingCallback removal;
  EXPECT_EQ(lib().evalInstalledDir(conf, last.c_str(), out, removal.cb()), cRefused);
  EXPECT_TRUE(removal.has("chain of parent directories is longer")) << removal.dump();
}

// Two files of a package that land on one target are refused before any
// copy: the second would replace the first and pass the first off as the
// backup of what was there before the product.
TEST(PmHostile, TwoFilesOnOneTargetAreRefusedBeforeAnyCopy) {
  TempDir work;
  const std::string root = work / "root";
  ASSERT_EQ(tavitest::run("mkdir -p '" + (work / "pkg/BIN") + "' '" + (work / "pkg/SHARE") + "'"),
            "");
  writeFile(work / "pkg/BIN/a", "first\n");
  writeFile(work / "pkg/SHARE/a", "second\n");
  pmPackageConf conf;
  conf.addParam(pmPackageConfParam("ROOT", cPMLIB_PARAM_DIR, pmPackageConfParam::cFIXED_NONE,
                                   cPMLIB_STEP_INITIALPARAMS, root.c_str(), true,
                                   tavi::pal::palLanguTexts()));
  conf.addDir(pmPackageConfDir("BIN", "ROOT", pmPackageConfDir::cPARENT_PARAM, "bin"));
  conf.addFile(pmPackageConfFile("BIN/a", "BIN", 0, 0, nullptr));
  conf.addFile(pmPackageConfFile("SHARE/a", "BIN", 0, 0, nullptr));
  taviPMLib::tParamValues values;
  values.add(pmPackageParamValue(conf.getParams()[0], root.c_str()));

  RecordingCallback rec;
  pmPackageConf record;
  EXPECT_EQ(lib().copyFiles2Install(values, conf, (work / "pkg").c_str(), record, rec.cb()),
            cRefused);
  EXPECT_TRUE(rec.has("two files of the package go to " + root + "/bin/a")) << rec.dump();
  EXPECT_EQ(record.getNoOfFiles(), 0u);
  EXPECT_FALSE(exists(root + "/bin/a"));
  EXPECT_FALSE(exists(root + "/bin/a-tpm-backup"));
}

// Installed files never get set-id or sticky bits from the file they are
// copied from, whichever way the file gets in place.
TEST(PmHostile, InstalledFilesGetNoSetIdOrStickyBits) {
  TempDir work;
  const std::string root = work / "root";
  ASSERT_EQ(tavitest::run("mkdir -p '" + (work / "pkg/BIN") + "'"), "");
  writeFile(work / "pkg/BIN/suid", "suid\n", 04755);
  writeFile(work / "pkg/BIN/sticky", "sticky\n", 01755);
  writeFile(work / "pkg/BIN/plain", "plain\n", 0750);
  pmPackageConf conf;
  conf.addParam(pmPackageConfParam("ROOT", cPMLIB_PARAM_DIR, pmPackageConfParam::cFIXED_NONE,
                                   cPMLIB_STEP_INITIALPARAMS, root.c_str(), true,
                                   tavi::pal::palLanguTexts()));
  conf.addDir(pmPackageConfDir("BIN", "ROOT", pmPackageConfDir::cPARENT_PARAM, "bin"));
  for (const char* name : {"BIN/suid", "BIN/sticky", "BIN/plain"})
    conf.addFile(pmPackageConfFile(name, "BIN", 0, 0, nullptr));
  taviPMLib::tParamValues values;
  values.add(pmPackageParamValue(conf.getParams()[0], root.c_str()));

  RecordingCallback rec;
  pmPackageConf record;
  ASSERT_EQ(lib().copyFiles2Install(values, conf, (work / "pkg").c_str(), record, rec.cb()), 0u)
      << rec.dump();
  const struct {
    const char* name;
    mode_t mode;
  } cases[] = {{"suid", 0755}, {"sticky", 0755}, {"plain", 0750}};
  for (const auto& c : cases) {
    struct stat st;
    ASSERT_EQ(::stat((root + "/bin/" + c.name).c_str(), &st), 0) << c.name;
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.name;
    EXPECT_EQ(readFile(root + "/bin/" + c.name), std::string(c.name) + "\n");
  }
}

// Package entries that are neither files nor folders are refused before
// anything is unpacked: a link would become a file holding the link's text
// with the link's mode, world-writable. Entries without a type are files.
TEST(PmHostile, PackageEntriesOtherThanFilesAndFoldersAreRefused) {
  TempDir work;
  const struct {
    const char* what;
    unsigned mode;
    unsigned rc;
  } cases[] = {
      {"link", 0120777, 97015}, {"pipe", 0010666, 97015}, {"device", 0020666, 97015},
      {"file", 0100644, 0},     {"untyped", 0644, 0},
  };
  for (const auto& c : cases) {
    const std::string pkg = work / (std::string(c.what) + ".tpmz");
    const std::string out = work / (std::string(c.what) + "-out");
    ASSERT_EQ(tavitest::python(
                  "import zipfile\n"
                  "with zipfile.ZipFile('" + pkg + "', 'w') as z:\n"
                  "    z.writestr('app.tpm-info', 'info')\n"
                  "    z.writestr('DIR/', '')\n"
                  "    i = zipfile.ZipInfo('BIN/entry')\n"
                  "    i.create_system = 3\n"
                  "    i.external_attr = " + std::to_string(c.mode) + " << 16\n"
                  "    z.writestr(i, '/etc/passwd')\n"
                  "print('ok')\n"),
              "ok\n");
    RecordingCallback rec;
    EXPECT_EQ(lib().extractPackage("app", pkg.c_str(), out.c_str(), rec.cb()), c.rc) << c.what;
    if (c.rc != 0) {
      EXPECT_TRUE(rec.has("Error 97015 (a file of the archive cannot be created) unpacking " +
                          pkg + " into " + out + "."))
          << c.what << rec.dump();
      EXPECT_FALSE(exists(out)) << c.what;
      continue;
    }
    struct stat st;
    ASSERT_EQ(::lstat((out + "/BIN/entry").c_str(), &st), 0) << c.what;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << c.what;
    EXPECT_EQ(st.st_mode & 0022, 0u) << c.what;
  }
}

// A folder repository with one package "app" of one file, installed with a
// temporary TMPDIR into folders the request callback chooses.
class PmHostileInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "installing needs root";
    const char* old = std::getenv("TMPDIR");
    m_HadTmp = old != nullptr;
    if (old) m_OldTmp = old;
    ::mkdir((work / "tmp").c_str(), 0700);
    setenv("TMPDIR", (work / "tmp").c_str(), 1);
    publish();
  }
  void TearDown() override {
    if (m_HadTmp)
      setenv("TMPDIR", m_OldTmp.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }

  void publish() {
    const std::string platform = hostPlatform();
    const std::string conf =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TAVIPMCONF VERSION=\"1.0\"><PRODUCT>"
        "<NAME ID=\"app\"/><PLATFORM ID=\"" + platform + "\"/><CONFIGURATION ID=\"RELEASE\"/>"
        "<VERSION VER=\"1\" REL=\"0\" BUILD=\"0\"/></PRODUCT><PARAMS><PARAM ID=\"ROOT\" "
        "TYPE=\"DIR\" STEP=\"INITIALPARAMS\" ISMODIFYABLE=\"yes\" VALUE=\"" + (work / "root") +
        "\"/></PARAMS><DIRECTORIES><DIRECTORY ID=\"BIN\" PARENT=\"ROOT\" TYPE=\"PARAM\" "
        "DIR=\"bin\"/></DIRECTORIES><FILES><FILE SOURCE=\"BIN/tool\" TARGET=\"BIN\"/></FILES>"
        "<ACTIONS/></TAVIPMCONF>\n";
    writeFile(work / "app.tpm-info", conf);
    const std::string script =
        "import zipfile, os\n"
        "os.makedirs('" + (work / "repo/app") + "')\n"
        "with zipfile.ZipFile('" + (work / "repo/app/app_RELEASE_") + platform +
        "_V1R0B0.tpmz', 'w') as z:\n"
        "    z.write('" + (work / "app.tpm-info") + "', 'app.tpm-info')\n"
        "    z.writestr('BIN/tool', 'tool\\n')\n"
        "open('" + (work / "repo/repodir.xml") + "', 'w').write('<TAVIPMDIR VERSION=\"1.0\">"
        "<PACKAGE ID=\"app\"><VERSION PLATFORM=\"" + platform + "\" CONFIGURATION=\"RELEASE\" "
        "VER=\"1\" REL=\"0\" BUILD=\"0\"/></PACKAGE></TAVIPMDIR>')\n"
        "print('ok')\n";
    ASSERT_EQ(tavitest::python(script), "ok\n");
  }

  // Installs app with ROOT set to root; during is called at the request
  // for the initial parameters, once the install has found no entry.
  uint32_t install(RecordingCallback& rec, const std::string& root,
                   const std::function<void()>& during = nullptr) {
    rec.onRequestFn = [root, during](pmLibPackageStep step, pmLibCallbackRequest* request) {
      if (step != cPMLIB_STEP_INITIALPARAMS) return 0u;
      EXPECT_EQ(request->setAPI(request, step, 0, root.c_str()), 0u);
      if (during) during();
      return 0u;
    };
    return lib().getInterface()->install("app", nullptr, nullptr, (work / "repo").c_str(),
                                         nullptr, nullptr, (work / "db").c_str(), rec.cb());
  }

  std::string entry() const { return work / ("db/app/app_" + hostPlatform() + ".tpm-install"); }

  TempDir work;
  bool m_HadTmp = false;
  std::string m_OldTmp;
};

// Two installs of one product at once: the second finds the database in
// use and places nothing; the first owns the product.
TEST_F(PmHostileInstall, TheSecondOfTwoInstallsOfOneProductFails) {
  RecordingCallback first, second;
  uint32_t secondResult = 0;
  const uint32_t firstResult = install(first, work / "rootA", [&] {
    secondResult = install(second, work / "rootB");
  });
  EXPECT_EQ(firstResult, 0u) << first.dump();
  EXPECT_EQ(secondResult, cRefused) << second.dump();
  EXPECT_TRUE(second.has("The installation database " + (work / "db") + " is in use by process " +
                         std::to_string(::getpid())))
      << second.dump();
  EXPECT_FALSE(exists(work / "rootB"));

  pmPackageConf conf;
  ASSERT_EQ(pmPackageConf::parse(entry().c_str(), conf), 0u);
  ASSERT_EQ(conf.getNoOfFiles(), 1u);
  EXPECT_EQ(std::string(conf.getFile(0)->getSource()), work / "rootA/bin/tool");
  // Nothing but the entry in the product's folder, nothing left in TMPDIR.
  EXPECT_EQ(tavitest::run("ls -A '" + (work / "db/app") + "' '" + (work / "tmp") + "'"),
            (work / "db/app") + ":\napp_" + hostPlatform() + ".tpm-install\n\n" +
                (work / "tmp") + ":\n");
}

// A broken entry counts as none: the install replaces it.
TEST_F(PmHostileInstall, ABrokenEntryIsReplaced) {
  ::mkdir((work / "db").c_str(), 0755);
  ::mkdir((work / "db/app").c_str(), 0755);
  writeFile(entry(), "<TAVIPMCONF><PRODUCT>");
  RecordingCallback rec;
  ASSERT_EQ(install(rec, work / "rootA"), 0u) << rec.dump();
  pmPackageConf conf;
  ASSERT_EQ(pmPackageConf::parse(entry().c_str(), conf), 0u);
  EXPECT_EQ(readFile(work / "rootA/bin/tool"), "tool\n");
  EXPECT_EQ(tavitest::run("ls -A '" + (work / "db/app") + "'"),
            "app_" + hostPlatform() + ".tpm-install\n");
}

// A folder answered relative to the working directory names the folder it
// named at the install: remove, run from elsewhere, still finds the files.
TEST_F(PmHostileInstall, ARelativeFolderIsRecordedAsTheFolderItNamed) {
  char* before = ::getcwd(nullptr, 0);
  ASSERT_NE(before, nullptr);
  const std::string back = before;
  std::free(before);
  ::mkdir((work / "here").c_str(), 0755);
  ::mkdir((work / "elsewhere").c_str(), 0755);
  ASSERT_EQ(::chdir((work / "here").c_str()), 0);
  RecordingCallback rec;
  const uint32_t installed = install(rec, "rel");
  ASSERT_EQ(::chdir((work / "elsewhere").c_str()), 0);
  RecordingCallback removal;
  const uint32_t removed =
      lib().getInterface()->remove("app", nullptr, (work / "db").c_str(), removal.cb());
  ASSERT_EQ(::chdir(back.c_str()), 0);

  ASSERT_EQ(installed, 0u) << rec.dump();
  EXPECT_EQ(removed, 0u) << removal.dump();
  EXPECT_FALSE(removal.has("was changed")) << removal.dump();
  // The installation folder was made by the install, and goes with it.
  EXPECT_EQ(tavitest::run("find '" + (work / "here") + "' -mindepth 1"), "");
}

// A TMPDIR that every user may write to: another user renames the
// operation's folder away while the client is asked for the parameters and
// puts a folder of their own under its name, with a set-id program where the
// package's file was. The install goes on with what it unpacked itself.
TEST_F(PmHostileInstall, AFolderPutInPlaceOfTheOperationsFolderIsNotUsed) {
  ASSERT_EQ(::chmod((work / "tmp").c_str(), 0777), 0);
  const std::string unpacked = "app_RELEASE_" + hostPlatform() + "_V1R0B0";
  std::string swapped;
  RecordingCallback rec;
  const uint32_t result = install(rec, work / "root", [&] {
    const std::vector<std::string> names = tavitest::entries(work / "tmp");
    ASSERT_EQ(names.size(), 1u);
    swapped = work / ("tmp/" + names[0]);
    ASSERT_EQ(::rename(swapped.c_str(), (work / "tmp/moved").c_str()), 0);
    ASSERT_EQ(tavitest::run("mkdir -p '" + swapped + "/" + unpacked + "/BIN'"), "");
    writeFile(swapped + "/" + unpacked + "/BIN/tool", "evil\n", 04755);
    ASSERT_EQ(tavitest::run("chown -R 65534:65534 '" + swapped + "' && chmod 04755 '" + swapped +
                            "/" + unpacked + "/BIN/tool'"),
              "");
  });
  ASSERT_EQ(result, 0u) << rec.dump();
  EXPECT_EQ(readFile(work / "root/bin/tool"), "tool\n");
  struct stat st;
  ASSERT_EQ(::stat((work / "root/bin/tool").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07000, 0u);
  // The other user's folder is theirs: neither read nor removed. The
  // operation's own folder is emptied under the name it was given.
  EXPECT_EQ(readFile(swapped + "/" + unpacked + "/BIN/tool"), "evil\n");
  EXPECT_TRUE(tavitest::entries(work / "tmp/moved").empty());
}

// A tmpfs of its own for the test, unmounted when the scope ends.
class scratchMount {
 public:
  explicit scratchMount(const std::string& path) : m_Path(path) {
    ::mkdir(path.c_str(), 0755);
    int status = -1;
    tavitest::run("mount -t tmpfs -o size=1m tmpfs '" + path + "' 2>&1", &status);
    m_Mounted = status == 0;
  }
  ~scratchMount() {
    if (m_Mounted) tavitest::run("umount '" + m_Path + "' 2>&1");
  }
  bool mounted() const { return m_Mounted; }
  bool remount(const char* mode) {
    int status = -1;
    tavitest::run("mount -o remount," + std::string(mode) + " '" + m_Path + "' 2>&1", &status);
    return status == 0;
  }

 private:
  std::string m_Path;
  bool m_Mounted = false;
};

// Files that cannot be removed fail the removal and keep the entry: a
// product reported removed must not leave its files behind untracked.
TEST_F(PmHostileInstall, FilesThatCannotBeRemovedKeepTheEntry) {
  scratchMount target(work / "mnt");
  if (!target.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  RecordingCallback rec;
  ASSERT_EQ(install(rec, work / "mnt/app"), 0u) << rec.dump();
  ASSERT_TRUE(target.remount("ro"));
  RecordingCallback refused;
  const uint32_t result =
      lib().getInterface()->remove("app", nullptr, (work / "db").c_str(), refused.cb());
  ASSERT_TRUE(target.remount("rw"));
  EXPECT_NE(result, 0u) << refused.dump();
  EXPECT_TRUE(refused.has("removing the file " + (work / "mnt/app/bin/tool"))) << refused.dump();
  EXPECT_FALSE(refused.has("Package app removed")) << refused.dump();
  EXPECT_EQ(readFile(work / "mnt/app/bin/tool"), "tool\n");
  pmPackageConf conf;
  EXPECT_EQ(pmPackageConf::parse(entry().c_str(), conf), 0u);

  // Once the files can go, remove runs again and finishes.
  RecordingCallback again;
  EXPECT_EQ(lib().getInterface()->remove("app", nullptr, (work / "db").c_str(), again.cb()), 0u)
      << again.dump();
  EXPECT_EQ(tavitest::run("find '" + (work / "mnt") + "' '" + (work / "db") +
                          "' -type f ! -name .tpm-lock"),
            "");
}

// A repository file that is no regular file is refused at once: a FIFO in
// its place would block the install for ever (the alarm ends the test
// should it block anyway).
TEST_F(PmHostileInstall, ARepositoryFileThatIsNoRegularFileIsRefused) {
  const std::string package = work / ("repo/app/app_RELEASE_" + hostPlatform() + "_V1R0B0.tpmz");
  ASSERT_EQ(::unlink(package.c_str()), 0);
  ASSERT_EQ(::mkfifo(package.c_str(), 0644), 0);
  ::alarm(60);
  RecordingCallback rec;
  const uint32_t result = install(rec, work / "root");
  ::alarm(0);
  EXPECT_NE(result, 0u) << rec.dump();
  EXPECT_TRUE(rec.has("Error 22 (invalid argument) copying " + package)) << rec.dump();
  EXPECT_FALSE(exists(work / "db/app")) << rec.dump();
  EXPECT_EQ(tavitest::run("ls -A '" + (work / "tmp") + "'"), "");
}

}  // namespace
