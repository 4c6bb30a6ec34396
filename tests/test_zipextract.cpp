/*
 * Builds small archives with Python's zipfile, extracts, reads or lists them through zipArchive,
 * and compares the outcome on disk and the notifier calls with exact expectations. Every test
 * works below its own temporary folder, so it can also check that nothing was written beside the
 * target. A RecordingNotify keeps each call as a text line; where its errorAnswer is set to false,
 * a reported error is expected to end the extraction with an exception instead of moving on to the
 * next entry.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pal/ziparchive.h"
#include "recordingnotify.h"
#include "testutil.h"

using namespace tavi::pal;
using namespace tavi::pal::utils;
using tavitest::python;
using tavitest::readFile;
using tavitest::RecordingNotify;
using tavitest::TempDir;
using tavitest::writeFile;

namespace {

// Builds an archive with python: entries as (name, data, unix mode) triples.
void makeZip(const std::string& path,
             const std::vector<std::tuple<std::string, std::string, int>>& entries) {
  // Path, names and data are pasted into single-quoted Python literals, so a quote would end the
  // literal and a backslash is read as a Python escape.
  std::string script = "import zipfile\nz=zipfile.ZipFile('" + path + "','w',zipfile.ZIP_DEFLATED)\n";
  for (const auto& e : entries) {
    // create_system 3 marks the entry as made on Unix, where the upper 16 bits of external_attr
    // hold the mode. The mode is written in decimal: 0100750 becomes 33256<<16.
    script += "i=zipfile.ZipInfo(" + std::string("'") + std::get<0>(e) + "')\ni.create_system=3\n" +
              "i.external_attr=" + std::to_string(std::get<2>(e)) + "<<16\n" +
              "i.compress_type=zipfile.ZIP_DEFLATED\nz.writestr(i," + "'" + std::get<1>(e) + "')\n";
  }
  script += "z.close()\n";
  // A failure here returns from makeZip only; the calling test still runs on.
  ASSERT_EQ(python(script), "");
}

// Uses lstat, so a link is reported as a link and not as its target. A missing path gives 0, which
// fails every S_IS check.
mode_t modeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

}  // namespace

TEST(ZipExtract, NestedEntriesFoldersAndModes) {
  TempDir d;
  makeZip(d / "a.zip", {{"a/b/c.txt", "cee", 0100750},
                        {"d/", "", 040755},
                        {"/abs/x", "abs", 0100644},
                        {"suid", "s", 0104755}});
  zipArchive::extractArchive((d / "a.zip").c_str(), (d / "out/").c_str(), false, nullptr, nullptr);
  EXPECT_EQ(readFile(d / "out/a/b/c.txt"), "cee");
  EXPECT_EQ(modeOf(d / "out/a/b/c.txt") & 07777, 0750u);
  EXPECT_TRUE(S_ISDIR(modeOf(d / "out/d")));
  EXPECT_EQ(readFile(d / "out/abs/x"), "abs");  // a leading "/" stays below the target
  // The mask 07777 keeps the set-id bits in view: the stored mode 04755 would not equal 0755.
  EXPECT_EQ(modeOf(d / "out/suid") & 07777, 0755u);  // no set-id bits from an archive
}

TEST(ZipExtract, ClimbingNamesAreRefusedOthersExtracted) {
  TempDir d;
  // Both names with "../" would end one level above out, in the folder of the test itself. The
  // four backslashes shrink to two in the Python source and to one in the entry name.
  makeZip(d / "evil.zip", {{"../x.txt", "1", 0100644},
                           {"a/../../y.txt", "2", 0100644},
                           {"ok.txt", "3", 0100644},
                           {"..\\\\z.txt", "4", 0100644}});
  RecordingNotify n;
  zipArchive::extractArchive((d / "evil.zip").c_str(), (d / "out").c_str(), false, nullptr, &n);
  EXPECT_EQ(readFile(d / "out/ok.txt"), "3");
  // Searches from the parent of out, so a file that climbed out would be listed too.
  EXPECT_EQ(tavitest::run("cd '" + d.path() + "' && find . -name '*.txt' | sort"), "./out/ok.txt\n");
  EXPECT_FALSE(S_ISDIR(modeOf(d / "out/a")));  // refused before any folder was made
  const std::string refused = " 97016 4294967295";
  // A refused name gives a notify and then an error line, and the next entry still follows; ok.txt
  // has no error line.
  EXPECT_EQ(n.calls, (std::vector<std::string>{
                         "notify 1 ../x.txt|(null)", "error 1 ../x.txt|(null)" + refused,
                         "notify 1 a/../../y.txt|(null)", "error 1 a/../../y.txt|(null)" + refused,
                         "notify 1 ok.txt|(null)", "notify 1 ..\\z.txt|(null)",
                         "error 1 ..\\z.txt|(null)" + refused}));
}

TEST(ZipExtract, PlantedLinksAreNeverFollowed) {
  TempDir d;
  mkdir((d / "outside").c_str(), 0755);
  writeFile(d / "outside/victim", "keep");
  mkdir((d / "out").c_str(), 0755);
  // One link stands where the entry dir/new needs a folder, the other where the entry file is to
  // be written.
  ASSERT_EQ(symlink((d / "outside").c_str(), (d / "out/dir").c_str()), 0);
  ASSERT_EQ(symlink((d / "outside/victim").c_str(), (d / "out/file").c_str()), 0);
  makeZip(d / "l.zip", {{"dir/new", "x", 0100644}, {"file", "overwritten", 0100644}});
  RecordingNotify n;
  // Overwriting is on, so the existing link at file is no reason to skip that entry.
  zipArchive::extractArchive((d / "l.zip").c_str(), (d / "out").c_str(), true, nullptr, &n);
  EXPECT_EQ(readFile(d / "outside/victim"), "keep");
  EXPECT_EQ(tavitest::run("ls '" + (d / "outside") + "'"), "victim\n");
  // Notify and error for dir/new, then a notify alone for file.
  ASSERT_EQ(n.calls.size(), 3u);
  // The first 22 characters end after "|(null)"; of the rest only the code 97009 is checked.
  EXPECT_EQ(n.calls[1].substr(0, 22), "error 1 dir/new|(null)");
  EXPECT_NE(n.calls[1].find(" 97009 "), std::string::npos);
  // The link at file is replaced by the entry's file, itself.
  struct stat st;
  ASSERT_EQ(lstat((d / "out/file").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(readFile(d / "out/file"), "overwritten");
}

TEST(ZipExtract, ExistingFilesNeedOverwrite) {
  TempDir d;
  makeZip(d / "a.zip", {{"one", "1", 0100644}, {"two", "2", 0100644}});
  zipArchive::extractArchive((d / "a.zip").c_str(), (d / "out").c_str(), false, nullptr, nullptr);
  RecordingNotify skip;
  zipArchive::extractArchive((d / "a.zip").c_str(), (d / "out").c_str(), false, nullptr, &skip);
  // Both entries are tried: the error at one does not keep two from being reported.
  EXPECT_EQ(skip.calls, (std::vector<std::string>{"notify 1 one|(null)",
                                                  "error 1 one|(null) 97013 4294967295",
                                                  "notify 1 two|(null)",
                                                  "error 1 two|(null) 97013 4294967295"}));
  RecordingNotify failing;
  failing.errorAnswer = false;
  try {
    zipArchive::extractArchive((d / "a.zip").c_str(), (d / "out").c_str(), false, nullptr, &failing);
    ADD_FAILURE() << "second extraction succeeded";
  } catch (const palException& e) {
    EXPECT_EQ(e.error, cERR_ZIP_FILEEXISTS);
  }
  // Changed content shows that the next extraction really writes the file again.
  writeFile(d / "out/one", "changed");
  zipArchive::extractArchive((d / "a.zip").c_str(), (d / "out").c_str(), true, nullptr, nullptr);
  EXPECT_EQ(readFile(d / "out/one"), "1");
}

TEST(ZipExtract, DuplicateNamesEachWriteTheirOwnData) {
  TempDir d;
  // Silences the warning zipfile gives for the second entry named f.
  ASSERT_EQ(python("import zipfile,warnings\nwarnings.simplefilter('ignore')\nz=zipfile.ZipFile('" +
                   (d / "dup.zip") + "','w')\nz.writestr('f','first')\nz.writestr('f','second')\n"
                   "z.close()\n"),
            "");
  // Needs overwriting, as the second f finds the file of the first. Fetching the data by name
  // could yield the same entry twice; "second" shows that the later one was read.
  zipArchive::extractArchive((d / "dup.zip").c_str(), (d / "out").c_str(), true, nullptr, nullptr);
  EXPECT_EQ(readFile(d / "out/f"), "second");
}

TEST(ZipExtract, DamagedEntryFailsInsteadOfSucceeding) {
  TempDir d;
  // Stored (not deflated) so a flipped byte is only caught by the CRC.
  ASSERT_EQ(python("import zipfile\np='" + (d / "crc.zip") +
                   "'\nz=zipfile.ZipFile(p,'w')\nz.writestr('f','hello world')\nz.close()\n"
                   "b=bytearray(open(p,'rb').read())\ni=b.find(b'hello')\nb[i]^=1\n"
                   "open(p,'wb').write(b)\n"),
            "");
  // With errorAnswer false the CRC error must surface as an exception; the record still holds the
  // notify and the error line.
  RecordingNotify n;
  n.errorAnswer = false;
  try {
    zipArchive::extractArchive((d / "crc.zip").c_str(), (d / "out").c_str(), false, nullptr, &n);
    ADD_FAILURE() << "damaged entry extracted";
  } catch (const palException& e) {
    EXPECT_EQ(e.error, cERR_ZIP_READENTRY);
  }
  ASSERT_EQ(n.calls.size(), 2u);
  EXPECT_NE(n.calls[1].find(" 97010 "), std::string::npos);
}

// One entry by its exact name into an open file; a damaged one fails as in
// a whole extraction.
TEST(ZipExtract, OneEntryByItsExactName) {
  TempDir d;
  makeZip(d / "a.zip", {{"dir/", "", 040755}, {"dir/info", "wanted", 0100644},
                        {"info", "other", 0100644}});
  // Unlinks first because O_EXCL refuses an existing file. Each call thus starts with an empty
  // file, and data left by an earlier call cannot pass for a result.
  auto extract = [&](const std::string& archive, const char* name, std::string& data) {
    const std::string out = d / "out";
    ::unlink(out.c_str());
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    const bool found = zipArchive::extractEntry(archive.c_str(), name, fd);
    ::close(fd);
    data = readFile(out);
    return found;
  };
  std::string data;
  EXPECT_TRUE(extract(d / "a.zip", "dir/info", data));
  EXPECT_EQ(data, "wanted");
  // Differs in case, lacks the final "/" of the folder entry, and is only the tail of a name: none
  // may match.
  for (const char* absent : {"dir/Info", "dir", "nfo"}) {
    EXPECT_FALSE(extract(d / "a.zip", absent, data)) << absent;
    EXPECT_EQ(data, "") << absent;
  }
  ASSERT_EQ(python("import zipfile\np='" + (d / "crc.zip") +
                   "'\nz=zipfile.ZipFile(p,'w')\nz.writestr('f','hello world')\nz.close()\n"
                   "b=bytearray(open(p,'rb').read())\ni=b.find(b'hello')\nb[i]^=1\n"
                   "open(p,'wb').write(b)\n"),
            "");
  try {
    // Damage must throw, whereas an absent name merely returns false.
    extract(d / "crc.zip", "f", data);
    ADD_FAILURE() << "damaged entry extracted";
  } catch (const palException& e) {
    EXPECT_EQ(e.error, cERR_ZIP_READENTRY);
  }
}

TEST(ZipEnum, ReportsEveryEntryInOrderAndStops) {
  TempDir d;
  makeZip(d / "three.zip", {{"x", "1", 0100644}, {"y", "22", 0100644}, {"z/", "", 040755}});
  RecordingNotify all;
  zipArchive::enumArchive((d / "three.zip").c_str(), &all);
  // Listing reports with 3 where extraction reports with 1, and a folder keeps its final "/".
  EXPECT_EQ(all.calls, (std::vector<std::string>{"notify 3 x|(null)", "notify 3 y|(null)",
                                                 "notify 3 z/|(null)"}));
  RecordingNotify first;
  // Answering false to the first entry ends the listing, so y and z/ are not reported.
  first.notifyAnswers = {false};
  zipArchive::enumArchive((d / "three.zip").c_str(), &first);
  EXPECT_EQ(first.calls.size(), 1u);

  ASSERT_EQ(python("import zipfile\nzipfile.ZipFile('" + (d / "empty.zip") + "','w').close()\n"), "");
  // Runs the same empty archive through listing, then extraction; both must throw.
  for (bool extract : {false, true}) {
    try {
      if (extract)
        zipArchive::extractArchive((d / "empty.zip").c_str(), (d / "o").c_str(), false, nullptr, nullptr);
      else
        zipArchive::enumArchive((d / "empty.zip").c_str(), nullptr);
      ADD_FAILURE() << "empty archive accepted";
    } catch (const palException& e) {
      // minizip may already refuse to open an archive without entries.
      EXPECT_TRUE(e.error == cERR_ZIP_ENTRYINFO || e.error == cERR_ZIP_OPENREAD) << e.error;
    }
  }
}
