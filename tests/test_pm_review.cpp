// Faults of the package manager library found after its areas landed: each
// case fails without its fix.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xercesc/dom/DOMException.hpp>
#include <xercesc/util/RuntimeException.hpp>

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pal/palexception.h"
#include "pmtestutil.h"
#include "tavipmlib.h"
#include "testutil.h"

namespace {

using tavitest::RecordingCallback;
using tavitest::TempDir;

taviPMLib& lib() { return *taviPMLib::getImpl(); }

// A callback record whose info and verbose throw what thrower throws, for
// the first `throws` calls (all of them when negative); later calls are kept.
class ThrowingCallback {
 public:
  ThrowingCallback(std::function<void()> thrower, int throws)
      : m_Thrower(std::move(thrower)), m_Throws(throws) {
    m_Record.cb = {&ThrowingCallback::onMessage, &ThrowingCallback::onMessage, nullptr};
    m_Record.self = this;
  }
  pmLibCallback* cb() { return &m_Record.cb; }
  std::vector<std::string> texts;

 private:
  struct tRecord {
    pmLibCallback cb;
    ThrowingCallback* self;
  };
  static uint32_t onMessage(pmLibCallback* cb, const taviOVUREUSE_Msg* msg) {
    ThrowingCallback* self = reinterpret_cast<tRecord*>(cb)->self;
    if (self->m_Throws != 0) {
      if (self->m_Throws > 0) --self->m_Throws;
      self->m_Thrower();
    }
    char text[4096] = {0};
    msg->getMessageAPI(msg, "eng", text, sizeof text);
    self->texts.push_back(text);
    return 0;
  }
  std::function<void()> m_Thrower;
  int m_Throws;
  tRecord m_Record;
};

struct ThrowCase {
  const char* what;
  std::function<void()> thrower;
  uint32_t result;
  const char* reason;  // in the text of ErrorOperationFailed
};

std::vector<ThrowCase> throwCases() {
  return {
      {"palException", [] { throw tavi::pal::palException(tavi::pal::cERR_CERT_MISSING); },
       tavi::pal::cERR_CERT_MISSING, "error 64500"},
      {"XMLException",
       [] {
         throw xercesc::RuntimeException(__FILE__, __LINE__, xercesc::XMLExcepts::Gen_ParseInProgress);
       },
       PMLIB_REFUSED, "XML error"},
      {"DOMException",
       [] { throw xercesc::DOMException(xercesc::DOMException::NOT_FOUND_ERR); }, PMLIB_REFUSED,
       "XML document error"},
      {"std::exception", [] { throw std::runtime_error("callback broke"); }, PMLIB_REFUSED,
       "callback broke"},
      {"anything", [] { throw 7; }, PMLIB_REFUSED, "unexpected failure"},
  };
}

// An exception of any type that escapes an operation (here from the caller's
// own callback) becomes ErrorOperationFailed and a nonzero result.
TEST(PmReview, EscapingExceptionsBecomeAnErrorMessage) {
  TempDir t;
  tavitest::writeFile(t / "file", "x");
  const std::string blocked = t / "file/db";  // selfInit reports ErrorCreatingDBDir
  for (const ThrowCase& c : throwCases()) {
    ThrowingCallback cb(c.thrower, 1);
    EXPECT_EQ(lib().getInterface()->selfInit(blocked.c_str(), cb.cb()), c.result) << c.what;
    ASSERT_EQ(cb.texts.size(), 1u) << c.what;
    EXPECT_NE(cb.texts[0].find("selfInit"), std::string::npos) << cb.texts[0];
    EXPECT_NE(cb.texts[0].find(c.reason), std::string::npos) << cb.texts[0];
  }
}

// A callback that throws at every call, also at the report of the escaped
// exception: the slot still returns instead of ending the process.
TEST(PmReview, ACallbackThatAlwaysThrowsDoesNotEndTheProcess) {
  TempDir t;
  tavitest::writeFile(t / "file", "x");
  const std::string blocked = t / "file/db";
  for (const ThrowCase& c : throwCases()) {
    ThrowingCallback cb(c.thrower, -1);
    EXPECT_EQ(lib().getInterface()->selfInit(blocked.c_str(), cb.cb()), c.result) << c.what;
    EXPECT_EQ(lib().getInterface()->createCACert(t.path().c_str(), "DE", "", "", "ACME", "", "",
                                                  86400, cb.cb()),
              c.result)
        << c.what;
    EXPECT_TRUE(cb.texts.empty());
  }
}

}  // namespace

namespace {

// A host that would name the server files outside the folder is refused
// before anything is written: no CA files, nothing outside.
TEST(PmReview, SelfSignedServerNamedByAHostOutsideTheFolderIsRefusedFirst) {
  for (const char* host : {"..", "."}) {
    TempDir t;
    RecordingCallback rec;
    const std::string dir = t / "certs";
    tavitest::run("mkdir '" + dir + "'");
    EXPECT_EQ(lib().createSSCertAPI(dir.c_str(), nullptr, "DE", "", "", "ACME", "", "", host, "",
                                    86400, rec.cb()),
              static_cast<uint32_t>(tavi::pal::cERR_CERT_MISSING))
        << host;
    EXPECT_TRUE(rec.has("Creating the server certificate for " + std::string(host) + " failed"))
        << rec.dump();
    EXPECT_EQ(tavitest::run("find '" + t.path() + "' -type f"), "") << host;
  }
}

}  // namespace

namespace {

// A CA key that does not belong to the CA certificate is refused when it is
// loaded: nothing is signed with it, no file is written.
TEST(PmReview, ACAKeyOfAnotherCAIsRefused) {
  TempDir t;
  RecordingCallback rec;
  ASSERT_EQ(lib().createCACertAPI(t.path().c_str(), "DE", "", "", "ONE", "", "", 86400, rec.cb()),
            0u);
  ASSERT_EQ(lib().createCACertAPI(t.path().c_str(), "DE", "", "", "TWO", "", "", 86400, rec.cb()),
            0u);
  const std::string caCert = t / "taviCA-ONE.crt", otherKey = t / "taviCA-TWO-key.pem";
  int status = -1;
  tavitest::run("openssl req -new -newkey rsa:2048 -nodes -keyout '" + (t / "req.key") +
                    "' -subj '/CN=req.example' -out '" + (t / "req.csr") + "' 2>&1",
                &status);
  ASSERT_EQ(status, 0);

  rec.messages.clear();
  EXPECT_EQ(lib().createCertByCAAPI((t / "srv").c_str(), caCert.c_str(), otherKey.c_str(), "DE",
                                    "", "", "ACME", "", "", "srv", "example", 86400, rec.cb()),
            static_cast<uint32_t>(tavi::pal::cERR_CERT_PEMREAD));
  EXPECT_TRUE(rec.has("Loading the CA key " + otherKey + " failed")) << rec.dump();
  EXPECT_EQ(lib().createCertByCAReqAPI((t / "req.crt").c_str(), caCert.c_str(), otherKey.c_str(),
                                       (t / "req.csr").c_str(), 86400, rec.cb()),
            static_cast<uint32_t>(tavi::pal::cERR_CERT_PEMREAD));
  for (const char* f : {"srv-key.pem", "srv.crt", "req.crt"})
    EXPECT_NE(::access((t / f).c_str(), F_OK), 0) << f;

  // The CA's own key still signs.
  EXPECT_EQ(lib().createCertByCAReqAPI((t / "req.crt").c_str(), caCert.c_str(),
                                       (t / "taviCA-ONE-key.pem").c_str(),
                                       (t / "req.csr").c_str(), 86400, rec.cb()),
            0u)
      << rec.dump();
}

}  // namespace

namespace {

// Runs only inside a namespace that the next test sets up; the variable
// holds the host and domain expected there, as "host|domain".
TEST(PmReview, LocalHostInsideANamespace) {
  const char* expected = std::getenv("TAVI_PM_REVIEW_NS");
  if (expected == nullptr)
    GTEST_SKIP() << "started by LocalHostAndDomainFromTheCanonicalNameOnly";
  std::string host, domain = "kept";
  ASSERT_EQ(lib().determineLocalHost(host, domain), 0u);
  EXPECT_EQ(host + "|" + domain, expected);
  RecordingCallback rec;
  host.clear();
  domain = "kept";
  EXPECT_EQ(lib().determineLocalHost(nullptr, "ignored", host, domain, rec.cb()), 0u);
  EXPECT_EQ(host + "|" + domain, expected);
}

// Hosts with a private host name and hosts file: a fully qualified canonical
// name is split at its first "."; a host named by a numeric address has no
// domain (its canonical name is the address itself).
TEST(PmReview, LocalHostAndDomainFromTheCanonicalNameOnly) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private host name";
  int status = -1;
  tavitest::run("unshare -mu true 2>&1", &status);
  if (status != 0) GTEST_SKIP() << "no private namespaces here";
  TempDir t;
  tavitest::writeFile(t / "hosts", "127.0.0.1 localhost\n127.0.1.1 srv.example.org srv\n");
  char self[4096] = {0};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  struct {
    const char* hostName;
    const char* expected;
  } cases[] = {
      {"srv", "srv|example.org"},
      {"10.1.2.3", "10.1.2.3|kept"},
  };
  for (const auto& c : cases) {
    const std::string out = tavitest::run(
        std::string("TAVI_PM_REVIEW_NS='") + c.expected + "' unshare -mu sh -c 'hostname " +
            c.hostName + " && mount --bind \"" + (t / "hosts") + "\" /etc/hosts && exec \"" +
            self + "\" --gtest_filter=PmReview.LocalHostInsideANamespace' 2>&1",
        &status);
    EXPECT_EQ(status, 0) << c.hostName << "\n" << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
  }
}

}  // namespace
