/*
 * Turns the two options into process-wide trace state: the target is opened first, and the mask is
 * stored only once that has worked. programTrace holds one reference to its file writer, while the
 * manager's current-writer pointer counts for nothing, so the writer ends through release().
 */
#include "pal/tracesetup.h"

#include <errno.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "pal/palexception.h"
#include "pal/palutils.h"

namespace tavi {
namespace pal {
namespace trace {

namespace {

// The system's error of a file that could not be made; none for a
// descriptor form that names no descriptor.
TraceWriterFileTS* openWriter(const char* target, const TraceWriterFileTS::tFolderOpener& openFolder,
                              std::string& refusal) {
  // Cleared so that a failure which sets no errno is not reported with a stale value.
  errno = 0;
  const int fd = TraceWriterFileTS::openTarget(target, openFolder, &refusal);
  // Taken before the allocation below, which may change errno.
  const int err = errno;
  TraceWriterFileTS* writer = new TraceWriterFileTS(fd);
  if (writer->isFailed()) {
    delete writer;
    const bool file = std::strncmp(target, "TAVIFILEDESCR:", 14) != 0;
    throw palException(cERR_TRACEFILE, file && fd < 0 && err > 0 ? static_cast<uint32_t>(err)
                                                                 : cNoOSError);
  }
  return writer;
}

}  // namespace

uint32_t programTrace::setup(const util::CmdArgs& args, std::ostream& out,
                             const TraceWriterFileTS::tFolderOpener& openFolder) {
  const char* levelText = args.getOptionParameter("t");
  // A missing option or text without a number gives 0, which lets no level pass; 7 gives cEXCEPT,
  // cINFO and cERROR (1 + 2 + 4).
  const uint32_t level = levelText ? static_cast<uint32_t>(std::atoi(levelText)) : 0;
  const char* target = args.getOptionParameter("trc");
  TraceWriterMgr* mgr = TraceWriterMgr::getTraceWriterMgr();
  if (target != nullptr) {
    std::string refusal;
    try {
      release();
      m_Writer = openWriter(target, openFolder, refusal);
    } catch (const palException& e) {
      // The result stays "refused" whatever the cause.
      if (!refusal.empty())
        out << "Opening the trace file " << target << " failed: " << refusal << std::endl;
      else if (e.osError != cNoOSError)
        out << "Opening the trace file " << target << " failed with OS error: "
            << osErrorWords(e.osError) << std::endl;
      else
        out << "Opening the trace file " << target << " failed: it names no open descriptor"
            << std::endl;
      return cNoOSError;
    }
    // A new writer starts at count 0; this makes it 1, so release() brings it back to 0 and
    // deletes it.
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
