// Package actions run as real child processes: the arguments the program
// receives, the exit-value rules, the runners' choice of actions, and the
// failures to start a child at all, which no ignore list excuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "pmtestutil.h"
#include "tavipmlib.h"
#include "testutil.h"

namespace {

using tavitest::readFile;
using tavitest::writeFile;
using tExec = pmPackageConfExecParam;

const unsigned cRefused = 0xFFFFFFFF;

pmPackageConfParam param(const char* id, const std::string& value, pmLibParamType type) {
  return pmPackageConfParam(id, type, pmPackageConfParam::cFIXED_NONE, cPMLIB_STEP_INITIALPARAMS,
                            value.c_str(), true, tavi::pal::palLanguTexts());
}

class ActionsTest : public ::testing::Test {
 protected:
  ActionsTest() : lib(taviPMLib::getImpl()), out(root / "out.txt") {}

  void SetUp() override {
    ASSERT_EQ(mkdir((root / "bin").c_str(), 0755), 0);
    // Writes its arguments one per line, then a line "--".
    script("record.sh", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + out +
                            "'\necho -- >> '" + out + "'\n");
    script("exit3.sh", "echo exit3 >> '" + out + "'\nexit 3\n");
    script("killed.sh", "kill -9 $$\n");
    writeFile(root / "bin/noexec.sh", "#!/bin/sh\nexit 0\n", 0644);
    writeFile(root / "bin/nointerp.sh", "#!" + root / "no/sh" + " -e\nexit 0\n", 0755);

    conf.addParam(param("INSTALLDIR", root.path(), cPMLIB_PARAM_DIR));
    conf.addParam(param("PORT", "8443", cPMLIB_PARAM_PORT));
    conf.addParam(param("TITLE", "two  words", cPMLIB_PARAM_VALUE));
    conf.addDir(pmPackageConfDir("BIN", "INSTALLDIR", pmPackageConfDir::cPARENT_PARAM, "bin"));
    conf.addDir(pmPackageConfDir("D1", "INSTALLDIR", pmPackageConfDir::cPARENT_PARAM, "opt/app"));
    for (size_t i = 0; i < conf.getParams().size(); ++i)
      values.add(pmPackageParamValue(conf.getParams()[i], conf.getParams()[i].getValue()));
  }

  void script(const std::string& name, const std::string& body) {
    writeFile(root / ("bin/" + name), "#!/bin/sh\n" + body, 0755);
  }

  static pmPackageConfExec action(const char* file, const char* ignore = nullptr,
                                  pmLibPackageStep step = cPMLIB_STEP_POSTCOPY,
                                  const char* dir = "BIN") {
    return pmPackageConfExec(dir, file, step, ignore);
  }

  unsigned exec(const pmPackageConfExec& a) { return lib->execAction(values, conf, a, rec.cb()); }

  // Texts of the messages of one type.
  std::vector<std::string> texts(int type) const {
    std::vector<std::string> found;
    for (const tavitest::RecordedMsg& m : rec.messages)
      if (m.type == type) found.push_back(m.text);
    return found;
  }

  taviPMLib* lib;
  tavitest::TempDir root;
  tavitest::RecordingCallback rec;
  std::string out;
  pmPackageConf conf;
  taviPMLib::tParamValues values;
};

// Quoted values arrive whole and without their quotes, blanks and all; the
// reports show the argument string as built.
TEST_F(ActionsTest, ArgumentsReachTheProgramOnePerValue) {
  pmPackageConfExec a = action("record.sh");
  a.setText("eng", "Configuring the service");
  a.add(tExec(nullptr, "dir", tExec::cTYPE_DIR, "D1", "/conf"));
  a.add(tExec("start", nullptr, tExec::cTYPE_VALUE, "ignored", nullptr));
  a.add(tExec(nullptr, nullptr, tExec::cTYPE_VALUE, "x", nullptr));
  a.add(tExec(nullptr, "port", tExec::cTYPE_PARAM, "PORT", nullptr));
  a.add(tExec(nullptr, nullptr, tExec::cTYPE_PARAM, "PORT", nullptr));  // the id itself
  a.add(tExec(nullptr, "title", tExec::cTYPE_PARAM, "TITLE", nullptr));
  a.add(tExec(nullptr, "n", tExec::cTYPE_VALUE, "say \"hi\"", nullptr));
  a.add(tExec(nullptr, nullptr, tExec::cTYPE_DIR, "BIN", nullptr));
  a.add(tExec("--mode  install", nullptr, tExec::cTYPE_VALUE, nullptr, nullptr));
  a.add(tExec(nullptr, nullptr, tExec::cTYPE_VALUE, "", nullptr));
  ASSERT_EQ(exec(a), 0u) << rec.dump();
  const std::string app = root / "opt/app/conf", bin = root / "bin";
  EXPECT_EQ(readFile(out), "-dir\n" + app + "\nstart\nx\n-port\n8443\nPORT\n-title\ntwo  words\n" +
                               "-n\nsay \"hi\"\n" + bin + "\n--mode\ninstall\n\n--\n");
  ASSERT_EQ(rec.messages.size(), 1u) << rec.dump();
  EXPECT_EQ(rec.messages[0].type, 1);
  EXPECT_EQ(rec.messages[0].text, "Configuring the service");

  // The same arguments on a failing program, to see the string.
  pmPackageConfExec failing = action("exit3.sh");
  for (size_t i = 0; i < 3; ++i) failing.add(*a.get(i));
  failing.add(*a.get(5));
  rec.messages.clear();
  EXPECT_EQ(exec(failing), 3u);
  const std::vector<std::string> errors = texts(4);
  ASSERT_EQ(errors.size(), 1u) << rec.dump();
  EXPECT_EQ(errors[0], "Exit code 3 from " + bin + "/exit3.sh -dir \"" + app +
                           "\" start \"x\" -title \"two  words\" ");
  // No short text: the step is reported empty.
  EXPECT_EQ(rec.messages[0].type, 1);
  EXPECT_EQ(rec.messages[0].text, "");
}

TEST_F(ActionsTest, ExitValuesAgainstTheIgnoreList) {
  // Tolerated: reported, and the next action runs.
  pmPackageConf::tExecList tolerated{action("exit3.sh", "1,3"), action("record.sh")};
  conf.setInstallExecs(tolerated);
  EXPECT_EQ(lib->installExecAfterCopy(values, conf, rec.cb()), 0u) << rec.dump();
  EXPECT_EQ(readFile(out), "exit3\n--\n");
  const std::vector<std::string> tolerance = texts(8);
  ASSERT_EQ(tolerance.size(), 1u) << rec.dump();
  EXPECT_EQ(tolerance[0], "Exit code 3 ignored.");

  // Not tolerated: the runner stops with the exit value.
  unlink(out.c_str());
  rec.messages.clear();
  pmPackageConf::tExecList strict{action("exit3.sh", "4"), action("record.sh")};
  conf.setInstallExecs(strict);
  EXPECT_EQ(lib->installExecAfterCopy(values, conf, rec.cb()), 3u);
  EXPECT_EQ(readFile(out), "exit3\n");
  EXPECT_EQ(texts(4).size(), 1u) << rec.dump();
  EXPECT_TRUE(texts(8).empty());
}

// A program the child cannot run ends it with the error number, a signal
// with its number: both are judged against the ignore list like an exit
// value, so an absent optional tool can be tolerated. A program that did
// not start is said not to have started, and a script whose interpreter
// is missing names that interpreter, not the script that is there.
TEST_F(ActionsTest, StartFailuresAndSignalsAreJudgedLikeExitValues) {
  struct Case {
    const char* file;
    const char* ignore;
    unsigned result;
    std::string message;  // the error, or the tolerance when result is 0
  } cases[] = {
      {"missing.sh", "1,2,126,127", 0,
       "The program " + root / "bin/missing.sh" +
           " could not be started: error 2 (no such file or directory); this is tolerated."},
      {"missing.sh", "1,126,127", 2,
       "Error 2 (no such file or directory) starting " + root / "bin/missing.sh" + " "},
      {"nointerp.sh", "2", 0,
       "The program " + root / "bin/nointerp.sh" + " could not be started: its interpreter " +
           root / "no/sh" + " does not exist; this is tolerated."},
      {"nointerp.sh", nullptr, 2,
       "The program " + root / "bin/nointerp.sh" + " could not be started: its interpreter " +
           root / "no/sh" + " does not exist."},
      {"noexec.sh", "13", 0,
       "The program " + root / "bin/noexec.sh" +
           " could not be started: error 13 (permission denied); this is tolerated."},
      {"noexec.sh", nullptr, 13,
       "Error 13 (permission denied) starting " + root / "bin/noexec.sh" + " "},
      {"killed.sh", "9", 0, "Exit code 9 ignored."},
      {"killed.sh", "2,15", 9, "Exit code 9 from " + root / "bin/killed.sh" + " "},
  };
  for (const Case& c : cases) {
    rec.messages.clear();
    unlink(out.c_str());
    pmPackageConf::tExecList list{action(c.file, c.ignore, cPMLIB_STEP_BEFORECOPY),
                                  action("record.sh", nullptr, cPMLIB_STEP_BEFORECOPY)};
    conf.setRemoveExecs(list);
    EXPECT_EQ(lib->removeExecBeforeCopy(values, conf, rec.cb()), c.result) << c.file;
    const std::vector<std::string> reported = texts(c.result == 0 ? 8 : 4);
    ASSERT_EQ(reported.size(), 1u) << rec.dump();
    EXPECT_EQ(reported[0], c.message);
    EXPECT_TRUE(texts(c.result == 0 ? 4 : 8).empty()) << rec.dump();
    // The next action runs only after a tolerated failure.
    EXPECT_EQ(access(out.c_str(), F_OK) == 0, c.result == 0) << c.file;
  }

  // An argument longer than the system takes: not started, and said so.
  for (const char* ignore : {"7", "2"}) {
    unlink(out.c_str());
    pmPackageConfExec huge = action("record.sh", ignore);
    const std::string word(200000, 'w');
    huge.add(tExec(word.c_str(), nullptr, tExec::cTYPE_VALUE, nullptr, nullptr));
    rec.messages.clear();
    const bool tolerated = std::string(ignore) == "7";
    EXPECT_EQ(exec(huge), tolerated ? 0u : 7u) << rec.dump();
    EXPECT_EQ(rec.has("Error 7 (argument list too long) starting " + root / "bin/record.sh"),
              !tolerated)
        << rec.dump();
    EXPECT_FALSE(access(out.c_str(), F_OK) == 0);
  }

  // Too many arguments: the start itself fails, without a system value,
  // and no ignore list excuses that.
  unlink(out.c_str());
  pmPackageConfExec many = action("record.sh", "4294967295");
  for (int i = 0; i < 127; ++i) many.add(tExec("w", nullptr, tExec::cTYPE_VALUE, nullptr, nullptr));
  rec.messages.clear();
  EXPECT_EQ(exec(many), cRefused);
  ASSERT_EQ(texts(4).size(), 1u) << rec.dump();
  EXPECT_EQ(
      texts(4)[0].rfind("Error 60510 (too many arguments or environment entries) starting ", 0),
      0u)
      << rec.dump();
  EXPECT_FALSE(access(out.c_str(), F_OK) == 0);
}

// A missing program that is a file of the product (one the package places,
// or one the installed entry records) is passed over with a warning, and
// the next action runs; any other missing program is judged as before.
TEST_F(ActionsTest, AMissingProgramOfTheProductsOwnIsPassedOver) {
  pmPackageConf entry;
  entry.addFile(pmPackageConfFile((root / "bin/recorded.sh").c_str(), "BIN", 0, 1, nullptr));
  conf.addFile(pmPackageConfFile("BIN/shipped.sh", "BIN", 0, 1, nullptr));
  struct Case {
    const char* file;
    unsigned result;
  } cases[] = {{"shipped.sh", 0}, {"recorded.sh", 0}, {"other.sh", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    rec.messages.clear();
    unlink(out.c_str());
    conf.setRepairExecs({action(c.file, nullptr, cPMLIB_STEP_BEFORECOPY),
                         action("record.sh", nullptr, cPMLIB_STEP_BEFORECOPY)});
    EXPECT_EQ(lib->repairExecBeforeCopy(values, conf, rec.cb(), &entry), c.result);
    const std::string passed =
        "its program " + root / "bin/" + c.file + ", a file of the product, is missing.";
    EXPECT_EQ(rec.has(passed), c.result == 0) << rec.dump();
    EXPECT_EQ(access(out.c_str(), F_OK) == 0, c.result == 0);
  }
}

TEST_F(ActionsTest, UnresolvedDirectoriesAndParametersStopBeforeTheStart) {
  pmPackageConfExec noDir = action("record.sh", nullptr, cPMLIB_STEP_POSTCOPY, "NODIR");
  pmPackageConfExec noArgDir = action("record.sh");
  noArgDir.add(tExec(nullptr, "d", tExec::cTYPE_DIR, "NODIR", nullptr));
  pmPackageConfExec noParam = action("record.sh");
  noParam.add(tExec(nullptr, "p", tExec::cTYPE_PARAM, "NOPARAM", nullptr));
  pmPackageConfExec emptyParam = action("record.sh");
  emptyParam.add(tExec(nullptr, "p", tExec::cTYPE_PARAM, "", nullptr));
  struct Case {
    const pmPackageConfExec* action;
    std::string message;
  } cases[] = {
      {&noDir, "The directory NODIR is not defined in the package."},
      {&noArgDir, "The directory NODIR is not defined in the package."},
      {&noParam, "The parameter NOPARAM has no value."},
      {&emptyParam, "The parameter  has no value."},
  };
  for (const Case& c : cases) {
    rec.messages.clear();
    EXPECT_EQ(exec(*c.action), cRefused);
    ASSERT_EQ(rec.messages.size(), 2u) << rec.dump();
    EXPECT_EQ(rec.messages[0].type, 1);  // the step comes first
    EXPECT_EQ(rec.messages[1].type, 4);
    EXPECT_EQ(rec.messages[1].text, c.message);
  }
  EXPECT_FALSE(access(out.c_str(), F_OK) == 0);
}

// Each runner takes the actions of its own operation and step only.
TEST_F(ActionsTest, RunnersPickTheirOperationAndStep) {
  const char* const lists[] = {"INSTALL", "UPDATE", "REPAIR", "REMOVE"};
  const pmLibPackageStep steps[] = {cPMLIB_STEP_INITIALPARAMS, cPMLIB_STEP_BEFORECOPY,
                                    cPMLIB_STEP_COPYFILES, cPMLIB_STEP_POSTCOPY,
                                    cPMLIB_STEP_FINALPARAMS};
  pmPackageConf::tExecList execs[4];
  for (int l = 0; l < 4; ++l)
    for (pmLibPackageStep step : steps) {
      pmPackageConfExec a = action("record.sh", nullptr, step);
      a.add(tExec(nullptr, nullptr, tExec::cTYPE_VALUE,
                  (std::string(lists[l]) + "-" + std::to_string(step)).c_str(), nullptr));
      execs[l].push_back(a);
    }
  conf.setInstallExecs(execs[0]);
  conf.setUpdateExecs(execs[1]);
  conf.setRepairExecs(execs[2]);
  conf.setRemoveExecs(execs[3]);
  taviPMLib& l = *lib;
  pmLibCallback* cb = rec.cb();
  struct Case {
    std::function<unsigned()> runner;
    const char* ran;
  } cases[] = {
      {[&] { return l.installExecAfterCopy(values, conf, cb); }, "INSTALL-4"},
      {[&] { return l.installExecAfterFinalization(values, conf, cb); }, "INSTALL-5"},
      {[&] { return l.updateExecBeforeCopy(values, conf, cb); }, "UPDATE-2"},
      {[&] { return l.updateExecAfterCopy(values, conf, cb); }, "UPDATE-4"},
      {[&] { return l.updateExecAfterFinalization(values, conf, cb); }, "UPDATE-5"},
      {[&] { return l.repairExecBeforeCopy(values, conf, cb); }, "REPAIR-2"},
      {[&] { return l.repairExecAfterCopy(values, conf, cb); }, "REPAIR-4"},
      {[&] { return l.repairExecAfterFinalization(values, conf, cb); }, "REPAIR-5"},
      {[&] { return l.removeExecBeforeCopy(values, conf, cb); }, "REMOVE-2"},
  };
  for (const Case& c : cases) {
    unlink(out.c_str());
    EXPECT_EQ(c.runner(), 0u) << c.ran << rec.dump();
    EXPECT_EQ(readFile(out), std::string(c.ran) + "\n--\n");
  }

  // No action of the step: nothing runs, nothing is reported.
  pmPackageConf empty;
  rec.messages.clear();
  EXPECT_EQ(lib->removeExecBeforeCopy(values, empty, rec.cb()), 0u);
  EXPECT_TRUE(rec.messages.empty());
}

// Without a directory the program is looked up beside the running program;
// and an action inherits none of the caller's descriptors.
TEST_F(ActionsTest, ProgramFolderAndInheritedDescriptors) {
  const std::string name = "pm-action-probe-" + std::to_string(getpid()) + ".sh";
  const std::string probe = std::string(TAVI_TEST_DIR) + "/" + name;
  writeFile(probe, "#!/bin/sh\nls /proc/$$/fd >> '" + out + "'\n", 0755);
  const int opened = open(probe.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(opened, 0);
  const int leaked = fcntl(opened, F_DUPFD, 60);  // without close-on-exec
  close(opened);
  ASSERT_GE(leaked, 60);

  EXPECT_EQ(exec(action(name.c_str(), nullptr, cPMLIB_STEP_POSTCOPY, "")), 0u) << rec.dump();
  unlink(probe.c_str());
  close(leaked);
  const std::string listed = "\n" + readFile(out);
  EXPECT_NE(listed.find("\n0\n1\n"), std::string::npos) << listed;
  EXPECT_EQ(listed.find("\n" + std::to_string(leaked) + "\n"), std::string::npos) << listed;
}

}  // namespace
