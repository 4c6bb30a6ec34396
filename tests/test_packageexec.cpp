/*
 * Checks one package action (pmPackageConfExec) and the lists of actions kept by pmPackageConf,
 * without starting a program. The tests go from parsing the ignore text, through the ordered
 * parameters and copying, to the selectors that pick the actions of one step. A selection holds
 * pointers into the list it was made from, so that list has to stay unchanged for as long as the
 * selection is used.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packageconf.h"

TEST(PackageExec, IgnoreTextIsReadAndWrittenBack) {
  // The text is split at commas and a piece counts by its leading number: "12abc" gives 12, while
  // "x", blanks and 0 drop out. Order and duplicates stay, so "3, 7,x,0,3" comes back as 3,7,3.
  struct Case {
    const char* text;
    const char* codes;
  } cases[] = {{nullptr, ""},       {"", ""},          {"0", ""},
               {"1, 2,3", "1,2,3"}, {"3, 7,x,0,3", "3,7,3"}, {"5,5", "5,5"},
               {" \t9 ,", "9"},     {",,", ""},        {"12abc,  ,4294967295", "12,4294967295"},
               {"x", ""}};
  for (const Case& c : cases) {
    const char* name = c.text ? c.text : "(null)";
    pmPackageConfExec exec("BIN", "run", cPMLIB_STEP_POSTCOPY, c.text);
    // The old content shows that getIgnoreCodes overwrites its argument, also when there are no
    // codes to write.
    std::string out = "stale";
    exec.getIgnoreCodes(out);
    EXPECT_EQ(out, c.codes) << name;
    // Exit value 0 passes with every text here, although 0 is never kept as a code.
    EXPECT_TRUE(exec.is2Ignore(0)) << name;
    EXPECT_FALSE(exec.is2Ignore(6)) << name;
  }

  pmPackageConfExec exec("BIN", "run", cPMLIB_STEP_POSTCOPY, "3, 7,x,0,3");
  EXPECT_TRUE(exec.is2Ignore(3));
  EXPECT_TRUE(exec.is2Ignore(7));
  EXPECT_FALSE(exec.is2Ignore(1));
  EXPECT_FALSE(exec.is2Ignore(0xFFFFFFFF));
}

TEST(PackageExec, ParametersKeepTheirOrderAndGetChecksTheBound) {
  pmPackageConfExec exec(nullptr, nullptr, cPMLIB_STEP_BEFORECOPY, nullptr);
  EXPECT_STREQ(exec.getDir(), "");
  EXPECT_STREQ(exec.getExecFile(), "");
  // The id is otherwise directory, slash and file; with both missing it is empty and not a lone
  // slash.
  EXPECT_STREQ(exec.getId(), "");
  EXPECT_EQ(exec.size(), 0u);
  EXPECT_EQ(exec.get(0), nullptr);

  EXPECT_TRUE(exec.add(pmPackageConfExecParam("--install", nullptr,
                                              pmPackageConfExecParam::cTYPE_VALUE, nullptr,
                                              nullptr)));
  EXPECT_TRUE(exec.add(pmPackageConfExecParam(nullptr, "-d", pmPackageConfExecParam::cTYPE_DIR,
                                              "BIN", "/conf")));
  ASSERT_EQ(exec.size(), 2u);
  EXPECT_STREQ(exec.get(0)->getCmd(), "--install");
  EXPECT_STREQ(exec.get(1)->getOpt(), "-d");
  EXPECT_EQ(exec.get(1)->getType(), pmPackageConfExecParam::cTYPE_DIR);
  EXPECT_STREQ(exec.get(1)->getValue(), "BIN");
  EXPECT_STREQ(exec.get(1)->getAppend(), "/conf");
  // The size is one past the last index, here 2, and gives null like any index on the empty list
  // above.
  EXPECT_EQ(exec.get(exec.size()), nullptr);
}

TEST(PackageExec, CopiesCarryEverythingAndTheirOwnId) {
  pmPackageConfExec src("BIN", "setup.sh", cPMLIB_STEP_FINALPARAMS, "2,4");
  src.setText("eng", "Set up");
  src.getLanguTexts().setLongText("eng", "Sets the tool up");
  src.add(pmPackageConfExecParam("-v", nullptr, pmPackageConfExecParam::cTYPE_VALUE, nullptr,
                                 nullptr));
  EXPECT_STREQ(src.getId(), "BIN/setup.sh");

  pmPackageConfExec copy(src);
  // Every field starts out different from src, so anything the assignment left behind would show,
  // such as code 9 below.
  pmPackageConfExec assigned("ETC", "other", cPMLIB_STEP_NONE, "9");
  assigned = src;
  for (const pmPackageConfExec* e : {&copy, &assigned}) {
    EXPECT_STREQ(e->getId(), "BIN/setup.sh");
    EXPECT_STREQ(e->getDir(), "BIN");
    EXPECT_STREQ(e->getExecFile(), "setup.sh");
    EXPECT_EQ(e->getStep(), cPMLIB_STEP_FINALPARAMS);
    // Stored under "eng" and found under "ENG": the case of the language does not matter.
    EXPECT_EQ(e->getLanguTexts().getText("ENG"), "Set up");
    EXPECT_EQ(e->getLongText("eng"), "Sets the tool up");
    ASSERT_EQ(e->size(), 1u);
    EXPECT_STREQ(e->get(0)->getCmd(), "-v");
    std::string codes;
    e->getIgnoreCodes(codes);
    EXPECT_EQ(codes, "2,4");
    EXPECT_FALSE(e->is2Ignore(9));
  }

  // Assigning through a reference makes this a self-assignment; an operator that cleared its
  // members before copying would lose the parameter and the texts.
  pmPackageConfExec& alias = src;
  src = alias;
  EXPECT_STREQ(src.getId(), "BIN/setup.sh");
  EXPECT_EQ(src.size(), 1u);
  EXPECT_EQ(src.getText("eng"), "Set up");
}

TEST(PackageExec, SelectorsAppendTheActionsOfOneStep) {
  std::vector<pmPackageConfExec> list = {
      pmPackageConfExec("BIN", "a", cPMLIB_STEP_BEFORECOPY, nullptr),
      pmPackageConfExec("BIN", "b", cPMLIB_STEP_POSTCOPY, nullptr),
      pmPackageConfExec("BIN", "c", cPMLIB_STEP_INITIALPARAMS, nullptr),
      pmPackageConfExec("BIN", "d", cPMLIB_STEP_COPYFILES, nullptr),
      pmPackageConfExec("BIN", "e", cPMLIB_STEP_FINALPARAMS, nullptr),
      pmPackageConfExec("BIN", "b", cPMLIB_STEP_POSTCOPY, nullptr),  // same program again
      pmPackageConfExec("BIN", "f", cPMLIB_STEP_NONE, nullptr),
  };
  pmPackageConf conf;
  EXPECT_EQ(conf.setInstallExecs(list), 0);
  ASSERT_EQ(conf.getInstallExecs().size(), 7u);
  const auto& stored = conf.getInstallExecs();

  pmPackageConfExec outside("X", "earlier", cPMLIB_STEP_POSTCOPY, nullptr);
  // The selection is not empty at the start: selectors append and return the new total, so one
  // entry plus the two POSTCOPY actions gives 3.
  pmPackageConf::tExecSelection out = {&outside};
  EXPECT_EQ(pmPackageConf::getPostCopyExecs(stored, out), 3u);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], &outside);
  EXPECT_EQ(out[1], &stored[1]);
  // Both "b" actions are selected, in list order, as equal ids are not merged.
  EXPECT_EQ(out[2], &stored[5]);

  EXPECT_EQ(pmPackageConf::getBeforeCopyExecs(stored, out), 4u);
  EXPECT_EQ(out[3], &stored[0]);
  EXPECT_EQ(pmPackageConf::getFinalizationExecs(stored, out), 5u);
  EXPECT_EQ(out[4], &stored[4]);
  for (const pmPackageConfExec* e : out) {
    EXPECT_NE(e->getStep(), cPMLIB_STEP_INITIALPARAMS);
    EXPECT_NE(e->getStep(), cPMLIB_STEP_COPYFILES);
    EXPECT_NE(e->getStep(), cPMLIB_STEP_NONE);
  }

  // A setter replaces the list, also with a list of its own.
  EXPECT_EQ(conf.setInstallExecs({list[4]}), 0);
  // The pointers in out must not be followed after this replacement, as their elements may be
  // gone.
  ASSERT_EQ(conf.getInstallExecs().size(), 1u);
  EXPECT_STREQ(conf.getInstallExecs()[0].getId(), "BIN/e");
  EXPECT_EQ(conf.setInstallExecs(conf.getInstallExecs()), 0);
  EXPECT_EQ(conf.getInstallExecs().size(), 1u);
  EXPECT_TRUE(conf.getUpdateExecs().empty());
}
