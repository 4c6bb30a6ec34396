// The package manager library against what a careless or hostile party can
// hand it: packages with absurd configurations, installations that meet each
// other in one database. Everything runs in temporary folders.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "pmtestutil.h"
#include "tavipmlib.h"
#include "testutil.h"

namespace {

using tavitest::RecordingCallback;
using tavitest::TempDir;
using tavitest::readFile;
using tavitest::writeFile;

const unsigned cRefused = 0xFFFFFFFF;

taviPMLib& lib() { return *taviPMLib::getImpl(); }

std::string hostPlatform() {
  std::string p;
  taviPMLib::determineOSPlatform(p);
  return p;
}

// A directory chain as long as a package cares to make it must end in a
// refusal, not in a stack overflow, on the install and the removal road.
TEST(PmHostile, AnEndlessDirectoryChainIsRefused) {
  TempDir work;
  pmPackageConf conf;
  conf.addParam(pmPackageConfParam("ROOT", cPMLIB_PARAM_DIR, pmPackageConfParam::cFIXED_NONE,
                                   cPMLIB_STEP_INITIALPARAMS, work.path().c_str(), true,
                                   tavi::pal::palLanguTexts()));
  conf.addDir(pmPackageConfDir("D0", "ROOT", pmPackageConfDir::cPARENT_PARAM, "d"));
  const int levels = 100000;
  for (int i = 1; i < levels; ++i)
    conf.addDir(pmPackageConfDir(("D" + std::to_string(i)).c_str(),
                                 ("D" + std::to_string(i - 1)).c_str(),
                                 pmPackageConfDir::cPARENT_DIR, "."));
  taviPMLib::tParamValues values;
  values.add(pmPackageParamValue(conf.getParams()[0], work.path().c_str()));

  RecordingCallback rec;
  std::string out;
  // A chain of a sensible length still resolves.
  EXPECT_EQ(lib().evalInstallDir(values, conf, "D255", out, rec.cb()), 0u) << rec.dump();
  EXPECT_EQ(out, work / "d");

  const std::string last = "D" + std::to_string(levels - 1);
  EXPECT_EQ(lib().evalInstallDir(values, conf, last.c_str(), out, rec.cb()), cRefused);
  EXPECT_TRUE(rec.has("chain of parent directories is longer")) << rec.dump();
  RecordingCallback removal;
  EXPECT_EQ(lib().evalInstalledDir(conf, last.c_str(), out, removal.cb()), cRefused);
  EXPECT_TRUE(removal.has("chain of parent directories is longer")) << removal.dump();
}

}  // namespace
