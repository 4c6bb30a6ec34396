// The install's questions at a real terminal: Ctrl-C typed as the
// terminal's interrupt character, and the signals of a closed terminal or a
// termination while the program waits for an answer. What the program
// leaves behind is looked at afterwards: the target root, the installation
// database and the temporary folder.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testutil.h"

namespace {

using tavitest::entries;
using tavitest::TempDir;

const char kProgram[] = TAVI_BIN_DIR "/tavipm";
const std::string kPackage = "hello_RELEASE_LIN64_V1R0B1";
const std::string kFolderQuestion = "Installation folder [/opt/hello]? ";
const std::string kConfirm = "Confirm the parameters with Yes or No to repeat the input: ";
const std::string kStopQuestion =
    "Control-C - do you really want to stop processing here? Please confirm with Yes to "
    "interrupt or any other response to continue: ";

// The program on the slave side of a pseudo-terminal, as a session leader
// whose controlling terminal it is: ^C reaches it as SIGINT.
class Terminal {
 public:
  Terminal(const std::vector<std::string>& args, const std::string& tmpdir,
           const std::string& workingFolder = "") {
    // Only ^C, erase and end of input have a meaning: no other typed
    // character may become a signal.
    struct termios mode;
    std::memset(&mode, 0, sizeof mode);
    mode.c_iflag = ICRNL;
    mode.c_oflag = OPOST | ONLCR;
    mode.c_cflag = CS8 | CREAD;
    mode.c_lflag = ISIG | ICANON | ECHO;
    mode.c_cc[VINTR] = 0x03;
    mode.c_cc[VERASE] = 0x7f;
    mode.c_cc[VEOF] = 0x04;
    mode.c_cc[VMIN] = 1;
    cfsetispeed(&mode, B38400);
    cfsetospeed(&mode, B38400);
    m_Pid = forkpty(&m_Master, nullptr, &mode, nullptr);
    if (m_Pid == 0) {
      setenv("TMPDIR", tmpdir.c_str(), 1);
      if (!workingFolder.empty() && chdir(workingFolder.c_str()) != 0) _exit(126);
      std::vector<const char*> argv = {kProgram};
      for (const std::string& a : args) argv.push_back(a.c_str());
      argv.push_back(nullptr);
      execv(kProgram, const_cast<char* const*>(argv.data()));
      _exit(127);
    }
  }
  ~Terminal() {
    if (m_Pid > 0 && m_Status < 0) {
      kill(m_Pid, SIGKILL);
      waitpid(m_Pid, nullptr, 0);
    }
    if (m_Master >= 0) close(m_Master);
  }

  bool started() const { return m_Pid > 0; }
  pid_t pid() const { return m_Pid; }

  // Waits until text appears after position from; false after a minute or
  // when the program ended without it.
  bool waitFor(const std::string& text, size_t from = 0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (out.find(text, from) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end || !readSome(1000)) return false;
    }
    return true;
  }
  void type(const std::string& text) {
    if (!text.empty()) (void)!write(m_Master, text.data(), text.size());
  }
  void signal(int sig) { kill(m_Pid, sig); }

  // Reads until the program closed the terminal, then its exit status
  // (128 + signal when a signal ended it).
  int wait() {
    while (readSome(60000)) {
    }
    int status = 0;
    waitpid(m_Pid, &status, 0);
    m_Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return m_Status;
  }

  std::string out;

 private:
  // False at the end of output (the slave side is closed).
  bool readSome(int timeoutMs) {
    pollfd p = {m_Master, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return true;
    char buffer[4096];
    const ssize_t n = read(m_Master, buffer, sizeof buffer);
    if (n <= 0) return false;
    out.append(buffer, static_cast<size_t>(n));
    return true;
  }

  pid_t m_Pid = -1;
  int m_Master = -1;
  int m_Status = -1;
};

// The demo's package in a repository built by the program itself, a target
// root, a database and a temporary folder of the test's own.
class TavipmTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "installing needs root";
    if (tavitest::run("uname -m") != "x86_64\n") GTEST_SKIP() << "the package is built for LIN64";
    tavitest::run("cp -R '" TAVI_SOURCE_DIR "/examples/hello' '" + (w / "hello") + "'");
    for (const char* d : {"tmp", "root", "repo", "repo/hello"}) mkdir((w / d).c_str(), 0700);
    const std::string p = std::string("'") + kProgram + "' ";
    int status = -1;
    tavitest::run(p + "scan '" + (w / "hello/src") + "' '" + (w / "hello/files.pmconf") + "'",
                  &status);
    ASSERT_EQ(status, 0);
    tavitest::run(p + "create '" + (w / "hello/hello.pmconf") + "' '" + (w / "repo/hello") +
                      "' '" + (w / "hello/src") + "'",
                  &status);
    ASSERT_EQ(status, 0);
    tavitest::run(p + "repo '" + (w / "repo") + "'", &status);
    ASSERT_EQ(status, 0);
  }

  Terminal* install(const std::string& workingFolder = "") {
    m_Term.reset(new Terminal({"install", "hello", "-repo", w / "repo", "-db", w / "db"},
                               w / "tmp", workingFolder));
    return m_Term.get();
  }

  // Builds the package again from w/hello, as changed by the test.
  void rebuild() {
    const std::string p = std::string("'") + kProgram + "' ";
    int status = -1;
    tavitest::run(p + "scan '" + (w / "hello/src") + "' '" + (w / "hello/files.pmconf") +
                      "' && " + p + "create '" + (w / "hello/hello.pmconf") + "' '" +
                      (w / "repo/hello") + "' '" + (w / "hello/src") + "' && " + p + "repo '" +
                      (w / "repo") + "'",
                  &status);
    EXPECT_EQ(status, 0);
  }

  std::string list() {
    return tavitest::run("'" + std::string(kProgram) + "' list -db '" + (w / "db") + "'");
  }

  // Nothing placed, nothing recorded, no temporary folder left.
  void expectNothingLeft(const std::string& out) {
    EXPECT_TRUE(entries(w / "root").empty()) << out;
    EXPECT_TRUE(entries(w / "tmp").empty()) << out;
    EXPECT_EQ(list().find(kPackage), std::string::npos) << out;
    for (const std::string& e : entries(w / "db")) EXPECT_EQ(e, ".tpm-lock") << out;
  }

  TempDir w;
  std::unique_ptr<Terminal> m_Term;
};

// Ctrl-C at the folder question asks at once; No asks the folder again,
// Ctrl-C at the confirmation asks again, and Yes stops before anything is
// placed: no files, no entry, no temporary folder, the interrupted status.
TEST_F(TavipmTerminal, CtrlCAtAQuestionAsksAtOnceAndYesStopsBeforeAnythingIsPlaced) {
  Terminal& t = *install();
  if (!t.started()) GTEST_SKIP() << "no pseudo-terminal can be opened here";
  ASSERT_TRUE(t.waitFor(kFolderQuestion)) << t.out;
  EXPECT_FALSE(entries(w / "tmp").empty());  // the package is unpacked there
  t.type("\x03");
  ASSERT_TRUE(t.waitFor(kStopQuestion)) << t.out;
  const size_t asked = t.out.find(kStopQuestion);
  t.type("no\n");
  ASSERT_TRUE(t.waitFor(kFolderQuestion, asked)) << t.out;
  t.type(w / "root" + "\n");
  ASSERT_TRUE(t.waitFor(kConfirm)) << t.out;
  t.type("\x03");
  ASSERT_TRUE(t.waitFor(kStopQuestion, asked + 1)) << t.out;
  t.type("yes\n");
  EXPECT_EQ(t.wait(), 1) << t.out;
  EXPECT_NE(t.out.find("Interrupted by user"), std::string::npos) << t.out;
  EXPECT_EQ(t.out.find("Installing package hello..."), std::string::npos) << t.out;
  EXPECT_EQ(t.out.find("partly installed"), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("Installing hello failed."), std::string::npos) << t.out;
  expectNothingLeft(t.out);
}

// The package with an install action of its own: the script body at
// bin/NAME, run after the files are copied and after the actions added
// before, with the arguments that params (PARAM elements) give.
void addAction(const std::string& hello, const std::string& body,
               const std::string& name = "act.sh", const std::string& params = "") {
  tavitest::writeFile(hello + "/src/bin/" + name, "#!/bin/sh\n" + body, 0755);
  tavitest::run("sed -i 's|<ACTIONS/>|<ACTIONS><INSTALL></INSTALL></ACTIONS>|; "
                "s|</INSTALL>|<EXEC DIR=\"BIN\" FILE=\"" + name + "\" STEP=\"POSTCOPY\">"
                "<TEXTS><SHORTTEXT ID=\"eng\">Acting</SHORTTEXT></TEXTS>" + params +
                "</EXEC></INSTALL>|' '" + hello + "/hello.pmconf'");
}

// Whether the process whose number the file holds has not ended.
bool runs(const std::string& pidFile) {
  const std::string pid = tavitest::run("cat '" + pidFile + "'");
  const std::string stat = tavitest::run("cat /proc/" + pid.substr(0, pid.find('\n')) +
                                         "/stat 2>/dev/null");
  const size_t close = stat.rfind(')');
  return !pid.empty() && close != std::string::npos && close + 2 < stat.size() &&
         stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

// The parent of the process whose number the file holds, or -1.
int parentOf(const std::string& pidFile) {
  const std::string pid = tavitest::run("cat '" + pidFile + "'");
  const std::string stat = tavitest::run("cat /proc/" + pid.substr(0, pid.find('\n')) +
                                         "/stat 2>/dev/null");
  const size_t close = stat.rfind(')');
  if (pid.empty() || close == std::string::npos || close + 4 >= stat.size()) return -1;
  return std::atoi(stat.c_str() + close + 4);
}

// Waits up to a minute until the process the file names is a child of parent.
bool becomesChildOf(const std::string& pidFile, pid_t parent) {
  for (int i = 0; i < 6000; ++i) {
    if (parentOf(pidFile) == parent) return true;
    usleep(10000);
  }
  return false;
}

const std::string kWaiting =
    "Control-C - waiting for the running action to end; you will then be asked whether to "
    "stop. Press Control-C again to end the action now.";
const std::string kStillReaches =
    "The action was started with Control-C ignored; a program in it that sets its own "
    "handling of Control-C still receives it.";
const std::string kEnded = "Control-C - the action has already ended.";

// Waits up to a minute until the process numbered pid (a text, as a file
// holds it) is in state: 'T' stopped, 'Z' ended but not yet waited for.
bool reachesState(const std::string& pid, char state) {
  const std::string path = "/proc/" + pid.substr(0, pid.find('\n')) + "/stat";
  for (int i = 0; i < 6000; ++i) {
    const std::string stat = tavitest::readFile(path);
    const size_t close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == state)
      return true;
    usleep(10000);
  }
  return false;
}

class TavipmTerminalAction : public TavipmTerminal {
 protected:
  // Rebuilds the package with the action, then installs it into w/root up
  // to the point where the action said first.
  Terminal* installUntil(const std::string& body, const std::string& first) {
    addAction(w / "hello", body);
    return installUntil(first);
  }
  // The same with the actions the test added.
  Terminal* installUntil(const std::string& first) {
    rebuild();
    Terminal* t = install();
    if (!t->started()) return t;
    EXPECT_TRUE(t->waitFor(kFolderQuestion)) << t->out;
    t->type(w / "root" + "\n");
    EXPECT_TRUE(t->waitFor(kConfirm)) << t->out;
    t->type("yes\n");
    EXPECT_TRUE(t->waitFor(first)) << t->out;
    return t;
  }

  // remove then leaves the root, the database and the temporary folder as
  // before the install.
  void removeLeavesNothing(const std::string& out) {
    int status = -1;
    tavitest::run("'" + std::string(kProgram) + "' remove hello -db '" + (w / "db") + "'",
                  &status);
    EXPECT_EQ(status, 0);
    expectNothingLeft(out);
  }
};

// Ctrl-C while an action reads its own answer: tavipm asks nothing and
// reads nothing then, so the action gets what the operator typed for it.
// Once the action has ended, the stop question comes: No lets the install
// finish, Yes stops it as interrupted. The service the action started on
// purpose runs on either way.
TEST_F(TavipmTerminalAction, CtrlCDuringAnActionAsksOnlyOnceItHasEnded) {
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "Yes" : "No");
    ::unlink((w / "service").c_str());
    Terminal& t = *installUntil(
        "setsid sh -c 'echo $$ > \"$0\"; exec sleep 300' '" + w / "service" +
            "' </dev/null >/dev/null 2>&1 &\n"
            "i=0; while [ ! -s '" + w / "service" + "' ] && [ $i -lt 6000 ]; do sleep 0.01; "
            "i=$((i+1)); done\n"
            "echo 'ACTION ASKS'\nread line\necho \"ACTION GOT [$line]\"\n",
        "ACTION ASKS\r\n");
    if (!t.started()) GTEST_SKIP() << "no pseudo-terminal can be opened here";
    const size_t asks = t.out.find("ACTION ASKS\r\n");
    t.type("\x03");
    ASSERT_TRUE(t.waitFor(kWaiting, asks)) << t.out;
    t.type("keep\n");
    ASSERT_TRUE(t.waitFor("ACTION GOT [keep]", asks)) << t.out;
    ASSERT_TRUE(t.waitFor(kStopQuestion, t.out.find("ACTION GOT [keep]"))) << t.out;
    EXPECT_EQ(t.out.find(kStopQuestion), t.out.find(kStopQuestion, asks)) << t.out;
    t.type(stop ? "yes\n" : "no\n");
    const int ended = t.wait();
    if (!stop) {
      EXPECT_EQ(ended, 0) << t.out;
      EXPECT_NE(t.out.find("Package hello installed."), std::string::npos) << t.out;
    } else {
      EXPECT_EQ(ended, 1) << t.out;
      EXPECT_NE(t.out.find("Interrupted by user"), std::string::npos) << t.out;
      EXPECT_NE(t.out.find("hello is recorded as partly installed"), std::string::npos) << t.out;
    }
    EXPECT_TRUE(runs(w / "service")) << t.out;
    tavitest::run("kill -9 $(cat '" + w / "service" + "')");
    EXPECT_NE(list().find(kPackage), std::string::npos) << t.out;
    removeLeavesNothing(t.out);
  }
}

// A second Ctrl-C while the action runs ends it and all it started: its
// foreground and background children and one that ignores SIGTERM. None
// of them runs once tavipm has ended, and remove then leaves nothing.
TEST_F(TavipmTerminalAction, TwoCtrlCsEndTheActionAndEverythingItStarted) {
  const std::string W = w.path();
  Terminal& t = *installUntil(
      "( while :; do echo tick >> '" + W + "/ticks'; sleep 0.05; done ) &\n"
      "echo $! > '" + W + "/writer'\n"
      "sh -c 'trap \"\" TERM; echo $$ > \"$0\"; exec sleep 300' '" + W + "/stubborn' &\n"
      "sleep 300 &\necho $! > '" + W + "/sleeper'\n"
      "i=0; while [ ! -s '" + W + "/stubborn' ] && [ $i -lt 6000 ]; do sleep 0.01; "
      "i=$((i+1)); done\n"
      "echo 'ACTION RUNS'\nwait\n",
      "ACTION RUNS\r\n");
  if (!t.started()) GTEST_SKIP() << "no pseudo-terminal can be opened here";
  t.type("\x03");
  ASSERT_TRUE(t.waitFor(kWaiting)) << t.out;
  t.type("\x03");
  EXPECT_EQ(t.wait(), 1) << t.out;
  EXPECT_EQ(t.out.find(kStopQuestion), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("Interrupted by user"), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("The program " + w / "root/bin/act.sh" +
                       " was ended: the operation was interrupted."),
            std::string::npos)
      << t.out;
  EXPECT_NE(t.out.find("hello is recorded as partly installed"), std::string::npos) << t.out;
  for (const char* f : {"writer", "stubborn", "sleeper"}) EXPECT_FALSE(runs(w / f)) << f;
  removeLeavesNothing(t.out);
}

// Two Ctrl-Cs end only what the interrupted action started. The first
// action leaves services running: a plain background child, a setsid one,
// and a launcher whose worker ignores SIGTERM; the launcher ends during the
// second action, so that its worker is handed over to tavipm then. The
// second action's own launcher and worker are ended, also the worker that
// was handed over after the first Ctrl-C; nothing of the first action is.
// The services ignore SIGHUP, as nohup would make them: tavipm leads the
// terminal's session here, and its end hangs up what stays in its group.
TEST_F(TavipmTerminalAction, TwoCtrlCsSpareWhatAnEarlierActionLeftRunning) {
  const std::string W = w.path();
  mkdir((w / "own").c_str(), 0700);
  // Starts a worker that ignores SIGTERM and ends once FOLDER/go exists.
  tavitest::writeFile(w / "launcher.sh",
                      "#!/bin/sh\nsh -c 'trap \"\" TERM HUP; echo $$ > \"$0\"; exec sleep 300' "
                      "\"$1/worker\" &\nwhile [ ! -e \"$1/go\" ]; do sleep 0.05; done\n",
                      0755);
  const std::string until = "i=0; while [ ! -s '" + W + "/%s' ] && [ $i -lt 6000 ]; do "
                            "sleep 0.01; i=$((i+1)); done\n";
  auto waitFile = [&](const std::string& f) {
    std::string text = until;
    return text.replace(text.find("%s"), 2, f);
  };
  addAction(w / "hello",
            "'" + W + "/launcher.sh' '" + W + "' </dev/null >/dev/null 2>&1 &\n"
            "echo $! > '" + W + "/launcher'\n"
            "setsid sh -c 'echo $$ > \"$0\"; exec sleep 300' '" + W + "/setsid' "
            "</dev/null >/dev/null 2>&1 &\n"
            "sh -c 'trap \"\" HUP; exec sleep 300' </dev/null >/dev/null 2>&1 &\n"
            "echo $! > '" + W + "/background'\n" +
                waitFile("worker") + waitFile("setsid"),
            "act1.sh");
  addAction(w / "hello",
            "'" + W + "/launcher.sh' '" + W + "/own' &\necho $! > '" + W + "/own/launcher'\n" +
                waitFile("own/worker") + "touch '" + W + "/go'\necho 'ACTION RUNS'\nsleep 300\n",
            "act2.sh");
  Terminal& t = *installUntil("ACTION RUNS\r\n");
  if (!t.started()) GTEST_SKIP() << "no pseudo-terminal can be opened here";
  const std::vector<std::string> earlier = {"worker", "setsid", "background"};
  // The first action's launcher has ended: its worker is tavipm's now.
  ASSERT_TRUE(becomesChildOf(w / "worker", t.pid())) << t.out;
  t.type("\x03");
  ASSERT_TRUE(t.waitFor(kWaiting)) << t.out;
  // The second action's launcher ends too: its worker comes to tavipm as well.
  tavitest::writeFile(w / "own/go", "");
  ASSERT_TRUE(becomesChildOf(w / "own/worker", t.pid())) << t.out;
  t.type("\x03");
  EXPECT_EQ(t.wait(), 1) << t.out;
  EXPECT_NE(t.out.find("The program " + w / "root/bin/act2.sh" +
                       " was ended: the operation was interrupted."),
            std::string::npos)
      << t.out;
  for (const char* f : {"own/worker", "own/launcher", "launcher"}) EXPECT_FALSE(runs(w / f)) << f;
  for (const std::string& f : earlier) EXPECT_TRUE(runs(w / f)) << f;
  for (const std::string& f : earlier) tavitest::run("kill -9 $(cat '" + w / f + "')");
  removeLeavesNothing(t.out);
}

// The lines of a file.
size_t linesOf(const std::string& file) {
  const std::string text = tavitest::readFile(file);
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Waits up to a minute until the file has at least n lines.
bool reachesLines(const std::string& file, size_t n) {
  for (int i = 0; i < 6000; ++i) {
    if (linesOf(file) >= n) return true;
    usleep(10000);
  }
  return false;
}

// Ends, when the scope does, every process in the process group.
struct groupEnder {
  int group = 0;
  ~groupEnder() {
    if (group > 1) kill(-group, SIGKILL);
  }
};

// A service from the first action, in a session of its own, forks itself
// anew every 50 ms and lets the parent end, and each copy double-forks a
// worker: each new copy and worker is handed to tavipm at once, while the
// second action runs, faster than tavipm looks. Two Ctrl-Cs in the second
// action spare all of it, as it shares the service's session, which is not
// tavipm's; the second action's own setsid and background children are
// still ended.
TEST_F(TavipmTerminalAction, TwoCtrlCsSpareAServiceThatForksItselfAnew) {
  const std::string W = w.path();
  tavitest::writeFile(w / "service.sh",
                      "#!/bin/sh\necho $$ >> \"$1/copies\"\n"
                      "( sleep 300 </dev/null >/dev/null 2>&1 & echo $! >> \"$1/workers\" )\n"
                      "while [ ! -e \"$1/go\" ]; do sleep 0.05; done\n"
                      "sleep 0.05\n\"$0\" \"$1\" &\n",
                      0755);
  addAction(w / "hello",
            "setsid '" + W + "/service.sh' '" + W + "' </dev/null >/dev/null 2>&1 &\n"
            "i=0; while [ ! -s '" + W + "/workers' ] && [ $i -lt 6000 ]; do sleep 0.01; "
            "i=$((i+1)); done\n",
            "act1.sh");
  addAction(w / "hello",
            "setsid sh -c 'echo $$ > \"$0\"; exec sleep 300' '" + W + "/own-setsid' "
            "</dev/null >/dev/null 2>&1 &\n"
            "sleep 300 &\necho $! > '" + W + "/own-background'\n"
            "i=0; while [ ! -s '" + W + "/own-setsid' ] && [ $i -lt 6000 ]; do sleep 0.01; "
            "i=$((i+1)); done\n"
            "touch '" + W + "/go'\necho 'ACTION RUNS'\nsleep 300\n",
            "act2.sh");
  groupEnder service;
  Terminal& t = *installUntil("ACTION RUNS\r\n");
  if (!t.started()) GTEST_SKIP() << "no pseudo-terminal can be opened here";
  const std::string first = tavitest::run("head -n 1 '" + w / "copies" + "'");
  const std::string stat =
      tavitest::readFile("/proc/" + first.substr(0, first.find('\n')) + "/stat");
  int parent = 0, session = 0;
  ASSERT_EQ(std::sscanf(stat.c_str() + stat.rfind(')') + 1, " %*c %d %d %d", &parent,
                        &service.group, &session),
            3)
      << stat;
  ASSERT_NE(session, getsid(t.pid()));
  t.type("\x03");
  ASSERT_TRUE(t.waitFor(kWaiting)) << t.out;
  // Five new copies and workers have come to tavipm by now.
  ASSERT_TRUE(reachesLines(w / "workers", 6)) << t.out;
  t.type("\x03");
  EXPECT_EQ(t.wait(), 1) << t.out;
  EXPECT_NE(t.out.find("The program " + w / "root/bin/act2.sh" +
                       " was ended: the operation was interrupted."),
            std::string::npos)
      << t.out;
  for (const char* f : {"own-setsid", "own-background"}) EXPECT_FALSE(runs(w / f)) << f;
  std::istringstream workers(tavitest::readFile(w / "workers"));
  for (std::string pid; std::getline(workers, pid);) {
    const std::string file = w / "worker";
    tavitest::writeFile(file, pid + "\n");
    EXPECT_TRUE(runs(file)) << pid;
  }
  // The service forks on after tavipm has ended.
  EXPECT_TRUE(reachesLines(w / "copies", linesOf(w / "copies") + 2)) << t.out;
  kill(-service.group, SIGKILL);
  service.group = 0;
  removeLeavesNothing(t.out);
}

// A program in an action that sets its own handling of Ctrl-C receives it,
// as the message at the Ctrl-C says, and may end by it before tavipm looks:
// then tavipm says that the action has already ended instead of waiting
// for it. Either way the question comes once, after the action's end, and
// No lets the install finish. Running free, either order may come; with
// tavipm stopped until the Ctrl-C has ended the action, the late one does.
TEST_F(TavipmTerminalAction, CtrlCReachesAProgramThatHandlesItAsTheMessageSays) {
  if (tavitest::run("command -v perl").empty()) GTEST_SKIP() << "no perl here";
  addAction(w / "hello",
            "echo $$ > '" + w / "action" + "'\n"
            "perl -e '$SIG{INT} = \"DEFAULT\"; $| = 1; print \"PERL WAITS\\n\"; sleep 300'\n"
            "echo \"PERL ENDED $?\"\n");
  for (const bool late : {false, true}) {
    SCOPED_TRACE(late ? "tavipm looks only once the action ended" : "running free");
    Terminal& t = *installUntil("PERL WAITS\r\n");
    if (!t.started()) GTEST_SKIP() << "no pseudo-terminal can be opened here";
    const size_t waits = t.out.find("PERL WAITS\r\n");
    if (late) {
      t.signal(SIGSTOP);
      ASSERT_TRUE(reachesState(std::to_string(t.pid()), 'T')) << t.out;
    }
    t.type("\x03");
    if (late) {
      ASSERT_TRUE(t.waitFor("PERL ENDED 130", waits)) << t.out;
      ASSERT_TRUE(reachesState(tavitest::run("cat '" + w / "action" + "'"), 'Z')) << t.out;
      t.signal(SIGCONT);
    }
    ASSERT_TRUE(t.waitFor(kStillReaches + "\r\n", waits)) << t.out;
    const size_t said = t.out.find(kStillReaches, waits);
    const bool ended = t.out.compare(said - kEnded.size() - 2, kEnded.size(), kEnded) == 0;
    const bool waited = t.out.compare(said - kWaiting.size() - 2, kWaiting.size(), kWaiting) == 0;
    EXPECT_TRUE(late ? ended : ended || waited) << t.out;
    ASSERT_TRUE(t.waitFor(kStopQuestion, said)) << t.out;
    const size_t asked = t.out.find(kStopQuestion, waits);
    EXPECT_LT(t.out.find("PERL ENDED 130", waits), asked) << t.out;
    EXPECT_EQ(t.out.find(kStillReaches, said + 1), std::string::npos) << t.out;
    t.type("no\n");
    EXPECT_EQ(t.wait(), 0) << t.out;
    EXPECT_EQ(t.out.find(kStopQuestion, asked + 1), std::string::npos) << t.out;
    EXPECT_NE(t.out.find("Package hello installed."), std::string::npos) << t.out;
    removeLeavesNothing(t.out);
  }
}

// A folder answered relative to the working folder is that folder from the
// working folder everywhere: in the summary, the action's arguments (the
// answer itself and a directory below it) and the files.
TEST_F(TavipmTerminalAction, ARelativeFolderAnswerIsTheSameAbsoluteFolderEverywhere) {
  const std::string W = w.path();
  addAction(w / "hello", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" + W + "/args'\n",
            "act.sh",
            "<PARAM OPT=\"root\" TYPE=\"VALUE\" VALUE=\"ROOT\"/>"
            "<PARAM TYPE=\"DIR\" VALUE=\"SHARE\" APPEND=\"/doc\"/>");
  rebuild();
  Terminal& t = *install(W);
  if (!t.started()) GTEST_SKIP() << "no pseudo-terminal can be opened here";
  ASSERT_TRUE(t.waitFor(kFolderQuestion)) << t.out;
  t.type("root\n");
  ASSERT_TRUE(t.waitFor(kConfirm)) << t.out;
  EXPECT_NE(t.out.find("Installation folder: " + W + "/root\r\n"), std::string::npos) << t.out;
  t.type("yes\n");
  EXPECT_EQ(t.wait(), 0) << t.out;
  EXPECT_EQ(tavitest::readFile(w / "args"),
            "[-root]\n[" + W + "/root]\n[" + W + "/root/share/doc]\n");
  EXPECT_FALSE(tavitest::readFile(w / "root/bin/hello").empty());
  removeLeavesNothing(t.out);
}

// An empty answer to a question without a default says that it needs one
// before the question comes again.
TEST_F(TavipmTerminal, AnEmptyAnswerWithoutADefaultIsToldItNeedsOne) {
  tavitest::run("sed -i 's|VALUE=\"/opt/hello\"|VALUE=\"\"|' '" + w / "hello/hello.pmconf" + "'");
  rebuild();
  Terminal& t = *install();
  if (!t.started()) GTEST_SKIP() << "no pseudo-terminal can be opened here";
  const std::string question = "Installation folder []? ";
  ASSERT_TRUE(t.waitFor(question)) << t.out;
  t.type("\n");
  const std::string again = question + "\r\nThis question needs an answer.\r\n" + question;
  ASSERT_TRUE(t.waitFor(again)) << t.out;
  t.type(w / "root" + "\n");
  ASSERT_TRUE(t.waitFor(kConfirm)) << t.out;
  t.type("yes\n");
  EXPECT_EQ(t.wait(), 0) << t.out;
  EXPECT_NE(list().find(kPackage), std::string::npos) << t.out;
}

// An answer the installation database cannot record is refused at its
// question, with the reason, and the question comes again.
TEST_F(TavipmTerminal, AnAnswerThatCannotBeRecordedIsRefusedAtItsQuestion) {
  Terminal& t = *install();
  if (!t.started()) GTEST_SKIP() << "no pseudo-terminal can be opened here";
  ASSERT_TRUE(t.waitFor(kFolderQuestion)) << t.out;
  t.type(w / "root" + "\x1b[31m\n");
  ASSERT_TRUE(t.waitFor("The answer " + w / "root" + "\\x1b[31m for Installation folder holds a "
                        "control character")) << t.out;
  ASSERT_TRUE(t.waitFor(kFolderQuestion, t.out.find("The answer "))) << t.out;
  EXPECT_EQ(t.out.find(kConfirm), std::string::npos) << t.out;
  t.type(w / "root" + "\n");
  ASSERT_TRUE(t.waitFor(kConfirm)) << t.out;
  t.type("yes\n");
  EXPECT_EQ(t.wait(), 0) << t.out;
  EXPECT_NE(list().find(kPackage), std::string::npos) << t.out;
}

// A closed terminal or a termination while the question waits: the program
// ends without placing or recording anything and removes its temporary folder.
TEST_F(TavipmTerminal, HangUpOrTerminationAtAQuestionLeavesNothing) {
  for (int sig : {SIGTERM, SIGHUP}) {
    Terminal& t = *install();
    if (!t.started()) GTEST_SKIP() << "no pseudo-terminal can be opened here";
    ASSERT_TRUE(t.waitFor(kFolderQuestion)) << t.out;
    t.signal(sig);
    EXPECT_NE(t.wait(), 0) << sig << t.out;
    EXPECT_EQ(t.out.find("Installing package hello..."), std::string::npos) << t.out;
    expectNothingLeft(t.out);
  }
}

// A relative default kept with an empty answer is taken as a typed one is:
// the confirmation, the install action and the entry name one absolute folder.
TEST_F(TavipmTerminalAction, AKeptRelativeFolderDefaultIsTheSameAbsoluteFolderEverywhere) {
  const std::string W = w.path();
  tavitest::run("sed -i 's|VALUE=\"/opt/hello\"|VALUE=\"data/rel\"|' '" + w / "hello/hello.pmconf" +
                "'");
  addAction(w / "hello", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" + W + "/args'\n",
            "act.sh", "<PARAM OPT=\"root\" TYPE=\"VALUE\" VALUE=\"ROOT\"/>");
  rebuild();
  Terminal& t = *install(W);
  if (!t.started()) GTEST_SKIP() << "no pseudo-terminal can be opened here";
  ASSERT_TRUE(t.waitFor("Installation folder [data/rel]? ")) << t.out;
  t.type("\n");
  ASSERT_TRUE(t.waitFor(kConfirm)) << t.out;
  EXPECT_NE(t.out.find("Installation folder: " + W + "/data/rel\r\n"), std::string::npos) << t.out;
  t.type("yes\n");
  EXPECT_EQ(t.wait(), 0) << t.out;
  EXPECT_EQ(tavitest::readFile(w / "args"), "[-root]\n[" + W + "/data/rel]\n");
  EXPECT_FALSE(tavitest::readFile(w / "data/rel/bin/hello").empty());
  EXPECT_NE(tavitest::run("cat '" + W + "'/db/hello/*.tpm-install").find("VALUE=\"" + W +
                                                                         "/data/rel\""),
            std::string::npos);
  removeLeavesNothing(t.out);
}

}  // namespace
