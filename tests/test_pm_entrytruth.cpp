// The installation entry tells the truth whatever ends an operation: a
// failure, a kill, a full disk or a second operation at the same time.
// After each, the entry names exactly the product's files on disk, and
// remove leaves the root as it was before the install.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>

#include "pminstallfixture.h"

namespace {

using tavitest::tmpfsMount;

using tavitest::exists;
using tavitest::readFile;
using tavitest::RecordingCallback;
using tavitest::writeFile;

// Every path below dir (dir itself too), one per line, sorted.
std::string tree(const std::string& dir) {
  return tavitest::run("find '" + dir + "' | LC_ALL=C sort");
}

std::set<std::string> lines(const std::string& text) {
  std::set<std::string> out;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    out.insert(text.substr(start, end - start));
  return out;
}

bool waitFor(const std::string& path) {
  return tavitest::waitUntil([&] { return exists(path); });
}

class PmEntryTruth : public PmInstall {
 protected:
  std::string root() const { return work / "root"; }

  // The files the entry names, "" entry: none.
  std::set<std::string> recorded() const {
    std::set<std::string> out;
    pmPackageConf conf;
    if (pmPackageConf::parse(entry().c_str(), conf) != 0) return out;
    for (size_t i = 0; i < conf.getNoOfFiles(); ++i) out.insert(conf.getFile(i)->getSource());
    return out;
  }
  std::set<std::string> filesOnDisk() const {
    return lines(tavitest::run("find '" + root() + "' ! -type d"));
  }
  void expectEntryNamesThePlacedFiles() const {
    EXPECT_FALSE(recorded().empty());
    EXPECT_EQ(recorded(), filesOnDisk());
  }
  void expectRemoveRestores(const std::string& before) {
    RecordingCallback gone;
    EXPECT_EQ(remove(gone), 0u) << gone.dump();
    EXPECT_EQ(tree(root()), before);
    EXPECT_FALSE(exists(entry()));
  }

  // A package whose POSTCOPY install action exits 1 while the file "fail"
  // exists, and otherwise says it runs (the file "held") and waits for
  // the file "go", or for the test's folder to go: an action whose install
  // was killed is waited for by no one. Its bound (past the test's own time limit) only ends an
  // action whose test has gone.
  Package holding() const {
    Package p = basic();
    p.actions = "<INSTALL><EXEC DIR=\"BIN\" FILE=\"hold.sh\" STEP=\"POSTCOPY\">"
                "<PARAM CMD=\"x\"/></EXEC></INSTALL>";
    p.files["BIN/hold.sh"] = "#!/bin/sh\n[ -e '" + (work / "fail") + "' ] && exit 1\ntouch '" +
                             (work / "held") + "'\ni=0\nwhile [ ! -e '" + (work / "go") + "' ] && [ -d '" + work.path() +
                             "' ] && [ $i -lt 6000 ]; do sleep 0.05; i=$((i+1)); done\n";
    return p;
  }

  // Runs op in a child process of its own; its exit status is 0 for a
  // result of 0, else 1.
  pid_t inChild(const std::function<uint32_t()>& op) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(op() == 0 ? 0 : 1);
    return pid;
  }
  int waitChild(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  }
};

TEST_F(PmEntryTruth, ASecondOperationIsTurnedAwayWhileOneChangesTheDatabase) {
  publish(holding());
  const std::string before = tree(root());
  const pid_t holder = inChild([&] {
    RecordingCallback rec;
    return install(rec);
  });
  ASSERT_TRUE(waitFor(work / "held"));

  const std::string busy =
      "The installation database " + db() + " is in use by process " + std::to_string(holder);
  struct Case {
    const char* operation;
    std::function<uint32_t(RecordingCallback&)> run;
  };
  const Case cases[] = {
      {"install", [&](RecordingCallback& r) { return install(r); }},
      {"update", [&](RecordingCallback& r) { return update(r); }},
      {"patch", [&](RecordingCallback& r) { return patch(r); }},
      {"repair", [&](RecordingCallback& r) { return repair(r); }},
      {"remove", [&](RecordingCallback& r) { return remove(r); }},
      {"self-init",
       [&](RecordingCallback& r) { return lib().getInterface()->selfInit(db().c_str(), r.cb()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    RecordingCallback r;
    EXPECT_EQ(c.run(r), PMLIB_REFUSED) << r.dump();
    EXPECT_TRUE(r.has(busy)) << r.dump();
    // Turned away before anything is fetched.
    EXPECT_FALSE(r.has("repository")) << r.dump();
    EXPECT_EQ(entries(tmp()).size(), 1u);
  }
  // Reading needs no lock.
  RecordingCallback list;
  EXPECT_EQ(lib().getInterface()->listInstalled(nullptr, db().c_str(), list.cb()), 0u);

  writeFile(work / "go", "");
  EXPECT_EQ(waitChild(holder), 0);
  expectEntryNamesThePlacedFiles();
  expectRemoveRestores(before);
  EXPECT_TMP_EMPTY();
}

// The entry is written before the package's first action runs: an action
// that fails, or a kill while it runs, leaves files that remove finds.
TEST_F(PmEntryTruth, AnInstallStoppedInItsActionsHasAnEntryOfItsFiles) {
  publish(holding());
  const std::string before = tree(root());

  writeFile(work / "fail", "");
  RecordingCallback failed;
  EXPECT_EQ(install(failed), 1u) << failed.dump();
  expectEntryNamesThePlacedFiles();
  expectRemoveRestores(before);
  ::unlink((work / "fail").c_str());

  const pid_t killed = inChild([&] {
    RecordingCallback rec;
    return install(rec);
  });
  ASSERT_TRUE(waitFor(work / "held"));
  ::kill(killed, SIGKILL);
  EXPECT_TRUE(WIFSIGNALED(waitChild(killed)));
  writeFile(work / "go", "");
  expectEntryNamesThePlacedFiles();
  expectRemoveRestores(before);
}

// What the entry could not hold is refused before the first file is placed.
TEST_F(PmEntryTruth, WhatTheEntryCannotRecordIsRefusedBeforeAnyFileIsPlaced) {
  struct Case {
    const char* what;
    std::function<void(Package&, RecordingCallback&)> prepare;
    std::function<void()> undo;
  };
  std::unique_ptr<tmpfsMount> full;
  const Case cases[] = {
      {"a parameter text with a control character",
       [](Package& p, RecordingCallback&) {
         p.xmlVersion = "1.1";
         p.paramText = "Fol\x1B" "der";
       }, [] {}},
      {"a file name with a control character",
       [](Package& p, RecordingCallback&) {
         p.xmlVersion = "1.1";
         p.files["APP/bad\x01name"] = "x";
       }, [] {}},
      // Refused at its question: a client that has no other answer stops.
      {"an answered folder with a control character",
       [&](Package&, RecordingCallback& rec) {
         const std::string answer = app() + "\x01";
         rec.onRequestFn = [answer](pmLibPackageStep step, pmLibCallbackRequest* request) {
           if (step != cPMLIB_STEP_INITIALPARAMS) return 0u;
           return request->setAPI(request, step, 0, answer.c_str()) != 0 ? 1u : 0u;
         };
       }, [] {}},
      {"a file where the product's database folder belongs",
       [&](Package&, RecordingCallback&) { writeFile(db() + "/app", "mine\n"); },
       [&] {
         EXPECT_EQ(readFile(db() + "/app"), "mine\n");
         ::unlink((db() + "/app").c_str());
       }},
      {"a database on a full file system",
       [&](Package&, RecordingCallback&) {
         full.reset(new tmpfsMount(db(), "64k"));
         if (full->mounted())
           tavitest::run("dd if=/dev/zero of='" + db() + "/fill' bs=4k 2>/dev/null");
       },
       [&] { full.reset(); }},
  };
  unsigned build = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Package p = basic(1, 0, ++build);
    RecordingCallback rec;
    c.prepare(p, rec);
    publish(p);
    const std::string before = tree(root());
    EXPECT_NE(install(rec, vtext(1, 0, build).c_str()), 0u) << rec.dump();
    EXPECT_EQ(tree(root()), before) << rec.dump();
    EXPECT_FALSE(exists(entry()));
    c.undo();
    EXPECT_TMP_EMPTY();
  }
}

// An update that runs out of space records what is on disk: the new files
// placed, none of the old ones removed.
TEST_F(PmEntryTruth, AnUpdateOnAFullDiskRecordsWhatIsOnDisk) {
  tmpfsMount disk(root(), "256k");
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  const std::string before = tree(root());
  publish(basic(1, 0, 0));
  RecordingCallback rec;
  ASSERT_EQ(install(rec), 0u) << rec.dump();
  Package v2 = basic(1, 1, 0);
  v2.files["BIN/zbig"] = std::string(400 * 1024, 'b');  // copied last
  publish(v2);

  RecordingCallback up;
  const uint32_t rc = update(up);
  EXPECT_EQ(rc, static_cast<uint32_t>(ENOSPC)) << up.dump();
  EXPECT_TRUE(up.has("the installation database records the files left on disk")) << up.dump();
  EXPECT_EQ(installedVersion(), "V1R1B0");
  expectEntryNamesThePlacedFiles();
  expectRemoveRestores(before);
  EXPECT_TMP_EMPTY();
}

// An old file that cannot be removed fails the update and stays recorded.
TEST_F(PmEntryTruth, AnOldFileThatCannotGoFailsTheUpdateAndStaysRecorded) {
  const std::string before = tree(root());
  Package v1 = basic(1, 0, 0);
  v1.files["APP/old-only.txt"] = "old\n";
  publish(v1);
  RecordingCallback rec;
  ASSERT_EQ(install(rec), 0u) << rec.dump();
  const std::string stuck = app() + "/old-only.txt";
  int status = 0;
  tavitest::run("chattr +i '" + stuck + "' 2>/dev/null", &status);
  if (status != 0) GTEST_SKIP() << "the file system has no immutable flag";
  publish(basic(2, 0, 0));

  RecordingCallback up;
  const uint32_t rc = update(up);
  tavitest::run("chattr -i '" + stuck + "'");
  EXPECT_EQ(rc, static_cast<uint32_t>(EPERM)) << up.dump();
  EXPECT_FALSE(up.has("Package app updated.")) << up.dump();
  EXPECT_EQ(recorded().count(stuck), 1u);
  expectEntryNamesThePlacedFiles();
  // Repair completes what the update began; remove takes all away.
  RecordingCallback fix;
  EXPECT_EQ(repair(fix), 0u) << fix.dump();
  expectEntryNamesThePlacedFiles();
  expectRemoveRestores(before);
}

// A file that still holds what the entry records is the product's own:
// repair replaces it without a backup, so nothing of the product stays,
// and one that already is what the package holds needs no room to be
// repaired: here the product fills most of its file system.
TEST_F(PmEntryTruth, RepairKeepsNoBackupOfTheProductsOwnFiles) {
  tmpfsMount disk(root(), "1m");
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  const std::string before = tree(root());
  Package p = basic();
  p.files["BIN/large"] = std::string(640 * 1024, 'l');
  publish(p);
  RecordingCallback rec;
  ASSERT_EQ(install(rec), 0u) << rec.dump();
  ASSERT_EQ(::unlink((app() + "/readme.txt").c_str()), 0);
  RecordingCallback fix;
  ASSERT_EQ(repair(fix), 0u) << fix.dump();
  EXPECT_EQ(readFile(app() + "/readme.txt"), p.files["APP/readme.txt"]);
  EXPECT_EQ(tavitest::run("find '" + root() + "' -name '*-tpm-*'"), "");
  expectEntryNamesThePlacedFiles();
  expectRemoveRestores(before);
}

// What a writer killed halfway left beside the entry is removed by the
// next operation that holds the database.
TEST_F(PmEntryTruth, LeftoversOfAKilledEntryWriteAreRemoved) {
  publish(basic());
  RecordingCallback rec;
  ASSERT_EQ(install(rec), 0u) << rec.dump();
  const std::string folder = db() + "/app";
  auto plant = [&] {
    writeFile(entry() + ".tpm-tmp-Xy9z00", "");
    writeFile(entry() + ".tpm-tmp-Xy9z00.tmpQ1w2E3", "<TAVIPMCONF");
  };
  plant();
  // An administrator's copies beside the entry are theirs, whatever their names.
  const char* const theirs[] = {".bak", ".tpm-install.backup", ".orig12", ".saved1", ".202401",
                                ".tmpAbC123"};
  for (const char* name : theirs) writeFile(entry() + name, "the user's own copy");
  ::mkdir((entry() + ".tpm-tmp-Fold3r").c_str(), 0755);
  RecordingCallback fix;
  ASSERT_EQ(repair(fix), 0u) << fix.dump();
  EXPECT_EQ(entries(folder).size(), 2u + sizeof theirs / sizeof *theirs);
  for (const char* name : theirs) {
    EXPECT_EQ(readFile(entry() + name), "the user's own copy") << name;
    ::unlink((entry() + name).c_str());
  }
  ::rmdir((entry() + ".tpm-tmp-Fold3r").c_str());
  plant();
  RecordingCallback gone;
  ASSERT_EQ(remove(gone), 0u) << gone.dump();
  EXPECT_FALSE(exists(folder));
}

// Entries are read and replaced only as regular files, and the database
// gets fixed modes whatever the umask.
TEST_F(PmEntryTruth, DatabaseFilesAreTrustedOnlyAsRegularFiles) {
  publish(basic(1, 0, 0));
  ::mkdir((db() + "/app").c_str(), 0755);
  ASSERT_EQ(::mkfifo(entry().c_str(), 0644), 0);
  ::alarm(120);  // a read that blocks ends the test
  RecordingCallback none;
  EXPECT_NE(remove(none), 0u);
  EXPECT_TRUE(none.has("Package app is not installed.")) << none.dump();
  RecordingCallback rec;
  EXPECT_EQ(install(rec), 0u) << rec.dump();
  ::alarm(0);
  struct stat st;
  ASSERT_EQ(::lstat(entry().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));

  // A link in the entry's place is not followed, neither read nor written.
  const std::string elsewhere = work / "elsewhere.xml";
  ASSERT_EQ(::rename(entry().c_str(), elsewhere.c_str()), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), entry().c_str()), 0);
  const std::string kept = readFile(elsewhere);
  publish(basic(1, 1, 0));
  RecordingCallback up;
  EXPECT_NE(update(up), 0u);
  EXPECT_TRUE(up.has("Package app is not installed.")) << up.dump();
  EXPECT_EQ(readFile(elsewhere), kept);
  // Nor does list read through a link to a FIFO.
  ASSERT_EQ(::mkfifo((work / "fifo").c_str(), 0644), 0);
  ::mkdir((db() + "/other").c_str(), 0755);
  ASSERT_EQ(::symlink((work / "fifo").c_str(),
                      (db() + "/other/other_" + hostPlatform() + ".tpm-install").c_str()),
            0);
  ::alarm(120);
  RecordingCallback list;
  EXPECT_EQ(lib().getInterface()->listInstalled(nullptr, db().c_str(), list.cb()), 0u);
  ::alarm(0);
  EXPECT_FALSE(list.has("other")) << list.dump();

  // Whatever the umask, the folders are 0755 and the files 0644: every
  // user may list what is installed.
  // The other user reaches the database and a copy of the program: the
  // checkout may lie in a folder only its owner can enter.
  ::chmod(work.path().c_str(), 0755);
  const std::string program = work / "bin/tavipm";
  tavitest::run("mkdir -p '" + (work / "bin") + "' && cp -a '" + std::string(TAVI_BIN_DIR) +
                "/.' '" + (work / "bin") + "/'");
  for (const mode_t mask : {mode_t(0), mode_t(077)}) {
    SCOPED_TRACE(mask);
    const std::string top = work / ("fresh" + std::to_string(mask));
    const std::string fresh = top + "/db";
    const mode_t old = ::umask(mask);
    RecordingCallback other;
    const uint32_t installed = lib().getInterface()->install(
        "app", nullptr, nullptr, repo().c_str(), nullptr, nullptr, fresh.c_str(), other.cb());
    ::umask(old);
    ASSERT_EQ(installed, 0u) << other.dump();
    for (const std::string& dir : {top, fresh, fresh + "/app"}) {
      ASSERT_EQ(::stat(dir.c_str(), &st), 0) << dir;
      EXPECT_EQ(st.st_mode & 07777, 0755u) << dir;
    }
    const std::string entry = fresh + "/app/app_" + hostPlatform() + ".tpm-install";
    ASSERT_EQ(::stat(entry.c_str(), &st), 0) << entry;
    EXPECT_EQ(st.st_mode & 07777, 0644u) << entry;
    // The lock is root's alone: a user who could open it could hold it.
    ASSERT_EQ(::stat((fresh + "/.tpm-lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    int held = 0;
    tavitest::run("setpriv --reuid=65534 --regid=65534 --clear-groups flock -n '" + fresh +
                      "/.tpm-lock' true 2>&1",
                  &held);
    EXPECT_NE(held, 0) << "another user took the database's lock";
    int status = 0;
    const std::string listed = tavitest::run("setpriv --reuid=65534 --regid=65534 --clear-groups '" +
                                             program + "' list -db '" +
                                             fresh + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << listed;
    EXPECT_NE(listed.find("app"), std::string::npos) << listed;
    RecordingCallback gone;
    EXPECT_EQ(lib().getInterface()->remove("app", nullptr, fresh.c_str(), gone.cb()), 0u);
  }

  // A lock file with a second name is neither truncated nor written.
  const std::string other = work / "other-file";
  writeFile(other, "someone's data\n");
  ::unlink((db() + "/.tpm-lock").c_str());
  ASSERT_EQ(::link(other.c_str(), (db() + "/.tpm-lock").c_str()), 0);
  RecordingCallback linked;
  EXPECT_NE(repair(linked), 0u);
  EXPECT_EQ(readFile(other), "someone's data\n");
}

}  // namespace
