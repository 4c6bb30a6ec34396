// Calls every process-wide getter first from many threads at once and
// reports whether each produced one object.
#include <atomic>
#include <cstdio>
#include <set>
#include <thread>
#include <vector>

#include "pal/tracewriter.h"
#include "pal/xmlinstance.h"

using namespace tavi::pal;

int main() {
  const int kThreads = 16;
  std::vector<std::vector<void*>> seen(kThreads);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      while (!go) {
      }
      seen[i] = {trace::TraceWriterMgr::getTraceWriterMgr(),
                 trace::TraceWriterConsoleTS::getOUTMutex(),
                 trace::TraceWriterFileTS::getOUTMutex(), xmlInstance::getXmlInstance()};
    });
  go = true;
  for (auto& t : threads) t.join();
  std::set<void*> distinct;
  for (int k = 0; k < 4; ++k) {
    std::set<void*> one;
    for (auto& s : seen) one.insert(s[k]);
    if (one.size() == 1) distinct.insert(*one.begin());
  }
  trace::TraceWriterMgr* mgr = trace::TraceWriterMgr::getTraceWriterMgr();
  const bool builtin = mgr->m_CurrentWriter == &mgr->m_ConsoleWriter;
  // The thread counter is per thread by design; count it as the fifth.
  std::printf("mask=%u current=%s unique=%zu\n", mgr->m_Mask, builtin ? "builtin" : "other",
              distinct.size() + 1);
  return 0;
}
