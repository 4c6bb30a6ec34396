// Base64 of credentials and the client's credential and certificate caches.
#include <gtest/gtest.h>

#include <string>

#include "pal/base64.h"
#include "pal/httpcache.h"
#include "testutil.h"

using tavi::pal::base64;
using tavi::pal::inet::httpClientCacheMgr;

TEST(Base64, StandardVectors) {
  const char* cases[][2] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                            {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                            {"foobar", "Zm9vYmFy"}, {"user:", "dXNlcjo="},
                            {"Aladdin:open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="}};
  for (const auto& c : cases) EXPECT_EQ(base64::encode(std::string(c[0])), c[1]) << c[0];
}

TEST(Base64, LongInputMatchesPythonWithoutLineBreaks) {
  tavitest::TempDir dir;
  std::string data;
  for (int i = 0; i < 150001; ++i) data.push_back(static_cast<char>((i * 7919) >> 3));
  tavitest::writeFile(dir / "in", data);
  const std::string expected = tavitest::python(
      "import base64,sys\nsys.stdout.write(base64.b64encode(open('" + (dir / "in") +
      "','rb').read()).decode())\n");
  const std::string got = base64::encode(data);
  EXPECT_EQ(got.find('\n'), std::string::npos);
  EXPECT_EQ(got, expected);
}

TEST(HttpCache, CredentialsOverwriteInPlace) {
  httpClientCacheMgr cache;
  EXPECT_EQ(cache.findCredentials("http://h/", "/repo"), nullptr);
  cache.storeCredentials("http://h/", "/repo", "one");
  cache.storeCredentials("http://h/", "/repo", "two");
  ASSERT_EQ(cache.m_Credentials.size(), 1u);
  EXPECT_EQ(cache.m_Credentials[0].m_Type, 0);
  EXPECT_EQ(cache.findCredentials("http://h/", "/repo")->m_Credentials, "two");
  cache.storeCredentials("http://h/", "/other", "three");
  EXPECT_EQ(cache.m_Credentials.size(), 2u);
  EXPECT_EQ(cache.m_CredentialIndex["http://h/"]["/other"], 1u);
}

TEST(HttpCache, LongestCachedLeadingPathInWholeSegments) {
  httpClientCacheMgr cache;
  cache.storeCredentials("http://h/", "/repo", "repo");
  cache.storeCredentials("http://h/", "/repo/a", "repo-a");
  struct {
    const char* root;
    const char* path;
    const char* want;
  } cases[] = {
      {"http://h/", "/repo/a/b", "repo-a"}, {"http://h/", "/repo/b", "repo"},
      {"http://h/", "/repo", "repo"},       {"http://h/", "/repository", nullptr},
      {"http://h/", "/other", nullptr},     {"https://h/", "/repo/a", nullptr},
      {"http://h:8080/", "/repo", nullptr},
  };
  for (const auto& c : cases) {
    const httpClientCacheMgr::httpAuthInfo* hit = cache.findCredentials(c.root, c.path);
    if (c.want == nullptr) {
      EXPECT_EQ(hit, nullptr) << c.root << c.path;
    } else {
      ASSERT_NE(hit, nullptr) << c.root << c.path;
      EXPECT_EQ(hit->m_Credentials, c.want);
    }
  }
}

TEST(HttpCache, RootCredentialsFoundWithAndWithoutPath) {
  // Stored for a path-less URL under "/": found again for it and below it.
  httpClientCacheMgr cache;
  cache.storeCredentials("http://h/", "/", "root");
  for (const char* path : {"", "/", "/a", "/a/b/"}) {
    const httpClientCacheMgr::httpAuthInfo* hit = cache.findCredentials("http://h/", path);
    ASSERT_NE(hit, nullptr) << path;
    EXPECT_EQ(hit->m_Credentials, "root");
  }
}

TEST(HttpCache, AcceptedCertificateErrorsPerServerAndCode) {
  httpClientCacheMgr cache;
  EXPECT_FALSE(cache.isCertErrorAccepted("https://h/", 20));
  cache.acceptCertError("https://h/", 20);
  EXPECT_TRUE(cache.isCertErrorAccepted("https://h/", 20));
  EXPECT_FALSE(cache.isCertErrorAccepted("https://h/", 18));
  EXPECT_FALSE(cache.isCertErrorAccepted("https://g/", 20));
  cache.acceptCertError("https://h/", 18);
  EXPECT_TRUE(cache.isCertErrorAccepted("https://h/", 18));
  EXPECT_FALSE(cache.isCertErrorAccepted("https://h/", 20));
  EXPECT_EQ(cache.m_AcceptedCertErrors.size(), 1u);
  EXPECT_EQ(cache.m_AcceptedCertErrors["https://h/"].m_Certificate, nullptr);
}
