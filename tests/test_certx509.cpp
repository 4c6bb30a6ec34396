/*
 * Generates CA and server certificates through certX509, signs them with OpenSSL directly, and
 * checks them from outside with the openssl command as well as through the OpenSSL API. The usual
 * path is generate, sign, write to a file in the test's temporary folder, then compare what
 * openssl prints with the exact expected text. Signing has to come after generating and before
 * writing, because openssl reads the written file. The key pairs are shared by the whole suite,
 * while each test has its own folder. The later tests check that a refused call returns its code
 * and leaves the certificate already held untouched.
 */
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "pal/certx509.h"
#include "pal/palexception.h"

using tavi::pal::cert::certKey;
using tavi::pal::cert::certX509;

namespace {

// status is the exit status, or -1 when the command could not be started or did not exit normally,
// for example when a signal ended it.
struct Command {
  int status;
  std::string output;
};

// Standard error is merged into the output, so a failed expectation can show the message openssl
// gave.
Command runCommand(const std::string& cmd) {
  FILE* f = popen((cmd + " 2>&1").c_str(), "r");
  Command r{-1, ""};
  if (f == nullptr) return r;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) r.output.append(buf, n);
  // pclose waits for the command and returns a wait status, which has to be decoded before it can
  // be compared with an exit code.
  int st = pclose(f);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// X509_sign returns the size of the signature, or 0 on failure. A failed ASSERT leaves just this
// helper; the calling test is marked as failed but runs on.
void sign(certX509& cert, const certKey& key) {
  ASSERT_GT(X509_sign(cert.get(), key.get(), EVP_sha256()), 0);
}

// The keys are made once per suite because generating an RSA key is slow. The tests use them
// without replacing them, so sharing them does not tie one test to another.
class CertTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    caKey_ = new certKey(EVP_RSA_gen(2048));
    serverKey_ = new certKey(EVP_EC_gen("P-256"));
  }
  static void TearDownTestSuite() {
    delete caKey_;
    delete serverKey_;
  }
  // The keys are checked here since generating them may have failed with a null pointer. A failed
  // assertion skips the test body, but TearDown still runs.
  void SetUp() override {
    ASSERT_NE(caKey_->get(), nullptr);
    ASSERT_NE(serverKey_->get(), nullptr);
    const char* base = getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/tavi-cert-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and dir_ is set
    // from it only afterwards.
    ASSERT_NE(mkdtemp(&templ[0]), nullptr);
    dir_ = templ;
  }
  void TearDown() override { runCommand("rm -rf '" + dir_ + "'"); }

  // Signs with the same key whose public half the certificate carries, which makes it self-signed.
  // Two CAs made here differ in cn but share the key and the other subject fields.
  void makeCA(certX509& ca, const char* cn = "Tavi Root") {
    ASSERT_EQ(ca.generateCA(*caKey_, "DE", "Bavaria", "Munich", "ACME", "Ops", "ca@acme.example",
                            cn, 86400),
              0);
    sign(ca, *caKey_);
  }

  // Only builds the name; nothing is created, so a test can also use it for a file that must not
  // exist.
  std::string path(const char* name) { return dir_ + "/" + name; }

  // The exit status is dropped. If openssl fails, its error text is returned instead and the
  // comparison with the expected output fails.
  std::string show(const std::string& file, const char* what) {
    return runCommand("openssl x509 -noout -in '" + file + "' " + what).output;
  }

  static certKey* caKey_;
  static certKey* serverKey_;
  std::string dir_;
};

certKey* CertTest::caKey_ = nullptr;
certKey* CertTest::serverKey_ = nullptr;

// Both CAs use the same key, so the signature on the server certificate would fit either.
// Verification against the other one has to fail because its name is not the issuer's.
TEST_F(CertTest, OpensslAcceptsServerCertificateSignedByGeneratedCA) {
  certX509 ca, server, otherCA;
  makeCA(ca);
  ASSERT_EQ(server.generateByCA(*serverKey_, ca, "DE", "Bavaria", "Munich", "ACME", "Web",
                                "srv@acme.example", "srv", "acme.example", 3600),
            0);
  sign(server, *caKey_);
  makeCA(otherCA, "Other Root");
  ASSERT_EQ(ca.write(path("ca.crt").c_str()), 0);
  ASSERT_EQ(otherCA.write(path("other.crt").c_str()), 0);
  ASSERT_EQ(server.write(path("srv.crt").c_str()), 0);

  Command ok = runCommand("openssl verify -CAfile '" + path("ca.crt") + "' '" + path("srv.crt") + "'");
  EXPECT_EQ(ok.status, 0) << ok.output;
  EXPECT_EQ(ok.output, path("srv.crt") + ": OK\n");
  Command wrong =
      runCommand("openssl verify -CAfile '" + path("other.crt") + "' '" + path("srv.crt") + "'");
  EXPECT_NE(wrong.status, 0) << wrong.output;
}

// The email address is expected before the common name, although generateCA takes cn after it in
// the same order. subjectAltName is requested but missing from the expected text, so a CA that
// carried one would fail the test.
TEST_F(CertTest, CACarriesSubjectInOrderAndCAExtensions) {
  certX509 ca;
  makeCA(ca);
  ASSERT_EQ(ca.write(path("ca.crt").c_str()), 0);
  EXPECT_EQ(show(path("ca.crt"), "-subject -issuer -ext basicConstraints,keyUsage,subjectAltName"),
            "subject=C = DE, ST = Bavaria, L = Munich, O = ACME, OU = Ops, "
            "emailAddress = ca@acme.example, CN = Tavi Root\n"
            "issuer=C = DE, ST = Bavaria, L = Munich, O = ACME, OU = Ops, "
            "emailAddress = ca@acme.example, CN = Tavi Root\n"
            "X509v3 Basic Constraints: \n    CA:TRUE\n"
            "X509v3 Key Usage: \n    Certificate Sign, CRL Sign\n");
  EXPECT_EQ(X509_get_version(ca.get()), X509_VERSION_3);
}

// With a domain the names are host.domain, a wildcard below it and the bare host; an empty or null
// domain leaves just the host. Subject fields passed as null or "" must not appear at all. Basic
// constraints and key usage are requested too, so their absence from a server certificate is
// checked.
TEST_F(CertTest, ServerNamesWithAndWithoutDomain) {
  certX509 ca;
  makeCA(ca, "Root");
  struct Case {
    const char* domain;
    const char* subject;
    const char* ext;
  } cases[] = {
      {"acme.example", "subject=O = ACME, CN = web.acme.example\n",
       "X509v3 Subject Alternative Name: \n"
       "    DNS:web.acme.example, DNS:*.web.acme.example, DNS:web\n"},
      {"", "subject=O = ACME, CN = web\n", "X509v3 Subject Alternative Name: \n    DNS:web\n"},
      {nullptr, "subject=O = ACME, CN = web\n", "X509v3 Subject Alternative Name: \n    DNS:web\n"},
  };
  for (const Case& c : cases) {
    certX509 server;
    ASSERT_EQ(server.generateByCA(*serverKey_, ca, nullptr, "", nullptr, "ACME", nullptr, nullptr,
                                  "web", c.domain, 3600),
              0);
    sign(server, *caKey_);
    ASSERT_EQ(server.write(path("srv.crt").c_str()), 0);
    EXPECT_EQ(show(path("srv.crt"), "-subject -ext basicConstraints,keyUsage,subjectAltName"),
              std::string(c.subject) + c.ext);
    // The issuer has to be the CA's full subject, even though the server's own subject has just
    // two fields.
    EXPECT_EQ(show(path("srv.crt"), "-issuer"),
              "issuer=C = DE, ST = Bavaria, L = Munich, O = ACME, OU = Ops, "
              "emailAddress = ca@acme.example, CN = Root\n");
  }
}

// a and b are generated from identical arguments, so a serial derived from the subject or the key
// would come out equal.
TEST_F(CertTest, SerialsAreRandomPositiveAndDistinct) {
  certX509 ca, a, b;
  makeCA(ca);
  ASSERT_EQ(a.generateByCA(*serverKey_, ca, "DE", "", "", "ACME", "", "", "a", "", 60), 0);
  ASSERT_EQ(b.generateByCA(*serverKey_, ca, "DE", "", "", "ACME", "", "", "a", "", 60), 0);
  sign(a, *caKey_);
  sign(b, *caKey_);
  ASSERT_EQ(a.write(path("a.crt").c_str()), 0);
  ASSERT_EQ(b.write(path("b.crt").c_str()), 0);
  std::string sa = show(path("a.crt"), "-serial"), sb = show(path("b.crt"), "-serial");
  EXPECT_NE(sa, sb);
  for (X509* x : {a.get(), b.get(), ca.get()}) {
    // Given no target, ASN1_INTEGER_to_BN allocates a new number, which is freed below.
    BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x), nullptr);
    ASSERT_NE(bn, nullptr);
    EXPECT_FALSE(BN_is_negative(bn));
    // Bits are counted from the highest one set, so leading zeros do not help a short serial to
    // pass.
    EXPECT_GE(BN_num_bits(bn), 64);
    BN_free(bn);
  }
}

// Both times must come from one reading of the clock: with two readings, a second passing in
// between would make them differ. No signature is needed, as the fields are read from memory.
TEST_F(CertTest, ZeroValidityGivesEqualTimes) {
  certX509 ca;
  ASSERT_EQ(ca.generateCA(*caKey_, "DE", "", "", "ACME", "", "", "Zero", 0), 0);
  EXPECT_EQ(ASN1_TIME_compare(X509_get0_notBefore(ca.get()), X509_get0_notAfter(ca.get())), 0);
}

TEST_F(CertTest, FailuresReturnCodesAndKeepTheHeldCertificate) {
  certX509 empty, ca;
  EXPECT_EQ(empty.write(path("none.crt").c_str()), tavi::pal::cERR_CERT_MISSING);
  // The refusal has to come before the file is opened, or an empty file would be left behind.
  EXPECT_NE(access(path("none.crt").c_str(), F_OK), 0);

  makeCA(ca);
  // The folder "missing" was never created, so opening the file fails; a null path gives the same
  // code.
  EXPECT_EQ(ca.write(path("missing/ca.crt").c_str()), tavi::pal::cERR_CERT_FILEOPEN);
  EXPECT_EQ(ca.write(nullptr), tavi::pal::cERR_CERT_FILEOPEN);

  certX509 held;
  ASSERT_EQ(held.generateByCA(*serverKey_, ca, "DE", "", "", "ACME", "", "", "keep", "", 60), 0);
  X509* before = held.get();
  certKey noKey;
  // The calls run while the array is filled, in the order listed, so held goes through all the
  // refusals before the first result is checked. The refused countries have three letters and one,
  // where a country code has two.
  struct Case {
    const char* what;
    int32_t code;
    int32_t result;
  } cases[] = {
      {"empty host", tavi::pal::cERR_CERT_MISSING,
       held.generateByCA(*serverKey_, ca, "DE", "", "", "O", "", "", "", "d", 60)},
      {"null host", tavi::pal::cERR_CERT_MISSING,
       held.generateByCA(*serverKey_, ca, "DE", "", "", "O", "", "", nullptr, "d", 60)},
      {"CA without certificate", tavi::pal::cERR_CERT_MISSING,
       held.generateByCA(*serverKey_, empty, "DE", "", "", "O", "", "", "h", "d", 60)},
      {"refused country", tavi::pal::cERR_CERT_SUBJECT,
       held.generateByCA(*serverKey_, ca, "USA", "", "", "O", "", "", "h", "d", 60)},
      {"refused CA country", tavi::pal::cERR_CERT_SUBJECT,
       held.generateCA(*caKey_, "D", "", "", "O", "", "", "CN", 60)},
      {"no key", tavi::pal::cERR_CERT_PUBKEY,
       held.generateCA(noKey, "DE", "", "", "O", "", "", "CN", 60)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, c.code) << c.what;
  }
  // The same pointer shows that no failed call replaced the certificate. Signing and writing it
  // afterwards shows that it is still usable and still names "keep".
  EXPECT_EQ(held.get(), before);
  sign(held, *caKey_);
  ASSERT_EQ(held.write(path("held.crt").c_str()), 0);
  EXPECT_EQ(show(path("held.crt"), "-subject"), "subject=C = DE, O = ACME, CN = keep\n");
}

// Host and domain become alternative names as they are: anything beyond
// letters, digits, '-' and '.' (a comma adding names of its own, a wildcard,
// blanks) is refused before a certificate is made.
TEST_F(CertTest, HostAndDomainWithOtherCharactersAreRefused) {
  certX509 ca;
  makeCA(ca, "Root");
  // The literal with \xc3\xa9 is split before the b, because b is a hexadecimal digit and would
  // otherwise be read as part of the escape. Null and empty domains are included to show that the
  // host is checked without a domain too.
  const struct {
    const char* host;
    const char* domain;
  } refused[] = {
      {"web,DNS:evil.example", "acme.example"},
      {"web", "acme.example,IP:10.0.0.1"},
      {"web,email:x@evil.example", nullptr},
      {"web,b", ""},
      {"*", "acme.example"},
      {"web", "*.acme.example"},
      {"web host", "acme.example"},
      {"web", "acme.example\n"},
      {"w\xc3\xa9" "b", "acme.example"},
      // An address has no domain; an IPv6 one is given without brackets.
      {"127.0.0.1", "acme.example"},
      {"::1", "acme.example"},
      {"[::1]", nullptr},
  };
  certX509 held;
  ASSERT_EQ(held.generateByCA(*serverKey_, ca, nullptr, "", nullptr, "ACME", nullptr, nullptr,
                              "keep", "", 60),
            0);
  X509* before = held.get();
  // held already has a certificate, so each refusal is also a chance to lose it; the pointer is
  // compared once after the loop.
  for (const auto& c : refused) {
    EXPECT_EQ(held.generateByCA(*serverKey_, ca, nullptr, "", nullptr, "ACME", nullptr, nullptr,
                                c.host, c.domain, 60),
              tavi::pal::cERR_CERT_MISSING)
        << c.host << " / " << (c.domain ? c.domain : "(null)");
  }
  EXPECT_EQ(held.get(), before);

  certX509 server;
  // The accepted counterpart: capitals, digits and '-' pass in both parts, and the case is kept in
  // the names.
  ASSERT_EQ(server.generateByCA(*serverKey_, ca, nullptr, "", nullptr, "ACME", nullptr, nullptr,
                                "Web-01", "Acme-2.example", 60),
            0);
  sign(server, *caKey_);
  ASSERT_EQ(server.write(path("srv.crt").c_str()), 0);
  EXPECT_EQ(show(path("srv.crt"), "-ext subjectAltName"),
            "X509v3 Subject Alternative Name: \n"
            "    DNS:Web-01.Acme-2.example, DNS:*.Web-01.Acme-2.example, DNS:Web-01\n");
}

}  // namespace
