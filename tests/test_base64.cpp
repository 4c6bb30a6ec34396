// Base64 of the Basic credentials.
#include <gtest/gtest.h>

#include <string>

#include "pal/base64.h"
#include "testutil.h"

using tavi::pal::base64;

TEST(Base64, StandardVectors) {
  // The lengths cover every remainder of a division by 3: "f" needs two padding signs, "fo" one
  // and "foo" none.
  const char* cases[][2] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                            {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                            {"foobar", "Zm9vYmFy"}, {"user:", "dXNlcjo="},
                            {"Aladdin:open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="}};
  for (const auto& c : cases) EXPECT_EQ(base64::encode(std::string(c[0])), c[1]) << c[0];
}

TEST(Base64, LongInputMatchesPythonWithoutLineBreaks) {
  tavitest::TempDir dir;
  std::string data;
  // 150001 is 3 * 50000 + 1, so the long input also ends in a padded group. The cast keeps the low
  // byte of each number.
  for (int i = 0; i < 150001; ++i) data.push_back(static_cast<char>((i * 7919) >> 3));
  tavitest::writeFile(dir / "in", data);
  // sys.stdout.write adds no newline, unlike print, so the output can be compared as it is.
  const std::string expected = tavitest::python(
      "import base64,sys\nsys.stdout.write(base64.b64encode(open('" + (dir / "in") +
      "','rb').read()).decode())\n");
  const std::string got = base64::encode(data);
  EXPECT_EQ(got.find('\n'), std::string::npos);
  EXPECT_EQ(got, expected);
}
