// Another user, in a folder all may write that has no sticky bit, puts a
// link to a file of root's at every name taviflate zip makes for its staged
// files, right after it made each one. Stepped by ptrace at the tool's
// calls, the same way on every run. Root's file must keep its bytes: the
// tool works on the files it made, or fails with a message.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testutil.h"

namespace {

using tavitest::python;
using tavitest::readFile;
using tavitest::run;
using tavitest::TempDir;
using tavitest::tree;
using tavitest::writeFile;

const char kStepper[] = TAVI_TEST_DIR "/syscallstepper";
const char kExchanger[] = TAVI_TEST_DIR "/nameexchanger";
const std::string kTool = TAVI_BIN_DIR "/taviflate";

std::string quoted(const std::string& text) { return "'" + text + "'"; }

class FlateRaces : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root and a second user";
    const std::string why = tavitest::whyUserCannotWorkIn(65534, m_Dir.path());
    if (!why.empty()) GTEST_SKIP() << why;
    int traced = -1;
    run(std::string(kStepper) + " -- /bin/true 2>&1", &traced);
    if (traced != 0) GTEST_SKIP() << "the kernel lets no process be traced here";
    ASSERT_EQ(::mkdir(shared().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(shared().c_str(), 0777), 0);  // anyone may change names, no sticky bit
    ASSERT_EQ(::mkdir((m_Dir / "src").c_str(), 0755), 0);
    writeFile(m_Dir / "src/one.txt", "one\n");
    writeFile(m_Dir / "src/two.txt", "two\n");
    writeFile(victim(), "root's own bytes\n", 0644);
  }

  std::string shared() const { return m_Dir / "shared"; }
  std::string archive() const { return shared() + "/a.zip"; }
  std::string victim() const { return m_Dir / "victim"; }

  // Runs taviflate zip of source into the archive; at the return of every
  // open of a name starting with pattern the other user puts a link to the
  // victim there. The output; the stepper's log in log.
  std::string raced(const std::string& pattern, const std::string& source, int& status,
                    std::string& log) {
    const std::string logFile = m_Dir / "stepper.log";
    // The tool names its staged files within the archive's folder.
    const std::string swap = "cd " + quoted(shared()) + " && ln -sfn " + quoted(victim()) + " \"$1\"";
    // The leak check of a sanitized build cannot run under ptrace.
    const std::string output =
        run("ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 " + std::string(kStepper) +
                " -u 65534 -l " + quoted(logFile) + " -w open " + quoted(pattern) + " '' " +
                quoted(swap) + " -w open 'victim?*' '' '' -- " + kTool + " zip " + quoted(archive()) + " " +
                quoted(source) + " </dev/null 2>&1",
            &status);
    log = readFile(logFile);
    return output;
  }

  TempDir m_Dir;
};

TEST_F(FlateRaces, ALinkSwappedInForAStagedFileLeadsNowhere) {
  struct tCase {
    const char* what;
    const char* pattern;  // the names swapped
    const char* source;   // in src: one.txt replaces the entry, two.txt is added
  };
  const std::vector<tCase> cases = {
      {"adding, the staged copy", ".taviflate-????????", "two.txt"},
      {"replacing, the staged copy", ".taviflate-????????", "one.txt"},
      {"replacing, the rewritten copy", ".taviflate-rewrite-*", "one.txt"},
      {"replacing, both", ".taviflate-*", "one.txt"},
  };
  // Root's file: an archive of its own, and an empty file, which the tool
  // would take for a new archive.
  run("cd " + quoted(m_Dir / "src") + " && zip -q " + quoted(m_Dir / "root.zip") + " two.txt");
  const std::vector<std::string> victims = {readFile(m_Dir / "root.zip"), ""};
  for (const tCase& c : cases)
   for (const std::string& bytes : victims) {
    SCOPED_TRACE(c.what + std::string(bytes.empty() ? ", an empty file" : ", an archive"));
    writeFile(victim(), bytes, 0644);
    run("rm -f " + quoted(shared()) + "/*");
    int status = -1;
    ASSERT_EQ(run(kTool + " zip " + quoted(archive()) + " " + quoted(m_Dir / "src/one.txt") +
                      " >/dev/null; echo $?"),
              "0\n");
    const std::string before = readFile(archive());
    std::string log;
    const std::string output = raced(c.pattern, m_Dir / ("src/" + std::string(c.source)), status, log);
    // The race took place: a name of the tool's was swapped.
    ASSERT_NE(log.find("open .taviflate-"), std::string::npos) << log << output;
    EXPECT_EQ(readFile(victim()), bytes) << output;
    // Nor is any file made beside it, where the link leads.
    EXPECT_EQ(log.find("open " + victim()), std::string::npos) << log;
    struct stat st;
    ASSERT_EQ(::lstat(victim().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    if (status != 0) {
      EXPECT_NE(output.find("Error copying temporary archive to original archive on " + archive() +
                            ": the archive or its copy was replaced by another file meanwhile\n"),
                std::string::npos)
          << output;
      EXPECT_EQ(readFile(archive()), before) << output;
    }
    // The archive is a whole one that Info-ZIP reads.
    EXPECT_EQ(run("unzip -tqq " + quoted(archive()) + " >/dev/null 2>&1; echo $?"), "0\n") << output;
  }
}

// The name of the staged copy is swapped for a file of the other user's
// between the tool's last look at it and its rename: the tool must not
// report success, since the archive's name does not hold what it wrote.
TEST_F(FlateRaces, ASwapRightBeforeTheRenameIsNoSuccess) {
  ASSERT_EQ(run(kTool + " zip " + quoted(archive()) + " " + quoted(m_Dir / "src/one.txt") +
                    " >/dev/null; echo $?"),
            "0\n");
  const std::string logFile = m_Dir / "stepper.log";
  const std::string swap =
      "cd " + quoted(shared()) + " && printf theirs >\"$1.theirs\" && mv -f \"$1.theirs\" \"$1\"";
  int status = -1;
  const std::string output =
      run("ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 " + std::string(kStepper) +
              " -u 65534 -l " + quoted(logFile) + " -w rename '.taviflate-????????' " +
              quoted(swap) + " '' -- " + kTool + " zip " + quoted(archive()) + " " +
              quoted(m_Dir / "src/two.txt") + " </dev/null 2>&1",
          &status);
  const std::string log = readFile(logFile);
  ASSERT_NE(log.find("rename .taviflate-"), std::string::npos) << log << output;
  EXPECT_NE(status, 0) << output;
  EXPECT_NE(output.find("Error copying temporary archive to original archive on " + archive() +
                        ": the archive or its copy was replaced by another file meanwhile\n"),
            std::string::npos)
      << output;
  EXPECT_EQ(readFile(victim()), "root's own bytes\n");
}

// A file of the walk that another user removes right after the walk
// looked at it: the zip fails naming the file and why, and the archive
// stays as it was.
TEST_F(FlateRaces, ASourceThatVanishesDuringTheWalkIsNamed) {
  const std::string walk = shared() + "/walk";
  ASSERT_EQ(::mkdir(walk.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(walk.c_str(), 0777), 0);
  writeFile(walk + "/keep.txt", "kept\n");
  ASSERT_EQ(run(kTool + " zip " + quoted(archive()) + " " + quoted(walk + "/keep.txt") +
                    " >/dev/null; echo $?"),
            "0\n");
  writeFile(walk + "/gone.txt", "gone\n");
  ::unlink((walk + "/gone.txt").c_str());
  const std::string expected = tree(shared());  // the archive as it was, gone.txt gone
  writeFile(walk + "/gone.txt", "gone\n");
  const std::string logFile = m_Dir / "stepper.log";
  int status = -1;
  const std::string output =
      run("ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 " + std::string(kStepper) +
              " -u 65534 -l " + quoted(logFile) + " -w stat,lstat gone.txt '' " +
              quoted("rm -f " + quoted(walk + "/gone.txt")) + " -- " + kTool + " zip " +
              quoted(archive()) + " " + quoted(walk) + " </dev/null 2>&1",
          &status);
  const std::string log = readFile(logFile);
  ASSERT_NE(log.find("gone.txt: rm -f"), std::string::npos) << log << output;
  EXPECT_NE(output.find("Error opening source file - OS Error: 2 (no such file or directory) on " +
                        walk + "/gone.txt\n"),
            std::string::npos)
      << output;
  EXPECT_EQ(status, ENOENT) << output;
  EXPECT_EQ(tree(shared()), expected) << output;
}

// A signal while one large file is worked on ends the zip there, not at
// the next file: the archive keeps its bytes, no staged file stays, and the
// status says it was stopped. SIGHUP (a closed session) and SIGQUIT
// (Ctrl-\) stop it as SIGINT and SIGTERM do, unless they were ignored
// when it started. The signal is sent while the tool is held at a chosen
// call, so it always comes in the middle of the work. An archive with a
// second name is rewritten in place at the end: a signal during that copy
// lets it finish, and both names hold the whole new archive.
TEST_F(FlateRaces, ASignalInTheMiddleOfAFileStopsTheZip) {
  // Three blocks of data that deflate cannot shrink.
  const std::string big = m_Dir / "src/big", other = m_Dir / "src/other";
  run("head -c 6291456 /dev/urandom > " + quoted(big) + " && cp " + quoted(big) + " " + quoted(other));
  struct tCase {
    const char* what;
    const char* held;     // -s steps: the call at which the signal is sent
    const char* entries;  // in the archive before
    std::vector<const char*> signals;
    bool linked;     // a second name shares the archive
    bool completes;  // the signal cannot stop it: the change is made whole
    const char* wrapper = "";
  };
  const std::vector<tCase> cases = {
      {"adding, while the file is read", "-s open big KILL", "one.txt",
       {"INT", "TERM", "HUP", "QUIT"}, false, false},
      {"adding, while its entry is read back", "-s open big '' -s open big KILL", "one.txt",
       {"INT", "TERM"}, false, false},
      {"replacing, while the other entries are copied", "-s open '.taviflate-rewrite-*' KILL",
       "other big", {"INT", "TERM", "HUP", "QUIT"}, false, false},
      {"replacing, while the file is read", "-s open big KILL", "other big", {"INT", "TERM"},
       false, false},
      {"a hard-linked archive, in the middle of its copy in place",
       "-s copy a.zip '' -s copy a.zip KILL", "other big", {"HUP", "QUIT"}, true, true},
      {"adding, with hang-ups ignored as nohup does", "-s open big KILL", "one.txt", {"HUP"},
       false, true, "nohup "},
  };
  const std::string link = shared() + "/a.link";
  for (const tCase& c : cases) {
    run("rm -f " + quoted(shared()) + "/*");
    run("cd " + quoted(m_Dir / "src") + " && zip -q " + quoted(archive()) + " " + c.entries);
    // Each run starts from these very bytes.
    run("cp " + quoted(archive()) + " " + quoted(m_Dir / "start.zip"));
    const auto setUp = [&] {
      run("rm -f " + quoted(shared()) + "/* && cp " + quoted(m_Dir / "start.zip") + " " +
          quoted(archive()));
      if (c.linked) {
        ASSERT_EQ(::link(archive().c_str(), link.c_str()), 0);
      }
    };
    setUp();
    std::string expected = tavitest::tree(shared());
    if (c.completes) {
      ASSERT_EQ(run(kTool + " zip " + quoted(archive()) + " " + quoted(big) + " >/dev/null; echo $?"),
                "0\n");
      expected = tavitest::tree(shared());
    }
    for (const char* sig : c.signals) {
      SCOPED_TRACE(std::string(c.what) + ", SIG" + sig);
      setUp();
      std::string steps = c.held;
      steps.replace(steps.find("KILL"), 4, quoted("kill -" + std::string(sig) + " \"$2\""));
      int status = -1;
      const std::string logFile = m_Dir / "stepper.log";
      // The bound only ends a tool that never stops.
      const std::string output =
          run("ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 timeout 300 " +
                  std::string(kStepper) + " -u 0 -l " + quoted(logFile) + " " + steps + " -- " +
                  c.wrapper + kTool + " zip " + quoted(archive()) + " " + quoted(big) +
                  " </dev/null 2>&1",
              &status);
      ASSERT_NE(readFile(logFile).find("kill -" + std::string(sig)), std::string::npos)
          << "the signal was never sent\n" << output;
      EXPECT_EQ(status, c.completes ? 0 : 2) << output;
      EXPECT_EQ(output.find("Error"), std::string::npos) << output;
      EXPECT_EQ(tavitest::tree(shared()), expected) << output;
      struct stat one, two;
      if (c.linked && ::stat(archive().c_str(), &one) == 0 && ::stat(link.c_str(), &two) == 0) {
        EXPECT_EQ(one.st_ino, two.st_ino) << "the two names are one file no more";
      }
    }
  }
}

// The staged copy of a large archive is made block by block: a signal
// while it is made ends the zip at the next block, before anything of the
// new entry is read, not once a gigabyte is copied. The tool is held at its
// second block of the copy when the signal is sent.
TEST_F(FlateRaces, ASignalWhileALargeArchiveIsCopiedEndsTheCopy) {
  // One stored entry of a gigabyte of zeros, made without writing them: a
  // hole in the file.
  const std::string made = python(
      "import struct,zlib\nsize=1<<30\ncrc=0\nzero=bytes(1<<20)\n"
      "for i in range(size>>20):\n  crc=zlib.crc32(zero,crc)\n"
      "name=b'zeros'\nf=open('" + archive() + "','wb')\n"
      "f.write(struct.pack('<IHHHHHIIIHH',0x04034b50,10,0,0,0,0x21,crc,size,size,len(name),0)+name)\n"
      "f.seek(size,1)\ncd=f.tell()\n"
      "f.write(struct.pack('<IHHHHHHIIIHHHHHII',0x02014b50,0x31e,10,0,0,0,0x21,crc,size,size,"
      "len(name),0,0,0,0,0o100644<<16,0)+name)\n"
      "end=f.tell()\nf.write(struct.pack('<IHHHHIIH',0x06054b50,0,0,1,1,end-cd,cd,0))\n");
  ASSERT_EQ(made, "");
  ASSERT_EQ(run("unzip -lqq " + quoted(archive()) + " | grep -c zeros"), "1\n");
  // Hashing a gigabyte takes seconds: the folder's files are compared by
  // inode, size and times, which any write or replacement changes.
  const auto listing = [&] {
    return run("cd " + quoted(shared()) +
               " && find . -mindepth 1 -printf '%y %m %U %i %s %T@ %C@ %p %l\\n' | LC_ALL=C sort");
  };
  const std::string before = listing();
  for (const char* sig : {"TERM", "INT", "HUP", "QUIT"}) {
    SCOPED_TRACE(std::string("SIG") + sig);
    const std::string logFile = m_Dir / "stepper.log";
    int status = -1;
    const std::string output =
        run("ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 timeout 300 " +
                std::string(kStepper) + " -u 0 -l " + quoted(logFile) +
                " -s copy '.taviflate-????????' '' -s copy '.taviflate-????????' " +
                quoted("kill -" + std::string(sig) + " \"$2\"") + " -w open one.txt '' '' -- " +
                kTool + " zip " + quoted(archive()) + " " + quoted(m_Dir / "src/one.txt") +
                " </dev/null 2>&1",
            &status);
    const std::string log = readFile(logFile);
    ASSERT_NE(log.find("kill -" + std::string(sig)), std::string::npos) << log << output;
    // Nothing of the new entry was read after the signal.
    EXPECT_EQ(log.find("open " + (m_Dir / "src/one.txt")), std::string::npos) << log;
    EXPECT_EQ(status, 2) << output;
    EXPECT_EQ(output.find("Error"), std::string::npos) << output;
    EXPECT_EQ(listing(), before) << output;
  }
}

// A hard-linked archive whose copy in place fails once it has begun (made
// immutable at the copy's second block, so that every write fails) is part
// new, part old: the complete new archive stays beside it and is named, and
// copied back it gives both names the whole change.
TEST_F(FlateRaces, ACopyInPlaceThatFailsKeepsTheNewArchive) {
  const std::string probe = shared() + "/probe";
  writeFile(probe, "probe\n");
  if (run("chattr +i " + quoted(probe) + " 2>/dev/null && chattr -i " + quoted(probe) + " && echo ok") !=
      "ok\n")
    GTEST_SKIP() << "no file can be made immutable here";
  ::unlink(probe.c_str());
  // Random bytes in blocks of 2 MiB, that deflate cannot shrink; the new
  // big is larger.
  const std::string big = m_Dir / "src/big", link = shared() + "/a.link";
  run("cd " + quoted(m_Dir / "src") + " && head -c 3145728 /dev/urandom > big && "
      "head -c 3145728 /dev/urandom > other && zip -q " + quoted(archive()) + " other big && "
      "cp " + quoted(archive()) + " ../start.zip && head -c 4194304 /dev/urandom > big");
  const auto setUp = [&] {
    run("rm -f " + quoted(shared()) + "/* && cp " + quoted(m_Dir / "start.zip") + " " +
        quoted(archive()) + " && ln " + quoted(archive()) + " " + quoted(link));
  };
  setUp();
  ASSERT_EQ(run(kTool + " zip " + quoted(archive()) + " " + quoted(big) + " >/dev/null; echo $?"), "0\n");
  const std::string expected = tavitest::tree(shared());
  setUp();

  const std::string logFile = m_Dir / "stepper.log";
  int status = -1;
  const std::string output =
      run("ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 timeout 300 " +
              std::string(kStepper) + " -u 0 -l " + quoted(logFile) +
              " -s copy a.zip '' -s copy a.zip 'chattr +i \"$1\"' -- " + kTool + " zip " +
              quoted(archive()) + " " + quoted(big) + " </dev/null 2>&1",
          &status);
  run("chattr -i " + quoted(archive()));
  ASSERT_NE(readFile(logFile).find("chattr +i"), std::string::npos) << output;
  EXPECT_EQ(status, 1) << output;
  const std::string said = "Error copying temporary archive to original archive - OS Error: 1 "
                           "(operation not permitted) on " + archive() +
                           ": it is left part new, part old; the complete new archive is kept as " +
                           shared() + "/.taviflate-";
  const size_t at = output.find(said);
  ASSERT_NE(at, std::string::npos) << output;
  const std::string kept = shared() + "/" + output.substr(at + said.size() - 11, 19);
  EXPECT_EQ(output.substr(at + said.size() + 8, 1), "\n") << output;
  EXPECT_EQ(run("unzip -tqq " + quoted(kept) + " >/dev/null 2>&1; echo $?"), "0\n") << kept;
  EXPECT_EQ(run("unzip -p " + quoted(kept) + " big | cmp - " + quoted(big) + " && echo same"), "same\n");
  // As the README says: copied into the archive, it is the whole change.
  EXPECT_EQ(run("cp " + quoted(kept) + " " + quoted(archive()) + " && rm " + quoted(kept) + "; echo $?"),
            "0\n");
  EXPECT_EQ(tavitest::tree(shared()), expected) << output;
}

}  // namespace

namespace {

// Another user, in a sticky folder that all may write, exchanges names with
// renameat2(RENAME_EXCHANGE): their archive a.zip with their link l.zip to
// root's private archive, or their folder d (holding an archive a.zip of
// theirs) with their link dl to root's private folder. Whatever the moment,
// root's archive keeps its bytes, nothing is made beside it, and none of its
// entries reaches that user: the tool works on what it found, or refuses.
class FlateExchange : public FlateRaces {
 protected:
  void SetUp() override {
    FlateRaces::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(::mkdir(sticky().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(sticky().c_str(), 01777), 0);
    ASSERT_EQ(::mkdir((m_Dir / "private").c_str(), 0700), 0);
    writeFile(m_Dir / "private/secret.txt", "root's secret\n", 0600);
    run("cd " + quoted(m_Dir / "private") + " && zip -q a.zip secret.txt && rm secret.txt && chmod 600 a.zip");
    m_Archive = readFile(m_Dir / "private/a.zip");
    run("cd " + quoted(m_Dir / "src") + " && zip -q " + quoted(m_Dir / "theirs.zip") + " one.txt");
    m_Private = tavitest::tree(m_Dir / "private");
    // Where the other user can run it, whatever folder the build is in.
    run("cp " + quoted(kExchanger) + " " + quoted(m_Dir / "nameexchanger"));
  }

  std::string sticky() const { return m_Dir / "sticky"; }

  // Root's archive as it was, and the other user's names, made anew.
  void prepare() {
    run("rm -rf " + quoted(sticky()) + "/* " + quoted(m_Dir / "private") + "/*");
    writeFile(m_Dir / "private/a.zip", m_Archive, 0600);
    const std::string dir = "\"" + m_Dir.path() + "\"";
    run("setpriv --reuid 65534 --regid 65534 --clear-groups sh -c " +
        quoted("cd " + dir + "/sticky && mkdir d out && cp " + dir + "/theirs.zip a.zip && cp " + dir +
               "/theirs.zip d/a.zip && ln -s " + dir + "/private/a.zip l.zip && ln -s " + dir +
               "/private dl"));
  }

  // The exchange of a and b in sticky, once or (loop) until ended.
  std::string exchange(const std::string& a, const std::string& b, bool loop) const {
    return "\"" + (m_Dir / "nameexchanger") + "\" \"" + sticky() + "/" + a + "\" \"" + sticky() +
           "/" + b + (loop ? "\" loop" : "\"");
  }

  // The command's words for the archive at path.
  std::string words(const std::string& command, const std::string& path) const {
    if (command == "zip") return "zip " + quoted(path) + " " + quoted(m_Dir / "src/two.txt");
    if (command == "unzip") return "unzip -o " + quoted(path) + " " + quoted(sticky() + "/out");
    return "list " + quoted(path);
  }

  // Root's archive as it was, and nothing of it in the tool's output or the
  // other user's folder.
  void expectUntouched(const std::string& output) {
    EXPECT_EQ(tavitest::tree(m_Dir / "private"), m_Private) << output;
    EXPECT_EQ(output.find("secret"), std::string::npos) << output;
    EXPECT_EQ(run("find " + quoted(sticky()) + " -name secret.txt"), "") << output;
  }

  struct tTarget {
    const char* what;
    const char* archive;  // in sticky
    const char* a;        // the names exchanged
    const char* b;
  };
  const std::vector<tTarget> m_Targets = {
      {"at the archive's name", "a.zip", "a.zip", "l.zip"},
      {"on a folder of the path", "d/a.zip", "d", "dl"},
  };
  std::string m_Archive;
  std::string m_Private;
};

// Stepped: the tool is held before its Nth call on a name a.zip (a look, an
// open or a rename from it), and the other user exchanges there. A zip that
// looks the name up again (to check it, resolve it, open it, stage beside
// it) meets the exchange between two of those looks; unzip and list meet it
// before their first.
TEST_F(FlateExchange, AnExchangeBetweenTwoCallsRedirectsNothing) {
  struct tCommand {
    const char* name;
    int calls;  // the moments tried: before the first, second, ... call
  };
  for (const tTarget& t : m_Targets)
    for (const tCommand& c : {tCommand{"zip", 5}, tCommand{"unzip", 1}, tCommand{"list", 1}})
      for (int n = 1; n <= c.calls; ++n) {
        SCOPED_TRACE(std::string(c.name) + " " + t.what + ", before call " + std::to_string(n));
        prepare();
        const std::string logFile = m_Dir / "stepper.log";
        std::string steps;
        for (int i = 1; i < n; ++i) steps += " -s lstat,stat,open,rename a.zip ''";
        steps += " -s lstat,stat,open,rename a.zip " + quoted(exchange(t.a, t.b, false));
        int status = -1;
        const std::string output =
            run("ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 timeout 300 " +
                    std::string(kStepper) + " -u 65534 -l " + quoted(logFile) + steps + " -- " + kTool +
                    " " + words(c.name, sticky() + "/" + t.archive) + " </dev/null 2>&1",
                &status);
        // The first call on the name always comes: the exchange is made there.
        if (n == 1) {
          ASSERT_NE(readFile(logFile).find("a.zip: \"" + (m_Dir / "nameexchanger")), std::string::npos)
              << output;
        }
        expectUntouched(output);
      }
}

// Free-running: the other user exchanges the names in a loop while the tool
// runs again and again.
TEST_F(FlateExchange, AnExchangeLoopRedirectsNothing) {
  for (const tTarget& t : m_Targets)
    for (const char* command : {"zip", "unzip", "list"}) {
      SCOPED_TRACE(std::string(command) + " " + t.what);
      prepare();
      const std::string pid = run("setpriv --reuid 65534 --regid 65534 --clear-groups " +
                                  exchange(t.a, t.b, true) + " >/dev/null 2>&1 & echo $!");
      std::string outputs;
      for (int i = 0; i < 2; ++i)
        outputs += run(kTool + " " + words(command, sticky() + "/" + t.archive) + " </dev/null 2>&1");
      int killed = -1;
      run("kill " + pid, &killed);
      EXPECT_EQ(killed, 0) << "the exchange loop ended early";
      expectUntouched(outputs);
    }
}

}  // namespace
