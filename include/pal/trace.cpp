/*
 * Records a nested scope as a begin record, section blocks and an end record. The constructor
 * fixes writer, mask and depth, and the later writes use these. Manipulators such as info call
 * setLevel, which flushes the text gathered in m_Section under the old level before switching;
 * hexDump flushes its own section at once. Every write is gated by the mask.
 */
#include "pal/trace.h"

#include <cstdio>
#include <vector>

namespace tavi {
namespace pal {
namespace trace {

namespace {

void adjustDepth(int delta) {
  __atomic_add_fetch(TraceWriterMgr::getThreadInstStruct(), delta, __ATOMIC_SEQ_CST);
}

// Every line feed ends a line; a last piece without one counts when not empty.
std::vector<std::string> splitLines(const std::string& text) {
  // For example, "a\n\nb" gives a, an empty line and b, while "a\n" gives a alone.
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

}  // namespace

Trace::Trace(const char* className, const char* methodName, const char* file, unsigned line)
    : m_SectionLevel(cUNDEF),
      m_Entry(className, methodName, file, line, TraceEntry::cEntry, cCOVERG),
      m_Writer(nullptr),
      m_Mask(0),
      m_Depth(0) {
  TraceWriterMgr* mgr = TraceWriterMgr::getTraceWriterMgr();
  m_Writer = mgr->m_CurrentWriter;
  // Held until the destructor, so the begin and end records go to the same writer.
  m_Writer->addRef();
  m_Mask = mgr->m_Mask;
  // Fetch-add returns the old count: a scope opened at count 2 has depth 2 and leaves 3 for one
  // opened inside it.
  m_Depth = __atomic_fetch_add(TraceWriterMgr::getThreadInstStruct(), 1, __ATOMIC_SEQ_CST);
  if (passes(cCOVERG))
    m_Writer->writeBegin(ipc::currentProcessId(), ipc::currentThreadId(), m_Depth, m_Entry);
}

Trace::~Trace() {
  // Tests the level the constructor tested, not the cPERF of the exit entry, so begin and end
  // records stay paired.
  if (passes(cCOVERG)) {
    TraceEntry exitEntry(nullptr, nullptr, nullptr, 0, TraceEntry::cExit, cPERF);
    m_Writer->writeEnd(ipc::currentProcessId(), ipc::currentThreadId(), m_Depth, exitEntry,
                       m_Entry);
  }
  adjustDepth(-1);
  TraceWriterBase::release(m_Writer);
}

void Trace::insertEndSection() {
  std::vector<std::string> lines = splitLines(m_Section.str());
  TraceEntry section(nullptr, nullptr, nullptr, 0, TraceEntry::cSection, m_SectionLevel);
  if (passes(m_SectionLevel))
    m_Writer->writeBlock(ipc::currentProcessId(), ipc::currentThreadId(), m_Depth, m_Entry,
                         section, lines);
  // str replaces the text but leaves the stream's error flags, which clear resets.
  m_Section.str(std::string());
  m_Section.clear();
}

void Trace::setLevel(int32_t level) {
  if (level == m_SectionLevel) return;
  insertEndSection();
  m_SectionLevel = level;
}

void Trace::newLine() {
  if (passes(m_SectionLevel)) m_Section << '\n';
}

void Trace::hexDump(const void* data, unsigned long length) {
  if (!passes(m_SectionLevel)) return;
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  m_Section << "Dumping Data [" << length << "Bytes]\n";
  unsigned long offset = 0;
  // Runs at least once, so length 0 gives one blank row and reads no byte. For 40 bytes the rows
  // are 00000 and 00020, the second with 8 values and 24 blank cells that keep the text column
  // aligned.
  do {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%05lX:", offset);
    std::string row(buf);
    for (unsigned long p = offset; p < offset + 32; ++p) {
      if (p < length) {
        std::snprintf(buf, sizeof buf, "%02X ", bytes[p]);
        row += buf;
      } else {
        row += "   ";
      }
    }
    row += ' ';
    // Control bytes become spaces; a raw line feed would make splitLines cut the row in two.
    for (unsigned long p = offset; p < offset + 32 && p < length; ++p)
      row += (bytes[p] < 0x20 || bytes[p] == 0x7F) ? ' ' : static_cast<char>(bytes[p]);
    m_Section << row << '\n';
    offset += 32;
  } while (offset < length);
  insertEndSection();
}

Trace& exception(Trace& t) { t.setLevel(cEXCEPT); return t; }
Trace& info(Trace& t) { t.setLevel(cINFO); return t; }
Trace& error(Trace& t) { t.setLevel(cERROR); return t; }
Trace& warn(Trace& t) { t.setLevel(cWARN); return t; }
Trace& detail(Trace& t) { t.setLevel(cDETAIL); return t; }
Trace& verbose(Trace& t) { t.setLevel(cVERBSE); return t; }
Trace& debug(Trace& t) { t.setLevel(cDEBUG); return t; }
Trace& dump(Trace& t) { t.setLevel(cDUMP); return t; }
Trace& endl(Trace& t) { t.newLine(); return t; }

}  // namespace trace
}  // namespace pal
}  // namespace tavi
