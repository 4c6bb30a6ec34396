// Root never writes or removes through a folder or link that another user
// controls: an installation folder, a folder above it or above the
// database that belongs to uid 65534 turns install, update, repair and
// remove away, and root's own folder stays as it was. Ordinary layouts (a
// root-owned temporary folder, a folder below a sticky one, a root-owned
// link on the way) keep working and leave nothing.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pal/crc32.h"
#include "pminstallfixture.h"
#include "trustedpath.h"

namespace {

using tavitest::exists;
using tavitest::readFile;
using tavitest::RecordingCallback;
using tavitest::writeFile;

const uid_t kOther = 65534;

using tavitest::tree;

class PmFolderOwners : public PmInstall {
 protected:
  void SetUp() override {
    PmInstall::SetUp();
    if (IsSkipped()) return;
    // The other user works below the test's folder.
    const std::string why = tavitest::whyUserCannotWorkIn(kOther, work.path());
    if (!why.empty()) GTEST_SKIP() << why;
    // Root's own folder, which only root may enter: a secret, and an empty
    // folder where the package has one too.
    ::mkdir(secret().c_str(), 0700);
    tavitest::run("mkdir -p '" + secret() + "/sub/deep' '" + secret() + "/sub/other'");
    writeFile(secret() + "/sub/deep/f1.txt", "root's secret\n", 0600);
    writeFile(secret() + "/readable.txt", "root's file that all may read\n", 0644);
  }

  std::string secret() const { return work / "secret"; }

  // Runs a shell command as the other user; its exit status.
  int asOther(const std::string& command) const {
    int status = -1;
    tavitest::run("setpriv --reuid=65534 --regid=65534 --clear-groups sh -c '" + command +
                      "' >/dev/null 2>&1",
                  &status);
    return status;
  }
  // A folder of the other user's, made by root as an administrator would.
  void otherFolder(const std::string& path) const {
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path;
    ASSERT_EQ(::chown(path.c_str(), kOther, kOther), 0) << path;
  }

  // A package whose folder share/sub/ lies over root's: a file where root
  // has its secret, and one in root's empty folder.
  Package sharing(unsigned b = 0) const {
    Package p = basic(1, 0, b);
    p.files["APP/share/sub/deep/f1.txt"] = "package's f1 " + vtext(1, 0, b) + "\n";
    p.files["APP/share/sub/other/f2.txt"] = "package's f2\n";
    return p;
  }

  // The operations with INSTALLDIR at installDir and the database at dbDir.
  uint32_t installAt(const std::string& installDir, const std::string& dbDir,
                     RecordingCallback& rec, const char* version = nullptr) {
    rec.onRequestFn = [installDir](pmLibPackageStep step, pmLibCallbackRequest* request) {
      if (step == cPMLIB_STEP_INITIALPARAMS) {
        EXPECT_EQ(request->setAPI(request, step, 0, installDir.c_str()), 0u);
      }
      return 0u;
    };
    return lib().getInterface()->install("app", version, nullptr, repo().c_str(), nullptr,
                                         nullptr, dbDir.c_str(), rec.cb());
  }
  uint32_t updateAt(const std::string& dbDir, RecordingCallback& rec) {
    return lib().getInterface()->update("app", nullptr, nullptr, repo().c_str(), nullptr,
                                        nullptr, dbDir.c_str(), rec.cb());
  }
  uint32_t repairAt(const std::string& dbDir, RecordingCallback& rec) {
    return lib().getInterface()->repair("app", nullptr, repo().c_str(), nullptr, nullptr,
                                        dbDir.c_str(), rec.cb());
  }
  uint32_t removeAt(const std::string& dbDir, RecordingCallback& rec) {
    return lib().getInterface()->remove("app", nullptr, dbDir.c_str(), rec.cb());
  }

  // One operation that must be turned away naming the folder and why, with
  // root's folder as it was.
  void expectRefused(const char* what, uint32_t rc, const RecordingCallback& rec,
                     const std::string& named, const std::string& why,
                     const std::string& before) {
    SCOPED_TRACE(what);
    EXPECT_NE(rc, 0u) << rec.dump();
    EXPECT_TRUE(rec.has("Refusing to write or remove through " + named + ": it is " + why))
        << rec.dump();
    EXPECT_EQ(tree(secret()), before);
  }
};

// The installation folder is the other user's, who makes its share a link
// to root's folder before the install.
TEST_F(PmFolderOwners, ALinkInAnotherUsersInstallationFolderLeadsNowhere) {
  publish(sharing());
  const std::string inst = work / "root/inst";
  otherFolder(inst);
  ASSERT_EQ(asOther("ln -s " + secret() + " " + inst + "/share"), 0);
  const std::string before = tree(secret());

  RecordingCallback installed, updated, removed;
  expectRefused("install", installAt(inst, db(), installed), installed, inst, "owned by uid 65534",
                before);
  publish(sharing(1));
  const uint32_t rc = updateAt(db(), updated);
  EXPECT_NE(rc, 0u) << updated.dump();
  EXPECT_EQ(tree(secret()), before);
  EXPECT_NE(removeAt(db(), removed), 0u) << removed.dump();
  EXPECT_EQ(tree(secret()), before);
  EXPECT_EQ(readFile(secret() + "/sub/deep/f1.txt"), "root's secret\n");
  EXPECT_FALSE(exists(entry()));
}

// The installation folder, root's at the install, is handed to the other
// user, who swaps share for a link to root's folder.
TEST_F(PmFolderOwners, ALinkSwappedInAfterTheInstallIsNeitherRepairedNorRemovedThrough) {
  publish(sharing());
  const std::string inst = work / "root/inst";
  RecordingCallback installed;
  ASSERT_EQ(installAt(inst, db(), installed), 0u) << installed.dump();
  ASSERT_EQ(::chown(inst.c_str(), kOther, kOther), 0);
  ASSERT_EQ(asOther("mv " + inst + "/share " + inst + "/share.old && ln -s " + secret() + " " +
                    inst + "/share"),
            0);
  tavitest::run("rm -rf '" + inst + "/share.old'");
  const std::string before = tree(secret());

  RecordingCallback repaired, removed;
  expectRefused("repair", repairAt(db(), repaired), repaired, inst, "owned by uid 65534", before);
  expectRefused("remove", removeAt(db(), removed), removed, inst, "owned by uid 65534", before);
  EXPECT_TRUE(exists(entry()));
}

// The installation folder stays root's, but its parent is the other
// user's, who moves it aside and puts a link to root's folder in its place.
TEST_F(PmFolderOwners, AnInstallationFolderSwappedForALinkIsNeitherUpdatedNorRemoved) {
  publish(sharing());
  const std::string parent = work / "root/home";
  const std::string inst = parent + "/inst";
  ASSERT_EQ(::mkdir(parent.c_str(), 0755), 0);
  RecordingCallback installed;
  ASSERT_EQ(installAt(inst, db(), installed), 0u) << installed.dump();
  ASSERT_EQ(::chown(parent.c_str(), kOther, kOther), 0);
  ASSERT_EQ(asOther("mv " + inst + " " + parent + "/moved && ln -s " + secret() + " " + inst), 0);
  const std::string before = tree(secret());

  publish(sharing(1));
  RecordingCallback updated, removed;
  expectRefused("update", updateAt(db(), updated), updated, parent, "owned by uid 65534", before);
  EXPECT_FALSE(updated.has("changed after installation")) << updated.dump();
  expectRefused("remove", removeAt(db(), removed), removed, parent, "owned by uid 65534", before);
}

// The database folder is root's, its parent the other user's, who puts a
// database of their own in its place: an entry naming root's file.
TEST_F(PmFolderOwners, AnEntryOfAnotherUsersDatabaseRemovesNothing) {
  publish(sharing());
  const std::string home = work / "home";
  const std::string dbDir = home + "/db";
  ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
  RecordingCallback installed;
  ASSERT_EQ(installAt(app(), dbDir, installed), 0u) << installed.dump();
  ASSERT_EQ(::chown(home.c_str(), kOther, kOther), 0);

  // The other user's entry: root's entry with root's readable file added,
  // its size and checksum as the other user can read them.
  const std::string entryName = "app_" + hostPlatform() + ".tpm-install";
  pmPackageConf conf;
  ASSERT_EQ(pmPackageConf::parse((dbDir + "/app/" + entryName).c_str(), conf), 0u);
  const std::string target = secret() + "/readable.txt";
  const std::string content = readFile(target);
  const uint32_t crc =
      tavi::pal::algo::updateCRC32(0xFFFFFFFFu, content.data(), content.size()) ^ 0xFFFFFFFFu;
  conf.addFile(pmPackageConfFile(target.c_str(), "APP", crc,
                                 static_cast<long long>(content.size()), nullptr));
  const std::string forged = work / "forged.xml";
  ASSERT_EQ(conf.write(forged.c_str()), 0u);
  ::chmod(forged.c_str(), 0644);
  ASSERT_EQ(asOther("mv " + dbDir + " " + home + "/db.old && mkdir -p " + dbDir + "/app && cp " +
                    forged + " " + dbDir + "/app/" + entryName),
            0);
  const std::string before = tree(secret());

  // Through the program, as an administrator would run it.
  int status = 0;
  const std::string output = tavitest::run("'" TAVI_BIN_DIR "/tavipm' remove app -db '" + dbDir +
                                               "' 2>&1 </dev/null",
                                           &status);
  EXPECT_NE(status, 0) << output;
  EXPECT_NE(output.find("Refusing to write or remove through " + home +
                        ": it is owned by uid 65534"),
            std::string::npos)
      << output;
  EXPECT_EQ(tree(secret()), before);
  EXPECT_EQ(readFile(target), content);
}

// In a database folder everyone may write (sticky, as /tmp), the lock file
// may be put there by another user: their file, their link, a second name
// of their file or of root's. Install and remove are refused naming it and
// why, and nothing is written into it.
TEST_F(PmFolderOwners, ALockFileAnotherUserControlsIsRefused) {
  publish(sharing());
  const std::string shared = work / "shared";
  const std::string dbDir = shared + "/db";
  const std::string lock = dbDir + "/.tpm-lock";
  const std::string theirs = shared + "/theirs.txt";
  const std::string roots = secret() + "/readable.txt";
  for (const std::string& dir : {shared, dbDir}) {
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 01777), 0);
  }
  ASSERT_EQ(asOther("echo their data > " + theirs), 0);
  struct tCase {
    const char* what;
    std::string asOther;    // what the other user puts at the lock's name
    std::string rootsLink;  // or a second name of root's file, made by root
    std::string why;
  };
  const std::vector<tCase> cases = {
      {"their file", "echo their lock > " + lock, "", "owned by uid 65534"},
      {"their link", "ln -s " + theirs + " " + lock, "", "a link owned by uid 65534"},
      {"a second name of their file", "ln " + theirs + " " + lock, "", "owned by uid 65534"},
      {"a second name of root's file", "", roots,
       "a file with 2 names (hard links), owned by uid 0"},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(lock.c_str());
    if (!c.asOther.empty()) ASSERT_EQ(asOther(c.asOther), 0);
    if (!c.rootsLink.empty()) ASSERT_EQ(::link(c.rootsLink.c_str(), lock.c_str()), 0);
    const std::string before = tree(shared) + tree(secret());
    RecordingCallback installed, removed;
    EXPECT_EQ(installAt(app(), dbDir, installed), PMLIB_REFUSED) << installed.dump();
    EXPECT_EQ(removeAt(dbDir, removed), PMLIB_REFUSED) << removed.dump();
    for (const RecordingCallback* rec : {&installed, &removed})
      EXPECT_TRUE(rec->has("Refusing to write or remove through " + lock + ": it is " + c.why +
                           ", so another user could redirect the operation."))
          << rec->dump();
    EXPECT_EQ(tree(shared) + tree(secret()), before);
    EXPECT_FALSE(exists(app()));
  }
}

// The walk resolves every link itself, from "/" on, and names the first
// folder, file or link on the way that another user controls.
TEST(PmTrustedPath, TheWalkNamesWhatAnotherUserControls) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give folders to another user";
  tavitest::TempDir base;
  const std::string b = base.path();
  for (const char* d : {"ok", "grp", "oth", "sticky", "theirs"}) ::mkdir((base / d).c_str(), 0755);
  ::chmod((base / "grp").c_str(), 0775);
  ::chmod((base / "oth").c_str(), 0757);
  ::chmod((base / "sticky").c_str(), 01777);
  ASSERT_EQ(::chown((base / "theirs").c_str(), kOther, kOther), 0);
  writeFile(base / "ok/their-entry", "x", 0644);
  ASSERT_EQ(::chown((base / "ok/their-entry").c_str(), kOther, kOther), 0);
  writeFile(base / "ok/open-entry", "x", 0666);
  ASSERT_EQ(::symlink((base / "theirs").c_str(), (base / "rootlink").c_str()), 0);
  ASSERT_EQ(::symlink("ok", (base / "rel").c_str()), 0);
  ASSERT_EQ(::symlink("ok", (base / "theirlink").c_str()), 0);
  ASSERT_EQ(::lchown((base / "theirlink").c_str(), kOther, kOther), 0);
  ASSERT_EQ(::symlink("loop", (base / "loop").c_str()), 0);
  struct tCase {
    std::string path;
    pmPathTrust::eCode code;
    std::string named;  // the path the walk names, when refused
    std::string reason;
  };
  const std::vector<tCase> cases = {
      {b + "/ok/x", pmPathTrust::cTrusted, "", ""},
      {b + "/missing/deeper", pmPathTrust::cTrusted, "", ""},
      {b + "/sticky/x", pmPathTrust::cTrusted, "", ""},
      {b + "/grp/x", pmPathTrust::cGroupWritable, b + "/grp", "writable by its group"},
      {b + "/oth/x", pmPathTrust::cOthersWritable, b + "/oth", "writable by others"},
      {b + "/theirs/x", pmPathTrust::cForeignOwner, b + "/theirs", "owned by uid 65534"},
      {b + "/rootlink/x", pmPathTrust::cForeignOwner, b + "/theirs", "owned by uid 65534"},
      {b + "/theirlink/x", pmPathTrust::cForeignLink, b + "/theirlink",
       "a link owned by uid 65534"},
      {b + "/rel/../grp/x", pmPathTrust::cGroupWritable, b + "/grp", "writable by its group"},
      {b + "/rel/x", pmPathTrust::cTrusted, "", ""},
      {b + "/loop/x", pmPathTrust::cTooManyLinks, b + "/loop/x",
       "reached through more than 40 links"},
      {b + "/ok/their-entry", pmPathTrust::cForeignOwner, b + "/ok/their-entry",
       "owned by uid 65534"},
      {b + "/ok/open-entry", pmPathTrust::cOthersWritable, b + "/ok/open-entry",
       "writable by others"},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.path);
    const pmPathTrust t = checkTrustedPath(c.path);
    EXPECT_EQ(t.code, c.code);
    if (c.code == pmPathTrust::cTrusted) continue;
    EXPECT_EQ(t.path, c.named);
    EXPECT_EQ(t.reason(), c.reason);
  }
}

// Making folders walks the same way and makes only what the path's own
// names lead to, from a parent that passed: never a folder a link leads
// to, never below a file or a folder of another user's.
TEST(PmTrustedPath, FoldersAreMadeOnlyWhereTheWalkPassed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give folders to another user";
  tavitest::TempDir base;
  const std::string b = base.path();
  for (const char* d : {"ok", "theirs"}) ::mkdir((base / d).c_str(), 0755);
  ASSERT_EQ(::chown((base / "theirs").c_str(), kOther, kOther), 0);
  writeFile(base / "file", "x", 0644);
  ASSERT_EQ(::symlink("ok", (base / "rootlink").c_str()), 0);
  ASSERT_EQ(::symlink("gone", (base / "dangling").c_str()), 0);
  struct tCase {
    std::string path;
    pmPathTrust::eCode code;
    unsigned osError;
    std::vector<std::string> made;  // as the path's text names them
    std::string madeAt;             // where the last one really is
  };
  const std::vector<tCase> cases = {
      {b + "/new/deeper", pmPathTrust::cTrusted, 0, {b + "/new", b + "/new/deeper"},
       b + "/new/deeper"},
      {b + "/rootlink/new", pmPathTrust::cTrusted, 0, {b + "/rootlink/new"}, b + "/ok/new"},
      {b + "/dangling/new", pmPathTrust::cTrusted, ENOENT, {}, ""},
      {b + "/file/new", pmPathTrust::cTrusted, ENOTDIR, {}, ""},
      {b + "/theirs/new", pmPathTrust::cForeignOwner, 0, {}, ""},
  };
  const mode_t old = ::umask(077);
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<std::string> made;
    pmFolderMaking how;
    how.exactMode = true;
    how.made = [&made](const std::string& folder) { made.push_back(folder); };
    unsigned osError = 0;
    const pmPathTrust t = makeTrustedFolders(c.path, how, osError);
    EXPECT_EQ(t.code, c.code);
    EXPECT_EQ(osError, c.osError);
    EXPECT_EQ(made, c.made);
    if (c.madeAt.empty()) continue;
    struct stat st;
    ASSERT_EQ(::lstat(c.madeAt.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0755u);
  }
  ::umask(old);
  EXPECT_FALSE(exists(b + "/gone"));
  EXPECT_FALSE(exists(b + "/theirs/new"));
}

// The descriptor handed over is the folder the walk reached, through a
// link too, and stays that folder when the names on the way change after:
// what is done in it lands there, not where the path text leads by then.
TEST(PmTrustedPath, TheHeldFolderStaysTheOneTheWalkReached) {
  tavitest::TempDir base;
  const std::string b = base.path();
  ASSERT_EQ(::mkdir((base / "a").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("a", (base / "via").c_str()), 0);
  writeFile(base / "file", "x", 0644);
  tavi::pal::fileadmin::fileDescriptor held;
  unsigned osError = 0;
  EXPECT_TRUE(openTrustedFolder(b + "/via", osError, held).trusted());
  ASSERT_EQ(osError, 0u);
  ASSERT_TRUE(held.isOpen());
  ASSERT_EQ(::rename((base / "a").c_str(), (base / "moved").c_str()), 0);
  ASSERT_EQ(::mkdir((base / "a").c_str(), 0755), 0);
  const int fd = ::openat(held.get(), "new", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_TRUE(exists(b + "/moved/new"));
  EXPECT_FALSE(exists(b + "/a/new"));

  // Nothing is held where the walk does not end at a folder.
  EXPECT_TRUE(openTrustedFolder(b + "/file", osError, held).trusted());
  EXPECT_EQ(osError, static_cast<unsigned>(ENOTDIR));
  EXPECT_FALSE(held.isOpen());
  pmFolderMaking how;
  EXPECT_TRUE(makeTrustedFolders(b + "/made/deeper", how, osError, held).trusted());
  ASSERT_EQ(osError, 0u);
  ASSERT_TRUE(held.isOpen());
  struct stat viaFd, viaPath;
  ASSERT_EQ(::fstat(held.get(), &viaFd), 0);
  ASSERT_EQ(::stat((base / "made/deeper").c_str(), &viaPath), 0);
  EXPECT_EQ(viaFd.st_ino, viaPath.st_ino);
}

// Installing into a sticky folder that all may write, as /tmp: the other
// user's file stands where the package puts one, and that user exchanges it
// again and again with their link to root's file in a folder only root may
// enter. What is kept of "their file" is only ever their file: root's bytes
// reach no file in the sticky folder.
TEST_F(PmFolderOwners, AnExchangeLoopAtAFilesNameLeaksNothingIntoItsKeptCopy) {
  Package p = basic();
  p.files.clear();
  p.files["APP/app.conf"] = "package's conf\n";
  publish(p);
  const std::string sticky = work / "sticky";
  ASSERT_EQ(::mkdir(sticky.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  // Where the other user can run it, whatever folder the build is in.
  const std::string exchanger = work / "nameexchanger";
  tavitest::run("cp '" + std::string(TAVI_TEST_DIR "/nameexchanger") + "' '" + exchanger + "'");
  const std::string before = tree(secret());
  const std::string theirNames = "cd " + sticky + " && echo their conf > app.conf && ln -s " +
                                 secret() + "/readable.txt l";
  const std::string pid = tavitest::run("setpriv --reuid 65534 --regid 65534 --clear-groups '" +
                                        exchanger + "' '" + sticky + "/app.conf' '" + sticky +
                                        "/l' loop >/dev/null 2>&1 & echo $!");
  int installed = 0, leaked = 0;
  std::string leak;
  for (int run = 0; run < 120; ++run) {
    tavitest::run("rm -rf '" + sticky + "'/* '" + db() + "/app'");
    ASSERT_EQ(asOther(theirNames), 0);
    RecordingCallback rec;
    if (installAt(sticky, db(), rec) == 0) ++installed;
    // Every file root made in the sticky folder (the other user's own
    // cannot hold root's bytes), read through what was opened: a name
    // there may be a link again by then.
    DIR* dir = ::opendir(sticky.c_str());
    ASSERT_NE(dir, nullptr);
    while (const struct dirent* e = ::readdir(dir)) {
      const std::string path = sticky + "/" + e->d_name;
      const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      struct stat st;
      if (fd < 0) continue;
      char data[256];
      const ssize_t n = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0
                            ? ::read(fd, data, sizeof data)
                            : 0;
      ::close(fd);
      if (n > 0 && std::string(data, static_cast<size_t>(n)).find("root's file") != std::string::npos) {
        ++leaked;
        leak = path + "\n" + rec.dump();
      }
    }
    ::closedir(dir);
  }
  int killed = -1;
  tavitest::run("kill " + pid, &killed);
  EXPECT_EQ(killed, 0) << "the exchange loop ended early";
  EXPECT_EQ(leaked, 0) << leak;
  EXPECT_GT(installed, 0);
  EXPECT_EQ(tree(secret()), before);
}

// The layouts of every day: a root-owned folder, a folder below a sticky
// folder anyone may write, a root-owned link on the way. Under a umask
// that lets the group write, the folders made are still closed to others,
// so update, repair and remove accept them; remove leaves the layout as it
// was.
TEST_F(PmFolderOwners, OrdinaryLayoutsWorkAndLeaveNothing) {
  publish(sharing());
  publish(sharing(1));
  const std::string plain = work / "plain";
  const std::string sticky = work / "sticky";
  const std::string real = work / "opt-local";
  const std::string linked = work / "usr-local";
  ::mkdir(plain.c_str(), 0755);
  ::mkdir(sticky.c_str(), 0755);
  ::chmod(sticky.c_str(), 01777);
  ::mkdir(real.c_str(), 0755);
  ASSERT_EQ(::symlink(real.c_str(), linked.c_str()), 0);
  struct tLayout {
    std::string base;  // compared before and after
    std::string installDir;
    std::string dbDir;
    std::string dbTop;  // the database's first folder below base
  };
  const std::vector<tLayout> layouts = {
      {plain, plain + "/app", plain + "/db", plain + "/db"},
      {sticky, sticky + "/app", sticky + "/db", sticky + "/db"},
      {sticky, sticky + "/opt/vendor/app", sticky + "/var/tpm/db", sticky + "/var"},
      {real, linked + "/app", linked + "/db", real + "/db"},
  };
  const mode_t old = ::umask(002);
  for (const tLayout& l : layouts) {
    SCOPED_TRACE(l.installDir);
    const std::string before = tree(l.base);
    RecordingCallback installed, updated, repaired, removed;
    EXPECT_EQ(installAt(l.installDir, l.dbDir, installed, "V1R0B0"), 0u) << installed.dump();
    for (const std::string& dir : {l.installDir, l.installDir + "/share/sub/deep"}) {
      struct stat st;
      ASSERT_EQ(::stat(dir.c_str(), &st), 0) << dir;
      EXPECT_EQ(st.st_mode & 07777, 0755u) << dir;
    }
    EXPECT_EQ(updateAt(l.dbDir, updated), 0u) << updated.dump();
    EXPECT_EQ(readFile(l.installDir + "/share/sub/deep/f1.txt"), "package's f1 V1R0B1\n");
    ::unlink((l.installDir + "/share/sub/other/f2.txt").c_str());
    EXPECT_EQ(repairAt(l.dbDir, repaired), 0u) << repaired.dump();
    EXPECT_EQ(readFile(l.installDir + "/share/sub/other/f2.txt"), "package's f2\n");
    EXPECT_EQ(removeAt(l.dbDir, removed), 0u) << removed.dump();
    EXPECT_FALSE(exists(l.installDir));
    EXPECT_FALSE(exists(l.dbDir + "/app"));
    // The database folder and its lock stay for the next operation.
    tavitest::run("rm -rf '" + l.dbTop + "'");
    EXPECT_EQ(tree(l.base), before);
  }
  ::umask(old);

  // A folder another user made in the sticky folder is no place to install.
  const std::string theirs = sticky + "/theirs";
  ASSERT_EQ(asOther("mkdir " + theirs), 0);
  const std::string before = tree(sticky);
  RecordingCallback refused;
  EXPECT_NE(installAt(theirs + "/app", sticky + "/db", refused), 0u) << refused.dump();
  EXPECT_TRUE(refused.has("Refusing to write or remove through " + theirs +
                          ": it is owned by uid 65534"))
      << refused.dump();
  tavitest::run("rm -rf '" + sticky + "/db'");
  EXPECT_EQ(tree(sticky), before);
}

}  // namespace
