// The resource manager's codes and substitution, below the C interface
// (where a message hands out its text whatever the code).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message.h"
#include "messageres.h"
#include "pal/xmlinstance.h"

namespace {

const std::string kMessages = std::string(TAVI_SOURCE_DIR) + "/tests/ovureuse/messages.ovures";

// The first value added answers %1, the second %2. An empty vector gives a list without entries, a
// different input from the null list pointer tried at the end of the next test.
ovuRUMsgVar varsOf(const std::vector<const char*>& values) {
  ovuRUMsgVar vars;
  for (const char* value : values) vars.addAPI(value);
  return vars;
}

// text is the expected output even when code is not 0: what was copied before the placeholder that
// stopped the run.
struct ReplaceCase {
  const char* raw;
  std::vector<const char*> vars;
  int32_t code;
  const char* text;
};

// Digits after a percent sign are read as one number, leading zeros included: %02 takes the second
// value, and %12 asks for a twelfth, not for value 1 followed by a 2. A number with no value
// behind it gives 60852, also 0 and one too large for 64 bits. A percent sign at the very end is
// plain text.
TEST(OvuReplaceVar, SubstitutesOrStopsWithACode) {
  const ReplaceCase cases[] = {
      {"a=%1 b=%2", {"3", "7"}, 0, "a=3 b=7"},
      {"%1%2", {"3", "7"}, 0, "37"},
      {"%02", {"3", "7"}, 0, "7"},
      {"100%% done %", {}, 0, "100% done %"},
      {"v12=%12.", {"3", "7"}, 60852, "v12="},
      {"before %0 after", {"3"}, 60852, "before "},
      {"%99999999999999999999", {"3"}, 60852, ""},
      {"no list %1", {}, 60852, "no list "},
      // An unknown placeholder never passes for success, also at position 0.
      {"50%x off", {}, -1, "50"},
      {"%x", {}, -1, ""},
      {"%-1", {"3"}, -1, ""},
  };
  for (const ReplaceCase& c : cases) {
    ovuRUMsgVar vars = varsOf(c.vars);
    std::string text;
    EXPECT_EQ(ovuRUMsgFileResource::replaceVar(c.raw, &vars, text), c.code) << c.raw;
    EXPECT_EQ(text, c.text) << c.raw;
  }
  std::string text;
  EXPECT_EQ(ovuRUMsgFileResource::replaceVar("x %1", nullptr, text), 60852);
  EXPECT_EQ(text, "x ");
}

// A failed substitution leaves the partial text, but a string that is not found gives a message
// with file and id instead.
TEST(OvuResMgr, ReturnsTheCodeOfEachFailure) {
  ovuRUMsgResMgr mgr;
  const ovuRUMsgVar two = varsOf({"3", "7"});
  struct {
    const char* id;
    int32_t code;
    std::string text;
  } const cases[] = {
      {"Vars", 0, "a=3 b=7"},
      {"Twelve", 60852, "v12="},
      {"BadPercent", -1, "50"},
      {"Nope", 60864, "Resource " + kMessages + " String Nope not available!"},
      {"OnlyDeu", 60864, "Resource " + kMessages + " String OnlyDeu not available!"},
  };
  for (const auto& c : cases) {
    std::string text;
    EXPECT_EQ(mgr.loadString(kMessages.c_str(), c.id, "eng", &two, text), c.code) << c.id;
    EXPECT_EQ(text, c.text) << c.id;
  }

  const std::string missing = std::string(TAVI_SOURCE_DIR) + "/tests/ovureuse/none.ovures";
  std::string text;
  EXPECT_NE(mgr.loadString(missing.c_str(), "Plain", "eng", nullptr, text), 0);
  EXPECT_EQ(text, "Resource " + missing + " not available!");
}

TEST(OvuResMgr, FallsBackToItsDefaultLanguage) {
  ovuRUMsgResMgr mgr("DEU");
  std::string text;
  EXPECT_EQ(mgr.loadString(kMessages.c_str(), "OnlyDeu", "eng", nullptr, text), 0);
  EXPECT_EQ(text, "Nur deutsch");
}

TEST(OvuResMgr, HoldsOneXmlUseForItsLife) {
  tavi::pal::xmlPlatformUse keepPlatform;  // so the count is never 0 here
  // The count is compared with this starting value, since others in the process may hold uses too.
  const int32_t before = tavi::pal::xmlInstance::getXmlInstance()->m_UseCount;
  {
    ovuRUMsgResMgr mgr;
    std::string text;
    mgr.loadString(kMessages.c_str(), "Plain", "eng", nullptr, text);
    EXPECT_EQ(text, "Hello world");
    EXPECT_EQ(tavi::pal::xmlInstance::getXmlInstance()->m_UseCount, before + 1);
  }
  EXPECT_EQ(tavi::pal::xmlInstance::getXmlInstance()->m_UseCount, before);
}

}  // namespace
