// Another user races root for the folders an operation makes itself in a
// sticky folder: a link to a folder of theirs appears where root makes a
// folder, and is taken away again exactly while root looks at the name
// without following it. Stepped by ptrace at root's calls, the same way on
// every run. Root must make nothing in the other user's folder: the
// operation either puts its folders at the name, root's own, or refuses,
// naming the name and why.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "peerprocess.h"
#include "pminstallfixture.h"

namespace {

using tavitest::exists;
using tavitest::readFile;

const uid_t kOther = 65534;
const char kStepper[] = TAVI_TEST_DIR "/syscallstepper";
const char kTavipm[] = TAVI_BIN_DIR "/tavipm";
const char kExchanger[] = TAVI_TEST_DIR "/nameexchanger";

std::string quoted(const std::string& text) { return "'" + text + "'"; }

class PmFolderRaces : public PmInstall {
 protected:
  void SetUp() override {
    PmInstall::SetUp();
    if (IsSkipped()) return;
    const std::string why = tavitest::whyUserCannotWorkIn(kOther, work.path());
    if (!why.empty()) GTEST_SKIP() << why;
    int traced = -1;
    tavitest::run(std::string(kStepper) + " -- /bin/true 2>&1", &traced);
    if (traced != 0) GTEST_SKIP() << "the kernel lets no process be traced here";
    // A sticky folder anyone may write, as /tmp, but this test's own.
    ASSERT_EQ(::mkdir(sticky().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(sticky().c_str(), 01777), 0);
    int status = -1;
    tavitest::run("setpriv --reuid=65534 --regid=65534 --clear-groups mkdir " + quoted(own()),
                  &status);
    ASSERT_EQ(status, 0);
    publish(basic());
  }

  std::string sticky() const { return work / "sticky"; }
  std::string own() const { return sticky() + "/own"; }

  // Runs tavipm with args under the stepper: at root's first mkdir of the
  // name, the other user puts a link name -> own() in its place; from then
  // on the link is gone while root looks at the name without following it,
  // and back right after. The output; the stepper's log in log.
  std::string raced(const std::string& name, const std::string& args, const std::string& input,
                    int& status, std::string& log) {
    const std::string link = quoted(sticky() + "/" + name);
    const std::string place = "ln -s " + quoted(own()) + " " + link;
    const std::string logFile = work / "stepper.log";
    // The leak check of a sanitized build cannot run under ptrace.
    const std::string output = tavitest::run(
        "printf " + quoted(input) + " | ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 " +
            kStepper + " -u 65534 -l " + quoted(logFile) +
            " -s mkdir " + name + " " + quoted(place) + " -w lstat " + name + " " +
            quoted("rm -f " + link) + " " + quoted(place) + " -- " + kTavipm + " " + args +
            " 2>&1",
        &status);
    log = readFile(logFile);
    return output;
  }

  // Nothing of root's in the other user's folder, which holds what it held.
  void expectOwnUntouched(const std::string& output) {
    EXPECT_EQ(tavitest::run("find " + quoted(own()) + " -user 0"), "") << output;
    EXPECT_EQ(tavitest::tree(own()), m_OwnBefore) << output;
  }

  // name is root's folder, or the operation refused it by name.
  void expectRootsOrRefused(const std::string& name, int status, const std::string& output) {
    const std::string path = sticky() + "/" + name;
    struct stat st;
    const bool roots =
        ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0;
    if (status == 0) {
      EXPECT_TRUE(roots) << output;
    } else {
      EXPECT_NE(output.find("Refusing to write or remove through " + path + ": it is "),
                std::string::npos)
          << output;
    }
  }

  std::string m_OwnBefore;
};

// The installation folder sticky/inst is new: the link appears at root's
// mkdir of it.
TEST_F(PmFolderRaces, ALinkRacedInWhereTheInstallationFolderIsMadeLeadsNowhere) {
  m_OwnBefore = tavitest::tree(own());
  const std::string inst = sticky() + "/inst";
  int status = -1;
  std::string log;
  const std::string output = raced("inst", "install app -repo " + quoted(repo()) + " -db " +
                                               quoted(db()),
                                   inst + "\\nyes\\n", status, log);
  // The race took place: the link was put where root made the folder.
  ASSERT_NE(log.find("mkdir "), std::string::npos) << log << output;
  expectOwnUntouched(output);
  expectRootsOrRefused("inst", status, output);
  if (status != 0) {
    EXPECT_FALSE(exists(entry())) << output;
  }
}

// Installing into the sticky folder itself: the other user's file stands
// where the package puts readme.txt, and right before root opens it to keep
// a copy, that user exchanges it with their link to root's file in a folder
// only root may enter. What is kept is their file or their link, never
// root's bytes.
TEST_F(PmFolderRaces, AFileExchangedForALinkJustBeforeItIsKeptLeaksNothing) {
  const std::string closed = work / "closed";
  ASSERT_EQ(::mkdir(closed.c_str(), 0700), 0);
  tavitest::writeFile(closed + "/secret.txt", "root's secret\n", 0644);
  const std::string exchanger = work / "nameexchanger";
  tavitest::run("cp " + quoted(kExchanger) + " " + quoted(exchanger));
  int status = -1;
  tavitest::run("setpriv --reuid=65534 --regid=65534 --clear-groups sh -c " +
                    quoted("echo their readme > " + sticky() + "/readme.txt && ln -s " + closed +
                           "/secret.txt " + sticky() + "/l"),
                &status);
  ASSERT_EQ(status, 0);
  // Held first where root makes its probe file beside readme.txt (the one
  // beside doc/guide.txt comes before it), then at the next open of
  // readme.txt: the exchange is made there.
  const std::string logFile = work / "stepper.log";
  const std::string exchange =
      quoted(exchanger) + " " + quoted(sticky() + "/readme.txt") + " " + quoted(sticky() + "/l");
  const std::string output = tavitest::run(
      "printf " + quoted(sticky() + "\\nyes\\n") +
          " | ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 " + kStepper +
          " -u 65534 -l " + quoted(logFile) + " -s open '.tpm-*.p' '' -s open '.tpm-*.p' '' -s open readme.txt " +
          quoted(exchange) + " -- " + kTavipm + " install app -repo " + quoted(repo()) + " -db " +
          quoted(db()) + " 2>&1",
      &status);
  ASSERT_NE(readFile(logFile).find("readme.txt: " + exchanger), std::string::npos)
      << readFile(logFile) << output;
  EXPECT_EQ(tavitest::run("find " + quoted(sticky()) + " -type f -exec grep -l secret {} +"), "")
      << output;
  EXPECT_EQ(output.find("root's secret"), std::string::npos) << output;
}

// The database sticky/tpmdb/db is new: the link appears at root's mkdir of
// tpmdb, by an install and by self-init.
TEST_F(PmFolderRaces, ALinkRacedInWhereTheDatabaseIsMadeLeadsNowhere) {
  struct tCase {
    const char* what;
    std::string args;
    std::string input;
  };
  const std::string dbDir = sticky() + "/tpmdb/db";
  const std::vector<tCase> cases = {
      {"install", "install app -repo " + quoted(repo()) + " -db " + quoted(dbDir),
       app() + "\\nyes\\n"},
      {"self-init", "self-init -db " + quoted(dbDir), ""},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.what);
    m_OwnBefore = tavitest::tree(own());
    int status = -1;
    std::string log;
    const std::string output = raced("tpmdb", c.args, c.input, status, log);
    ASSERT_NE(log.find("mkdir "), std::string::npos) << log << output;
    expectOwnUntouched(output);
    expectRootsOrRefused("tpmdb", status, output);
    // The next case starts without the database, the link or root's folder.
    tavitest::run("rm -rf " + quoted(sticky() + "/tpmdb") + " " + quoted(app()));
  }
}

// A run that made the database for nothing removes its lock file and
// folders as it ends, while another run may have opened that lock file
// already: that run must not hold a lock on a file that is gone. Stepped
// at its calls: right after it opened the first run's lock file, the first
// run ends; a third run is then still turned away by the second.
class PmLockRaces : public PmInstall {
 protected:
  void SetUp() override {
    PmInstall::SetUp();
    if (IsSkipped()) return;
    int traced = -1;
    tavitest::run(std::string(kStepper) + " -- /bin/true 2>&1", &traced);
    if (traced != 0) GTEST_SKIP() << "the kernel lets no process be traced here";
    publish(basic());
  }

  std::string fresh() const { return work / "fresh/db"; }

  // An install into fresh() whose answers wait for the file gate: it stays
  // at its first question until gate exists, then its input ends; ended is
  // made once it has ended. prefix comes before the program (a stepper).
  // Its output without empty lines.
  std::vector<std::string> gatedInstall(const std::string& gate, const std::string& ended,
                                        const std::string& prefix = "") const {
    return {"sh", "-c",
            "while [ ! -e " + quoted(gate) + " ] && [ -d " + quoted(work.path()) +
                " ]; do sleep 0.05; done | { " + prefix + kTavipm + " install app -repo " +
                quoted(repo()) + " -db " + quoted(fresh()) + " 2>&1; touch " + quoted(ended) +
                "; echo run-ended; } | grep --line-buffered ."};
  }

  // Reads the lines of peer (empty ones are left out) into seen up to one
  // holding text; false when the output ends first.
  static bool readUntil(tavitest::PeerProcess& peer, const std::string& text, std::string& seen) {
    for (;;) {
      const std::string line = peer.readLine();
      seen += line + "\n";
      if (line.find(text) != std::string::npos) return true;
      if (line.empty()) return false;
    }
  }
};

TEST_F(PmLockRaces, ALockFileRemovedWhileAnotherRunOpensItIsTakenAfresh) {
  const std::string goFirst = work / "go-first";
  const std::string firstEnded = work / "first-ended";
  const std::string goSecond = work / "go-second";
  const std::string secondEnded = work / "second-ended";
  std::string first, second;
  // Whatever stops the test, the runs' input ends before they are ended.
  struct tOpenGates {
    std::vector<std::string> gates;
    ~tOpenGates() {
      for (const std::string& gate : gates) tavitest::writeFile(gate, "");
    }
  };
  std::unique_ptr<tavitest::PeerProcess> a, b;
  const tOpenGates open{{goFirst, goSecond}};
  a.reset(new tavitest::PeerProcess(gatedInstall(goFirst, firstEnded)));
  // The lock is held from before the package is fetched.
  ASSERT_TRUE(readUntil(*a, "Unpacking package app", first)) << first;

  // The second run's look at the lock file it found is the step; at the
  // end of its open of that file, the first run ends.
  const std::string endFirst = "touch " + quoted(goFirst) + "; while [ ! -e " +
                               quoted(firstEnded) + " ]; do sleep 0.05; done";
  const std::string logFile = work / "stepper.log";
  b.reset(new tavitest::PeerProcess(gatedInstall(
      goSecond, secondEnded,
      "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 " + std::string(kStepper) +
          " -u 0 -l " + quoted(logFile) + " -s lstat .tpm-lock '' -w open .tpm-lock '' " +
          quoted(endFirst) + " -- ")));
  ASSERT_TRUE(readUntil(*b, "Unpacking package app", second)) << second;
  ASSERT_TRUE(readUntil(*a, "run-ended", first)) << first;
  // The race took place: the first run ended while the second had its file open.
  ASSERT_NE(readFile(logFile).find("open .tpm-lock: touch"), std::string::npos)
      << readFile(logFile);

  int status = 0;
  const std::string third = tavitest::run(std::string(kTavipm) + " install app -repo " +
                                              quoted(repo()) + " -db " + quoted(fresh()) +
                                              " </dev/null 2>&1",
                                          &status);
  EXPECT_NE(status, 0) << third;
  EXPECT_NE(third.find("The installation database " + fresh() + " is in use by process"),
            std::string::npos)
      << third;

  tavitest::writeFile(goSecond, "");
  ASSERT_TRUE(readUntil(*b, "run-ended", second)) << second;
  // Neither run recorded anything: the database is gone again.
  EXPECT_FALSE(exists(work / "fresh")) << first << second;
}

// The database folder others may add names to (sticky 1777, root's). The
// other user's entry is there only while root does not look at its folder:
// gone at each look, back right after. Root reads an entry only from what
// it checked, so a product it never installed there is not installed,
// and nothing the other user's entry lists is removed.
class PmEntryRaces : public PmFolderRaces {
 protected:
  void SetUp() override {
    PmFolderRaces::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(::mkdir(openDb().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(openDb().c_str(), 01777), 0);
  }

  std::string openDb() const { return work / "opendb"; }

  // Runs tavipm with args under the stepper, which puts the other user's
  // folder name, holding planted as file, into openDb() after each look of
  // root's at name without following links, and takes it away before.
  std::string watched(const std::string& name, const std::string& folder,
                      const std::string& planted, const std::string& file,
                      const std::string& args, int& status, std::string& log) {
    const std::string at = quoted(openDb() + "/" + folder);
    const std::string take = "rm -rf " + at;
    const std::string put =
        "mkdir -p " + at + " && cp -P " + quoted(planted) + " " + quoted(openDb() + "/" + folder + "/" + file);
    const std::string logFile = work / "stepper.log";
    const std::string output = tavitest::run(
        "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 " + std::string(kStepper) +
            " -u 65534 -l " + quoted(logFile) + " -w lstat " + name + " " + quoted(take) + " " +
            quoted(put) + " -- " + kTavipm + " " + args + " </dev/null 2>&1",
        &status);
    log = readFile(logFile);
    return output;
  }
};

TEST_F(PmEntryRaces, AnEntryPutInAfterRootLookedIsNotRead) {
  // Installed with the ordinary database; its entry, copied into the other
  // user's folder, would tell a remove from the open one to remove it all.
  int status = -1;
  std::string output = tavitest::run("printf " + quoted(app() + "\\nyes\\n") + " | " + kTavipm +
                                         " install app -repo " + quoted(repo()) + " -db " +
                                         quoted(db()) + " 2>&1",
                                     &status);
  ASSERT_EQ(status, 0) << output;
  const std::string planted = own() + "/entry";
  tavitest::run("cp " + quoted(entry()) + " " + quoted(planted) + " && chown 65534:65534 " +
                quoted(planted));
  const std::string before = tavitest::tree(app());
  const std::string file = "app_" + hostPlatform() + ".tpm-install";
  for (const char* command : {"remove", "repair"}) {
    SCOPED_TRACE(command);
    std::string log;
    const std::string args = std::string(command) + " app -repo " + quoted(repo()) + " -db " +
                             quoted(openDb());
    output = watched("app", "app", planted, file, args, status, log);
    // The race took place: root looked at the product's folder.
    ASSERT_NE(log.find("lstat "), std::string::npos) << log << output;
    EXPECT_NE(status, 0) << output;
    EXPECT_NE(output.find("not installed"), std::string::npos) << output;
    EXPECT_EQ(tavitest::tree(app()), before) << output;
    tavitest::run("rm -rf " + quoted(openDb() + "/app"));
  }
}

// A listing reads only the regular file it opened: the other user's entry
// is a link to an entry root keeps closed from the moment root looked at it.
TEST_F(PmEntryRaces, AListingReadsNoLinkPutInAfterRootLooked) {
  const std::string closed = work / "closed";
  ASSERT_EQ(::mkdir(closed.c_str(), 0700), 0);
  const std::string secret = closed + "/secret.tpm-install";
  tavitest::writeFile(secret,
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TAVIPMCONF VERSION=\"1.0\">"
                      "<PRODUCT><NAME ID=\"hidden\"/><PLATFORM ID=\"" + hostPlatform() +
                          "\"/><CONFIGURATION ID=\"RELEASE\"/><VERSION VER=\"1\" REL=\"0\" "
                          "BUILD=\"0\"/></PRODUCT></TAVIPMCONF>\n",
                      0600);
  const std::string name = "evil_" + hostPlatform() + ".tpm-install";
  const std::string at = openDb() + "/evil/" + name;
  const std::string logFile = work / "stepper.log";
  int status = -1;
  // The name is the link, except while root looks at it without following
  // it: then it is a file of the other user's.
  ASSERT_EQ(::mkdir((openDb() + "/evil").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(secret.c_str(), at.c_str()), 0);
  tavitest::run("chown -hR 65534:65534 " + quoted(openDb() + "/evil"));
  const std::string output = tavitest::run(
      "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 " + std::string(kStepper) +
          " -u 65534 -l " + quoted(logFile) + " -w lstat " + name + " " +
          quoted("rm -f " + at + " && : > " + at) + " " +
          quoted("rm -f " + at + " && ln -s " + secret + " " + at) + " -- " + kTavipm +
          " list -db " + quoted(openDb()) + " </dev/null 2>&1",
      &status);
  struct stat st;
  ASSERT_EQ(::lstat(at.c_str(), &st), 0);
  ASSERT_TRUE(S_ISLNK(st.st_mode)) << readFile(logFile);
  EXPECT_EQ(output.find("hidden"), std::string::npos) << output << readFile(logFile);
}

}  // namespace
