// Install, update, patch, repair and remove end to end: packages built with
// python's zipfile in a folder repository, installed into a temporary root
// with a temporary database and a temporary TMPDIR that must be empty again
// after every operation.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "pal/palexception.h"
#include "pminstallfixture.h"

namespace {

TEST_F(PmInstall, InstallsTheCurrentVersionAndRefusesASecondInstall) {
  Package p = basic(1, 0, 0);
  publish(p);
  Package current = basic(1, 0, 2);
  current.actions = "<INSTALL><EXEC DIR=\"BIN\" FILE=\"setup.sh\" STEP=\"POSTCOPY\">"
                    "<TEXTS><SHORTTEXT ID=\"ENG\">Setting up</SHORTTEXT></TEXTS>"
                    "<PARAM CMD=\"installed\"/></EXEC></INSTALL>";
  current.files["BIN/setup.sh"] = "#!/bin/sh\necho \"$@\" > '" + (work / "setup.marker") + "'\n";
  publish(current);

  RecordingCallback rec;
  ASSERT_EQ(install(rec, ""), 0u) << rec.dump();
  EXPECT_TRUE(rec.has("Current version of app in the repository: V1R0B2.")) << rec.dump();
  EXPECT_TRUE(rec.has("Installing package app...")) << rec.dump();
  EXPECT_TRUE(rec.has("Setting up")) << rec.dump();
  EXPECT_TRUE(rec.has("Package app installed.")) << rec.dump();
  EXPECT_EQ(readFile(app() + "/readme.txt"), "read me V1R0B2\n");
  EXPECT_EQ(readFile(app() + "/bin/tool"), current.files["BIN/tool"]);
  EXPECT_EQ(readFile(app() + "/doc/guide.txt"), "guide\n");
  EXPECT_EQ(readFile(work / "setup.marker"), "installed\n");
  EXPECT_EQ(installedVersion(), "V1R0B2");
  EXPECT_TMP_EMPTY();

  // The entry records the installed files with their checksums.
  pmPackageConf conf;
  ASSERT_EQ(pmPackageConf::parse(entry().c_str(), conf), 0u);
  EXPECT_EQ(conf.getNoOfFiles(), 4u);

  writeFile(app() + "/readme.txt", "mine\n");
  RecordingCallback again;
  EXPECT_EQ(install(again), PMLIB_REFUSED) << again.dump();
  EXPECT_TRUE(again.has("Package app is already installed (V1R0B2).")) << again.dump();
  EXPECT_TRUE(again.has("Installing app failed.")) << again.dump();
  EXPECT_EQ(readFile(app() + "/readme.txt"), "mine\n");
  EXPECT_TMP_EMPTY();
}

TEST_F(PmInstall, TheClientChoosesAParameterValueAtTheRequest) {
  publish(basic());
  const std::string elsewhere = work / "root/elsewhere";
  RecordingCallback rec;
  std::vector<std::string> seen;
  rec.onRequestFn = [&](pmLibPackageStep step, pmLibCallbackRequest* request) -> unsigned {
    for (size_t i = 0; i < request->sizeAPI(request, step); ++i) {
      pmLibCallbackParam* param = request->getAPI(request, step, i);
      seen.push_back(param->getParamTextAPI(param, "eng") + std::string("=") +
                     param->getParamValueAPI(param));
    }
    if (step == cPMLIB_STEP_INITIALPARAMS) {
      EXPECT_EQ(request->setAPI(request, step, 0, elsewhere.c_str()), 0u);
    }
    return 0;
  };
  ASSERT_EQ(install(rec, "V1R0B0"), 0u) << rec.dump();
  EXPECT_EQ(rec.requestSteps,
            (std::vector<pmLibPackageStep>{cPMLIB_STEP_INITIALPARAMS, cPMLIB_STEP_FINALPARAMS}));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0], "Folder=" + app());
  EXPECT_EQ(readFile(elsewhere + "/readme.txt"), "read me V1R0B0\n");
  EXPECT_FALSE(exists(app()));
  // The entry keeps the chosen value, so remove finds the files again.
  pmPackageConf conf;
  ASSERT_EQ(pmPackageConf::parse(entry().c_str(), conf), 0u);
  ASSERT_NE(conf.getParams().lookup("INSTALLDIR"), nullptr);
  EXPECT_EQ(std::string(conf.getParams().lookup("INSTALLDIR")->getValue()), elsewhere);
  EXPECT_TMP_EMPTY();
}

TEST_F(PmInstall, ACancelledRequestTouchesNothing) {
  publish(basic());
  for (pmLibPackageStep step : {cPMLIB_STEP_INITIALPARAMS}) {
    RecordingCallback rec;
    rec.onRequestFn = [&](pmLibPackageStep s, pmLibCallbackRequest*) -> unsigned {
      return s == step ? 7u : 0u;
    };
    EXPECT_EQ(install(rec), 7u) << rec.dump();
    EXPECT_TRUE(rec.has("Installing app failed.")) << rec.dump();
    EXPECT_FALSE(rec.has("Installing package app...")) << rec.dump();
  }
  EXPECT_FALSE(exists(app()));
  EXPECT_FALSE(exists(entry()));
  EXPECT_TMP_EMPTY();
}

// A run that records nothing leaves nothing it made for the database: a
// mistyped database path gets no folders, and a database folder that was
// there before stays, without a lock file it did not have.
TEST_F(PmInstall, ARunThatRecordsNothingLeavesNoDatabaseBehind) {
  publish(basic());
  const std::string missing = work / "typo/dbb/db";
  const std::string empty = work / "empty-db";
  ASSERT_EQ(::mkdir(empty.c_str(), 0755), 0);
  writeFile(work / "a-file", "not a folder\n");
  auto installWith = [this](const std::string& dbDir, const char* version, unsigned stop,
                            const std::string& folder, RecordingCallback& rec) {
    rec.onRequestFn = [stop, folder](pmLibPackageStep step, pmLibCallbackRequest* request) {
      if (step != cPMLIB_STEP_INITIALPARAMS) return 0u;
      if (!folder.empty()) request->setAPI(request, step, 0, folder.c_str());
      return stop;
    };
    return lib().getInterface()->install("app", version, nullptr, repo().c_str(), nullptr,
                                         nullptr, dbDir.c_str(), rec.cb());
  };
  struct tCase {
    const char* what;
    std::function<uint32_t(const std::string& dbDir, RecordingCallback&)> run;
  };
  const std::vector<tCase> cases = {
      {"stopped at the first question",
       [&](const std::string& d, RecordingCallback& rec) {
         return installWith(d, nullptr, 7, "", rec);
       }},
      {"a version the repository lacks",
       [&](const std::string& d, RecordingCallback& rec) {
         return installWith(d, "V9R9B9", 0, "", rec);
       }},
      // The entry is written before the first folder is made, and goes again.
      {"an installation folder below a file",
       [&](const std::string& d, RecordingCallback& rec) {
         return installWith(d, nullptr, 0, work / "a-file/app", rec);
       }},
      {"update of a product not installed",
       [&](const std::string& d, RecordingCallback& rec) {
         return lib().getInterface()->update("app", nullptr, nullptr, repo().c_str(), nullptr,
                                             nullptr, d.c_str(), rec.cb());
       }},
      {"remove of a product not installed",
       [&](const std::string& d, RecordingCallback& rec) {
         return lib().getInterface()->remove("app", nullptr, d.c_str(), rec.cb());
       }},
  };
  for (const tCase& c : cases) {
    for (const std::string& dbDir : {missing, empty}) {
      SCOPED_TRACE(std::string(c.what) + " in " + dbDir);
      const std::string before = tavitest::tree(work.path());
      RecordingCallback rec;
      EXPECT_NE(c.run(dbDir, rec), 0u) << rec.dump();
      EXPECT_EQ(tavitest::tree(work.path()), before) << rec.dump();
    }
  }

  // The next install makes the database again and keeps it.
  RecordingCallback rec;
  ASSERT_EQ(installWith(missing, nullptr, 0, "", rec), 0u) << rec.dump();
  EXPECT_TRUE(exists(missing + "/.tpm-lock"));
  EXPECT_TRUE(exists(missing + "/app"));
}

TEST_F(PmInstall, AnInstallerPrerequisiteNewerThanThisManagerIsRefused) {
  struct Case {
    const char* ver;
    const char* rel;
    const char* build;
    bool holds;
    const char* key;
  };
  const Case cases[] = {
      {"0", "8", "4057", true, ""},
      {"0", "7", "99999", true, ""},
      {"0", "8", "4058", false, "V0R8B4058"},
      {"0", "9", "0", false, "V0R9B0"},
      {"1", "0", "0", false, "V1R0B0"},
      // Numbers that are not plain decimal or do not fit 32 bits are no
      // version: they fail, shown as the 0 they read as.
      {"4294967296", "0", "0", false, "V0R0B0"},
      {"99999999999", "0", "0", false, "V0R0B0"},
      {"0x10", "0", "0", false, "V0R0B0"},
      {"0", "8", "+1", false, "V0R8B1"},
  };
  unsigned build = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ver) + "." + c.rel + "." + c.build);
    Package p = basic(1, 0, ++build);
    p.deps = "<DEPENDENCY ID=\"tavipm\" TYPE=\"INSTALLER\" VER=\"" + std::string(c.ver) +
             "\" REL=\"" + c.rel + "\" BUILD=\"" + c.build + "\"/>";
    publish(p);
    RecordingCallback rec;
    const uint32_t rc = install(rec, vtext(1, 0, build).c_str());
    if (c.holds) {
      EXPECT_EQ(rc, 0u) << rec.dump();
      RecordingCallback gone;
      ASSERT_EQ(remove(gone), 0u) << gone.dump();
    } else {
      EXPECT_EQ(rc, PMLIB_REFUSED) << rec.dump();
      EXPECT_TRUE(rec.has("needs the package manager version RELEASE_" + hostPlatform() + "_" +
                          c.key))
          << rec.dump();
      EXPECT_FALSE(exists(app()));
      EXPECT_FALSE(exists(entry()));
    }
    EXPECT_TMP_EMPTY();
  }
}

TEST_F(PmInstall, APackageThatIsNotWhatItsNameSaysIsRefusedBeforeCopying) {
  struct Case {
    const char* what;
    Package package;
  };
  Package otherVersion = basic(1, 0, 0);
  Package otherProduct = basic(1, 0, 1);
  otherProduct.product = "other";
  Package otherPlatform = basic(1, 0, 2);
  otherPlatform.platform = hostPlatform() == "LIN64" ? "LIN32" : "LIN64";
  const Case cases[] = {{"version", otherVersion}, {"product", otherProduct},
                        {"platform", otherPlatform}};
  unsigned build = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string claimed = vtext(1, 0, build++);
    publish(c.package, claimed);
    RecordingCallback rec;
    EXPECT_EQ(install(rec, claimed.c_str()), PMLIB_REFUSED) << rec.dump();
    EXPECT_TRUE(rec.has("app_RELEASE_" + hostPlatform() + "_" + claimed + ".tpmz holds the package"))
        << rec.dump();
    EXPECT_FALSE(rec.has("Installing package app...")) << rec.dump();
    EXPECT_TRUE(rec.requestSteps.empty());
    EXPECT_FALSE(exists(app()));
    EXPECT_FALSE(exists(entry()));
    EXPECT_FALSE(exists(db() + "/other"));
    EXPECT_TMP_EMPTY();
  }
}

TEST_F(PmInstall, FailuresOnTheWayToThePackageLeaveNoTemporaryFolder) {
  publish(basic());
  // A version the repository does not hold, and a package file that is no zip.
  RecordingCallback missing;
  EXPECT_NE(install(missing, "V9R9B9"), 0u);
  EXPECT_TRUE(missing.has("Installing app failed.")) << missing.dump();
  EXPECT_TMP_EMPTY();

  writeFile(repo() + "/app/app_RELEASE_" + hostPlatform() + "_V1R0B0.tpmz", "not a zip");
  RecordingCallback broken;
  EXPECT_NE(install(broken), 0u);
  EXPECT_TRUE(broken.has("Installing app failed.")) << broken.dump();
  EXPECT_FALSE(exists(entry()));
  EXPECT_TMP_EMPTY();

  // A package without its configuration file.
  tavitest::run("mkdir -p '" + (work / "bare") + "' && echo x > '" + (work / "bare/x") + "'");
  tavitest::run("python3 '" + (work / "zip.py") + "' '" + (work / "bare") + "' '" + repo() +
                "/app/app_RELEASE_" + hostPlatform() + "_V1R0B0.tpmz'");
  RecordingCallback bare;
  EXPECT_NE(install(bare), 0u);
  EXPECT_TRUE(bare.has("Reading the package configuration")) << bare.dump();
  EXPECT_TMP_EMPTY();

  // Names that would lead out of the folders they are joined to.
  for (const char* name : {"../app", "a/b", "..", ""}) {
    RecordingCallback bad;
    EXPECT_EQ(lib().getInterface()->install(name, nullptr, nullptr, repo().c_str(), nullptr,
                                            nullptr, db().c_str(), bad.cb()),
              PMLIB_REFUSED)
        << name;
    EXPECT_TRUE(bad.has("is not a single file name")) << bad.dump();
  }
  RecordingCallback badVersion;
  EXPECT_EQ(install(badVersion, "../../V1R0B0"), PMLIB_REFUSED);
  EXPECT_TMP_EMPTY();
}

TEST_F(PmInstall, TheTemporaryFolderIsOwnerOnlyAndGoesAlsoWhenTheWorkThrows) {
  RecordingCallback rec;
  std::string seen;
  struct stat st;
  EXPECT_THROW(lib().runInTempDir(rec.cb(),
                                  [&](const std::string& t) -> uint32_t {
                                    // The work gets a path through the open folder.
                                    char* named = ::realpath(t.c_str(), nullptr);
                                    EXPECT_NE(named, nullptr);
                                    if (named) seen = named;
                                    std::free(named);
                                    EXPECT_EQ(::stat(t.c_str(), &st), 0);
                                    mkdir((t + "/sub").c_str(), 0755);
                                    writeFile(t + "/sub/f", "x");
                                    throw tavi::pal::palException(tavi::pal::cERR_FILE_WRITE, 5);
                                  }),
               tavi::pal::palException);
  char* base = ::realpath(tmp().c_str(), nullptr);
  ASSERT_NE(base, nullptr);
  const std::string realTmp = base;
  std::free(base);
  EXPECT_EQ(seen.rfind(realTmp + "/tPM", 0), 0u) << seen;
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(exists(seen));
  EXPECT_TMP_EMPTY();

  // An empty TMPDIR is no folder: /tmp is taken.
  setenv("TMPDIR", "", 1);
  std::string fallback;
  ASSERT_EQ(lib().createTempDir(fallback, rec.cb()), 0u);
  EXPECT_EQ(fallback.rfind("/tmp/tPM", 0), 0u) << fallback;
  ::rmdir(fallback.c_str());
  EXPECT_FALSE(exists(fallback));

  // A TMPDIR that does not exist: the creation's error, reported.
  setenv("TMPDIR", (work / "missing").c_str(), 1);
  std::string out;
  EXPECT_EQ(lib().createTempDir(out, rec.cb()), static_cast<uint32_t>(ENOENT));
  EXPECT_TRUE(rec.has("Error 2 (no such file or directory) creating the temporary directory " + (work / "missing/tPM")))
      << rec.dump();
  bool ran = false;
  EXPECT_EQ(lib().runInTempDir(rec.cb(), [&](const std::string&) -> uint32_t {
    ran = true;
    return 0;
  }), static_cast<uint32_t>(ENOENT));
  EXPECT_FALSE(ran);
}

TEST_F(PmInstall, UpdateReplacesTheInstalledVersion) {
  Package v1 = basic(1, 0, 0);
  v1.files["APP/old-only.txt"] = "old\n";
  publish(v1);
  RecordingCallback rec;
  ASSERT_EQ(install(rec), 0u) << rec.dump();
  writeFile(app() + "/doc/guide.txt", "my notes\n");

  // The same version is no update.
  RecordingCallback same;
  EXPECT_EQ(update(same), PMLIB_REFUSED) << same.dump();
  EXPECT_TRUE(same.has("not older than V1R0B0")) << same.dump();
  EXPECT_TRUE(same.has("Updating app failed.")) << same.dump();
  EXPECT_TMP_EMPTY();

  Package v2 = basic(2, 1, 0);
  v2.files["APP/new-only.txt"] = "new\n";
  v2.actions = "<UPDATE><EXEC DIR=\"BIN\" FILE=\"after.sh\" STEP=\"POSTCOPY\">"
               "<PARAM CMD=\"updated\"/></EXEC></UPDATE>";
  v2.files["BIN/after.sh"] = "#!/bin/sh\necho \"$@\" > '" + (work / "update.marker") + "'\n";
  publish(v2);
  RecordingCallback up;
  ASSERT_EQ(update(up), 0u) << up.dump();
  EXPECT_TRUE(up.has("Current version of app in the repository: V2R1B0.")) << up.dump();
  EXPECT_TRUE(up.has("Installed version of app: V1R0B0.")) << up.dump();
  EXPECT_TRUE(up.has("Updating package app...")) << up.dump();
  EXPECT_TRUE(up.has("Package app updated.")) << up.dump();
  EXPECT_EQ(installedVersion(), "V2R1B0");
  EXPECT_EQ(readFile(app() + "/readme.txt"), "read me V2R1B0\n");
  EXPECT_EQ(readFile(app() + "/new-only.txt"), "new\n");
  EXPECT_FALSE(exists(app() + "/old-only.txt"));
  EXPECT_EQ(readFile(work / "update.marker"), "updated\n");
  // The edited file was not removed as old; the new one replaced it and the
  // user's content is in the backup.
  EXPECT_TRUE(up.has("guide.txt was changed after installation")) << up.dump();
  EXPECT_EQ(readFile(app() + "/doc/guide.txt"), "guide\n");
  EXPECT_EQ(readFile(app() + "/doc/guide.txt-tpm-backup"), "my notes\n");
  EXPECT_TMP_EMPTY();

  // An older version asked for by name is refused before anything is fetched.
  RecordingCallback older;
  EXPECT_EQ(update(older, "V1R0B0"), PMLIB_REFUSED);
  EXPECT_TRUE(older.has("not older than V1R0B0")) << older.dump();
  EXPECT_EQ(installedVersion(), "V2R1B0");

  // A product without an entry: the read's failure, not a refusal.
  RecordingCallback none;
  EXPECT_NE(lib().getInterface()->update("nothing", nullptr, nullptr, repo().c_str(), nullptr,
                                         nullptr, db().c_str(), none.cb()),
            0u);
  EXPECT_TRUE(none.has("Package nothing is not installed.")) << none.dump();
  EXPECT_TMP_EMPTY();
}

// The user's edit of a configuration file, through update, patch, another
// update and remove: each says where the edit is, and no folder the
// operation fills again, or that holds only folders that stay, is said to
// stay for kept files.
TEST_F(PmInstall, AnEditedFileIsNamedWhereItIsThroughUpdatePatchAndRemove) {
  auto withConf = [this](unsigned v, unsigned b, bool conf) {
    Package p = basic(v, 0, b);
    if (conf) p.files["APP/etc/greeter.conf"] = "greeting=hello " + vtext(v, 0, b) + "\n";
    return p;
  };
  publish(withConf(1, 0, true));
  RecordingCallback rec;
  ASSERT_EQ(install(rec), 0u) << rec.dump();
  const std::string conf = app() + "/etc/greeter.conf";
  const std::string stays = " stays: it holds files that are kept.";
  writeFile(conf, "my edit\n");

  publish(withConf(2, 0, true));
  RecordingCallback up;
  ASSERT_EQ(update(up, "V2R0B0"), 0u) << up.dump();
  EXPECT_TRUE(up.has("The file " + conf + " was changed after installation; your version is "
                     "kept as " + conf + "-tpm-backup."))
      << up.dump();
  EXPECT_FALSE(up.has("it is kept.")) << up.dump();
  EXPECT_FALSE(up.has(stays)) << up.dump();
  EXPECT_EQ(readFile(conf), "greeting=hello V2R0B0\n");
  EXPECT_EQ(readFile(conf + "-tpm-backup"), "my edit\n");

  publish(withConf(2, 1, true));
  RecordingCallback patched;
  ASSERT_EQ(patch(patched), 0u) << patched.dump();
  EXPECT_FALSE(patched.has("kept")) << patched.dump();
  EXPECT_EQ(readFile(conf), "greeting=hello V2R0B1\n");

  // A version without the file: the edit stays at its path, and so does
  // its folder, which the new version does not use.
  writeFile(conf, "my second edit\n");
  publish(withConf(3, 0, false));
  RecordingCallback without;
  ASSERT_EQ(update(without, "V3R0B0"), 0u) << without.dump();
  EXPECT_TRUE(without.has("The file " + conf + " was changed after installation; it is kept."))
      << without.dump();
  EXPECT_TRUE(without.has("The directory " + app() + "/etc" + stays)) << without.dump();
  EXPECT_FALSE(without.has("The directory " + app() + stays)) << without.dump();
  EXPECT_EQ(readFile(conf), "my second edit\n");

  RecordingCallback gone;
  ASSERT_EQ(remove(gone), 0u) << gone.dump();
  EXPECT_TRUE(gone.has("The directory " + app() + "/etc" + stays)) << gone.dump();
  EXPECT_FALSE(gone.has("The directory " + app() + stays)) << gone.dump();
  EXPECT_EQ(tavitest::run("cd '" + app() + "' && find . | LC_ALL=C sort"),
            ".\n./etc\n./etc/greeter.conf\n./etc/greeter.conf-tpm-backup\n");
  EXPECT_TMP_EMPTY();
}

TEST_F(PmInstall, AnUpdateStoppedAfterTheOldFilesWentSaysWhatWasLeft) {
  // The root fits the first version, not the second's large file, copied
  // first: the full disk is met only by the copy, once the old files went.
  tavitest::tmpfsMount small(work / "root", "64k");
  if (!small.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  publish(basic(1, 0, 0));
  RecordingCallback rec;
  ASSERT_EQ(install(rec), 0u) << rec.dump();
  Package v2 = basic(1, 1, 0);
  v2.files["APP/aaaa"] = std::string(256 * 1024, 'a');
  publish(v2);

  RecordingCallback up;
  const uint32_t rc = update(up);
  EXPECT_NE(rc, 0u);
  EXPECT_NE(rc, PMLIB_REFUSED);
  EXPECT_TRUE(up.has("Updating app stopped after the unchanged files of V1R0B0 were removed and 0 "
                     "of 4 files of V1R1B0 were copied; the installation database records the "
                     "files left on disk."))
      << up.dump();
  EXPECT_TRUE(up.has("Updating app failed.")) << up.dump();
  ASSERT_FALSE(up.messages.empty());
  EXPECT_EQ(up.messages.back().text,
            "app is recorded as partly updated: tavipm repair app completes it, tavipm remove "
            "app removes it.");
  EXPECT_FALSE(exists(app() + "/readme.txt"));
  // The entry names the new version and no file, as the disk holds none.
  EXPECT_EQ(installedVersion(), "V1R1B0");
  pmPackageConf conf;
  ASSERT_EQ(pmPackageConf::parse(entry().c_str(), conf), 0u);
  EXPECT_EQ(conf.getNoOfFiles(), 0u);
  EXPECT_TMP_EMPTY();
}

// A failure says what it leaves: a product recorded as partly installed,
// the folders that stay and why, and files by the names the user knows.
TEST_F(PmInstall, WhatAFailureLeavesIsNamed) {
  Package p = basic();
  p.actions = "<INSTALL><EXEC DIR=\"BIN\" FILE=\"fail.sh\" STEP=\"POSTCOPY\">"
              "<PARAM CMD=\"x\"/></EXEC></INSTALL>";
  p.files["BIN/fail.sh"] = "#!/bin/sh\nexit 1\n";
  publish(p);
  RecordingCallback rec;
  EXPECT_EQ(install(rec), 1u) << rec.dump();
  ASSERT_FALSE(rec.messages.empty());
  EXPECT_EQ(rec.messages.back().text,
            "app is recorded as partly installed: tavipm repair app completes it, tavipm remove "
            "app removes it.");

  writeFile(app() + "/doc/guide.txt", "my own notes\n");
  RecordingCallback gone;
  EXPECT_EQ(remove(gone), 0u) << gone.dump();
  EXPECT_TRUE(gone.has("The directory " + app() + "/doc stays: it holds files that are kept."))
      << gone.dump();
  EXPECT_FALSE(gone.has("could not be removed")) << gone.dump();
  EXPECT_FALSE(gone.has("partly")) << gone.dump();

  // A file the package names but does not hold: the message names the
  // package and the file in it, not the folder it was unpacked into.
  Package missing = basic(1, 0, 1);
  missing.extraFiles = "<FILE SOURCE=\"APP/absent.txt\" TARGET=\"APP\" CRC=\"0\" FILESIZE=\"1\"/>";
  publish(missing);
  RecordingCallback failed;
  EXPECT_NE(install(failed, "V1R0B1"), 0u) << failed.dump();
  EXPECT_TRUE(failed.has("The file APP/absent.txt of the package app_RELEASE_" + hostPlatform() +
                         "_V1R0B1.tpmz does not match the package's record of it: it is "
                         "missing.")) << failed.dump();
  EXPECT_FALSE(failed.has("/tPM")) << failed.dump();
  EXPECT_FALSE(failed.has("/proc/self/fd")) << failed.dump();
  EXPECT_TMP_EMPTY();
}

TEST_F(PmInstall, PatchTakesTheLastBuildOfTheInstalledVersionNumber) {
  publish(basic(1, 0, 0));
  RecordingCallback rec;
  ASSERT_EQ(install(rec, "V1R0B0"), 0u) << rec.dump();
  publish(basic(1, 0, 5));
  publish(basic(1, 2, 0));
  publish(basic(2, 0, 0));

  RecordingCallback p1;
  ASSERT_EQ(patch(p1), 0u) << p1.dump();
  EXPECT_TRUE(p1.has("Current version of app in the repository: V1R2B0.")) << p1.dump();
  EXPECT_TRUE(p1.has("Package app patched.")) << p1.dump();
  EXPECT_EQ(installedVersion(), "V1R2B0");
  EXPECT_EQ(readFile(app() + "/readme.txt"), "read me V1R2B0\n");
  EXPECT_TMP_EMPTY();

  // Already at the last patch: fetched, compared, refused.
  RecordingCallback p2;
  EXPECT_EQ(patch(p2), PMLIB_REFUSED) << p2.dump();
  EXPECT_TRUE(p2.has("installed in version V1R2B0, not older than V1R2B0")) << p2.dump();
  EXPECT_TRUE(p2.has("Patching app failed.")) << p2.dump();
  EXPECT_EQ(installedVersion(), "V1R2B0");
  EXPECT_TMP_EMPTY();
}

TEST_F(PmInstall, PatchWithoutAVersionOfTheInstalledNumberSaysSo) {
  publish(basic(1, 0, 0));
  RecordingCallback rec;
  ASSERT_EQ(install(rec), 0u) << rec.dump();
  // The index now lists only a version 2.
  tavitest::run("sed -i 's/VER=\"1\"/VER=\"2\"/' '" + repo() + "/repodir.xml'");
  RecordingCallback p;
  EXPECT_EQ(patch(p), PMLIB_REFUSED) << p.dump();
  EXPECT_TRUE(p.has("The repository lists no version of app")) << p.dump();
  EXPECT_TRUE(p.has("Patching app failed.")) << p.dump();
  EXPECT_TMP_EMPTY();
}

TEST_F(PmInstall, RepairRestoresDeletedAndEditedFiles) {
  publish(basic(1, 3, 0));
  RecordingCallback rec;
  ASSERT_EQ(install(rec), 0u) << rec.dump();
  ASSERT_EQ(::unlink((app() + "/bin/tool").c_str()), 0);
  writeFile(app() + "/readme.txt", "edited\n");

  RecordingCallback fix;
  ASSERT_EQ(repair(fix), 0u) << fix.dump();
  EXPECT_TRUE(fix.has("Installed version of app: V1R3B0.")) << fix.dump();
  EXPECT_TRUE(fix.has("Repairing package app...")) << fix.dump();
  EXPECT_TRUE(fix.has("Package app repaired.")) << fix.dump();
  EXPECT_EQ(readFile(app() + "/bin/tool"), basic(1, 3, 0).files["BIN/tool"]);
  EXPECT_FALSE(exists(app() + "/bin/tool-tpm-backup"));
  EXPECT_EQ(readFile(app() + "/readme.txt"), "read me V1R3B0\n");
  EXPECT_EQ(readFile(app() + "/readme.txt-tpm-backup"), "edited\n");
  EXPECT_EQ(installedVersion(), "V1R3B0");
  EXPECT_TMP_EMPTY();

  // The repository's file of that version now holds another build.
  publish(basic(1, 3, 1), "V1R3B0");
  RecordingCallback other;
  EXPECT_EQ(repair(other), PMLIB_REFUSED) << other.dump();
  EXPECT_TRUE(other.has("Repairing app failed.")) << other.dump();
  EXPECT_EQ(readFile(app() + "/readme.txt"), "read me V1R3B0\n");
  EXPECT_TMP_EMPTY();
}

TEST_F(PmInstall, ChangedFilesAreKeptWhenTheFirstBackupIsTaken) {
  publish(basic(1, 3, 0));
  // Files that were there before the product, one of them set-user-id.
  tavitest::run("mkdir -p '" + app() + "/bin'");
  writeFile(app() + "/readme.txt", "before the product\n");
  writeFile(app() + "/bin/tool", "old tool\n", 04755);
  // A FIFO in a file's place is replaced, never read (it would block).
  tavitest::run("mkdir -p '" + app() + "/doc' && mkfifo '" + app() + "/doc/guide.txt'");
  RecordingCallback rec;
  ASSERT_EQ(install(rec), 0u) << rec.dump();
  EXPECT_EQ(readFile(app() + "/doc/guide.txt"), "guide\n");
  EXPECT_EQ(readFile(app() + "/readme.txt-tpm-backup"), "before the product\n");
  struct stat st;
  ASSERT_EQ(::stat((app() + "/bin/tool-tpm-backup").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u) << "a backup never keeps set-id bits";

  // Two repairs over two edits: each edit is kept, the first backup stays.
  for (const char* edit : {"edit one\n", "edit two\n"}) {
    writeFile(app() + "/readme.txt", edit);
    RecordingCallback fix;
    ASSERT_EQ(repair(fix), 0u) << fix.dump();
    EXPECT_TRUE(fix.has("readme.txt was changed; your version is kept as")) << fix.dump();
    EXPECT_EQ(readFile(app() + "/readme.txt"), "read me V1R3B0\n");
  }
  EXPECT_EQ(readFile(app() + "/readme.txt-tpm-backup"), "before the product\n");
  EXPECT_EQ(readFile(app() + "/readme.txt-tpm-changed"), "edit one\n");
  EXPECT_EQ(readFile(app() + "/readme.txt-tpm-changed-2"), "edit two\n");

  // Nothing changed: nothing more is kept.
  RecordingCallback again;
  ASSERT_EQ(repair(again), 0u) << again.dump();
  EXPECT_FALSE(again.has("your version is kept")) << again.dump();
  EXPECT_FALSE(exists(app() + "/readme.txt-tpm-changed-3"));
  EXPECT_TMP_EMPTY();
}

// A kept copy never goes where the package puts a file of its own, nor
// where something stands: the user's bytes would be written over.
TEST_F(PmInstall, AKeptCopyTakesNoNameThePackageInstalls) {
  struct tCase {
    const char* what;
    std::vector<std::string> shipped;                  // below APP/etc/
    std::map<std::string, std::string> before;         // the user's, in etc/
    std::map<std::string, std::string> kept;           // expected besides the product's
    std::string keptAs;                                // named in the message
  };
  const std::vector<tCase> cases = {
      {"the changed name is the package's, the backup taken",
       {"app.conf", "app.conf-tpm-changed"},
       {{"app.conf", "the user's conf\n"}, {"app.conf-tpm-backup", "older conf\n"}},
       {{"app.conf-tpm-changed-2", "the user's conf\n"}, {"app.conf-tpm-backup", "older conf\n"}},
       "app.conf-tpm-changed-2"},
      {"the backup name is the package's",
       {"app.conf-tpm-backup", "app.conf"},
       {{"app.conf", "the user's conf\n"}},
       {{"app.conf-tpm-changed", "the user's conf\n"}},
       "app.conf-tpm-changed"},
      {"the backup and the first changed names are the package's",
       {"app.conf", "app.conf-tpm-backup", "app.conf-tpm-changed"},
       {{"app.conf", "the user's conf\n"}},
       {{"app.conf-tpm-changed-2", "the user's conf\n"}},
       "app.conf-tpm-changed-2"},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.what);
    tavitest::run("rm -rf '" + app() + "' '" + db() + "/app' '" + (work / "expected") + "'");
    Package p = basic();
    p.files.clear();
    for (const std::string& name : c.shipped) p.files["APP/etc/" + name] = "package's " + name + "\n";
    publish(p);
    tavitest::run("mkdir -p '" + app() + "/etc' '" + (work / "expected/etc") + "' '" +
                  (work / "expected/bin") + "'");
    for (const auto& f : c.before) writeFile(app() + "/etc/" + f.first, f.second);
    // What the folder must hold afterwards: the package's files and the
    // user's bytes under the names said.
    for (const std::string& name : c.shipped)
      writeFile(work / ("expected/etc/" + name), "package's " + name + "\n");
    for (const auto& f : c.kept) writeFile(work / ("expected/etc/" + f.first), f.second);

    RecordingCallback rec;
    ASSERT_EQ(install(rec), 0u) << rec.dump();
    EXPECT_TRUE(rec.has(app() + "/etc/app.conf is not a file of the product; it is kept as " +
                        app() + "/etc/" + c.keptAs + "."))
        << rec.dump();
    EXPECT_EQ(tavitest::tree(app()), tavitest::tree(work / "expected"));
  }
}

// The same on the update's road: the user's file where the new version
// needs a folder is set aside under no name the new version installs.
TEST_F(PmInstall, AFileSetAsideForAFolderTakesNoNameThePackageInstalls) {
  publish(basic(1, 0, 0));
  RecordingCallback first;
  ASSERT_EQ(install(first), 0u) << first.dump();
  writeFile(app() + "/sub", "the user's sub\n");
  Package next = basic(1, 1, 0);
  next.files["APP/sub/x.txt"] = "x\n";
  next.files["APP/sub-tpm-backup"] = "package's sub-tpm-backup\n";
  publish(next);
  RecordingCallback rec;
  ASSERT_EQ(update(rec), 0u) << rec.dump();
  EXPECT_TRUE(rec.has(app() + "/sub is where the package needs a folder; it is kept as " + app() +
                      "/sub-tpm-changed."))
      << rec.dump();
  // The whole folder: the new version's files and the user's bytes.
  EXPECT_EQ(tavitest::run("cd '" + app() + "' && find . | LC_ALL=C sort"),
            ".\n./bin\n./bin/tool\n./doc\n./doc/guide.txt\n./readme.txt\n./sub\n"
            "./sub-tpm-backup\n./sub-tpm-changed\n./sub/x.txt\n");
  EXPECT_EQ(readFile(app() + "/sub-tpm-changed"), "the user's sub\n");
  EXPECT_EQ(readFile(app() + "/sub-tpm-backup"), "package's sub-tpm-backup\n");
  EXPECT_EQ(readFile(app() + "/sub/x.txt"), "x\n");
}

TEST_F(PmInstall, RemoveRunsItsActionsAndTakesEverythingAway) {
  Package p = basic();
  p.actions = "<REMOVE><EXEC DIR=\"BIN\" FILE=\"cleanup.sh\" STEP=\"BEFORECOPY\" IGNORE=\"3\">"
              "<PARAM CMD=\"removing\"/></EXEC></REMOVE>";
  const std::string marker = work / "remove.marker";
  const std::string status = work / "remove.status";
  p.files["BIN/cleanup.sh"] = "#!/bin/sh\necho \"$@\" > '" + marker + "'\nexit $(cat '" + status +
                              "' 2>/dev/null || echo 0)\n";
  publish(p);
  RecordingCallback rec;
  ASSERT_EQ(install(rec), 0u) << rec.dump();

  // A failing action stops the removal before anything is touched.
  writeFile(status, "1\n");
  RecordingCallback failed;
  EXPECT_EQ(remove(failed), 1u) << failed.dump();
  EXPECT_TRUE(failed.has("Removing app failed.")) << failed.dump();
  EXPECT_TRUE(exists(app() + "/readme.txt"));
  EXPECT_TRUE(exists(entry()));

  writeFile(status, "0\n");
  RecordingCallback gone;
  ASSERT_EQ(remove(gone), 0u) << gone.dump();
  EXPECT_TRUE(gone.has("Removing package app...")) << gone.dump();
  EXPECT_TRUE(gone.has("Package app removed.")) << gone.dump();
  EXPECT_TRUE(gone.requestSteps.empty());
  EXPECT_EQ(readFile(marker), "removing\n");
  EXPECT_FALSE(exists(app()));
  EXPECT_FALSE(exists(entry()));
  EXPECT_FALSE(exists(db() + "/app"));

  RecordingCallback again;
  EXPECT_NE(remove(again), 0u);
  EXPECT_TRUE(again.has("Package app is not installed.")) << again.dump();
  EXPECT_TRUE(again.has("Removing app failed.")) << again.dump();
  EXPECT_TMP_EMPTY();
}

TEST_F(PmInstall, RemoveFailsWhenTheEntryStays) {
  publish(basic());
  RecordingCallback rec;
  ASSERT_EQ(install(rec), 0u) << rec.dump();
  // An immutable entry cannot be deleted, not even by root.
  int status = 0;
  tavitest::run("chattr +i '" + entry() + "' 2>/dev/null", &status);
  if (status != 0) GTEST_SKIP() << "the file system has no immutable flag";
  RecordingCallback gone;
  const uint32_t rc = remove(gone);
  tavitest::run("chattr -i '" + entry() + "'");
  EXPECT_EQ(rc, static_cast<uint32_t>(EPERM)) << gone.dump();
  EXPECT_TRUE(gone.has("removing the installation database entry")) << gone.dump();
  EXPECT_TRUE(gone.has("Removing app failed.")) << gone.dump();
  EXPECT_FALSE(gone.has("Package app removed.")) << gone.dump();
}

}  // namespace

namespace {

// A package that lies about its version is refused before anything is
// copied; where update and repair have a message of their own for a package
// of the wrong version, that message says why.
TEST_F(PmInstall, UpdateAndRepairNameTheVersionTheirPackageCarries) {
  publish(basic(1, 0, 0));
  RecordingCallback rec;
  ASSERT_EQ(install(rec), 0u) << rec.dump();
  writeFile(app() + "/readme.txt", "mine\n");

  // The index and the file name say V1R1B0; the configuration, V1R0B0.
  publish(basic(1, 0, 0), "V1R1B0");
  RecordingCallback up;
  EXPECT_EQ(update(up), PMLIB_REFUSED) << up.dump();
  EXPECT_TRUE(up.has("Package app is installed in version V1R0B0, not older than V1R0B0."))
      << up.dump();
  EXPECT_TRUE(up.has("Updating app failed.")) << up.dump();
  EXPECT_FALSE(up.has("Updating package app...")) << up.dump();
  EXPECT_EQ(readFile(app() + "/readme.txt"), "mine\n");
  EXPECT_EQ(installedVersion(), "V1R0B0");
  EXPECT_TMP_EMPTY();

  // A newer configuration, but not the version asked for: still refused.
  publish(basic(1, 2, 0), "V1R1B0");
  RecordingCallback other;
  EXPECT_EQ(update(other), PMLIB_REFUSED) << other.dump();
  EXPECT_TRUE(other.has("_V1R1B0.tpmz holds the package")) << other.dump();
  EXPECT_EQ(installedVersion(), "V1R0B0");
  EXPECT_TMP_EMPTY();

  // Repair fetches the installed version's file, which now holds another build.
  publish(basic(1, 0, 4), "V1R0B0");
  RecordingCallback fix;
  EXPECT_EQ(repair(fix), PMLIB_REFUSED) << fix.dump();
  EXPECT_TRUE(fix.has("Package app is installed in version V1R0B0, which does not match V1R0B4."))
      << fix.dump();
  EXPECT_TRUE(fix.has("Repairing app failed.")) << fix.dump();
  EXPECT_FALSE(fix.has("Repairing package app...")) << fix.dump();
  EXPECT_EQ(readFile(app() + "/readme.txt"), "mine\n");
  EXPECT_TMP_EMPTY();
}

}  // namespace

namespace {

// Whatever ends an operation, its final report comes: here the repository
// index finds no folder for its temporary copy and throws.
TEST_F(PmInstall, AnOperationEndedByAnExceptionStillGivesItsFinalReport) {
  publish(basic(1, 0, 0));
  RecordingCallback rec;
  ASSERT_EQ(install(rec), 0u) << rec.dump();
  setenv("TMPDIR", (work / "missing").c_str(), 1);

  struct Case {
    const char* operation;
    std::function<uint32_t(RecordingCallback&)> run;
    const char* finalReport;
  };
  const Case cases[] = {
      {"install", [&](RecordingCallback& r) {
         return lib().getInterface()->install("fresh", nullptr, nullptr, repo().c_str(), nullptr,
                                              nullptr, db().c_str(), r.cb());
       }, "Installing fresh failed."},
      {"update", [&](RecordingCallback& r) { return update(r); }, "Updating app failed."},
      {"patch", [&](RecordingCallback& r) { return patch(r); }, "Patching app failed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    RecordingCallback r;
    EXPECT_NE(c.run(r), 0u) << r.dump();
    EXPECT_TRUE(r.has("The operation " + std::string(c.operation) + " failed")) << r.dump();
    EXPECT_TRUE(r.has(c.finalReport)) << r.dump();
  }
  EXPECT_EQ(installedVersion(), "V1R0B0");
}

}  // namespace

namespace {

// A client that stops an operation at a request: at INITIALPARAMS nothing
// is touched; at FINALPARAMS the files and the new entry stay, the final
// actions do not run, and the client's value is the result.
TEST_F(PmInstall, ARequestAnsweredNonzeroStopsTheOperationWhereItStands) {
  const std::string marker = work / "final.marker";
  auto package = [&](unsigned r) {
    Package p = basic(1, r, 0);
    for (const char* op : {"INSTALL", "UPDATE", "REPAIR"})
      p.actions += std::string("<") + op + "><EXEC DIR=\"BIN\" FILE=\"final.sh\" " +
                   "STEP=\"FINALPARAMS\"><PARAM CMD=\"" + op + "\"/></EXEC></" + op + ">";
    p.files["BIN/final.sh"] = "#!/bin/sh\necho \"$@\" >> '" + marker + "'\n";
    return p;
  };
  auto stopAt = [](RecordingCallback& rec, pmLibPackageStep at, unsigned value) {
    rec.onRequestFn = [at, value](pmLibPackageStep step, pmLibCallbackRequest*) -> unsigned {
      return step == at ? value : 0u;
    };
  };
  publish(package(0));

  RecordingCallback first;
  stopAt(first, cPMLIB_STEP_FINALPARAMS, 9);
  EXPECT_EQ(install(first), 9u) << first.dump();
  EXPECT_TRUE(first.has("Installing app failed.")) << first.dump();
  EXPECT_EQ(installedVersion(), "V1R0B0");
  EXPECT_TRUE(exists(app() + "/readme.txt"));
  EXPECT_FALSE(exists(marker));

  publish(package(1));
  writeFile(app() + "/readme.txt", "mine\n");
  RecordingCallback early;
  stopAt(early, cPMLIB_STEP_INITIALPARAMS, 5);
  EXPECT_EQ(update(early), 5u) << early.dump();
  EXPECT_FALSE(early.has("Updating package app...")) << early.dump();
  EXPECT_EQ(readFile(app() + "/readme.txt"), "mine\n");
  EXPECT_EQ(installedVersion(), "V1R0B0");

  RecordingCallback late;
  stopAt(late, cPMLIB_STEP_FINALPARAMS, 6);
  EXPECT_EQ(update(late), 6u) << late.dump();
  EXPECT_TRUE(late.has("Updating app failed.")) << late.dump();
  EXPECT_EQ(installedVersion(), "V1R1B0");
  EXPECT_EQ(readFile(app() + "/readme.txt"), "read me V1R1B0\n");
  EXPECT_FALSE(exists(marker));

  RecordingCallback fix;
  stopAt(fix, cPMLIB_STEP_FINALPARAMS, 4);
  EXPECT_EQ(repair(fix), 4u) << fix.dump();
  EXPECT_FALSE(exists(marker));
  RecordingCallback fixed;
  EXPECT_EQ(repair(fixed), 0u) << fixed.dump();
  EXPECT_EQ(readFile(marker), "REPAIR\n");
  EXPECT_TMP_EMPTY();
}

}  // namespace
