// What the built tavipm says when a command fails: every message names what
// failed or what is missing, and none shows 4294967295 as an error number.
#include <gtest/gtest.h>
#include <errno.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testutil.h"

using tavitest::TempDir;

namespace {

const std::string kProgram = TAVI_BIN_DIR "/tavipm";

struct Result {
  std::string out;
  int status;
};

// Runs the program in cwd with no input; its temporary files stay in cwd.
Result tavipm(const std::string& cwd, const std::vector<std::string>& args) {
  std::string cmd = "cd '" + cwd + "' && TMPDIR='" + cwd + "' '" + kProgram + "'";
  for (const std::string& a : args) cmd += " '" + a + "'";
  Result r;
  r.out = tavitest::run(cmd + " </dev/null 2>&1", &r.status);
  return r;
}

struct Case {
  std::vector<std::string> args;
  int status;        // the low byte of the failure's code
  std::string line;  // the line that says why
};

void expectCases(const std::string& cwd, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const Result r = tavipm(cwd, c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << "\n" << r.out;
    EXPECT_NE(r.out.find(c.line + "\n"), std::string::npos) << c.args[0] << "\n" << r.out;
    EXPECT_EQ(r.out.find("4294967295"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("4294967294"), std::string::npos) << r.out;
  }
}

}  // namespace

TEST(TavipmFailures, MissingRepositoriesDatabasesAndFilesAreNamed) {
  TempDir d;
  mkdir((d / "empty").c_str(), 0755);
  tavitest::writeFile(d / "file", "not a folder");
  const std::string none = d / "none";
  expectCases(
      d.path(),
      {
          {{"avail", "-repo", none}, 185,
           "The repository folder " + none + " does not exist or is not a folder."},
          {{"avail", "-repo", d / "file"}, 185,
           "The repository folder " + (d / "file") + " does not exist or is not a folder."},
          {{"avail", "-repo", d / "empty"}, 185,
           "The repository folder " + (d / "empty") +
               " holds no index repodir.xml; `tavipm repo " + (d / "empty") + "` writes it."},
          {{"list", "-db", none}, 192,
           "The installation database " + none + " does not exist; `tavipm self-init -db " +
               none + "` creates it."},
          {{"repo", none}, 192,
           "The repository directory " + none +
               " could not be read: error 60864 (the file or directory does not exist)."},
          {{"scan", none, d / "files.pmconf"}, 192,
           "The source directory " + none +
               " could not be scanned: error 60864 (the file or directory does not exist)."},
          // A write that fails has the PAL's write code, not a refusal's 255.
          {{"scan", d / "empty", none + "/files.pmconf"}, ENOENT,
           "Error 2 (no such file or directory) writing " + none + "/files.pmconf."},
          {{"create", none + ".pmconf", d / "empty", d / "empty"}, 255,
           "Reading the package configuration " + none +
               ".pmconf failed (the file does not exist)."},
      });
}

// A source file that is gone: the failing step's code and text, and an exit
// status that is the failure's, not a refusal's 255.
TEST(TavipmFailures, AMissingSourceFileOfAPackageIsNamed) {
  TempDir d;
  tavitest::run("cp -R '" TAVI_SOURCE_DIR "/examples/hello' '" + d.path() + "/'");
  const std::string hello = d / "hello";
  ASSERT_EQ(tavipm(hello, {"scan", "src", "files.pmconf"}).status, 0);
  ASSERT_EQ(unlink((hello + "/src/bin/hello").c_str()), 0);
  mkdir((hello + "/out").c_str(), 0755);
  // The copy's target lies in a temporary folder of a name not known here.
  const Result r = tavipm(hello, {"create", "hello.pmconf", "out", "src"});
  EXPECT_EQ(r.status, ENOENT) << r.out;
  EXPECT_NE(r.out.find("Error 2 (no such file or directory) copying src/bin/hello to "),
            std::string::npos)
      << r.out;
  EXPECT_EQ(tavitest::run("cd '" + hello + "' && find out -mindepth 1"), "");
}

TEST(TavipmFailures, AVersionTheRepositoryLacksIsNamed) {
  if (geteuid() != 0) GTEST_SKIP() << "installing needs root";
  TempDir d;
  mkdir((d / "repo").c_str(), 0755);
  mkdir((d / "repo/hello").c_str(), 0755);
  ASSERT_EQ(tavipm(d.path(), {"repo", "repo"}).status, 0);
  ASSERT_EQ(tavipm(d.path(), {"self-init", "-db", "db"}).status, 0);
  expectCases(d.path(),
              {
                  {{"install", "hello", "V9R9B9", "-repo", "repo", "-db", "db"}, 185,
                   "The repository repo does not offer this version of hello for this platform "
                   "and configuration: it holds no package file "
                   "hello_RELEASE_LIN64_V9R9B9.tpmz. `tavipm avail hello -repo repo` lists what "
                   "it offers."},
              });
  EXPECT_EQ(tavitest::run("cd '" + d.path() + "' && find db -mindepth 1 -not -name .tpm-lock"),
            "");
}

// A mistyped database path, and answers that end at the first question:
// the install records nothing and leaves no database folders behind.
TEST(TavipmFailures, AnInstallThatRecordsNothingLeavesNoDatabase) {
  if (geteuid() != 0) GTEST_SKIP() << "installing needs root";
  TempDir d;
  tavitest::run("cp -R '" TAVI_SOURCE_DIR "/examples/hello' '" + d.path() + "/'");
  const std::string hello = d / "hello";
  mkdir((hello + "/repo").c_str(), 0755);
  mkdir((hello + "/repo/hello").c_str(), 0755);
  ASSERT_EQ(tavipm(hello, {"scan", "src", "files.pmconf"}).status, 0);
  ASSERT_EQ(tavipm(hello, {"create", "hello.pmconf", "repo/hello", "src"}).status, 0);
  ASSERT_EQ(tavipm(hello, {"repo", "repo"}).status, 0);
  const std::string before = tavitest::tree(d.path());
  const Result r = tavipm(hello, {"install", "hello", "-repo", "repo", "-db", "dbb/tpm/db"});
  EXPECT_NE(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Installing hello failed."), std::string::npos) << r.out;
  EXPECT_EQ(tavitest::tree(d.path()), before) << r.out;
}

// Every certificate command checks the folder it writes to before it makes
// a key: nothing is generated for a folder that is not there.
TEST(TavipmFailures, CertificateCommandsCheckTheirFolderFirst) {
  TempDir d;
  tavitest::writeFile(d / "file", "not a folder");
  const std::string missing = "The folder c3 does not exist; create it first (for example "
                              "`mkdir -m 700 c3`).\n";
  struct CertCase {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"cert", "create_ss", "c3", "-org", "Example", "-host", "repo.example.com"}, 192, missing},
      {{"cert", "create_ca", "c3", "-org", "Example"}, 192, missing},
      {{"cert", "create_sc", "c3/server", "ca.crt", "ca.pem", "-host", "repo"}, 192, missing},
      {{"cert", "sign_req", "c3/server.crt", "ca.crt", "ca.pem", "req.pem"}, 192, missing},
      {{"cert", "create_dhparams", "c3"}, 192, missing},
      {{"cert", "create_dhparams", "file"}, 60850 & 0xFF, "file is not a folder.\n"},
  };
  for (const CertCase& c : cases) {
    const Result r = tavipm(d.path(), c.args);
    EXPECT_EQ(r.status, c.status) << c.args[1] << "\n" << r.out;
    EXPECT_EQ(r.out, c.out) << c.args[1];
  }
  // Nothing was made: the folder holds the file alone.
  EXPECT_EQ(tavitest::run("cd '" + d.path() + "' && find . -mindepth 1"), "./file\n");
}

// A database path that is a file, or a database that does not exist: said
// so by every command that reads the database, with a nonzero status.
TEST(TavipmFailures, ADatabaseThatIsNoFolderOrMissingIsNamed) {
  TempDir d;
  tavitest::writeFile(d / "file", "not a folder");
  const std::string none = d / "none";
  const std::string file = d / "file";
  const std::string missing = "The installation database " + none +
                              " does not exist; `tavipm self-init -db " + none + "` creates it.";
  std::vector<Case> cases = {
      {{"list", "-db", file}, ENOTDIR, "The installation database " + file + " is not a folder."},
  };
  if (geteuid() == 0) {
    cases.push_back({{"remove", "p", "-db", none}, 255, missing});
    cases.push_back({{"repair", "p", "-db", none}, 255, missing});
    cases.push_back({{"update", "p", "V1R0B0", "-db", none}, 255, missing});
    cases.push_back({{"remove", "p", "-db", file}, ENOTDIR,
                     "The installation database " + file + " is not a folder."});
    cases.push_back({{"self-init", "-db", file + "/db"}, ENOTDIR,
                     "Error 20 (not a directory) creating the installation database directory " +
                         file + "/db."});
  }
  expectCases(d.path(), cases);
  EXPECT_FALSE(tavitest::exists(none));
}

// A database on a read-only file system: the lock that cannot be made is
// named with the system's words.
TEST(TavipmFailures, AReadOnlyDatabaseIsSaidInWords) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  TempDir d;
  tavitest::tmpfsMount fs(d / "ro", "1m");
  if (!fs.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  ASSERT_EQ(mkdir((d / "ro/db").c_str(), 0755), 0);
  ASSERT_EQ(mount(nullptr, (d / "ro").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  expectCases(d.path(), {
                            {{"remove", "p", "-db", d / "ro/db"}, EROFS,
                             "Error 30 (read-only file system) creating " + (d / "ro/db") +
                                 "/.tpm-lock."},
                        });
}
