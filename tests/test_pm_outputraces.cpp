// Another user races root for the files root's commands write in a folder
// that user may add names to (a sticky one, as /tmp): repo's index, scan's
// file list, create's package and build folder. The other user plants links
// at the names in a compiled loop, or acts exactly between two of root's
// calls, stepped by ptrace. Root's own file, in a folder only root may
// enter, never changes, and root makes nothing in the other user's folders:
// a command either writes its own file at the name or refuses, naming the
// name and why.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "pmlibtestutil.h"
#include "pmtestutil.h"
#include "tavipmlib.h"
#include "testutil.h"

namespace {

using tavitest::readFile;
using tavitest::TempDir;
using tavitest::writeFile;

const uid_t kOther = 65534;
const char kStepper[] = TAVI_TEST_DIR "/syscallstepper";
const char kPlanter[] = TAVI_TEST_DIR "/linkplanter";
const char kTavipm[] = TAVI_BIN_DIR "/tavipm";
const char kPrecious[] = "root's precious file\n";

std::string quoted(const std::string& text) { return "'" + text + "'"; }

std::string asOther(const std::string& command) {
  return "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c " + quoted(command);
}

// A configuration of the product "app" with one file, bin/tool.
const char kConf[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TAVIPMCONF VERSION=\"1.0\">\n"
    "<PRODUCT><NAME ID=\"app\"/><PLATFORM ID=\"LIN64\"/><CONFIGURATION ID=\"RELEASE\"/>"
    "<VERSION VER=\"1\" REL=\"0\" BUILD=\"1\"/></PRODUCT>\n"
    "<PARAMS><PARAM ID=\"ROOT\" TYPE=\"DIR\" VALUE=\"/opt/app\"><TEXTS>"
    "<SHORTTEXT ID=\"eng\">Folder</SHORTTEXT></TEXTS></PARAM></PARAMS>\n"
    "<DIRECTORIES><DIRECTORY ID=\"BIN\" PARENT=\"ROOT\" TYPE=\"PARAM\" DIR=\"bin\"/>"
    "</DIRECTORIES>\n<FILES><FILE SOURCE=\"bin/tool\" TARGET=\"BIN\"/></FILES>\n</TAVIPMCONF>\n";

class PmOutputRaces : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "a second user needs root";
    const std::string why = tavitest::whyUserCannotWorkIn(kOther, work.path());
    if (!why.empty()) GTEST_SKIP() << why;
    // A sticky folder anyone may write, as /tmp, but this test's own.
    ASSERT_EQ(::mkdir(sticky().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(sticky().c_str(), 01777), 0);
    // Root's file in a folder only root may enter.
    ASSERT_EQ(::mkdir((work / "secret").c_str(), 0700), 0);
    writeFile(precious(), kPrecious, 0600);
    tavitest::run("mkdir -p " + quoted(work / "src/bin") + " " + quoted(work / "tmp"));
    writeFile(work / "src/bin/tool", "#!/bin/sh\necho tool\n", 0755);
    writeFile(work / "app.pmconf", kConf);
    m_SecretBefore = tavitest::tree(work / "secret");
  }

  std::string sticky() const { return work / "sticky"; }
  std::string precious() const { return work / "secret/precious"; }

  void expectSecretUntouched(const std::string& output) {
    EXPECT_EQ(readFile(precious()), kPrecious) << output;
    EXPECT_EQ(tavitest::tree(work / "secret"), m_SecretBefore) << output;
  }
  // The command wrote root's own regular file at path, or refused it by name.
  void expectRootsOrRefused(const std::string& path, bool written, const std::string& output) {
    if (written) {
      struct stat st;
      ASSERT_EQ(::lstat(path.c_str(), &st), 0) << output;
      EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_uid == 0 && st.st_nlink == 1) << output;
    } else {
      EXPECT_NE(output.find("Refusing to write or remove through " + path + ": it is "),
                std::string::npos)
          << output;
    }
  }

  // Runs tavipm with args in the test's folder under the stepper with the
  // given steps; the output, the stepper's log in log.
  std::string stepped(const std::string& steps, const std::string& args, int& status,
                      std::string& log) {
    const std::string logFile = work / "stepper.log";
    ::unlink(logFile.c_str());
    // The leak check of a sanitized build cannot run under ptrace.
    const std::string output = tavitest::run(
        "cd " + quoted(work.path()) + " && TMPDIR=" + quoted(work / "tmp") +
            " ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 timeout -s KILL 300 " +
            kStepper + " -u 65534 -l " + quoted(logFile) + " " + steps + " -- " + kTavipm + " " +
            args + " </dev/null 2>&1",
        &status);
    log = readFile(logFile);
    return output;
  }

  // The other user's link planter, started and waited for until it runs.
  class planter {
   public:
    planter(const std::string& target, const std::string& name, const std::string& log)
        : m_Log(log) {
      // setpriv runs the planter itself: its id is the planter's.
      m_Pid = tavitest::run("setpriv --reuid=65534 --regid=65534 --clear-groups " +
                            std::string(kPlanter) + " " + quoted(target) + " " + quoted(name) +
                            " >" + quoted(log) + " 2>&1 & echo $!");
      while (m_Pid.back() == '\n') m_Pid.pop_back();
      // A generous bound that only ends a planter that never starts.
      for (int i = 0; i < 6000 && readFile(log).find("started") == std::string::npos; ++i)
        ::usleep(10000);
    }
    // Ends it; how often it planted a link, or -1 when it had ended before.
    long stop() {
      int killed = -1;
      tavitest::run("kill -TERM " + m_Pid, &killed);
      if (killed != 0) return -1;
      for (int i = 0; i < 6000 && readFile(m_Log).find("acted ") == std::string::npos; ++i)
        ::usleep(10000);
      const std::string text = readFile(m_Log);
      const size_t at = text.find("acted ");
      return at == std::string::npos ? -1 : std::stol(text.substr(at + 6));
    }
    bool started() const { return readFile(m_Log).find("started") != std::string::npos; }

   private:
    std::string m_Log;
    std::string m_Pid;
  };

  TempDir work;
  std::string m_SecretBefore;
};

// Free-running: the other user plants a link to root's file at the name of
// repo's index, or of scan's list, and takes it away again, over and over,
// while root writes there hundreds of times, starting each time without
// the file. Root's file never changes.
TEST_F(PmOutputRaces, ALinkPlantedInALoopAtTheIndexOrListIsNeverWrittenThrough) {
  ASSERT_EQ(::setenv("TMPDIR", (work / "tmp").c_str(), 1), 0);
  const std::string src = work / "src";
  const struct {
    const char* what;
    std::string name;
    std::function<uint32_t(pmLibCallback*)> write;
  } cases[] = {
      {"repo's index", "repodir.xml",
       [this](pmLibCallback* cb) { return tavitest::lib().scanRepoAPI(sticky().c_str(), cb); }},
      {"scan's list", "files.pmconf",
       [&](pmLibCallback* cb) {
         return tavitest::lib().scanFilesAPI(src.c_str(), (sticky() + "/files.pmconf").c_str(), cb);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = sticky() + "/" + c.name;
    planter loop(precious(), path, work / "planter.log");
    ASSERT_TRUE(loop.started());
    int written = 0;
    for (int i = 0; i < 300; ++i) {
      tavitest::RecordingCallback rec;
      const uint32_t rc = c.write(rec.cb());
      // The repository's walk may also meet a link that is gone when it
      // looks closer: it says so and keeps the old index.
      if (rc == 0 || rec.dump().find("could not be read") == std::string::npos)
        expectRootsOrRefused(path, rc == 0, rec.dump());
      if (rc == 0) ++written;
      // Root takes its file away: each run finds the name free again.
      struct stat st;
      if (::lstat(path.c_str(), &st) == 0 && st.st_uid == 0) ::unlink(path.c_str());
    }
    const long planted = loop.stop();
    EXPECT_GT(planted, 0) << "the planter ended early, or never planted";
    expectSecretUntouched(c.what);
    ::unlink(path.c_str());
    EXPECT_EQ(tavitest::run("ls -A " + quoted(sticky())), "") << "staged files left behind";
    // The runs must not all have been refused: the race ran against writes.
    EXPECT_GT(written, 0);
  }
  ::unsetenv("TMPDIR");
}

// Stepped: the link to root's file appears at the index's name right
// before root's Nth call on that name (a look, or an open), after the
// looks before it found nothing there.
TEST_F(PmOutputRaces, ALinkPlantedBetweenTwoCallsOnTheIndexIsNotWrittenThrough) {
  int traced = -1;
  tavitest::run(std::string(kStepper) + " -- /bin/true 2>&1", &traced);
  if (traced != 0) GTEST_SKIP() << "the kernel lets no process be traced here";
  const std::string index = sticky() + "/repodir.xml";
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE("before call " + std::to_string(n));
    ::unlink(index.c_str());
    std::string steps;
    for (int i = 1; i < n; ++i) steps += " -s lstat,stat,open repodir.xml ''";
    steps += " -s lstat,stat,open repodir.xml " + quoted("ln -s " + precious() + " " + index);
    int status = -1;
    std::string log;
    const std::string output = stepped(steps, "repo " + quoted(sticky()), status, log);
    if (n == 1) {
      ASSERT_NE(log.find("repodir.xml: ln -s"), std::string::npos) << output << log;
    }
    expectSecretUntouched(output + log);
    expectRootsOrRefused(index, status == 0, output);
  }
}

// Stepped: the folder the package goes to is missing when create checks
// it; the other user makes it theirs while root copies the sources. Root
// puts nothing in it.
TEST_F(PmOutputRaces, APackageFolderMadeByAnotherUserAfterTheCheckGetsNothing) {
  int traced = -1;
  tavitest::run(std::string(kStepper) + " -- /bin/true 2>&1", &traced);
  if (traced != 0) GTEST_SKIP() << "the kernel lets no process be traced here";
  const std::string out = sticky() + "/out";
  int status = -1;
  std::string log;
  const std::string output =
      stepped("-s open tool " + quoted("mkdir -m 777 " + out),
              "create app.pmconf " + quoted(out) + " src", status, log);
  ASSERT_NE(log.find("tool: mkdir"), std::string::npos) << output << log;
  EXPECT_EQ(tavitest::run("find " + quoted(out) + " -user 0"), "") << output;
  EXPECT_EQ(tavitest::run("ls -A " + quoted(out)), "") << output;
  EXPECT_NE(status, 0) << output;
  EXPECT_NE(output.find("Refusing to write or remove through " + out + ": it is owned by uid 65534"),
            std::string::npos)
      << output;
}

// Stepped: an earlier build's folder of the other user's stands in the
// shared build folder; right after root's mkdir meets it, they take it
// away, so that root's check finds nothing, and put it back right before
// root's next look. Root neither empties nor fills it.
TEST_F(PmOutputRaces, ABuildFolderPutBackAfterTheCheckIsNotUsed) {
  int traced = -1;
  tavitest::run(std::string(kStepper) + " -- /bin/true 2>&1", &traced);
  if (traced != 0) GTEST_SKIP() << "the kernel lets no process be traced here";
  const std::string name = "app_RELEASE_LIN64_V1R0B1";
  const std::string build = sticky() + "/" + name;
  int made = -1;
  tavitest::run(asOther("mkdir -m 777 " + build + " && echo theirs > " + build + "/theirs"), &made);
  ASSERT_EQ(made, 0);
  const std::string theirs = tavitest::tree(build);
  ASSERT_EQ(::mkdir((work / "out").c_str(), 0755), 0);
  const std::string away = sticky() + "/away";
  int status = -1;
  std::string log;
  const std::string output = stepped(
      "-w mkdir " + name + " '' " + quoted("mv " + build + " " + away) + " -s lstat " + name +
          " '' -s lstat " + name + " " + quoted("mv " + away + " " + build),
      "create app.pmconf out src " + quoted(sticky()), status, log);
  ASSERT_NE(log.find(name + ": mv " + build), std::string::npos) << output << log;
  EXPECT_EQ(tavitest::run("find " + quoted(sticky()) + " -mindepth 1 -user 0"), "") << output << log;
  if (tavitest::exists(build)) {
    EXPECT_EQ(tavitest::tree(build), theirs) << output << log;
  }
  if (tavitest::exists(away)) {
    EXPECT_EQ(tavitest::tree(away), theirs) << output << log;
  }
  EXPECT_NE(status, 0) << output;
}

}  // namespace
