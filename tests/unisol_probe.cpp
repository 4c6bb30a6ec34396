// Built as a separate shared library: what it sees of the process-wide
// instances must be what the program that loads it sees.
#include "pal/tracewriter.h"
#include "pal/xmlinstance.h"

extern "C" __attribute__((visibility("default"))) void probeInstances(void* out[5]) {
  using namespace tavi::pal;
  out[0] = trace::TraceWriterMgr::getTraceWriterMgr();
  out[1] = trace::TraceWriterMgr::getThreadInstStruct();
  out[2] = trace::TraceWriterConsoleTS::getOUTMutex();
  out[3] = trace::TraceWriterFileTS::getOUTMutex();
  out[4] = xmlInstance::getXmlInstance();
}
