// Trace scopes: a function opens one on its stack; it writes an entry
// record, the sections streamed into it, and an exit record with the time
// spent. What is written is fixed by the manager's mask when it opens.
#ifndef TAVI_PAL_TRACE_H
#define TAVI_PAL_TRACE_H

#include <cstdint>
#include <sstream>
#include <string>

#include "pal/tracewriter.h"

namespace tavi {
namespace pal {
namespace trace {

class Trace {
 public:
  Trace(const char* className, const char* methodName, const char* file, unsigned line);
  ~Trace();
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  // Text is formatted only when the current section level passes the mask.
  template <class T>
  Trace& operator<<(const T& value) {
    if (levelPasses(m_SectionLevel, m_Mask)) m_Section << value;
    return *this;
  }
  Trace& operator<<(Trace& (*manip)(Trace&)) { return manip(*this); }

  // Writes the pending section as one record and empties it.
  void insertEndSection();
  // Appends a dump of the bytes and ends the section.
  void hexDump(const void* data, unsigned long length);

  // Ends the pending section when the level changes, then selects it.
  void setLevel(int32_t level);
  bool passes(int32_t level) const { return levelPasses(level, m_Mask); }
  int32_t depth() const { return m_Depth; }
  uint32_t mask() const { return m_Mask; }
  void newLine();

 private:
  int32_t m_SectionLevel;
  std::ostringstream m_Section;
  TraceEntry m_Entry;
  TraceWriterBase* m_Writer;
  uint32_t m_Mask;
  int32_t m_Depth;
};

Trace& exception(Trace& t);
Trace& info(Trace& t);
Trace& error(Trace& t);
Trace& warn(Trace& t);
Trace& detail(Trace& t);
Trace& verbose(Trace& t);
Trace& debug(Trace& t);
Trace& dump(Trace& t);
// Appends a line feed; does not end the section.
Trace& endl(Trace& t);

}  // namespace trace
}  // namespace pal
}  // namespace tavi

// Opens a trace scope named var for the current source position.
#define TAVI_TRACE(var, cls, method) \
  ::tavi::pal::trace::Trace var((cls), (method), __FILE__, __LINE__)

#endif  // TAVI_PAL_TRACE_H
