// A peer program run as a child of a test: its standard output read line by
// line, optionally its standard input written; killed at the end of scope.
#ifndef TAVI_TESTS_PEERPROCESS_H
#define TAVI_TESTS_PEERPROCESS_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testutil.h"

extern char** environ;

namespace tavitest {

class PeerProcess {
 public:
  // args[0] is looked up in PATH; withInput gives the child a pipe as its
  // standard input.
  explicit PeerProcess(std::vector<std::string> args, bool withInput = false) {
    int out[2], in[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0) return;
    if (withInput && pipe2(in, O_CLOEXEC) != 0) {
      ::close(out[0]);
      ::close(out[1]);
      return;
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    if (withInput) posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    if (posix_spawnp(&m_Pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) m_Pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    m_Out = out[0];
    if (withInput) {
      ::close(in[0]);
      m_In = in[1];
    }
  }
  ~PeerProcess() {
    if (m_In != -1) ::close(m_In);
    if (m_Pid > 0) {
      ::kill(m_Pid, SIGTERM);
      ::waitpid(m_Pid, nullptr, 0);
    }
    if (m_Out != -1) ::close(m_Out);
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // The next output line; empty when none comes within waitMs or the
  // output ends. A line the peer must print (its port) is waited for with
  // the default, which only a hung peer runs into.
  std::string readLine(int waitMs = kHelperWaitMs) {
    for (;;) {
      const size_t nl = m_Pending.find('\n');
      if (nl != std::string::npos) {
        std::string line = m_Pending.substr(0, nl);
        m_Pending.erase(0, nl + 1);
        return line;
      }
      pollfd p{m_Out, POLLIN, 0};
      if (::poll(&p, 1, waitMs) != 1) return std::string();
      char buf[65536];
      const ssize_t n = ::read(m_Out, buf, sizeof buf);
      if (n <= 0) return std::string();
      m_Pending.append(buf, static_cast<size_t>(n));
    }
  }
  // Writes text to the child's standard input; false when that fails.
  bool write(const std::string& text) {
    return m_In != -1 && ::write(m_In, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

 private:
  pid_t m_Pid = -1;
  int m_Out = -1;
  int m_In = -1;
  std::string m_Pending;
};

}  // namespace tavitest

#endif  // TAVI_TESTS_PEERPROCESS_H
