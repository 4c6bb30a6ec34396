#include "pal/tracesetup.h"

#include <cstdlib>

#include "pal/palexception.h"

namespace tavi {
namespace pal {
namespace trace {

namespace {

TraceWriterFileTS* openWriter(const char* target) {
  TraceWriterFileTS* writer = new TraceWriterFileTS(TraceWriterFileTS::openTarget(target));
  if (writer->isFailed()) {
    delete writer;
    throw palException(cERR_TRACEFILE);
  }
  return writer;
}

}  // namespace

uint32_t programTrace::setup(const util::CmdArgs& args, std::ostream& out) {
  const char* levelText = args.getOptionParameter("t");
  const uint32_t level = levelText ? static_cast<uint32_t>(std::atoi(levelText)) : 0;
  const char* target = args.getOptionParameter("trc");
  TraceWriterMgr* mgr = TraceWriterMgr::getTraceWriterMgr();
  if (target != nullptr) {
    try {
      release();
      m_Writer = openWriter(target);
    } catch (const palException& e) {
      out << "Opening the trace file " << target << " failed with OS error: " << e.osError
          << std::endl;
      return e.osError;
    }
    m_Writer->addRef();
    mgr->m_CurrentWriter = m_Writer;
  }
  mgr->m_Mask = level;
  return 0;
}

void programTrace::release() {
  if (m_Writer == nullptr) return;
  TraceWriterBase::release(m_Writer);
  m_Writer = nullptr;
}

}  // namespace trace
}  // namespace pal
}  // namespace tavi
