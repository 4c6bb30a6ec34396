/*
 * Checks that the getters behind the trace and XML singletons give the program and a loaded
 * library the same objects, that the library exports just these getters, and that first use from
 * many threads creates one object each. The later tests cover the state behind two of them: a
 * nesting counter kept per thread, and the use count that acquire, release and xmlPlatformUse
 * share.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "pal/tracewriter.h"
#include "pal/xmlinstance.h"

extern "C" void probeInstances(void* out[5]);

using namespace tavi::pal;

namespace {
// Returns what the command wrote to standard output, or an empty text if it could not be started;
// the exit code is dropped.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}
}  // namespace

TEST(Unisol, ProgramAndLoadedLibrarySeeTheSameInstances) {
  void* seen[5];
  probeInstances(seen);
  EXPECT_EQ(seen[0], trace::TraceWriterMgr::getTraceWriterMgr());
  // This entry belongs to the calling thread, so the probe has to run on the same thread as the
  // comparison.
  EXPECT_EQ(seen[1], trace::TraceWriterMgr::getThreadInstStruct());
  EXPECT_EQ(seen[2], trace::TraceWriterConsoleTS::getOUTMutex());
  EXPECT_EQ(seen[3], trace::TraceWriterFileTS::getOUTMutex());
  EXPECT_EQ(seen[4], xmlInstance::getXmlInstance());
}

TEST(Unisol, ExportsExactlyTheFiveGetters) {
  // The cut drops the address and symbol type and keeps the demangled name, spaces included;
  // sorting makes the order independent of the library's layout.
  std::string out = run("nm -D --defined-only -C " TAVI_BIN_DIR "/libunisol.so | cut -d' ' -f3- | sort");
  EXPECT_EQ(out,
            "tavi::pal::trace::TraceWriterConsoleTS::getOUTMutex()\n"
            "tavi::pal::trace::TraceWriterFileTS::getOUTMutex()\n"
            "tavi::pal::trace::TraceWriterMgr::getThreadInstStruct()\n"
            "tavi::pal::trace::TraceWriterMgr::getTraceWriterMgr()\n"
            "tavi::pal::xmlInstance::getXmlInstance()\n");
}

// A fresh process: every getter called first by many threads at once.
TEST(Unisol, ConcurrentFirstUseCreatesOneObjectEach) {
  std::string out = run(TAVI_TEST_DIR "/unisol_fresh");
  EXPECT_EQ(out, "mask=7 current=builtin unique=5\n");
}

TEST(Unisol, NewThreadStartsAtDepthZero) {
  int32_t* mine = trace::TraceWriterMgr::getThreadInstStruct();
  // With this thread's counter raised, a counter shared between threads would read 1 in the new
  // thread instead of 0.
  ++*mine;
  int32_t other = -1;
  std::thread([&] { other = *trace::TraceWriterMgr::getThreadInstStruct(); }).join();
  --*mine;
  EXPECT_EQ(other, 0);
}

TEST(XmlInstance, UseCountInitialisesOnceAndNeverGoesNegative) {
  xmlInstance::tXmlInstance* x = xmlInstance::getXmlInstance();
  ASSERT_EQ(x->m_UseCount, 0);
  ASSERT_TRUE(xmlInstance::acquire());
  ASSERT_TRUE(xmlInstance::acquire());
  xmlInstance::release();
  EXPECT_EQ(x->m_UseCount, 1);
  {
    xmlPlatformUse use;  // RAII form used by readers
    EXPECT_TRUE(use.held());
    EXPECT_EQ(x->m_UseCount, 2);
  }
  EXPECT_EQ(x->m_UseCount, 1);
  xmlInstance::release();
  EXPECT_EQ(x->m_UseCount, 0);
  // One release too many: the count stays at 0 instead of reaching -1, which would throw off the
  // next acquire.
  xmlInstance::release();
  EXPECT_EQ(x->m_UseCount, 0);
  // The platform can be brought up again after termination.
  ASSERT_TRUE(xmlInstance::acquire());
  EXPECT_EQ(x->m_UseCount, 1);
  xmlInstance::release();
}
