// Child processes started with an argument vector, and what the owner learns
// about a child that never ran its program or was ended by a signal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "pal/palexception.h"
#include "pal/process.h"
#include "testutil.h"

using tavi::pal::palException;
using tavi::pal::ipc::Process;

namespace {

class ProcessArgvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    args_ = dir_ / "args.sh";
    tavitest::writeFile(args_, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n",
                        0755);
  }

  std::string script(const std::string& name, const std::string& body, mode_t mode = 0755) {
    tavitest::writeFile(dir_ / name, "#!/bin/sh\n" + body, mode);
    return dir_ / name;
  }

  // Runs program with its output in a pipe; returns the output.
  static std::string run(Process& p, const std::string& program,
                         const std::vector<std::string>& args) {
    p.createSuspended(program.c_str(), args, nullptr, nullptr, nullptr, nullptr,
                      Process::cRedirectStdOut);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(p.getOutputPipe(), buf, sizeof buf)) > 0;) out.append(buf, n);
    p.waitForExit();
    return out;
  }

  tavitest::TempDir dir_;
  std::string args_;
};

TEST_F(ProcessArgvTest, EachElementIsOneArgumentAsGiven) {
  Process p;
  EXPECT_EQ(run(p, args_, {"two words", "\"quoted\"", "", "  edge  ", "x"}),
            "[two words]\n[\"quoted\"]\n[]\n[  edge  ]\n[x]\n");
  EXPECT_EQ(p.getExitCode(), 0);
  EXPECT_EQ(p.getStartError(), 0);
  EXPECT_FALSE(p.endedBySignal());
  EXPECT_EQ(run(p, args_, {}), "");
}

TEST_F(ProcessArgvTest, ArgumentLimitHolds) {
  std::vector<std::string> args(126, "w");
  std::string count = script("count.sh", "echo $#\n");
  Process p;
  EXPECT_EQ(run(p, count, args), "126\n");
  args.push_back("w");
  try {
    p.createSuspended(count.c_str(), args);
    ADD_FAILURE() << "no exception";
  } catch (const palException& e) {
    EXPECT_EQ(e.error, tavi::pal::cERR_PROC_TOOMANY);
  }
  EXPECT_FALSE(p.isRunning());
}

// A program that never ran is told apart from one that chose the same exit
// status; a signal is told apart from an exit status of the same number.
TEST_F(ProcessArgvTest, StartFailuresAndSignalsAreKnownAsSuch) {
  struct Case {
    std::string program;
    const char* workingDirectory;
    int exitCode;
    int startError;
    bool signaled;
  } cases[] = {
      {script("two.sh", "exit 2\n"), nullptr, 2, 0, false},
      {dir_ / "missing", nullptr, ENOENT, ENOENT, false},
      {script("noexec.sh", "exit 0\n", 0644), nullptr, EACCES, EACCES, false},
      {script("badinterp.sh", "", 0755), nullptr, ENOENT, ENOENT, false},
      {script("ok.sh", "exit 0\n"), "/nonexistent-tavi-dir", ENOENT, ENOENT, false},
      {script("kill9.sh", "kill -9 $$\n"), nullptr, 9, 0, true},
      {script("nine.sh", "exit 9\n"), nullptr, 9, 0, false},
  };
  // An interpreter that does not exist makes exec itself fail.
  tavitest::writeFile(dir_ / "badinterp.sh", "#!/nonexistent/shell\n", 0755);
  for (const Case& c : cases) {
    Process p;
    p.createSuspended(c.program.c_str(), std::vector<std::string>{}, nullptr,
                      c.workingDirectory);
    EXPECT_EQ(p.getStartError(), c.startError) << c.program;
    EXPECT_EQ(p.waitForExit(), c.exitCode) << c.program;
    EXPECT_EQ(p.endedBySignal(), c.signaled) << c.program;
  }
  // The text form learns the same.
  Process p;
  p.createSuspended((dir_ / "missing").c_str(), "a b");
  EXPECT_EQ(p.getStartError(), ENOENT);
  EXPECT_EQ(p.waitForExit(), ENOENT);
}

TEST_F(ProcessArgvTest, ClosingOtherDescriptorsLeavesOnlyTheStandardStreams) {
  // A descriptor left without close-on-exec, as a careless caller might.
  const int opened = open(args_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(opened, 0);
  const int leaked = fcntl(opened, F_DUPFD, 50);
  close(opened);
  ASSERT_GE(leaked, 50);
  const std::string line = "\n" + std::to_string(leaked) + "\n";
  {
    Process p;
    std::string out = "\n" + run(p, "/bin/ls", {"/proc/self/fd"});
    EXPECT_NE(out.find(line), std::string::npos) << out;
  }
  {
    Process p;
    p.setCloseOtherDescriptors(true);
    // ls itself holds one more descriptor for the listing.
    EXPECT_EQ(run(p, "/bin/ls", {"/proc/self/fd"}), "0\n1\n2\n3\n");
    EXPECT_EQ(p.getExitCode(), 0);
  }
  close(leaked);
}

}  // namespace
