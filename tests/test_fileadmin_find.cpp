/*
 * Runs findFile and remove over small trees in a scratch directory and compares the outcome with
 * find(1) or with literal lists. Recorder receives the callbacks of findFile, keeps what it is
 * told, and steers the walk through stopAt and rethrow. The order of entries within a directory is
 * not fixed, so the tests compare sets and check order only between a directory and its content.
 * Tests that depend on missing permissions run their body through runUnprivileged, because
 * permission bits do not hold back the superuser.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "fileadmin_fixture.h"
#include "pal/fileadminfind.h"
#include "pal/fileadminremove.h"

using namespace tavi::pal;
using namespace tavi::pal::fileadmin;

namespace {

// Records what the walk reports; stops at a chosen relative path.
class Recorder : public findFileCB {
 public:
  // The codes are copied out of the exception, so they can be checked after the callback has
  // returned.
  struct Problem {
    std::string path;
    eError error;
    uint32_t osError;
  };

  // Returning true asks the walk to stop. The path is stored before the comparison, so the entry
  // that stops the walk is the last one in reported.
  bool found(const fsFileInfo& info, const char* relativePath) override {
    reported.push_back(relativePath);
    types.push_back(info.type);
    return reported.back() == stopAt;
  }
  // Returning true makes findFile throw the problem to its caller; false lets the walk go on. The
  // same holds for warn.
  bool error(const char* directory, palException& e) override {
    errors.push_back({directory, e.error, e.osError});
    return rethrow;
  }
  bool warn(const char* directory, palException& e) override {
    warnings.push_back({directory, e.error, e.osError});
    return rethrow;
  }

  // The reported paths without "." and ".." of any directory.
  std::set<std::string> entries() const {
    std::set<std::string> out;
    for (const std::string& p : reported)
      if (!isDotEntry(p)) out.insert(p);
    return out;
  }
  static bool isDotEntry(const std::string& p) {
    // Without a slash find_last_of returns npos, and npos + 1 wraps to 0, so the whole string is
    // taken as the last part.
    std::string last = p.substr(p.find_last_of('/') + 1);
    return last == "." || last == "..";
  }
  // A path that was not reported gives reported.size(), which tests use as the sign of absence.
  size_t indexOf(const std::string& p) const {
    return static_cast<size_t>(std::find(reported.begin(), reported.end(), p) - reported.begin());
  }

  std::vector<std::string> reported;
  std::vector<uint32_t> types;
  std::vector<Problem> errors, warnings;
  // No path in these tests has this value, so the walk runs to its end unless a test sets another.
  std::string stopAt = "\x01";
  bool rethrow = false;
};

findFileOptions opts(bool recursive, bool directoriesOnly = false) {
  findFileOptions o;
  o.recursive = recursive;
  o.directoriesOnly = directoriesOnly;
  return o;
}

// What find(1) lists below dir, relative to it.
std::set<std::string> listWithFind(const std::string& dir) {
  // -L follows links as findFile does, and -mindepth 1 leaves out the start directory itself. The
  // path stands between single quotes, so it must not contain one.
  std::string cmd = "cd '" + dir + "' && find -L . -mindepth 1 2>/dev/null";
  std::set<std::string> out;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) return out;
  char line[4096];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    std::string entry(line);
    if (!entry.empty() && entry.back() == '\n') entry.pop_back();
    // The output has one "./name" per line, so every entry is at least two characters long once
    // the newline is gone.
    out.insert(entry.substr(2));  // drop "./"
  }
  pclose(pipe);
  return out;
}

}  // namespace

class FindFile : public ScratchDir {
 protected:
  // d/f1, d/sub/{f2.txt, deep/f3.txt, deep/empty/}, d/x/a.txt
  void makeTree() {
    makeDir("d");
    writeFile("d/f1", "1");
    makeDir("d/sub");
    writeFile("d/sub/f2.txt", "2");
    makeDir("d/sub/deep");
    writeFile("d/sub/deep/f3.txt", "3");
    makeDir("d/sub/deep/empty");
    makeDir("d/x");
    writeFile("d/x/a.txt", "a");
  }
  std::string d() const { return path("d"); }
};

// osError carries the zero-based index of the second of two adjacent wildcards: 2 for "a**", 1 for
// "*?x". A missing directory alone gives cERR_FILE_NOTFOUND, so getting cERR_FILE_PATTERN here
// proves that the pattern is checked first.
TEST_F(FindFile, RejectsAdjacentWildcardsBeforeTouchingTheFileSystem) {
  struct Case {
    const char* pattern;
    uint32_t position;
  } cases[] = {{"a**", 2}, {"*?x", 1}, {"x??", 2}, {"?*", 1}};
  Recorder rec;
  for (const Case& c : cases) {
    try {
      findFile("/nonexistent", "/nonexistent", c.pattern, opts(true), rec);
      ADD_FAILURE() << c.pattern << " accepted";
    } catch (const palException& e) {
      EXPECT_EQ(e.error, cERR_FILE_PATTERN) << c.pattern;
      EXPECT_EQ(e.osError, c.position) << c.pattern;
    }
  }
  // A null directory ends the call with false even before the pattern check, so the bad pattern
  // does not throw here.
  EXPECT_FALSE(findFile(nullptr, nullptr, "a**", opts(true), rec));
  EXPECT_TRUE(rec.reported.empty());
}

TEST_F(FindFile, ListsOneDirectory) {
  makeDir("d");
  writeFile("d/f1", "");
  makeDir("d/sub");
  writeFile("d/sub/inner", "");
  Recorder rec;
  EXPECT_FALSE(findFile(d().c_str(), d().c_str(), "*", opts(false), rec));
  // A multiset ignores the order of listing but still shows an entry reported twice.
  EXPECT_EQ(std::multiset<std::string>(rec.reported.begin(), rec.reported.end()),
            (std::multiset<std::string>{".", "..", "f1", "sub"}));

  Recorder dirs;
  // A null pattern accepts all names, as "*" does. With directoriesOnly the "." and ".." entries
  // are left out along with the files.
  findFile(d().c_str(), d().c_str(), nullptr, opts(true, true), dirs);
  EXPECT_EQ(dirs.reported, (std::vector<std::string>{"sub"}));
}

TEST_F(FindFile, RecursiveWalkMatchesFindAndPutsDirectoriesLast) {
  makeTree();
  Recorder rec;
  EXPECT_FALSE(findFile(d().c_str(), d().c_str(), "*", opts(true), rec));
  EXPECT_EQ(rec.entries(), listWithFind(d()));
  // For "sub/deep/f3.txt" the inner loop compares its position with those of "sub" and "sub/deep".
  for (const std::string& p : rec.entries()) {
    // Every entry comes before each directory that holds it.
    for (size_t sep = p.find('/'); sep != std::string::npos; sep = p.find('/', sep + 1))
      EXPECT_LT(rec.indexOf(p), rec.indexOf(p.substr(0, sep))) << p;
  }
  // Even the "." entry of sub comes before sub itself, because a directory is reported only after
  // its content. Code that deletes while walking relies on this order.
  EXPECT_LT(rec.indexOf("sub/."), rec.indexOf("sub"));

  // The pattern selects what is reported, not where the walk goes.
  Recorder txt;
  findFile(d().c_str(), d().c_str(), "*.txt", opts(true), txt);
  EXPECT_EQ(txt.entries(), (std::set<std::string>{"sub/f2.txt", "sub/deep/f3.txt", "x/a.txt"}));

  // With an empty base the relative path is the full path.
  Recorder full;
  findFile(nullptr, d().c_str(), "f1", opts(false), full);
  EXPECT_EQ(full.reported, (std::vector<std::string>{d() + "/f1"}));
}

TEST_F(FindFile, StopRequestEndsEveryLevel) {
  makeTree();
  Recorder rec;
  // The file lies two levels below d, so the stop has to pass up through each level of the
  // recursion.
  rec.stopAt = "sub/deep/f3.txt";
  EXPECT_TRUE(findFile(d().c_str(), d().c_str(), "*", opts(true), rec));
  EXPECT_EQ(rec.reported.back(), "sub/deep/f3.txt");
  EXPECT_EQ(std::count(rec.reported.begin(), rec.reported.end(), "sub/deep/f3.txt"), 1);
  // sub would be reported only after its content, so after the stop it must be absent; indexOf
  // shows that by returning the size.
  EXPECT_EQ(rec.indexOf("sub"), rec.reported.size());
}

TEST_F(FindFile, MissingDirAndPlainFile) {
  Recorder rec;
  try {
    findFile(path("none").c_str(), path("none").c_str(), "*", opts(true), rec);
    ADD_FAILURE() << "missing dir accepted";
  } catch (const palException& e) {
    EXPECT_EQ(e.error, cERR_FILE_NOTFOUND);
    EXPECT_EQ(e.osError, cNoOSError);
  }
  EXPECT_TRUE(rec.reported.empty() && rec.errors.empty() && rec.warnings.empty());

  writeFile("y.txt", "y");
  // The callback asks for a stop at the only entry, yet findFile returns false: for a plain file
  // the request does not show in the result.
  rec.stopAt = "y.txt";
  EXPECT_FALSE(findFile(path("y.txt").c_str(), path("y.txt").c_str(), "*", opts(true), rec));
  // The base is the file's own path here, and the relative path still comes out as the file name,
  // not as an empty string.
  EXPECT_EQ(rec.reported, (std::vector<std::string>{"y.txt"}));
  Recorder base;
  findFile((m_Root + "/").c_str(), path("y.txt").c_str(), "*", opts(false), base);
  EXPECT_EQ(base.reported, (std::vector<std::string>{"y.txt"}));

  // A file that does not match is tried as a directory, which fails.
  Recorder other;
  EXPECT_FALSE(findFile(path("y.txt").c_str(), path("y.txt").c_str(), "*.gz", opts(false), other));
  ASSERT_EQ(other.errors.size(), 1u);
  EXPECT_EQ(other.errors[0].error, cERR_DIR_OPEN);
  EXPECT_EQ(other.errors[0].osError, static_cast<uint32_t>(ENOTDIR));
}

TEST_F(FindFile, FollowsALinkOutOfTheTreeButEndsALinkCycle) {
  makeTree();
  makeDir("outside");
  writeFile("outside/keep.txt", "k");
  // This link leads to a directory outside d but to no directory the walk is already in, so it is
  // entered like any other.
  makeLink(path("outside"), "d/out");
  makeLink("..", "d/sub/deep/up");  // points back at d/sub
  Recorder rec;
  EXPECT_FALSE(findFile(d().c_str(), d().c_str(), "*", opts(true), rec));
  EXPECT_EQ(rec.entries().count("out/keep.txt"), 1u);
  EXPECT_EQ(rec.entries().count("sub/deep/up"), 1u);  // reported, not entered
  EXPECT_EQ(rec.entries().count("sub/deep/up/f2.txt"), 0u);
  ASSERT_EQ(rec.warnings.size(), 1u);
  // Warnings carry the full path, unlike the relative paths given to found.
  EXPECT_EQ(rec.warnings[0].path, d() + "/sub/deep/up");
  EXPECT_EQ(rec.warnings[0].error, cERR_DIR_OPEN);
  EXPECT_EQ(rec.warnings[0].osError, static_cast<uint32_t>(ELOOP));

  Recorder strict;
  // The cycle is only a warning, but warn returning true turns it into an exception.
  strict.rethrow = true;
  EXPECT_THROW(findFile(d().c_str(), d().c_str(), "*", opts(true), strict), palException);
}

TEST_F(FindFile, DanglingLinkIsReportedAndSkipped) {
  makeDir("d");
  // The listing order is not fixed, so several files beside the link make it likely that some are
  // read after it and show that the walk goes on.
  for (const char* name : {"a", "b", "c"}) writeFile(std::string("d/") + name, "");
  makeLink(path("gone"), "d/dangling");
  Recorder rec;
  EXPECT_FALSE(findFile(d().c_str(), d().c_str(), "*", opts(true), rec));
  // The link itself is missing from the reported entries; the warning is the only notice of it.
  EXPECT_EQ(rec.entries(), (std::set<std::string>{"a", "b", "c"}));
  ASSERT_EQ(rec.warnings.size(), 1u);
  EXPECT_EQ(rec.warnings[0].path, d() + "/dangling");
  EXPECT_EQ(rec.warnings[0].error, cERR_DIR_STAT);
  EXPECT_EQ(rec.warnings[0].osError, static_cast<uint32_t>(ENOENT));

  Recorder strict;
  strict.rethrow = true;
  EXPECT_THROW(findFile(d().c_str(), d().c_str(), "*", opts(true), strict), palException);
}

TEST_F(FindFile, UnreadableSubdirectoryGoesToError) {
  makeTree();
  // Without any permission bits the directory can be seen from its parent but not opened.
  ASSERT_EQ(chmod(path("d/sub").c_str(), 0), 0);
  std::string dir = d();
  // The lambda answers 0, or the number of the first check that did not hold, so that the status
  // tells where it ended.
  int status = runUnprivileged([dir]() {
    Recorder rec;
    if (findFile(dir.c_str(), dir.c_str(), "*", opts(true), rec)) return 1;
    if (rec.errors.size() != 1) return 2;
    if (rec.errors[0].path != dir + "/sub" || rec.errors[0].error != cERR_DIR_OPEN) return 3;
    if (rec.errors[0].osError != static_cast<uint32_t>(EACCES)) return 4;
    // The unreadable directory is still reported, and the walk went on.
    if (rec.entries() != std::set<std::string>{"f1", "sub", "x", "x/a.txt"}) return 5;
    rec.rethrow = true;
    try {
      findFile(dir.c_str(), dir.c_str(), "*", opts(true), rec);
      return 6;
    } catch (const palException& e) {
      if (e.error != cERR_DIR_OPEN) return 7;
    }
    return 0;
  });
  EXPECT_UNPRIVILEGED_OK(status);
}

class RemoveTree : public FindFile {};

TEST_F(RemoveTree, EmptiesTheDirectoryAndKeepsIt) {
  makeTree();
  // A null callback means that nothing is asked and matching entries are removed. The result false
  // says that the run was not stopped.
  EXPECT_FALSE(remove(d().c_str(), "*", true, nullptr));
  EXPECT_TRUE(exists("d"));
  EXPECT_TRUE(listWithFind(d()).empty());
}

TEST_F(RemoveTree, NeverRemovesThroughALink) {
  makeTree();
  makeDir("outside");
  writeFile("outside/keep.txt", "k");
  writeFile("victim", "v");
  // The links cover a directory at two depths, a file, a parent directory and a missing target. In
  // each case the link has to go and its target has to stay. findFile only warns about a dangling
  // link, but here d must end up empty, so remove has to deal with it as well.
  makeLink(path("outside"), "d/out");
  makeLink(path("outside"), "d/sub/deep/out2");
  makeLink(path("victim"), "d/x/victim");
  makeLink("..", "d/sub/up");
  makeLink(path("gone"), "d/dangling");
  EXPECT_FALSE(remove(d().c_str(), "*", true, nullptr));
  EXPECT_TRUE(listWithFind(d()).empty());
  EXPECT_EQ(readFile("outside/keep.txt"), "k");
  EXPECT_EQ(readFile("victim"), "v");
}

TEST_F(RemoveTree, PatternSelectsAndCallbackDecides) {
  makeTree();
  EXPECT_FALSE(remove(d().c_str(), "*.txt", true, nullptr));
  // Directories do not match "*.txt", so x stays although its only file is gone.
  EXPECT_EQ(listWithFind(d()),
            (std::set<std::string>{"f1", "sub", "sub/deep", "sub/deep/empty", "x"}));

  // Keeps f1, stops after the first removal it is told about.
  class Progress : public removeCB {
   public:
    void beforeRemove(const fsFileInfo&, const char* rel) override { seen.push_back(rel); }
    // Returning false keeps the entry and lets the run continue, so f1 survives whether it is met
    // first or later.
    bool confirmRemove(const fsFileInfo& info) override { return info.fileName != "f1"; }
    // Here false asks for the stop, the reverse of found in findFileCB, where true does.
    bool removed(const fsFileInfo& info) override {
      gone.push_back(info.fileName);
      return false;
    }
    bool removeFailed(const fsFileInfo&) override { return false; }
    std::vector<std::string> seen, gone;
  } progress;
  EXPECT_TRUE(remove(d().c_str(), "*", true, &progress));
  ASSERT_EQ(progress.gone.size(), 1u);
  // The run ended right after one removal, so the last path announced to beforeRemove is the one
  // that is gone.
  EXPECT_FALSE(exists("d/" + progress.seen.back()));
  EXPECT_TRUE(exists("d/f1"));
  // Five entries were left by the "*.txt" run above, and one more has gone since.
  EXPECT_EQ(listWithFind(d()).size(), 4u);
}

TEST_F(RemoveTree, FailureStopsOnlyWhenTheCallbackSaysSo) {
  makeTree();
  // With empty gone, f3.txt is the only entry left in deep, so it is the one file that can fail.
  ASSERT_EQ(rmdir(path("d/sub/deep/empty").c_str()), 0);
  // Mode 0555 lets deep be listed and entered, but removing an entry needs write permission on the
  // directory that holds it.
  ASSERT_EQ(chmod(path("d/sub/deep").c_str(), 0555), 0);
  std::string dir = d();
  int status = runUnprivileged([dir]() {
    // Without a callback what cannot go stays, with its parents.
    if (remove(dir.c_str(), "*", true, nullptr)) return 1;
    struct stat st;
    // f3.txt must still exist, while x and f1, which lie in writable directories, must be gone.
    // The call above returned false all the same, since a failure is no stop.
    if (stat((dir + "/sub/deep/f3.txt").c_str(), &st) != 0) return 2;
    if (stat((dir + "/x").c_str(), &st) == 0 || stat((dir + "/f1").c_str(), &st) == 0) return 3;
    // Stops at the first failure it is asked about.
    class Strict : public removeCB {
     public:
      explicit Strict(bool dirs) : onlyDirectories(dirs) {}
      void beforeRemove(const fsFileInfo&, const char*) override {}
      bool confirmRemove(const fsFileInfo&) override { return true; }
      bool removed(const fsFileInfo&) override { return true; }
      bool removeFailed(const fsFileInfo& info) override {
        // With onlyDirectories set, a failing file is passed over and the first failing directory
        // stops the run; otherwise the first failure of either kind does.
        return !onlyDirectories || info.isDirectory();
      }
      bool onlyDirectories;
    };
    Strict onFiles(false), onDirectories(true);
    try {
      remove(dir.c_str(), "*", true, &onFiles);
      return 4;
    } catch (const palException& e) {
      // The file in the read-only directory is the first to fail.
      if (e.error != cERR_FILE_REMOVE || e.osError != static_cast<uint32_t>(EACCES)) return 5;
    }
    try {
      // f3.txt fails and is passed over, so deep is not empty and cannot be removed either. That
      // stop has its own error code and no system error, unlike the failing file above.
      remove(dir.c_str(), "*", true, &onDirectories);
      return 6;
    } catch (const palException& e) {
      if (e.error != cERR_FILE_REMOVESTOPPED || e.osError != cNoOSError) return 7;
    }
    return 0;
  });
  EXPECT_UNPRIVILEGED_OK(status);
}
