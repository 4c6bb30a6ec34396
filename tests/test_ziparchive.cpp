/*
 * Builds small archives in temporary folders and judges them mostly through python's zipfile and
 * unzip, so that a mistake shared by the library's own writer and reader cannot hide. A writer is
 * constructed, opened, given its entries and closed before another tool looks at the file, since
 * the central directory is only complete after the close. Failures arrive as palException and are
 * matched by code, while the walk of createArchive is followed through the calls a RecordingNotify
 * has noted as strings. Two tests fork, because a file size limit or dropped rights would
 * otherwise stay with the test process; their children answer through the exit status alone.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <functional>

#include "pal/zipcopy.h"
#include "pal/zipffcb.h"
#include "recordingnotify.h"
#include "testutil.h"

using namespace tavi::pal;
using namespace tavi::pal::utils;
using tavitest::python;
using tavitest::readFile;
using tavitest::run;
using tavitest::TempDir;
using tavitest::writeFile;

namespace {

// Opening a writer with this mode creates a missing archive and leaves the entries of an existing
// one in place, which the replacement tests below depend on.
const zipArchive::eArchiveMode kKeep = static_cast<zipArchive::eArchiveMode>(0);

// Names are relative to base and become the entry names, so "sub/data.txt" is stored with its
// folder. A name the archive already holds is replaced. The close is explicit because the last
// writes happen there and may throw.
void addFiles(const std::string& archive, const std::string& base,
              std::initializer_list<const char*> names) {
  zipArchive z(archive.c_str(), zipArchive::cARCHIVE_WRITE);
  z.open(nullptr, kKeep, false);
  for (const char* n : names) z.add(n, base.c_str());
  z.close();
}

// name:size:crc lines as python's zipfile reads them, in archive order.
std::string pyList(const std::string& archive) {
  // testzip reads every entry and gives None when all checksums match; otherwise the assert ends
  // the script and the expected text is missing. An entry line holds name, method and content, so
  // "a.txt|8|second" is a deflated a.txt containing "second". An archive without a comment ends in
  // a bare "comment=".
  return python("import zipfile,sys\nz=zipfile.ZipFile('" + archive +
                "')\nassert z.testzip() is None\nfor i in z.infolist():\n"
                "  print('%s|%d|%s' % (i.filename, i.compress_type, z.read(i).decode()))\n"
                "print('comment=' + z.comment.decode())\n");
}

// Both a missing exception and a wrong code are non-fatal, so the test goes on. An exception of
// another type is not caught here and fails the whole test.
void expectError(eError code, const std::function<void()>& f) {
  try {
    f();
    ADD_FAILURE() << "no exception, wanted " << code;
  } catch (const palException& e) {
    EXPECT_EQ(e.error, code);
  }
}

}  // namespace

TEST(ZipArchive, ArchiveReadsBackWithOtherZipTools) {
  TempDir d;
  mkdir((d / "src").c_str(), 0755);
  mkdir((d / "src/sub").c_str(), 0755);
  writeFile(d / "src/run.sh", "#!/bin/sh\necho hi\n", 0755);
  writeFile(d / "src/sub/data.txt", std::string(5000, 'x'), 0640);
  struct utimbuf t = {1700000000, 1700000000};  // 2023-11-14 22:13:20 UTC
  utime((d / "src/sub/data.txt").c_str(), &t);
  const std::string zip = d / "out.zip";
  addFiles(zip, d / "src", {"run.sh", "sub/data.txt"});

  // Method 8 is deflate and system 3 is Unix, whose mode sits in the upper 16 bits of the
  // attributes. The time of run.sh is whatever it was created at, so the expectation is computed
  // from the file, in UTC and with seconds rounded down to even: zip stores two-second steps, and
  // 17 becomes 16.
  EXPECT_EQ(python("import zipfile\nz=zipfile.ZipFile('" + zip +
                   "')\nassert z.testzip() is None\nfor i in z.infolist():\n"
                   "  print(i.filename, i.compress_type, i.create_system, oct(i.external_attr>>16),"
                   " i.date_time)\n"),
            "run.sh 8 3 0o100755 " +
                python("import os,time\nt=time.gmtime(os.stat('" + (d / "src/run.sh") +
                       "').st_mtime)\nprint((t.tm_year,t.tm_mon,t.tm_mday,t.tm_hour,t.tm_min,"
                       "t.tm_sec - t.tm_sec % 2))") +
                "sub/data.txt 8 3 0o100640 (2023, 11, 14, 22, 13, 20)\n");

  int status = -1;
  std::string test = run("unzip -t '" + zip + "'", &status);
  EXPECT_EQ(status, 0) << test;
  std::string info = run("unzip -Z '" + zip + "'");
  EXPECT_NE(info.find("-rwxr-xr-x"), std::string::npos) << info;
  EXPECT_NE(info.find("-rw-r-----"), std::string::npos) << info;
}

TEST(ZipArchive, ReadsArchivesMadeByOtherTools) {
  TempDir d;
  writeFile(d / "a.sh", "echo a\n", 0750);
  writeFile(d / "b.txt", "bee\n", 0600);
  ASSERT_EQ(std::system(("cd '" + d.path() + "' && zip -q -9 info.zip a.sh b.txt").c_str()), 0);
  python("import zipfile\nz=zipfile.ZipFile('" + (d / "py.zip") +
         "','w',zipfile.ZIP_DEFLATED)\nz.writestr('x/y.txt','why')\n"
         "i=zipfile.ZipInfo('dos.txt')\ni.create_system=0\ni.external_attr=0x20\n"
         "z.writestr(i,'dos')\n"
         "o=zipfile.ZipInfo('old.txt')\no.create_system=0\no.external_attr=0o100751\n"
         "z.writestr(o,'old')\nz.close()\n");

  // The modes cover what foreign tools leave behind. writestr with a plain name stores 0600
  // without file type bits, and that comes back as it is. dos.txt has only a DOS attribute and
  // gets the default 0100644. old.txt names host 0 but carries a full mode, unshifted, in the low
  // half.
  struct Want {
    std::string archive, name;
    uint32_t mode;
  } wants[] = {{"info.zip", "a.sh", 0100750},   {"info.zip", "b.txt", 0100600},
               {"py.zip", "dos.txt", 0100644},  {"py.zip", "old.txt", 0100751},
               {"py.zip", "x/y.txt", 0600}};
  for (const Want& w : wants) {
    zipArchiveEnumerator e((d / w.archive).c_str());
    ASSERT_TRUE(e.locate(w.name.c_str())) << w.name;
    EXPECT_EQ(e.getFileName(), w.name);
    EXPECT_EQ(e.getMode(), w.mode) << w.name;
  }
  // Enumeration follows the order in which the entries were given to zip, and getNext answers
  // false after the last one.
  zipArchiveEnumerator all((d / "info.zip").c_str());
  std::vector<std::string> names;
  for (bool ok = all.getFirst(); ok; ok = all.getNext()) names.push_back(all.getFileName());
  EXPECT_EQ(names, (std::vector<std::string>{"a.sh", "b.txt"}));
}

// The high byte of madeBy is the host: 0x031E is host 3, Unix, and 0x0B14 is host 11. 0100700 is
// 0x81C0, so an unshifted mode fits the low 16 bits and is told from plain DOS attributes such as
// 0x20 by its file type bits. Where neither half gives a mode, the result is a regular file with
// 0644.
TEST(ZipArchive, EntryModeRules) {
  struct Case {
    uLong madeBy, ext;
    uint32_t mode;
  } cases[] = {
      {0x031E, 0100755u << 16, 0100755},  // Unix host: high half
      {0x0014, 0100700, 0100700},         // old form of ours: unshifted
      {0x0014, 0x20, 0100644},            // DOS attributes only
      {0x0B14, 0x10, 0100644},            // other host, no file type
      {0x031E, 0x20, 0100644},            // Unix host without a mode
  };
  for (const Case& c : cases) EXPECT_EQ(zipArchive::entryMode(c.madeBy, c.ext), c.mode) << c.ext;
}

TEST(ZipArchive, ReplacementKeepsOthersOrderAndComment) {
  TempDir d;
  for (const char* n : {"one.txt", "a.txt", "three.txt"}) writeFile(d / n, n);
  const std::string zip = d / "r.zip";
  addFiles(zip, d.path(), {"one.txt", "a.txt", "three.txt"});
  python("import zipfile\nz=zipfile.ZipFile('" + zip + "','a')\nz.comment=b'keep me'\nz.close()\n");

  // A replaced entry does not keep its place: the others close up in their old order and the new
  // one goes to the end, giving one, three, a.
  writeFile(d / "a.txt", "second");
  addFiles(zip, d.path(), {"a.txt"});
  EXPECT_EQ(pyList(zip),
            "one.txt|8|one.txt\nthree.txt|8|three.txt\na.txt|8|second\ncomment=keep me\n");
  EXPECT_EQ(run("ls -A '" + d.path() + "' | grep -c rewrite"), "0\n");  // no temporary left
}

// Names that differ only in case are separate entries, both when one of them is replaced and when
// the second is added later. The temporary folder has to be on a case-sensitive file system, or
// the source files would overwrite each other.
TEST(ZipArchive, ReplacementMatchesNamesExactly) {
  TempDir d;
  for (const char* n : {"A.txt", "a.txt", "b.txt", "B.TXT"}) writeFile(d / n, n);
  const std::string z1 = d / "1.zip", z2 = d / "2.zip";
  addFiles(z1, d.path(), {"A.txt", "a.txt"});
  writeFile(d / "a.txt", "new");
  addFiles(z1, d.path(), {"a.txt"});
  EXPECT_EQ(pyList(z1), "A.txt|8|A.txt\na.txt|8|new\ncomment=\n");

  addFiles(z2, d.path(), {"b.txt"});
  addFiles(z2, d.path(), {"B.TXT"});
  EXPECT_EQ(pyList(z2), "b.txt|8|b.txt\nB.TXT|8|B.TXT\ncomment=\n");
}

TEST(ZipArchive, SeveralAddsThroughOneWriterKeepEverything) {
  TempDir d;
  writeFile(d / "a", "first-a");
  writeFile(d / "b", "b");
  const std::string zip = d / "w.zip";
  // One writer stays open across all three adds, so the replacement has to deal with entries whose
  // archive has not been closed yet. b must survive it, and the first a must be gone.
  zipArchive z(zip.c_str(), zipArchive::cARCHIVE_WRITE);
  z.open(nullptr, kKeep, false);
  z.add("a", d.path().c_str());
  z.add("b", d.path().c_str());
  writeFile(d / "a", "second-a");
  z.add("a", d.path().c_str());  // replaces the entry this writer added
  z.close();
  EXPECT_EQ(pyList(zip), "b|8|b\na|8|second-a\ncomment=\n");
}

TEST(ZipArchive, DatesAreClampedToTheZipRange) {
  TempDir d;
  writeFile(d / "old", "o");
  writeFile(d / "future", "f");
  struct utimbuf old = {0, 0};                    // 1970
  // Needs a time_t wider than 32 bits. The year field of a zip date has 7 bits counted from 1980,
  // so it ends at 1980 + 127 = 2107, and two-second steps make 58 the last second.
  struct utimbuf future = {7258118400, 7258118400};  // 2200
  utime((d / "old").c_str(), &old);
  utime((d / "future").c_str(), &future);
  const std::string zip = d / "c.zip";
  addFiles(zip, d.path(), {"old", "future"});
  EXPECT_EQ(python("import zipfile\nfor i in zipfile.ZipFile('" + zip +
                   "').infolist(): print(i.filename, i.date_time)\n"),
            "old (1980, 1, 1, 0, 0, 0)\nfuture (2107, 12, 31, 23, 59, 58)\n");
}

TEST(ZipArchive, FailedRewriteLeavesTheArchiveUntouched) {
  TempDir d;
  writeFile(d / "x", "x");
  // The first entry's local header offset points into garbage: its data cannot be opened.
  python("import zipfile,struct\np='" + (d / "bad.zip") +
         "'\nz=zipfile.ZipFile(p,'w')\nz.writestr('first','1'*100)\nz.writestr('x','old')\n"
         "z.close()\nb=bytearray(open(p,'rb').read())\ni=b.find(b'PK\\x01\\x02')\n"
         "struct.pack_into('<I',b,i+42,7)\nopen(p,'wb').write(b)\n");
  // The script patched byte 42 of the first central header, where the offset of the local header
  // is kept, so only "first" is damaged and "x" is still found as the entry to replace.
  const std::string before = readFile(d / "bad.zip");
  zipArchive z((d / "bad.zip").c_str(), zipArchive::cARCHIVE_WRITE);
  z.open(nullptr, kKeep, false);
  // Replacing x means carrying "first" over, and that is where the add fails. The close that
  // follows must not write anything to the archive either, as the byte comparison shows.
  expectError(cERR_ZIP_OPENENTRY, [&] { z.add("x", d.path().c_str()); });
  z.close();
  EXPECT_EQ(readFile(d / "bad.zip"), before);
  EXPECT_EQ(run("ls -A '" + d.path() + "' | grep -c rewrite"), "0\n");
}

// Older writers stored the entry counts modulo 65,536 without a zip64 end
// record. The copy without one entry holds every other one, byte for byte,
// and end records that count them truly, which need a zip64 end record.
TEST(ZipArchive, CopyOfAnArchiveWithWrappedCountsKeepsEveryEntry) {
  TempDir d;
  const std::string old = d / "w.zip", copy = d / "copy.zip";
  // The echo turns the script's exit status into output, so "0" also proves that the script
  // printed nothing else. With 65538 entries the stored count wraps to 65538 - 65536 = 2, which a
  // copy trusting it would stop at.
  ASSERT_EQ(run("python3 '" TAVI_SOURCE_DIR "/tests/support/oddzip.py' wrapped '" + old +
                "' 65538; echo $?"),
            "0\n");
  {
    // This archive is never opened, hence the empty path. It only lends its buffer to the copy,
    // which must be given the matching size, cBlockSize.
    zipArchive owner("", zipArchive::cARCHIVE_READ);
    const int in = ::open(old.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(copy.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    zipCopyWithout(in, out, "a.txt", owner.entryBuffer(), zipArchive::cBlockSize, owner);
    ::close(in);
    ::close(out);
  }
  EXPECT_EQ(run("unzip -tq '" + copy + "' 2>&1 | tail -1"),
            "No errors detected in compressed data of " + copy + ".\n");
  // Removing a.txt leaves 65537 entries, still above the 65535 that a plain end record can count.
  // Names are compared in order and contents one by one, and last.txt shows that the copy reached
  // the end.
  EXPECT_EQ(python("import zipfile\nold, new = zipfile.ZipFile('" + old + "'), zipfile.ZipFile('" +
                   copy + "')\nnames = [n for n in old.namelist() if n != 'a.txt']\n"
                   "print(len(names), new.namelist() == names, "
                   "all(old.read(n) == new.read(n) for n in names), new.read('last.txt'))\n"),
            "65537 True True b'the last entry\\n'\n");
}

TEST(ZipArchive, ErrorsAndModes) {
  TempDir d;
  writeFile(d / "f", "f");
  const std::string zip = d / "e.zip";
  // Constructor and open are both inside the lambda, so the test does not fix which of them
  // reports the missing file.
  expectError(cERR_ZIP_OPENREAD, [&] {
    zipArchive r(zip.c_str(), zipArchive::cARCHIVE_READ);
    r.open(nullptr, kKeep, false);
  });
  {
    zipArchive w(zip.c_str(), zipArchive::cARCHIVE_WRITE);
    w.open(nullptr, kKeep, false);  // creates
    // The three refused adds must leave the writer usable: the valid add after them succeeds, and
    // the entry count of 1 further down shows that they left no entries behind.
    expectError(cERR_ZIP_ADDPARAM, [&] { w.add("", d.path().c_str()); });
    expectError(cERR_ZIP_ADDPARAM, [&] { w.add(nullptr, d.path().c_str()); });
    expectError(static_cast<eError>(63502), [&] { w.add("missing", d.path().c_str()); });
    w.add("f", d.path().c_str());
    w.close();
    w.close();  // closing twice is harmless
  }
  {
    zipArchive r(zip.c_str(), zipArchive::cARCHIVE_READ);
    r.open(nullptr, kKeep, false);
    // The archive is open here, but only for reading, and an add then reports the same code as for
    // one that is not open.
    expectError(cERR_ZIP_NOTOPEN, [&] { r.add("f", d.path().c_str()); });
  }
  zipArchiveFileInfo empty;
  expectError(cERR_ZIP_NOENTRYINFO, [&] { empty.getFileName(); });
  expectError(cERR_ZIP_NOENTRYINFO, [&] { empty.getCompressionRatio(); });
  zipArchiveEnumerator e(zip.c_str());
  EXPECT_EQ(e.getEntryCount(), 1u);
  ASSERT_TRUE(e.getFirst());
  EXPECT_EQ(e.getCompressionMethod(), 8u);
  // Stepping past the last entry also drops the current one, so asking for a name afterwards is an
  // error instead of a repeat of the last answer.
  EXPECT_FALSE(e.getNext());
  expectError(cERR_ZIP_NOENTRYINFO, [&] { e.getFileName(); });
}

TEST(ZipCreate, SourcesPatternsAndStops) {
  TempDir d;
  mkdir((d / "dir").c_str(), 0755);
  mkdir((d / "dir/sub").c_str(), 0755);
  writeFile(d / "dir/a.txt", "a");
  writeFile(d / "dir/b.log", "b");
  writeFile(d / "dir/sub/c.txt", "c");

  // A pattern: matching files of dir and below, named relative to dir.
  zipArchive::createArchive((d / "dir/*.txt").c_str(), (d / "p.zip").c_str(), nullptr);
  // b.log does not match and stays out. The names are sorted because the order in which a folder
  // is read is not fixed.
  EXPECT_EQ(python("import zipfile\nprint(sorted(i.filename for i in zipfile.ZipFile('" +
                   (d / "p.zip") + "').infolist()))\n"),
            "['a.txt', 'sub/c.txt']\n");

  // Adjacent wildcards are a plain path, which does not exist.
  expectError(cERR_ZIP_SOURCE, [&] {
    zipArchive::createArchive((d / "dir/**.txt").c_str(), (d / "q.zip").c_str(), nullptr);
  });
  expectError(cERR_ZIP_SOURCE, [&] {
    zipArchive::createArchive((d / "missing").c_str(), (d / "q.zip").c_str(), nullptr);
  });

  // A single file is stored under its own name.
  tavitest::RecordingNotify one;
  // The result tells whether the walk was stopped: false here means it ran to its end, true below
  // means notify ended it.
  EXPECT_FALSE(zipArchive::createArchive((d / "dir/b.log").c_str(), (d / "f.zip").c_str(), &one));
  EXPECT_EQ(one.calls, std::vector<std::string>{"notify 2 " + (d / "dir/") + "|b.log"});

  // notify answering false for the second file stops the walk and changes
  // nothing: no archive is made, an existing one keeps its bytes.
  tavitest::RecordingNotify stop;
  stop.notifyAnswers = {true, false};
  EXPECT_TRUE(zipArchive::createArchive((d / "dir").c_str(), (d / "s.zip").c_str(), &stop));
  // The folder tree holds three files, so exactly two calls prove that nothing is asked after the
  // refusal.
  EXPECT_EQ(stop.calls.size(), 2u);
  EXPECT_FALSE(tavitest::exists(d / "s.zip"));
  const std::string before = readFile(d / "f.zip");
  tavitest::RecordingNotify again;
  again.notifyAnswers = {true, false};
  EXPECT_TRUE(zipArchive::createArchive((d / "dir").c_str(), (d / "f.zip").c_str(), &again));
  EXPECT_EQ(readFile(d / "f.zip"), before);
  // The listing also covers the failed sources above: no q.zip, no s.zip and no temporary file may
  // remain.
  EXPECT_EQ(run("ls -A '" + d.path() + "'"), "dir\nf.zip\np.zip\n");
}

TEST(ZipCreate, ArchiveInsideTheWalkIsSkippedWithAWarning) {
  TempDir d;
  mkdir((d / "dir").c_str(), 0755);
  writeFile(d / "dir/a", "a");
  writeFile(d / "dir/b", "b");
  tavitest::RecordingNotify n;
  zipArchive::createArchive((d / "dir").c_str(), (d / "dir/self.zip").c_str(), &n);
  // Whether self.zip shows up depends on when the system reads the folder entries, so no warning
  // at all is as good as one.
  int warns = 0;
  for (const std::string& c : n.calls)
    if (c == "warn 2 " + (d / "dir/") + "|self.zip 63200") ++warns;
  // The archive exists after the first file, so the walk may meet it once.
  EXPECT_LE(warns, 1);
  EXPECT_EQ(python("import zipfile\nprint(sorted(i.filename for i in zipfile.ZipFile('" +
                   (d / "dir/self.zip") + "').infolist()))\n"),
            "['a', 'b']\n");
}

TEST(ZipCreate, ReadBackFindsMissingOrDifferentEntries) {
  TempDir d;
  writeFile(d / "f", "original");
  addFiles(d / "v.zip", d.path(), {"f"});
  zipArchive::ffCB::verifyEntry(d.path().c_str(), (d / "v.zip").c_str(), "f");  // same: no error
  // "changed!" has 8 characters like "original", so the sizes agree and only a comparison of the
  // bytes can find the difference.
  writeFile(d / "f", "changed!");
  expectError(cERR_ZIP_CHECKSOURCE,
              [&] { zipArchive::ffCB::verifyEntry(d.path().c_str(), (d / "v.zip").c_str(), "f"); });
  // The file now starts with exactly what the entry holds. A comparison that ended with the
  // entry's data would accept it, so the longer file must be noticed too.
  writeFile(d / "f", "original plus more");
  expectError(cERR_ZIP_CHECKSOURCE,
              [&] { zipArchive::ffCB::verifyEntry(d.path().c_str(), (d / "v.zip").c_str(), "f"); });
  expectError(cERR_ZIP_CHECKSOURCE,
              [&] { zipArchive::ffCB::verifyEntry(d.path().c_str(), (d / "v.zip").c_str(), "F"); });
}

TEST(ZipCreate, WalkReplacesEntriesTheArchiveAlreadyHeld) {
  TempDir d;
  mkdir((d / "dir").c_str(), 0755);
  writeFile(d / "dir/a", "old a");
  writeFile(d / "dir/b", "b");
  zipArchive::createArchive((d / "dir").c_str(), (d / "w.zip").c_str(), nullptr);
  writeFile(d / "dir/a", "new a");
  writeFile(d / "dir/c", "c");
  tavitest::RecordingNotify n;
  EXPECT_FALSE(zipArchive::createArchive((d / "dir").c_str(), (d / "w.zip").c_str(), &n));
  // Finding the prefix at position 0 means the call starts with it, so any warning or error fails
  // here: replacing held entries is an ordinary step of the walk.
  for (const std::string& call : n.calls) EXPECT_EQ(call.rfind("notify 2 ", 0), 0u) << call;
  // The separate count catches duplicates: had the old a been kept beside the new one, the archive
  // would hold 4 entries.
  EXPECT_EQ(python("import zipfile\nz=zipfile.ZipFile('" + (d / "w.zip") +
                   "')\nassert z.testzip() is None\nprint(sorted((i.filename, z.read(i).decode())"
                   " for i in z.infolist()), len(z.infolist()))\n"),
            "[('a', 'new a'), ('b', 'b'), ('c', 'c')] 3\n");
}

TEST(ZipArchive, ReplacingThroughLinksUpdatesTheRealArchive) {
  TempDir d;
  mkdir((d / "real").c_str(), 0755);
  writeFile(d / "a", "v1");
  addFiles(d / "real/p.zip", d.path(), {"a"});
  ASSERT_EQ(symlink((d / "real/p.zip").c_str(), (d / "soft.zip").c_str()), 0);
  ASSERT_EQ(link((d / "real/p.zip").c_str(), (d / "hard.zip").c_str()), 0);

  writeFile(d / "a", "v2");
  addFiles(d / "soft.zip", d.path(), {"a"});
  struct stat st;
  // lstat looks at the link itself, where stat would follow it and could not tell whether a
  // regular file had taken the link's place.
  ASSERT_EQ(lstat((d / "soft.zip").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(pyList(d / "real/p.zip"), "a|8|v2\ncomment=\n");

  writeFile(d / "a", "v3");
  // Two names share one file here, so the new content must be written into that file. Renaming a
  // fresh file over hard.zip would split them, and soft.zip would still show v2.
  addFiles(d / "hard.zip", d.path(), {"a"});
  EXPECT_EQ(pyList(d / "hard.zip"), "a|8|v3\ncomment=\n");
  EXPECT_EQ(pyList(d / "soft.zip"), "a|8|v3\ncomment=\n");  // still one file
  EXPECT_EQ(tavitest::run("ls -A '" + d.path() + "' '" + (d / "real") + "' | grep -c rewrite"), "0\n");
}

TEST(ZipArchive, AFailedCentralDirectoryWriteIsAnError) {
  TempDir d;
  std::string data;
  // Varied bytes keep deflate from shrinking the data to almost nothing. The largest product,
  // 12999 * 7919, is about 103 million and fits an int.
  for (int i = 0; i < 13000; ++i) data += static_cast<char>((i * 7919) >> 3);
  writeFile(d / "f", data);
  const std::string zip = d / "full.zip";
  // In a child: the file-size limit makes the final write of the archive fail.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Without this the signal would kill the child at the limit; ignored, it lets the write fail
    // with an error that the archive can report.
    signal(SIGXFSZ, SIG_IGN);
    int status = 3;
    try {
      zipArchive z(zip.c_str(), zipArchive::cARCHIVE_WRITE);
      z.open(nullptr, kKeep, false);
      z.add("f", d.path().c_str());
      struct stat st;
      stat(zip.c_str(), &st);
      // The limit is the size the file has on disk after the add, so whatever close still has to
      // append, the central directory at least, goes beyond it.
      struct rlimit lim = {static_cast<rlim_t>(st.st_size), static_cast<rlim_t>(st.st_size)};
      setrlimit(RLIMIT_FSIZE, &lim);
      z.close();
      status = 1;  // reported success
    } catch (const palException& e) {
      // The exit status tells the cases apart: 0 for the expected code, 1 for a close that claimed
      // success, 2 for another error code.
      status = e.error == cERR_ZIP_WRITEENTRY ? 0 : 2;
    }
    // _exit leaves without running destructors or returning to the test runner, so the child
    // neither cleans up the parent's folder nor runs the remaining tests.
    _exit(status);
  }
  int wstatus = 0;
  ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus), 0);
}

// A file that cannot be opened is reported with the system's error number,
// and a program that skips it gets an archive without an entry for it.
TEST(ZipCreate, AnUnreadableFileSkippedGetsNoEntry) {
  TempDir d;
  chmod(d.path().c_str(), 0755);
  mkdir((d / "src").c_str(), 0755);
  mkdir((d / "out").c_str(), 0777);
  // The mode given to mkdir is cut by the umask, so it is set again here. The child may run as
  // another user and has to create the archive in this folder.
  chmod((d / "out").c_str(), 0777);
  writeFile(d / "src/a.txt", "a");
  writeFile(d / "src/secret", "secret", 0);
  const std::string zip = d / "out/a.zip";
  // In a child that root's rights do not let read the file.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Groups go first, then the group id, then the user id: once the user id is no longer 0, the
    // process may not change the others. Without root there is nothing to drop, as mode 0 already
    // keeps the owner out.
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                           setresuid(65534, 65534, 65534) != 0))
      _exit(3);
    tavitest::RecordingNotify skip;  // answers true: skip and go on
    try {
      zipArchive::createArchive((d / "src").c_str(), zip.c_str(), &skip);
    } catch (const palException&) {
      _exit(4);
    }
    // The trailing 13 is EACCES, the system's error number for a refused open. Finding the call
    // ends the child with 0; 3 means the rights could not be dropped, 4 an exception and 5 that no
    // such call was made.
    for (const std::string& c : skip.calls)
      if (c == "error 2 " + (d / "src/") + "|secret 97020 13") _exit(0);
    _exit(5);
  }
  int wstatus = 0;
  ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
  ASSERT_TRUE(WIFEXITED(wstatus));
  // Fatal on purpose, because the archive is only worth reading when the child has finished its
  // walk and seen the error.
  ASSERT_EQ(WEXITSTATUS(wstatus), 0);
  EXPECT_EQ(python("import zipfile\nz=zipfile.ZipFile('" + zip +
                   "')\nassert z.testzip() is None\nprint([i.filename for i in z.infolist()])\n"),
            "['a.txt']\n");
}
