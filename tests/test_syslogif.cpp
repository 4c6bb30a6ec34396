// The system log through the library's C interface alone: a C client writes
// and queries, and entries are rendered anew in the language of a query.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "ovureuse/ovureuse.h"
#include "support/testutil.h"
#include "syslog_client.h"

using tavitest::TempDir;

namespace {

// The tests expect this code for a null log path or null resource path. A query also reports it in
// pastEndCode, even when no entries were asked for.
constexpr int32_t kMissingArg = 50010;
// Added to 100 ns ticks counted from the Unix epoch to give the log's own time scale; nowTicks()
// depends on it.
constexpr int64_t kUnixEpochTicks = 621357696000000000LL;

std::string resourceXml(const std::string& strings) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<RESOURCES><STRINGS>\n" + strings +
         "</STRINGS></RESOURCES>\n";
}

// The languages differ on purpose: for SIX, ENG uses all six variables, DE takes only %5 and %1 in
// reverse order, and FR needs the sixth. DISK_FULL and DONE have no FR text. A doubled percent
// sign renders as one, so "(%2%%)" with "93" gives "(93%)".
const char* const kStrings =
    "<STRING ID=\"DISK_FULL\"><TEXT ID=\"ENG\">Disk %1 is full (%2%%)</TEXT>"
    "<TEXT ID=\"DE\">Platte %1 ist voll (%2%%)</TEXT></STRING>\n"
    "<STRING ID=\"DONE\"><TEXT ID=\"ENG\">Done</TEXT><TEXT ID=\"DE\">Fertig</TEXT></STRING>\n"
    "<STRING ID=\"SIX\"><TEXT ID=\"ENG\">%1 %2 %3 %4 %5 %6</TEXT>"
    "<TEXT ID=\"DE\">fuenf %5 eins %1</TEXT><TEXT ID=\"FR\">six %6</TEXT></STRING>\n";

// The application name is fixed to "app", which the first test checks. The list holds bare
// pointers, so the strings must live until sltAppend returns; the callers pass literals.
int32_t append(const std::string& log, const std::string& res, const char* server,
               const char* id, std::vector<const char*> vars, int32_t type) {
  return sltAppend(log.c_str(), server, "app", res.c_str(), id, vars.data(),
                   static_cast<unsigned>(vars.size()), type);
}

struct Found {
  int32_t rc;
  sltQueryResult r;
  // Copies the texts in result order. The second bound keeps the loop inside the entries array
  // should count exceed SLT_MAX_ENTRIES.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (uint64_t k = 0; k < r.count && k < SLT_MAX_ENTRIES; ++k) out.push_back(r.entries[k].text);
    return out;
  }
};

// The default mask 15 is 1+2+4+8, which covers the entry types these tests write, and a null
// server means no filter by server.
Found query(const std::string& log, const char* language, int32_t mask = 15,
            const char* server = nullptr, uint32_t maxCount = 100, uint32_t skip = 0) {
  Found f;
  f.rc = sltQuery(log.c_str(), language, server, nullptr, mask, maxCount, skip, &f.r);
  return f;
}

// The expectation is not fatal, so a failed creation still returns, with a null handle; the caller
// has to assert on it before use.
taviOVUREUSE_SyslogIf* sysLog() {
  void* handle = nullptr;
  EXPECT_EQ(OVUREUSE_createInterface(4, &handle), 0);
  return static_cast<taviOVUREUSE_SyslogIf*>(handle);
}

}  // namespace

// The current time in log ticks, from the clock the log itself reads.
static int64_t nowTicks() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // Widening the seconds first keeps the product in 64 bits. Nanoseconds are cut to whole ticks: 1
  // s and 250 ns become 10000002 before the offset is added.
  return int64_t(ts.tv_sec) * 10000000 + ts.tv_nsec / 100 + kUnixEpochTicks;
}

TEST(SyslogInterface, CClientWritesQueriesAndRendersInTheQueryLanguage) {
  TempDir dir;
  const std::string res = dir / "messages.xml", log = dir / "sys.log";
  tavitest::writeFile(res, resourceXml(kStrings));
  // Taken before the first append, and its partner after the last, so both entries' times must lie
  // between the two, ends included.
  const int64_t before = nowTicks();
  ASSERT_EQ(append(log, res, "srv1", "DISK_FULL", {"/srv", "93"}, 4), 0);
  ASSERT_EQ(append(log, res, "srv2", "DONE", {}, 8), 0);
  const int64_t after = nowTicks();

  Found eng = query(log, "eng");
  ASSERT_EQ(eng.rc, 0);
  EXPECT_EQ(eng.r.total, 2u);
  // The newest entry comes first: DONE was appended second but stands at index 0.
  EXPECT_EQ(eng.texts(), (std::vector<std::string>{"Done", "Disk /srv is full (93%)"}));
  EXPECT_EQ(eng.r.pastEndCode, kMissingArg);
  EXPECT_STREQ(eng.r.entries[0].server, "srv2");
  EXPECT_STREQ(eng.r.entries[0].appl, "app");
  EXPECT_EQ(eng.r.entries[0].type, 8);
  EXPECT_EQ(eng.r.entries[1].type, 4);
  for (int k = 0; k < 2; ++k) {
    EXPECT_GE(eng.r.entries[k].time, before);
    EXPECT_LE(eng.r.entries[k].time, after);
  }

  Found de = query(log, "de");
  ASSERT_EQ(de.rc, 0);
  EXPECT_EQ(de.texts(), (std::vector<std::string>{"Fertig", "Platte /srv ist voll (93%)"}));
  for (int k = 0; k < 2; ++k) EXPECT_STREQ(de.r.entries[k].textAgain, de.r.entries[k].text);

  // Filters pass through the tables unchanged.
  EXPECT_EQ(query(log, "de", 4).texts(), std::vector<std::string>{"Platte /srv ist voll (93%)"});
  EXPECT_EQ(query(log, "eng", 15, "srv2").texts(), std::vector<std::string>{"Done"});
  // One entry at most after skipping one: "Done" is the newest and is passed over, which leaves
  // the disk message.
  EXPECT_EQ(query(log, "eng", 15, nullptr, 1, 1).texts(),
            std::vector<std::string>{"Disk /srv is full (93%)"});
  // A limit of zero is a valid query: it returns no entries but still counts the two that match.
  Found none = query(log, "eng", 15, nullptr, 0);
  EXPECT_EQ(none.rc, 0);
  EXPECT_EQ(none.r.count, 0u);
  EXPECT_EQ(none.r.total, 2u);
  EXPECT_EQ(none.r.pastEndCode, kMissingArg);
}

TEST(SyslogInterface, StoredVariablesRenderOtherLanguagesAndRefusedEntriesLeaveNoTrace) {
  TempDir dir;
  const std::string res = dir / "messages.xml", log = dir / "sys.log";
  tavitest::writeFile(res, resourceXml(kStrings));
  ASSERT_EQ(append(log, res, "s", "SIX", {"a", "b", "c", "d", "e", "f"}, 1), 0);

  // Refused: ten variables, an unknown string, a missing resource file.
  const std::vector<const char*> ten = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
  EXPECT_EQ(append(log, res, "s", "SIX", ten, 1), -1);
  EXPECT_EQ(append(log, res, "s", "NO_SUCH", {}, 1), OVUREUSE_ERR_UNKNOWN);
  EXPECT_NE(append(log, dir / "missing.xml", "s", "SIX", {}, 1), 0);

  // The stored text holds all six; a re-rendering has the five stored variables.
  EXPECT_EQ(query(log, "eng").texts(), std::vector<std::string>{"a b c d e f"});
  // %5 is "e" and %1 is "a", both among the five variables kept for rendering again.
  EXPECT_EQ(query(log, "de").texts(), std::vector<std::string>{"fuenf e eins a"});
  // A text that needs the sixth cannot be rendered: the stored text stands in.
  Found fr = query(log, "fr");
  EXPECT_EQ(fr.texts(), std::vector<std::string>{"a b c d e f"});
  // A total of one shows that none of the three refused appends added an entry.
  EXPECT_EQ(fr.r.total, 1u);
}

// A log written by another process is rendered from the resource files as
// they are when the reader first loads them.
TEST(SyslogInterface, EntriesOfAnotherProcessRenderFromTheResourceFilesOfNow) {
  TempDir dir;
  const std::string kept = dir / "kept.xml", gone = dir / "gone.xml", log = dir / "sys.log";
  tavitest::writeFile(kept, resourceXml("<STRING ID=\"DONE\"><TEXT ID=\"ENG\">Done v1</TEXT></STRING>"));
  tavitest::writeFile(gone, resourceXml(kStrings));
  // The child does the writing so that this process has not loaded either resource file before
  // they change below.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const bool ok = append(log, kept, "s", "DONE", {}, 1) == 0 &&
                    append(log, gone, "s", "DISK_FULL", {"/a", "1"}, 2) == 0;
    // Leaves without running destructors or exit handlers, so the child's copy of the test state
    // is not torn down and the test does not go on twice.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  // The child must be finished before the files change, or it could store the second version's
  // text.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  tavitest::writeFile(kept, resourceXml("<STRING ID=\"DONE\"><TEXT ID=\"ENG\">Done v2</TEXT></STRING>"));
  std::remove(gone.c_str());

  // "eng" yields the text stored at append time, so the rewritten file does not show: still "Done
  // v1".
  EXPECT_EQ(query(log, "eng").texts(), (std::vector<std::string>{"Disk /a is full (1%)", "Done v1"}));
  // "ENG" is not "eng": each entry is rendered anew, or falls back when it cannot be.
  EXPECT_EQ(query(log, "ENG").texts(), (std::vector<std::string>{"Disk /a is full (1%)", "Done v2"}));
  // kept.xml now has only an ENG text, and a German query renders from that one. gone.xml no
  // longer exists, so the disk message keeps its stored text.
  EXPECT_EQ(query(log, "de").texts(), (std::vector<std::string>{"Disk /a is full (1%)", "Done v2"}));
}

TEST(SyslogInterface, InterfaceHandlesAndTheirEdges) {
  TempDir dir;
  const std::string res = dir / "messages.xml", log = dir / "sys.log";
  tavitest::writeFile(res, resourceXml(kStrings));

  taviOVUREUSE_SyslogIf* sys = sysLog();
  ASSERT_NE(sys, nullptr);
  // Asking again yields the same handle, not a second object.
  EXPECT_EQ(sysLog(), sys);
  taviOVUREUSE_eIntf kind = static_cast<taviOVUREUSE_eIntf>(0);
  EXPECT_EQ(sys->getIntfAPI(sys, &kind), 0);
  EXPECT_EQ(kind, taviOVUREUSE::cIntfSysLog);
  EXPECT_EQ(OVUREUSE_destroyInterface(sys), 0);

  // A non-null marker that is never dereferenced: if it is still there after a failed create call,
  // the out parameter was not touched.
  auto* const sentinelW = reinterpret_cast<taviOVUREUSE_SyslogWriter*>(0x1);
  auto* const sentinelR = reinterpret_cast<taviOVUREUSE_SyslogReader*>(0x1);
  taviOVUREUSE_SyslogWriter* w = sentinelW;
  taviOVUREUSE_SyslogReader* r = sentinelR;
  EXPECT_EQ(sys->createWriterAPI(sys, nullptr, &w), kMissingArg);
  EXPECT_EQ(w, sentinelW);
  EXPECT_EQ(sys->createReaderAPI(sys, nullptr, &r), kMissingArg);
  // No writer has made the log yet, so this check has to stay ahead of the createWriterAPI calls.
  EXPECT_EQ(sys->createReaderAPI(sys, log.c_str(), &r), 60857);
  EXPECT_EQ(r, sentinelR);
  EXPECT_EQ(sys->destroyWriterAPI(sys, nullptr), 0);
  EXPECT_EQ(sys->destroyReaderAPI(sys, nullptr), 0);

  // Two writers of one path share the ring; the interface still works after
  // the destroy call above.
  taviOVUREUSE_SyslogWriter* w1 = nullptr;
  taviOVUREUSE_SyslogWriter* w2 = nullptr;
  ASSERT_EQ(sys->createWriterAPI(sys, log.c_str(), &w1), 0);
  ASSERT_EQ(sys->createWriterAPI(sys, log.c_str(), &w2), 0);
  EXPECT_NE(w1, w2);
  const auto info = static_cast<taviOVUREUSE_Msg::eType>(1);
  // Null variables are accepted here because DONE has no placeholders.
  EXPECT_EQ(w1->addMessageAPI(w1, "one", "", res.c_str(), "DONE", nullptr, info), 0);
  EXPECT_EQ(w2->addMessageAPI(w2, "two", "", res.c_str(), "DONE", nullptr, info), 0);
  EXPECT_EQ(w1->addMessageAPI(w1, "one", "", res.c_str(), "DONE", nullptr, info), 0);
  EXPECT_EQ(w1->addMessageAPI(w1, "one", "", nullptr, "DONE", nullptr, info), kMissingArg);
  sys->destroyWriterAPI(sys, w1);
  sys->destroyWriterAPI(sys, w2);

  ASSERT_EQ(sys->createReaderAPI(sys, log.c_str(), &r), 0);
  EXPECT_EQ(r->releaseResultAPI(r, nullptr), 0);
  taviOVUREUSE_SyslogResult* result = nullptr;
  ASSERT_EQ(r->queryMessagesAPI(r, "eng", nullptr, nullptr, static_cast<taviOVUREUSE_Msg::eType>(15),
                                10, 0, &result),
            0);
  uint64_t n = 0;
  EXPECT_EQ(result->getNoOfMessagesAPI(result, &n), 0);
  // Three, not four: the call with the null resource path added nothing.
  ASSERT_EQ(n, 3u);
  std::vector<std::string> servers;
  for (uint64_t k = 0; k < n; ++k) {
    int64_t t = 0;
    const char *s = nullptr, *a = nullptr, *text = nullptr;
    taviOVUREUSE_Msg::eType type;
    ASSERT_EQ(result->getMessageAPI(result, k, &t, &s, &a, &text, &type), 0);
    // Copied into a string, since the servers are compared after the loop and the pointer belongs
    // to the result.
    servers.push_back(s);
    EXPECT_STREQ(text, "Done");
  }
  // The second writer's entry lies between the first one's two, so both wrote to one log in call
  // order.
  EXPECT_EQ(servers, (std::vector<std::string>{"one", "two", "one"}));
  // The result goes back to the reader that made it, before that reader is destroyed.
  EXPECT_EQ(r->releaseResultAPI(r, result), 0);
  EXPECT_EQ(sys->destroyReaderAPI(sys, r), 0);
}
