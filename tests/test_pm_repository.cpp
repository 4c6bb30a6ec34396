// Folder repositories (package files made by python's zipfile, an index
// written by the model), the choice of the current version, the dispatch of
// http(s) locations, and unpacking packages.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <dirent.h>

#include <atomic>
#include <cstdlib>
#include <thread>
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

// Checks taviPMLib against a folder repository built on disk: naming package files, picking a
// version from the index, copying index and packages, and unpacking archives. The fixture writes
// the index and two package files before each test, and makeZip produces the archives through a
// python script. Library calls report through the shared RecordingCallback, so a test clears its
// messages before counting those of the next call. Tests that care about left-over index copies
// must create a ScopedTmpDir on the fixture's tmp folder before calling the library.
bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Masks with 07777 so that set-user-ID, set-group-ID and sticky bits take part in a comparison:
// 04755 and 0755 differ. A path that cannot be read gives 0xFFFFFFFF, which no masked mode can
// equal.
unsigned modeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFFFFFFu;
}

std::string hex(const std::string& data) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The bytes are taken as unsigned, because a negative char would shift to a negative index. A
  // newline, 0x0a, becomes "0a".
  for (unsigned char c : data) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// One entry for makeZip. Leaving out oldForm in a brace list gives false, the form with the mode
// in the upper 16 bits. A name ending in "/" makes a folder entry.
struct Entry {
  std::string name;
  std::string data;
  unsigned mode;          // Unix mode bits, type included
  bool oldForm = false;   // mode unshifted in the external attributes
};

// A zip archive written by python's zipfile, entries in the given order.
void makeZip(const std::string& path, const std::vector<Entry>& entries) {
  // Path and entry names go unescaped into single-quoted python literals, so they must hold no
  // quote, backslash or line break.
  std::string script = "import zipfile\nz = zipfile.ZipFile('" + path + "', 'w', zipfile.ZIP_DEFLATED)\n";
  for (const Entry& e : entries) {
    script += "i = zipfile.ZipInfo('" + e.name + "')\n";
    // The mode is written in decimal: 0100755 becomes 33261, shifted left by 16 with create_system
    // 3 (Unix). The old form puts the same kind of number in the low bits with create_system 0, so
    // a reader has to look there for it.
    if (e.oldForm)
      script += "i.create_system = 0\ni.external_attr = " + std::to_string(e.mode) + "\n";
    else
      script += "i.create_system = 3\ni.external_attr = " + std::to_string(e.mode) + " << 16\n";
    // Data travels as hex, so quotes, newlines and binary bytes need no escaping. The compression
    // is named again here because an entry passed as a ZipInfo otherwise uses its own setting,
    // which is stored.
    script += "z.writestr(i, bytes.fromhex('" + hex(e.data) + "'), zipfile.ZIP_DEFLATED)\n";
  }
  script += "z.close()\n";
  int status = -1;
  const std::string out = tavitest::python(script, &status);
  // A failed assertion returns from makeZip only; the calling test is marked failed but runs on.
  ASSERT_EQ(status, 0) << out;
}

// A private TMPDIR for the test, so left-over index copies can be seen.
class ScopedTmpDir {
 public:
  explicit ScopedTmpDir(const std::string& dir) {
    const char* old = std::getenv("TMPDIR");
    // Kept apart from the text, so that a TMPDIR set to an empty string is restored as empty and
    // not removed.
    m_Had = old != nullptr;
    // The text is copied before setenv runs, since changing the variable may invalidate the
    // pointer from getenv.
    if (m_Had) m_Old = old;
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  // Scopes may be nested: they end in reverse order, so the inner one puts back the outer one's
  // folder first.
  ~ScopedTmpDir() {
    if (m_Had)
      ::setenv("TMPDIR", m_Old.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }

 private:
  bool m_Had = false;
  std::string m_Old;
};

// repo/repodir.xml and repo/app/ with two package files.
class PmRepository : public ::testing::Test {
 protected:
  void SetUp() override {
    repo = t / "repo";
    tmp = t / "tmp";
    tavitest::run("mkdir -p '" + repo + "/app' '" + tmp + "'");
    // The versions are added out of order, and the higher 2.0.0 and 3.0.0 belong to another
    // platform or configuration. A choice that ignored either would therefore not give 1.10.0 for
    // LIN64 RELEASE.
    pmRepoPackage app;
    app.setVersion("LIN64", "RELEASE", 1, 9, 0);
    app.setVersion("LIN64", "RELEASE", 1, 10, 0);
    app.setVersion("LIN64", "RELEASE", 1, 2, 30);
    app.setVersion("LIN32", "RELEASE", 2, 0, 0);
    app.setVersion("LIN64", "DEBUG", 3, 0, 0);
    pmRepositoryDir index;
    index.setPackage("app", app);
    ASSERT_EQ(index.write((repo + "/repodir.xml").c_str()), 0u);
    // Only two of the five indexed versions get a package file. The version tests read just the
    // index, so the others need none.
    for (const char* version : {"V1R9B0", "V1R10B0"})
      makeZip(repo + "/app/app_RELEASE_LIN64_" + version + ".tpmz",
              {{"app.tpm-info", version, 0100644}, {"bin/run.sh", "#!/bin/sh\n", 0100755}});
  }

  // Nothing of the index copies may stay behind.
  void expectNoTemporaryFiles() {
    // The -A option also lists hidden names. Everything in tmp counts, so a test that puts a
    // download or an unpacked tree there cannot use this check.
    EXPECT_EQ(tavitest::run("ls -A '" + tmp + "'"), "");
  }

  TempDir t;
  std::string repo, tmp;
  RecordingCallback rec;
};

TEST_F(PmRepository, PackageFileNamesJoinTheirPartsInLayoutOrder) {
  std::string file;
  // The arguments come as name, platform, version, configuration, while the file name has the
  // configuration second and the version last.
  taviPMLib::determinePackageFile("app", "LIN64", "V1R2B3", "RELEASE", file);
  EXPECT_EQ(file, "app_RELEASE_LIN64_V1R2B3.tpmz");
  taviPMLib::determinePackageFile("tool", "LIN32", "V0R0B1", "DEBUG", file);
  EXPECT_EQ(file, "tool_DEBUG_LIN32_V0R0B1.tpmz");
}

TEST_F(PmRepository, CurrentVersionIsChosenByNumber) {
  ScopedTmpDir scope(tmp);
  struct {
    const char *name, *platform, *config;
    unsigned rc;
    const char* version;
  } cases[] = {
      {"app", "LIN64", "RELEASE", 0, "V1R10B0"},
      {"app", "LIN32", "RELEASE", 0, "V2R0B0"},
      {"app", "LIN64", "DEBUG", 0, "V3R0B0"},
      {"app", "LIN32", "DEBUG", 0xFFFFFFFFu, ""},
      {"other", "LIN64", "RELEASE", 0xFFFFFFFFu, ""},
  };
  // As text "V1R9B0" would sort after "V1R10B0"; by number 10 beats 9, and the build 30 of 1.2.30
  // does not outweigh the lower release. An unknown package and an unmatched platform and
  // configuration both give 0xFFFFFFFF and leave the version empty.
  for (const auto& c : cases) {
    rec.messages.clear();
    std::string version;
    EXPECT_EQ(lib().determineCurrentVersion(c.name, c.platform, c.config, repo.c_str(), nullptr,
                                            nullptr, version, rec.cb()),
              c.rc)
        << c.name << " " << c.platform << " " << c.config;
    EXPECT_EQ(version, c.version);
    // The index is copied; a missing version is not reported here.
    ASSERT_EQ(rec.messages.size(), 1u) << rec.dump();
    EXPECT_EQ(rec.messages[0].text, "Retrieving the repository index...");
  }
  expectNoTemporaryFiles();
}

TEST_F(PmRepository, IndexFailuresLeaveNoTemporaryFile) {
  ScopedTmpDir scope(tmp);
  pmRepositoryDir dir;
  // No index: said in words, with the copy's code.
  const std::string empty = t / "empty";
  ::mkdir(empty.c_str(), 0755);
  EXPECT_EQ(lib().loadRepoDir(dir, empty.c_str(), nullptr, nullptr, rec.cb()), 60857u);
  EXPECT_TRUE(rec.has("The repository folder " + empty + " holds no index repodir.xml; `tavipm "
                      "repo " + empty + "` writes it."))
      << rec.dump();
  expectNoTemporaryFiles();

  // A broken index fails the parse.
  tavitest::writeFile(empty + "/repodir.xml", "<TAVIPMDIR><PACKAGE ID='x'>");
  // Neither element is closed, so the text is not well-formed XML. The exact code is left open,
  // but no package may have reached dir.
  EXPECT_NE(lib().loadRepoDir(dir, empty.c_str(), nullptr, nullptr, rec.cb()), 0u);
  EXPECT_TRUE(dir.getPackages().empty());
  expectNoTemporaryFiles();

  // No temporary file can be made: 63501 with the OS error, thrown.
  ScopedTmpDir missing(t / "no-such-dir");
  // The repository is intact here, so the missing TMPDIR alone causes the failure. Unlike the two
  // failures above it arrives as an exception, and ADD_FAILURE catches a call that merely returns.
  try {
    lib().loadRepoDir(dir, repo.c_str(), nullptr, nullptr, rec.cb());
    ADD_FAILURE() << "no exception";
  } catch (const tavi::pal::palException& e) {
    EXPECT_EQ(e.error, tavi::pal::cERR_FILE_TEMPNAME);
    EXPECT_EQ(e.osError, static_cast<uint32_t>(ENOENT));
  }
}

TEST_F(PmRepository, IndexCopyIsPrivateWhileItExists) {
  ScopedTmpDir scope(tmp);
  // A large index keeps its copy around long enough to be seen.
  const std::string big = t / "big";
  ::mkdir(big.c_str(), 0755);
  // The padding is an XML comment of 20,000,000 spaces placed just before the root element.
  // Whatever precedes the root stays first, and the parsed content is the same as in the small
  // index.
  tavitest::python("src = open('" + repo + "/repodir.xml').read()\n"
                   "i = src.index('<TAVIPMDIR')\n"
                   "open('" + big + "/repodir.xml', 'w').write(src[:i] + '<!--' + ' ' * 20000000 + "
                   "'-->' + src[i:])\n");
  std::atomic<bool> done{false};
  std::atomic<unsigned> seenMode{0};
  std::thread watcher([&] {
    // Polls without sleeping, since the copy exists only during the load. The loop ends at the
    // first sighting or once the load has returned.
    while (!done && seenMode == 0) {
      DIR* d = ::opendir(tmp.c_str());
      if (d == nullptr) continue;
      while (dirent* e = ::readdir(d)) {
        struct stat st;
        // The name must begin with "tPM". The file can vanish between readdir and stat; a failed
        // stat is then ignored.
        if (std::string(e->d_name).rfind("tPM", 0) == 0 &&
            ::stat((tmp + "/" + e->d_name).c_str(), &st) == 0)
          seenMode = (st.st_mode & 07777) | 0x10000;
      }
      ::closedir(d);
    }
  });
  pmRepositoryDir dir;
  const unsigned rc = lib().loadRepoDir(dir, big.c_str(), nullptr, nullptr, rec.cb());
  // The watcher is stopped and joined before the first assertion: an ASSERT that returned with the
  // thread still joinable would end the process.
  done = true;
  watcher.join();
  EXPECT_EQ(rc, 0u) << rec.dump();
  EXPECT_EQ(dir.getPackages().count("app"), 1u);
  // Without a sighting the mode check would say nothing, so that counts as a failure.
  ASSERT_NE(seenMode.load(), 0u) << "the copy was never seen";
  EXPECT_EQ(seenMode.load() & 07777, 0600u);
  expectNoTemporaryFiles();
}

TEST_F(PmRepository, PackageIsCopiedFromTheFolder) {
  const std::string target = tmp + "/pkg.tpmz";
  const char* file = "app_RELEASE_LIN64_V1R10B0.tpmz";
  // The credentials and the proxy are given on purpose: for a folder they must not keep the copy
  // from succeeding.
  EXPECT_EQ(lib().downloadPackage("app", file, repo.c_str(), "u:p", "proxy:1", target.c_str(),
                                  rec.cb()),
            0u);
  EXPECT_EQ(tavitest::readFile(target), tavitest::readFile(repo + "/app/" + file));
  ASSERT_EQ(rec.messages.size(), 1u);
  EXPECT_EQ(rec.messages[0].text, "Retrieving package app...");

  // A missing package file: the copy's code, after the version it names.
  rec.messages.clear();
  EXPECT_EQ(lib().downloadPackage("app", "app_RELEASE_LIN64_V9R9B9.tpmz", repo.c_str(), nullptr,
                                  nullptr, target.c_str(), rec.cb()),
            60857u);
  EXPECT_TRUE(rec.has("The repository " + repo + " does not offer this version of app for this "
                      "platform and configuration: it holds no package file "
                      "app_RELEASE_LIN64_V9R9B9.tpmz."))
      << rec.dump();
  // A package file that is there but cannot be read: the copy's code and text.
  rec.messages.clear();
  // A folder under the package's name exists but cannot be read as a file. The code equals that of
  // a missing file, so only the message tells the two apart.
  ASSERT_EQ(::mkdir((repo + "/app/app_RELEASE_LIN64_V9R9B8.tpmz").c_str(), 0755), 0);
  EXPECT_EQ(lib().downloadPackage("app", "app_RELEASE_LIN64_V9R9B8.tpmz", repo.c_str(), nullptr,
                                  nullptr, target.c_str(), rec.cb()),
            60857u);
  EXPECT_TRUE(rec.has("Error 22 (invalid argument) copying " + repo + "/app/app_RELEASE_LIN64_V9R9B8.tpmz to " +
                      target + "."))
      << rec.dump();
}

TEST_F(PmRepository, NamesLeadingOutOfTheRepositoryAreRefused) {
  tavitest::writeFile(t / "secret.tpmz", "secret");
  const std::string target = tmp + "/pkg.tpmz";
  // The first two cases both resolve to the existing secret.tpmz beside the repository, so an
  // unchecked join would copy it. The others cover a climb hidden inside the name, and empty or
  // null parts.
  struct {
    const char *name, *file;
  } cases[] = {{"..", "secret.tpmz"}, {"app", "../../secret.tpmz"}, {"a/../..", "x.tpmz"},
               {"", "x.tpmz"},        {"app", ""},                  {nullptr, "x.tpmz"}};
  for (const auto& c : cases) {
    rec.messages.clear();
    EXPECT_EQ(lib().downloadPackage(c.name, c.file, repo.c_str(), nullptr, nullptr,
                                    target.c_str(), rec.cb()),
              PMLIB_REFUSED);
    // A single message of type 4 means the refusal comes before "Retrieving package" is announced.
    ASSERT_EQ(rec.messages.size(), 1u);
    EXPECT_EQ(rec.messages[0].type, 4);
  }
  EXPECT_FALSE(exists(target));
}

TEST_F(PmRepository, OnlyHttpAndHttpsLocationsAreServers) {
  const std::string target = tmp + "/x";
  // Servers are downloaded from; with no "ca.crt" in the working folder the
  // download stops at loading it, before any connection (the URLs a server
  // is asked for are checked against a real one in test_pm_http).
  const std::vector<const char*> servers = {"HTTPS://Repo.Example:443/base/",
                                            "http://user:pw@host:8080/r?q=1", "http://host", "",
                                            nullptr};
  // The scheme is matched regardless of case, and an empty or null location also takes the server
  // route instead of being treated as a folder.
  for (const char* location : servers) {
    rec.messages.clear();
    EXPECT_EQ(lib().downloadPackage("app", "app_R_L_V.tpmz", location, nullptr, nullptr,
                                    target.c_str(), rec.cb()),
              60942u);
    ASSERT_EQ(rec.messages.size(), 1u);
    EXPECT_TRUE(rec.has("loading the CA certificates from ca.crt")) << rec.dump();
  }
  rec.messages.clear();
  EXPECT_EQ(lib().downloadRepo("https://h/repository", nullptr, nullptr, target.c_str(), rec.cb()),
            60942u);
  EXPECT_TRUE(rec.has("loading the CA certificates from ca.crt")) << rec.dump();

  // Everything else is a folder path, taken exactly as written.
  for (const char* location : {"file:///srv/repo", "ftp://host/repo", "relative/repo", "a b:c"}) {
    rec.messages.clear();
    EXPECT_EQ(lib().downloadRepo(location, nullptr, nullptr, target.c_str(), rec.cb()), 60857u)
        << location;
    EXPECT_TRUE(rec.has("The repository folder " + std::string(location) +
                        " does not exist or is not a folder."))
        << rec.dump();
  }
  EXPECT_FALSE(exists(target));
}

// ---- unpacking ---------------------------------------------------------------

TEST_F(PmRepository, PackageIsUnpackedWithItsModesAndWithoutSetIdBits) {
  const std::string pkg = t / "p.tpmz";
  makeZip(pkg, {{"app.tpm-info", "info", 0100644},
                {"bin/run.sh", "#!/bin/sh\n", 0100755},
                {"bin/su", "x", 0104755},
                {"share/doc/", "", 040755},
                {"etc/old.conf", "old", 0100600, true}});
  const std::string out = tmp + "/unpack";
  for (int run = 0; run < 2; ++run) {  // the second run replaces the files
    rec.messages.clear();
    ASSERT_EQ(lib().extractPackage("app", pkg.c_str(), out.c_str(), rec.cb()), 0u) << rec.dump();
    ASSERT_EQ(rec.messages.size(), 1u);
    EXPECT_EQ(rec.messages[0].text, "Unpacking package app...");
  }
  EXPECT_EQ(tavitest::readFile(out + "/app.tpm-info"), "info");
  EXPECT_EQ(tavitest::readFile(out + "/bin/run.sh"), "#!/bin/sh\n");
  EXPECT_EQ(modeOf(out + "/bin/run.sh"), 0755u);
  // The archive gives 0104755; the set-user-ID bit is dropped and 0755 remains.
  EXPECT_EQ(modeOf(out + "/bin/su"), 0755u);
  EXPECT_TRUE(exists(out + "/share/doc"));
  // This mode comes from the low bits of the attributes, the old form of makeZip.
  EXPECT_EQ(modeOf(out + "/etc/old.conf"), 0600u);
  // Every file entry, as python reads it, is what was unpacked.
  EXPECT_EQ(tavitest::python("import zipfile\nz = zipfile.ZipFile('" + pkg + "')\n"
                             "for i in z.infolist():\n"
                             "  if not i.is_dir() and z.read(i) != open('" + out +
                             "/' + i.filename, 'rb').read(): print(i.filename)\n"),
            "");
}

TEST_F(PmRepository, UnpackingFailuresAreReportedWithTheirCodes) {
  const std::string out = tmp + "/unpack";
  const std::string empty = t / "empty.tpmz";
  tavitest::python("import zipfile\nzipfile.ZipFile('" + empty + "', 'w').close()\n");
  const std::string good = t / "good.tpmz";
  makeZip(good, {{"a.txt", "a", 0100644}});
  tavitest::writeFile(t / "notzip.tpmz", "this is no archive");
  struct {
    const char* file;
    const char* target;
    unsigned rc;
    const char* osError;
  } cases[] = {
      {"missing.tpmz", out.c_str(), 97000, "97000 (the archive cannot be opened)"},
      {"notzip.tpmz", out.c_str(), 97000, "97000 (the archive cannot be opened)"},
      {"good.tpmz", nullptr, 97016, "97016 (an entry name or the target folder is not valid)"},
  };
  // Two messages are expected: the announcement, then the error at index 1. The null target is
  // tried with a valid archive, so the target alone is at fault, and it appears as nothing between
  // "into " and the final dot.
  for (const auto& c : cases) {
    rec.messages.clear();
    const std::string file = t / c.file;
    EXPECT_EQ(lib().extractPackage("app", file.c_str(), c.target, rec.cb()), c.rc) << c.file;
    ASSERT_EQ(rec.messages.size(), 2u) << rec.dump();
    EXPECT_EQ(rec.messages[1].type, 4);
    EXPECT_TRUE(rec.has(std::string("Error ") + c.osError + " unpacking " + file + " into " +
                        (c.target ? c.target : "") + "."))
        << rec.dump();
  }
  // A package without entries: minizip may already refuse to open it.
  rec.messages.clear();
  const unsigned rc = lib().extractPackage("app", empty.c_str(), out.c_str(), rec.cb());
  // Either code is accepted, depending on whether opening or reading the entries fails first.
  EXPECT_TRUE(rc == 97005u || rc == 97000u) << rc;
  ASSERT_EQ(rec.messages.size(), 2u);
  EXPECT_EQ(rec.messages[1].type, 4);
}

TEST_F(PmRepository, EntriesLeavingTheFolderFailTheWholePackage) {
  const std::string pkg = t / "evil.tpmz";
  // The escaping entry comes first, so ok.txt would appear if unpacking carried on after it.
  makeZip(pkg, {{"../escape.txt", "x", 0100644}, {"ok.txt", "ok", 0100644}});
  const std::string out = tmp + "/unpack";
  EXPECT_EQ(lib().extractPackage("app", pkg.c_str(), out.c_str(), rec.cb()), 97016u);
  EXPECT_FALSE(exists(tmp + "/escape.txt"));
  EXPECT_FALSE(exists(out + "/ok.txt"));  // the first failure ends the unpacking
  ASSERT_EQ(rec.messages.size(), 2u);
  EXPECT_EQ(rec.messages[1].text, "Error 97016 (an entry name or the target folder is not valid) "
                                   "unpacking " + pkg + " into " + out + ".");

  const std::string absolute = t / "abs.tpmz";
  // An absolute name is not refused but placed below the target: with tmp as /a/tmp, the entry
  // //a/tmp/abs.txt lands in /a/tmp/unpack/a/tmp/abs.txt.
  makeZip(absolute, {{"/" + tmp + "/abs.txt", "x", 0100644}});
  EXPECT_EQ(lib().extractPackage("app", absolute.c_str(), out.c_str(), rec.cb()), 0u);
  EXPECT_FALSE(exists(tmp + "/abs.txt"));
  EXPECT_TRUE(exists(out + tmp + "/abs.txt"));
}

TEST_F(PmRepository, ACorruptEntryFailsTheUnpacking) {
  const std::string pkg = t / "crc.tpmz";
  const std::string data(4000, 'A');
  // Stored, not deflated, so one byte of data can be changed in place.
  int status = -1;
  // The search for 100 letters A skips the headers and the name and finds the data; the byte 50
  // further on becomes B. The length stays 4000, so only the recorded CRC-32 can reveal the
  // change.
  tavitest::python("import zipfile\nz = zipfile.ZipFile('" + pkg + "', 'w', zipfile.ZIP_STORED)\n"
                   "z.writestr('big.txt', 'A' * 4000)\nz.close()\n"
                   "b = bytearray(open('" + pkg + "', 'rb').read())\n"
                   "i = b.index(b'A' * 100)\nb[i + 50] = ord('B')\n"
                   "open('" + pkg + "', 'wb').write(bytes(b))\n",
                   &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(lib().extractPackage("app", pkg.c_str(), (tmp + "/u").c_str(), rec.cb()), 97010u);
  ASSERT_EQ(rec.messages.size(), 2u);
  EXPECT_EQ(rec.messages[1].type, 4);
}

TEST(PmUnpackNotifier, CollectsCodesAndStopsOnlyWhenShutDown) {
  using Notify = tavi::pal::utils::zipArchive::zipArchiveNotify;
  pmLibCallback cb = {nullptr, nullptr, nullptr};
  // All three callback members are null, so the notifier has to manage without anyone to report
  // to.
  taviPMLib::flateClientNotifier n(cb);
  EXPECT_TRUE(n.notify(Notify::cACTIVITY_EXTRACT, "a", nullptr, nullptr));
  EXPECT_TRUE(n.warn(Notify::cACTIVITY_ADD, "d", "f", tavi::pal::cERR_ZIP_ADDSELF));
  EXPECT_EQ(n.getRetCode(), 63200u);
  EXPECT_TRUE(n.warn(static_cast<Notify::eActivity>(7), "d", "f", tavi::pal::cERR_ZIP_SOURCE));
  EXPECT_EQ(n.getRetCode(), 63200u);
  // An error returns false even though shutdown has not been called, while the warnings above
  // return true.
  EXPECT_FALSE(n.error(Notify::cACTIVITY_EXTRACT, "a", nullptr, tavi::pal::cERR_ZIP_MKDIR, 13));
  // Codes are combined with a bitwise or: 0xF6E0 | 0x17AF1 is 0x1FEF1. Bit 2 is still clear in
  // that value, so finding it set at the end shows that it was added after shutdown.
  EXPECT_EQ(n.getRetCode(), 63200u | 97009u);
  n.shutdown();
  EXPECT_FALSE(n.notify(Notify::cACTIVITY_EXTRACT, "a", nullptr, nullptr));
  EXPECT_EQ(n.getRetCode() & 2u, 2u);
}

}  // namespace
