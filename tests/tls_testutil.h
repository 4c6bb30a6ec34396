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
#include "support/peerprocess.h"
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
  explicit ScriptServer(const std::vector<std::string>& options)
      : m_Peer(arguments(options), true) {
    const std::string first = readLine();
    port = first.empty() ? 0 : static_cast<unsigned short>(std::stoi(first));
  }

  // The next output line; empty when none comes within the helper wait.
  std::string readLine() { return m_Peer.readLine(); }
  void say(const std::string& line) { EXPECT_TRUE(m_Peer.write(line + "\n")); }
  std::string portText() const { return std::to_string(port); }

  unsigned short port = 0;

 private:
  static std::vector<std::string> arguments(const std::vector<std::string>& options) {
    std::vector<std::string> args = {"python3", TAVI_SOURCE_DIR "/tests/support/tls_peer.py"};
    args.insert(args.end(), options.begin(), options.end());
    return args;
  }

  tavitest::PeerProcess m_Peer;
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
  return ::poll(&p, 1, tavitest::kHelperWaitMs) == 1;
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
