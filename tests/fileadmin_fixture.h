// A scratch directory per test and helpers to lay out small file trees.
#ifndef TAVI_TESTS_FILEADMIN_FIXTURE_H
#define TAVI_TESTS_FILEADMIN_FIXTURE_H

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tavifa.XXXXXX";
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    m_Root = pattern;
  }
  void TearDown() override {
    // Restore permissions the tests took away, then drop the whole tree.
    std::string cmd = "chmod -R u+rwx '" + m_Root + "' 2>/dev/null; rm -rf '" + m_Root + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cleanup of " << m_Root;
  }

  std::string path(const std::string& rel) const { return m_Root + "/" + rel; }

  void writeFile(const std::string& rel, const std::string& content) const {
    std::ofstream out(path(rel), std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good()) << rel;
  }
  std::string readFile(const std::string& rel) const {
    std::ifstream in(path(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void makeDir(const std::string& rel) const { ASSERT_EQ(mkdir(path(rel).c_str(), 0755), 0) << rel; }
  void makeLink(const std::string& target, const std::string& rel) const {
    ASSERT_EQ(symlink(target.c_str(), path(rel).c_str()), 0) << rel;
  }
  bool exists(const std::string& rel) const {
    struct stat st;
    return lstat(path(rel).c_str(), &st) == 0;
  }

  // Runs body in a child process as the unprivileged user "nobody" (or as
  // the current user when the tests do not run as root) and returns its exit
  // status: 0 when every check in it held, otherwise the number of the
  // failed check. 99 means privileges could not be dropped.
  int runUnprivileged(const std::function<int()>& body) const {
    if (geteuid() == 0) {
      std::string cmd = "chown -R 65534:65534 '" + m_Root + "'";
      if (std::system(cmd.c_str()) != 0) return 99;
    }
    pid_t pid = fork();
    if (pid == 0) {
      if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
        _exit(99);
      if (access(m_Root.c_str(), R_OK | W_OK | X_OK) != 0) _exit(99);
      _exit(body());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 98;
    return WEXITSTATUS(status);
  }

  std::string m_Root;
};

// Skips a test whose unprivileged part could not run.
#define EXPECT_UNPRIVILEGED_OK(status)                                                 \
  do {                                                                                 \
    int s_ = (status);                                                                 \
    if (s_ == 99) GTEST_SKIP() << "cannot run as an unprivileged user here";           \
    EXPECT_EQ(s_, 0) << "unprivileged check " << s_ << " failed";                      \
  } while (0)

#endif  // TAVI_TESTS_FILEADMIN_FIXTURE_H
