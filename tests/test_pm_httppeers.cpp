// The client against recording peers on loopback (support/pm_http_repo.py):
// servers addressed by IPv4 and IPv6 literals and the server name they are
// offered, proxy texts against a proxy and a server that tell whether they
// were reached, a password holding ":", the server certificates the client
// makes for an address, and a ca.crt that another user could have swapped.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "httpcallback.h"
#include "pal/httpconfiguration.h"
#include "pal/palexception.h"
#include "peerprocess.h"
#include "pmlibtestutil.h"
#include "pmtestutil.h"
#include "tavipmlib.h"
#include "testutil.h"

namespace {

using tavitest::readFile;
using tavitest::TempDir;
using tavitest::writeFile;

const char kIndex[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TAVIPMDIR VERSION=\"1.0\">"
    "<PACKAGE ID=\"app\"><VERSION PLATFORM=\"LIN64\" CONFIGURATION=\"RELEASE\" VER=\"4\" "
    "REL=\"5\" BUILD=\"6\"/></PACKAGE></TAVIPMDIR>\n";
const char kListed[] = "app_RELEASE_LIN64_V4R5B6.tpmz\n";
const char kProxyForm[] = "is not of the form host:port or [v6-address]:port";

// True when this host can listen on ::1.
bool hasIPv6Loopback() {
  const int s = socket(AF_INET6, SOCK_STREAM, 0);
  if (s < 0) return false;
  sockaddr_in6 a = {};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  const bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// A repository server or proxy; its port is the first line it prints, then
// a line on each thing it saw.
class Peer {
 public:
  explicit Peer(std::vector<std::string> args)
      : m_Process(withScript(std::move(args))), m_Port(m_Process.readLine(60000)) {}

  const std::string& port() const { return m_Port; }
  // The lines printed so far. A peer prints each line before it answers, so
  // once the client has finished, all it caused is there.
  std::vector<std::string> seen() {
    std::vector<std::string> out;
    for (std::string l = m_Process.readLine(0); !l.empty(); l = m_Process.readLine(0))
      out.push_back(l);
    return out;
  }

 private:
  static std::vector<std::string> withScript(std::vector<std::string> args) {
    args.insert(args.begin(), {"python3", TAVI_SOURCE_DIR "/tests/support/pm_http_repo.py"});
    return args;
  }

  tavitest::PeerProcess m_Process;
  std::string m_Port;
};

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// Whether a server's lines hold a request for path
// ("REQ <host field> <path> AUTH <field>").
bool requested(const std::vector<std::string>& lines, const std::string& path) {
  for (const std::string& l : lines) {
    std::istringstream words(l);
    std::string kind, host, target;
    if (words >> kind >> host >> target && kind == "REQ" && target == path) return true;
  }
  return false;
}

// A test CA and server certificates issued by it, made with openssl.
class PmHttpPeers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_Dir = new TempDir();
    const std::string pki = *s_Dir / "pki";
    mkdir(pki.c_str(), 0755);
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    const std::string script =
        "cd '" + pki + "' && "
        "openssl req -x509 " + ec + "-keyout ca.key -out ca.crt -days 2 -subj '/CN=Peers CA' "
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign,cRLSign && "
        "printf 'subjectAltName=IP:127.0.0.1,IP:::1\\n' > addr.ext && "
        "printf 'subjectAltName=DNS:127.0.0.1,DNS:localhost\\n' > names.ext && "
        "for n in addr names; do "
        "openssl req " + ec + "-keyout $n.key -out $n.csr -subj \"/CN=$n\" && "
        "openssl x509 -req -in $n.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 "
        "-extfile $n.ext -out $n.crt || exit 1; done && echo ok";
    s_Ok = tavitest::run("(" + script + ") 2>/dev/null") == "ok\n";
    mkdir((*s_Dir / "root").c_str(), 0755);
    writeFile(*s_Dir / "root/repodir.xml", kIndex);
  }
  static void TearDownTestSuite() {
    delete s_Dir;
    s_Dir = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(s_Ok) << "test certificates could not be made";
    writeFile(work / "ca.crt", readFile(pki("ca.crt")));
  }

  static std::string pki(const std::string& name) { return *s_Dir / ("pki/" + name); }

  // A repository server on addr, over TLS with the named certificate, or
  // plain when cert is empty.
  static std::unique_ptr<Peer> server(const std::string& addr, const std::string& cert,
                                      std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"server", "--bind", addr, "--root", *s_Dir / "root"};
    if (!cert.empty()) args.insert(args.end(), {"--cert", cert + ".crt", "--key", cert + ".key"});
    args.insert(args.end(), extra.begin(), extra.end());
    return std::unique_ptr<Peer>(new Peer(args));
  }

  // "tavipm avail" run in folder with the given options; output and status.
  static std::string avail(const std::string& folder, const std::string& options,
                           int* status) {
    return tavitest::run("cd '" + folder + "' && '" TAVI_BIN_DIR "/tavipm' avail " + options +
                             " 2>&1",
                         status);
  }

  static TempDir* s_Dir;
  static bool s_Ok;
  TempDir work;
};

TempDir* PmHttpPeers::s_Dir = nullptr;
bool PmHttpPeers::s_Ok = false;

// An address is no server name: none is offered in the handshake, and the
// certificate must hold the address as an IP entry (a DNS entry with the
// same text does not count).
TEST_F(PmHttpPeers, AnAddressIsOfferedNoServerNameAndCheckedAgainstIPEntries) {
  const struct {
    const char* bind;
    const char* urlHost;
    const char* cert;
    bool taken;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1", "addr", true},
      {"::1", "[::1]", "addr", true},
      {"127.0.0.1", "127.0.0.1", "names", false},
      {"::1", "[::1]", "names", false},
  };
  const bool v6 = hasIPv6Loopback();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.urlHost) + " with " + c.cert);
    if (std::string(c.bind) == "::1" && !v6) {
      std::cout << "no IPv6 loopback: " << c.urlHost << " not tried\n";
      continue;
    }
    std::unique_ptr<Peer> peer = server(c.bind, pki(c.cert));
    ASSERT_FALSE(peer->port().empty());
    int status = -1;
    const std::string output = avail(
        work.path(), "-repo https://" + std::string(c.urlHost) + ":" + peer->port() + "/repo",
        &status);
    const std::vector<std::string> seen = peer->seen();
    ASSERT_FALSE(seen.empty()) << output;
    EXPECT_EQ(seen[0], "SNI -") << joined(seen);
    if (c.taken) {
      EXPECT_EQ(status, 0) << output;
      EXPECT_NE(output.find(kListed), std::string::npos) << output;
      EXPECT_TRUE(requested(seen, "/repo/repodir.xml")) << joined(seen);
    } else {
      EXPECT_NE(status, 0) << output;
      EXPECT_NE(output.find("(62014 (Server certificate verification failed))"), std::string::npos) << output;
      EXPECT_EQ(joined(seen).find("REQ "), std::string::npos) << joined(seen);
    }
  }
}

// The proxy text is host:port or [v6-address]:port. Anything else is
// refused before a byte is sent: never a connection past the proxy.
TEST_F(PmHttpPeers, AProxyTextIsUsedAsWrittenOrRefused) {
  const bool v6 = hasIPv6Loopback();
  std::unique_ptr<Peer> origin = server("127.0.0.1", pki("addr"));
  std::unique_ptr<Peer> proxy4(new Peer({"proxy", "--bind", "127.0.0.1"}));
  std::unique_ptr<Peer> proxy6(v6 ? new Peer({"proxy", "--bind", "::1"}) : nullptr);
  ASSERT_FALSE(origin->port().empty());
  ASSERT_FALSE(proxy4->port().empty());
  const std::string p4 = proxy4->port();
  const std::string p6 = v6 ? proxy6->port() : "1";
  enum { kRefused, kProxy4, kProxy6 };
  const struct {
    std::string text;
    int via;
  } cases[] = {
      {"127.0.0.1:" + p4, kProxy4},
      {" \t127.0.0.1: " + p4, kProxy4},
      {"[::1]:" + p6, kProxy6},
      {"::1:" + p6, kRefused},
      {":" + p4, kRefused},
      {"http://127.0.0.1:" + p4, kRefused},
      {"127.0.0.1", kRefused},
      {"127.0.0.1:", kRefused},
      {"127.0.0.1:0", kRefused},
      {"127.0.0.1:65536", kRefused},
      {"127.0.0.1:" + p4 + "x", kRefused},
      {"127.0.0.1:" + p4 + ":1", kRefused},
      {"[::1]", kRefused},
      {"[::1:" + p6, kRefused},
      {"[127.0.0.1]:" + p4, kRefused},
      {"[]:" + p4, kRefused},
  };
  const std::string url = "https://127.0.0.1:" + origin->port() + "/repo";
  for (const auto& c : cases) {
    SCOPED_TRACE("-proxy '" + c.text + "'");
    if (c.via == kProxy6 && !v6) continue;
    int status = -1;
    const std::string output = avail(work.path(), "-repo " + url + " -proxy '" + c.text + "'",
                                     &status);
    const std::vector<std::string> atOrigin = origin->seen();
    const std::string at4 = joined(proxy4->seen());
    const std::string at6 = v6 ? joined(proxy6->seen()) : std::string();
    if (c.via == kRefused) {
      EXPECT_NE(status, 0) << output;
      EXPECT_NE(output.find("The proxy " + c.text + " " + kProxyForm), std::string::npos)
          << output;
      EXPECT_EQ(joined(atOrigin), "") << "reached past the proxy";
      EXPECT_EQ(at4 + at6, "");
      continue;
    }
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find(kListed), std::string::npos) << output;
    EXPECT_EQ(c.via == kProxy4 ? at4 : at6,
              "CONNECT 127.0.0.1:" + origin->port() + " HTTP/1.1\n");
    EXPECT_TRUE(requested(atOrigin, "/repo/repodir.xml")) << joined(atOrigin);
  }
}

TEST_F(PmHttpPeers, AProxyTextGivesTheConfiguration) {
  const struct {
    const char* text;
    unsigned rc;
    const char* host;
    const char* port;
  } cases[] = {
      {nullptr, 0, "", ""},
      {"", 0, "", ""},
      {"proxy:3128", 0, "proxy", "3128"},
      {" proxy : 8080", 0, "proxy ", "8080"},
      {"[::1]:3128", 0, "[::1]", "3128"},
      {"[fe80::1:2]:65535", 0, "[fe80::1:2]", "65535"},
      {"proxy", 62001, "", ""},
      {"proxy:", 62001, "", ""},
      {":8080", 62001, "", ""},
      {"h:1:2", 62001, "", ""},
      {"fe80::1:3128", 62001, "", ""},
      {"[fe80::1]3128", 62001, "", ""},
      {"[proxy]:3128", 62001, "", ""},
      {"proxy:99999999999999999999", 62001, "", ""},
      {"proxy:-1", 62001, "", ""},
  };
  for (const auto& c : cases) {
    tavi::pal::inet::httpConfiguration config;
    config.proxyHost = "stale";
    config.proxyPort = "1";
    const char* shown = c.text ? c.text : "(null)";
    EXPECT_EQ(taviPMLib::setHttpProxy(config, c.text), c.rc) << shown;
    EXPECT_EQ(config.proxyHost, c.host) << shown;
    EXPECT_EQ(config.proxyPort, c.port) << shown;
  }
}

// A password may hold ":" (RFC 7617): the login is cut at its first ":".
TEST_F(PmHttpPeers, APasswordMayHoldColons) {
  std::unique_ptr<Peer> peer =
      server("127.0.0.1", pki("addr"), {"--user", "alice", "--password", "s3cr:et:"});
  ASSERT_FALSE(peer->port().empty());
  int status = -1;
  const std::string output =
      avail(work.path(),
            "-repo https://127.0.0.1:" + peer->port() + "/auth -repousr 'alice:s3cr:et:'", &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find(kListed), std::string::npos) << output;
  // base64 of "alice:s3cr:et:"
  EXPECT_NE(joined(peer->seen()).find("AUTH Basic YWxpY2U6czNjcjpldDo="), std::string::npos);
}

// A server certificate made for an address carries it as an IP entry, and a
// client that asks for the address takes it: a self-signed CA with a server
// certificate for 127.0.0.1, and a CA with a certificate it signs for ::1.
TEST_F(PmHttpPeers, CertificatesForAnAddressServeIt) {
  const bool v6 = hasIPv6Loopback();
  const bool curl = tavitest::run("command -v curl") != "";
  const std::string pm = "'" TAVI_BIN_DIR "/tavipm' cert ";
  const std::string dir = work / "certs";
  mkdir(dir.c_str(), 0700);
  const struct {
    std::string make;
    const char* bind;
    const char* urlHost;
    std::string cert, key, ca;
    const char* entry;
  } cases[] = {
      {pm + "create_ss . -org ACME -host 127.0.0.1", "127.0.0.1", "127.0.0.1",
       dir + "/127.0.0.1.crt", dir + "/127.0.0.1.pem", dir + "/taviCA-ACME.crt",
       "IP Address:127.0.0.1"},
      {pm + "create_ca . -org Other && " + pm +
           "create_sc v6 taviCA-Other.crt taviCA-Other-key.pem -host ::1",
       "::1", "[::1]", dir + "/v6.crt", dir + "/v6-key.pem", dir + "/taviCA-Other.crt",
       "IP Address:0:0:0:0:0:0:0:1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.make);
    int status = -1;
    const std::string made = tavitest::run("cd '" + dir + "' && " + c.make + " 2>&1", &status);
    EXPECT_EQ(status, 0) << made;
    const std::string text =
        tavitest::run("openssl x509 -in '" + c.cert + "' -noout -ext subjectAltName 2>&1");
    EXPECT_EQ(text, std::string("X509v3 Subject Alternative Name: \n    ") + c.entry + "\n");
    if (status != 0 || (std::string(c.bind) == "::1" && !v6)) continue;
    std::unique_ptr<Peer> peer(new Peer({"server", "--bind", c.bind, "--root", *s_Dir / "root",
                                         "--cert", c.cert, "--key", c.key}));
    ASSERT_FALSE(peer->port().empty());
    const std::string url = "https://" + std::string(c.urlHost) + ":" + peer->port() + "/repo";
    writeFile(work / "ca.crt", readFile(c.ca));
    const std::string output = avail(work.path(), "-repo " + url, &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find(kListed), std::string::npos) << output;
    if (curl) {
      EXPECT_EQ(tavitest::run("curl -sS --cacert '" + c.ca + "' '" + url + "/repodir.xml' 2>&1"),
                kIndex);
    }
  }
}

using tavitest::tree;

// ca.crt is trusted only where no other user can have put it: a link of
// another user is refused, and so is every folder on its way that group or
// others can write without the sticky bit. The link is refused before it is
// followed, so the kernel's own protection of links in sticky folders
// (fs.protected_symlinks) changes nothing here.
TEST_F(PmHttpPeers, ACAFileAnotherUserCouldHaveSwappedIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  std::unique_ptr<Peer> peer = server("127.0.0.1", "");
  ASSERT_FALSE(peer->port().empty());
  const std::string safe = work / "safe";
  const std::string open = work / "open";
  mkdir(safe.c_str(), 0755);
  mkdir(open.c_str(), 0755);
  chmod(open.c_str(), 0775);
  const std::string pem = readFile(pki("ca.crt"));
  writeFile(safe + "/bundle.crt", pem, 0644);
  writeFile(open + "/bundle.crt", pem, 0644);
  const uid_t other = 65534;
  const struct {
    const char* what;
    mode_t folder;
    const char* linkTo;  // null: ca.crt is root's own file
    bool othersLink;
    const char* reason;  // null: taken
  } cases[] = {
      {"another user's link in a folder all can write", 0777, "safe/bundle.crt", true,
       "a link owned by user 65534, neither the user nor root"},
      {"another user's link in a sticky folder", 01777, "safe/bundle.crt", true,
       "a link owned by user 65534, neither the user nor root"},
      {"another user's link in the user's folder", 0755, "safe/bundle.crt", true,
       "a link owned by user 65534, neither the user nor root"},
      {"root's file in a folder all can write", 0777, nullptr, false,
       "in the working folder, writable by group or others without the sticky bit"},
      {"root's file in a group-writable folder", 0775, nullptr, false,
       "in the working folder, writable by group or others without the sticky bit"},
      {"root's link into a group-writable folder", 0755, "open/bundle.crt", false,
       "/open, writable by group or others without the sticky bit"},
      {"root's file in a sticky folder", 01777, nullptr, false, nullptr},
      {"root's link in a sticky folder", 01777, "safe/bundle.crt", false, nullptr},
  };
  const std::string url = "http://127.0.0.1:" + peer->port() + "/repo";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = work / "cwd";
    tavitest::run("rm -rf '" + folder + "'");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string ca = folder + "/ca.crt";
    if (c.linkTo == nullptr) {
      writeFile(ca, pem, 0644);
    } else {
      ASSERT_EQ(symlink((work / c.linkTo).c_str(), ca.c_str()), 0);
      if (c.othersLink) {
        ASSERT_EQ(lchown(ca.c_str(), other, other), 0);
      }
    }
    ASSERT_EQ(chmod(folder.c_str(), c.folder), 0);
    const std::string before = tree(work.path());
    int status = -1;
    const std::string output = avail(folder, "-repo " + url, &status);
    const std::string atServer = joined(peer->seen());
    if (c.reason == nullptr) {
      EXPECT_EQ(status, 0) << output;
      EXPECT_NE(output.find(kListed), std::string::npos) << output;
      continue;
    }
    EXPECT_NE(status, 0) << output;
    EXPECT_NE(output.find("loading the CA certificates from ca.crt in the working folder "),
              std::string::npos)
        << output;
    EXPECT_NE(output.find(c.reason), std::string::npos) << output;
    EXPECT_EQ(atServer, "") << "no connection may be made";
    EXPECT_EQ(tree(work.path()), before);
  }
}

}  // namespace
