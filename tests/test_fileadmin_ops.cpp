/*
 * Exercises the single-file operations: copying, comparing, creating and removing, and reading or
 * setting modes. The tests build their files in a scratch directory and look at the result on disk
 * as well as at the return value. For failures, expectThrow hands back the exception, so that both
 * the error code and the system error can be checked; cNoOSError there means that no system error
 * was passed on.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fileadmin_fixture.h"
#include "pal/fileadminops.h"
#include "pal/palexception.h"

using namespace tavi::pal;
using namespace tavi::pal::fileadmin;

namespace {

// Returns a copy, so the caller can examine the exception after the handler has ended. If nothing
// was thrown, the test is marked as failed and a cERR_OK exception comes back, which lets the
// following checks run. Exceptions of other types pass through.
template <class F>
palException expectThrow(F&& call) {
  try {
    call();
  } catch (const palException& e) {
    return e;
  }
  ADD_FAILURE() << "no exception";
  return palException(cERR_OK, 0);
}

unsigned permissions(const std::string& p) {
  struct stat st;
  // The mask drops the file type bits. 0xFFFF lies above 07777, so a file that cannot be read by
  // stat matches no real mode.
  return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFFu;
}

// Sets the file-creation mask for one scope.
class umaskScope {
 public:
  // umask returns the former mask, which the destructor puts back even when an ASSERT leaves the
  // test early. The mask belongs to the whole process, so a leftover would change the modes in
  // later tests.
  explicit umaskScope(mode_t mask) : m_Old(umask(mask)) {}
  ~umaskScope() { umask(m_Old); }

 private:
  mode_t m_Old;
};

std::string bytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  // The same size and seed give the same bytes, while neighbouring positions vary, so a block
  // written to the wrong place would show.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 2654435761u + seed) >> 13);
  return s;
}

}  // namespace

class FileOps : public ScratchDir {};

TEST_F(FileOps, CopyRewritesTheTargetFromItsStart) {
  // 24699 bytes is no multiple of 8192, so a copy in blocks of that size ends with a partial one.
  std::string big = bytes(3 * 8192 + 123, 1);
  writeFile("src", big);
  for (bool overwrite : {false, true}) {
    // The old target has 40960 bytes, more than the source, so the contents agree only if the old
    // tail is cut off. Both values of overwrite replace the existing file.
    writeFile("dst", bytes(5 * 8192, 2));
    EXPECT_EQ(copyFile(path("src").c_str(), path("dst").c_str(), overwrite, false),
              static_cast<int64_t>(big.size()));
    EXPECT_EQ(readFile("dst"), big);
  }
  writeFile("empty", "");
  EXPECT_EQ(copyFile(path("empty").c_str(), path("dst").c_str(), true, false), 0);
  EXPECT_EQ(readFile("dst"), "");
}

TEST_F(FileOps, CopyKeepsModesOnlyWhenAsked) {
  // With this mask a file created with mode 0750 would get 0700. Reading 0750 below therefore
  // shows that the mode is set apart from creation, and 0600 that the source's mode is not used
  // when it is not asked for.
  umaskScope mask(077);
  writeFile("src", "x");
  ASSERT_EQ(chmod(path("src").c_str(), 0750), 0);
  copyFile(path("src").c_str(), path("kept").c_str(), true, true);
  EXPECT_EQ(permissions(path("kept")), 0750u);
  copyFile(path("src").c_str(), path("new").c_str(), true, false);
  EXPECT_EQ(permissions(path("new")), 0600u);
  writeFile("old", "y");
  ASSERT_EQ(chmod(path("old").c_str(), 0604), 0);
  copyFile(path("src").c_str(), path("old").c_str(), true, false);
  // A target that already exists keeps its own mode, neither the source's nor the masked one.
  EXPECT_EQ(permissions(path("old")), 0604u);
}

TEST_F(FileOps, CopyErrors) {
  palException e = expectThrow([&] { copyFile(path("none").c_str(), path("t").c_str(), true, false); });
  EXPECT_EQ(e.error, cERR_FILE_OPENREAD);
  EXPECT_EQ(e.osError, cNoOSError);
  EXPECT_FALSE(exists("t"));
  // When modes are to be kept, the source's attributes are read before it is opened, so the same
  // missing file gives another error code, this time with ENOENT.
  e = expectThrow([&] { copyFile(path("none").c_str(), path("t").c_str(), true, true); });
  EXPECT_EQ(e.error, cERR_FILE_ATTRIBUTES);
  EXPECT_EQ(e.osError, static_cast<uint32_t>(ENOENT));
  e = expectThrow([&] { copyFile(nullptr, path("t").c_str(), true, true); });
  EXPECT_EQ(e.error, cERR_FILE_ATTRIBUTES);
  EXPECT_EQ(e.osError, cNoOSError);
  writeFile("src", "x");
  e = expectThrow([&] { copyFile(path("src").c_str(), path("nodir/t").c_str(), true, false); });
  EXPECT_EQ(e.error, cERR_FILE_OPENWRITE);
  EXPECT_FALSE(exists("t"));
}

// Opening the target for writing would empty the source when both are one file. The names differ
// in all but the first case, so comparing paths would not find the soft and the hard link.
TEST_F(FileOps, CopyOntoItselfIsRefusedBeforeTruncating) {
  writeFile("src", "precious");
  makeLink(path("src"), "soft");
  ASSERT_EQ(link(path("src").c_str(), path("hard").c_str()), 0);
  for (const char* target : {"src", "soft", "hard"}) {
    palException e = expectThrow(
        [&] { copyFile(path("src").c_str(), path(target).c_str(), true, true); });
    EXPECT_EQ(e.error, cERR_FILE_OPENWRITE) << target;
    EXPECT_EQ(readFile("src"), "precious") << target;
  }
}

TEST_F(FileOps, Compare) {
  std::string content = bytes(10000, 3);
  writeFile("a", content);
  writeFile("b", content);
  std::string last = content;
  // Only the last byte differs, so the comparison has to read to the end. "short" is a prefix of
  // a, so there only the length tells them apart.
  last.back() = static_cast<char>(last.back() ^ 1);
  writeFile("c", last);
  writeFile("short", content.substr(0, 4000));
  for (bool sizeFirst : {false, true}) {
    EXPECT_EQ(cmpFile(path("a").c_str(), path("b").c_str(), sizeFirst), 0);
    EXPECT_NE(cmpFile(path("a").c_str(), path("c").c_str(), sizeFirst), 0);
    EXPECT_NE(cmpFile(path("a").c_str(), path("short").c_str(), sizeFirst), 0);
    EXPECT_NE(cmpFile(path("short").c_str(), path("a").c_str(), sizeFirst), 0);
  }
  // A directory's size differs from the file's, so it is never opened.
  makeDir("dir");
  EXPECT_NE(cmpFile(path("dir").c_str(), path("short").c_str(), true), 0);
  // Without the size check the directory is opened, and the failure comes from reading it.
  EXPECT_EQ(expectThrow([&] { cmpFile(path("dir").c_str(), path("short").c_str(), false); }).error,
            cERR_FILE_READ);
  // Two missing files must not count as equal, even when sizes are compared first.
  palException e = expectThrow([&] { cmpFile(path("n1").c_str(), path("n2").c_str(), true); });
  EXPECT_EQ(e.error, cERR_FILE_OPENREAD);
}

TEST_F(FileOps, IsSame) {
  writeFile("a", "same");
  writeFile("copy", "same");
  ASSERT_EQ(link(path("a").c_str(), path("hard").c_str()), 0);
  makeLink(path("a"), "soft");
  EXPECT_TRUE(isSame(path("a").c_str(), path("hard").c_str()));
  EXPECT_TRUE(isSame(path("soft").c_str(), path("a").c_str()));
  EXPECT_FALSE(isSame(path("a").c_str(), path("copy").c_str()));
  palException e = expectThrow([&] { isSame(path("a").c_str(), path("none").c_str()); });
  EXPECT_EQ(e.error, cERR_FILE_OPENREAD);
  EXPECT_EQ(e.osError, static_cast<uint32_t>(ENOENT));
  ASSERT_EQ(e.details.size(), 1u);
  // The detail names the path that failed, which tells the caller which of the two arguments it
  // was.
  EXPECT_EQ(e.details[0].name, path("none"));
  EXPECT_EQ(e.details[0].value, "");
}

TEST_F(FileOps, CreateDirectory) {
  createDirectory(path("a/b/c").c_str());
  // Missing parents are created on the way. Only the owner bits are compared, because the others
  // depend on the umask.
  EXPECT_EQ(permissions(path("a/b/c")) & 0700, 0700u);
  EXPECT_NO_THROW(createDirectory(path("a/b/c").c_str()));
  EXPECT_NO_THROW(createDirectory(path("a/b/").c_str()));
  createDirectory(path("t/u/").c_str());
  EXPECT_TRUE(exists("t/u"));

  writeFile("file", "");
  // The file stands at the end of the path, one level above it, or two levels above it. All three
  // give ENOTDIR, although mkdir itself reports EEXIST for the first.
  for (const char* rel : {"file", "file/sub", "file/sub/deeper"}) {
    palException e = expectThrow([&] { createDirectory(path(rel).c_str()); });
    EXPECT_EQ(e.error, cERR_DIR_CREATE) << rel;
    EXPECT_EQ(e.osError, static_cast<uint32_t>(ENOTDIR)) << rel;
  }
  palException e = expectThrow([] { createDirectory(nullptr); });
  EXPECT_EQ(e.error, cERR_FILE_MISSINGPATH);
  // A null path gives osError 0 here, not cNoOSError as in the copy and attribute calls.
  EXPECT_EQ(e.osError, 0u);
}

TEST_F(FileOps, CreateDirectoryRelativeToTheWorkingDirectory) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(m_Root.c_str()), 0);
  // These are EXPECT checks so that a failure still reaches the chdir back; the working directory
  // is shared by the whole process.
  EXPECT_NO_THROW(createDirectory("a/b/c"));
  EXPECT_EQ(chdir(cwd), 0);
  EXPECT_TRUE(exists("a/b/c"));
}

TEST_F(FileOps, RemoveSingleEntriesAndAttributes) {
  writeFile("f", "");
  makeDir("full");
  writeFile("full/x", "");
  EXPECT_TRUE(removeFile(path("f").c_str()));
  // A file that is already gone gives false, not an exception. removeDir answers the same way for
  // a missing directory and for one that is not empty.
  EXPECT_FALSE(removeFile(path("f").c_str()));
  EXPECT_FALSE(removeDir(path("full").c_str()));
  EXPECT_FALSE(removeDir(path("none").c_str()));
  makeDir("empty");
  // removeFile also takes an empty directory.
  EXPECT_TRUE(removeFile(path("empty").c_str()));

  writeFile("m", "");
  setFileAttributes(path("m").c_str(), 0640);
  // The result is the full mode with the file type bits, although only permission bits were set.
  EXPECT_EQ(getFileAttributes(path("m").c_str()), static_cast<unsigned>(S_IFREG | 0640));
  palException e = expectThrow([&] { getFileAttributes(path("none").c_str()); });
  EXPECT_EQ(e.error, cERR_FILE_ATTRIBUTES);
  EXPECT_EQ(e.osError, static_cast<uint32_t>(ENOENT));
  e = expectThrow([&] { setFileAttributes(nullptr, 0600); });
  EXPECT_EQ(e.error, cERR_FILE_ATTRIBUTES);
  EXPECT_EQ(e.osError, cNoOSError);
}

TEST_F(FileOps, RemoveFileWithoutPermission) {
  makeDir("ro");
  writeFile("ro/f", "");
  // Whether a file can be removed depends on its directory's write permission, not on the file's
  // own mode. Unlike a missing file, this failure throws.
  ASSERT_EQ(chmod(path("ro").c_str(), 0555), 0);
  std::string file = path("ro/f");
  int status = runUnprivileged([file]() {
    try {
      removeFile(file.c_str());
      return 1;
    } catch (const palException& e) {
      if (e.error != cERR_FILE_REMOVE) return 2;
      if (e.osError != static_cast<uint32_t>(EACCES)) return 3;
    }
    return 0;
  });
  EXPECT_UNPRIVILEGED_OK(status);
}
