#include <gtest/gtest.h>

#include <set>
#include <string>

#include "pal/httperror.h"

using namespace tavi::pal;

TEST(HttpError, EveryCodeOfTheBlockHasAUniqueNameAndText) {
  std::set<std::string> names, texts;
  for (int code = 61990; code <= 62040; ++code) {
    const eError e = static_cast<eError>(code);
    const char* name = inet::getHttpErrorName(e);
    const char* text = inet::getHttpErrorText(e);
    EXPECT_EQ(inet::isHttpError(e), code >= 62000 && code <= 62030) << code;
    EXPECT_EQ(name == nullptr, text == nullptr) << code;
    if (name == nullptr) continue;
    EXPECT_TRUE(inet::isHttpError(e)) << code;
    EXPECT_EQ(std::string(name).rfind("cERR_HTTP_", 0), 0u) << name;
    EXPECT_TRUE(names.insert(name).second) << name;
    EXPECT_TRUE(texts.insert(text).second) << text;
  }
  EXPECT_STREQ(inet::getHttpErrorName(cERR_HTTP_HEADERTOOLONG), "cERR_HTTP_HEADERTOOLONG");
  EXPECT_STREQ(inet::getHttpErrorName(cERR_HTTP_LINETOOLONG), "cERR_HTTP_LINETOOLONG");
  EXPECT_EQ(cERR_HTTP_LINETOOLONG, 62015);
  EXPECT_EQ(cERR_HTTP_NOCONNECTION, 62023);
  EXPECT_EQ(inet::getHttpErrorText(cERR_INET_LINETOOLONG), nullptr);
}
