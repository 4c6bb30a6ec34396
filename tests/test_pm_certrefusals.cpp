// Certificate requests refused before anything is signed or written: a host
// that would name files outside the folder, a CA key of another CA.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "pal/palexception.h"
#include "pmtestutil.h"
#include "pmlibtestutil.h"
#include "tavipmlib.h"
#include "testutil.h"

namespace {

using tavitest::RecordingCallback;
using tavitest::TempDir;

using tavitest::lib;

// A host that would name the server files outside the folder is refused
// before anything is written: no CA files, nothing outside.
TEST(PmCertRefusals, SelfSignedServerNamedByAHostOutsideTheFolderIsRefusedFirst) {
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

// A CA key that does not belong to the CA certificate is refused when it is
// loaded: nothing is signed with it, no file is written.
TEST(PmCertRefusals, ACAKeyOfAnotherCAIsRefused) {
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
