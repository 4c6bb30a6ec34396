// The installation entry's path as every command reads it, and entry
// writes that fail. A database path through a link followed by ".." means
// where the system leads it for install, list and remove alike; an entry
// that cannot be written says why: the OS error with its text, or the name
// the entry cannot record, refused before anything is placed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pminstallfixture.h"
#include "pmmessage.h"

namespace {

using tavitest::exists;
using tavitest::readFile;
using tavitest::RecordingCallback;
using tavitest::tmpfsMount;

std::string quoted(const std::string& text) { return "'" + text + "'"; }

class PmEntryPaths : public PmInstall {
 protected:
  // tavipm with args, run in the test's folder; its output.
  std::string tavipm(const std::string& args, int& status, const std::string& input = "") {
    return tavitest::run("cd " + quoted(work.path()) + " && printf " + quoted(input) + " | '" +
                             TAVI_BIN_DIR "/tavipm' " + args + " 2>&1",
                         &status);
  }
};

// L leads to real/sub, so L/.. is real, not the test's folder: the entry
// and the files are where the system puts L/../pmdb and L/../inst, and
// every command finds them there.
TEST_F(PmEntryPaths, ALinkFollowedByAParentStepMeansOneFolderForEveryCommand) {
  publish(basic());
  ASSERT_EQ(tavitest::run("mkdir -p " + quoted(work / "real/sub")), "");
  ASSERT_EQ(::symlink("real/sub", (work / "L").c_str()), 0);
  const std::string before = tavitest::tree(work / "real");
  const std::string entryName = "app/app_" + hostPlatform() + ".tpm-install";
  const std::string db = "-db L/../pmdb";

  int status = -1;
  std::string output =
      tavipm("install app -repo " + quoted(repo()) + " " + db, status, "L/../inst\\nyes\\n");
  ASSERT_EQ(status, 0) << output;
  EXPECT_TRUE(exists(work / ("real/pmdb/" + entryName))) << output;
  EXPECT_EQ(readFile(work / "real/inst/readme.txt"), "read me V1R0B0\n");
  EXPECT_FALSE(exists(work / "pmdb"));
  EXPECT_FALSE(exists(work / "inst"));

  output = tavipm("list " + db, status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("app"), std::string::npos) << output;
  EXPECT_EQ(output.find("not installed"), std::string::npos) << output;

  output = tavipm("remove app " + db, status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_FALSE(exists(work / ("real/pmdb/" + entryName))) << output;
  EXPECT_FALSE(exists(work / "real/inst")) << output;
  tavitest::run("rm -rf " + quoted(work / "real/pmdb"));
  EXPECT_EQ(tavitest::tree(work / "real"), before);
}

// An entry that cannot be written names why, and nothing is left.
TEST_F(PmEntryPaths, AnEntryThatCannotBeWrittenSaysWhy) {
  struct tCase {
    const char* what;
    std::function<void(RecordingCallback&)> prepare;
    std::string said;
  };
  // An answer that is not UTF-8 is refused at its question, and so is a
  // relative answer, made absolute there, in a folder whose name is not
  // UTF-8; nothing is placed.
  const std::string latin1 = work / "r\xe9p";
  ASSERT_EQ(::mkdir(latin1.c_str(), 0755), 0);
  char* cwd = ::getcwd(nullptr, 0);
  ASSERT_NE(cwd, nullptr);
  const std::string home(cwd);
  ::free(cwd);
  std::unique_ptr<tmpfsMount> full;
  const std::vector<tCase> cases = {
      {"a database on a full file system",
       [&](RecordingCallback&) {
         full.reset(new tmpfsMount(db(), "64k"));
         ASSERT_TRUE(full->mounted()) << "no tmpfs can be mounted here";
         tavitest::run("dd if=/dev/zero of=" + quoted(db() + "/fill") + " bs=4k 2>/dev/null");
       },
       "Error 28 (no space left on device) writing " + entry() + "."},
      {"an installation folder whose name is not UTF-8",
       [&](RecordingCallback& rec) {
         ASSERT_EQ(::chdir(latin1.c_str()), 0);
         rec.onRequestFn = [&](pmLibPackageStep step, pmLibCallbackRequest* request) {
           if (step != cPMLIB_STEP_INITIALPARAMS) return 0u;
           return request->setAPI(request, step, 0, "inst") == 0 ? 0u : 1u;
         };
       },
       "The answer " + pmPrintableName(latin1 + "/inst") + " for Folder is not UTF-8 and cannot be recorded"},
      {"an answer that is not UTF-8",
       [&](RecordingCallback& rec) {
         rec.onRequestFn = [&](pmLibPackageStep step, pmLibCallbackRequest* request) {
           if (step != cPMLIB_STEP_INITIALPARAMS) return 0u;
           return request->setAPI(request, step, 0, (latin1 + "/inst").c_str()) == 0 ? 0u : 1u;
         };
       },
       "The answer " + pmPrintableName(latin1 + "/inst") + " for Folder is not UTF-8 and cannot be recorded"},
  };
  publish(basic());
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingCallback rec;
    c.prepare(rec);
    const std::string before = tavitest::tree(work / "root") + tavitest::tree(latin1);
    EXPECT_NE(install(rec), 0u) << rec.dump();
    EXPECT_TRUE(::chdir(home.c_str()) == 0);
    EXPECT_TRUE(rec.has(c.said)) << rec.dump();
    EXPECT_EQ(tavitest::tree(work / "root") + tavitest::tree(latin1), before) << rec.dump();
    EXPECT_FALSE(exists(entry()));
    EXPECT_FALSE(exists(db() + "/app"));
    full.reset();
    EXPECT_TMP_EMPTY();
  }
}

// A relative folder that no answer set (the default of a caller that asks
// nothing, of a parameter an update adds) is taken as the folder below the
// working folder, once: the files, every action and the entry name it.
TEST_F(PmEntryPaths, ARelativeDefaultTakenWithoutAnAnswerIsOneAbsoluteFolder) {
  char* cwd = ::getcwd(nullptr, 0);
  ASSERT_NE(cwd, nullptr);
  const std::string home(cwd);
  ::free(cwd);
  ASSERT_EQ(::chdir(work.path().c_str()), 0);
  const std::string args = work / "args";
  auto action = [&](const char* operation, const char* param) {
    return std::string("<") + operation + "><EXEC DIR=\"BIN\" FILE=\"args.sh\" STEP=\"POSTCOPY\">"
           "<PARAM OPT=\"dir\" TYPE=\"VALUE\" VALUE=\"" + param + "\"/></EXEC></" + operation + ">";
  };
  Package v1 = basic();
  v1.paramValue = "root/rel";
  v1.files["BIN/args.sh"] =
      "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done >> '" + args + "'\n";
  v1.actions = action("INSTALL", "INSTALLDIR");
  Package v2 = v1;
  v2.v = 2;
  v2.extraParams = "<PARAM ID=\"DATA\" TYPE=\"DIR\" VALUE=\"data/rel\"/>";
  v2.actions = action("UPDATE", "DATA");
  RecordingCallback rec;  // asks nothing: every default is kept
  publish(v1);
  EXPECT_EQ(install(rec), 0u) << rec.dump();
  publish(v2);
  EXPECT_EQ(update(rec), 0u) << rec.dump();
  EXPECT_TRUE(::chdir(home.c_str()) == 0);
  EXPECT_EQ(readFile(args), "[-dir]\n[" + work / "root/rel" + "]\n[-dir]\n[" + work / "data/rel" +
                                "]\n");
  EXPECT_EQ(readFile(work / "root/rel/readme.txt"), "read me V1R0B0\n");
  pmPackageConf recorded;
  ASSERT_EQ(pmPackageConf::parse(entry().c_str(), recorded), 0u);
  ASSERT_NE(recorded.getParams().lookup("DATA"), nullptr);
  EXPECT_EQ(std::string(recorded.getParams().lookup("DATA")->getValue()), work / "data/rel");
  EXPECT_EQ(remove(rec), 0u) << rec.dump();
  EXPECT_FALSE(exists(work / "root/rel"));
}

}  // namespace
