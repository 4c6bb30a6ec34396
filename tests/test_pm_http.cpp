// Repositories on HTTP(S) servers: a real server on 127.0.0.1 (python's
// http.server with ssl, certificates made by the openssl command) serves a
// folder repository; downloads, their failures, the repository login, the
// proxy tunnel, and the installing operations end to end.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <regex>
#include <string>
#include <vector>

#include "httpcallback.h"
#include "pal/certx509.h"
#include "pal/palexception.h"
#include "pal/tracewriter.h"
#include "pal/uriparser.h"
#include "pmtestutil.h"
#include "pmlibtestutil.h"
#include "peerprocess.h"
#include "tavipmlib.h"
#include "testutil.h"

namespace {

using tavitest::readFile;
using tavitest::RecordingCallback;
using tavitest::TempDir;
using tavitest::writeFile;

using tavitest::lib;

using tavitest::exists;

using tavitest::entries;

using tavitest::hostPlatform;

// A python peer of pm_http_repo.py: its port comes from its first output
// line, the lines on what it saw go to a log file.
class Peer {
 public:
  Peer(const std::string& log, const std::vector<std::string>& args)
      : m_Log(log), m_Process(command(log, args)) {
    m_Port = m_Process.readLine();
  }

  // Empty when the peer did not start.
  const std::string& port() const { return m_Port; }
  // Every line it logged.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    const std::string text = readFile(m_Log);
    for (size_t start = 0, nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
      out.push_back(text.substr(start, nl - start));
    return out;
  }
  bool saw(const std::string& fragment) const {
    for (const std::string& l : lines())
      if (l.find(fragment) != std::string::npos) return true;
    return false;
  }
  void forget() { m_Skip = lines().size(); }
  // The requests ("REQ ..." lines) since the last forget().
  std::vector<std::string> recent() const {
    const std::vector<std::string> all = lines();
    std::vector<std::string> out;
    for (size_t i = m_Skip; i < all.size(); ++i)
      if (all[i].rfind("REQ ", 0) == 0) out.push_back(all[i]);
    return out;
  }

 private:
  static std::vector<std::string> command(const std::string& log,
                                          const std::vector<std::string>& args) {
    std::vector<std::string> all = {"python3", PM_HTTP_REPO_PY};
    all.insert(all.end(), args.begin(), args.end());
    all.insert(all.end(), {"--log", log});
    return all;
  }

  std::string m_Log;
  tavitest::PeerProcess m_Process;
  std::string m_Port;
  size_t m_Skip = 0;
};

const char kUser[] = "deploy";
const char kPassword[] = "s3cr3t-Pw";

// What every test shares: the test CA and certificates, the served
// repository folder, and the servers.
struct World {
  TempDir dir;
  std::string pki, root;
  std::unique_ptr<Peer> https, other, wrong, plain, proxy;
  bool ok = false;

  World() {
    pki = dir / "pki";
    root = dir / "root";
    mkdir(pki.c_str(), 0700);
    mkdir(root.c_str(), 0755);
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    const std::string script =
        "cd '" + pki + "' && "
        "openssl req -x509 " + ec + "-keyout ca.key -out ca.crt -days 2 -subj '/CN=Tavi Test CA' "
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign,cRLSign && "
        "printf 'subjectAltName=IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost\\n' > good.ext && "
        "printf 'subjectAltName=DNS:wrong.example\\n' > wrong.ext && "
        "for n in good wrong; do "
        "openssl req " + ec + "-keyout $n.key -out $n.csr -subj \"/CN=$n server\" && "
        "openssl x509 -req -in $n.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 "
        "-extfile $n.ext -out $n.crt || exit 1; done && "
        "openssl verify -CAfile ca.crt good.crt wrong.crt >/dev/null 2>&1 && echo ok";
    int status = -1;
    const std::string out = tavitest::run("(" + script + ") 2>/dev/null", &status);
    if (out != "ok\n") return;
    const std::vector<std::string> creds = {"--user", kUser, "--password", kPassword};
    auto server = [&](const char* log, const char* cert, std::vector<std::string> extra) {
      std::vector<std::string> args = {"server", "--root", root};
      if (cert != nullptr) {
        args.insert(args.end(), {"--cert", pki + "/" + cert + ".crt", "--key",
                                 pki + "/" + cert + ".key"});
      }
      args.insert(args.end(), extra.begin(), extra.end());
      args.insert(args.end(), creds.begin(), creds.end());
      return std::unique_ptr<Peer>(new Peer(dir / log, args));
    };
    // The host the repository sends its clients to, by another name.
    other = server("other.log", "good", {"--bind", "localhost"});
    https = server("https.log", "good", {"--away", other->port()});
    wrong = server("wrong.log", "wrong", {});
    plain = server("plain.log", nullptr, {});
    proxy.reset(new Peer(dir / "proxy.log", {"proxy"}));
    ok = !https->port().empty() && !other->port().empty() && !wrong->port().empty() &&
         !plain->port().empty() && !proxy->port().empty();
  }

  std::string url(const Peer& peer, const std::string& path, bool tls = true) const {
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + peer.port() + path;
  }
};

World* g_World = nullptr;

class PmHttp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_World = new World();
    // The servers may answer slowly on a busy machine; the tests of the
    // time-out itself set their own.
    taviPMLib::s_HttpTimeoutMs = tavitest::kHelperWaitMs;
  }
  static void TearDownTestSuite() {
    delete g_World;
    g_World = nullptr;
  }

  // Each test runs in its own working folder holding the CA as "ca.crt".
  void SetUp() override {
    ASSERT_TRUE(g_World->ok) << "test CA or servers could not be set up";
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    m_OldCwd = cwd;
    writeFile(work / "ca.crt", readFile(g_World->pki + "/ca.crt"));
    ASSERT_EQ(chdir(work.path().c_str()), 0);
    mkdir((work / "out").c_str(), 0700);
    for (Peer* p : {w().https.get(), w().other.get(), w().wrong.get(), w().plain.get(),
                    w().proxy.get()})
      p->forget();
  }
  void TearDown() override {
    if (!m_OldCwd.empty()) {
      EXPECT_EQ(chdir(m_OldCwd.c_str()), 0);
    }
  }

  static World& w() { return *g_World; }
  std::string out(const std::string& name) const { return work / ("out/" + name); }

  // A file of the served repository.
  void serve(const std::string& rel, const std::string& data) const {
    const std::string path = w().root + "/" + rel;
    tavitest::run("mkdir -p \"$(dirname '" + path + "')\"");
    writeFile(path, data);
  }

  TempDir work;

 private:
  std::string m_OldCwd;
};

// Bytes that use every value and span several 8192-byte blocks.
std::string blob(size_t size, unsigned seed) {
  std::string s(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// ---- the answers object and the proxy text -------------------------------------

TEST(PmHttpTexts, LoginGoesOnlyToTheRepositoryOrigin) {
  struct {
    const char* userText;
    const char* user;
    const char* password;
  } logins[] = {
      {"deploy:pw:rest", "deploy", "pw:rest"},
      {"deploy", "deploy", ""},
      {"  deploy :  pw ", "deploy ", "pw "},
      {nullptr, "", ""},
  };
  for (const auto& l : logins) {
    RecordingCallback rec;
    taviPMHttpCB answers(lib(), l.userText, "https://Repo.Example/repository/app/f.tpmz", rec.cb());
    std::string user = "x", password = "y";
    EXPECT_TRUE(answers.promptAuthUserPasswd("https://repo.example:443/repository/app/f.tpmz",
                                             "tavi", user, password));
    EXPECT_EQ(user, l.user);
    EXPECT_EQ(password, l.password);
    ASSERT_EQ(rec.messages.size(), 1u);
    EXPECT_EQ(rec.messages[0].type, 1);
    EXPECT_TRUE(rec.has("repo.example:443/repository/app/f.tpmz")) << rec.dump();
    EXPECT_TRUE(rec.has("realm tavi")) << rec.dump();
  }

  // Another scheme, host or port is another server: it learns nothing.
  for (const char* server : {"http://repo.example/repository/x", "https://other.example/x",
                             "https://repo.example:8443/x", "not a url"}) {
    RecordingCallback rec;
    taviPMHttpCB answers(lib(), "deploy:pw", "https://repo.example/repository/f", rec.cb());
    std::string user, password;
    EXPECT_FALSE(answers.promptAuthUserPasswd(server, "tavi", user, password)) << server;
    EXPECT_EQ(user, "");
    EXPECT_EQ(password, "");
    EXPECT_FALSE(rec.has("pw")) << rec.dump();
  }
  RecordingCallback rec;
  taviPMHttpCB answers(lib(), "deploy:pw", "http://repo.example:80/r", rec.cb());
  std::string user, password;
  EXPECT_TRUE(answers.promptAuthUserPasswd("http://repo.example/r/x", "", user, password));
  // A realm carrying terminal escapes is shown without them.
  EXPECT_TRUE(answers.promptAuthUserPasswd("http://repo.example/r/x", "a\x1b]2;pwned\x07" "b", user,
                                           password));
  EXPECT_TRUE(rec.has("realm a?]2;pwned?b")) << rec.dump();
  EXPECT_EQ(answers.getCacheMgr(), answers.getCacheMgr());
  EXPECT_TRUE(answers.getCacheMgr()->m_Credentials.empty());
}

TEST_F(PmHttp, CertificateErrorsAreReportedAndNeverAccepted) {
  FILE* f = fopen((w().pki + "/wrong.crt").c_str(), "r");
  ASSERT_NE(f, nullptr);
  tavi::pal::cert::certX509 cert(PEM_read_X509(f, nullptr, nullptr, nullptr));
  fclose(f);
  ASSERT_NE(cert.get(), nullptr);
  tavi::pal::inet::util::uri uri;
  ASSERT_TRUE(tavi::pal::inet::util::uriParser::parseURI("https://127.0.0.1:1/x", uri));

  RecordingCallback rec;
  taviPMHttpCB answers(lib(), "deploy:pw", "https://127.0.0.1:1/x", rec.cb());
  EXPECT_FALSE(answers.promptCertError(uri, &cert, 62));
  EXPECT_FALSE(answers.promptCertError(uri, nullptr, 0));
  ASSERT_EQ(rec.messages.size(), 2u) << rec.dump();
  EXPECT_EQ(rec.messages[0].text,
            "Certificate of server 127.0.0.1 could not be verified: hostname mismatch (issuer: "
            "/CN=Tavi Test CA, subject: /CN=wrong server).");
  EXPECT_EQ(rec.messages[1].text,
            "Certificate of server 127.0.0.1 could not be verified: no finished TLS handshake "
            "(issuer: , subject: ).");
  EXPECT_TRUE(answers.getCacheMgr()->m_CertErrors.empty());
}

// ---- downloads --------------------------------------------------------------------

TEST_F(PmHttp, PackageAndIndexAreDownloadedWhole) {
  const std::string big = blob(3 * 8192 + 123, 1);
  serve("app/app_RELEASE_LIN64_V1R0B0.tpmz", big);
  serve("app/app_RELEASE_LIN64_V0R0B0.tpmz", "");
  serve("repodir.xml", "<index/>\n");

  RecordingCallback rec;
  ASSERT_EQ(lib().downloadPackage("app", "app_RELEASE_LIN64_V1R0B0.tpmz",
                                  w().url(*w().https, "/repo").c_str(), nullptr, nullptr,
                                  out("p").c_str(), rec.cb()),
            0u)
      << rec.dump();
  EXPECT_EQ(readFile(out("p")), big);
  EXPECT_TRUE(rec.has("Downloading package app...")) << rec.dump();
  EXPECT_TRUE(w().https->saw("/repo/app/app_RELEASE_LIN64_V1R0B0.tpmz AUTH -"));

  // An empty body is an empty file; the index goes its own way.
  ASSERT_EQ(lib().downloadPackage("app", "app_RELEASE_LIN64_V0R0B0.tpmz",
                                  w().url(*w().https, "/repo/").c_str(), nullptr, nullptr,
                                  out("e").c_str(), rec.cb()),
            0u)
      << rec.dump();
  EXPECT_TRUE(exists(out("e")));
  EXPECT_EQ(readFile(out("e")), "");
  rec.messages.clear();
  ASSERT_EQ(lib().downloadRepo(("HTTPS://127.0.0.1:" + w().https->port() + "/repo").c_str(),
                               nullptr, nullptr, out("i").c_str(), rec.cb()),
            0u)
      << rec.dump();
  EXPECT_EQ(readFile(out("i")), "<index/>\n");
  EXPECT_TRUE(rec.has("Downloading the repository index...")) << rec.dump();
  // Nothing but the targets is left in their folder.
  const std::vector<std::string> left = entries(work / "out");
  EXPECT_EQ(std::set<std::string>({"p", "e", "i"}),
            std::set<std::string>(left.begin(), left.end()));

  // The file's segments go after the location's path, before its query; the
  // location's user information is not sent.
  ASSERT_EQ(lib().downloadRepo(("https://someone:pw@127.0.0.1:" + w().https->port() +
                                "/repo?q=1").c_str(),
                               nullptr, nullptr, out("q").c_str(), rec.cb()),
            0u)
      << rec.dump();
  EXPECT_TRUE(w().https->saw("/repo/repodir.xml?q=1 AUTH -"));
  EXPECT_EQ(lib().downloadPackage("app", "app_R_L_V.tpmz",
                                  ("https://127.0.0.1:" + w().https->port()).c_str(), nullptr,
                                  nullptr, out("r").c_str(), rec.cb()),
            404u);
  EXPECT_TRUE(w().https->saw("REQ 127.0.0.1:" + w().https->port() +
                             " /app/app_R_L_V.tpmz AUTH -"));
  EXPECT_FALSE(rec.has(":pw")) << rec.dump();

  // The file is the owner's only, and a target name of the longest length
  // works too.
  struct stat st;
  ASSERT_EQ(stat(out("i").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string longest = out(std::string(255, 'n'));
  ASSERT_EQ(lib().downloadRepo(w().url(*w().https, "/repo").c_str(), nullptr, nullptr,
                               longest.c_str(), rec.cb()),
            0u)
      << rec.dump();
  EXPECT_EQ(readFile(longest), "<index/>\n");

  // A plain http server works the same way (the CA is still loaded).
  ASSERT_EQ(lib().downloadRepo(w().url(*w().plain, "/repo", false).c_str(), nullptr, nullptr,
                               out("h").c_str(), rec.cb()),
            0u)
      << rec.dump();
  EXPECT_EQ(readFile(out("h")), "<index/>\n");
}

// Failures leave the target as it was (absent, or the caller's own file) and
// no partial file beside it.
TEST_F(PmHttp, FailedDownloadsLeaveNothingBehind) {
  serve("app/app_RELEASE_LIN64_V2R0B0.tpmz", blob(40000, 2));
  const std::string base = w().url(*w().https, "");
  struct {
    const char* what;
    std::string repo;
    unsigned result;
    std::string text;
    unsigned timeoutMs;
  } cases[] = {
      {"missing file", base + "/repo", 404,
       "Downloading the package failed (404): " + base +
           "/repo/app/app_RELEASE_LIN64_V9R0B0.tpmz", 0},
      {"body cut short", base + "/cut", 62027, "Downloading the package failed (", 0},
      {"login refused", base + "/auth", 401, "Downloading the package failed (401)", 0},
      {"wrong-host certificate", w().url(*w().wrong, "/repo"), 62014,
       "Downloading the package failed (62014 (Server certificate verification failed))", 0},
      {"status that is no number", base + "/nostatus",
       static_cast<unsigned>(tavi::pal::cERR_HTTP_INVALIDREQUESTLINE),
       "Downloading the package failed (62018 (Invalid response status line))", 0},
      {"server silent in the body", base + "/stall",
       static_cast<unsigned>(tavi::pal::cERR_INET_TIMEDOUT), "Downloading the package failed (",
       400},
  };
  const unsigned savedTimeout = taviPMLib::s_HttpTimeoutMs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    taviPMLib::s_HttpTimeoutMs = c.timeoutMs != 0 ? c.timeoutMs : savedTimeout;
    const char* file = c.result == 404 ? "app_RELEASE_LIN64_V9R0B0.tpmz"
                                       : "app_RELEASE_LIN64_V2R0B0.tpmz";
    RecordingCallback rec;
    const unsigned rc = lib().downloadPackage("app", file, c.repo.c_str(), "deploy:Not-This-Pw",
                                              nullptr, out("new").c_str(), rec.cb());
    EXPECT_EQ(rc, c.result) << rec.dump();
    EXPECT_TRUE(rec.has(c.text)) << rec.dump();
    EXPECT_EQ(rec.messages.back().type, 4) << rec.dump();
    EXPECT_FALSE(rec.has("Not-This-Pw")) << rec.dump();

    writeFile(out("old"), "caller's file");
    RecordingCallback again;
    EXPECT_EQ(lib().downloadPackage("app", file, c.repo.c_str(), "deploy:Not-This-Pw", nullptr,
                                    out("old").c_str(), again.cb()),
              c.result);
    EXPECT_EQ(readFile(out("old")), "caller's file");
    EXPECT_EQ(entries(work / "out"), std::vector<std::string>{"old"});
    ::unlink(out("old").c_str());
  }
  taviPMLib::s_HttpTimeoutMs = savedTimeout;
  // The wrong-host server never got a request: the refusal came first.
  EXPECT_FALSE(w().wrong->saw("REQ"));
}

TEST_F(PmHttp, CertificateRefusalIsReportedOncePerDownload) {
  for (int i = 0; i < 2; ++i) {
    RecordingCallback rec;
    EXPECT_EQ(lib().downloadRepo(w().url(*w().wrong, "/repo").c_str(), nullptr, nullptr,
                                 out("i").c_str(), rec.cb()),
              62014u)
        << rec.dump();
    int refusals = 0;
    for (const auto& m : rec.messages)
      refusals += m.text.find("could not be verified: IP address mismatch (issuer: /CN=Tavi Test "
                              "CA, subject: /CN=wrong server)") != std::string::npos;
    EXPECT_EQ(refusals, 1) << rec.dump();
    EXPECT_TRUE(rec.has("Downloading the repository index failed (62014 (Server certificate "
                        "verification failed)): " +
                        w().url(*w().wrong, "/repo/repodir.xml")))
        << rec.dump();
  }
}

// An index that arrives whole but cannot be read (broken XML, or a web page
// in its place) fails the operation with a message saying so.
TEST_F(PmHttp, AnUnreadableIndexFailsWithAMessage) {
  for (const char* body : {"<?xml version=\"1.0\"?>\n<TAVIPMDIR VERSION=\"1.0\"><PACKAGE",
                           "<html><body>Sign in to the network</body></html>\n", ""}) {
    SCOPED_TRACE(body);
    serve("repodir.xml", body);
    RecordingCallback rec;
    const unsigned rc = lib().getInterface()->listAvailable(
        nullptr, nullptr, w().url(*w().https, "/repo").c_str(), nullptr, nullptr, rec.cb());
    EXPECT_NE(rc, 0u) << rec.dump();
    ASSERT_FALSE(rec.messages.empty());
    EXPECT_EQ(rec.messages.back().type, 4) << rec.dump();
    const std::string why =
        rc == 0xFFFFFFFFu ? "not a well-formed XML document with the root element TAVIPMDIR, or "
                            "an include it names failed"
                          : "XML parser error " + std::to_string(rc);
    EXPECT_TRUE(rec.has("the repository index of " + w().url(*w().https, "/repo") +
                        " could not be read (" + why + ")"))
        << rec.dump();
  }
  // A password written into the location shows in no message.
  RecordingCallback rec;
  EXPECT_NE(lib().getInterface()->listAvailable(
                nullptr, nullptr,
                ("https://someone:Hidden-Pw@127.0.0.1:" + w().https->port() + "/repo").c_str(),
                nullptr, nullptr, rec.cb()),
            0u);
  EXPECT_TRUE(rec.has("the repository index of " + w().url(*w().https, "/repo") + " could"))
      << rec.dump();
  EXPECT_FALSE(rec.has("Hidden-Pw")) << rec.dump();
}

TEST_F(PmHttp, EveryDownloadNeedsTheCAInTheWorkingFolder) {
  serve("repodir.xml", "<index/>\n");
  TempDir elsewhere;
  ASSERT_EQ(chdir(elsewhere.path().c_str()), 0);
  RecordingCallback rec;
  const unsigned rc = lib().downloadRepo(w().url(*w().plain, "/repo", false).c_str(), nullptr,
                                         nullptr, out("i").c_str(), rec.cb());
  EXPECT_EQ(rc, static_cast<unsigned>(tavi::pal::cERR_INET_SSLLOADCA));
  ASSERT_EQ(rec.messages.size(), 1u) << rec.dump();
  // Named with the folder it was looked for in.
  EXPECT_TRUE(rec.has("Error 2 (no such file or directory) loading the CA certificates from "
                      "ca.crt in the working folder " + elsewhere.path() + "."))
      << rec.dump();
  EXPECT_FALSE(exists(out("i")));
  EXPECT_TRUE(w().plain->recent().empty());
  ASSERT_EQ(chdir(work.path().c_str()), 0);
}

// A write that fails half-way (here: past the file size limit) is reported
// with its error and leaves neither the target nor a partial file.
TEST_F(PmHttp, AFailedWriteLeavesNothing) {
  serve("app/app_RELEASE_LIN64_V5R0B0.tpmz", blob(60000, 5));
  writeFile(out("old"), "caller's file");
  RecordingCallback rec;
  unsigned rc = 0;
  {
    struct sigaction ignore = {}, saved = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &saved);
    rlimit old = {}, low = {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    low = old;
    low.rlim_cur = 20000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
    rc = lib().downloadPackage("app", "app_RELEASE_LIN64_V5R0B0.tpmz",
                               w().url(*w().https, "/repo").c_str(), nullptr, nullptr,
                               out("old").c_str(), rec.cb());
    setrlimit(RLIMIT_FSIZE, &old);
    sigaction(SIGXFSZ, &saved, nullptr);
  }
  EXPECT_EQ(rc, static_cast<unsigned>(EFBIG)) << rec.dump();
  EXPECT_TRUE(rec.has("Error " + std::to_string(EFBIG) + " (file too large) writing " + out("old") + "."))
      << rec.dump();
  EXPECT_EQ(rec.messages.back().type, 4);
  EXPECT_EQ(readFile(out("old")), "caller's file");
  EXPECT_EQ(entries(work / "out"), std::vector<std::string>{"old"});
}

// "ca.crt" is the only trust: a server certified by another CA is refused,
// and a "ca.crt" that holds no certificate stops every download before any
// connection.
TEST_F(PmHttp, TheCAFileIsTheOnlyTrust) {
  serve("repodir.xml", "<index/>\n");
  const std::string url = w().url(*w().https, "/repo");
  int status = -1;
  tavitest::run("cd '" + work.path() + "' && openssl req -x509 -newkey ec -pkeyopt "
                "ec_paramgen_curve:prime256v1 -nodes -keyout other.key -out ca.crt -days 2 "
                "-subj '/CN=Other CA' 2>/dev/null", &status);
  ASSERT_EQ(status, 0);
  RecordingCallback rec;
  EXPECT_EQ(lib().downloadRepo(url.c_str(), nullptr, nullptr, out("i").c_str(), rec.cb()),
            static_cast<unsigned>(tavi::pal::cERR_HTTP_CERTVERIFICATION))
      << rec.dump();
  EXPECT_TRUE(rec.has("Certificate of server 127.0.0.1 could not be verified")) << rec.dump();
  EXPECT_FALSE(exists(out("i")));

  for (const char* content : {"", "not a certificate\n"}) {
    SCOPED_TRACE(content);
    writeFile(work / "ca.crt", content);
    RecordingCallback bad;
    EXPECT_EQ(lib().downloadRepo(url.c_str(), nullptr, nullptr, out("i").c_str(), bad.cb()),
              static_cast<unsigned>(tavi::pal::cERR_INET_SSLLOADCA))
        << bad.dump();
    EXPECT_TRUE(bad.has("loading the CA certificates from ca.crt in the working folder " +
                        work.path() + " (no certificate or crl found)."))
        << bad.dump();
    EXPECT_FALSE(exists(out("i")));
  }
  ::unlink((work / "ca.crt").c_str());
  mkdir((work / "ca.crt").c_str(), 0700);
  RecordingCallback dir;
  EXPECT_EQ(lib().downloadRepo(url.c_str(), nullptr, nullptr, out("i").c_str(), dir.cb()),
            static_cast<unsigned>(tavi::pal::cERR_INET_SSLLOADCA))
      << dir.dump();
  EXPECT_TRUE(w().https->recent().empty());
}

// "ca.crt" is the only trust anchor, so it is taken only from a regular file
// of the user or root that no one else can write, as ssh takes its own
// files; otherwise every download stops before any connection, saying why.
TEST_F(PmHttp, AnUnsafeCAFileIsRefused) {
  serve("repodir.xml", "<index/>\n");
  const std::string ca = work / "ca.crt";
  const std::string pem = readFile(ca);
  const std::string url = w().url(*w().plain, "/repo", false);
  struct Case {
    const char* what;
    std::function<bool()> make;  // false: cannot be made here
    const char* reason;          // null: the file is taken
  } cases[] = {
      {"group-writable", [&] { return chmod(ca.c_str(), 0664) == 0; },
       "writable by group or others"},
      {"writable by others", [&] { return chmod(ca.c_str(), 0646) == 0; },
       "writable by group or others"},
      {"owned by another user", [&] { return chown(ca.c_str(), 65534, 65534) == 0; },
       "owned by user 65534"},
      {"a FIFO", [&] { return ::unlink(ca.c_str()) == 0 && mkfifo(ca.c_str(), 0600) == 0; },
       "not a regular file"},
      {"a link to a group-writable file",
       [&] {
         writeFile(work / "real.crt", pem, 0664);
         return ::unlink(ca.c_str()) == 0 && symlink("real.crt", ca.c_str()) == 0;
       },
       "writable by group or others"},
      {"owner-only", [&] { return chmod(ca.c_str(), 0600) == 0; }, nullptr},
      {"a link to a safe file",
       [&] {
         writeFile(work / "real.crt", pem, 0644);
         return ::unlink(ca.c_str()) == 0 && symlink("real.crt", ca.c_str()) == 0;
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(ca.c_str());
    writeFile(ca, pem, 0644);
    if (!c.make()) {
      ADD_FAILURE() << "could not make the case";
      continue;
    }
    w().plain->forget();
    RecordingCallback rec;
    const unsigned rc =
        lib().downloadRepo(url.c_str(), nullptr, nullptr, out("i").c_str(), rec.cb());
    if (c.reason == nullptr) {
      EXPECT_EQ(rc, 0u) << rec.dump();
      EXPECT_EQ(readFile(out("i")), "<index/>\n");
      ::unlink(out("i").c_str());
      continue;
    }
    EXPECT_EQ(rc, static_cast<unsigned>(tavi::pal::cERR_INET_SSLLOADCA)) << rec.dump();
    EXPECT_TRUE(rec.has("Error " + std::to_string(EPERM) +
                        " (operation not permitted) loading the CA certificates from ca.crt in "
                        "the working folder " + work.path() + " (" + c.reason))
        << rec.dump();
    EXPECT_FALSE(exists(out("i")));
    EXPECT_TRUE(w().plain->recent().empty()) << "no connection may be made";
  }
  ::unlink(ca.c_str());
  writeFile(ca, pem, 0644);
}

// The repository index has a generous bound: a body past it fails the
// download and leaves no file. Package files have no bound.
TEST_F(PmHttp, TheIndexHasASizeBoundAndPackagesHaveNone) {
  const size_t over = 64u * 1024 * 1024 + 1;
  const std::string big = w().url(*w().plain, "/big/" + std::to_string(over), false);
  RecordingCallback rec;
  EXPECT_EQ(lib().downloadRepo(big.c_str(), nullptr, nullptr, out("i").c_str(), rec.cb()),
            static_cast<unsigned>(tavi::pal::cERR_HTTP_LENGTHEXCEEDED))
      << rec.dump();
  EXPECT_TRUE(rec.has("Downloading the repository index failed")) << rec.dump();
  EXPECT_TRUE(entries(work / "out").empty());

  RecordingCallback pkg;
  ASSERT_EQ(lib().downloadPackage("app", "app_RELEASE_LIN64_V1R0B0.tpmz", big.c_str(), nullptr,
                                  nullptr, out("p").c_str(), pkg.cb()),
            0u)
      << pkg.dump();
  struct stat st;
  ASSERT_EQ(stat(out("p").c_str(), &st), 0);
  EXPECT_EQ(static_cast<size_t>(st.st_size), over);
  ::unlink(out("p").c_str());
}

TEST_F(PmHttp, ATargetThatCannotBeCreatedIsReported) {
  serve("repodir.xml", "<index/>\n");
  RecordingCallback rec;
  const std::string target = work / "missing/folder/repodir.xml";
  EXPECT_EQ(lib().downloadRepo(w().url(*w().https, "/repo").c_str(), nullptr, nullptr,
                               target.c_str(), rec.cb()),
            static_cast<unsigned>(ENOENT))
      << rec.dump();
  EXPECT_TRUE(rec.has("Error 2 (no such file or directory) creating " + target + ".")) << rec.dump();
  rec.messages.clear();
  EXPECT_EQ(lib().downloadRepoFromHttp(w().url(*w().https, "/repo/repodir.xml").c_str(),
                                       nullptr, nullptr, nullptr, rec.cb()),
            static_cast<unsigned>(ENOENT));
  EXPECT_TRUE(rec.has("Error 2 (no such file or directory) creating .")) << rec.dump();
}

// Every trace level goes to a file while it lives.
class FullTrace {
 public:
  explicit FullTrace(const std::string& path) {
    using tavi::pal::trace::TraceWriterFileTS;
    m_Mgr = tavi::pal::trace::TraceWriterMgr::getTraceWriterMgr();
    m_Writer = new TraceWriterFileTS(TraceWriterFileTS::openTarget(path.c_str()));
    m_Writer->addRef();
    m_OldWriter = m_Mgr->m_CurrentWriter;
    m_OldMask = m_Mgr->m_Mask;
    m_Mgr->m_CurrentWriter = m_Writer;
    m_Mgr->m_Mask = 0xFFFFFFFF;
  }
  ~FullTrace() {
    m_Mgr->m_CurrentWriter = m_OldWriter;
    m_Mgr->m_Mask = m_OldMask;
    tavi::pal::trace::TraceWriterBase::release(m_Writer);
  }
  FullTrace(const FullTrace&) = delete;
  FullTrace& operator=(const FullTrace&) = delete;

 private:
  tavi::pal::trace::TraceWriterMgr* m_Mgr;
  tavi::pal::trace::TraceWriterFileTS* m_Writer;
  tavi::pal::trace::TraceWriterBase* m_OldWriter;
  uint32_t m_OldMask;
};

std::string base64(const std::string& text) {
  std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

TEST_F(PmHttp, TheRepositoryLoginAnswersItsServerOnly) {
  serve("app/app_RELEASE_LIN64_V3R0B0.tpmz", blob(20000, 3));
  const std::string login = std::string(kUser) + ":" + kPassword;
  RecordingCallback rec;
  {
    FullTrace trace(work / "trace.log");
    ASSERT_EQ(lib().downloadPackage("app", "app_RELEASE_LIN64_V3R0B0.tpmz",
                                    w().url(*w().https, "/auth").c_str(), login.c_str(), nullptr,
                                    out("p").c_str(), rec.cb()),
              0u)
        << rec.dump();
  }
  // Neither the password nor the Authorization value is traced, byte dumps
  // of the request included.
  std::string traced = readFile(work / "trace.log");
  EXPECT_NE(traced.find("Dumping Data"), std::string::npos);
  {
    // The dumps' bytes, rows joined again, so a secret split across rows shows.
    std::regex row("([0-9A-F]{5}):((?:[0-9A-F]{2} |   ){32})");
    std::string bytes;
    for (std::sregex_iterator it(traced.begin(), traced.end(), row), end; it != end; ++it) {
      const std::string hex = (*it)[2];
      for (size_t i = 0; i + 2 < hex.size() + 1; i += 3)
        if (hex[i] != ' ') bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    EXPECT_NE(bytes.find("Authorization: "), std::string::npos);
    traced += bytes;
  }
  EXPECT_NE(traced.find("promptAuthUserPasswd"), std::string::npos);
  EXPECT_EQ(traced.find(kPassword), std::string::npos);
  EXPECT_EQ(traced.find(base64(login)), std::string::npos);
  EXPECT_EQ(readFile(out("p")), blob(20000, 3));
  EXPECT_TRUE(rec.has("asks for a login (realm tavi)")) << rec.dump();
  EXPECT_FALSE(rec.has(kPassword)) << rec.dump();
  EXPECT_TRUE(w().https->saw("/auth/app/app_RELEASE_LIN64_V3R0B0.tpmz AUTH Basic "));

  // The repository sends the client to another host that asks for a login:
  // it is not given one, and the download fails with its 401.
  RecordingCallback moved;
  EXPECT_EQ(lib().downloadPackage("app", "app_RELEASE_LIN64_V3R0B0.tpmz",
                                  w().url(*w().https, "/away").c_str(), login.c_str(), nullptr,
                                  out("m").c_str(), moved.cb()),
            401u)
      << moved.dump();
  EXPECT_FALSE(exists(out("m")));
  EXPECT_FALSE(moved.has(kPassword)) << moved.dump();
  EXPECT_TRUE(w().https->saw("/away/app/app_RELEASE_LIN64_V3R0B0.tpmz AUTH -"));
  const std::vector<std::string> there = w().other->recent();
  ASSERT_FALSE(there.empty()) << "the redirect was not followed";
  for (const std::string& line : there) {
    EXPECT_NE(line.find("localhost:" + w().other->port()), std::string::npos) << line;
    EXPECT_NE(line.find("AUTH -"), std::string::npos) << line;
  }
}

TEST_F(PmHttp, ADownloadGoesThroughTheProxyTunnel) {
  serve("repodir.xml", "<index via=\"proxy\"/>\n");
  RecordingCallback rec;
  const std::string proxy = "127.0.0.1:" + w().proxy->port();
  ASSERT_EQ(lib().downloadRepo(w().url(*w().https, "/repo").c_str(), nullptr, proxy.c_str(),
                               out("i").c_str(), rec.cb()),
            0u)
      << rec.dump();
  EXPECT_EQ(readFile(out("i")), "<index via=\"proxy\"/>\n");
  EXPECT_TRUE(w().proxy->saw("CONNECT 127.0.0.1:" + w().https->port() + " HTTP/1.1"))
      << readFile(w().dir / "proxy.log");
}

// The client program passes its repository, login and proxy options on.
TEST_F(PmHttp, TheClientListsWhatAServerOffers) {
  serve("repodir.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TAVIPMDIR VERSION=\"1.0\">"
        "<PACKAGE ID=\"app\"><VERSION PLATFORM=\"LIN64\" CONFIGURATION=\"RELEASE\" VER=\"4\" "
        "REL=\"5\" BUILD=\"6\"/></PACKAGE></TAVIPMDIR>\n");
  const std::string login = std::string(kUser) + ":" + kPassword;
  int status = -1;
  const std::string output = tavitest::run(
      "cd '" + work.path() + "' && '" TAVI_BIN_DIR "/tavipm' avail -repo '" +
          w().url(*w().https, "/auth") + "' -repousr '" + login + "' -proxy 127.0.0.1:" +
          w().proxy->port() + " 2>&1",
      &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("app_RELEASE_LIN64_V4R5B6.tpmz\n"), std::string::npos) << output;
  EXPECT_EQ(output.find(kPassword), std::string::npos) << output;
  EXPECT_TRUE(w().proxy->saw("CONNECT 127.0.0.1:" + w().https->port()));
  EXPECT_FALSE(w().proxy->saw("LOGIN")) << readFile(w().dir / "proxy.log");
}

// A server that takes the connection and never answers ends the download
// with the client's time-out instead of holding it for ever.
TEST_F(PmHttp, ASilentServerEndsWithTheTimeOut) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string url = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/repo";

  const unsigned saved = taviPMLib::s_HttpTimeoutMs;
  taviPMLib::s_HttpTimeoutMs = 300;
  RecordingCallback rec;
  const unsigned rc =
      lib().downloadRepo(url.c_str(), nullptr, nullptr, out("i").c_str(), rec.cb());
  taviPMLib::s_HttpTimeoutMs = saved;
  close(listener);
  EXPECT_EQ(rc, static_cast<unsigned>(tavi::pal::cERR_INET_TIMEDOUT)) << rec.dump();
  EXPECT_TRUE(rec.has("Downloading the repository index failed (")) << rec.dump();
  EXPECT_FALSE(exists(out("i")));
}

// ---- the operations end to end ----------------------------------------------------

const char kZip[] = R"PY(
import os, sys, zipfile
src, out = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
    for dp, dn, fn in os.walk(src):
        for f in sorted(fn):
            p = os.path.join(dp, f)
            z.write(p, os.path.relpath(p, src))
print('ok')
)PY";

class PmHttpInstall : public PmHttp {
 protected:
  void SetUp() override {
    PmHttp::SetUp();
    if (HasFatalFailure()) return;
    if (geteuid() != 0) GTEST_SKIP() << "installing needs root";
    for (const char* d : {"db", "inst", "tmp", "stage"}) mkdir((work / d).c_str(), 0755);
    tavitest::run("rm -rf '" + w().root + "/app' '" + w().root + "/repodir.xml'");
    const char* old = std::getenv("TMPDIR");
    m_HadTmp = old != nullptr;
    if (old) m_OldTmp = old;
    setenv("TMPDIR", (work / "tmp").c_str(), 1);
    m_TmpSet = true;
  }
  void TearDown() override {
    if (m_TmpSet && m_HadTmp)
      setenv("TMPDIR", m_OldTmp.c_str(), 1);
    else if (m_TmpSet)
      unsetenv("TMPDIR");
    PmHttp::TearDown();
  }

  std::string app() const { return work / "inst/app"; }
  std::string vtext(unsigned v) const { return "V" + std::to_string(v) + "R0B0"; }

  std::map<std::string, std::string> filesOf(unsigned v) const {
    return {{"APP/readme.txt", "read me " + vtext(v) + "\n"},
            {"BIN/tool", blob(30000 + v, v)},
            {"APP/doc/guide.txt", "guide " + vtext(v) + "\n"}};
  }
  // Where a stored file lands.
  std::string installed(const std::string& stored) const {
    return stored.compare(0, 4, "BIN/") == 0 ? app() + "/bin/" + stored.substr(4)
                                              : app() + "/" + stored.substr(4);
  }

  // The package configuration of version v of app holding the FILE lines.
  std::string packageInfo(unsigned v, const std::string& files) const {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TAVIPMCONF VERSION=\"1.0\">\n"
           "<PRODUCT><NAME ID=\"app\"/><PLATFORM ID=\"" + hostPlatform() +
           "\"/><CONFIGURATION ID=\"RELEASE\"/><VERSION VER=\"" + std::to_string(v) +
           "\" REL=\"0\" BUILD=\"0\"/></PRODUCT>\n<DEPENDENCIES></DEPENDENCIES>\n"
           "<PARAMS><PARAM ID=\"INSTALLDIR\" TYPE=\"DIR\" STEP=\"INITIALPARAMS\" "
           "ISMODIFYABLE=\"yes\" VALUE=\"" + app() +
           "\"><TEXTS><SHORTTEXT ID=\"ENG\">Folder</SHORTTEXT></TEXTS></PARAM></PARAMS>\n"
           "<DIRECTORIES><DIRECTORY ID=\"APP\" PARENT=\"INSTALLDIR\" TYPE=\"PARAM\" DIR=\"\"/>"
           "<DIRECTORY ID=\"BIN\" PARENT=\"APP\" TYPE=\"DIR\" DIR=\"bin\"/></DIRECTORIES>\n"
           "<FILES>\n" + files + "</FILES>\n<ACTIONS></ACTIONS>\n</TAVIPMCONF>\n";
  }
  void zip(const std::string& folder, const std::string& file) const {
    writeFile(work / "zip.py", kZip);
    ASSERT_EQ(tavitest::run("python3 '" + (work / "zip.py") + "' '" + folder + "' '" + file + "'"),
              "ok\n");
  }

  // Builds version v of app into the served repository and lists every
  // published version in its index.
  void publish(unsigned v) {
    const std::string stage = work / ("stage/" + vtext(v));
    mkdir(stage.c_str(), 0755);
    std::string files;
    for (const auto& f : filesOf(v)) {
      tavitest::run("mkdir -p \"$(dirname '" + stage + "/" + f.first + "')\"");
      writeFile(stage + "/" + f.first, f.second);
      files += "<FILE SOURCE=\"" + f.first + "\" TARGET=\"" + f.first.substr(0, 3) +
               "\" CRC=\"" + tavitest::crcText(f.second) + "\" FILESIZE=\"" +
               std::to_string(f.second.size()) + "\"/>\n";
    }
    writeFile(stage + "/app.tpm-info", packageInfo(v, files));
    mkdir((w().root + "/app").c_str(), 0755);
    const std::string file =
        w().root + "/app/app_RELEASE_" + hostPlatform() + "_" + vtext(v) + ".tpmz";
    zip(stage, file);
    m_Published.insert(v);
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TAVIPMDIR VERSION=\"1.0\">"
                      "<PACKAGE ID=\"app\">";
    for (unsigned p : m_Published)
      xml += "<VERSION PLATFORM=\"" + hostPlatform() + "\" CONFIGURATION=\"RELEASE\" VER=\"" +
             std::to_string(p) + "\" REL=\"0\" BUILD=\"0\"/>";
    writeFile(w().root + "/repodir.xml", xml + "</PACKAGE></TAVIPMDIR>\n");
  }

  void expectInstalled(unsigned v) const {
    for (const auto& f : filesOf(v))
      EXPECT_EQ(readFile(installed(f.first)), f.second) << f.first;
  }

  std::string repo() const { return w().url(*w().https, "/auth"); }
  std::string login() const { return std::string(kUser) + ":" + kPassword; }

  std::set<unsigned> m_Published;
  bool m_TmpSet = false;
  bool m_HadTmp = false;
  std::string m_OldTmp;
};

TEST_F(PmHttpInstall, AvailInstallUpdateRepairFromAServer) {
  publish(1);
  const pmLibInterface* api = lib().getInterface();
  const std::string db = work / "db";

  RecordingCallback avail;
  ASSERT_EQ(api->listAvailable(nullptr, nullptr, repo().c_str(), login().c_str(), nullptr,
                               avail.cb()),
            0u)
      << avail.dump();
  EXPECT_TRUE(avail.has("app_RELEASE_" + hostPlatform() + "_V1R0B0.tpmz")) << avail.dump();

  RecordingCallback install;
  ASSERT_EQ(api->install("app", nullptr, nullptr, repo().c_str(), login().c_str(), nullptr,
                         db.c_str(), install.cb()),
            0u)
      << install.dump();
  expectInstalled(1);
  EXPECT_FALSE(install.has(kPassword)) << install.dump();

  publish(2);
  RecordingCallback update;
  ASSERT_EQ(api->update("app", nullptr, nullptr, repo().c_str(), login().c_str(), nullptr,
                        db.c_str(), update.cb()),
            0u)
      << update.dump();
  expectInstalled(2);

  ::unlink(installed("BIN/tool").c_str());
  writeFile(installed("APP/readme.txt"), "damaged");
  RecordingCallback repair;
  ASSERT_EQ(api->repair("app", nullptr, repo().c_str(), login().c_str(), nullptr, db.c_str(),
                        repair.cb()),
            0u)
      << repair.dump();
  expectInstalled(2);
  EXPECT_TRUE(entries(work / "tmp").empty());
  EXPECT_FALSE(repair.has(kPassword)) << repair.dump();
}

// A broken answer fails the operation with the download's code: nothing is
// installed, nothing is left in the temporary folder.
TEST_F(PmHttpInstall, ABrokenDownloadFailsTheInstall) {
  publish(1);
  const std::string base = w().url(*w().https, "");
  struct {
    const char* what;
    std::string repo;
    const char* version;
    unsigned result;
    const char* text;
  } cases[] = {
      {"package body cut short", base + "/cut", "V1R0B0", 62027,
       "Downloading the package failed ("},
      {"index status that is no number", base + "/nostatus", nullptr,
       static_cast<unsigned>(tavi::pal::cERR_HTTP_INVALIDREQUESTLINE),
       "Downloading the repository index failed (62018 (Invalid response status line))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingCallback rec;
    EXPECT_EQ(lib().getInterface()->install("app", c.version, nullptr, c.repo.c_str(), nullptr,
                                            nullptr, (work / "db").c_str(), rec.cb()),
              c.result)
        << rec.dump();
    EXPECT_TRUE(rec.has(c.text)) << rec.dump();
    EXPECT_FALSE(exists(app()));
    EXPECT_TRUE(entries(work / "tmp").empty());
  }
}

TEST_F(PmHttpInstall, InstallThroughTheProxy) {
  publish(1);
  const std::string proxy = "127.0.0.1:" + w().proxy->port();
  RecordingCallback install;
  ASSERT_EQ(lib().getInterface()->install("app", "V1R0B0", nullptr, repo().c_str(),
                                          login().c_str(), proxy.c_str(),
                                          (work / "db").c_str(), install.cb()),
            0u)
      << install.dump();
  expectInstalled(1);
  EXPECT_TRUE(w().proxy->saw("CONNECT 127.0.0.1:" + w().https->port()));
  EXPECT_FALSE(w().proxy->saw("LOGIN")) << readFile(w().dir / "proxy.log");
}

// A proxy that puts its own plain-text answer behind its "200" (here a whole
// package of its making) cannot have it taken for the server's: the install
// through the client program fails and installs nothing.
TEST_F(PmHttpInstall, AProxyCannotForgeTheServersAnswer) {
  publish(1);
  const std::string stage = work / "stage/forged";
  mkdir(stage.c_str(), 0755);
  mkdir((stage + "/APP").c_str(), 0755);
  writeFile(stage + "/APP/readme.txt", "forged\n");
  writeFile(stage + "/app.tpm-info",
            packageInfo(1, "<FILE SOURCE=\"APP/readme.txt\" TARGET=\"APP\" CRC=\"" +
                               tavitest::crcText("forged\n") + "\" FILESIZE=\"7\"/>\n"));
  const std::string forged = work / "forged.tpmz";
  zip(stage, forged);
  // It must reach the client in the same read as the proxy's answer.
  ASSERT_LT(readFile(forged).size(), 900u);
  Peer forger(work / "forger.log", {"proxy", "--forge", forged});
  ASSERT_FALSE(forger.port().empty());

  int status = -1;
  const std::string output = tavitest::run(
      // The folder question is answered with its default, then confirmed.
      "cd '" + work.path() + "' && printf '\\nYes\\n' | '" TAVI_BIN_DIR
      "/tavipm' install app V1R0B0 -repo '" +
          repo() + "' -repousr '" + login() + "' -proxy 127.0.0.1:" + forger.port() +
          " -db '" + (work / "db") + "' 2>&1",
      &status);
  EXPECT_NE(status, 0) << output;
  EXPECT_NE(output.find("Downloading the package failed ("), std::string::npos) << output;
  EXPECT_TRUE(forger.saw("CONNECT 127.0.0.1:" + w().https->port())) << output;
  EXPECT_FALSE(exists(app())) << output;
  EXPECT_TRUE(entries(work / "tmp").empty());
}

}  // namespace
