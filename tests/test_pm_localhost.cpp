// The local host's name and domain, read on hosts with a private host name
// and hosts file (a namespace the test sets up as root).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "pmtestutil.h"
#include "pmlibtestutil.h"
#include "tavipmlib.h"
#include "testutil.h"

namespace {

using tavitest::RecordingCallback;
using tavitest::TempDir;

using tavitest::lib;

// Runs only inside a namespace that the next test sets up; the variable
// holds the host and domain expected there, as "host|domain".
TEST(PmLocalHost, LocalHostInsideANamespace) {
  const char* expected = std::getenv("TAVI_PM_LOCALHOST_NS");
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
TEST(PmLocalHost, LocalHostAndDomainFromTheCanonicalNameOnly) {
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
        std::string("TAVI_PM_LOCALHOST_NS='") + c.expected + "' unshare -mu sh -c 'hostname " +
            c.hostName + " && mount --bind \"" + (t / "hosts") + "\" /etc/hosts && exec \"" +
            self + "\" --gtest_filter=PmLocalHost.LocalHostInsideANamespace' 2>&1",
        &status);
    EXPECT_EQ(status, 0) << c.hostName << "\n" << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
  }
}

}  // namespace
