/*
 * Formats trace records as text and sends them to the console or to a descriptor. Each record is
 * built whole by a static format function and then passed to the text overload of writeBlock,
 * which streams and flushes it. The console writer holds the output mutex around both steps, while
 * the file writer uses the inherited methods on an unbuffered stream. Writers live by reference
 * count, and when the last holder of a file writer lets go, the manager's built-in console writer
 * becomes current again.
 */
#include "pal/tracewriter.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace tavi {
namespace pal {
namespace ipc {

ProcessId currentProcessId() { return static_cast<ProcessId>(getpid()); }

// This is the kernel's thread id, not the pthread handle; in the main thread it equals the process
// id.
ThreadId currentThreadId() { return static_cast<ThreadId>(syscall(SYS_gettid)); }

}  // namespace ipc

namespace trace {

namespace {

// Names may be null; appending a null pointer to a std::string would be undefined.
const char* orEmpty(const char* s) { return s ? s : ""; }

// "[ppppp|ttttt] " and the head filled to 80 columns, then a line feed.
std::string firstLine(ipc::ProcessId pid, ipc::ThreadId tid, int depth, const TraceEntry& stamp,
                      char marker, const TraceEntry& names, bool withSource) {
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "[%5d|%5lu] ", static_cast<int>(pid), tid);
  std::string head = stamp.stamp.getDisplayTimeStampMS();
  // Depth 1 gets no dashes, depth 3 gets two.
  if (depth >= 2) head.append(static_cast<size_t>(depth - 1), '-');
  head += marker;
  head += orEmpty(names.methodName);
  head += '@';
  head += orEmpty(names.className);
  if (withSource) {
    head += '(';
    head += orEmpty(names.file);
    head += ':';
    head += std::to_string(names.line);
    head += ')';
  }
  // Only the head is padded, and a longer one is not cut. With ids of up to five digits the prefix
  // adds 14 characters, so the line has 94 before its line feed.
  if (head.size() < 80) head.append(80 - head.size(), ' ');
  return prefix + head + '\n';
}

std::string padLeft(const std::string& s, size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

}  // namespace

const char* levelTag(int32_t level) {
  switch (level) {
    case cUNDEF: return "UNDEF->";
    case cEXCEPT: return "EXCEPT>";
    case cINFO: return "INFO-->";
    case cERROR: return "ERROR->";
    case cWARN: return "WARN-->";
    case cDETAIL: return "DETAIL>";
    case cACTVTY: return "ACTVTY>";
    case cVERBSE: return "VERBSE>";
    case cCOVERG: return "COVERG>";
    case cPERF: return "PERF-->";
    case cDEBUG: return "DEBUG->";
    case cDUMP: return "DUMP-->";
    default: return nullptr;
  }
}

TraceEntry::TraceEntry(const char* cls, const char* method, const char* fl, unsigned ln,
                       int32_t k, int32_t lvl)
    : className(cls), methodName(method), file(fl), line(ln), kind(k), level(lvl),
      stamp(datetime::dateTime::now()) {
  // Two clock readings are kept: stamp is printed in the first line, time serves the elapsed-time
  // sum in formatEnd.
  gettimeofday(&time, nullptr);
}

// ---- TraceWriterBase ------------------------------------------------------

TraceWriterBase::TraceWriterBase(std::ostream* out, int32_t kind)
    : m_Out(out), m_RefCount(0), m_Kind(kind) {}

int32_t TraceWriterBase::setAcl(const acl::palAcl& a) {
  if (&a != &m_Acl) m_Acl = a;
  return 1;
}

std::string TraceWriterBase::formatBegin(ipc::ProcessId pid, ipc::ThreadId tid, int depth,
                                         const TraceEntry& entry) {
  return firstLine(pid, tid, depth, entry, '>', entry, true);
}

std::string TraceWriterBase::formatBlock(ipc::ProcessId pid, ipc::ThreadId tid, int depth,
                                         const TraceEntry& entry, const TraceEntry& section,
                                         const std::vector<std::string>& lines) {
  // The time shown is the section's, but the names and the source position are those of the
  // enclosing scope's entry.
  std::string text = firstLine(pid, tid, depth, section, '#', entry, true);
  const char* tag = levelTag(section.level);
  for (const std::string& line : lines) {
    // Tags are seven characters long, so this indents them by depth: at depth 2 "INFO-->" gets two
    // spaces. A level of several bits has no tag, and its lines start at column one.
    if (tag != nullptr) text += padLeft(tag, static_cast<size_t>(depth) + 7);
    text += line;
    text += '\n';
  }
  return text;
}

std::string TraceWriterBase::formatEnd(ipc::ProcessId pid, ipc::ThreadId tid, int depth,
                                       const TraceEntry& exit, const TraceEntry& entry) {
  std::string text = firstLine(pid, tid, depth, exit, '<', entry, false);
  // The microsecond part may be negative and then corrects the seconds: from 10 s 900000 us to 12
  // s 100000 us is 2000 - 800 = 1200 ms.
  const long elapsed = (exit.time.tv_sec - entry.time.tv_sec) * 1000L +
                       (exit.time.tv_usec - entry.time.tv_usec) / 1000L;
  char ms[64];
  std::snprintf(ms, sizeof ms, "(%gms)\n", static_cast<double>(elapsed));
  text += padLeft("<", static_cast<size_t>(depth));
  text += ms;
  return text;
}

int32_t TraceWriterBase::writeBegin(const ipc::ProcessId& pid, const ipc::ThreadId& tid,
                                    int depth, const TraceEntry& entry) {
  return writeBlock(formatBegin(pid, tid, depth, entry).c_str());
}

int32_t TraceWriterBase::writeBlock(const ipc::ProcessId& pid, const ipc::ThreadId& tid,
                                    int depth, const TraceEntry& entry,
                                    const TraceEntry& section,
                                    const std::vector<std::string>& lines) {
  return writeBlock(formatBlock(pid, tid, depth, entry, section, lines).c_str());
}

int32_t TraceWriterBase::writeEnd(const ipc::ProcessId& pid, const ipc::ThreadId& tid,
                                  int depth, const TraceEntry& exit, const TraceEntry& entry) {
  return writeBlock(formatEnd(pid, tid, depth, exit, entry).c_str());
}

int32_t TraceWriterBase::writeBlock(const char* text) {
  // A null text marks the stream bad, so later output is dropped until its state is cleared.
  if (text == nullptr) {
    m_Out->setstate(std::ios::badbit);
    return 1;
  }
  *m_Out << text;
  m_Out->flush();
  return 1;
}

int32_t TraceWriterBase::getOSDescr() { return -1; }

int32_t TraceWriterBase::getDescr() { return getOSDescr(); }

void TraceWriterBase::addRef() {
  ipc::ScopedLock lock(m_Mutex);
  ++m_RefCount;
}

int32_t TraceWriterBase::refCount() {
  ipc::ScopedLock lock(m_Mutex);
  return m_RefCount;
}

void TraceWriterBase::release(TraceWriterBase* writer) {
  if (writer == nullptr) return;
  writer->m_Mutex.lock();
  // The new count is copied to a local because the mutex is a member of the writer: it has to be
  // unlocked before the delete, and the writer may not be read afterwards.
  const int32_t left = --writer->m_RefCount;
  writer->m_Mutex.unlock();
  if (left != 0) return;
  TraceWriterMgr* mgr = TraceWriterMgr::getTraceWriterMgr();
  if (writer == &mgr->m_ConsoleWriter) return;  // owned by the manager
  delete writer;
  mgr->m_CurrentWriter = &mgr->m_ConsoleWriter;
}

// ---- TraceWriterConsoleTS -------------------------------------------------

TraceWriterConsoleTS::TraceWriterConsoleTS(int32_t kind) : TraceWriterBase(&std::cout, kind) {}

int32_t TraceWriterConsoleTS::writeBegin(const ipc::ProcessId& pid, const ipc::ThreadId& tid,
                                         int depth, const TraceEntry& entry) {
  // The base method ends in writeBlock(const char*), which does not take this lock. An override
  // there that did would lock a second time within one record, and text passed to that overload
  // directly is not covered by the lock.
  ipc::ScopedLock lock(*getOUTMutex());
  return TraceWriterBase::writeBegin(pid, tid, depth, entry);
}

int32_t TraceWriterConsoleTS::writeBlock(const ipc::ProcessId& pid, const ipc::ThreadId& tid,
                                         int depth, const TraceEntry& entry,
                                         const TraceEntry& section,
                                         const std::vector<std::string>& lines) {
  ipc::ScopedLock lock(*getOUTMutex());
  return TraceWriterBase::writeBlock(pid, tid, depth, entry, section, lines);
}

int32_t TraceWriterConsoleTS::writeEnd(const ipc::ProcessId& pid, const ipc::ThreadId& tid,
                                       int depth, const TraceEntry& exit,
                                       const TraceEntry& entry) {
  ipc::ScopedLock lock(*getOUTMutex());
  return TraceWriterBase::writeEnd(pid, tid, depth, exit, entry);
}

// ---- TraceWriterFileTS ----------------------------------------------------

TraceWriterFileTS::fdoutbuf::~fdoutbuf() {
  // The buffer owns its descriptor, so an inherited one given by number is closed here too.
  if (m_Fd != -1) close(m_Fd);
}

// write() may accept only part of the data, so the loop goes on from done and repeats a call
// interrupted by a signal. Any other error ends it, and the short count makes the stream insertion
// fail.
std::streamsize TraceWriterFileTS::fdoutbuf::xsputn(const char* s, std::streamsize n) {
  if (m_Fd == -1) return 0;
  std::streamsize done = 0;
  while (done < n) {
    ssize_t w = write(m_Fd, s + done, static_cast<size_t>(n - done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += w;
  }
  return done;
}

// No put area is ever set, so single characters arrive here. An end-of-file argument carries no
// character and is answered with 0, which means success.
TraceWriterFileTS::fdoutbuf::int_type TraceWriterFileTS::fdoutbuf::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return 0;
  const char ch = traits_type::to_char_type(c);
  return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
}

TraceWriterFileTS::TraceWriterFileTS(int fd) : TraceWriterBase(nullptr, cFile), m_Stream(fd) {
  // The base is constructed before m_Stream exists, so the pointer can only be set here.
  m_Out = &m_Stream;
  // Attaching the buffer with rdbuf() has cleared the stream's state, so a missing descriptor must
  // be marked explicitly for isFailed() to see it.
  if (fd == -1) m_Stream.setstate(std::ios::failbit);
}

int TraceWriterFileTS::openTarget(const char* value, const tFolderOpener& openFolder,
                                  std::string* refusal) {
  static const char s_pszDescrPrefix[] = "TAVIFILEDESCR:";
  const size_t prefixLen = sizeof s_pszDescrPrefix - 1;
  if (value == nullptr) return -1;
  if (std::strncmp(value, s_pszDescrPrefix, prefixLen) == 0) {
    const char* digits = value + prefixLen;
    char* end = nullptr;
    // strtol reports a number out of range only through errno, so an older value must not remain.
    // Base 0 also takes hexadecimal and octal: "0x10" is 16.
    errno = 0;
    const long fd = std::strtol(digits, &end, 0);
    // A value without a number must not become descriptor 0.
    if (end == digits || *end != '\0' || errno != 0 || fd < -1 || fd > 0x7FFFFFFF) return -1;
    return static_cast<int>(fd);
  }
  // The folder is looked up once and both steps work from it, so a folder
  // renamed or linked elsewhere meanwhile does not split them. Removed
  // first, then created exclusively: a link planted in between is never
  // followed.
  const std::string path = value;
  const size_t slash = path.rfind('/');
  // "logs/a.trc" splits into "logs" and "a.trc", "/a.trc" into "/" and "a.trc", and "a.trc" alone
  // uses the current folder.
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string refused;
  const int dir = openFolder ? openFolder(folder, refused)
                             : open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    if (refusal != nullptr) *refusal = refused;
    return -1;
  }
  // The result is ignored because a missing file is the usual case; if an existing one cannot be
  // removed, O_EXCL makes the next call fail.
  unlinkat(dir, name.c_str(), 0);
  const int fd = openat(dir, name.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0660);
  // close() may overwrite errno, and openWriter reads the cause from it after the return.
  const int err = errno;
  close(dir);
  errno = err;
  return fd;
}

// ---- TraceWriterMgr -------------------------------------------------------

TraceWriterMgr::TraceWriterMgr()
    : m_Mask(cEXCEPT | cINFO | cERROR), m_CurrentWriter(nullptr),
      m_ConsoleWriter(TraceWriterBase::cConsoleBuiltIn) {
  std::ios_base::sync_with_stdio(true);
  m_CurrentWriter = &m_ConsoleWriter;
  // The manager's own reference keeps the count above zero while other holders pair addRef() with
  // release().
  m_ConsoleWriter.addRef();
}

}  // namespace trace
}  // namespace pal
}  // namespace tavi
