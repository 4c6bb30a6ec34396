// The objects that must exist once per process. Each is created on the
// first call of its getter and destroyed at process exit, in reverse order.
#include "pal/tracewriter.h"
#include "pal/xmlinstance.h"

namespace tavi {
namespace pal {
namespace trace {

ipc::ThreadMutex* TraceWriterConsoleTS::getOUTMutex() {
  static ipc::ThreadMutex m_OutMutex;
  return &m_OutMutex;
}

ipc::ThreadMutex* TraceWriterFileTS::getOUTMutex() {
  static ipc::ThreadMutex m_OutMutex;
  return &m_OutMutex;
}

namespace {
// The output locks are made before the manager so that they are destroyed
// after it: a record written by a late destructor still finds them.
TraceWriterMgr* createManager() {
  TraceWriterConsoleTS::getOUTMutex();
  TraceWriterFileTS::getOUTMutex();
  static TraceWriterMgr m_TraceWriterMgr;
  return &m_TraceWriterMgr;
}
}  // namespace

TraceWriterMgr* TraceWriterMgr::getTraceWriterMgr() {
  static TraceWriterMgr* m_Mgr = createManager();
  return m_Mgr;
}

int32_t* TraceWriterMgr::getThreadInstStruct() {
  static thread_local int32_t m_ThreadInstStruct = 0;
  return &m_ThreadInstStruct;
}

}  // namespace trace

xmlInstance::tXmlInstance* xmlInstance::getXmlInstance() {
  static tXmlInstance m_XmlInstance;
  return &m_XmlInstance;
}

}  // namespace pal
}  // namespace tavi
