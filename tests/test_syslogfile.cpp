// The system log's ring file: layout, placement, wrap, filters, bad headers,
// and sharing between processes under record locks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pal/palexception.h"
#include "support/testutil.h"
#include "syslog.h"

using tavitest::TempDir;
using Log = ovuRUSyslogResource;

namespace {

// Mirrors the three 64-bit numbers at byte offsets 8, 16 and 24 of the file; the eight bytes
// before them are expected to be zero.
struct RawHeader {
  uint64_t count, capacity, next;
};

// Goes past the log class and looks at the bytes themselves, so a mistake shared by the class's
// reading and writing cannot hide. A file under 32 bytes gives three zeros, the same as an empty
// ring of capacity 0.
RawHeader readRawHeader(const std::string& path) {
  const std::string data = tavitest::readFile(path);
  RawHeader h = {0, 0, 0};
  if (data.size() < 32) return h;
  std::memcpy(&h.count, data.data() + 8, 8);
  std::memcpy(&h.capacity, data.data() + 16, 8);
  std::memcpy(&h.next, data.data() + 24, 8);
  return h;
}

// The number of slots really present is given apart from the capacity, so a header can claim more
// records than the file holds. Everything but the three numbers is zero.
void writeRawHeader(const std::string& path, uint64_t count, uint64_t capacity, uint64_t next,
                    uint64_t slots) {
  std::string data(Log::cHeaderSize + slots * Log::cEntrySize, '\0');
  std::memcpy(&data[8], &count, 8);
  std::memcpy(&data[16], &capacity, 8);
  std::memcpy(&data[24], &next, 8);
  tavitest::writeFile(path, data);
}

// Gives -1 when the file cannot be examined, which no real size equals.
off_t fileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Builds an entry stamped with the time of the call. Resource and string id are the same for all
// entries, since the tests tell entries apart by context, type, text and variables.
Log::tEntryValues values(const std::string& server, const std::string& appl, uint16_t type,
                         const std::string& text, std::vector<std::string> vars = {}) {
  Log::tEntryValues v;
  v.creationTime = Log::currentTicks();
  v.type = type;
  v.serverContext = server;
  v.applContext = appl;
  v.resource = "/res/messages.xml";
  v.stringId = "MSG_ID";
  v.variables = std::move(vars);
  v.text = text;
  return v;
}

// An entry that cannot be filled never reaches the log; the caller gets the code from fillEntry
// instead.
int32_t append(Log& log, const Log::tEntryValues& v) {
  Log::tLogEntry entry;
  const int32_t rc = Log::fillEntry(entry, v);
  return rc != 0 ? rc : log.appendEntry(entry);
}

struct Query {
  int32_t rc = 0;
  uint64_t total = 0;
  std::vector<Log::tEntryValues> entries;
};

// Each raw record is turned into values inside the callback, so the result does not depend on the
// record after the walk. The default maxCount is the largest 32-bit number, far above the ring's
// 2000 entries.
Query query(Log& log, const Log::tFilter& filter, uint32_t maxCount = 0xFFFFFFFFu,
            uint32_t skip = 0) {
  Query q;
  q.rc = log.walkEntries(filter, maxCount, skip, &q.total, [&q](const Log::tLogEntry& e) {
    q.entries.push_back(Log::readEntry(e));
  });
  return q;
}

// 15 is 1 + 2 + 4 + 8, the four type bits used in these tests. The contexts stay unset and so
// limit nothing.
Log::tFilter all() {
  Log::tFilter f;
  f.typeMask = 15;
  return f;
}

std::vector<std::string> texts(const Query& q) {
  std::vector<std::string> out;
  for (const auto& e : q.entries) out.push_back(e.text);
  return out;
}

}  // namespace

TEST(SyslogFile, NewFileHeaderAndOpenFailures) {
  TempDir dir;
  const std::string path = dir / "sys.log";

  Log reader(path.c_str());
  // Opening for reading does not create the file. The same object can try again later, and does so
  // once the writer has made the file.
  EXPECT_EQ(reader.open(false), tavi::pal::cERR_FILE_OPENREAD);
  EXPECT_FALSE(reader.isOpen());

  Log writer(path.c_str());
  ASSERT_EQ(writer.open(true), 0);
  // The refusal concerns this object only: another Log on the same path opens below.
  EXPECT_EQ(writer.open(true), tavi::pal::cERR_SYSLOG_ALREADYOPEN);
  // A new file is the header alone: 32 bytes of numbers and 2016 zero bytes make 2048. Slots are
  // added as entries arrive, not reserved up front.
  EXPECT_EQ(fileSize(path), 2048);
  const std::string data = tavitest::readFile(path);
  const RawHeader h = readRawHeader(path);
  EXPECT_EQ(h.count, 0u);
  EXPECT_EQ(h.capacity, 2000u);
  EXPECT_EQ(h.next, 0u);
  EXPECT_EQ(data.substr(0, 8), std::string(8, '\0'));
  EXPECT_EQ(data.substr(32), std::string(2016, '\0'));

  // An existing file is opened as it is; a reader of the new file sees no entries.
  Log second(path.c_str());
  ASSERT_EQ(second.open(true), 0);
  ASSERT_EQ(reader.open(false), 0);
  const Query q = query(reader, all());
  EXPECT_EQ(q.rc, 0);
  EXPECT_EQ(q.total, 0u);
  EXPECT_TRUE(q.entries.empty());
}

TEST(SyslogFile, DescriptorsAreNotInheritedByChildProcesses) {
  TempDir dir;
  const std::string path = dir / "sys.log";
  Log writer(path.c_str());
  ASSERT_EQ(writer.open(true), 0);
  Log reader(path.c_str());
  ASSERT_EQ(reader.open(false), 0);
  // The probe sees an inheritable descriptor of the same file, so a miss means close-on-exec.
  const int inherited = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(inherited, 0);
  // $$ is the shell's own process id, so the loop lists what that child has open. Each descriptor
  // it inherited prints the path of its file.
  const std::string fds = tavitest::run("for f in /proc/$$/fd/*; do readlink \"$f\"; done");
  ::close(inherited);
  size_t seen = 0;
  // The line end is part of the search text, so a longer name that merely starts with this path is
  // not counted. Only the plain descriptor opened above may be found; one leaked by writer or
  // reader would raise the count to 2 or 3.
  for (size_t pos = 0; (pos = fds.find(path + "\n", pos)) != std::string::npos; ++pos) ++seen;
  EXPECT_EQ(seen, 1u) << fds;
}

TEST(SyslogFile, AppendPlacesRecordsSlotBySlot) {
  TempDir dir;
  const std::string path = dir / "sys.log";
  Log log(path.c_str());
  ASSERT_EQ(log.open(true), 0);

  ASSERT_EQ(append(log, values("srv", "app", 2, "first", {"a", "b"})), 0);
  EXPECT_EQ(fileSize(path), 2048 + 4096);
  RawHeader h = readRawHeader(path);
  EXPECT_EQ(h.count, 1u);
  EXPECT_EQ(h.next, 1u);
  EXPECT_EQ(h.capacity, 2000u);
  std::string data = tavitest::readFile(path);
  // Slot 0 starts right after the 2048-byte header. Within a record the server context lies at
  // offset 12 and the text at 1996; c_str() makes the comparison stop at the first zero byte.
  EXPECT_EQ(std::string(data.c_str() + 2048 + 1996), "first");
  EXPECT_EQ(std::string(data.c_str() + 2048 + 12), "srv");

  ASSERT_EQ(append(log, values("srv", "app", 2, "second")), 0);
  EXPECT_EQ(fileSize(path), 2048 + 2 * 4096);
  h = readRawHeader(path);
  EXPECT_EQ(h.count, 2u);
  EXPECT_EQ(h.next, 2u);
  data = tavitest::readFile(path);
  // Slot 1 starts at 2048 + 4096 = 6144, so its text is at 8140. The check after it shows that
  // slot 0 was left alone.
  EXPECT_EQ(std::string(data.c_str() + 2048 + 4096 + 1996), "second");
  EXPECT_EQ(std::string(data.c_str() + 2048 + 1996), "first");
}

TEST(SyslogFile, WrappedRingKeepsEveryStoredEntryQueryable) {
  TempDir dir;
  const std::string path = dir / "sys.log";
  Log log(path.c_str());
  ASSERT_EQ(log.open(true), 0);
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(append(log, values("srv", "app", 1, "entry " + std::to_string(i))), 0) << i;
  }
  RawHeader h = readRawHeader(path);
  // The 2000th entry goes into slot 1999, and next then wraps from 2000 to 0. Here count equals
  // capacity, which tells a full ring from an empty one where next is 0 too.
  EXPECT_EQ(h.next, 0u);
  EXPECT_EQ(h.count, 2000u);
  EXPECT_EQ(fileSize(path), 2048 + 2000 * 4096);

  // The 2001st entry overwrites the oldest, slot 0; the file does not grow.
  ASSERT_EQ(append(log, values("srv", "app", 1, "entry 2000")), 0);
  h = readRawHeader(path);
  EXPECT_EQ(h.next, 1u);
  EXPECT_EQ(h.count, 2000u);
  EXPECT_EQ(fileSize(path), 2048 + 2000 * 4096);
  EXPECT_EQ(std::string(tavitest::readFile(path).c_str() + 2048 + 1996), "entry 2000");

  const Query q = query(log, all());
  ASSERT_EQ(q.rc, 0);
  EXPECT_EQ(q.total, 2000u);
  ASSERT_EQ(q.entries.size(), 2000u);
  for (size_t k = 0; k < q.entries.size(); ++k) {
    // The walk goes from newest to oldest across the wrap: k = 0 is entry 2000 in slot 0, k = 1 is
    // entry 1999 in slot 1999, and k = 1999 is entry 1. Entry 0 has been overwritten.
    ASSERT_EQ(q.entries[k].text, "entry " + std::to_string(2000 - k)) << k;
  }
}

TEST(SyslogFile, QueryFilters) {
  TempDir dir;
  const std::string path = dir / "sys.log";
  Log log(path.c_str());
  ASSERT_EQ(log.open(true), 0);
  const std::string longServer(100, 's');
  // e0 (oldest) .. e9 (newest); types cycle 1, 2, 4, 8 and contexts alternate.
  for (int i = 0; i < 10; ++i) {
    const std::string server = i == 9 ? longServer : (i % 2 ? "srvB" : "srvA");
    // The shift gives e0 type 1, e1 type 2, e2 type 4, e3 type 8, and e4 type 1 again. Mask 9,
    // being 1 + 8, therefore picks e0, e3, e4, e7 and e8.
    ASSERT_EQ(append(log, values(server, i < 5 ? "app1" : "app2", uint16_t(1u << (i % 4)),
                                 "e" + std::to_string(i))),
              0);
  }
  // A context field has 64 bytes with its closing zero, so 63 characters are stored. The filter is
  // not cut the same way: the 100-character name finds nothing, while its first 63 characters find
  // e9.
  const std::string cut(63, 's');
  struct Case {
    const char* name;
    std::string server, appl;
    uint32_t mask, maxCount, skip;
    std::vector<std::string> expected;
  } cases[] = {
      {"everything", "", "", 15, 100, 0, {"e9", "e8", "e7", "e6", "e5", "e4", "e3", "e2", "e1", "e0"}},
      {"skip 2 max 3", "", "", 15, 3, 2, {"e7", "e6", "e5"}},
      {"max 0", "", "", 15, 0, 0, {}},
      {"skip beyond", "", "", 15, 5, 10, {}},
      {"mask 0", "", "", 0, 100, 0, {}},
      {"errors", "", "", 4, 100, 0, {"e6", "e2"}},
      {"info or success", "", "", 9, 100, 0, {"e8", "e7", "e4", "e3", "e0"}},
      {"server", "srvA", "", 15, 100, 0, {"e8", "e6", "e4", "e2", "e0"}},
      {"server prefix", "srv", "", 15, 100, 0, {}},
      {"appl", "", "app2", 15, 100, 0, {"e9", "e8", "e7", "e6", "e5"}},
      {"both", "srvB", "app1", 15, 100, 0, {"e3", "e1"}},
      {"both, skip, max", "srvA", "", 15, 2, 1, {"e6", "e4"}},
      {"long server cut", cut, "", 15, 100, 0, {"e9"}},
      {"filter over 63", longServer, "", 15, 100, 0, {}},
  };
  for (const Case& c : cases) {
    Log::tFilter f;
    f.serverContext = c.server;
    f.applContext = c.appl;
    f.typeMask = c.mask;
    // skip and maxCount apply to matching entries, not to slots. For srvA the matches are e8, e6,
    // e4, e2 and e0; skipping one and taking two gives e6 and e4.
    const Query q = query(log, f, c.maxCount, c.skip);
    EXPECT_EQ(q.rc, 0) << c.name;
    // The total counts the stored entries and not the matches, so it is 10 even where a filter
    // lets nothing through.
    EXPECT_EQ(q.total, 10u) << c.name;
    EXPECT_EQ(texts(q), c.expected) << c.name;
  }
}

TEST(SyslogFile, VariablesBeyondTheFifthSlotAreNotStoredAndTenAreRefused) {
  TempDir dir;
  const std::string path = dir / "sys.log";
  Log log(path.c_str());
  ASSERT_EQ(log.open(true), 0);
  // 2047 characters and the closing zero fill the 2048-byte text field exactly.
  const std::string text(2047, 't');
  std::vector<std::string> nine;
  // Each variable is 300 copies of its own digit, longer than a slot holds, so both the cut and a
  // mix-up between slots would show.
  for (int k = 1; k <= 9; ++k) nine.push_back(std::string(300, char('0' + k)));
  ASSERT_EQ(append(log, values("s", "a", 1, text, nine)), 0);

  std::vector<std::string> ten = nine;
  ten.push_back("10");
  // Nine variables are accepted and cut down to five, but ten make the whole entry fail. The
  // unchanged count shows that nothing was stored.
  EXPECT_EQ(append(log, values("s", "a", 1, "refused", ten)), -1);
  EXPECT_EQ(readRawHeader(path).count, 1u);

  const Query q = query(log, all());
  ASSERT_EQ(q.entries.size(), 1u);
  // A sixth variable would start at 716 + 5 * 256 = 1996, which is where the text begins. An
  // overrun of the variable slots would thus damage the text.
  EXPECT_EQ(q.entries[0].text, text);  // the text is complete
  ASSERT_EQ(q.entries[0].variables.size(), 5u);
  for (size_t k = 0; k < 5; ++k) EXPECT_EQ(q.entries[0].variables[k], nine[k].substr(0, 255));
  uint16_t stored = 0;
  // The record's own 16-bit count, at offset 10, must say five and not the nine that were passed
  // in.
  std::memcpy(&stored, tavitest::readFile(path).data() + 2048 + 10, 2);
  EXPECT_EQ(stored, 5u);

  // A record that claims nine variables gives only the five slots back.
  Log::tLogEntry raw;
  Log::fillEntry(raw, values("s", "a", 1, "claims nine", {"1", "2", "3", "4", "5"}));
  // The count is raised by hand, as a damaged file might have it. Reading must limit it to the
  // five slots, or text bytes would come back as variables.
  raw.noOfVars = 9;
  EXPECT_EQ(Log::readEntry(raw).variables.size(), 5u);
}

TEST(SyslogFile, BadHeadersGiveAnErrorAndLeaveTheFileAlone) {
  // Each header breaks one rule of the ring. With count 3 and next 1 in a ring of ten, the two
  // older entries would have to lie in slots 9 and 8, yet the file has one slot. With count 5 and
  // next 5, slots 0 to 4 are needed and two exist. A capacity of 2^62 times 4096 bytes is 2^74,
  // which no 64-bit offset can hold.
  struct Case {
    const char* name;
    uint64_t count, capacity, next, slots;
  } cases[] = {
      {"capacity 0", 0, 0, 0, 0},
      {"next at capacity", 0, 10, 10, 10},
      {"count above capacity", 11, 10, 0, 10},
      {"count past next, ring missing", 3, 10, 1, 1},
      {"slots below next missing", 5, 10, 5, 2},
      {"capacity beyond any offset", 0, uint64_t(1) << 62, 0, 0},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir / "bad.log";
    writeRawHeader(path, c.count, c.capacity, c.next, c.slots);
    const std::string before = tavitest::readFile(path);
    Log log(path.c_str());
    // Opening succeeds even with a bad header; the error appears when the log is used, for
    // appending and querying alike.
    ASSERT_EQ(log.open(true), 0) << c.name;
    EXPECT_EQ(append(log, values("s", "a", 1, "x")), -1) << c.name;
    EXPECT_EQ(query(log, all()).rc, -1) << c.name;
    // Comparing the whole file shows that the refused append neither repaired the header nor wrote
    // a slot.
    EXPECT_EQ(tavitest::readFile(path), before) << c.name;
  }

  // A non-empty file shorter than a header opens, but cannot be used.
  const std::string path = dir / "short.log";
  tavitest::writeFile(path, std::string(100, '\0'));
  Log log(path.c_str());
  ASSERT_EQ(log.open(true), 0);
  EXPECT_EQ(append(log, values("s", "a", 1, "x")), -1);
  EXPECT_EQ(query(log, all()).rc, -1);
  EXPECT_EQ(fileSize(path), 100);
}

// A decoder written apart from the writer reads the file at its documented
// offsets, ticks counted from 0001-01-01 with 1970 at 621357696000000000.
TEST(SyslogFile, IndependentDecoderReadsWhatTheWriterWrote) {
  TempDir dir;
  const std::string path = dir / "sys.log";
  Log log(path.c_str());
  ASSERT_EQ(log.open(true), 0);
  // The writer's clock, not time(): that may lag behind by a coarse tick.
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // Whole seconds are enough as bounds, since the decoder also rounds the entry's time down to
  // seconds. Equal values must pass.
  const time_t before = ts.tv_sec;
  ASSERT_EQ(append(log, values("server-1", "app-1", 4, "Disk full on /srv", {"/srv", "93"})), 0);
  ASSERT_EQ(append(log, values(std::string(80, 'x'), "", 8, "Done")), 0);
  clock_gettime(CLOCK_REALTIME, &ts);
  const time_t after = ts.tv_sec;

  // The record is laid out without gaps: 12 bytes of ticks, type and count, then contexts at 12
  // and 76, resource at 140, string id at 652, five variables from 716, text at 1996 and 52 zero
  // bytes from 4044 to 4096. The formats starting with '<' fix little-endian order and no padding.
  // A tick is 100 nanoseconds, so dividing by 10000000 gives seconds.
  const std::string script = R"PY(
import struct, sys
data = open(sys.argv[1], 'rb').read()
reserved, count, capacity, nxt = struct.unpack_from('<4Q', data, 0)
print('header', reserved, count, capacity, nxt, len(data))
def s(off, size):
    return data[off:off + size].split(b'\0', 1)[0].decode()
for i in range(count):
    base = 2048 + i * 4096
    ticks, typ, nvars = struct.unpack_from('<qHH', data, base)
    unix = (ticks - 621357696000000000) // 10000000
    vars_ = [s(base + 716 + 256 * k, 256) for k in range(nvars)]
    zero = data[base + 4044:base + 4096] == bytes(52)
    print('entry', unix, typ, nvars, s(base + 12, 64), '|' + s(base + 76, 64) + '|',
          s(base + 140, 512), s(base + 652, 64), ','.join(vars_), '|' + s(base + 1996, 2048) + '|', zero)
)PY";
  TempDir sdir;
  tavitest::writeFile(sdir / "decode.py", script);
  int status = -1;
  const std::string out = tavitest::run("python3 '" + (sdir / "decode.py") + "' '" + path + "' 2>&1", &status);
  ASSERT_EQ(status, 0) << out;

  std::vector<std::string> lines;
  for (size_t pos = 0, nl; (nl = out.find('\n', pos)) != std::string::npos; pos = nl + 1) {
    lines.push_back(out.substr(pos, nl - pos));
  }
  ASSERT_EQ(lines.size(), 3u) << out;
  EXPECT_EQ(lines[0], "header 0 2 2000 2 " + std::to_string(2048 + 2 * 4096));
  // Holds what follows the time, the one part of a line not known beforehand. In the second line
  // the 80-character server name is cut to 63, the empty application context leaves || and the
  // lack of variables leaves two spaces before the text.
  struct Expect {
    std::string tail;
  } expected[] = {
      {" 4 2 server-1 |app-1| /res/messages.xml MSG_ID /srv,93 |Disk full on /srv| True"},
      {" 8 0 " + std::string(63, 'x') + " || /res/messages.xml MSG_ID  |Done| True"},
  };
  for (size_t k = 0; k < 2; ++k) {
    const std::string& line = lines[k + 1];
    ASSERT_EQ(line.rfind("entry ", 0), 0u) << line;
    // The number starts after the six characters of "entry ", and stoll stops at the next blank.
    // The tail compared below starts at that blank.
    const long long unix = std::stoll(line.substr(6));
    EXPECT_GE(unix, static_cast<long long>(before)) << line;
    EXPECT_LE(unix, static_cast<long long>(after)) << line;
    EXPECT_EQ(line.substr(line.find(' ', 6)), expected[k].tail);
  }
}

namespace {

// Whether /proc/locks shows a process blocked on a lock of this file.
bool someoneWaitsOn(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  const std::string locks = tavitest::readFile("/proc/locks");
  // The kernel prints the file as major:minor:inode and a blank. With the colon and the blank
  // included, inode 12 does not match 112 or 123.
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  for (size_t pos = 0, nl; (nl = locks.find('\n', pos)) != std::string::npos; pos = nl + 1) {
    const std::string line = locks.substr(pos, nl - pos);
    // A request that is still waiting is marked "->" in this list; a lock already held has no such
    // mark.
    if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

TEST(SyslogFile, AnotherProcessHoldingTheLockMakesTheWriterWait) {
  // A shared lock (a query) and an exclusive one (an append) both hold it off.
  for (const char* mode : {"LOCK_EX", "LOCK_SH"}) {
    TempDir dir;
    const std::string path = dir / "sys.log";
    Log log(path.c_str());
    ASSERT_EQ(log.open(true), 0);

    // lockf takes the kind of record lock that is tied to a process, so a separate process has to
    // hold it. Opening with 'rb+' allows both modes, as an exclusive lock needs write access and a
    // shared one needs read access. The script keeps the lock until the release file appears.
    const std::string script = std::string("import fcntl, os, sys, time\n") +
                               "f = open(sys.argv[1], 'rb+')\n" +
                               "fcntl.lockf(f, fcntl." + mode + ")\n" +
                               "print('locked', flush=True)\n" +
                               "while not os.path.exists(sys.argv[2]): time.sleep(0.01)\n" +
                               "fcntl.lockf(f, fcntl.LOCK_UN)\n";
    tavitest::writeFile(dir / "hold.py", script);
    const std::string release = dir / "release";
    FILE* holder = popen(("python3 '" + (dir / "hold.py") + "' '" + path + "' '" + release + "'").c_str(), "r");
    ASSERT_NE(holder, nullptr);
    char line[64] = {0};
    // fgets blocks until the holder reports, so the writer cannot start before the lock is held.
    ASSERT_NE(fgets(line, sizeof line, holder), nullptr);
    ASSERT_STREQ(line, "locked\n");

    std::atomic<bool> done{false};
    int32_t rc = -2;
    std::thread writer([&] {
      rc = append(log, values("s", "a", 1, "waited"));
      done = true;
    });
    bool waiting = false;
    // The wait also ends when the writer finishes, so a writer that ignores the lock is reported
    // by the checks below. Seeing the blocked request first is what makes the test of done
    // meaningful; the thread might otherwise just not have started.
    tavitest::waitUntil([&] { return (waiting = someoneWaitsOn(path)) || done; });
    EXPECT_TRUE(waiting) << mode;
    EXPECT_FALSE(done) << mode;
    // Reading the bytes directly takes no lock, so this works while the holder still has its own.
    EXPECT_EQ(readRawHeader(path).count, 0u) << mode;

    tavitest::writeFile(release, "");
    // rc is a plain integer written by the thread, so it may be read only after the join.
    writer.join();
    pclose(holder);
    EXPECT_EQ(rc, 0) << mode;
    EXPECT_EQ(readRawHeader(path).count, 1u) << mode;
  }
}

TEST(SyslogFile, ConcurrentAppendersLoseAndCorruptNothing) {
  TempDir dir;
  const std::string path = dir / "sys.log";
  // 4 * 100 = 400 entries stay below the capacity of 2000. The ring does not wrap, so count and
  // next must both end at 400.
  const int kProcs = 4, kEach = 100;
  {
    // The file exists with its header before the first fork, so the children compete over
    // appending and not over creating it.
    Log create(path.c_str());
    ASSERT_EQ(create.open(true), 0);
  }
  std::vector<pid_t> children;
  for (int p = 0; p < kProcs; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Each child opens its own log after the fork, as record locks belong to a process and are
      // not inherited.
      Log log(path.c_str());
      int failures = log.open(true) != 0;
      const std::string server = "proc" + std::to_string(p);
      for (int i = 0; i < kEach; ++i) {
        const std::string seq = std::to_string(i);
        failures += append(log, values(server, "app", 1, server + " entry " + seq, {seq})) != 0;
      }
      // _exit ends the child without running the test framework's remaining code; failures travel
      // back as the exit status.
      _exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  const RawHeader h = readRawHeader(path);
  EXPECT_EQ(h.count, uint64_t(kProcs * kEach));
  EXPECT_EQ(h.next, uint64_t(kProcs * kEach));
  EXPECT_EQ(fileSize(path), 2048 + kProcs * kEach * 4096);

  Log reader(path.c_str());
  ASSERT_EQ(reader.open(false), 0);
  const Query q = query(reader, all());
  ASSERT_EQ(q.rc, 0);
  ASSERT_EQ(q.entries.size(), size_t(kProcs * kEach));
  // Newest first: each process's own entries come in falling order, none missing.
  std::map<std::string, int> expectNext;
  for (int p = 0; p < kProcs; ++p) expectNext["proc" + std::to_string(p)] = kEach - 1;
  for (const auto& e : q.entries) {
    // This must come before the [] lookup, which would quietly add an unknown name with the value
    // 0.
    ASSERT_EQ(expectNext.count(e.serverContext), 1u) << e.serverContext;
    ASSERT_EQ(e.variables.size(), 1u);
    // A reference, so the decrement below changes the map. It starts at 99 and reaches -1 after
    // 100 entries; a lost, doubled or misplaced entry breaks the sequence.
    int& next = expectNext[e.serverContext];
    EXPECT_EQ(e.variables[0], std::to_string(next));
    EXPECT_EQ(e.text, e.serverContext + " entry " + e.variables[0]);
    --next;
  }
  for (const auto& kv : expectNext) EXPECT_EQ(kv.second, -1) << kv.first;
}

TEST(SyslogFile, AppendersOnThreadsOfOneProcessLoseNothing) {
  // Each thread with its own writer, and two more sharing one writer: record
  // locks alone would let the threads of one process run over one another.
  TempDir dir;
  const std::string path = dir / "sys.log";
  const int kOwn = 4, kShared = 2, kEach = 150;
  Log shared(path.c_str());
  ASSERT_EQ(shared.open(true), 0);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kOwn + kShared; ++t) {
    // t is copied because the loop goes on changing it while the threads run; the rest is captured
    // by reference and outlives the joins.
    threads.emplace_back([&, t] {
      std::unique_ptr<Log> own;
      Log* log = &shared;
      // Threads 0 to 3 open their own writer, while 4 and 5 keep the pointer to the shared one.
      if (t < kOwn) {
        own.reset(new Log(path.c_str()));
        if (own->open(true) != 0) ++failures;
        log = own.get();
      }
      const std::string server = "thread" + std::to_string(t);
      for (int i = 0; i < kEach; ++i) {
        const std::string seq = std::to_string(i);
        if (append(*log, values(server, "app", 1, server + " entry " + seq, {seq})) != 0)
          ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);

  // 6 * 150 = 900 entries, again below 2000, so nothing is overwritten and next equals count.
  const uint64_t expected = uint64_t(kOwn + kShared) * kEach;
  const RawHeader h = readRawHeader(path);
  EXPECT_EQ(h.count, expected);
  EXPECT_EQ(h.next, expected);
  EXPECT_EQ(fileSize(path), off_t(2048 + expected * 4096));

  // Each thread's entries are all there, newest first, each slot intact.
  const Query q = query(shared, all());
  ASSERT_EQ(q.rc, 0);
  ASSERT_EQ(q.entries.size(), expected);
  std::map<std::string, int> expectNext;
  for (int t = 0; t < kOwn + kShared; ++t) expectNext["thread" + std::to_string(t)] = kEach - 1;
  for (const auto& e : q.entries) {
    ASSERT_EQ(expectNext.count(e.serverContext), 1u) << e.serverContext;
    ASSERT_EQ(e.variables.size(), 1u);
    int& next = expectNext[e.serverContext];
    EXPECT_EQ(e.variables[0], std::to_string(next));
    EXPECT_EQ(e.text, e.serverContext + " entry " + e.variables[0]);
    --next;
  }
  for (const auto& kv : expectNext) EXPECT_EQ(kv.second, -1) << kv.first;
}
