// The programs' trace set-up: option -t gives the level mask, option -trc a
// trace file or an inherited descriptor ("TAVIFILEDESCR:" and its number).
#ifndef TAVI_PAL_TRACESETUP_H
#define TAVI_PAL_TRACESETUP_H

#include <cstdint>
#include <ostream>

#include "pal/cmdargs.h"
#include "pal/tracewriter.h"

namespace tavi {
namespace pal {
namespace trace {

class programTrace {
 public:
  programTrace() = default;
  ~programTrace() { release(); }
  programTrace(const programTrace&) = delete;
  programTrace& operator=(const programTrace&) = delete;

  // 0 on success; otherwise prints why on out and returns 0xFFFFFFFF,
  // leaving the mask and the current writer as they were. openFolder, when
  // given, opens the folder of a trace file (see TraceWriterFileTS).
  uint32_t setup(const util::CmdArgs& args, std::ostream& out,
                 const TraceWriterFileTS::tFolderOpener& openFolder = nullptr);
  // Drops the file writer; the console writer is current again. Idempotent.
  void release();

  TraceWriterFileTS* writer() const { return m_Writer; }

 private:
  TraceWriterFileTS* m_Writer = nullptr;
};

}  // namespace trace
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_TRACESETUP_H
