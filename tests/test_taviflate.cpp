// Drives the built taviflate program as a user would.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <sstream>

#include "flateclient.h"
#include "testutil.h"

using tavitest::python;
using tavitest::readFile;
using tavitest::run;
using tavitest::TempDir;
using tavitest::tmpfsMount;
using tavitest::tree;
using tavitest::writeFile;

namespace {

const std::string kTool = TAVI_BIN_DIR "/taviflate";

struct Result {
  std::string out;
  int status;
};

Result flate(const std::string& args, const std::string& cwd = ".") {
  Result r;
  r.out = run("cd '" + cwd + "' && '" + kTool + "' " + args + " </dev/null", &r.status);
  return r;
}

std::string lastLine(const std::string& out) {
  std::string s = out;
  if (!s.empty() && s.back() == '\n') s.pop_back();
  const size_t nl = s.rfind('\n');
  return nl == std::string::npos ? s : s.substr(nl + 1);
}

// A small tree with modes, a nested folder and a binary file.
void makeTree(const std::string& root) {
  mkdir(root.c_str(), 0755);
  mkdir((root + "/sub").c_str(), 0750);
  mkdir((root + "/sub/deeper").c_str(), 0755);
  writeFile(root + "/run.sh", "#!/bin/sh\necho run\n", 0755);
  writeFile(root + "/sub/notes.txt", std::string(10000, 'n'), 0640);
  std::string bin;
  for (int i = 0; i < 70000; ++i) bin += static_cast<char>((i * 7919) & 0xFF);
  writeFile(root + "/sub/deeper/blob.bin", bin, 0600);
}

// name mode size crc, sorted, as python sees a folder.
std::string pyTree(const std::string& root) {
  return python("import os,zlib\nr='" + root +
                "'\nout=[]\nfor d,ds,fs in os.walk(r):\n  for f in fs:\n    p=os.path.join(d,f)\n"
                "    out.append('%s %o %d %x' % (os.path.relpath(p,r), os.stat(p).st_mode & 0o7777,"
                " os.path.getsize(p), zlib.crc32(open(p,'rb').read())))\nprint('\\n'.join(sorted(out)))\n");
}

}  // namespace

TEST(Taviflate, NoArgumentsShowHelp) {
  Result r = flate("");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out.rfind("taviflate [COMMAND] [PARAMETER] [ARCHIVE] [DIR/FILE...]\n", 0), 0u);
  EXPECT_NE(r.out.find("Version: LIN64x86V0R8B4057\n\n[COMMAND]\n    help     display help.\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("taviflate help [COMMAND] gives details on the specified command\n\n\n"),
            std::string::npos);
  EXPECT_EQ(lastLine(r.out), "Exiting process with exit code: -1");
}

TEST(Taviflate, ArgumentErrors) {
  Result unknown = flate("-q");
  EXPECT_EQ(unknown.status, 86);
  EXPECT_EQ(unknown.out,
            "\nError: 60502\nThe option 1 -q is unknown!\nExiting process with exit code: 60502\n");
  Result noSource = flate("zip a.zip");
  EXPECT_EQ(noSource.status, 255);
  EXPECT_EQ(noSource.out, "Exiting process with exit code: -1\n");
  Result unknownCmd = flate("frob a.zip x");
  EXPECT_EQ(unknownCmd.status, 255);
  EXPECT_NE(unknownCmd.out.find("[COMMAND]"), std::string::npos);
}

TEST(Taviflate, ListAndUnzipArchivesOfOtherTools) {
  TempDir d;
  makeTree(d / "src");
  ASSERT_EQ(std::system(("cd '" + (d / "src") + "' && zip -q -r -9 ../info.zip .").c_str()), 0);

  Result list = flate("LIST '" + (d / "info.zip") + "'");
  EXPECT_EQ(list.status, 0) << list.out;
  const std::string want = python(
      "import zipfile\nfor i in zipfile.ZipFile('" + (d / "info.zip") +
      "').infolist():\n  t=i.date_time\n  r=i.compress_size*100//i.file_size if i.file_size else 0\n"
      "  print('%02d.%02d.%04d-%02d:%02d %3d%% %-57s ' % (t[2],t[1],t[0],t[3],t[4],r,i.filename))\n");
  EXPECT_EQ(list.out, want + "Exiting process with exit code: 0\n");

  Result unzip = flate("unzip '" + (d / "info.zip") + "' '" + (d / "out") + "'");
  EXPECT_EQ(unzip.status, 0) << unzip.out;
  EXPECT_EQ(pyTree(d / "out"), pyTree(d / "src"));

  Result again = flate("unzip '" + (d / "info.zip") + "' '" + (d / "out") + "'");
  EXPECT_EQ(again.status, 255);
  const std::string first = python("import zipfile\nprint(zipfile.ZipFile('" + (d / "info.zip") +
                                   "').infolist()[0].filename)\n");
  std::string name = first;
  name.pop_back();
  EXPECT_EQ(again.out, "Extracting file: " + first + "Error " + name +
                           " exists; -o replaces it\nExiting process with exit code: -1\n");
  EXPECT_EQ(flate("unzip -o '" + (d / "info.zip") + "' '" + (d / "out") + "'").status, 0);

  Result missing = flate("unzip '" + (d / "missing.zip") + "' '" + (d / "o2") + "'");
  EXPECT_EQ(missing.status, 255);
  EXPECT_EQ(missing.out, "Exiting process with exit code: -1\n");
}

TEST(Taviflate, ZippedTreeReadsBackEverywhere) {
  TempDir d;
  makeTree(d / "src");
  Result zip = flate("zip '" + (d / "t.zip") + "' '" + (d / "src") + "'");
  EXPECT_EQ(zip.status, 0) << zip.out;
  EXPECT_NE(zip.out.find("Adding file: " + (d / "src") + "/sub/deeper/blob.bin\n"), std::string::npos)
      << zip.out;

  // python's view: clean, deflated, Unix modes, the same bytes.
  EXPECT_EQ(python("import zipfile,zlib\nz=zipfile.ZipFile('" + (d / "t.zip") +
                   "')\nassert z.testzip() is None\nout=[]\nfor i in z.infolist():\n"
                   "  assert i.compress_type==8 and i.create_system==3\n"
                   "  out.append('%s %o %d %x' % (i.filename, (i.external_attr>>16)&0o7777,"
                   " i.file_size, zlib.crc32(z.read(i))))\nprint('\\n'.join(sorted(out)))\n"),
            pyTree(d / "src"));
  // Info-ZIP extracts it with the same contents and modes.
  int status = -1;
  run("mkdir '" + (d / "iz") + "' && cd '" + (d / "iz") + "' && unzip -q '" + (d / "t.zip") + "'",
      &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(pyTree(d / "iz"), pyTree(d / "src"));
  // And so does taviflate.
  EXPECT_EQ(flate("unzip '" + (d / "t.zip") + "' '" + (d / "back") + "'").status, 0);
  EXPECT_EQ(pyTree(d / "back"), pyTree(d / "src"));
}

TEST(Taviflate, ZipOfAFolderHoldingTheArchiveWarns) {
  TempDir d;
  makeTree(d / "src");
  ASSERT_EQ(flate("zip src/self.zip src/run.sh", d.path()).status, 0);  // the archive exists
  Result r = flate("zip src/self.zip src", d.path());
  EXPECT_EQ(r.status, 224) << r.out;  // low byte of 63200
  EXPECT_NE(r.out.find("Warning 63200 on src/self.zip\n"), std::string::npos) << r.out;
  EXPECT_EQ(lastLine(r.out), "Exiting process with exit code: 63200");
  EXPECT_EQ(python("import zipfile\nprint(len(zipfile.ZipFile('" + (d / "src/self.zip") +
                   "').infolist()))\n"),
            "3\n");
}

// The tool's output goes to a pipe of one page that the test stops reading:
// once it is full, the tool waits in the middle of the run, so the signal
// always comes before the last file, however fast the machine is. An
// interrupted or terminated zip changes nothing: the archive keeps its
// bytes and no staged copy stays beside it.
TEST(Taviflate, InterruptedZipLeavesTheArchiveAsItWas) {
  for (int sig : {SIGINT, SIGTERM}) {
    TempDir d;
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const int room = fcntl(out[1], F_SETPIPE_SZ, 4096);
    ASSERT_GT(room, 0);
    // Long names, and twice as many output lines as the pipe holds.
    const std::string pad(200, 'p');
    const int files = 2 * room / static_cast<int>(pad.size()) + 8;
    mkdir((d / "big").c_str(), 0755);
    for (int f = 0; f < files; ++f)
      writeFile(d / ("big/f" + std::to_string(f) + pad), "file " + std::to_string(f) + "\n");
    writeFile(d / "first.txt", "first\n");
    const std::string zip = d / "big.zip";
    ASSERT_EQ(flate("zip '" + zip + "' '" + (d / "first.txt") + "'").status, 0);
    const std::string before = tree(d.path());
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      execl(kTool.c_str(), kTool.c_str(), "zip", zip.c_str(), (d / "big").c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    // Byte by byte, so that no more is taken from the pipe than the lines read.
    std::string seen, line;
    auto readLine = [&] {
      line.clear();
      char c;
      while (::read(out[0], &c, 1) == 1) {
        line += c;
        if (c == '\n') break;
      }
      seen += line;
      return !line.empty();
    };
    int added = 0;
    while (added < 4 && readLine())
      if (line.rfind("Adding file: ", 0) == 0) ++added;
    ASSERT_EQ(added, 4) << seen;
    kill(pid, sig);
    // Reading on lets the tool reach its next file, where it stops.
    while (readLine()) {
    }
    close(out[0]);
    int wstatus = 0;
    ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(wstatus)) << sig << seen;
    EXPECT_EQ(WEXITSTATUS(wstatus), 2) << sig << seen;
    EXPECT_LT(added, files) << seen;
    EXPECT_EQ(tree(d.path()), before) << sig << seen;
  }
}

// A zip that runs out of room, into an existing archive or a new one, leaves
// the file system as it was: the archive whole, no staged copy, no new file.
TEST(Taviflate, FullDiskLeavesTheArchiveAsItWas) {
  TempDir d;
  tmpfsMount fs(d / "fs", "2m");
  if (!fs.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root)";
  // Random bytes, which deflate cannot shrink.
  ASSERT_EQ(python("import os\nr='" + d.path() +
                   "'\nos.makedirs(r+'/old')\nos.makedirs(r+'/new')\nfor i in (1,2,3):\n"
                   "  open(r+'/old/p%d' % i,'wb').write(os.urandom(100000))\n"
                   "open(r+'/new/big','wb').write(os.urandom(3000000))\n"),
            "");
  const std::string zip = d / "fs/a.zip";
  ASSERT_EQ(flate("zip '" + zip + "' '" + (d / "old") + "'").status, 0);
  const std::string before = tree(d / "fs");
  for (const std::string& archive : {zip, d / "fs/n.zip"}) {
    Result r = flate("zip '" + archive + "' '" + (d / "new") + "'");
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Error writing to archive - OS Error: 28 (no space left on device) on " +
                         (d / "new") + "/big\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(tree(d / "fs"), before) << archive;
  }
  int status = -1;
  run("unzip -tq '" + zip + "'", &status);
  EXPECT_EQ(status, 0);
}

// unzip -o puts a new file in place of an existing one: a hard link to the
// old file keeps its bytes, and an entry that fails its check leaves the old
// file whole and no partial file beside it.
TEST(Taviflate, UnzipReplacesFilesNeverWritesThroughThem) {
  TempDir d;
  mkdir((d / "src").c_str(), 0755);
  writeFile(d / "src/hl.txt", "from the archive\n", 0640);
  ASSERT_EQ(flate("zip '" + (d / "a.zip") + "' '" + (d / "src") + "'").status, 0);
  mkdir((d / "dest").c_str(), 0755);
  writeFile(d / "outside", "precious\n", 0600);
  ASSERT_EQ(link((d / "outside").c_str(), (d / "dest/hl.txt").c_str()), 0);

  Result r = flate("unzip -o '" + (d / "a.zip") + "' '" + (d / "dest") + "'");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(readFile(d / "outside"), "precious\n");
  EXPECT_EQ(readFile(d / "dest/hl.txt"), "from the archive\n");
  struct stat st;
  ASSERT_EQ(stat((d / "outside").c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(run("cd '" + (d / "dest") + "' && find . -printf '%y %m %p\\n' | sort"),
            "d 755 .\nf 640 ./hl.txt\n");

  // A flipped byte: the CRC fails, the file in place stays as it was.
  ASSERT_EQ(python("import zipfile\np='" + (d / "bad.zip") +
                   "'\nz=zipfile.ZipFile(p,'w')\nz.writestr('hl.txt','hello world')\nz.close()\n"
                   "b=bytearray(open(p,'rb').read())\ni=b.find(b'hello')\nb[i]^=1\n"
                   "open(p,'wb').write(b)\n"),
            "");
  const std::string before = tree(d.path());
  Result bad = flate("unzip -o '" + (d / "bad.zip") + "' '" + (d / "dest") + "'");
  EXPECT_NE(bad.status, 0) << bad.out;
  EXPECT_EQ(tree(d.path()), before);
}

// A tree of empty folders is stored as folders, as Info-ZIP stores them, and
// made again by unzip; a source with nothing at all in it adds nothing.
TEST(Taviflate, EmptyFoldersAreStoredAndNothingToAddFails) {
  TempDir d;
  for (const char* dir : {"src", "src/x", "src/y", "src/y/z", "empty"})
    mkdir((d / dir).c_str(), 0750);
  Result zip = flate("zip '" + (d / "e.zip") + "' '" + (d / "src") + "'");
  EXPECT_EQ(zip.status, 0) << zip.out;
  EXPECT_EQ(python("import zipfile\nz=zipfile.ZipFile('" + (d / "e.zip") +
                   "')\nprint(sorted((i.filename, i.is_dir(), i.file_size, (i.external_attr>>16)&0o7777)"
                   " for i in z.infolist()))\n"),
            "[('x/', True, 0, 488), ('y/z/', True, 0, 488)]\n");
  int status = -1;
  run("unzip -tq '" + (d / "e.zip") + "'", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(flate("unzip '" + (d / "e.zip") + "' '" + (d / "out") + "'").status, 0);
  EXPECT_EQ(run("cd '" + (d / "out") + "' && find . -printf '%y %p\\n' | sort"),
            "d .\nd ./x\nd ./y\nd ./y/z\n");

  const std::string before = tree(d.path());
  for (const std::string& archive : {d / "n.zip", d / "e.zip"}) {
    Result none = flate("zip '" + archive + "' '" + (d / "empty") + "'");
    EXPECT_NE(none.status, 0) << none.out;
    EXPECT_EQ(none.out, "Error nothing to add to " + archive +
                            ": no file or folder was found\nExiting process with exit code: 97020\n");
    EXPECT_EQ(tree(d.path()), before);
  }
}

// An entry of a method that cannot be read is refused by its method, and
// nothing is left for it.
TEST(Taviflate, UnzipRefusesAnUnreadableMethod) {
  TempDir d;
  ASSERT_EQ(python("import zipfile\nz=zipfile.ZipFile('" + (d / "bz.zip") +
                   "','w')\nz.writestr('a.txt','plain')\n"
                   "z.writestr('b.txt','b'*1000,compress_type=zipfile.ZIP_BZIP2)\nz.close()\n"),
            "");
  Result r = flate("unzip '" + (d / "bz.zip") + "' '" + (d / "out") + "'");
  EXPECT_NE(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Error the entry is compressed with method 12 (bzip2), which cannot be "
                       "read, not extracted on b.txt\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(run("cd '" + (d / "out") + "' && find . -printf '%y %p\\n' | sort"),
            "d .\nf ./a.txt\n");
}

// A file or folder the tool may not read is named with the system's words
// for why, and the archive gets no entry for it (it stays as it was). The
// status is the low byte of the code of the last line.
TEST(Taviflate, UnreadableSourceIsNamedWithTheReason) {
  TempDir d;
  mkdir((d / "src").c_str(), 0755);
  writeFile(d / "src/ok.txt", "ok");
  writeFile(d / "src/secret", "secret", 0);
  mkdir((d / "tree").c_str(), 0755);
  writeFile(d / "tree/ok.txt", "ok");
  mkdir((d / "tree/closed").c_str(), 0755);
  writeFile(d / "tree/closed/inner.txt", "inner");
  ASSERT_EQ(chmod((d / "tree/closed").c_str(), 0), 0);
  writeFile(d / "first.txt", "first");
  // root reads anything: it runs the tool without the capabilities for it.
  const std::string drop =
      geteuid() == 0 ? "setpriv --bounding-set -dac_override,-dac_read_search --inh-caps -all " : "";
  int status = -1;
  run(drop + "cat '" + (d / "src/secret") + "' >/dev/null 2>&1", &status);
  if (status == 0 || (!drop.empty() && status != 1))
    GTEST_SKIP() << "the file cannot be made unreadable to the tool here";
  const std::string zip = d / "a.zip";
  ASSERT_EQ(flate("zip '" + zip + "' '" + (d / "first.txt") + "'").status, 0);
  const std::string before = tree(d.path());
  struct tCase {
    std::string source;
    std::string message;
    int code;
  };
  const std::vector<tCase> cases = {
      {d / "src",
       "Error opening source file - OS Error: 13 (permission denied) on " + (d / "src") + "/secret",
       EACCES},
      {d / "tree",
       "Error opening folder - OS Error: 13 (permission denied) on " + (d / "tree") + "/closed",
       60850},
  };
  for (const tCase& c : cases) {
    Result r;
    r.out = run(drop + "'" + kTool + "' zip '" + zip + "' '" + c.source + "' </dev/null", &r.status);
    EXPECT_EQ(r.status, c.code & 0xFF) << r.out;
    EXPECT_NE(r.out.find(c.message + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(lastLine(r.out), "Exiting process with exit code: " + std::to_string(c.code));
    EXPECT_EQ(tree(d.path()), before);
  }
  chmod((d / "tree/closed").c_str(), 0755);
}

TEST(Taviflate, CraftedArchivesWriteNothingOutside) {
  TempDir d;
  mkdir((d / "out").c_str(), 0755);
  mkdir((d / "elsewhere").c_str(), 0755);
  ASSERT_EQ(symlink((d / "elsewhere").c_str(), (d / "out/link").c_str()), 0);
  struct Case {
    const char* entry;
  } cases[] = {{"../x"}, {"a/../../x"}, {"/abs/x"}, {"link/x"}};
  for (const Case& c : cases) {
    const std::string zip = d / "c.zip";
    ASSERT_EQ(python("import zipfile\nz=zipfile.ZipFile('" + zip + "','w')\nz.writestr('" +
                     c.entry + "','data')\nz.close()\n"),
              "");
    Result r = flate("unzip -o '" + zip + "' '" + (d / "out") + "'");
    if (std::string(c.entry) == "/abs/x") {
      EXPECT_EQ(r.status, 0) << r.out;  // stays below the target
      EXPECT_EQ(readFile(d / "out/abs/x"), "data");
    } else {
      EXPECT_NE(r.status, 0) << c.entry << r.out;
    }
    EXPECT_EQ(run("cd '" + d.path() + "' && find . -name x -not -path './out/abs/x'"), "")
        << c.entry;
  }
  // A flipped byte in a stored entry is caught by its CRC.
  ASSERT_EQ(python("import zipfile\np='" + (d / "bad.zip") +
                   "'\nz=zipfile.ZipFile(p,'w')\nz.writestr('f','hello world')\nz.close()\n"
                   "b=bytearray(open(p,'rb').read())\ni=b.find(b'hello')\nb[i]^=1\n"
                   "open(p,'wb').write(b)\n"),
            "");
  Result bad = flate("unzip '" + (d / "bad.zip") + "' '" + (d / "o3") + "'");
  EXPECT_NE(bad.status, 0) << bad.out;
  EXPECT_NE(bad.out.find("Error reading archive on f: the entry's checksum (CRC) does not match\n"),
            std::string::npos)
      << bad.out;
}

TEST(Taviflate, TraceToFileAndInheritedDescriptor) {
  TempDir d;
  writeFile(d / "a", "a");
  const std::string head = ">add";  // the scope of adding an entry
  Result r = flate("zip '" + (d / "t1.zip") + "' '" + (d / "a") + "' -t 128 -trc '" +
                   (d / "trace.log") + "'");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(readFile(d / "trace.log").find(head), std::string::npos) << readFile(d / "trace.log");

  r = flate("zip '" + (d / "t2.zip") + "' '" + (d / "a") +
            "' -t 128 -trc TAVIFILEDESCR:9 9>'" + (d / "fd.log") + "'");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(readFile(d / "fd.log").find(head), std::string::npos) << readFile(d / "fd.log");

  r = flate("list '" + (d / "t1.zip") + "' -trc '" + (d / "no/such/dir/t.log") + "'");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "Opening the trace file " + (d / "no/such/dir/t.log") +
                       " failed with OS error: 2 (no such file or directory)\nExiting process with exit code: -1\n");
}

TEST(Taviflate, FailuresNeverExitWithZero) {
  struct Case {
    uint32_t result;
    int status;
  } cases[] = {{0, 0}, {2, 2}, {63200, 224}, {97024, 1}, {64512, 1}, {0xFFFFFFFFu, 255}, {256, 1}};
  for (const Case& c : cases) EXPECT_EQ(flateClient::exitStatus(c.result), c.status) << c.result;
}

TEST(Taviflate, PipesAreNeverReadOrWrittenAsFiles) {
  TempDir d;
  mkdir((d / "src").c_str(), 0755);
  writeFile(d / "src/a.txt", "a");
  ASSERT_EQ(mkfifo((d / "src/pipe").c_str(), 0644), 0);
  // timeout turns a hang into a failure instead of a stuck suite.
  Result zip;
  zip.out = run("timeout 60 '" + kTool + "' zip '" + (d / "p.zip") + "' '" + (d / "src") +
                    "' </dev/null",
                &zip.status);
  EXPECT_EQ(zip.status, 97020 & 0xFF) << zip.out;
  EXPECT_NE(zip.out.find("Warning 97020 on " + (d / "src") + "/pipe\n"), std::string::npos)
      << zip.out;
  EXPECT_EQ(python("import zipfile\nprint([i.filename for i in zipfile.ZipFile('" + (d / "p.zip") +
                   "').infolist()])\n"),
            "['a.txt']\n");

  // Extracting over an existing pipe of the same name replaces the pipe
  // instead of blocking on it.
  mkdir((d / "out").c_str(), 0755);
  ASSERT_EQ(mkfifo((d / "out/a.txt").c_str(), 0644), 0);
  Result unzip;
  unzip.out = run("timeout 60 '" + kTool + "' unzip -o '" + (d / "p.zip") + "' '" + (d / "out") +
                      "' </dev/null",
                  &unzip.status);
  EXPECT_EQ(unzip.status, 0) << unzip.out;
  EXPECT_EQ(run("cd '" + (d / "out") + "' && find . -printf '%y %p\\n' | sort"), "d .\nf ./a.txt\n");
  struct stat st;
  if (lstat((d / "out/a.txt").c_str(), &st) == 0 && S_ISREG(st.st_mode))
    EXPECT_EQ(readFile(d / "out/a.txt"), "a");
}

// A link entry is refused by name, never written as a world-writable file
// holding the link's text; nothing is made for it, not even a link.
TEST(Taviflate, LinkEntriesOfInfoZipAreRefused) {
  TempDir d;
  mkdir((d / "src").c_str(), 0755);
  writeFile(d / "src/a.txt", "a", 0644);
  ASSERT_EQ(symlink("a.txt", (d / "src/inside").c_str()), 0);
  ASSERT_EQ(symlink("/etc/passwd", (d / "src/outside").c_str()), 0);
  for (const char* link : {"inside", "outside"}) {
    const std::string zip = d / (std::string(link) + ".zip");
    ASSERT_EQ(std::system(("cd '" + (d / "src") + "' && zip -q -y '" + zip + "' a.txt " + link)
                              .c_str()),
              0);
    const std::string out = d / (std::string("out-") + link);
    Result r = flate("unzip '" + zip + "' '" + out + "'");
    EXPECT_EQ(r.status, 97027 & 0xFF) << r.out;
    EXPECT_NE(r.out.find(std::string("Error the entry is a link or device, not extracted on ") +
                         link + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(readFile(out + "/a.txt"), "a");
    // The whole tree: the file alone, with its own mode.
    EXPECT_EQ(run("cd '" + out + "' && find . -printf '%y %m %p\\n' | sort"),
              "d 755 .\nf 644 ./a.txt\n")
        << link;
  }
}

// Only the permission bits of an entry's mode are applied: no set-id or
// sticky bit, and a pipe or device entry is refused like a link.
TEST(Taviflate, EntryModesGiveOnlyPermissionBits) {
  TempDir d;
  struct Case {
    const char* mode;  // the entry's mode word, as python writes it
    const char* tree;  // what find shows of the extraction folder
  } cases[] = {{"0o104755", "f 755 ./e"}, {"0o106777", "f 777 ./e"}, {"0o101640", "f 640 ./e"},
               {"0o120777", ""},          {"0o010666", ""},          {"0o020666", ""}};
  for (const Case& c : cases) {
    const std::string zip = d / "m.zip";
    ASSERT_EQ(python("import zipfile\nz=zipfile.ZipFile('" + zip +
                     "','w')\ni=zipfile.ZipInfo('e')\ni.create_system=3\ni.external_attr=" +
                     c.mode + "<<16\nz.writestr(i,'data')\nz.close()\n"),
              "")
        << c.mode;
    const std::string out = d / (std::string("o") + c.mode);
    mkdir(out.c_str(), 0755);
    Result r = flate("unzip '" + zip + "' '" + out + "'");
    if (*c.tree == '\0') {
      EXPECT_EQ(r.status, 97027 & 0xFF) << c.mode << r.out;
      EXPECT_EQ(run("find '" + out + "' -mindepth 1"), "") << c.mode;
    } else {
      EXPECT_EQ(r.status, 0) << c.mode << r.out;
      EXPECT_EQ(run("cd '" + out + "' && find . -mindepth 1 -printf '%y %m %p\\n'"),
                std::string(c.tree) + "\n")
          << c.mode;
    }
  }
}

// A changed archive keeps its owner, group and mode, whether an entry is
// added or replaced: as root for an archive of another user, and as that
// user, who may set only the mode.
TEST(Taviflate, ChangedArchiveKeepsItsOwnerAndMode) {
  TempDir d;
  mkdir((d / "src").c_str(), 0755);
  writeFile(d / "src/one.txt", "one\n");
  writeFile(d / "src/two.txt", "two\n");
  struct tCase {
    const char* who;
    std::string as;  // the command prefix that runs the tool as who
    uid_t uid;
    gid_t gid;
    mode_t mode;
  };
  std::vector<tCase> cases;
  if (geteuid() == 0) {
    cases.push_back({"root", "", 65534, 100, 0644});
    // Not from a checkout that user cannot reach (below a 0700 folder).
    if (tavitest::whyUserCannotWorkIn(65534, d.path()).empty() && tavitest::reachableBy(65534, kTool))
      cases.push_back(
          {"another user", "setpriv --reuid=65534 --regid=65534 --clear-groups ", 65534, 65534, 0640});
  } else {
    cases.push_back({"this user", "", geteuid(), getegid(), 0604});
  }
  if (cases.empty()) GTEST_SKIP() << "no user to run the tool as";
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.who);
    const std::string folder = d / "f";
    run("rm -rf '" + folder + "'");
    mkdir(folder.c_str(), 0755);
    ASSERT_EQ(chown(folder.c_str(), c.uid, c.gid), 0);
    const std::string zip = folder + "/a.zip";
    const std::string tool = c.as + "'" + kTool + "' zip '" + zip + "' ";
    ASSERT_EQ(run(tool + "'" + (d / "src/one.txt") + "' >/dev/null; echo $?"), "0\n");
    if (geteuid() == 0) ASSERT_EQ(chown(zip.c_str(), c.uid, c.gid), 0);
    ASSERT_EQ(chmod(zip.c_str(), c.mode), 0);
    for (const char* source : {"src/two.txt", "src/one.txt"}) {  // added, then replaced
      SCOPED_TRACE(source);
      Result r;
      r.out = run(tool + "'" + (d / source) + "' </dev/null", &r.status);
      EXPECT_EQ(r.status, 0) << r.out;
      struct stat st;
      ASSERT_EQ(stat(zip.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, c.uid);
      EXPECT_EQ(st.st_gid, c.gid);
      EXPECT_EQ(st.st_mode & 07777, c.mode);
      EXPECT_EQ(run("cd '" + folder + "' && ls -A"), "a.zip\n");
    }
    EXPECT_EQ(python("import zipfile\nprint(sorted(zipfile.ZipFile('" + zip + "').namelist()))\n"),
              "['one.txt', 'two.txt']\n");
  }
}

// What stands at an entry's name: -o replaces a link itself (never what it
// leads to) and a file; a folder is refused, and so is a file without -o,
// each saying so in words. No message shows a value that is no OS error
// as one.
TEST(Taviflate, UnzipSaysWhatStandsInTheWay) {
  TempDir d;
  mkdir((d / "src").c_str(), 0755);
  writeFile(d / "src/a.txt", "from the archive\n", 0644);
  const std::string zip = d / "a.zip";
  ASSERT_EQ(flate("zip '" + zip + "' '" + (d / "src") + "'").status, 0);
  writeFile(d / "elsewhere", "kept\n", 0600);
  struct tCase {
    const char* what;
    const char* options;
    std::string make;     // puts something at out/a.txt
    int status;
    std::string message;  // a line of the output; "" for none
    std::string after;    // the type and content of out/a.txt after the run
  };
  const std::string out = d / "out";
  const std::vector<tCase> cases = {
      {"a link, -o", "-o", "ln -s '" + (d / "elsewhere") + "' '" + out + "/a.txt'", 0, "",
       "f from the archive\n"},
      {"a dangling link, -o", "-o", "ln -s '" + (d / "nothing") + "' '" + out + "/a.txt'", 0, "",
       "f from the archive\n"},
      {"a file, -o", "-o", "echo old >'" + out + "/a.txt'", 0, "", "f from the archive\n"},
      {"a file", "", "echo old >'" + out + "/a.txt'", 255, "Error a.txt exists; -o replaces it\n",
       "f old\n"},
      {"a link", "", "ln -s '" + (d / "elsewhere") + "' '" + out + "/a.txt'", 255,
       "Error a.txt exists; -o replaces it\n", "l kept\n"},
      {"a folder, -o", "-o", "mkdir '" + out + "/a.txt'", 21,
       "Error a folder stands at a.txt; it is not replaced by the file\n", "d "},
      {"a folder", "", "mkdir '" + out + "/a.txt'", 21,
       "Error a folder stands at a.txt; it is not replaced by the file\n", "d "},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.what);
    run("rm -rf '" + out + "' && mkdir '" + out + "' && " + c.make);
    Result r = flate(std::string("unzip ") + c.options + " '" + zip + "' '" + out + "'");
    EXPECT_EQ(r.status, c.status) << r.out;
    if (!c.message.empty()) EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("4294967295"), std::string::npos) << r.out;
    EXPECT_EQ(run("cd '" + out + "' && find a.txt -printf '%y ' && cat a.txt 2>/dev/null"), c.after);
    EXPECT_EQ(run("cd '" + out + "' && ls -A"), "a.txt\n");  // nothing beside it
    EXPECT_EQ(readFile(d / "elsewhere"), "kept\n");
  }
}

// A damaged entry says that its checksum does not match and leaves neither
// the file nor a temporary file.
TEST(Taviflate, DamagedEntryIsNamedAndLeavesNothing) {
  TempDir d;
  ASSERT_EQ(python("import zipfile\np='" + (d / "bad.zip") +
                   "'\nz=zipfile.ZipFile(p,'w')\nz.writestr('ok.txt','fine')\n"
                   "z.writestr('bad.txt','hello world')\nz.close()\n"
                   "b=bytearray(open(p,'rb').read())\ni=b.find(b'hello')\nb[i]^=1\n"
                   "open(p,'wb').write(b)\n"),
            "");
  Result r = flate("unzip '" + (d / "bad.zip") + "' '" + (d / "out") + "'");
  EXPECT_EQ(r.status, 0x97) << r.out;  // minizip's -105, all that the exit status holds of it
  EXPECT_EQ(r.out, "Extracting file: ok.txt\nExtracting file: bad.txt\n"
                   "Error reading archive on bad.txt: the entry's checksum (CRC) does not match\n"
                   "Exiting process with exit code: -105\n");
  EXPECT_EQ(run("cd '" + (d / "out") + "' && find . -printf '%y %p\\n' | sort"), "d .\nf ./ok.txt\n");
}

// A zip into an archive that may be written, in a folder that may not, names
// the folder: the copy of the archive is made there.
TEST(Taviflate, UnwritableArchiveFolderIsNamed) {
  TempDir d;
  mkdir((d / "ro").c_str(), 0755);
  writeFile(d / "one.txt", "one");
  writeFile(d / "two.txt", "two");
  const std::string zip = d / "ro/a.zip";
  ASSERT_EQ(flate("zip '" + zip + "' '" + (d / "one.txt") + "'").status, 0);
  ASSERT_EQ(chmod(zip.c_str(), 0666), 0);
  ASSERT_EQ(chmod((d / "ro").c_str(), 0555), 0);
  // root writes anywhere: it runs the tool without the capabilities for it.
  const std::string drop =
      geteuid() == 0 ? "setpriv --bounding-set -dac_override,-dac_read_search --inh-caps -all " : "";
  int status = -1;
  run(drop + "touch '" + (d / "ro/probe") + "' 2>/dev/null", &status);
  if (status == 0) GTEST_SKIP() << "the folder cannot be made unwritable to the tool here";
  const std::string before = tree(d.path());
  Result r;
  r.out = run(drop + "'" + kTool + "' zip '" + zip + "' '" + (d / "two.txt") + "' </dev/null", &r.status);
  EXPECT_EQ(r.status, EACCES) << r.out;
  EXPECT_EQ(r.out, "Adding file: " + (d / "two.txt") + "\nError making the archive's copy in the folder " +
                       (d / "ro") + " - OS Error: 13 (permission denied)\n" +
                       "Exiting process with exit code: 13\n");
  EXPECT_EQ(tree(d.path()), before);
  chmod((d / "ro").c_str(), 0755);
}

// A file at the archive's name that is no zip archive keeps its bytes,
// however short it is, and nothing is left beside it; an empty file becomes
// the new archive.
TEST(Taviflate, FileThatIsNoArchiveIsNeverReplaced) {
  TempDir d;
  writeFile(d / "new.txt", "new\n");
  for (size_t size : {1, 3, 4, 5, 40}) {
    SCOPED_TRACE(size);
    const std::string bytes(size, 'b');
    writeFile(d / "file", bytes, 0640);
    const std::string before = tree(d.path());
    Result r = flate("zip file new.txt", d.path());
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Error opening zip file in append mode on file: it is no zip archive; it "
                         "is left as it is\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(tree(d.path()), before) << r.out;
  }
  // An empty file, and an archive without entries (its end record alone).
  writeFile(d / "empty.zip", "");
  ASSERT_EQ(python("import zipfile\nzipfile.ZipFile('" + (d / "noentry.zip") + "','w').close()\n"), "");
  for (const char* zip : {"empty.zip", "noentry.zip"}) {
    Result r = flate(std::string("zip ") + zip + " new.txt", d.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(python("import zipfile\nprint(zipfile.ZipFile('" + (d / zip) + "').namelist())\n"),
              "['new.txt']\n");
  }
}

// Replacing an entry of an archive made by Info-ZIP or python keeps all else
// as it was: what stands before the first entry (a self-extracting stub,
// with or without its offsets adjusted by zip -A), every other entry byte
// for byte (local header, flags, data, data descriptor: an encrypted entry
// keeps its password check), their records (extra fields, zip64 blocks,
// comments, modes) and the archive's comment (minizip drops the comment of
// an archive with a zip64 end record). Info-ZIP and python read the
// result, with the password where there is one.
TEST(Taviflate, ReplacingAnEntryKeepsEveryOtherByte) {
  TempDir d;
  mkdir((d / "src").c_str(), 0755);
  writeFile(d / "src/a.txt", "first entry\n", 0644);
  writeFile(d / "src/b.txt", std::string(3000, 'b'), 0600);
  writeFile(d / "src/c.txt", "last entry\n", 0750);
  writeFile(d / "stub", "#!/bin/sh\necho stub runs\nexit 0\n", 0755);
  struct tCase {
    const char* what;
    std::string make;      // makes app in src from a.txt, b.txt and c.txt
    const char* password;  // "" for none
  };
  const std::vector<tCase> cases = {
      {"a stub, offsets adjusted by zip -A",
       "zip -q a.zip a.txt b.txt c.txt && cat ../stub a.zip >app && zip -qA app", ""},
      {"a stub before an archive", "zip -q a.zip a.txt b.txt c.txt && cat ../stub a.zip >app", ""},
      {"entries encrypted by zip -P", "zip -q -P pw app.zip a.txt b.txt c.txt && mv app.zip app",
       "pw"},
      {"zip64 entries, extra fields, comments and modes",
       "zip -q -fz app.zip a.txt b.txt c.txt && echo 'the archive comment' | zip -q -z app.zip && "
       "printf '@ c.txt\\nan entry comment\\n@ (comment above this line)\\n' | zipnote -w app.zip && "
       "mv app.zip app",
       ""},
      {"a zip64 end record and a comment",
       "python3 -c \"import zipfile; zipfile.ZIP_FILECOUNT_LIMIT = 1; z = zipfile.ZipFile('app', 'w'); "
       "[z.write(n) for n in ('a.txt', 'b.txt', 'c.txt')]; z.comment = b'kept'; z.close()\"",
       ""},
  };
  // Each entry that stays keeps its bytes, from its local header to the
  // next entry or the central directory, and its record; the bytes before
  // the first entry and the comment stay; everything reads back.
  const std::string check = R"PY(
import sys, zipfile
replaced, content = 'b.txt', b'the new b'
def check(what, old, new, pw):
  def say(*words): print(what + ':', *words)
  def read(z, name):
      try:
          return z.read(name)
      except Exception as e:  # a wrong password check, say
          return repr(e)
  def layout(path):
      z = zipfile.ZipFile(path)
      if pw: z.setpassword(pw.encode())
      data = open(path, 'rb').read()
      starts = sorted(i.header_offset for i in z.infolist()) + [z.start_dir]
      raw = {i.filename: data[i.header_offset:starts[starts.index(i.header_offset) + 1]]
             for i in z.infolist()}
      return z, data[:starts[0]], raw
  zo, before, rawo = layout(old)
  zn, prefix, rawn = layout(new)
  if prefix != before: say('the bytes before the first entry changed')
  if zn.comment != zo.comment: say('comment', zn.comment)
  names = [i.filename for i in zo.infolist() if i.filename != replaced] + [replaced]
  if [i.filename for i in zn.infolist()] != names: say('names', zn.namelist())
  fields = lambda i: (i.flag_bits, i.compress_type, i.CRC, i.compress_size, i.file_size, i.extra,
                      i.comment, i.external_attr, i.create_system, i.date_time, i.internal_attr)
  for i in zo.infolist():
      if i.filename == replaced: continue
      if rawn[i.filename] != rawo[i.filename]: say(i.filename, 'bytes changed')
      if fields(zn.getinfo(i.filename)) != fields(i): say(i.filename, fields(zn.getinfo(i.filename)))
      if read(zn, i.filename) != read(zo, i.filename): say(i.filename, read(zn, i.filename))
  if read(zn, replaced) != content: say('replaced entry', read(zn, replaced))
for i in range(1, len(sys.argv), 4): check(*sys.argv[i:i + 4])
)PY";
  writeFile(d / "check.py", check);
  std::string checks;  // what, old, new, password: all checked by one python
  for (size_t i = 0; i < cases.size(); ++i) {
    const tCase& c = cases[i];
    SCOPED_TRACE(c.what);
    run("rm -f '" + (d / "src") + "'/*.zip '" + (d / "src/app") + "'");
    writeFile(d / "src/b.txt", std::string(3000, 'b'), 0600);
    ASSERT_EQ(run("cd '" + (d / "src") + "' && (" + c.make + ") >/dev/null 2>&1; echo $?"), "0\n");
    const std::string old = d / ("old" + std::to_string(i)), now = d / ("new" + std::to_string(i));
    ASSERT_EQ(run("cp '" + (d / "src/app") + "' '" + old + "'; echo $?"), "0\n");
    const std::string unzipTest =
        "unzip -tq " + (*c.password ? std::string("-P ") + c.password + " " : "") + "'";
    int before = -1, after = -1;
    run(unzipTest + old + "' >/dev/null 2>&1", &before);

    writeFile(d / "src/b.txt", "the new b", 0644);
    Result r = flate("zip app b.txt", d / "src");
    EXPECT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(run("cp '" + (d / "src/app") + "' '" + now + "'; echo $?"), "0\n");
    checks += " '" + std::string(c.what) + "' '" + old + "' '" + now + "' '" + c.password + "'";
    run(unzipTest + now + "' >/dev/null 2>&1", &after);
    EXPECT_EQ(after, before) << "Info-ZIP reads the archive otherwise than before";
    EXPECT_LE(after, 1);  // 1: a warning about the stub, as before
    if (std::string(c.what).find("stub") != std::string::npos)
      EXPECT_EQ(run("sh '" + now + "' 2>&1"), "stub runs\n");
  }
  EXPECT_EQ(run("python3 '" + (d / "check.py") + "'" + checks + " 2>&1"), "");
}

// An archive whose end record is cut short is refused by its name, in
// words, whether an entry is added or replaced, and keeps every byte:
// minizip read the missing bytes as zeros and wrote a new central directory
// over the old one.
TEST(Taviflate, ArchiveWithADamagedEndRecordIsRefusedAndKept) {
  TempDir d;
  writeFile(d / "a.txt", "first\n");
  writeFile(d / "b.txt", "second\n");
  writeFile(d / "new.txt", "new\n");
  ASSERT_EQ(run("cd '" + d.path() + "' && zip -q whole.zip a.txt b.txt; echo $?"), "0\n");
  const std::string whole = readFile(d / "whole.zip");
  for (size_t cut : {6, 7, 8, 10}) {
    for (const char* source : {"new.txt", "a.txt"}) {  // added, replaced
      SCOPED_TRACE(std::to_string(cut) + " bytes cut, adding " + source);
      writeFile(d / "cut.zip", whole.substr(0, whole.size() - cut), 0644);
      const std::string before = tree(d.path());
      Result r = flate(std::string("zip cut.zip ") + source, d.path());
      EXPECT_NE(r.status, 0) << r.out;
      EXPECT_NE(r.out.find("Error opening zip file in append mode on cut.zip: its end record or "
                           "central directory is damaged; it is left as it is\n"),
                std::string::npos)
          << r.out;
      EXPECT_EQ(tree(d.path()), before) << r.out;
    }
  }
}

const std::string kOddZip = "python3 '" TAVI_SOURCE_DIR "/tests/support/oddzip.py' ";

// End records whose counts or central directory size disagree with each
// other or with the records, and entries recorded twice: a replacement or an
// addition is refused before anything is written, naming what disagrees, and
// the archive keeps every byte. list and unzip read the same records and
// refuse the same archives before extracting anything.
TEST(Taviflate, ArchiveWhoseRecordsDisagreeIsRefusedAndKept) {
  TempDir d;
  writeFile(d / "a.txt", "replaced\n");
  writeFile(d / "new.txt", "added\n");
  struct tCase {
    const char* kind;  // see oddzip.py
    const char* fault;
    bool readable;  // list and unzip read it: only a copy cannot be made
  };
  const char* const count = "its end record's count of entries is not the number of records in its central directory";
  const char* const counts = "its end records count its entries differently";
  const char* const size = "its end record's size of the central directory is not that of the records there";
  const std::vector<tCase> cases = {
      {"count-1", count, false},
      {"counts", counts, false},
      {"size+", size, false},
      {"size-", size, false},
      {"zip64-counts", counts, false},
      {"zip64-size", "its end record and its zip64 end record give its central directory another size or place", false},
      {"twice", "an entry is not where its central record says, or lies over another entry", true},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.kind);
    ASSERT_EQ(run(kOddZip + c.kind + " '" + (d / "odd.zip") + "'; echo $?"), "0\n");
    const std::string before = tree(d.path());
    for (const char* source : {"a.txt", "new.txt"}) {  // replaced, added
      Result r = flate(std::string("zip odd.zip ") + source, d.path());
      EXPECT_NE(r.status, 0) << r.out;
      EXPECT_NE(r.out.find(std::string("Error opening zip file in append mode on odd.zip: ") + c.fault +
                           "; it is left as it is\n"),
                std::string::npos)
          << source << ": " << r.out;
      EXPECT_EQ(tree(d.path()), before) << source << ": " << r.out;
    }
    if (c.readable) continue;
    Result list = flate("list odd.zip", d.path());
    EXPECT_NE(list.status, 0);
    EXPECT_NE(list.out.find(std::string("Error opening zip file in read mode on odd.zip: ") + c.fault +
                            "; nothing is listed\n"),
              std::string::npos)
        << list.out;
    Result unzip = flate("unzip odd.zip out", d.path());
    EXPECT_NE(unzip.status, 0);
    EXPECT_NE(unzip.out.find(std::string("Error opening zip file in read mode on odd.zip: ") + c.fault +
                             "; nothing is extracted\n"),
              std::string::npos)
        << unzip.out;
    EXPECT_EQ(tree(d.path()), before) << unzip.out;
  }
}

// Older writers stored the entry counts modulo 65,536 without a zip64 end
// record: Info-ZIP and python read every entry, and so do list and unzip.
TEST(Taviflate, ArchiveWithWrappedCountsIsListedAndExtractedWhole) {
  TempDir d;
  ASSERT_EQ(run(kOddZip + "wrapped '" + (d / "w.zip") + "' 65538; echo $?"), "0\n");
  Result list = flate("list w.zip", d.path());
  EXPECT_EQ(list.status, 0) << lastLine(list.out);
  size_t listed = 0;
  std::istringstream lines(list.out);
  for (std::string line; std::getline(lines, line);) {
    const size_t last = line.find_last_not_of(' ');
    const std::string name = line.substr(line.rfind(' ', last) + 1, last - line.rfind(' ', last));
    listed += name == "a.txt" || name == "last.txt" || (name.size() == 6 && name[0] == 'e');
  }
  EXPECT_EQ(listed, 65538u);
  Result unzip = flate("unzip w.zip out", d.path());
  EXPECT_EQ(unzip.status, 0) << lastLine(unzip.out);
  EXPECT_EQ(run("ls '" + (d / "out") + "' | wc -l"), "65538\n");
  EXPECT_EQ(readFile(d / "out/a.txt"), "old a\n");
  EXPECT_EQ(readFile(d / "out/last.txt"), "the last entry\n");
}

// A replacement in an archive whose counts wrapped keeps every entry it
// held; the new end records count them all, as Info-ZIP and python read.
TEST(Taviflate, ReplacingInAnArchiveWithWrappedCountsKeepsEveryEntry) {
  TempDir d;
  ASSERT_EQ(run(kOddZip + "wrapped '" + (d / "w.zip") + "' 65538; echo $?"), "0\n");
  writeFile(d / "a.txt", "new a\n");
  Result zip = flate("zip w.zip a.txt", d.path());
  ASSERT_EQ(zip.status, 0) << zip.out;
  EXPECT_EQ(run("unzip -tqq '" + (d / "w.zip") + "' >/dev/null 2>&1; echo $?"), "0\n");
  EXPECT_EQ(python("import zipfile\n"
                   "z = zipfile.ZipFile('" + (d / "w.zip") + "')\n"
                   "names = z.namelist()\n"
                   "empty = sum(1 for n in names if n.startswith('e') and z.read(n) == b'')\n"
                   "print(len(names), len(set(names)), empty, z.read('a.txt'), "
                   "z.read('last.txt'))\n"),
            "65538 65538 65536 b'new a\\n' b'the last entry\\n'\n");
}

// Each failure or warning says what happened in words, and the help names
// every command.
TEST(Taviflate, FailuresAndWarningsAreSaidInWords) {
  TempDir d;
  mkdir((d / "t").c_str(), 0755);
  writeFile(d / "t/a.txt", "a\n");
  ASSERT_EQ(symlink("nowhere", (d / "t/dl").c_str()), 0);
  // The link is passed over; the other file is stored; the status is the
  // low byte of the warning's code, as the last line gives it.
  Result zip = flate("zip t.zip t", d.path());
  EXPECT_EQ(zip.status, 182) << zip.out;
  EXPECT_NE(zip.out.find("Warning 60854 on t/dl: the link leads nowhere; it is passed over\n"),
            std::string::npos)
      << zip.out;
  EXPECT_EQ(lastLine(zip.out), "Exiting process with exit code: 60854");
  EXPECT_EQ(python("import zipfile\nprint(zipfile.ZipFile('" + (d / "t.zip") + "').namelist())\n"),
            "['a.txt']\n");

  Result unzip = flate("unzip t.zip", d.path());
  EXPECT_EQ(unzip.status, 255);
  EXPECT_EQ(unzip.out,
            "Error the destination folder to extract t.zip into is missing\n"
            "Exiting process with exit code: -1\n");

  Result help = flate("help", d.path());
  EXPECT_EQ(help.status, 255);
  for (const char* command : {"help", "zip", "unzip", "list"})
    EXPECT_NE(help.out.find("\n    " + std::string(command) + " "), std::string::npos)
        << command << "\n" << help.out;
}

// A full disk at the entry's data, at the archive's central directory or
// while the other entries are copied for a replacement is named with its
// cause, and the archive keeps its bytes.
TEST(Taviflate, FullDiskIsNamedWithItsCause) {
  TempDir d;
  tmpfsMount fs(d / "fs", "1m");
  if (!fs.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root)";
  const std::string zip = d / "fs/a.zip";
  // An archive just under one page, and exactly one page free beside it:
  // the copy fills that page, and the new entry finds no room.
  ASSERT_EQ(python("import zipfile,os\nz=zipfile.ZipFile('" + zip +
                   "','w')\nz.writestr('pad', b'x'*3980)\nz.close()\n"
                   "f=open('" + (d / "fs/fill") + "','wb',buffering=0)\n"
                   "try:\n  while True:\n    f.write(b'\\0'*4096)\nexcept OSError:\n  pass\n"
                   "f.close()\ns=os.path.getsize('" + (d / "fs/fill") + "')\n"
                   "os.truncate('" + (d / "fs/fill") + "', (s//4096-1)*4096)\n"
                   "open('" + (d / "small.txt") + "','w').write('small\\n')\n"
                   "open('" + (d / "random.bin") + "','wb').write(os.urandom(30000))\n"),
            "");
  const std::string before = tree(d / "fs");
  struct tCase {
    const char* source;
    std::string message;
  };
  const std::vector<tCase> cases = {
      {"small.txt", "Error writing to archive - OS Error: 28 (no space left on device) on " + zip},
      {"random.bin",
       "Error closing compressed file - OS Error: 28 (no space left on device) on random.bin"},
  };
  for (const tCase& c : cases) {
    Result r = flate("zip '" + zip + "' " + c.source, d.path());
    EXPECT_EQ(r.status, 28) << r.out;
    EXPECT_NE(r.out.find(c.message + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(tree(d / "fs"), before) << r.out;
  }

  // Replacing an entry of an archive of P pages at a few fill levels: the
  // staged copy takes P pages, the copy of the other entries almost as many
  // again. A full disk anywhere is named with its cause; with room enough
  // the entry is replaced.
  const std::string many = d / "fs/many.zip";
  ASSERT_EQ(python("import zipfile,os\nos.remove('" + zip + "')\nos.remove('" + (d / "fs/fill") +
                   "')\nz=zipfile.ZipFile('" + many + "','w')\nfor i in range(1,6):\n"
                   "  z.writestr('s%d.txt' % i, os.urandom(20000))\nz.close()\n"
                   "open('" + (d / "s3.txt") + "','wb').write(os.urandom(20000))\n"
                   "print((os.path.getsize('" + many + "')+4095)//4096)\n"),
            "25\n");
  const int pages = 25;
  const std::string full = " - OS Error: 28 (no space left on device)";
  const std::vector<std::pair<int, std::string>> levels = {
      {pages / 2, "Error making the archive's copy in the folder " + (d / "fs") + full},
      {pages + 2, "Error writing to archive" + full + " on s3.txt"},
      {pages + pages / 2, "Error writing to archive" + full + " on s3.txt"},
      {3 * pages, ""},
  };
  for (const auto& level : levels) {
    SCOPED_TRACE(std::to_string(level.first) + " pages free");
    const std::string fill = "'" + (d / "fs/fill") + "'";
    ASSERT_EQ(run("dd if=/dev/zero of=" + fill + " bs=4096 2>/dev/null; p=$(($(stat -c %s " + fill +
                  ") / 4096 - " + std::to_string(level.first) + ")); truncate -s $((p > 0 ? p * 4096 : 0)) " +
                  fill + "; echo $?"),
              "0\n");
    const std::string before = tree(d / "fs");
    Result r = flate("zip '" + many + "' s3.txt", d.path());
    if (level.second.empty()) {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(python("import zipfile\nz=zipfile.ZipFile('" + many + "')\nprint(z.testzip(), "
                       "z.namelist(), z.read('s3.txt')==open('" + (d / "s3.txt") + "','rb').read())\n"),
                "None ['s1.txt', 's2.txt', 's4.txt', 's5.txt', 's3.txt'] True\n");
    } else {
      EXPECT_EQ(r.status, 28) << r.out;
      EXPECT_NE(r.out.find(level.second + "\n"), std::string::npos) << r.out;
      EXPECT_EQ(tree(d / "fs"), before) << r.out;
    }
  }
}

// A disk that fills while the last blocks of an entry are compressed is
// named with its cause, wherever the room ends: each point of the sweep
// either makes a whole archive or fails with the system's words and
// leaves nothing behind.
TEST(Taviflate, FullDiskAtAnEntrysLastBlocksIsNamedWithItsCause) {
  TempDir d;
  tmpfsMount fs(d / "fs", "1m");
  if (!fs.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root)";
  // Two of the compressor's 64 KiB blocks that deflate cannot shrink; the
  // disk is filled, then pages around the archive's size are freed.
  const std::string fill = d / "fs/fill";
  ASSERT_EQ(python("import os\nopen('" + (d / "add.bin") + "','wb').write(os.urandom(131072))\n"
                   "f=open('" + fill + "','wb',buffering=0)\n"
                   "try:\n  while True:\n    f.write(b'\\0'*4096)\nexcept OSError:\n  pass\n"),
            "");
  const off_t full = static_cast<off_t>(readFile(fill).size());
  const std::string zip = d / "fs/a.zip";
  int failed = 0;
  for (off_t pages = 27; pages <= 33; ++pages) {
    SCOPED_TRACE(std::to_string(pages) + " pages free");
    ASSERT_EQ(truncate(fill.c_str(), full - pages * 4096), 0);
    const std::string before = tree(d / "fs");
    Result r = flate("zip '" + zip + "' add.bin", d.path());
    if (r.status == 0) {
      EXPECT_EQ(run("unzip -tqq '" + zip + "' >/dev/null 2>&1; echo $?"), "0\n");
      ::unlink(zip.c_str());
      continue;
    }
    ++failed;
    EXPECT_EQ(r.status, 28) << r.out;
    EXPECT_NE(r.out.find(" - OS Error: 28 (no space left on device) on "), std::string::npos)
        << r.out;
    EXPECT_EQ(tree(d / "fs"), before) << r.out;
  }
  EXPECT_GT(failed, 0) << "the disk never filled";
}

// An archive with a second name is rewritten in place, and holds the room
// for all of it before it writes over any old byte: reserved where the file
// system can (tmpfs), taken by writing the new tail past the old end where
// it cannot (ext2). The free room is stepped block by block from a full
// disk until the entry is replaced: each step either replaces it, both
// names reading whole, or names the cause and leaves the folder as it was.
TEST(Taviflate, FullDiskAtTheRewriteOfAHardLinkedArchiveLeavesItAsItWas) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a file system";
  TempDir d;
  ASSERT_EQ(python("import os\nr='" + d.path() +
                   "'\nfor n,s in (('old.txt',12000),('b.txt',4000),('new.txt',30000)):\n"
                   "  open(r+'/'+n,'wb').write(os.urandom(s))\n"),
            "");
  const std::vector<const char*> kinds = {"ext2", "tmpfs"};
  for (const char* kind : kinds) {
    SCOPED_TRACE(kind);
    const std::string root = d / (std::string("fs-") + kind);
    std::unique_ptr<tmpfsMount> tmpfs;
    std::unique_ptr<tavitest::loopMount> image;
    if (std::string(kind) == "tmpfs")
      tmpfs.reset(new tmpfsMount(root, "1m"));
    else
      image.reset(new tavitest::loopMount(d / "image", root, kind, "1M", "-m 0 -b 4096"));
    if (!(tmpfs ? tmpfs->mounted() : image->mounted())) {
      ADD_FAILURE() << "cannot mount " << kind;
      continue;
    }
    const std::string zip = root + "/a.zip", link = root + "/a.link";
    // The archive holds the old a.txt; the new one is larger.
    ASSERT_EQ(run("cd '" + d.path() + "' && cp old.txt a.txt && zip -q '" + zip +
                  "' a.txt b.txt && ln '" + zip + "' '" + link + "' && cp new.txt a.txt; echo $?"),
              "0\n");
    const std::string newA = readFile(d / "new.txt");
    const std::string fill = root + "/fill";
    run("dd if=/dev/zero of='" + fill + "' bs=4096 2>/dev/null");
    const off_t full = static_cast<off_t>(readFile(fill).size());
    // Everything but the filler's bytes, which each step changes.
    const auto treeBut = [&root] {
      std::string out, line;
      std::istringstream in(tree(root));
      while (std::getline(in, line))
        if (line.size() < 8 || line.compare(line.size() - 8, 8, "  ./fill") != 0) out += line + "\n";
      return out;
    };
    const std::string before = treeBut();
    bool replaced = false, inPlaceFailed = false;
    for (off_t blocks = 0; blocks <= 64 && !replaced; ++blocks) {
      SCOPED_TRACE(std::to_string(blocks) + " blocks free");
      ASSERT_EQ(truncate(fill.c_str(), std::max<off_t>(0, full - blocks * 4096)), 0);
      Result r = flate("zip '" + zip + "' a.txt", d.path());
      if (r.status == 0) {
        replaced = true;
        struct stat one, two;
        ASSERT_EQ(stat(zip.c_str(), &one), 0);
        ASSERT_EQ(stat(link.c_str(), &two), 0);
        EXPECT_EQ(one.st_ino, two.st_ino);
        EXPECT_EQ(one.st_nlink, 2u);
        for (const std::string& name : {zip, link}) {
          EXPECT_EQ(run("unzip -tqq '" + name + "' >/dev/null 2>&1; echo $?"), "0\n") << name;
          EXPECT_EQ(run("unzip -p '" + name + "' a.txt"), newA) << name;
          EXPECT_EQ(run("unzip -p '" + name + "' b.txt"), readFile(d / "b.txt")) << name;
        }
        continue;
      }
      EXPECT_EQ(r.status, 28) << r.out;
      EXPECT_NE(r.out.find(" - OS Error: 28 (no space left on device)"), std::string::npos) << r.out;
      const std::string after = treeBut();
      EXPECT_EQ(after, before) << r.out;
      EXPECT_EQ(run("unzip -tqq '" + link + "' >/dev/null 2>&1; echo $?"), "0\n") << r.out;
      if (after != before) break;  // the steps after it would start from the damage
      if (r.out.find("Error copying temporary archive to original archive - OS Error: 28 (no space "
                     "left on device) on " + zip + "\n") != std::string::npos)
        inPlaceFailed = true;
    }
    EXPECT_TRUE(replaced) << "never room enough";
    EXPECT_TRUE(inPlaceFailed) << "no step failed at the rewrite in place";
  }
}

// Another user's link at the archive's name in a sticky folder that all may
// write is not followed, as the kernel would not follow it: the file it
// leads to keeps its bytes. A link of the caller's, or of the folder's
// owner, and any link in a folder without the sticky bit, is followed.
TEST(Taviflate, AnotherUsersLinkInAStickyFolderIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link another owner";
  TempDir d;
  ASSERT_EQ(chmod(d.path().c_str(), 0755), 0);
  writeFile(d / "new.txt", "new\n");
  run("cd '" + d.path() + "' && zip -q root.zip new.txt && mv new.txt old.txt");
  writeFile(d / "new.txt", "newer\n");
  mkdir((d / "private").c_str(), 0700);
  struct tCase {
    const char* what;
    mode_t folderMode;
    uid_t folderOwner;
    uid_t linkOwner;
    bool followed;
  };
  const std::vector<tCase> cases = {
      {"another user's link in a sticky folder of root's", 01777, 0, 65534, false},
      {"root's own link in a sticky folder", 01777, 0, 0, true},
      {"the folder owner's link in its sticky folder", 01777, 65534, 65534, true},
      {"another user's link in a folder without the sticky bit", 0777, 0, 65534, true},
  };
  const std::string original = readFile(d / "root.zip");
  for (const tCase& c : cases) {
    for (const std::string& bytes : {original, std::string()}) {
      SCOPED_TRACE(std::string(c.what) + (bytes.empty() ? ", to an empty file" : ", to an archive"));
      run("rm -rf '" + (d / "shared") + "'");
      mkdir((d / "shared").c_str(), 0755);
      ASSERT_EQ(chmod((d / "shared").c_str(), c.folderMode), 0);
      ASSERT_EQ(chown((d / "shared").c_str(), c.folderOwner, c.folderOwner), 0);
      const std::string victim = d / "private/root.zip";
      writeFile(victim, bytes, 0600);
      const std::string link = d / "shared/out.zip";
      ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
      ASSERT_EQ(lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
      const std::string before = tree(d.path());
      Result r = flate("zip '" + link + "' new.txt", d.path());
      if (c.followed) {
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(python("import zipfile\nprint(zipfile.ZipFile('" + victim + "').namelist())\n"),
                  "['new.txt']\n");
        struct stat st;
        ASSERT_EQ(lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));  // the link stays, its file is the archive
      } else {
        EXPECT_NE(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("Error the link " + link + " belongs to user "), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("65534) in a sticky folder that others may write: it is not followed "
                             "and nothing is written\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(tree(d.path()), before) << r.out;
      }
    }
  }
}

// A FIFO, a folder or a device at the archive's name is refused at once by
// every command, saying what it is: nothing waits on it, nothing is written
// beside it. A link (of root's own) to a FIFO names the FIFO.
TEST(Taviflate, ANameThatHoldsNoFileIsRefusedSayingWhatItIs) {
  TempDir d;
  writeFile(d / "new.txt", "new\n");
  ASSERT_EQ(mkfifo((d / "p.zip").c_str(), 0644), 0);
  mkdir((d / "dir.zip").c_str(), 0755);
  ASSERT_EQ(symlink((d / "p.zip").c_str(), (d / "l.zip").c_str()), 0);
  struct tCase {
    std::string archive;
    std::string line;
  };
  const std::vector<tCase> cases = {
      {"p.zip", "Error p.zip is a FIFO, not a file: it is not used as the archive\n"},
      {"dir.zip", "Error dir.zip is a folder, not a file: it is not used as the archive\n"},
      {"/dev/null", "Error /dev/null is a character device, not a file: it is not used as the archive\n"},
      {"l.zip", "Error " + (d / "p.zip") + " is a FIFO, not a file: it is not used as the archive\n"},
  };
  const std::string before = tree(d.path());
  for (const tCase& c : cases)
    for (const char* command : {"zip", "unzip", "list"}) {
      SCOPED_TRACE(c.archive + ", " + command);
      const std::string more = command == std::string("zip") ? " new.txt" : command == std::string("unzip") ? " out" : "";
      Result r;
      // The bound only ends a tool that waits on the FIFO (and does not
      // end at SIGTERM while it waits).
      r.out = run("cd '" + d.path() + "' && timeout -s KILL 60 '" + kTool + "' " + command + " " + c.archive +
                      more + " </dev/null",
                  &r.status);
      EXPECT_EQ(r.status, 255) << r.out;
      EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
      EXPECT_EQ(lastLine(r.out), "Exiting process with exit code: -1");
      EXPECT_EQ(tree(d.path()), before) << r.out;
    }
}

// An archive whose name is as long as a name may be can be made, and an
// entry of it replaced: the staged files' names do not grow with it.
TEST(Taviflate, ArchivesWithLongNamesCanBeMadeAndChanged) {
  TempDir d;
  writeFile(d / "one.txt", "one\n");
  writeFile(d / "two.txt", "two\n");
  for (size_t length : {230, 249}) {
    SCOPED_TRACE(length);
    const std::string name = std::string(length - 4, 'n') + ".zip";
    Result made = flate("zip " + name + " one.txt", d.path());
    EXPECT_EQ(made.status, 0) << made.out;
    writeFile(d / "one.txt", "one, changed\n");
    Result changed = flate("zip " + name + " one.txt two.txt", d.path());
    EXPECT_EQ(changed.status, 0) << changed.out;
    EXPECT_EQ(run("cd '" + d.path() + "' && unzip -tqq " + name + " >/dev/null 2>&1; echo $?"), "0\n");
    EXPECT_EQ(python("import zipfile\nz=zipfile.ZipFile('" + (d / name) +
                     "')\nprint(z.namelist(), z.read('one.txt'))\n"),
              "['one.txt', 'two.txt'] b'one, changed\\n'\n");
    EXPECT_EQ(run("cd '" + d.path() + "' && ls -A | grep -c ."), "3\n");  // nothing staged stays
    ::unlink((d / name).c_str());
    writeFile(d / "one.txt", "one\n");
  }
}

// unzip and list keep the rule that zip keeps: another user's link in a
// sticky folder that others may write, at the archive's name, on the way
// to it or at unzip's destination, is not followed; nothing of root's
// reaches that user and nothing is written where the link leads. Root's own
// links are followed.
TEST(Taviflate, UnzipAndListDoNotFollowAnotherUsersLinkInAStickyFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link another owner";
  TempDir d;
  ASSERT_EQ(chmod(d.path().c_str(), 0755), 0);
  mkdir((d / "private").c_str(), 0700);
  mkdir((d / "private/rootonly").c_str(), 0700);
  writeFile(d / "private/secret.txt", "root's secret\n", 0600);
  run("cd '" + (d / "private") + "' && zip -q secret.zip secret.txt && rm secret.txt && chmod 600 secret.zip");
  writeFile(d / "open.txt", "open\n");
  run("cd '" + d.path() + "' && zip -q open.zip open.txt");
  const std::string sticky = d / "sticky";
  const std::string notFollowed = " belongs to user nobody (65534) in a sticky folder that others may write: it is not followed and ";
  struct tCase {
    const char* what;
    std::string args;     // the command's words
    uid_t linkOwner;
    int status;
    std::string line;     // a line of the output
  };
  const std::vector<tCase> cases = {
      {"unzip's destination", "unzip '" + (d / "open.zip") + "' '" + sticky + "/out'", 65534, 255,
       "Error the link " + sticky + "/out" + notFollowed + "nothing is extracted\n"},
      {"a folder on the way to unzip's destination", "unzip '" + (d / "open.zip") + "' '" + sticky + "/dl/rootonly'", 65534, 255,
       "Error the link " + sticky + "/dl" + notFollowed + "nothing is extracted\n"},
      {"the archive of unzip", "unzip '" + sticky + "/in.zip' '" + sticky + "/theirs'", 65534, 255,
       "Error the link " + sticky + "/in.zip" + notFollowed + "nothing is extracted\n"},
      {"the archive of list", "list '" + sticky + "/in.zip'", 65534, 255,
       "Error the link " + sticky + "/in.zip" + notFollowed + "nothing is listed\n"},
      {"a folder on the way to the archive of list", "list '" + sticky + "/dl/secret.zip'", 65534, 255,
       "Error the link " + sticky + "/dl" + notFollowed + "nothing is listed\n"},
      {"root's own links: the archive of list", "list '" + sticky + "/in.zip'", 0, 0, "secret.txt"},
      {"root's own links: unzip", "unzip '" + sticky + "/in.zip' '" + sticky + "/out'", 0, 0,
       "Extracting file: secret.txt\n"},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.what);
    run("rm -rf '" + sticky + "' '" + (d / "private/rootonly") + "'/*");
    mkdir(sticky.c_str(), 0755);
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
    mkdir((sticky + "/theirs").c_str(), 0755);
    ASSERT_EQ(chown((sticky + "/theirs").c_str(), 65534, 65534), 0);
    for (const auto& link : std::vector<std::pair<std::string, std::string>>{
             {"in.zip", d / "private/secret.zip"}, {"out", d / "private/rootonly"}, {"dl", d / "private"}}) {
      ASSERT_EQ(symlink(link.second.c_str(), (sticky + "/" + link.first).c_str()), 0);
      ASSERT_EQ(lchown((sticky + "/" + link.first).c_str(), c.linkOwner, c.linkOwner), 0);
    }
    const std::string before = tree(d.path());
    Result r = flate(c.args, d.path());
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    if (c.status == 0) {
      if (c.args.compare(0, 5, "unzip") == 0)
        EXPECT_EQ(readFile(d / "private/rootonly/secret.txt"), "root's secret\n");
      continue;
    }
    EXPECT_EQ(r.out.find("secret.txt"), std::string::npos) << r.out;
    EXPECT_EQ(tree(d.path()), before) << r.out;
  }
}

namespace {

// How Info-ZIP's unzip -t (its status), zipinfo, python and the tool's own
// list see an archive: "unzip 0, zipinfo N, python N, list N" for N entries
// all read. python also prints what the expression more gives for the
// archive z.
std::string entriesSeen(const std::string& zip, const std::string& more) {
  int tested = -1;
  run("unzip -tqq '" + zip + "' >/dev/null 2>&1", &tested);
  return "unzip " + std::to_string(tested) + ", zipinfo " +
         lastLine(run("zipinfo -1 '" + zip + "' 2>/dev/null | wc -l")) + ", python " +
         lastLine(python("import zipfile\nz=zipfile.ZipFile('" + zip + "')\nprint(len(z.namelist()), " +
                         more + ")\n")) +
         ", list " + lastLine(run("'" + kTool + "' list '" + zip + "' | grep -c '% '"));
}

std::string seenWhole(size_t entries, const std::string& more) {
  const std::string n = std::to_string(entries);
  return "unzip 0, zipinfo " + n + ", python " + n + " " + more + ", list " + n;
}

// count empty files f00000... in the folder dir.
void makeEmptyFiles(const std::string& dir, size_t count) {
  python("import os\nos.makedirs('" + dir + "', exist_ok=True)\nfor i in range(" +
         std::to_string(count) + "): open('" + dir + "/f%05d' % i, 'w').close()\n");
}

}  // namespace

// The end record holds counts below 65,535 only: a larger archive needs a
// zip64 end record, which minizip wrote for none of these. One change
// adds an entry (minizip appends) and replaces one (copied, then appended).
TEST(Taviflate, AnArchiveOf66000EntriesIsMadeChangedAndExtracted) {
  TempDir d;
  makeEmptyFiles(d / "t", 66000);
  writeFile(d / "new.txt", "new\n");
  const std::string zip = d / "big.zip";
  Result made = flate("zip big.zip t", d.path());
  ASSERT_EQ(made.status, 0) << lastLine(made.out);
  EXPECT_EQ(entriesSeen(zip, "z.testzip()"), seenWhole(66000, "None"));
  writeFile(d / "t/f00001", "changed\n");
  Result changed = flate("zip big.zip new.txt t/f00001", d.path());
  ASSERT_EQ(changed.status, 0) << changed.out;
  EXPECT_EQ(entriesSeen(zip, "len(set(z.namelist())), z.read('f00001'), z.read('new.txt'), z.testzip()"),
            seenWhole(66001, "66001 b'changed\\n' b'new\\n' None"));
  Result unzipped = flate("unzip big.zip out", d.path());
  EXPECT_EQ(unzipped.status, 0) << lastLine(unzipped.out);
  EXPECT_EQ(run("ls -A '" + (d / "out") + "' | wc -l"), "66001\n");
  EXPECT_EQ(readFile(d / "out/f00001"), "changed\n");
}

// Around the largest count an end record holds: archives of python's that
// get one entry more by the change, which replaces another.
TEST(Taviflate, ArchivesAroundTheLargestCountOfTheEndRecordAreChangedWhole) {
  TempDir d;
  writeFile(d / "new.txt", "new\n");
  writeFile(d / "e00000", "replaced\n");
  for (size_t count : {65535, 65536}) {
    SCOPED_TRACE(count);
    const std::string zip = d / "n.zip";
    // count - 1 empty entries; python writes a zip64 end record from 65,535 on.
    python("import zipfile\nz=zipfile.ZipFile('" + zip + "', 'w')\nfor i in range(" +
           std::to_string(count - 1) + "): z.writestr('e%05d' % i, b'')\nz.close()\n");
    Result changed = flate("zip n.zip new.txt e00000", d.path());
    ASSERT_EQ(changed.status, 0) << lastLine(changed.out);
    EXPECT_EQ(entriesSeen(zip, "z.read('e00000'), z.read('new.txt'), z.testzip()"),
              seenWhole(count, "b'replaced\\n' b'new\\n' None"));
    ::unlink(zip.c_str());
  }
}

// Entry names are compared whole, however long, when one is replaced.
TEST(Taviflate, EntriesWithNamesLongerThan256BytesAreReplaced) {
  TempDir d;
  for (size_t length : {256, 257, 300, 700}) {
    SCOPED_TRACE(length);
    // Folders of 100 bytes: no single name is longer than a file system takes.
    std::string name;
    while (name.size() + 101 < length) name += std::string(100, 'd') + "/";
    name += std::string(length - name.size(), 'f');
    ASSERT_EQ(name.size(), length);
    run("rm -rf '" + (d / "top") + "' && mkdir -p '" + (d / "top") + "/" +
        name.substr(0, name.rfind('/') + 1) + "'");
    writeFile(d / ("top/" + name), "first\n");
    writeFile(d / "top/other.txt", "other\n");
    ASSERT_EQ(flate("zip a.zip top", d.path()).status, 0);
    writeFile(d / ("top/" + name), "second, longer\n");
    Result r = flate("zip a.zip top", d.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(run("cd '" + d.path() + "' && unzip -tqq a.zip >/dev/null 2>&1; echo $?"), "0\n");
    EXPECT_EQ(python("import zipfile\nz=zipfile.ZipFile('" + (d / "a.zip") +
                     "')\nprint(sorted(len(n) for n in z.namelist()), z.read('" + name + "'))\n"),
              "[9, " + std::to_string(length) + "] b'second, longer\\n'\n");
    ::unlink((d / "a.zip").c_str());
  }
}

// The archive's comment is kept byte for byte, a NUL byte in it too, on
// every change, with a zip64 end record or without.
TEST(Taviflate, AnArchiveCommentWithANulByteIsKeptOnEveryChange) {
  TempDir d;
  writeFile(d / "a.txt", "a\n");
  writeFile(d / "b.txt", "b\n");
  const std::string comment = "b'before\\x00after \\xff\\x00\\x00end'";
  for (const char* limit : {"65535", "1"}) {  // 1: python writes a zip64 end record
    SCOPED_TRACE(limit);
    const std::string zip = d / "c.zip";
    python(std::string("import zipfile\nzipfile.ZIP_FILECOUNT_LIMIT = ") + limit +
           "\nz=zipfile.ZipFile('" + zip + "', 'w')\nz.writestr('a.txt', b'old a')\nz.comment = " +
           comment + "\nz.close()\n");
    for (const char* source : {"b.txt", "a.txt"}) {  // added, replaced
      SCOPED_TRACE(source);
      Result r = flate(std::string("zip c.zip ") + source, d.path());
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(python("import zipfile\nz=zipfile.ZipFile('" + zip + "')\nprint(z.comment == " +
                       comment + ", z.comment, z.testzip())\n"),
                "True " + comment + " None\n");
      EXPECT_EQ(run("unzip -tqq '" + zip + "' >/dev/null 2>&1; echo $?"), "0\n");
    }
    ::unlink(zip.c_str());
  }
}
