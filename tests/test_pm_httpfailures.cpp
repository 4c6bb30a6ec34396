// Download failures as the client program reports them, against real
// servers on 127.0.0.1 (support/http_failure_peer.py, certificates made by
// the openssl command): each message names what failed (the engine's code
// with its short text, OpenSSL's reason for a refused certificate or an
// unreadable ca.crt) and the URL that answered; none shows 4294967295.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "pmlibtestutil.h"
#include "testutil.h"
#include "tls_testutil.h"

namespace {

using tavitest::readFile;
using tavitest::TempDir;
using tavitest::writeFile;

// http_failure_peer.py as a child, waited for by the port line it prints.
class FailurePeer {
 public:
  explicit FailurePeer(const std::vector<std::string>& options)
      : m_Peer(arguments(options)), port(m_Peer.readLine(60000)) {}

  std::string url(const std::string& path, const char* scheme = "http",
                  const char* host = "127.0.0.1") const {
    return std::string(scheme) + "://" + host + ":" + port + path;
  }

 private:
  static std::vector<std::string> arguments(const std::vector<std::string>& options) {
    std::vector<std::string> args = {"python3",
                                     TAVI_SOURCE_DIR "/tests/support/http_failure_peer.py"};
    args.insert(args.end(), options.begin(), options.end());
    return args;
  }

  tavitest::PeerProcess m_Peer;

 public:
  const std::string port;
};

// The plain server and one TLS server per certificate fault; the expired
// certificate is issued here by the test CA.
struct Servers {
  TempDir dir;
  std::unique_ptr<FailurePeer> plain, expired, unknownIssuer, otherName, trusted;
  bool ok = false;

  Servers() {
    const tlstest::Certs& certs = tlstest::Certs::get();
    if (!certs.ok) return;
    const std::string d = dir.path();
    if (!tlstest::run("cd '" + d + "' && openssl req -new -newkey ec -pkeyopt "
                      "ec_paramgen_curve:prime256v1 -nodes -keyout expired.key -out expired.csr "
                      "-subj /CN=localhost >/dev/null 2>&1 && printf "
                      "'subjectAltName=DNS:localhost\\n' > expired.ext && openssl x509 -req -in "
                      "expired.csr -CA '" + certs.ca() + "' -CAkey '" + certs.key("ca") +
                      "' -CAcreateserial -days -1 -extfile expired.ext -out expired.pem "
                      ">/dev/null 2>&1"))
      return;
    auto tls = [](const std::string& cert, const std::string& key) {
      return std::unique_ptr<FailurePeer>(new FailurePeer({"--cert", cert, "--key", key}));
    };
    plain.reset(new FailurePeer({}));
    expired = tls(d + "/expired.pem", d + "/expired.key");
    unknownIssuer = tls(certs.cert("untrusted"), certs.key("untrusted"));
    otherName = tls(certs.cert("other"), certs.key("other"));
    trusted = tls(certs.cert("localhost"), certs.key("localhost"));
    ok = !plain->port.empty() && !expired->port.empty() && !unknownIssuer->port.empty() &&
         !otherName->port.empty() && !trusted->port.empty();
  }
};

Servers* g_Servers = nullptr;

class PmHttpFailures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { g_Servers = new Servers(); }
  static void TearDownTestSuite() {
    delete g_Servers;
    g_Servers = nullptr;
  }

  // Each test works in its own folder, trusting the test CA as ca.crt.
  void SetUp() override {
    ASSERT_TRUE(g_Servers->ok) << "test certificates or servers could not be set up";
    writeFile(work / "ca.crt", readFile(tlstest::Certs::get().ca()));
  }

  static Servers& s() { return *g_Servers; }

  // Runs the client in the work folder; its output, the exit status in status.
  std::string tavipm(const std::string& args, int& status) const {
    return tavitest::run("cd '" + work.path() + "' && '" TAVI_BIN_DIR "/tavipm' " + args +
                             " </dev/null 2>&1",
                         &status);
  }

  TempDir work;
};

// The index download: the engine's code and its text, the URL that answered
// (the redirect's target, not the URL asked for), OpenSSL's reason for a
// refused certificate, and a body that arrived but is no index.
TEST_F(PmHttpFailures, AvailNamesWhatFailedAndWhere) {
  const FailurePeer& plain = *s().plain;
  const std::string cut = "62027 (Connection closed before the end of the response body)";
  const std::string refused = "62014 (Server certificate verification failed)";
  const std::string issuer = "(issuer: /CN=Test CA ca, subject: /CN=localhost).";
  struct {
    const char* what;
    std::string repo;
    std::vector<std::string> texts;
  } cases[] = {
      {"unoffered coding", plain.url("/coded"),
       {"Downloading the repository index failed (62012 (Transfer or content coding not "
        "supported)): " + plain.url("/coded/repodir.xml")}},
      {"body cut short", plain.url("/cut"),
       {"Downloading the repository index failed (" + cut + "): " +
        plain.url("/cut/repodir.xml")}},
      {"index over its bound", plain.url("/big"),
       {"Downloading the repository index failed (62029 (Body longer than its declared or "
        "allowed length)): " + plain.url("/big/repodir.xml")}},
      {"redirect to a cut body", plain.url("/moved/cut"),
       {"Downloading the repository index failed (" + cut + "): " +
        plain.url("/cut/repodir.xml")}},
      {"redirect to a missing file", plain.url("/moved/gone"),
       {"Downloading the repository index failed (404): " + plain.url("/gone/repodir.xml")}},
      {"a page for an index", plain.url("/page"),
       {"the repository index of " + plain.url("/page") + " could not be read (not a "
        "well-formed XML document with the root element TAVIPMDIR, or an include it names "
        "failed)"}},
      {"expired certificate", s().expired->url("/ok", "https", "localhost"),
       {"Certificate of server localhost could not be verified: certificate has expired " +
            issuer,
        "Downloading the repository index failed (" + refused + "): " +
            s().expired->url("/ok/repodir.xml", "https", "localhost")}},
      {"unknown issuer", s().unknownIssuer->url("/ok", "https", "localhost"),
       {"Certificate of server localhost could not be verified: unable to get local issuer "
        "certificate (issuer: /CN=Test CA rogue, subject: /CN=localhost).",
        "Downloading the repository index failed (" + refused + ")"}},
      {"name mismatch", s().otherName->url("/ok", "https", "localhost"),
       {"Certificate of server localhost could not be verified: hostname mismatch (issuer: "
        "/CN=Test CA ca, subject: /CN=other.example).",
        "Downloading the repository index failed (" + refused + ")"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int status = -1;
    const std::string output = tavipm("avail -repo '" + c.repo + "'", status);
    EXPECT_NE(status, 0) << output;
    for (const std::string& text : c.texts)
      EXPECT_NE(output.find(text), std::string::npos) << "wanted: " << text << "\n" << output;
    EXPECT_EQ(output.find("4294967295"), std::string::npos) << output;
    EXPECT_EQ(output.find("/moved/"), std::string::npos) << output;
  }
}

// A package download fails with the same words as the index.
TEST_F(PmHttpFailures, InstallNamesWhatFailedInThePackageDownload) {
  if (geteuid() != 0) GTEST_SKIP() << "installing needs root";
  const FailurePeer& plain = *s().plain;
  const std::string file = "/app/app_RELEASE_" + tavitest::hostPlatform() + "_V1R0B0.tpmz";
  struct {
    const char* kind;
    std::string text;
  } cases[] = {
      {"cut", "62027 (Connection closed before the end of the response body)"},
      {"coded", "62012 (Transfer or content coding not supported)"},
  };
  mkdir((work / "db").c_str(), 0755);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    int status = -1;
    const std::string repo = plain.url(std::string("/") + c.kind);
    const std::string output =
        tavipm("install app V1R0B0 -repo '" + repo + "' -db '" + (work / "db") + "'", status);
    EXPECT_NE(status, 0) << output;
    const std::string text =
        "Downloading the package failed (" + c.text + "): " + repo + file;
    EXPECT_NE(output.find(text), std::string::npos) << "wanted: " << text << "\n" << output;
    EXPECT_EQ(output.find("4294967295"), std::string::npos) << output;
  }
}

// A ca.crt that holds no PEM certificate is refused with OpenSSL's reason,
// before any connection.
TEST_F(PmHttpFailures, AnUnreadableCAFileNamesOpenSSLsReason) {
  int status = -1;
  ASSERT_EQ(tavitest::run("openssl x509 -in '" + tlstest::Certs::get().ca() +
                              "' -outform DER -out '" + (work / "ca.der") + "' 2>&1",
                          &status),
            "");
  ASSERT_EQ(status, 0);
  struct {
    const char* what;
    std::string content;
  } cases[] = {{"empty", ""}, {"DER", readFile(work / "ca.der")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(work / "ca.crt", c.content);
    const std::string output = tavipm("avail -repo '" + s().plain->url("/ok") + "'", status);
    EXPECT_NE(status, 0) << output;
    EXPECT_NE(output.find("loading the CA certificates from ca.crt in the working folder " +
                          work.path() + " (no certificate or crl found)."),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("Error 0 "), std::string::npos) << output;
  }
}

}  // namespace

// A port on 127.0.0.1 where nothing listens: bound, then closed.
std::string closedPort() {
  return tavitest::python(
      "import socket\ns = socket.socket()\ns.bind(('127.0.0.1', 0))\n"
      "print(s.getsockname()[1], end='')\ns.close()\n");
}

// Failures of the operating system and of the resolver carry their words;
// a proxy that cannot be resolved or reached is named as the proxy; a
// redirect that is not followed says why.
TEST_F(PmHttpFailures, SystemAndResolverFailuresAndRefusedRedirectsAreSaidInWords) {
  const FailurePeer& plain = *s().plain;
  const std::string closed = closedPort();
  ASSERT_FALSE(closed.empty());
  const std::string nowhere = "http://127.0.0.1:" + closed;
  const std::string tls = s().trusted->url("/tohttp/" + plain.port + "/ok", "https", "localhost");
  struct {
    const char* what;
    std::string args;
    std::string text;
  } cases[] = {
      {"no server", "-repo '" + nowhere + "'",
       "Downloading the repository index failed (111 (connection refused)): " + nowhere +
           "/repodir.xml"},
      {"proxy not resolved", "-repo '" + plain.url("/ok") + "' -proxy nosuch.invalid:3128",
       // The resolver's own number and words; which of them depends on the host's DNS.
       "The proxy nosuch.invalid:3128 cannot be reached (-"},
      {"proxy not listening", "-repo '" + plain.url("/ok") + "' -proxy 127.0.0.1:" + closed,
       "The proxy 127.0.0.1:" + closed + " cannot be reached (111 (connection refused)); "
       "nothing was fetched from " + plain.url("/ok/repodir.xml") + "."},
      {"endless redirects", "-repo '" + plain.url("/loop") + "'",
       "Downloading the repository index failed (302, too many redirects (more than 30)): " +
           plain.url("/loop/repodir.xml")},
      {"https to http", "-repo '" + tls + "'",
       "Downloading the repository index failed (302, a redirect from https to http was "
       "refused: http://127.0.0.1:" + plain.port + "/ok/repodir.xml): " + tls + "/repodir.xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int status = -1;
    const std::string output = tavipm("avail " + c.args, status);
    EXPECT_NE(status, 0) << output;
    EXPECT_NE(output.find(c.text), std::string::npos) << "wanted: " << c.text << "\n" << output;
    EXPECT_EQ(output.find("4294967294"), std::string::npos) << output;
    EXPECT_EQ(output.find("4294967295"), std::string::npos) << output;
  }
}
