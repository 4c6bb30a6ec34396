/*
 * Checks the path helpers, the wildcard match and the calls that describe files. The first two
 * work on text alone and are covered by tables of cases, including null and empty input. The
 * others need a real directory: getFileInfo describes one path and returns false if that fails,
 * while fsDirEnum lists a directory between open and the end of its entries and reports trouble by
 * exceptions.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <set>

#include "fileadmin_fixture.h"
#include "pal/fileadmininfo.h"
#include "pal/fileadminpath.h"
#include "pal/fileadminpattern.h"
#include "pal/palexception.h"

using namespace tavi::pal;
using namespace tavi::pal::fileadmin;

// The directory part keeps its trailing separator, which may be a slash or a backslash. The
// basename loses only its last extension, so "pkg.tar.gz" gives "pkg.tar", and a leading dot as in
// ".profile" starts no extension.
TEST(FilePath, SplitsAndJoins) {
  struct Case {
    const char* path;
    const char* dir;
    const char* basename;
  } cases[] = {{"a/b/c.txt", "a/b/", "c"},        {"a/b/", "a/b/", ""},
               {"c.txt", "", "c"},                {"/x", "/", "x"},
               {"a\\b\\c.d", "a\\b\\", "c"},      {"dir.d/pkg.tar.gz", "dir.d/", "pkg.tar"},
               {"x.", "", "x"},                   {".profile", "", ".profile"},
               {"name", "", "name"},              {"", "", ""},
               {nullptr, "", ""},                 {"/", "/", ""}};
  // A non-empty start value shows a function that leaves the output untouched where it should
  // become empty.
  std::string out = "stale";
  for (const Case& c : cases) {
    const char* shown = c.path ? c.path : "(null)";
    getFilePath(c.path, out);
    EXPECT_EQ(out, c.dir) << shown;
    getFileBasename(c.path, out);
    EXPECT_EQ(out, c.basename) << shown;
  }
}

// A separator is added only where neither side has one. If both have one, a single slash of the
// name is dropped, so "a/" and "/b" give "a/b", while "a" and "//b" stay "a//b". A null or empty
// name adds nothing, not even a separator.
TEST(FilePath, AppendPath) {
  struct Case {
    const char* dir;
    const char* name;
    const char* joined;
  } cases[] = {{"a", "b", "a/b"},     {"a/", "/b", "a/b"}, {"a\\", "b", "a\\b"},
               {"a", "//b", "a//b"},  {nullptr, "b", "b"}, {nullptr, nullptr, ""},
               {"a", nullptr, "a"},   {"a", "", "a"},      {"", "/b", "/b"},
               {"/", "etc", "/etc"}};
  std::string out = "stale";
  for (const Case& c : cases) {
    appendPath(c.dir, c.name, out);
    EXPECT_EQ(out, c.joined) << (c.dir ? c.dir : "(null)") << " + " << (c.name ? c.name : "(null)");
  }
}

// The pattern has to cover the whole name and is case-sensitive; "?" stands for exactly one
// character and "*" for none or more. In "aaab" against "*aab", a star that takes nothing fails at
// the third a, so it has to take one a, which leaves "aab" to match.
TEST(Wildcards, MatchTable) {
  struct Case {
    const char* name;
    const char* pattern;
    bool match;
  } cases[] = {
      {"abc", "*", true},       {"", "*", true},          {"abc", "a?c", true},
      {"ac", "a?c", false},     {"abcd", "a?c", false},   {"a.b.txt", "*.txt", true},
      {"x", "x*", true},        {"xyz", "x*", true},      {"abc", "ab", false},
      {"abc", "A*", false},     {"abc", "a*?", true},     {"ab", "ab?", false},
      {"abc", "", false},       {"", "", false},          {"", "?", false},
      {"abcde", "ab*cd?", true}, {"abXcdY", "ab*cd?e", false},
      // The star backtracks to a later occurrence of the text behind it.
      {"a.gz.gz", "*.gz", true}, {"aaab", "*aab", true},  {"abcbcd", "a*bcd", true},
      {"mississippi", "m*iss*ppi", true}, {"mississippi", "m*iss*ppx", false},
      {"a.gz.tar", "*.gz", false}, {"xay", "*a?", true},  {"xa", "*a?", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(isMatchingPattern(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
  EXPECT_FALSE(isMatchingPattern(nullptr, "*"));
  EXPECT_FALSE(isMatchingPattern("a", nullptr));
}

class FileInfo : public ScratchDir {};

TEST_F(FileInfo, DescribesFilesAndTheRoot) {
  fsFileInfo info;
  ASSERT_TRUE(fsFileInfo::getFileInfo("/", info));
  EXPECT_EQ(info.directory, "/");
  // The root has no name of its own, so the file name is empty and both directory and full path
  // are "/".
  EXPECT_EQ(info.fileName, "");
  EXPECT_EQ(info.fullPath, "/");
  EXPECT_EQ(info.type, fsFileInfo::cTypeDirectory);

  writeFile("f.txt", "12345");
  ASSERT_TRUE(fsFileInfo::getFileInfo(path("f.txt").c_str(), info));
  EXPECT_EQ(info.directory, m_Root + "/");
  EXPECT_EQ(info.fileName, "f.txt");
  EXPECT_EQ(info.fullPath, path("f.txt"));
  EXPECT_EQ(info.type, fsFileInfo::cTypeFile);
  EXPECT_EQ(info.size, 5u);
  EXPECT_EQ(info.linkCount, 1u);
  struct stat st;
  ASSERT_EQ(stat(path("f.txt").c_str(), &st), 0);
  EXPECT_EQ(info.inode, st.st_ino);
  EXPECT_EQ(info.device, std::to_string(st.st_dev));
  // The constant is the Unix epoch in ticks, 719164 days of 864000000000 ticks. Only whole seconds
  // of the modification time are kept.
  EXPECT_EQ(info.modificationTime.ticks(),
            static_cast<int64_t>(st.st_mtime) * 10000000 + 621357696000000000LL);
  EXPECT_EQ(info.reservedTime.ticks(), 0);
}

TEST_F(FileInfo, MissingPathsAndDanglingLinks) {
  fsFileInfo info;
  EXPECT_FALSE(fsFileInfo::getFileInfo(path("none").c_str(), info));
  // The name is filled in even though the call returns false; type 0 shows that no attributes were
  // read.
  EXPECT_EQ(info.fileName, "none");
  EXPECT_EQ(info.type, 0u);

  makeLink(path("gone"), "dangling");
  EXPECT_FALSE(fsFileInfo::getFileInfo(path("dangling").c_str(), info));

  fsDirEnum dirEnum;
  dirEnum.open(m_Root.c_str());
  bool threw = false;
  try {
    // The listing order is not fixed, so the loop reads on until it meets the dangling link. The
    // enumerator throws for it, where getFileInfo just returned false.
    while (dirEnum.readEntry(info)) {
    }
  } catch (const palException& e) {
    threw = true;
    EXPECT_EQ(e.error, cERR_DIR_STAT);
    EXPECT_EQ(e.osError, static_cast<uint32_t>(ENOENT));
  }
  EXPECT_TRUE(threw);
}

TEST_F(FileInfo, EnumeratorErrors) {
  // One enumerator serves all steps, so the listing at the end also shows that failed calls leave
  // it usable.
  fsDirEnum dirEnum;
  fsFileInfo info;
  try {
    dirEnum.readEntry(info);
    ADD_FAILURE() << "read from a closed enumerator";
  } catch (const palException& e) {
    EXPECT_EQ(e.error, cERR_DIR_NOTOPEN);
  }
  try {
    dirEnum.open(nullptr);
    ADD_FAILURE() << "opened a null path";
  } catch (const palException& e) {
    EXPECT_EQ(e.error, cERR_FILE_MISSINGPATH);
    EXPECT_EQ(e.osError, cNoOSError);
  }
  writeFile("plain", "");
  try {
    dirEnum.open(path("plain").c_str());
    ADD_FAILURE() << "opened a file as a directory";
  } catch (const palException& e) {
    EXPECT_EQ(e.error, cERR_DIR_OPEN);
    EXPECT_EQ(e.osError, static_cast<uint32_t>(ENOTDIR));
  }
  // Every entry is listed, "." and ".." included, and the end closes it.
  writeFile("a", "");
  dirEnum.open(m_Root.c_str());
  std::set<std::string> names;
  while (dirEnum.readEntry(info)) {
    // The directory comes back as it was given to open, without the trailing slash that
    // getFileInfo puts there.
    EXPECT_EQ(info.directory, m_Root);
    names.insert(info.fileName);
  }
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "a", "plain"}));
  EXPECT_FALSE(dirEnum.isOpen());
}
