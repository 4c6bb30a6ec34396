// The certificate commands of the library, checked with the openssl command.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "pmtestutil.h"
#include "tavipmlib.h"
#include "testutil.h"

namespace {

using tavitest::TempDir;

taviPMLib* lib() { return taviPMLib::getImpl(); }
const int64_t cDays30 = 30 * 86400;

std::string ossl(const std::string& args, int* status = nullptr) {
  return tavitest::run("openssl " + args + " 2>&1", status);
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Passes openssl's check as DH parameters of the size with generator 2.
void expectDHParams(const std::string& path, int bits) {
  int status = -1;
  const std::string out = ossl("dhparam -in '" + path + "' -check -text -noout", &status);
  EXPECT_EQ(status, 0) << path << ": " << out;
  EXPECT_NE(out.find("DH Parameters: (" + std::to_string(bits) + " bit)"), std::string::npos)
      << path << ": " << out;
  EXPECT_NE(out.find("G:    2 (0x2)"), std::string::npos) << path << ": " << out;
  EXPECT_NE(out.find("DH parameters appear to be ok"), std::string::npos) << path << ": " << out;
}

size_t threadsOfThisProcess() { return tavitest::entries("/proc/self/task").size(); }

// The texts in order, each run of one text taken once.
std::vector<std::string> steps(const tavitest::RecordingCallback& rec) {
  std::vector<std::string> out;
  for (const auto& m : rec.messages)
    if (out.empty() || out.back() != m.text) out.push_back(m.text);
  return out;
}

mode_t modeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

TEST(PmCerts, CACertificateAndKey) {
  TempDir d;
  tavitest::RecordingCallback rec;
  ASSERT_EQ(lib()->createCACertAPI(d.path().c_str(), "DE", "Bavaria", "Munich", "ACME", "IT",
                                   "ca@acme.test", cDays30, rec.cb()), 0u) << rec.dump();
  std::string crt = d / "taviCA-ACME.crt", key = d / "taviCA-ACME-key.pem";
  ASSERT_TRUE(exists(crt) && exists(key)) << tavitest::run("ls " + d.path());
  EXPECT_EQ(modeOf(key), 0600u);
  int status = -1;
  std::string text = ossl("x509 -in '" + crt + "' -noout -subject -issuer -ext basicConstraints,keyUsage -dates");
  EXPECT_NE(text.find("subject=C = DE, ST = Bavaria, L = Munich, O = ACME, OU = IT, emailAddress = ca@acme.test, CN = taviCA-ACME"), std::string::npos) << text;
  EXPECT_NE(text.find("issuer=C = DE, ST = Bavaria, L = Munich, O = ACME, OU = IT, emailAddress = ca@acme.test, CN = taviCA-ACME"), std::string::npos) << text;
  EXPECT_NE(text.find("CA:TRUE"), std::string::npos) << text;
  EXPECT_NE(text.find("Certificate Sign, CRL Sign"), std::string::npos) << text;
  ossl("pkey -in '" + key + "' -check -noout", &status);
  EXPECT_EQ(status, 0);
  ossl("verify -CAfile '" + crt + "' '" + crt + "'", &status);
  EXPECT_EQ(status, 0);
  // 30 days between the two dates.
  std::string days = tavitest::python(
      "import subprocess,datetime\n"
      "o=subprocess.check_output(['openssl','x509','-in','" + crt + "','-noout','-startdate','-enddate']).decode().split('\\n')\n"
      "f=lambda s: datetime.datetime.strptime(s.split('=',1)[1],'%b %d %H:%M:%S %Y %Z')\n"
      "print((f(o[1])-f(o[0])).total_seconds(), end='')\n");
  EXPECT_EQ(days, "2592000.0");
  // The announcements go through verbose.
  EXPECT_TRUE(rec.has("Creating the root CA key")) << rec.dump();
  EXPECT_EQ(rec.messages[0].channel, "verbose");

  // No organisation: refused without a message or a file.
  TempDir e;
  tavitest::RecordingCallback none;
  EXPECT_EQ(lib()->createCACertAPI(e.path().c_str(), "DE", "", "", nullptr, "", "", cDays30,
                                   none.cb()), 64500u);
  EXPECT_TRUE(none.messages.empty());
  EXPECT_EQ(tavitest::run("ls -A '" + e.path() + "'"), "");
  // An organisation that would lead out of the folder.
  EXPECT_NE(lib()->createCACertAPI(e.path().c_str(), "DE", "", "", "../evil", "", "", cDays30,
                                   none.cb()), 0u);
  EXPECT_FALSE(exists(d.path() + "/../taviCA-../evil-key.pem"));
  EXPECT_EQ(tavitest::run("ls -A '" + e.path() + "'"), "");
}

TEST(PmCerts, SelfSignedCAWithServerCertificate) {
  TempDir d;
  tavitest::RecordingCallback rec;
  ASSERT_EQ(lib()->createSSCertAPI(d.path().c_str(), nullptr, "DE", "", "", "ACME", "", "",
                                   "srv", "example", cDays30, rec.cb()), 0u) << rec.dump();
  for (const char* f : {"taviCA-ACME.pem", "taviCA-ACME.crt", "srv.pem", "srv.crt"})
    EXPECT_TRUE(exists(d / f)) << f;
  EXPECT_EQ(modeOf(d / "srv.pem"), 0600u);
  EXPECT_EQ(modeOf(d / "taviCA-ACME.pem"), 0600u);
  int status = -1;
  ossl("verify -CAfile '" + (d / "taviCA-ACME.crt") + "' '" + (d / "srv.crt") + "'", &status);
  EXPECT_EQ(status, 0);
  std::string text = ossl("x509 -in '" + (d / "srv.crt") + "' -noout -subject -ext subjectAltName");
  EXPECT_NE(text.find("CN = srv.example"), std::string::npos) << text;
  EXPECT_NE(text.find("DNS:srv.example, DNS:*.srv.example, DNS:srv"), std::string::npos) << text;
  // The key belongs to the certificate.
  std::string a = ossl("x509 -in '" + (d / "srv.crt") + "' -noout -pubkey");
  std::string b = ossl("pkey -in '" + (d / "srv.pem") + "' -pubout");
  EXPECT_EQ(a, b);

  // With a certificate file name, the server files take it.
  TempDir e;
  ASSERT_EQ(lib()->createSSCertAPI(e.path().c_str(), "web", "DE", "", "", "ACME", "", "", "srv",
                                   "", cDays30, rec.cb()), 0u) << rec.dump();
  EXPECT_TRUE(exists(e / "web.pem") && exists(e / "web.crt"));
}

TEST(PmCerts, VerboseAnswerStopsAndKeepsEarlierFiles) {
  TempDir d;
  tavitest::RecordingCallback rec;
  // Stop at SaveServerCertKey: the CA is written by then.
  rec.onVerboseFn = [](const std::string& text) {
    return text.find("Saving the server key") != std::string::npos ? 7u : 0u;
  };
  EXPECT_EQ(lib()->createSSCertAPI(d.path().c_str(), nullptr, "DE", "", "", "ACME", "", "", "srv",
                                   "", cDays30, rec.cb()), 7u);
  EXPECT_TRUE(exists(d / "taviCA-ACME.crt"));
  EXPECT_FALSE(exists(d / "srv.pem"));
  EXPECT_FALSE(exists(d / "srv.crt"));
  // The stop is the result; no error message follows it.
  for (const auto& m : rec.messages) EXPECT_NE(m.type, 4) << m.text;
}

TEST(PmCerts, CertificatesSignedByAnExistingCA) {
  TempDir d;
  tavitest::RecordingCallback rec;
  ASSERT_EQ(lib()->createCACertAPI(d.path().c_str(), "DE", "", "", "ACME", "", "", cDays30,
                                   rec.cb()), 0u);
  std::string ca = d / "taviCA-ACME.crt", caKey = d / "taviCA-ACME-key.pem";
  ASSERT_EQ(lib()->createCertByCAAPI((d / "mirror").c_str(), ca.c_str(), caKey.c_str(), "DE", "",
                                     "", "ACME", "", "", "mirror", "example", cDays30, rec.cb()),
            0u) << rec.dump();
  int status = -1;
  std::string out = ossl("verify -CAfile '" + ca + "' '" + (d / "mirror.crt") + "'", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(modeOf(d / "mirror-key.pem"), 0600u);

  // A request made by openssl, signed into a certificate.
  ossl("req -new -newkey rsa:2048 -nodes -keyout '" + (d / "req.key") + "' -subj '/O=Other/CN=req.example' -out '" + (d / "req.csr") + "'", &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(lib()->createCertByCAReqAPI((d / "req.crt").c_str(), ca.c_str(), caKey.c_str(),
                                        (d / "req.csr").c_str(), cDays30, rec.cb()), 0u) << rec.dump();
  out = ossl("verify -CAfile '" + ca + "' '" + (d / "req.crt") + "'", &status);
  EXPECT_EQ(status, 0) << out;
  std::string text = ossl("x509 -in '" + (d / "req.crt") + "' -noout -subject -issuer");
  EXPECT_NE(text.find("subject=O = Other, CN = req.example"), std::string::npos) << text;
  EXPECT_NE(text.find("CN = taviCA-ACME"), std::string::npos) << text;

  struct {
    const char* name;
    std::string request;
    unsigned code;
  } bad[] = {
      {"a certificate instead of a request", ca, 64514u},
      {"a missing file", d / "none.csr", 64513u},
      {"a request whose signature does not verify", d / "broken.csr", 64514u},
  };
  // Flip one byte of the signature (the last bytes of the DER form).
  tavitest::python(
      "import subprocess,base64\n"
      "der=bytearray(subprocess.check_output(['openssl','req','-in','" + (d / "req.csr") + "','-outform','DER']))\n"
      "der[-5]^=0xFF\n"
      "b=base64.encodebytes(bytes(der)).decode()\n"
      "open('" + (d / "broken.csr") + "','w').write('-----BEGIN CERTIFICATE REQUEST-----\\n'+b+'-----END CERTIFICATE REQUEST-----\\n')\n");
  for (const auto& c : bad) {
    tavitest::RecordingCallback r;
    EXPECT_EQ(lib()->createCertByCAReqAPI((d / "bad.crt").c_str(), ca.c_str(), caKey.c_str(),
                                          c.request.c_str(), cDays30, r.cb()), c.code) << c.name;
    EXPECT_TRUE(r.has("Loading the certificate request")) << c.name << r.dump();
    EXPECT_FALSE(exists(d / "bad.crt")) << c.name;
  }
}

// Links named like the files the commands write are replaced, never
// written through: what they point to stays as it was, and nothing is made
// where a dangling one points. No file of a temporary name stays behind.
TEST(PmCerts, LinksInPlaceOfTheFilesAreReplacedNotWrittenThrough) {
  TempDir d;
  const std::string out = d / "out";
  ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
  tavitest::writeFile(d / "victim", "victim\n", 0644);
  ASSERT_EQ(::symlink((d / "victim").c_str(), (out + "/taviCA-ACME-key.pem").c_str()), 0);
  ASSERT_EQ(::symlink((d / "made").c_str(), (out + "/taviCA-ACME.crt").c_str()), 0);
  ASSERT_EQ(::symlink((d / "victim").c_str(), (out + "/dh512.pem").c_str()), 0);
  tavitest::RecordingCallback rec;
  ASSERT_EQ(lib()->createCACertAPI(out.c_str(), "DE", "", "", "ACME", "", "", cDays30, rec.cb()),
            0u) << rec.dump();
  rec.onVerboseFn = [](const std::string& text) {
    return text.find("of 1024 bits") != std::string::npos ? 9u : 0u;
  };
  EXPECT_EQ(lib()->createDHParamFilesAPI(out.c_str(), rec.cb()), 9u);

  EXPECT_EQ(tavitest::readFile(d / "victim"), "victim\n");
  EXPECT_FALSE(exists(d / "made"));
  for (const char* f : {"taviCA-ACME-key.pem", "taviCA-ACME.crt", "dh512.pem"}) {
    struct stat st;
    ASSERT_EQ(::lstat((out + "/" + f).c_str(), &st), 0) << f;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << f;
  }
  EXPECT_EQ(modeOf(out + "/taviCA-ACME-key.pem"), 0600u);
  int status = -1;
  ossl("pkey -in '" + out + "/taviCA-ACME-key.pem' -check -noout", &status);
  EXPECT_EQ(status, 0);
  ossl("x509 -in '" + out + "/taviCA-ACME.crt' -noout", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(tavitest::run("ls -A '" + out + "'"), "dh512.pem\ntaviCA-ACME-key.pem\ntaviCA-ACME.crt\n");
}

// A key file that another user made beforehand is replaced by a file of
// the command's own: that user cannot read the new key through it.
TEST(PmCerts, AKeyFileOfAnotherUserIsReplaced) {
  if (geteuid() != 0) GTEST_SKIP() << "handing a file to another user needs root";
  TempDir d;
  tavitest::RecordingCallback rec;
  ASSERT_EQ(lib()->createCACertAPI(d.path().c_str(), "DE", "", "", "ACME", "", "", cDays30,
                                   rec.cb()), 0u) << rec.dump();
  const std::string key = d / "mirror-key.pem";
  tavitest::writeFile(key, "", 0666);
  ASSERT_EQ(::chown(key.c_str(), 65534, 65534), 0);
  const std::string ca = d / "taviCA-ACME.crt", caKey = d / "taviCA-ACME-key.pem";
  ASSERT_EQ(lib()->createCertByCAAPI((d / "mirror").c_str(), ca.c_str(), caKey.c_str(), "DE", "",
                                     "", "ACME", "", "", "mirror", "example", cDays30, rec.cb()),
            0u) << rec.dump();
  struct stat st;
  ASSERT_EQ(::lstat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  int status = -1;
  ossl("pkey -in '" + key + "' -check -noout", &status);
  EXPECT_EQ(status, 0);
}

// A folder another user controls takes no key, certificate or DH file of
// root's: it is refused and named before anything is generated.
TEST(PmCerts, AFolderOfAnotherUserIsRefusedBeforeAnythingIsMade) {
  if (geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
  TempDir d;
  const std::string theirs = d / "theirs";
  ASSERT_EQ(::mkdir(theirs.c_str(), 0755), 0);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  const std::string refusal =
      "Refusing to write or remove through " + theirs + ": it is owned by uid 65534";
  const struct {
    const char* what;
    std::function<uint32_t(pmLibCallback*)> run;
  } cases[] = {
      {"ca", [&](pmLibCallback* cb) {
         return lib()->createCACertAPI(theirs.c_str(), "DE", "", "", "ACME", "", "", cDays30, cb);
       }},
      {"dh", [&](pmLibCallback* cb) { return lib()->createDHParamFilesAPI(theirs.c_str(), cb); }},
      {"ss", [&](pmLibCallback* cb) {
         return lib()->createSSCertAPI(theirs.c_str(), nullptr, "DE", "", "", "ACME", "", "",
                                       "host", "example.org", cDays30, cb);
       }},
  };
  for (const auto& c : cases) {
    tavitest::RecordingCallback rec;
    EXPECT_EQ(c.run(rec.cb()), 0xFFFFFFFFu) << c.what << rec.dump();
    EXPECT_TRUE(rec.has(refusal)) << c.what << rec.dump();
    EXPECT_EQ(tavitest::run("ls -A '" + theirs + "'"), "") << c.what;
  }
}

TEST(PmCerts, DHParameterFilesInOrderStoppedBeforeTheLargeSizes) {
  TempDir d;
  tavitest::RecordingCallback rec;
  rec.onVerboseFn = [](const std::string& text) {
    return text.find("of 2048 bits") != std::string::npos ? 9u : 0u;
  };
  EXPECT_EQ(lib()->createDHParamFilesAPI(d.path().c_str(), rec.cb()), 9u);
  EXPECT_EQ(tavitest::run("ls '" + d.path() + "'"), "dh1024.pem\ndh512.pem\n");
  for (const char* f : {"dh512.pem", "dh1024.pem"}) {
    int status = -1;
    std::string out = ossl("dhparam -in '" + (d / f) + "' -check -noout", &status);
    EXPECT_EQ(status, 0) << f << ": " << out;
  }
}

void wakeOnly(int) {}

// A stop while the largest size is searched for: the three smaller files
// stay, each valid; nothing of the fourth is left, the callback is not
// called again, and no search thread runs on after the return. The stop is
// the answer to the first report after every search was seen running, which
// a signal brings about at once, as a Ctrl-C would. Threads are counted only
// when none is on its way out: the kernel releases a joined thread a moment
// after the join, and a count taken meanwhile is off either way.
TEST(PmCerts, DHParameterFilesStoppedDuringTheLargestSearch) {
  TempDir d;
  struct sigaction wake {}, old {};
  wake.sa_handler = wakeOnly;
  sigemptyset(&wake.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &wake, &old), 0);
  const size_t before = threadsOfThisProcess();
  const size_t cores = std::stoul(tavitest::run("nproc"));
  const pthread_t caller = pthread_self();
  std::atomic<bool> allSeen{false}, stopped{false};
  std::thread signaller;
  tavitest::RecordingCallback rec;
  size_t callsAfterStop = 0, threadsAtStop = 0;
  bool smallerSearchesGone = false;
  std::string stoppedAt;
  rec.onVerboseFn = [&](const std::string& text) -> unsigned {
    if (stopped) {
      ++callsAfterStop;
      return 9;
    }
    if (allSeen) {
      stopped = true;
      stoppedAt = text;
      threadsAtStop = threadsOfThisProcess();
      return 9;
    }
    if (text.find("of 4096 bits") != std::string::npos && !signaller.joinable()) {
      // Reported before the search starts: the smaller ones are over.
      smallerSearchesGone = tavitest::waitUntil([&] { return threadsOfThisProcess() == before; });
      signaller = std::thread([&] {
        // The searches and this thread; the bound only ends a hung run,
        // whose count at the stop then tells what was missing.
        tavitest::waitUntil([&] { return threadsOfThisProcess() >= before + 1 + cores; });
        allSeen = true;
        while (!stopped) {
          pthread_kill(caller, SIGUSR1);
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      });
    }
    return 0;
  };
  EXPECT_EQ(lib()->createDHParamFilesAPI(d.path().c_str(), rec.cb()), 9u) << rec.dump();
  stopped = true;
  if (signaller.joinable()) signaller.join();
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(callsAfterStop, 0u);
  EXPECT_TRUE(smallerSearchesGone) << "the searches of 2048 bits ran on after their return";
  EXPECT_TRUE(tavitest::waitUntil([&] { return threadsOfThisProcess() == before; }))
      << threadsOfThisProcess() << " threads, " << before << " before";
  // Stopped while searching, with one search on each core.
  EXPECT_EQ(stoppedAt, "Generating DH parameters of 4096 bits...") << rec.dump();
  EXPECT_EQ(threadsAtStop, before + 1 + cores);

  EXPECT_EQ(tavitest::run("ls -A '" + d.path() + "'"), "dh1024.pem\ndh2048.pem\ndh512.pem\n");
  for (int bits : {512, 1024, 2048}) expectDHParams(d / ("dh" + std::to_string(bits) + ".pem"), bits);
  std::vector<std::string> expected;
  for (int bits : {512, 1024, 2048}) {
    expected.push_back("Generating DH parameters of " + std::to_string(bits) + " bits...");
    expected.push_back("Saving the DH parameters to " + (d / ("dh" + std::to_string(bits))) +
                       ".pem...");
  }
  expected.push_back("Generating DH parameters of 4096 bits...");
  EXPECT_EQ(steps(rec), expected) << rec.dump();
}

// The four sizes made in full. The 4096-bit search takes minutes on two
// cores, with a long random tail, so this runs only when asked for.
TEST(PmCerts, DHParameterFilesAllFourSizes) {
  if (std::getenv("TAVI_SLOW_TESTS") == nullptr)
    GTEST_SKIP() << "the 4096-bit search takes minutes on two cores; TAVI_SLOW_TESTS=1 runs it";
  TempDir d;
  tavitest::RecordingCallback rec;
  ASSERT_EQ(lib()->createDHParamFilesAPI(d.path().c_str(), rec.cb()), 0u) << rec.dump();
  EXPECT_EQ(tavitest::run("ls -A '" + d.path() + "'"),
            "dh1024.pem\ndh2048.pem\ndh4096.pem\ndh512.pem\n");
  const mode_t mask = ::umask(0);
  ::umask(mask);
  std::vector<std::string> saved;
  for (int bits : {512, 1024, 2048, 4096}) {
    const std::string file = d / ("dh" + std::to_string(bits) + ".pem");
    expectDHParams(file, bits);
    EXPECT_EQ(modeOf(file), 0666u & ~mask) << file;
    saved.push_back("Saving the DH parameters to " + file + "...");
  }
  std::vector<std::string> said;
  for (const auto& m : rec.messages)
    if (m.text.find("Saving") == 0) said.push_back(m.text);
  EXPECT_EQ(said, saved);
}

}  // namespace
