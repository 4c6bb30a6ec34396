/*
 * Starts real child processes, mostly small shell scripts written to a temporary folder, and
 * checks what a Process object reports about them: output, exit code, pipes and error codes. The
 * usual path is createSuspended, then reading the output pipe to its end, then waitForExit, which
 * also closes the object's pipes, so reading has to come first. Several tests change state of the
 * whole test process, such as the environment, supplementary groups, the descriptor limit or the
 * SIGINT handler, and put it back for the tests that follow. The last tests read /proc to see
 * which processes are still alive.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "pal/palexception.h"
#include "pal/process.h"
#include "testutil.h"

using tavi::pal::palException;
using tavi::pal::ipc::Process;

namespace {

// On a pipe this returns only when the last write end is closed, so a background process that
// still holds the child's output would keep it blocked.
std::string readAll(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    // Zero means end of file and -1 an error. Both end the loop, so after an error the caller gets
    // what had arrived until then.
    if (n <= 0) break;
    out.append(buf, n);
  }
  return out;
}

std::string readFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  // The marker tells a missing file from an empty one. It contains no closing parenthesis, which
  // runs() relies on when a process has left /proc.
  if (fd == -1) return "<missing>";
  std::string s = readAll(fd);
  close(fd);
  return s;
}

// The total includes the entries "." and ".." and the descriptor opendir itself uses, so only the
// difference between two calls means anything.
int countOpenDescriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n;
}

// Only standard output is captured. The exit status from pclose is dropped, so a failing command
// shows up merely as missing output.
std::string commandOutput(const std::string& cmd) {
  FILE* f = popen(cmd.c_str(), "r");
  std::string out;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

// Expects createSuspended to throw the given code.
template <typename F>
void expectCode(tavi::pal::eError code, F f) {
  try {
    // If f throws some other type, it passes through this function to the caller.
    f();
    ADD_FAILURE() << "no exception, expected " << code;
  } catch (const palException& e) {
    EXPECT_EQ(e.error, code);
  }
}

// Gives each test its own folder, which TearDown removes with everything in it. Test bodies create
// their programs there through script() and run them with run() or a Process of their own.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the six X characters in place,
    // so it needs the string's own writable buffer, and templ then holds the real name.
    std::string templ = std::string(base && *base ? base : "/tmp") + "/tavi-proc-XXXXXX";
    ASSERT_NE(mkdtemp(&templ[0]), nullptr);
    dir_ = templ;
    // mkdtemp creates the folder with mode 0700, which would keep other users from reaching the
    // scripts inside.
    chmod(dir_.c_str(), 0755);  // the child may run as another user
    // Prints each argument in brackets on its own line, so blanks at the edges and the borders
    // between arguments show in the output.
    args_ = script("args.sh", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n");
  }
  void TearDown() override { commandOutput("rm -rf '" + dir_ + "'"); }

  std::string script(const std::string& name, const std::string& body, mode_t mode = 0755) {
    std::string path = dir_ + "/" + name;
    FILE* f = fopen(path.c_str(), "w");
    fputs(("#!/bin/sh\n" + body).c_str(), f);
    // Closing flushes the text and ends the write access before the script is run; Linux refuses
    // to execute a file that is open for writing.
    fclose(f);
    // An explicit chmod sets the exact mode, since fopen's default has no execute bits and is
    // subject to the umask.
    chmod(path.c_str(), mode);
    return path;
  }

  // Runs a program with its standard output in a pipe; returns the output.
  std::string run(const std::string& program, const char* arguments, int* exitCode,
                  std::unordered_map<std::string, std::string>* env = nullptr,
                  const char* wd = nullptr, const char* user = nullptr) {
    Process p;
    p.createSuspended(program.c_str(), arguments, env, wd, user, nullptr,
                      Process::cRedirectStdOut);
    // Reading to the end comes before the wait for two reasons: a child with more output than the
    // pipe holds would block for ever, and the wait closes the pipe.
    std::string out = readAll(p.getOutputPipe());
    *exitCode = p.waitForExit();
    return out;
  }

  std::string dir_;
  std::string args_;
};

// Only the space character separates words. Quotes, tabs and backslashes are ordinary characters,
// so the text "x y" in quotes becomes two arguments, each keeping one quote mark. Runs of spaces
// yield no empty arguments, and null, empty or blank text yields none at all.
TEST_F(ProcessTest, SplitsArgumentTextAtBlanksOnly) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"  a   b ", "[a]\n[b]\n"},
      {"\"one\" \"x y\"", "[\"one\"]\n[\"x]\n[y\"]\n"},
      {"a\tb c\\d 'q'", "[a\tb]\n[c\\d]\n['q']\n"},
      {"", ""},
      {"   ", ""},
      {nullptr, ""},
  };
  for (const Case& c : cases) {
    int code = -1;
    EXPECT_EQ(run(args_, c.text, &code), c.expected) << (c.text ? c.text : "(null)");
    EXPECT_EQ(code, 0);
  }
}

TEST_F(ProcessTest, ProgramNameIsLastPathComponentAndStdinIsPiped) {
  Process p;
  p.createSuspended("/bin/sh", nullptr, nullptr, nullptr, nullptr, nullptr,
                    Process::cRedirectStdIn | Process::cRedirectStdOut);
  ASSERT_NE(p.getInputPipe(), -1);
  EXPECT_EQ(p.getErrorPipe(), -1);
  // Without arguments the shell takes its commands from standard input. $0 shows the first
  // argument vector entry, which is "sh" and not "/bin/sh", and the exit command ends the shell
  // although the input pipe is still open.
  const std::string cmd = "echo \"name=$0\"\nexit 3\n";
  ASSERT_EQ(write(p.getInputPipe(), cmd.data(), cmd.size()), (ssize_t)cmd.size());
  EXPECT_EQ(readAll(p.getOutputPipe()), "name=sh\n");
  EXPECT_EQ(p.waitForExit(), 3);
  // Once the wait is over, the getters return -1 for pipes that were open before.
  EXPECT_EQ(p.getInputPipe(), -1);
  EXPECT_EQ(p.getOutputPipe(), -1);
}

TEST_F(ProcessTest, ArgumentWordLimit) {
  std::string words;
  // Builds " w0 w1 ... w125", which is 126 words and the largest number accepted.
  for (int i = 0; i < 126; ++i) words += " w" + std::to_string(i);
  // The braces matter: the shell would read $126 as $1 followed by the text 26.
  std::string count = script("count.sh", "echo $# \"$1\" \"${126}\"\n");
  int code = -1;
  EXPECT_EQ(run(count, words.c_str(), &code), "126 w0 w125\n");
  EXPECT_EQ(code, 0);

  // Word 127 crosses the limit.
  words += " w126";
  // Taken just before the refused call, which asks for all three pipes. An equal count afterwards
  // shows that the refusal left no descriptor open.
  const int before = countOpenDescriptors();
  Process p;
  expectCode(tavi::pal::cERR_PROC_TOOMANY, [&] {
    p.createSuspended(count.c_str(), words.c_str(), nullptr, nullptr, nullptr, nullptr,
                      Process::cRedirectStdIn | Process::cRedirectStdOut |
                          Process::cRedirectStdErr);
  });
  EXPECT_FALSE(p.isRunning());
  EXPECT_EQ(countOpenDescriptors(), before);
}

TEST_F(ProcessTest, EnvironmentIsReplacedOrInherited) {
  // The form ${NAME-unset} prints "unset" only when the variable does not exist. grep -c prints 0
  // but exits with 1 when nothing matches, hence the "|| true".
  std::string show = script(
      "env.sh", "printf '%s|%s|%s\\n' \"$A\" \"$B\" \"${TAVI_INHERITED-unset}\"\n"
                "env | grep -c '^TAVI_E' || true\n");
  // Serves as a probe: it reaches the child only if the environment was inherited. The expected
  // texts also assume that A and B are not set in the environment the tests run in.
  setenv("TAVI_INHERITED", "yes", 1);
  int code = -1;

  // The value holds a blank and an equals sign, and both have to arrive; only the first equals
  // sign of an entry separates name from value.
  std::unordered_map<std::string, std::string> env{{"A", "1"}, {"B", "two words=x"}};
  EXPECT_EQ(run(show, nullptr, &code, &env), "1|two words=x|unset\n0\n");

  // An empty map counts as no map: the child inherits the environment just as it does with a null
  // pointer, and is not started with an empty one.
  std::unordered_map<std::string, std::string> empty;
  EXPECT_EQ(run(show, nullptr, &code, &empty), "||yes\n0\n");
  EXPECT_EQ(run(show, nullptr, &code, nullptr), "||yes\n0\n");

  std::unordered_map<std::string, std::string> many;
  // 255 variables are the most that are accepted; the 256th, added below, makes createSuspended
  // throw before anything runs.
  for (int i = 0; i < 255; ++i) many["TAVI_E" + std::to_string(i)] = "v";
  EXPECT_EQ(run(show, nullptr, &code, &many), "||unset\n255\n");
  many["TAVI_E255"] = "v";
  Process p;
  expectCode(tavi::pal::cERR_PROC_TOOMANY,
             [&] { p.createSuspended(show.c_str(), nullptr, &many); });
  EXPECT_FALSE(p.isRunning());
  unsetenv("TAVI_INHERITED");
}

TEST_F(ProcessTest, WorkingDirectory) {
  std::string pwd = script("pwd.sh", "pwd -P\n");
  std::string sub = dir_ + "/work";
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  // pwd -P prints the path with symbolic links resolved, so the expected path must be resolved
  // too, for instance when the temporary folder is reached through a link. realpath allocates the
  // result, which is freed below.
  char* real = realpath(sub.c_str(), nullptr);
  int code = -1;
  EXPECT_EQ(run(pwd, nullptr, &code, nullptr, sub.c_str()), std::string(real) + "\n");
  EXPECT_EQ(code, 0);
  free(real);

  std::string missing = dir_ + "/nowhere";
  // With a folder that does not exist the program is never run: there is no output, and the
  // child's exit code is the errno value of the failure.
  EXPECT_EQ(run(pwd, nullptr, &code, nullptr, missing.c_str()), "");
  EXPECT_EQ(code, ENOENT);
}

TEST_F(ProcessTest, ExitCodes) {
  // Three kinds of result share one number: the program's own exit status, the errno value when it
  // could not be started, and the signal number when a signal ended it. The file with mode 0644
  // gives EACCES for root as well, since executing needs at least one execute bit.
  struct Case {
    std::string program;
    int expected;
  } cases[] = {
      {script("ok.sh", "exit 0\n"), 0},
      {script("seven.sh", "exit 7\n"), 7},
      {script("max.sh", "exit 255\n"), 255},
      {dir_ + "/does-not-exist", ENOENT},
      {script("noexec.sh", "exit 0\n", 0644), EACCES},
      {script("kill9.sh", "kill -9 $$\n"), 9},
      {script("term.sh", "kill -TERM $$\n"), 15},
  };
  for (const Case& c : cases) {
    Process p;
    p.createSuspended(c.program.c_str(), nullptr);
    // This holds until the wait, even for a program that could not be started or a script that has
    // already finished: the object counts as running while its child is uncollected.
    EXPECT_TRUE(p.isRunning());
    EXPECT_EQ(p.waitForExit(), c.expected) << c.program;
    EXPECT_FALSE(p.isRunning());
    EXPECT_EQ(p.getExitCode(), c.expected);
  }
}

TEST_F(ProcessTest, StoppedChildIsWaitedForUntilItEnds) {
  std::string stop = script("stop.sh", "kill -STOP $$\nexit 4\n");
  Process p;
  p.createSuspended(stop.c_str(), nullptr);
  // Wait until it has stopped, then let it go on; waitForExit must see the end.
  siginfo_t info;
  // WNOWAIT leaves the child's state in place for later waits. Waiting here is needed because a
  // SIGCONT sent before the script stops itself would be lost, and the script would then stay
  // stopped.
  ASSERT_EQ(waitid(P_PID, p.getProcessId(), &info, WSTOPPED | WNOWAIT), 0);
  kill(p.getProcessId(), SIGCONT);
  EXPECT_EQ(p.waitForExit(), 4);
}

TEST_F(ProcessTest, UnknownUserEndsChildWithFixedNonZeroStatus) {
  // Starts at 0, so that the check below cannot pass on an initial value.
  int code = 0;
  EXPECT_EQ(run(args_, "x", &code, nullptr, nullptr, "tavi-no-such-user"), "");
  EXPECT_EQ(code, Process::cSetupFailedExit);
}

TEST_F(ProcessTest, RunsAsNobodyWhenRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  struct passwd* pw = getpwnam("nobody");
  if (pw == nullptr) GTEST_SKIP() << "no user nobody";
  std::string id = script("id.sh", "id -u; id -g; id -G; pwd -P\n");
  // The folder may lie below a directory that nobody cannot enter, which would fail the test for a
  // reason unrelated to Process.
  if (!tavitest::reachableBy(pw->pw_uid, id))
    GTEST_SKIP() << "user nobody cannot run " << id << " in the temporary folder";
  // One line each for user id, group id, group list and working directory. The output of id -G
  // brings its own newline, so only the final "/" needs one added.
  std::string expected = std::to_string(pw->pw_uid) + "\n" + std::to_string(pw->pw_gid) +
                         "\n" + commandOutput("id -G nobody") + "/\n";
  // Give ourselves supplementary groups that nobody must not keep.
  std::vector<gid_t> saved(getgroups(0, nullptr));
  // The call with size 0 returned only the number of groups; this one fetches them into the vector
  // sized by it.
  ASSERT_EQ(getgroups(saved.size(), saved.data()), (int)saved.size());
  const gid_t extra[2] = {0, 12345};
  // Had the child kept these groups, id -G would list 0 and 12345 and the comparison with nobody's
  // own list would fail.
  ASSERT_EQ(setgroups(2, extra), 0);
  int code = -1;
  std::string out = run(id, nullptr, &code, nullptr, "/", "nobody");
  // Restored before the results are checked, so a mismatch does not leave the altered groups to
  // later tests.
  ASSERT_EQ(setgroups(saved.size(), saved.data()), 0);
  EXPECT_EQ(out, expected);
  EXPECT_EQ(code, 0);
}

TEST_F(ProcessTest, RedirectedStreams) {
  // Takes one input line and sends it to both outputs under different prefixes, so a swapped
  // stream is visible in the text.
  std::string echo = script("echo.sh", "read line\necho \"out:$line\"\necho \"err:$line\" >&2\n");
  {
    Process p;
    p.createSuspended(echo.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                      Process::cRedirectStdIn | Process::cRedirectStdOut |
                          Process::cRedirectStdErr);
    ASSERT_EQ(write(p.getInputPipe(), "hi\n", 3), 3);
    // Reading one pipe to its end before the other works because the script writes only a few
    // bytes to each; a full error pipe would block the child.
    EXPECT_EQ(readAll(p.getOutputPipe()), "out:hi\n");
    EXPECT_EQ(readAll(p.getErrorPipe()), "err:hi\n");
    EXPECT_EQ(p.waitForExit(), 0);
    EXPECT_EQ(p.getErrorPipe(), -1);
  }
  {
    // Both streams into the one output pipe.
    Process p;
    p.createSuspended(echo.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                      Process::cRedirectStdIn | Process::cRedirectMerged);
    EXPECT_EQ(p.getErrorPipe(), -1);
    ASSERT_EQ(write(p.getInputPipe(), "m\n", 2), 2);
    // The order is fixed, since the script writes the two lines one after the other into the same
    // pipe.
    EXPECT_EQ(readAll(p.getOutputPipe()), "out:m\nerr:m\n");
    EXPECT_EQ(p.waitForExit(), 0);
  }
  {
    // Given descriptors, crossed on purpose: each must land on its own stream.
    std::string outPath = dir_ + "/out.txt", errPath = dir_ + "/err.txt";
    std::string inPath = dir_ + "/in.txt";
    FILE* f = fopen(inPath.c_str(), "w");
    fputs("file\n", f);
    fclose(f);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open(inPath.c_str(), O_RDONLY);
    Process p;
    p.createSuspended(echo.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                      Process::cRedirectNone, out, err, in);
    // The files are compared only after the child has ended, when all its writes are done.
    EXPECT_EQ(p.waitForExit(), 0);
    close(out);
    close(err);
    close(in);
    EXPECT_EQ(readFile(outPath), "out:file\n");
    EXPECT_EQ(readFile(errPath), "err:file\n");
  }
}

// A child reading its input to the end (cat) must see end-of-file when its
// owner waits; the alarm turns a hang into a failure.
TEST_F(ProcessTest, WaitEndsTheChildsInput) {
  Process p;
  p.createSuspended("/bin/cat", nullptr, nullptr, nullptr, nullptr, nullptr,
                    Process::cRedirectStdIn | Process::cRedirectStdOut);
  // cat ends only when no write end of its input remains open, so waitForExit has to close the
  // input pipe before it blocks. The five bytes fit in the output pipe's buffer, so cat can finish
  // before anyone reads them.
  ASSERT_EQ(write(p.getInputPipe(), "line\n", 5), 5);
  // The wait closes the output pipe; a second descriptor keeps it readable.
  const int out = dup(p.getOutputPipe());
  ASSERT_NE(out, -1);
  alarm(60);
  EXPECT_EQ(p.waitForExit(), 0);
  alarm(0);
  EXPECT_EQ(p.getInputPipe(), -1);
  EXPECT_EQ(readAll(out), "line\n");
  close(out);
}

TEST_F(ProcessTest, ChildDoesNotInheritOtherChildrensPipes) {
  // The script blocks in read, which keeps the holder and its pipe alive while the second child is
  // examined.
  std::string waitLine = script("wait.sh", "read x\n");
  Process holder;
  holder.createSuspended(waitLine.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                         Process::cRedirectStdIn);
  struct stat st;
  // Both ends of a pipe have the same inode number, the one that /proc shows as pipe:[number], so
  // the search below would find either end in the second child.
  ASSERT_EQ(fstat(holder.getInputPipe(), &st), 0);

  // $$ is the shell's own process id, also when handed to readlink, so the links listed are the
  // shell's descriptors and not those of readlink.
  std::string list = script("fds.sh", "for f in /proc/$$/fd/*; do readlink \"$f\"; done\n");
  int code = -1;
  std::string links = run(list, nullptr, &code);
  EXPECT_NE(links.find("pipe:["), std::string::npos);  // its own output pipe
  EXPECT_EQ(links.find("pipe:[" + std::to_string(st.st_ino) + "]"), std::string::npos) << links;

  ASSERT_EQ(write(holder.getInputPipe(), "\n", 1), 1);
  EXPECT_EQ(holder.waitForExit(), 0);
}

TEST_F(ProcessTest, StateErrors) {
  Process p;
  // Waiting on an object that has not started a child throws instead of blocking.
  expectCode(tavi::pal::cERR_PROC_WAIT, [&] { p.waitForExit(); });

  std::string ok = script("ok.sh", "exit 5\n");
  p.createSuspended(ok.c_str(), nullptr);
  // A second start is refused until the first child has been waited for, and the first one is
  // unharmed: its exit code 5 still arrives below.
  expectCode(tavi::pal::cERR_PROC_RUNNING, [&] { p.createSuspended(ok.c_str(), nullptr); });
  EXPECT_EQ(p.waitForExit(), 5);

  // Someone else reaps the child: the wait fails, and the object stays usable.
  p.createSuspended(ok.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                    Process::cRedirectStdOut);
  int status = 0;
  // Collecting the child here leaves waitForExit nothing to wait for. It throws, but it still
  // closes the pipe and clears the running state, which is what allows the next start.
  ASSERT_EQ(waitpid(p.getProcessId(), &status, 0), p.getProcessId());
  expectCode(tavi::pal::cERR_PROC_WAIT, [&] { p.waitForExit(); });
  EXPECT_FALSE(p.isRunning());
  EXPECT_EQ(p.getOutputPipe(), -1);
  p.createSuspended(ok.c_str(), nullptr);
  EXPECT_EQ(p.waitForExit(), 5);
}

TEST_F(ProcessTest, FailedPipeClosesThePipesAlreadyMade) {
  // Find the two descriptors the next pipe gets, then allow only those.
  int probe[2];
  // The kernel hands out the lowest free numbers, so after the two closes the next pipe gets these
  // same two.
  ASSERT_EQ(pipe(probe), 0);
  close(probe[0]);
  close(probe[1]);
  struct rlimit old, low;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  low = old;
  // The limit is one above the highest number allowed. With 3 and 4 as probes it becomes 5: the
  // pipe for standard input fits, and the one for standard output fails with EMFILE.
  low.rlim_cur = std::max(probe[0], probe[1]) + 1;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  Process p;
  uint32_t os = 0;
  try {
    p.createSuspended(args_.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                      Process::cRedirectStdIn | Process::cRedirectStdOut);
    ADD_FAILURE() << "no exception";
  } catch (const palException& e) {
    EXPECT_EQ(e.error, tavi::pal::cERR_PROC_PIPE);
    os = e.osError;
  }
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
  EXPECT_EQ(os, (uint32_t)EMFILE);
  EXPECT_FALSE(p.isRunning());
  // F_GETFD returns -1 for a descriptor that is not open, so these two lines show that the first
  // pipe was closed when the second failed.
  EXPECT_EQ(fcntl(probe[0], F_GETFD), -1);
  EXPECT_EQ(fcntl(probe[1], F_GETFD), -1);
}

}  // namespace

// Whether pid is a process that has not ended (a zombie has).
static bool runs(int pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  // The line reads like "42 (sh) S 7": id, name, state, parent. The name may itself contain blanks
  // or parentheses, so the search runs from the end; the state letter stands two characters after
  // the last ")". A process that is gone yields "<missing>", which has none, and counts as ended.
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' &&
         stat[close + 2] != 'X';
}

// Does nothing on purpose. Having a handler keeps SIGINT from killing the test process, and unlike
// an ignored signal, a caught one returns to its default action in a program started by exec.
static void noteSignal(int) {}

// SIGINT only noted, as a client does while it waits; returns what was before.
static struct sigaction noteInterrupts() {
  struct sigaction note = {}, before = {};
  // The zeroed flags leave out SA_RESTART, so a blocking call interrupted by this signal returns
  // with EINTR where it would otherwise resume.
  note.sa_handler = noteSignal;
  sigemptyset(&note.sa_mask);
  sigaction(SIGINT, &note, &before);
  return before;
}

// An interrupted child is ended with all it started: a background child,
// one that ignores SIGTERM, one whose parent ended before it. A child of
// ours that is not the child's runs on, and its owner still waits for it.
// The wait asks at each interrupt, also one that came while it asked.
TEST_F(ProcessTest, EndingAnInterruptedChildEndsItsTreeAndNothingElse) {
  std::string waitLine = script("wait.sh", "read x\n");
  // This child sits in read until it gets a newline, so it can only be gone at the end if the
  // interrupt handling wrongly ended it.
  Process other;
  other.createSuspended(waitLine.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                        Process::cRedirectStdIn);
  // The last number comes once the script ignores SIGTERM.
  std::string tree = script("tree.sh",
                            "sleep 300 &\necho $!\n"
                            "sh -c 'trap \"\" TERM; exec sleep 300' &\necho $!\n"
                            "orphan=$(sh -c 'sleep 300 >/dev/null 2>&1 & echo $!')\n"
                            "trap '' TERM\necho $orphan\nsleep 300\n");
  const struct sigaction before = noteInterrupts();
  Process child;
  child.setInterruptible(true);
  child.createSuspended(tree.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                        Process::cRedirectStdOut);
  // Three numbers: the processes the script started, all running by now.
  std::vector<int> started;
  std::string text;
  char c;
  // Reads single bytes and stops at the third newline. Waiting for end of file would hang, because
  // the background sleeps hold the write end open.
  while (started.size() < 3 && read(child.getOutputPipe(), &c, 1) == 1) {
    if (c != '\n') {
      text += c;
      continue;
    }
    started.push_back(std::stoi(text));
    text.clear();
  }
  ASSERT_EQ(started.size(), 3u);
  // Kept because it is needed after the wait. From here on the name hides the fixture's script().
  const int script = child.getProcessId();
  raise(SIGINT);  // held until the wait takes it
  // A second interrupt while the first is being decided on is not lost.
  int asked = 0;
  alarm(60);
  // The function passed in is asked at an interrupt: false goes on waiting, true ends the child.
  // The first call raises SIGINT again and declines, so a second call can come only from that new
  // signal, which makes two in all.
  const int code = child.waitForExit(
      [&] {
        if (++asked > 1) return true;
        raise(SIGINT);
        return false;
      },
      200);
  alarm(0);
  sigaction(SIGINT, &before, nullptr);
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(child.endedBySignal());
  EXPECT_EQ(code, SIGKILL);  // the script ignores SIGTERM
  EXPECT_FALSE(runs(script));
  // The third id belongs to a sleep whose parent shell had already ended. Its output went to
  // /dev/null, as the command substitution would otherwise have waited for it.
  for (int pid : started) EXPECT_FALSE(runs(pid)) << pid;
  EXPECT_TRUE(runs(other.getProcessId()));
  ASSERT_EQ(write(other.getInputPipe(), "\n", 1), 1);
  EXPECT_EQ(other.waitForExit(), 0);
}

// What another child of ours started is not the interrupted child's, also
// when it is handed over to us during the wait: a launcher (a child of
// ours started before) whose worker ignores SIGTERM ends while the child
// runs, and ending the child leaves the worker running.
TEST_F(ProcessTest, EndingAnInterruptedChildSparesWhatAnotherChildLeftUs) {
  // The launcher polls for this file and ends when it appears, which lets the test choose the
  // moment its worker loses its parent.
  const std::string go = dir_ + "/go";
  std::string launcher = script("launcher.sh",
                                "sh -c 'trap \"\" TERM; exec sleep 300' &\necho $!\n"
                                "while [ ! -e '" + go + "' ]; do sleep 0.05; done\n");
  Process other;
  other.createSuspended(launcher.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                        Process::cRedirectStdOut);
  std::string text;
  char c;
  while (read(other.getOutputPipe(), &c, 1) == 1 && c != '\n') text += c;
  ASSERT_FALSE(text.empty());
  // Only the first line is read, since the worker keeps the launcher's output open.
  const int workerPid = std::stoi(text);
  // The line "up" shows that the script is running; exec then turns the shell into sleep under the
  // same process id.
  std::string sleeper = script("sleeper.sh", "echo up\nexec sleep 300\n");
  const struct sigaction before = noteInterrupts();
  Process child;
  child.setInterruptible(true);
  child.createSuspended(sleeper.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                        Process::cRedirectStdOut);
  while (read(child.getOutputPipe(), &c, 1) == 1 && c != '\n') {
  }
  raise(SIGINT);
  bool handedOver = false;
  int asked = 0;
  alarm(60);
  child.waitForExit(
      [&] {
        // The first call arranges the handover during the wait and declines; the second ends the
        // child.
        if (++asked > 1) return true;
        // The launcher ends now; its worker comes to us.
        close(open(go.c_str(), O_WRONLY | O_CREAT, 0600));
        // Looks every 10 ms, up to 6000 times, until the worker has a new parent.
        for (int i = 0; i < 6000 && !handedOver; ++i) {
          const std::string stat = readFile("/proc/" + std::to_string(workerPid) + "/stat");
          const size_t close = stat.rfind(')');
          // The parent's id starts four characters after the ")", as in "42 (sh) S 7", and atoi
          // stops at the blank behind it. It equals our own id only once the orphaned worker has
          // been handed to this process.
          handedOver = close != std::string::npos && close + 4 < stat.size() &&
                       std::atoi(stat.c_str() + close + 4) == getpid();
          if (!handedOver) usleep(10000);
        }
        // Raised only after the handover, so that the decision to end the child falls when the
        // worker is already ours.
        raise(SIGINT);
        return false;
      },
      200);
  alarm(0);
  sigaction(SIGINT, &before, nullptr);
  // Without the handover the checks below would prove nothing about adopted processes.
  EXPECT_TRUE(handedOver);
  EXPECT_TRUE(child.endedBySignal());
  EXPECT_TRUE(runs(workerPid));
  // The worker ignores SIGTERM, so it takes SIGKILL. The waitpid after it works because the worker
  // is now our child, and it leaves no zombie.
  kill(workerPid, SIGKILL);
  waitpid(workerPid, nullptr, 0);
  // The launcher ended during the other child's wait, yet its exit status must still be there for
  // its own object to collect.
  EXPECT_EQ(other.waitForExit(), 0);
}
