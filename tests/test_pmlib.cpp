// The library object, its messages and its parameter requests.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "callbackrequest.h"
#include "pmmessage.h"
#include "pmutil.h"
#include "pmtestutil.h"
#include "testutil.h"
#include "tavipmlib.h"

namespace {

// Builds a configuration parameter from the fields these tests vary. Step and fixed type have
// defaults, so most calls give only an id and a value; the remaining constructor arguments,
// including the empty language texts, are the same for each parameter.
pmPackageConfParam param(const char* id, const char* value, pmLibPackageStep step = cPMLIB_STEP_INITIALPARAMS,
                         pmPackageConfParam::eFixedValueType fixed = pmPackageConfParam::cFIXED_NONE) {
  return pmPackageConfParam(id, cPMLIB_PARAM_VALUE, fixed, step, value, true, tavi::pal::palLanguTexts());
}

TEST(PmLib, QueryInterfaceHandsOutOneTableInSlotOrder) {
  void* first = nullptr;
  void* second = nullptr;
  ASSERT_EQ(PMLIBDLL_QueryInterface(&first, 0), 0);
  ASSERT_EQ(PMLIBDLL_QueryInterface(&second, 0), 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  // Both sides are compared as plain addresses, so the pointer handed out must be the library
  // object's own address, not that of a member or a separate table.
  EXPECT_EQ(first, static_cast<const void*>(taviPMLib::getImpl()));
  // The resource file is looked up beside the running program.
  std::string res = taviPMLib::getImpl()->getResourcePath();
  EXPECT_EQ(res, std::string(TAVI_TEST_DIR) + "/tavipmlib.ovures");
}

TEST(PmLib, EveryIdentifierRendersFromTheShippedTexts) {
  tavitest::RecordingCallback rec;
  taviPMLib* lib = taviPMLib::getImpl();
  std::set<std::string> seen;
  // The identifier array ends with a null pointer, which is what stops this loop.
  for (const char* const* id = pmMessageIds(); *id; ++id) {
    EXPECT_TRUE(seen.insert(*id).second) << *id;
    // Emptied on each pass so that the size check below counts the messages of this identifier
    // alone.
    rec.messages.clear();
    lib->report(rec.cb(), *id, {"v1", "v2", "v3", "v4", "v5", "v6", "v7"});
    ASSERT_EQ(rec.messages.size(), 1u) << *id;
    const tavitest::RecordedMsg& m = rec.messages[0];
    EXPECT_EQ(m.text.find("not available"), std::string::npos) << *id << ": " << m.text;
    // A percent sign left in the text means a placeholder was not filled by the seven values. A
    // literal percent sign in a shipped text would fail here too.
    EXPECT_EQ(m.text.find('%'), std::string::npos) << *id << ": " << m.text;
    EXPECT_EQ(static_cast<unsigned>(m.type), pmMessageType(*id)) << *id;
  }
  // A lower bound, so new identifiers can be added without touching this test, while dropping
  // below 96 fails it.
  EXPECT_GE(seen.size(), 96u);
}

TEST(PmLib, VariablesReachTheirPlaceholders) {
  tavitest::RecordingCallback rec;
  taviPMLib* lib = taviPMLib::getImpl();
  // The six numbers fill two version triples in order: 1, 2, 3 become V1R2B3 and 4, 5, 6 become
  // V4R5B6.
  lib->report(rec.cb(), "PackageInstalledNewer", {"prod", 1u, 2u, 3u, 4u, 5u, 6u});
  // The largest 32-bit value shows that numbers are rendered unsigned: it must appear as
  // 4294967295, not as -1.
  lib->report(rec.cb(), "ErrorCopyingFile", {0xFFFFFFFFu, "/a", "/b"});
  ASSERT_EQ(rec.messages.size(), 2u);
  EXPECT_NE(rec.messages[0].text.find("prod"), std::string::npos);
  EXPECT_NE(rec.messages[0].text.find("V1R2B3"), std::string::npos) << rec.messages[0].text;
  EXPECT_NE(rec.messages[0].text.find("V4R5B6"), std::string::npos) << rec.messages[0].text;
  EXPECT_NE(rec.messages[1].text.find("4294967295"), std::string::npos) << rec.messages[1].text;
  EXPECT_EQ(rec.messages[1].type, 4);
}

TEST(PmLib, VerboseAnswerIsReturnedAndInfoAnswerIgnored) {
  tavitest::RecordingCallback rec;
  rec.verboseAnswer = 5;
  EXPECT_EQ(taviPMLib::getImpl()->reportVerbose(rec.cb(), "CreateRootCA"), 5u);
  ASSERT_EQ(rec.messages.size(), 1u);
  EXPECT_EQ(rec.messages[0].channel, "verbose");
  // A record without callbacks gets no call and no crash.
  pmLibCallback empty = {nullptr, nullptr, nullptr};
  taviPMLib::getImpl()->report(&empty, "CopyingFiles");
  EXPECT_EQ(taviPMLib::getImpl()->reportVerbose(&empty, "CreateRootCA"), 0u);
}

TEST(PmRequest, EmptyRequestAnswersNothing) {
  pmPackageCallbackRequest req;
  pmLibCallbackRequest* t = req.getCallbackRequest();
  EXPECT_EQ(static_cast<void*>(t), static_cast<void*>(&req));
  for (int step = 0; step <= 6; ++step) {
    EXPECT_EQ(t->sizeAPI(t, static_cast<pmLibPackageStep>(step)), 0u);
    EXPECT_EQ(t->getAPI(t, static_cast<pmLibPackageStep>(step), 0), nullptr);
    // 0xFFFFFFFF is the failure result of a set call; success is 0, as the next test shows.
    EXPECT_EQ(t->setAPI(t, static_cast<pmLibPackageStep>(step), 0, "x"), 0xFFFFFFFFu);
  }
  EXPECT_EQ(req.getAllParamValues().size(), 0u);
}

TEST(PmRequest, InstallSetupAsksEverythingAtTheFirstStepAndSetChangesOneValue) {
  taviPMLib::tConfParams params;
  params.add(param("A", "a"));
  // B is declared for the final step, yet the counts below expect 3 at the initial step and 0 at
  // the final one: install setup ignores the declared step.
  params.add(param("B", "b", cPMLIB_STEP_FINALPARAMS));
  params.add(param("C", "c"));
  pmPackageCallbackRequest req;
  ASSERT_EQ(taviPMLib::getImpl()->setupInstallParams(req, params), 0);
  pmLibCallbackRequest* t = req.getCallbackRequest();
  EXPECT_EQ(t->sizeAPI(t, cPMLIB_STEP_INITIALPARAMS), 3u);
  EXPECT_EQ(t->sizeAPI(t, cPMLIB_STEP_FINALPARAMS), 0u);

  // Fetched before the value changes, so that reading through it afterwards proves the set call
  // updates the entry in place.
  pmLibCallbackParam* second = t->getAPI(t, cPMLIB_STEP_INITIALPARAMS, 1);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(t->setAPI(t, cPMLIB_STEP_INITIALPARAMS, 1, "x"), 0u);
  EXPECT_STREQ(second->getParamValueAPI(second), "x");  // handle stays valid
  // Three parameters have indexes 0 to 2, so 3 is the first one out of range and must be refused.
  EXPECT_EQ(t->setAPI(t, cPMLIB_STEP_INITIALPARAMS, 3, "y"), 0xFFFFFFFFu);
  // A null value is accepted and stored as an empty string, which the last check reads back.
  EXPECT_EQ(t->setAPI(t, cPMLIB_STEP_INITIALPARAMS, 2, nullptr), 0u);

  const auto& all = req.getAllParamValues();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_STREQ(all[0].getValueAPI(), "a");
  EXPECT_STREQ(all[1].getValueAPI(), "x");
  EXPECT_STREQ(all[2].getValueAPI(), "");
}

TEST(PmRequest, MergeKeepsFirstPositionAndHighestStepValue) {
  pmPackageCallbackRequest req;
  // The later step is added first on purpose: the merge must go by step, not by order of the
  // calls. The initial step gives Q, then P with "early"; the final step then replaces P's value
  // with "late" but leaves it in second place.
  req.add(cPMLIB_STEP_FINALPARAMS, pmPackageParamValue(param("P", "p"), "late"));
  req.add(cPMLIB_STEP_INITIALPARAMS, pmPackageParamValue(param("Q", "q"), "q"));
  req.add(cPMLIB_STEP_INITIALPARAMS, pmPackageParamValue(param("P", "p"), "early"));
  const auto& all = req.getAllParamValues();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_STREQ(all[0].getId(), "Q");
  EXPECT_STREQ(all[1].getId(), "P");
  EXPECT_STREQ(all[1].getValueAPI(), "late");
}

TEST(PmRequest, UpdateKeepsTheInstalledValueAndFixedValuesFollowTheHost) {
  taviPMLib::tConfParams fresh, installed;
  fresh.add(param("P", "80"));
  // D has an empty value and no installed counterpart, so the expected "/var" can come only from
  // its fixed type.
  fresh.add(param("D", "", cPMLIB_STEP_INITIALPARAMS, pmPackageConfParam::cFIXED_OSDATADIR));
  installed.add(param("P", "8080"));
  taviPMLib::tParamValues values;
  // The new package's parameters decide the result: P keeps the installed 8080 over the new
  // default 80, and D is present although the installed set lacks it.
  ASSERT_EQ(taviPMLib::getImpl()->setupUpdateParams(values, fresh, installed), 0);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_STREQ(values.lookup("P")->getValueAPI(), "8080");
  EXPECT_STREQ(values.lookup("D")->getValueAPI(), "/var");
}

TEST(PmLib, HostFacts) {
  std::string platform, prog, db;
  taviPMLib::determineOSPlatform(platform);
  taviPMLib::determineOSProgramDir(prog);
  taviPMLib::determineDefaultDBDir(db);
  // The command's output keeps its line end, so the newline belongs to the comparison.
  bool x64 = tavitest::run("uname -m") == "x86_64\n";
  EXPECT_EQ(platform, x64 ? "LIN64" : "LIN32");
  EXPECT_EQ(prog, x64 ? "/usr/lib64" : "/usr/lib");
  EXPECT_EQ(db, "/var/zentravo/tavipm/db");
}

TEST(PmUtil, PathRules) {
  // The two rules differ on slashes: "a/b" and "a/" are confined paths but not single components.
  // Only whole "." and ".." names are refused, so "..x" passes both, while a backslash, an empty
  // text and null fail both.
  struct {
    const char* text;
    bool component, confined;
  } cases[] = {
      {"prod", true, true},     {"", false, false},     {nullptr, false, false},
      {".", false, false},      {"..", false, false},   {"a/b", false, true},
      {"a\\b", false, false},   {"/etc", false, false}, {"a/../b", false, false},
      {"a//b", false, false},   {"a/", false, true},    {"..x", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pmUtil::isSinglePathComponent(c.text), c.component) << (c.text ? c.text : "null");
    EXPECT_EQ(pmUtil::isConfinedRelativePath(c.text), c.confined) << (c.text ? c.text : "null");
  }
}

}  // namespace

// A name shown in a message can neither hide a byte nor drive the terminal;
// the reason a text cannot be recorded follows the XML writer's verdict.
TEST(PmMessage, UnrecordableNamesAreShownSafelyWithTheirReason) {
  // Display and recording are judged separately: a tab and the C1 control U+009B (bytes c2 9b) are
  // escaped when shown, yet have an empty reason because XML 1.0 permits them. A lone e9 byte is
  // invalid UTF-8, whereas ef bf be is well formed but encodes the non-character U+FFFE. The
  // literal "a\x01" "b" is split because b is a hex digit and would otherwise be read as part of
  // the escape.
  struct {
    std::string text, shown, reason;
  } cases[] = {
      {"/opt/app", "/opt/app", ""},
      {"/x/r\xc3\xa9p", "/x/r\xc3\xa9p", ""},
      {"/x/r\xe9p", "/x/r\\xe9p", "is not UTF-8"},
      {"a\x01" "b", "a\\x01b", "holds a control character or a non-character (U+FFFE, U+FFFF)"},
      {"\x1b[2Jx", "\\x1b[2Jx", "holds a control character or a non-character (U+FFFE, U+FFFF)"},
      {"u\xef\xbf\xbe", "u\\xef\\xbf\\xbe", "holds a control character or a non-character (U+FFFE, U+FFFF)"},
      {"c1\xc2\x9b", "c1\\xc2\\x9b", ""},
      {"tab\there", "tab\\x09here", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pmPrintableName(c.text), c.shown) << c.shown;
    EXPECT_EQ(pmUnrecordableReason(c.text), c.reason) << c.shown;
  }
}
