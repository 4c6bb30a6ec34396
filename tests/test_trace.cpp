/*
 * Checks trace output byte for byte. Tests that go through the manager make a reference-counted
 * file writer current in the process-wide TraceWriterMgr, set its mask, run Trace scopes, drop the
 * writer and compare what reached a temporary file or pipe. Others call the static formatters and
 * openTarget directly, with fixed ids and times, or run the credential masking on plain strings.
 * The manager's mask and current writer are shared state, so the fixtures restore the mask and
 * release their writer, which makes the console writer current again.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "pal/traceredact.h"

#include "pal/trace.h"

using namespace tavi::pal;
using namespace tavi::pal::trace;

namespace {

std::vector<std::string> readLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Builds the expected prefix from the live process and thread ids, so it must run on the thread
// that wrote the trace. Five is a minimum width: small ids give 14 characters, larger ones more,
// which is why callers use its size.
std::string prefix() {
  char buf[64];
  std::snprintf(buf, sizeof buf, "[%5d|%5lu] ", static_cast<int>(getpid()),
                static_cast<unsigned long>(ipc::currentThreadId()));
  return buf;
}

// Checks a first line: prefix, 23-character time stamp, then head, padded to 80 columns.
void expectFirstLine(const std::string& line, const std::string& rest) {
  const std::string pre = prefix();
  // A fatal assertion here leaves this helper but not the calling test. It also keeps the substr
  // calls below within the line.
  ASSERT_GE(line.size(), pre.size() + 23) << line;
  EXPECT_EQ(line.substr(0, pre.size()), pre) << line;
  const std::string stamp = line.substr(pre.size(), 23);
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d,\d{3})")))
      << stamp;
  std::string head = stamp + rest;
  // The 80 columns include the time stamp but not the prefix. A longer head is left as it is,
  // since records are not cut.
  if (head.size() < 80) head.append(80 - head.size(), ' ');
  EXPECT_EQ(line.substr(pre.size()), head);
}

// Makes a file writer current with the given mask, and undoes it.
class TraceFile : public ::testing::Test {
 protected:
  void SetUp() override {
    mgr = TraceWriterMgr::getTraceWriterMgr();
    savedMask = mgr->m_Mask;
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
    char tmpl[] = "/tmp/tavi-trace-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    path = dir + "/trace.log";
  }
  void TearDown() override {
    mgr->m_Mask = savedMask;
    // Null means uninstall() has already dropped the reference. The file is unlinked before rmdir,
    // which removes only empty directories.
    if (writer) TraceWriterBase::release(writer);
    unlink(path.c_str());
    rmdir(dir.c_str());
  }
  // Accepts whatever openTarget understands, a path or a descriptor text. The new writer starts
  // with no references, so addRef makes the fixture its owner until uninstall() or TearDown.
  void install(const std::string& target, uint32_t mask) {
    writer = new TraceWriterFileTS(TraceWriterFileTS::openTarget(target.c_str()));
    ASSERT_FALSE(writer->isFailed());
    writer->addRef();
    mgr->m_CurrentWriter = writer;
    mgr->m_Mask = mask;
  }
  void uninstall() {
    TraceWriterBase::release(writer);
    writer = nullptr;
  }

  TraceWriterMgr* mgr = nullptr;
  uint32_t savedMask = 0;
  TraceWriterFileTS* writer = nullptr;
  std::string dir, path;
};

}  // namespace

TEST_F(TraceFile, NestedScopesGiveTheExactRecordFormat) {
  install(path, 0xFFF);
  {
    Trace outer("Outer", "run", "outer.cpp", 11);
    // Two endl in a row make an empty line that still gets its tag, so this section has three text
    // lines below its header.
    outer << error << "first" << endl << endl << "third";
    outer.insertEndSection();
    {
      Trace mid("Mid", "step", "mid.cpp", 22);
      {
        Trace inner("Inner", "deep", "inner.cpp", 33);
        inner << warn << "w1";
        inner.insertEndSection();
      }
    }
  }
  uninstall();

  std::vector<std::string> l = readLines(path);
  // Outer gives 5 lines before its exit (entry, header, three texts), Mid 1 and Inner 3. The three
  // exits add two lines each: 5 + 1 + 3 + 6 = 15.
  ASSERT_EQ(l.size(), 15u);
  expectFirstLine(l[0], ">run@Outer(outer.cpp:11)");
  expectFirstLine(l[1], "#run@Outer(outer.cpp:11)");
  EXPECT_EQ(l[2], "ERROR->first");
  EXPECT_EQ(l[3], "ERROR->");
  EXPECT_EQ(l[4], "ERROR->third");
  expectFirstLine(l[5], ">step@Mid(mid.cpp:22)");
  // Dashes number depth minus one, and none at depth 0 or 1. That is why Mid at depth 1 looks like
  // Outer, while Inner at depth 2 gets one dash.
  expectFirstLine(l[6], "->deep@Inner(inner.cpp:33)");
  expectFirstLine(l[7], "-#deep@Inner(inner.cpp:33)");
  EXPECT_EQ(l[8], "  WARN-->w1");  // tag right-aligned in depth + 7 = 9 columns
  expectFirstLine(l[9], "-<deep@Inner");
  EXPECT_TRUE(std::regex_match(l[10], std::regex(R"( <\(\d+ms\))"))) << l[10];
  expectFirstLine(l[11], "<step@Mid");
  EXPECT_TRUE(std::regex_match(l[12], std::regex(R"(<\(\d+ms\))"))) << l[12];
  expectFirstLine(l[13], "<run@Outer");
  EXPECT_TRUE(std::regex_match(l[14], std::regex(R"(<\(\d+ms\))"))) << l[14];
}

TEST_F(TraceFile, InheritedDescriptorIsUsedAndClosedAtRelease) {
  // The test creates the file itself and passes just the descriptor number on, so the output can
  // still be read back through the path.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  char hex[64];
  std::snprintf(hex, sizeof hex, "TAVIFILEDESCR:0x%x", fd);
  install(hex, cEXCEPT);
  EXPECT_EQ(writer->getOSDescr(), fd);
  {
    Trace t("Cls", "meth", "f.cpp", 5);
    t << exception << "boom";
    t.insertEndSection();
  }
  uninstall();
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // closed once, by the writer
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(mgr->m_CurrentWriter, &mgr->m_ConsoleWriter);

  std::vector<std::string> l = readLines(path);
  ASSERT_EQ(l.size(), 2u);  // entry and exit are not in the mask
  expectFirstLine(l[0], "#meth@Cls(f.cpp:5)");
  EXPECT_EQ(l[1], "EXCEPT>boom");
}

TEST(TraceWriterFile, OpenTargetForms) {
  EXPECT_EQ(TraceWriterFileTS::openTarget("TAVIFILEDESCR:-1"), -1);
  EXPECT_EQ(TraceWriterFileTS::openTarget("TAVIFILEDESCR:"), -1);  // never descriptor 0
  EXPECT_EQ(TraceWriterFileTS::openTarget("TAVIFILEDESCR:abc"), -1);
  // The number's base follows its prefix, as in C: 0x5 is hexadecimal, 010 is octal and gives 8,
  // 12 is decimal. The test opens none of these descriptors and still expects the number back.
  EXPECT_EQ(TraceWriterFileTS::openTarget("TAVIFILEDESCR:0x5"), 5);
  EXPECT_EQ(TraceWriterFileTS::openTarget("TAVIFILEDESCR:010"), 8);
  EXPECT_EQ(TraceWriterFileTS::openTarget("TAVIFILEDESCR:12"), 12);
  EXPECT_EQ(TraceWriterFileTS::openTarget("/nonexistent-dir/x/trace.log"), -1);

  TraceWriterFileTS failed(-1);
  EXPECT_TRUE(failed.isFailed());
}

TEST(TraceWriterFile, ExistingFileOrLinkIsReplacedNotFollowed) {
  char tmpl[] = "/tmp/tavi-trace-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl, victim = dir + "/victim", path = dir + "/trace.log";
  { std::ofstream(victim) << "keep"; }
  ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);

  int fd = TraceWriterFileTS::openTarget(path.c_str());
  ASSERT_GE(fd, 0);
  struct stat st;
  // lstat looks at the path itself. stat would follow a surviving link and report the victim as a
  // regular file, hiding the failure.
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // The umask can only be read by setting it, so the lambda sets 0 and puts the old value straight
  // back. With a umask of 022 the expected mode is 0660 & ~022 = 0640.
  EXPECT_EQ(st.st_mode & 0777, 0660u & ~[] { mode_t m = umask(0); umask(m); return m; }());
  EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  close(fd);
  EXPECT_EQ(readLines(victim), std::vector<std::string>{"keep"});

  unlink(path.c_str());
  unlink(victim.c_str());
  rmdir(dir.c_str());
}

TEST(TraceWriterFile, UnbufferedStreamWritesExactBytes) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  {
    TraceWriterFileTS w(p[1]);
    // The explicit length carries the zero byte through. With the 'z' that makes the four bytes
    // expected below.
    w.stream()->write("a\0b", 3);
    w.stream()->put('z');
    w.stream()->flush();
    EXPECT_TRUE(w.stream()->good());
  }  // closes the write end
  char buf[16];
  ssize_t n = read(p[0], buf, sizeof buf);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(std::string(buf, 4), std::string("a\0bz", 4));
  close(p[0]);
}

namespace {
// The fields time and stamp are set separately: time feeds the elapsed milliseconds, stamp is the
// printed date. Pinning stamp to the Unix epoch makes heads comparable as constant text.
TraceEntry entryAt(long sec, long usec, const char* cls = "C", const char* meth = "m") {
  TraceEntry e(cls, meth, "f.cpp", 1, TraceEntry::cEntry, cCOVERG);
  e.time.tv_sec = sec;
  e.time.tv_usec = usec;
  e.stamp = datetime::dateTime(datetime::dateTime::cUnixEpochTicks);
  return e;
}
// Returns everything after the first newline, which may be several lines or nothing. Without a
// newline, npos + 1 wraps to 0 and the whole record comes back.
std::string secondLine(const std::string& rec) {
  size_t nl = rec.find('\n');
  return rec.substr(nl + 1);
}
}  // namespace

TEST(TraceRecord, ExitElapsedMilliseconds) {
  struct Case {
    long s0, u0, s1, u1;
    int depth;
    const char* want;
  } cases[] = {
      {10, 0, 10, 1500, 0, "<(1ms)\n"},
      {10, 900000, 11, 100, 0, "<(101ms)\n"},  // 1000 + (-899900 / 1000), toward zero
      {10, 0, 10, 1500, 3, "  <(1ms)\n"},
      {0, 0, 1234, 567000, 1, "<(1.23457e+06ms)\n"},
      {5, 0, 17, 0, 2, " <(12000ms)\n"},
  };
  for (const Case& c : cases) {
    TraceEntry in = entryAt(c.s0, c.u0), out = entryAt(c.s1, c.u1);
    // The exit entry goes before the entry one. Indentation is depth minus one spaces, so depth 3
    // gives two and depths 0 and 1 give none.
    EXPECT_EQ(secondLine(TraceWriterBase::formatEnd(1, 2, c.depth, out, in)), c.want);
  }
}

TEST(TraceRecord, HeadLayout) {
  TraceEntry e = entryAt(0, 0);
  EXPECT_EQ(TraceWriterBase::formatBegin(42, 7, 0, e),
            TraceWriterBase::formatBegin(42, 7, 1, e));
  std::string d3 = TraceWriterBase::formatBegin(42, 7, 3, e);
  EXPECT_EQ(d3.substr(0, 14 + 23 + 3), "[   42|    7] 1970.01.01 00:00:00,000-->");
  // 14 for the prefix, 80 for the padded head and 1 for the newline.
  EXPECT_EQ(d3.size(), 14u + 80u + 1u);

  // A head longer than 80 columns is written whole.
  std::string longName(100, 'x');
  TraceEntry big = entryAt(0, 0, longName.c_str());
  std::string rec = TraceWriterBase::formatBegin(1, 1, 0, big);
  EXPECT_EQ(rec, "[    1|    1] 1970.01.01 00:00:00,000>m@" + longName + "(f.cpp:1)\n");

  // Null names are empty texts.
  TraceEntry nulls(nullptr, nullptr, nullptr, 0, TraceEntry::cEntry, cCOVERG);
  nulls.stamp = datetime::dateTime(datetime::dateTime::cUnixEpochTicks);
  std::string n = TraceWriterBase::formatBegin(1, 1, 0, nulls);
  // 31 characters are the 23 of the stamp, the 6 of ">@(:0)" and the first two padding blanks.
  EXPECT_EQ(n.substr(14, 31), "1970.01.01 00:00:00,000>@(:0)  ");

  // Section lines: tag right-aligned in depth + 7; a section without lines is one line.
  TraceEntry sec(nullptr, nullptr, nullptr, 0, TraceEntry::cSection, cDEBUG);
  std::string block = TraceWriterBase::formatBlock(1, 1, 3, e, sec, {"x", ""});
  // At depth 3 the tag column is 10 wide, so the 7 characters of "DEBUG->" get three blanks in
  // front. An empty text still yields a tagged line.
  EXPECT_EQ(secondLine(block), "   DEBUG->x\n   DEBUG->\n");
  EXPECT_EQ(secondLine(TraceWriterBase::formatBlock(1, 1, 3, e, sec, {})), "");
  // Two level bits together match no single tag, so the text is written with neither tag nor
  // indentation.
  TraceEntry odd(nullptr, nullptr, nullptr, 0, TraceEntry::cSection, cERROR | cWARN);
  EXPECT_EQ(secondLine(TraceWriterBase::formatBlock(1, 1, 3, e, odd, {"x"})), "x\n");
}

namespace {
// Counts how often it is formatted.
struct Counted {
  int* n;
};
std::ostream& operator<<(std::ostream& os, const Counted& c) {
  ++*c.n;
  return os << "counted";
}

// Captures the records a scope writes into a string.
class CaptureTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    mgr = TraceWriterMgr::getTraceWriterMgr();
    savedMask = mgr->m_Mask;
    ASSERT_EQ(pipe(p), 0);
    writer = new TraceWriterFileTS(p[1]);
    writer->addRef();
    mgr->m_CurrentWriter = writer;
  }
  void TearDown() override {
    mgr->m_Mask = savedMask;
    if (writer) TraceWriterBase::release(writer);
    close(p[0]);
  }
  // Releasing the writer closes the write end, which lets the read loop reach end of file. Call it
  // after the traced scopes have closed: an open scope holds a reference, the write end would stay
  // open and read would block.
  std::vector<std::string> take() {
    TraceWriterBase::release(writer);
    writer = nullptr;
    std::string all;
    char buf[4096];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) all.append(buf, n);
    std::vector<std::string> lines;
    std::istringstream in(all);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  TraceWriterMgr* mgr = nullptr;
  uint32_t savedMask = 0;
  TraceWriterFileTS* writer = nullptr;
  int p[2];
};
}  // namespace

TEST_F(CaptureTrace, DefaultMaskWritesOnlyPassingSections) {
  mgr->m_Mask = 7;
  int formatted = 0;
  {
    Trace t("C", "m", "f", 1);
    t << Counted{&formatted};  // level 0: dropped
    t << exception << "ex";
    t << warn << Counted{&formatted} << endl;  // ends the exception section
    // This ends a warn section that the mask blocks, so not even a header appears. The two
    // expected lines are the exception header and its text.
    t.insertEndSection();
    t << error << "lost";  // never ended
  }
  std::vector<std::string> l = take();
  EXPECT_EQ(formatted, 0);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[1], "EXCEPT>ex");
}

TEST_F(CaptureTrace, SameLevelKeepsSectionOpen) {
  mgr->m_Mask = 0xFFF & ~cCOVERG;
  {
    Trace t("C", "m", "f", 1);
    t << error << "a" << endl;
    // Naming the current level again starts no new section, so "a" and "b" share one header. The
    // closing endl, like the "\n" after "c", adds no empty line.
    t << error << "b" << endl;
    t << warn << "c\n";
    t.insertEndSection();
    t << info;  // the switch ends the (empty) warn section: a bare header
    t.insertEndSection();  // and an empty info section: another one
  }
  std::vector<std::string> l = take();
  ASSERT_EQ(l.size(), 7u);
  EXPECT_EQ(l[1], "ERROR->a");
  EXPECT_EQ(l[2], "ERROR->b");
  EXPECT_EQ(l[4], "WARN-->c");
  EXPECT_NE(l[3].find("#m@C(f:1)"), std::string::npos);
  EXPECT_NE(l[5].find("#m@C(f:1)"), std::string::npos);
  EXPECT_NE(l[6].find("#m@C(f:1)"), std::string::npos);
}

TEST_F(CaptureTrace, HexDumpRows) {
  mgr->m_Mask = cDUMP;
  std::vector<unsigned char> bytes(33);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>('0' + i % 10);
  const unsigned char abc[] = {0x41, 0x0A, 0x42};
  {
    Trace t("C", "m", "f", 1);
    t << dump;
    t.hexDump(abc, 3);
    t.hexDump(bytes.data(), 32);
    t.hexDump(bytes.data(), 33);
    t.hexDump(nullptr, 0);
  }
  std::vector<std::string> l = take();
  std::string blanks29;
  for (int i = 0; i < 29; ++i) blanks29 += "   ";
  // Each dump is a section of its own: a header, a title and its rows of 32 bytes. 3 and 32 bytes
  // take one row, 33 take two, and 0 bytes still print one blank row.
  ASSERT_EQ(l.size(), 3u + 3u + 4u + 3u);
  EXPECT_EQ(l[1], "DUMP-->Dumping Data [3Bytes]");
  // Each byte takes three columns, so 3 bytes and 29 blanks fill 96. After one separating blank
  // comes the text, where 0x0A shows as a blank between A and B.
  EXPECT_EQ(l[2], "DUMP-->00000:41 0A 42 " + blanks29 + " A B");
  EXPECT_EQ(l[4], "DUMP-->Dumping Data [32Bytes]");
  EXPECT_EQ(l[5].substr(0, 13), "DUMP-->00000:");
  EXPECT_EQ(l[5].size(), 7u + 6u + 96u + 1u + 32u);
  EXPECT_EQ(l[8].size(), 7u + 6u + 96u + 1u + 32u);
  // The offset is hexadecimal, so 00020 is byte 32. Its value is '0' + 32 % 10 = '2', which is
  // 0x32.
  EXPECT_EQ(l[9].substr(0, 16), "DUMP-->00020:32 ");
  EXPECT_EQ(l[9].size(), 7u + 6u + 96u + 1u + 1u);
  EXPECT_EQ(l[11], "DUMP-->Dumping Data [0Bytes]");
  EXPECT_EQ(l[12], "DUMP-->00000:" + std::string(96, ' ') + " ");
}

TEST_F(CaptureTrace, NestingDepthIsPerThread) {
  // Depth is counted even when the mask lets nothing through.
  mgr->m_Mask = 0;
  Trace a("C", "a", "f", 1);
  Trace b("C", "b", "f", 1);
  Trace c("C", "c", "f", 1);
  EXPECT_EQ(a.depth(), 0);
  EXPECT_EQ(b.depth(), 1);
  EXPECT_EQ(c.depth(), 2);
  int other = -1;
  std::thread([&] {
    Trace t("C", "t", "f", 1);
    other = t.depth();
  }).join();
  // The new thread starts at 0 although three scopes are open on this one. The join comes first,
  // so reading the result is no race.
  EXPECT_EQ(other, 0);
}

TEST_F(CaptureTrace, ScopeKeepsTheWriterItOpenedWith) {
  mgr->m_Mask = cERROR;
  TraceWriterBase* mine = writer;
  {
    Trace early("C", "early", "f", 1);
    // Another writer becomes current after the scope was opened.
    int q[2];
    ASSERT_EQ(pipe(q), 0);
    TraceWriterFileTS* later = new TraceWriterFileTS(q[1]);
    later->addRef();
    mgr->m_CurrentWriter = later;
    early << error << "to-first";
    early.insertEndSection();
    TraceWriterBase::release(later);  // count 0: destroyed, console current again
    EXPECT_EQ(mgr->m_CurrentWriter, &mgr->m_ConsoleWriter);
    char buf[16];
    // Destroying the later writer closed its write end, so read returns 0 at once instead of
    // blocking.
    EXPECT_EQ(read(q[0], buf, sizeof buf), 0);  // nothing reached the later writer
    close(q[0]);
    // The scope took its reference when it opened and drops it at the closing brace. take() then
    // releases the last one.
    EXPECT_EQ(mine->refCount(), 2);  // the test and the open scope
  }
  std::vector<std::string> l = take();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[1], "ERROR->to-first");
}

TEST(TraceRedact, CredentialFieldsAreMaskedInDumps) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"GET / HTTP/1.1\r\nAuthorization: Basic dXNlcjpwdw==\r\nHost: h\r\n\r\n",
       "GET / HTTP/1.1\r\nAuthorization: ***** ************\r\nHost: h\r\n\r\n"},
      {"CONNECT h:443 HTTP/1.1\r\nproxy-AUTHORIZATION:Basic abc\r\n",
       "CONNECT h:443 HTTP/1.1\r\nproxy-AUTHORIZATION:***** ***\r\n"},
      {"X-Note: Authorization: secret\r\n", "X-Note: Authorization: secret\r\n"},
      {"Authorization: cut-off", "Authorization: *******"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string data = c.in;
    // Masks in place and keeps the length: each non-blank character of the value becomes a star,
    // blanks stay. The field name matches in any case but only at the start of a line, and a value
    // cut off before its line end is masked to the end of the data.
    tavi::pal::trace::redactCredentials(data);
    EXPECT_EQ(data, c.out) << c.in;
  }
}
