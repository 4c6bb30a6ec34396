// Helpers of the TLS and stream connection tests: certificates made with the
// openssl command, and the script server of support/tls_peer.py run as a
// child process that the test starts and stops itself.
#ifndef TAVI_TESTS_TLS_TESTUTIL_H
#define TAVI_TESTS_TLS_TESTUTIL_H

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pal/inetrequest.h"
#include "pal/secsock.h"

extern char** environ;

namespace tlstest {

inline bool run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A CA, a certificate for localhost and one for another name issued by it, a
// self-signed localhost certificate and one issued by a CA nobody trusts.
// Made once per test program in a temporary folder, removed at exit.
class Certs {
 public:
  static const Certs& get() {
    static Certs certs;
    return certs;
  }
  std::string ca() const { return dir + "/ca.pem"; }
  std::string cert(const std::string& name) const { return dir + "/" + name + ".pem"; }
  std::string key(const std::string& name) const { return dir + "/" + name + ".key"; }

  std::string dir;
  bool ok = false;

 private:
  Certs() {
    // Ignored as the programs' signal manager does: a peer that resets must
    // give an error, not end the test process.
    signal(SIGPIPE, SIG_IGN);
    char tmpl[] = "/tmp/tavi-tls-XXXXXX";
    dir = mkdtemp(tmpl);
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 ";
    const std::string q = " >/dev/null 2>&1";
    ok = makeCA("ca", ec, q) && makeCA("rogue", ec, q) && issue("localhost", "ca", ec, q) &&
         issue("other", "ca", ec, q, "other.example") && issue("untrusted", "rogue", ec, q) &&
         run("cd " + dir + " && openssl req -x509" + ec + "-keyout self.key -out self.pem" +
             " -subj /CN=localhost -addext subjectAltName=DNS:localhost" + q);
  }
  ~Certs() { run("rm -rf " + dir); }

  bool makeCA(const std::string& name, const std::string& ec, const std::string& q) {
    return run("cd " + dir + " && openssl req -x509" + ec + "-keyout " + name + ".key -out " +
               name + ".pem -subj '/CN=Test CA " + name + "'" + q);
  }
  bool issue(const std::string& name, const std::string& ca, const std::string& ec,
             const std::string& q, const std::string& host = "localhost") {
    return run("cd " + dir + " && openssl req -new" + ec + "-keyout " + name + ".key -out " +
               name + ".csr -subj /CN=" + host + q) &&
           run("cd " + dir + " && printf 'subjectAltName=DNS:" + host + "\\n' > " + name +
               ".ext && openssl x509 -req -in " + name + ".csr -CA " + ca + ".pem -CAkey " + ca +
               ".key -CAcreateserial -days 2 -out " + name + ".pem -extfile " + name + ".ext" + q);
  }
};

// support/tls_peer.py as a child: the port comes from its first output line,
// later lines report what it saw; its standard input releases a stalled peer.
class ScriptServer {
 public:
  explicit ScriptServer(const std::vector<std::string>& options) {
    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) return;
    std::vector<std::string> args = {"python3", TAVI_SOURCE_DIR "/tests/support/tls_peer.py"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    if (posix_spawnp(&m_Pid, "python3", &fa, nullptr, argv.data(), environ) != 0) m_Pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(in[0]);
    m_Out = out[0];
    m_In = in[1];
    const std::string first = readLine();
    port = first.empty() ? 0 : static_cast<unsigned short>(std::stoi(first));
  }
  ~ScriptServer() {
    if (m_In != -1) ::close(m_In);
    if (m_Pid > 0) {
      ::kill(m_Pid, SIGTERM);
      ::waitpid(m_Pid, nullptr, 0);
    }
    if (m_Out != -1) ::close(m_Out);
  }

  // The next output line; empty when none comes within 10 seconds.
  std::string readLine() {
    for (;;) {
      const size_t nl = m_Pending.find('\n');
      if (nl != std::string::npos) {
        std::string line = m_Pending.substr(0, nl);
        m_Pending.erase(0, nl + 1);
        return line;
      }
      pollfd p{m_Out, POLLIN, 0};
      if (::poll(&p, 1, 10000) != 1) return std::string();
      char buf[256];
      const ssize_t n = ::read(m_Out, buf, sizeof buf);
      if (n <= 0) return std::string();
      m_Pending.append(buf, static_cast<size_t>(n));
    }
  }
  void say(const std::string& line) {
    const std::string text = line + "\n";
    EXPECT_EQ(::write(m_In, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  std::string portText() const { return std::to_string(port); }

  unsigned short port = 0;

 private:
  pid_t m_Pid = -1;
  int m_Out = -1;
  int m_In = -1;
  std::string m_Pending;
};

// Starts a TLS peer with the named certificate.
inline std::vector<std::string> tlsOptions(const std::string& cert, const std::string& mode,
                                           int count = 1) {
  const Certs& c = Certs::get();
  return {"--cert", c.cert(cert), "--key", c.key(cert), "--mode", mode, "--count",
          std::to_string(count)};
}

// Waits until the socket is ready for what r asks; false on time-out.
inline bool waitFor(int fd, tavi::pal::inet::async::eRequest r) {
  pollfd p{fd, static_cast<short>(r == tavi::pal::inet::async::cReqRead ? POLLIN : POLLOUT), 0};
  return ::poll(&p, 1, 10000) == 1;
}

// A context holding the test CA, released at scope end.
class ContextRef {
 public:
  ContextRef() : ctx(new tavi::pal::inet::base::SecContext) {
    ctx->refCount().addRef();
    ctx->loadCACertificate(Certs::get().ca().c_str(), nullptr);
  }
  ~ContextRef() { ctx->refCount().removeRef(); }
  tavi::pal::inet::base::SecContext* ctx;
};

// Counts this process's open descriptors.
inline int openDescriptors() {
  int n = 0;
  for (int fd = 0; fd < 1024; ++fd)
    if (fcntl(fd, F_GETFD) != -1) ++n;
  return n;
}

}  // namespace tlstest

#endif  // TAVI_TESTS_TLS_TESTUTIL_H
