// Host facts, the installation database and the local host, each against a
// temporary database folder and the real host.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "pmtestutil.h"
#include "repodir.h"
#include "pmlibtestutil.h"
#include "tavipmlib.h"
#include "testutil.h"

namespace {

using tavitest::RecordingCallback;
using tavitest::TempDir;

using tavitest::lib;

using tavitest::hostPlatform;

// Goes through stat, so folders count as well as files, and a link counts by what it leads to: a
// dangling one is reported as missing.
bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Works on its own copy and takes off trailing newlines and blanks, which a shell command's output
// ends in. An empty string or one of blanks alone comes back empty.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The smallest configuration the database tests need: an identity plus the parameter PORT with the
// default 80. Giving a platform other than the host's makes an entry that sits beside the host's
// own in the same product folder.
pmPackageConf product(const char* name, unsigned v, unsigned r, unsigned b,
                      const std::string& platform = hostPlatform()) {
  pmPackageConf conf;
  conf.setProduct(name, platform.c_str(), "RELEASE", v, r, b);
  conf.addParam(pmPackageConfParam("PORT", cPMLIB_PARAM_PORT, pmPackageConfParam::cFIXED_NONE,
                                   cPMLIB_STEP_INITIALPARAMS, "80", true,
                                   tavi::pal::palLanguTexts()));
  return conf;
}

// Writes the entry of conf with PORT chosen as port.
unsigned record(const std::string& db, pmPackageConf conf, const char* port,
                RecordingCallback& rec) {
  // conf must hold PORT, since the lookup below is dereferenced. The chosen port goes into values
  // and not into conf, so an entry that reads back with it shows that the write took it from
  // there.
  taviPMLib::tParamValues values;
  pmPackageParamValue value(*conf.getParams().lookup("PORT"), port);
  values.add(value);
  return lib().writeInstallInfo(values, db.c_str(), conf, rec.cb());
}

// A null database folder selects the built-in default. dir receives the product's folder and path
// the entry in it, named product, underscore, platform.
TEST(PmInstallDb, EntryPathsAndTheDefaultFolder) {
  std::string dir, path;
  ASSERT_TRUE(taviPMLib::installEntryPath(nullptr, "P", "LIN64", dir, path));
  EXPECT_EQ(dir, "/var/zentravo/tavipm/db/P");
  EXPECT_EQ(path, "/var/zentravo/tavipm/db/P/P_LIN64.tpm-install");
  // The trailing slash must not be doubled: "/tmp/db/" and "app" give "/tmp/db/app/...", as
  // "/tmp/db" would.
  ASSERT_TRUE(taviPMLib::installEntryPath("/tmp/db/", "app", "LIN32", dir, path));
  EXPECT_EQ(path, "/tmp/db/app/app_LIN32.tpm-install");
  // Nothing a product or platform holds may lead out of the database folder.
  const char* products[] = {"", "..", ".", "a/b", "a\\b", "../x"};
  for (const char* p : products)
    EXPECT_FALSE(taviPMLib::installEntryPath("/db", p, "LIN64", dir, path)) << p;
  EXPECT_FALSE(taviPMLib::installEntryPath("/db", nullptr, "LIN64", dir, path));
  // The platform becomes part of the file name, so it needs the same check as the product.
  EXPECT_FALSE(taviPMLib::installEntryPath("/db", "a", "x/../../../etc/y", dir, path));
}

TEST(PmInstallDb, SelfInitCreatesTheFolderAndAcceptsAnExistingOne) {
  TempDir t;
  // Three levels are missing here, so the parents have to be created too and not just the last
  // folder.
  const std::string db = t / "var/zentravo/db";
  const pmLibInterface* table = lib().getInterface();
  RecordingCallback rec;
  EXPECT_EQ(table->selfInit(db.c_str(), rec.cb()), 0u);
  EXPECT_TRUE(exists(db));
  EXPECT_EQ(table->selfInit(db.c_str(), rec.cb()), 0u);
  EXPECT_TRUE(rec.messages.empty()) << rec.dump();

  // A file where a folder must go: the OS error, after ErrorCreatingDBDir.
  tavitest::writeFile(t / "file", "x");
  const std::string blocked = t / "file/db";
  EXPECT_EQ(table->selfInit(blocked.c_str(), rec.cb()), static_cast<uint32_t>(ENOTDIR));
  // rec was not cleared, but the two successful calls above left it empty, so this single message
  // belongs to the failed call.
  ASSERT_EQ(rec.messages.size(), 1u);
  EXPECT_EQ(rec.messages[0].type, 4);
  EXPECT_TRUE(rec.has(blocked)) << rec.dump();
}

TEST(PmInstallDb, EntryIsWrittenAndReadBack) {
  TempDir t;
  const std::string db = t / "db";
  RecordingCallback rec;
  ASSERT_EQ(record(db, product("app", 1, 2, 3), "8080", rec), 0u) << rec.dump();
  EXPECT_TRUE(rec.messages.empty()) << rec.dump();
  // Nothing created db beforehand: writing the entry makes both the database folder and the
  // product's folder in it.
  EXPECT_TRUE(exists(db + "/app/app_" + hostPlatform() + ".tpm-install"));

  pmPackageConf back;
  // The call takes no platform; the entry it finds is the one of the host's platform, which
  // product() used by default.
  ASSERT_EQ(taviPMLib::readInstalledPackageInfo(db.c_str(), "app", back), 0u);
  EXPECT_STREQ(back.getProductName(), "app");
  EXPECT_EQ(back.getVersion(), 1u);
  EXPECT_EQ(back.getRelease(), 2u);
  EXPECT_EQ(back.getBuild(), 3u);
  // The entry holds the value chosen during the operation, not the default.
  ASSERT_NE(back.getParams().lookup("PORT"), nullptr);
  EXPECT_STREQ(back.getParams().lookup("PORT")->getValue(), "8080");

  // The answer is about whether an installation may go ahead: 0 when no valid entry is found, a
  // refusal with one error naming product and version when there is one.
  EXPECT_EQ(lib().checkPackageInstalled(db.c_str(), "app", rec.cb()), PMLIB_REFUSED);
  ASSERT_EQ(rec.messages.size(), 1u);
  EXPECT_EQ(rec.messages[0].type, 4);
  EXPECT_TRUE(rec.has("app")) << rec.dump();
  EXPECT_TRUE(rec.has("V1R2B3")) << rec.dump();

  // Writing again replaces the entry.
  ASSERT_EQ(record(db, product("app", 1, 2, 4), "81", rec), 0u);
  // The assignment inside the call empties back first, so nothing from the earlier read can pass
  // for the new content.
  ASSERT_EQ(taviPMLib::readInstalledPackageInfo(db.c_str(), "app", back = pmPackageConf()), 0u);
  EXPECT_EQ(back.getBuild(), 4u);
}

TEST(PmInstallDb, MissingCorruptOrForeignEntriesAreNotInstalled) {
  TempDir t;
  const std::string db = t / "db";
  RecordingCallback rec;
  // Not even the database folder exists yet, and that too means "not installed" rather than an
  // error.
  EXPECT_EQ(lib().checkPackageInstalled(db.c_str(), "none", rec.cb()), 0u);

  ::mkdir(db.c_str(), 0755);
  ::mkdir((db + "/bad").c_str(), 0755);
  tavitest::writeFile(db + "/bad/bad_" + hostPlatform() + ".tpm-install", "<TAVIPMCONF><oops");
  EXPECT_EQ(lib().checkPackageInstalled(db.c_str(), "bad", rec.cb()), 0u);

  // Another product's entry copied under this name does not count.
  ASSERT_EQ(record(db, product("app", 1, 0, 0), "1", rec), 0u);
  ::mkdir((db + "/other").c_str(), 0755);
  // The copy has the right file name for "other" but still names "app" inside, so it can be turned
  // down only by comparing its content with the product asked for.
  tavitest::run("cp '" + db + "/app/app_" + hostPlatform() + ".tpm-install' '" + db +
                "/other/other_" + hostPlatform() + ".tpm-install'");
  pmPackageConf conf;
  EXPECT_NE(taviPMLib::readInstalledPackageInfo(db.c_str(), "other", conf), 0u);
  // The read above fails on this entry, while the check turns the same failure into 0 and stays
  // silent. A damaged or misplaced entry therefore does not block an installation.
  EXPECT_EQ(lib().checkPackageInstalled(db.c_str(), "other", rec.cb()), 0u);
  EXPECT_TRUE(rec.messages.empty()) << rec.dump();
}

TEST(PmInstallDb, NamesThatAreNotOneFolderNameAreRefused) {
  TempDir t;
  // From db/inner the name "../app" leads to db/app, where a valid entry is written next. A
  // refusal is thus due to the name and not to a missing file.
  const std::string db = t / "db/inner";
  RecordingCallback rec;
  // An entry one level up that a "../" name would reach.
  ASSERT_EQ(record(t / "db", product("app", 1, 0, 0), "1", rec), 0u);
  pmPackageConf conf;
  EXPECT_NE(taviPMLib::readInstalledPackageInfo(db.c_str(), "../app", conf), 0u);
  const char* names[] = {"../app", "", "a/b", ".."};
  for (const char* name : names) {
    rec.messages.clear();
    // Unlike a product that is merely absent, which gives 0, a bad name is refused with an error.
    EXPECT_EQ(lib().checkPackageInstalled(db.c_str(), name, rec.cb()), PMLIB_REFUSED) << name;
    ASSERT_EQ(rec.messages.size(), 1u) << name;
    EXPECT_EQ(rec.messages[0].type, 4);
  }

  rec.messages.clear();
  EXPECT_EQ(record(db, product("../../evil", 1, 0, 0), "1", rec), PMLIB_REFUSED);
  EXPECT_EQ(record(db, product("ok", 1, 0, 0, "x/../../../../evil"), "1", rec), PMLIB_REFUSED);
  EXPECT_EQ(rec.messages.size(), 2u) << rec.dump();
  // Followed literally, both names would end directly in the temporary folder:
  // db/inner/../../evil, and db/inner/ok/ok_x with four steps up. The search starts there, so it
  // would find either of them.
  EXPECT_EQ(tavitest::run("find '" + t.path() + "' -name '*evil*'"), "");
}

TEST(PmInstallDb, FailedWritesFailTheOperation) {
  TempDir t;
  RecordingCallback rec;
  // The database folder cannot be created: its OS error.
  tavitest::writeFile(t / "plain", "x");
  // The database folder given is a regular file, so the product folder below it cannot be made.
  // The message has to name that product folder.
  EXPECT_EQ(record(t / "plain", product("app", 1, 0, 0), "1", rec),
            static_cast<unsigned>(ENOTDIR));
  ASSERT_EQ(rec.messages.size(), 1u);
  EXPECT_TRUE(rec.has(t / "plain/app")) << rec.dump();

  // The entry itself cannot be written (a folder stands in its place).
  rec.messages.clear();
  const std::string db = t / "db";
  const std::string entry = db + "/app/app_" + hostPlatform() + ".tpm-install";
  // A directory under the entry's own name lets folder creation succeed and makes the write of the
  // entry fail, which separates this case from the one above.
  tavitest::run("mkdir -p '" + entry + "'");
  EXPECT_NE(record(db, product("app", 1, 0, 0), "1", rec), 0u);
  ASSERT_EQ(rec.messages.size(), 1u) << rec.dump();
  EXPECT_EQ(rec.messages[0].type, 4);
  EXPECT_TRUE(rec.has(entry)) << rec.dump();
}

TEST(PmInstallDb, RemoveDeletesTheEntryAndAnEmptyProductFolder) {
  TempDir t;
  const std::string db = t / "db";
  RecordingCallback rec;
  // Whichever of the two platforms the host is not: LIN32 on a LIN64 host, otherwise LIN64.
  const std::string other = hostPlatform() == "LIN64" ? "LIN32" : "LIN64";
  ASSERT_EQ(record(db, product("app", 1, 0, 0), "1", rec), 0u);
  ASSERT_EQ(record(db, product("app", 1, 0, 0, other), "1", rec), 0u);

  pmPackageConf installed;
  ASSERT_EQ(taviPMLib::readInstalledPackageInfo(db.c_str(), "app", installed), 0u);
  // The entry to delete follows from the product and platform inside the configuration, here the
  // host's as read back. The other platform's entry keeps the shared folder from being empty.
  EXPECT_EQ(lib().removeInstallInfo(db.c_str(), installed, rec.cb()), 0u);
  EXPECT_FALSE(exists(db + "/app/app_" + hostPlatform() + ".tpm-install"));
  EXPECT_TRUE(exists(db + "/app/app_" + other + ".tpm-install"));

  // Removing again is no failure; the last entry takes the folder with it.
  EXPECT_EQ(lib().removeInstallInfo(db.c_str(), installed, rec.cb()), 0u);
  EXPECT_EQ(lib().removeInstallInfo(db.c_str(), product("app", 1, 0, 0, other), rec.cb()), 0u);
  EXPECT_FALSE(exists(db + "/app"));
  // Clearing up ends at the product folder; the database folder stays even with nothing left in
  // it.
  EXPECT_TRUE(exists(db));
  EXPECT_TRUE(rec.messages.empty()) << rec.dump();
}

TEST(PmInstallDb, ListShowsEveryReadableEntryAndReportsTheOthers) {
  TempDir t;
  const std::string db = t / "db";
  const pmLibInterface* table = lib().getInterface();
  RecordingCallback rec;
  // An existing but empty database lists successfully with the heading alone. A missing one is an
  // error, as ListOfAMissingDatabaseFails shows.
  ASSERT_EQ(table->selfInit(db.c_str(), rec.cb()), 0u);
  EXPECT_EQ(table->listInstalled(nullptr, db.c_str(), rec.cb()), 0u);
  ASSERT_EQ(rec.messages.size(), 1u) << rec.dump();
  EXPECT_EQ(rec.messages[0].text, "Installed packages:");

  ASSERT_EQ(record(db, product("alpha", 1, 2, 3), "1", rec), 0u);
  ASSERT_EQ(record(db, product("beta", 4, 5, 6), "1", rec), 0u);
  const std::string alpha = db + "/alpha/alpha_" + hostPlatform() + ".tpm-install";
  // Not entries: other extensions, other case, no extension at all.
  for (const char* name : {"/alpha/x.tpm-install.bak", "/alpha/X.TPM-INSTALL", "/tpm-install"})
    tavitest::run("cp '" + alpha + "' '" + db + name + "'");
  // This file has a proper entry name and unreadable content, so it must be reported, whereas the
  // copies above are passed over without a word.
  tavitest::run("mkdir -p '" + db + "/broken' && echo '<TAVIPMCONF' > '" + db +
                "/broken/broken_" + hostPlatform() + ".tpm-install'");

  rec.messages.clear();
  // The unreadable entry makes the result nonzero, yet the listing goes on: both good entries are
  // still expected below.
  EXPECT_NE(table->listInstalled("*", db.c_str(), rec.cb()), 0u);
  std::string listed;
  int errors = 0;
  for (const tavitest::RecordedMsg& m : rec.messages) {
    if (m.type == 4) ++errors;
    if (m.type == 1 && m.text != "Installed packages:") listed += m.text + ";";
  }
  const std::string p = hostPlatform();
  // Folders may be read in either order, so both are accepted. The comparison is exact: if one of
  // the copies counted as an entry, a second alpha line would make it fail.
  EXPECT_TRUE(listed == "alpha_RELEASE_" + p + "_V1R2B3;beta_RELEASE_" + p + "_V4R5B6;" ||
              listed == "beta_RELEASE_" + p + "_V4R5B6;alpha_RELEASE_" + p + "_V1R2B3;")
      << rec.dump();
  EXPECT_EQ(errors, 1) << rec.dump();
  EXPECT_TRUE(rec.has("broken_" + p + ".tpm-install")) << rec.dump();
}

TEST(PmInstallDb, ListOfAMissingDatabaseFails) {
  TempDir t;
  RecordingCallback rec;
  const std::string db = t / "nothing";
  EXPECT_NE(lib().getInterface()->listInstalled(nullptr, db.c_str(), rec.cb()), 0u);
  // The heading goes out before the folder is opened, so the error is the second message.
  ASSERT_EQ(rec.messages.size(), 2u) << rec.dump();
  EXPECT_EQ(rec.messages[1].type, 4);
  EXPECT_TRUE(rec.has(db)) << rec.dump();
}

TEST(PmInstallDb, UpdateIsNewerOnlyForAGreaterTriple) {
  struct {
    const char* text;
    unsigned v, r, b;
    bool newer;
  } cases[] = {
      {"V1R2B3", 1, 2, 3, false}, {"V1R2B4", 1, 2, 3, true},  {"V1R1B9", 1, 2, 0, false},
      {"V2R0B0", 1, 9, 9, true},  {"V1R10B0", 1, 9, 0, true}, {"V0R0B0", 0, 0, 1, false},
      {"V4294967295R0B0", 4294967294u, 9, 9, true},           {"", 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    pmPackageConf installed = product("app", c.v, c.r, c.b);
    EXPECT_EQ(taviPMLib::isUpdateNewer(c.text, installed), c.newer) << c.text;
    unsigned v = 0, r = 0, b = 0;
    // An empty text holds no version to take apart, so it is tried with the text form alone. For
    // the other cases the form taking a configuration must agree with it.
    if (*c.text == '\0') continue;
    pmRepoPackage::getVersionInfo(c.text, v, r, b);
    EXPECT_EQ(taviPMLib::isUpdateNewer(product("app", v, r, b), installed), c.newer) << c.text;
  }
  // A null text is not newer, even against V0R0B0.
  EXPECT_FALSE(taviPMLib::isUpdateNewer(static_cast<const char*>(nullptr), product("a", 0, 0, 0)));
}

// An entry written from several lists without copying them is the entry of
// one list that took in the others in turn: the files of a later list whose
// path an earlier one has stay out, the directories a file brings come with
// it (its chain included), and the folders of every list are recorded.
TEST(PmInstallDb, EntryFromListsIsTheEntryOfTheMergedList) {
  TempDir dir;
  // Adds a chain of two: prefix TOP below INSTALLDIR and prefix SUB below that TOP. Different
  // prefixes let the test tell which list a directory came from.
  const auto dirs = [](pmPackageConf& c, const char* prefix) {
    c.addDir(pmPackageConfDir((std::string(prefix) + "TOP").c_str(), "INSTALLDIR",
                              pmPackageConfDir::cPARENT_PARAM, "top"));
    c.addDir(pmPackageConfDir((std::string(prefix) + "SUB").c_str(),
                              (std::string(prefix) + "TOP").c_str(),
                              pmPackageConfDir::cPARENT_DIR, "sub"));
  };
  // "/r/twice" stands twice within this one list, and both stay: a path is kept out on account of
  // earlier lists, not of its own.
  pmPackageConf head = product("merged", 2, 0, 0);
  head.recordFolders();
  dirs(head, "NEW");
  head.addFile(pmPackageConfFile("/r/placed", "NEWSUB", 1, 10, nullptr));
  head.addFile(pmPackageConfFile("/r/twice", "NEWTOP", 2, 20, nullptr));
  head.addFile(pmPackageConfFile("/r/twice", "NEWSUB", 3, 30, nullptr));
  head.addFolder("/r");
  // Of these files only "/r/older" gets in, bringing OLDTOP: "/r/placed" is already in head and
  // "/r/old" in the batch, which comes earlier.
  pmPackageConf old = product("merged", 1, 0, 0);
  old.recordFolders();
  dirs(old, "OLD");
  dirs(old, "NEW");
  old.addFile(pmPackageConfFile("/r/placed", "OLDSUB", 4, 40, nullptr));
  old.addFile(pmPackageConfFile("/r/old", "OLDSUB", 5, 50, nullptr));
  old.addFile(pmPackageConfFile("/r/old", "OLDTOP", 6, 60, nullptr));
  old.addFile(pmPackageConfFile("/r/older", "OLDTOP", 7, 70, nullptr));
  old.addFolder("/r/old");
  old.addFolder("/r");
  // Defines no directories itself; its files name NEWSUB, which head already supplies.
  pmPackageConf planned = product("merged", 2, 0, 0);
  planned.recordFolders();
  planned.addFile(pmPackageConfFile("/r/next", "NEWSUB", 0, -1, nullptr));
  planned.addFile(pmPackageConfFile("/r/older", "NEWSUB", 0, -1, nullptr));
  planned.addFolder("/r/new");
  const pmPackageConfFile batchFile("/r/batch", "NEWTOP", 8, 80, nullptr);
  const pmPackageConfFile batchAgain("/r/old", "NEWTOP", 9, 90, nullptr);
  // The vector holds addresses, so both files must outlive the writeMerged call below.
  const std::vector<const pmPackageConfFile*> batch = {&batchFile, &batchAgain};

  // Works on a copy, because head has to reach writeMerged unchanged. The steps follow the order
  // of the lists given there; another order would let other files win.
  pmPackageConf merged(head);
  merged.addFile(batchFile);
  merged.addFile(batchAgain);
  taviPMLib::addMissingFiles(merged, old);
  taviPMLib::addMissingFiles(merged, planned);
  const std::string expected = dir / "expected", written = dir / "written";
  ASSERT_EQ(merged.write(expected.c_str()), 0u);
  // A null second member stands for the configuration's own files. With &batch the files come from
  // the vector, and head is there for the directories they name.
  ASSERT_EQ(head.writeMerged(written.c_str(),
                             {{&head, nullptr}, {&head, &batch}, {&old, nullptr}, {&planned, nullptr}}),
            0u);
  // Compares the files byte for byte, so the order of the entries has to match as well.
  EXPECT_EQ(tavitest::readFile(written), tavitest::readFile(expected));
  pmPackageConf read;
  ASSERT_EQ(pmPackageConf::parse(written.c_str(), read), 0u);
  // Three from head, two from the batch, "/r/older" from old and "/r/next" from planned: 3 + 2 + 1
  // + 1 = 7.
  EXPECT_EQ(read.getNoOfFiles(), 7u);
  EXPECT_NE(read.lookupDir("OLDTOP"), nullptr);
  // Folders keep the order of their first appearance, and the second "/r", from old, is dropped.
  EXPECT_EQ(read.getFolders(), (std::vector<std::string>{"/r", "/r/old", "/r/new"}));
}

TEST(PmLocalHost, HostAndDomainComeFromTheCanonicalName) {
  const std::string shortName = trimmed(tavitest::run("hostname"));
  // If the command fails, full is empty and the test takes the branch for a host without a domain.
  const std::string full = trimmed(tavitest::run("hostname -f 2>/dev/null"));
  // The preset value shows whether a host without a domain leaves the caller's domain untouched.
  std::string host, domain = "kept";
  ASSERT_EQ(lib().determineLocalHost(host, domain), 0u);
  const size_t dot = full.find('.');
  // The first dot splits the name, and there must be text on both sides: "host.example.org" gives
  // "host" and "example.org". Anything else counts as a name without a domain.
  if (dot != std::string::npos && dot > 0 && dot + 1 < full.size()) {
    EXPECT_EQ(host, full.substr(0, dot));
    EXPECT_EQ(domain, full.substr(dot + 1));
  } else {
    EXPECT_EQ(host, shortName);
    EXPECT_EQ(domain, "kept");
  }
}

TEST(PmLocalHost, FrontEndTakesGivenNamesAndHonoursCancel) {
  RecordingCallback rec;
  std::string host = "h0", domain = "d0";
  // With a host but a null domain, the host is taken and the caller's domain stays as it was.
  EXPECT_EQ(lib().determineLocalHost("given", nullptr, host, domain, rec.cb()), 0u);
  EXPECT_EQ(host, "given");
  EXPECT_EQ(domain, "d0");
  EXPECT_EQ(lib().determineLocalHost("given2", "example.org", host, domain, rec.cb()), 0u);
  EXPECT_EQ(domain, "example.org");
  ASSERT_EQ(rec.messages.size(), 2u);
  EXPECT_EQ(rec.messages[0].channel, "verbose");

  // A domain without a host is ignored: both come from the host.
  std::string expectHost, expectDomain = "none";
  // The names differ from machine to machine, so the two-argument form supplies what to expect.
  // Both domains start as "none", which keeps them equal on a host without one.
  lib().determineLocalHost(expectHost, expectDomain);
  host.clear();
  domain = "none";
  EXPECT_EQ(lib().determineLocalHost(nullptr, "ignored.example", host, domain, rec.cb()), 0u);
  EXPECT_EQ(host, expectHost);
  EXPECT_EQ(domain, expectDomain);

  // From here the callback answers 1 to verbose messages, which cancels. The call must hand that 1
  // back and leave host and domain alone, so they may be assigned only after the message was
  // accepted.
  rec.verboseAnswer = 1;
  host = "h0";
  domain = "d0";
  EXPECT_EQ(lib().determineLocalHost("x", "y", host, domain, rec.cb()), 1u);
  EXPECT_EQ(host, "h0");
  EXPECT_EQ(domain, "d0");
}

}  // namespace
