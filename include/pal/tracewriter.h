// Trace writers: turn the records of trace scopes into text, and the
// process-wide manager that names the writer new scopes use.
#ifndef TAVI_PAL_TRACEWRITER_H
#define TAVI_PAL_TRACEWRITER_H

#include <sys/time.h>

#include <cstdint>
#include <ostream>
#include <streambuf>
#include <functional>
#include <string>
#include <vector>

#include "pal/datetime.h"
#include "pal/palexport.h"
#include "pal/threadmutex.h"

namespace tavi {
namespace pal {
namespace ipc {
typedef int32_t ProcessId;
typedef unsigned long ThreadId;
ProcessId currentProcessId();
ThreadId currentThreadId();
}  // namespace ipc

namespace acl {
// An access description a writer carries but never evaluates.
struct palAcl {
  uint8_t flags = 0;
  int32_t type = 0;
  std::string owner;
  std::string group;
  int32_t ownerMode = 0;
  int32_t groupMode = 0;
};
}  // namespace acl

namespace trace {

enum eLevel : int32_t {
  cUNDEF = 0,
  cEXCEPT = 1,
  cINFO = 2,
  cERROR = 4,
  cWARN = 8,
  cDETAIL = 16,
  cACTVTY = 32,
  cVERBSE = 64,
  cCOVERG = 128,
  cPERF = 256,
  cDEBUG = 512,
  cDUMP = 1024,
};

// A record or text of level L is written when L is set and all its bits are in the mask.
inline bool levelPasses(int32_t level, uint32_t mask) {
  return level != 0 && (static_cast<uint32_t>(level) & mask) == static_cast<uint32_t>(level);
}

// The tag of a single-bit level, or null for any other value.
const char* levelTag(int32_t level);

struct TraceEntry {
  enum eKind : int32_t { cEntry = 0, cSection = 1, cExit = 2 };

  // Stamps the entry with the current wall-clock and real-time clocks.
  TraceEntry(const char* cls, const char* method, const char* fl, unsigned ln, int32_t k,
             int32_t lvl);

  const char* className;
  const char* methodName;
  const char* file;
  uint32_t line;
  int32_t kind;
  std::vector<std::string> texts;
  int32_t level;
  struct timeval time;
  datetime::dateTime stamp;
};

class TraceWriterBase {
 public:
  enum eKind : int32_t { cConsoleBuiltIn = 0, cPlain = 1, cFile = 2 };

  TraceWriterBase(std::ostream* out, int32_t kind);
  virtual ~TraceWriterBase() = default;
  TraceWriterBase(const TraceWriterBase&) = delete;
  TraceWriterBase& operator=(const TraceWriterBase&) = delete;

  virtual int32_t setAcl(const acl::palAcl& a);
  virtual int32_t writeBegin(const ipc::ProcessId& pid, const ipc::ThreadId& tid, int depth,
                             const TraceEntry& entry);
  virtual int32_t writeBlock(const ipc::ProcessId& pid, const ipc::ThreadId& tid, int depth,
                             const TraceEntry& entry, const TraceEntry& section,
                             const std::vector<std::string>& lines);
  virtual int32_t writeEnd(const ipc::ProcessId& pid, const ipc::ThreadId& tid, int depth,
                           const TraceEntry& exit, const TraceEntry& entry);
  virtual int32_t writeBlock(const char* text);
  virtual int32_t getOSDescr();
  virtual int32_t getDescr();

  void addRef();
  // Drops one holder; the last one destroys the writer and makes the
  // manager's built-in console writer current again.
  static void release(TraceWriterBase* writer);

  int32_t kind() const { return m_Kind; }
  int32_t refCount();
  std::ostream* stream() { return m_Out; }

  // Record texts, exposed for the writers' own tests.
  static std::string formatBegin(ipc::ProcessId pid, ipc::ThreadId tid, int depth,
                                 const TraceEntry& entry);
  static std::string formatBlock(ipc::ProcessId pid, ipc::ThreadId tid, int depth,
                                 const TraceEntry& entry, const TraceEntry& section,
                                 const std::vector<std::string>& lines);
  static std::string formatEnd(ipc::ProcessId pid, ipc::ThreadId tid, int depth,
                               const TraceEntry& exit, const TraceEntry& entry);

 protected:
  acl::palAcl m_Acl;
  std::ostream* m_Out;
  int32_t m_RefCount;
  ipc::ThreadMutex m_Mutex;
  int32_t m_Kind;
};

// Writes to the standard output, one whole record at a time under the
// process-wide console output lock.
class TraceWriterConsoleTS : public TraceWriterBase {
 public:
  explicit TraceWriterConsoleTS(int32_t kind = cConsoleBuiltIn);

  int32_t writeBegin(const ipc::ProcessId& pid, const ipc::ThreadId& tid, int depth,
                     const TraceEntry& entry) override;
  int32_t writeBlock(const ipc::ProcessId& pid, const ipc::ThreadId& tid, int depth,
                     const TraceEntry& entry, const TraceEntry& section,
                     const std::vector<std::string>& lines) override;
  int32_t writeEnd(const ipc::ProcessId& pid, const ipc::ThreadId& tid, int depth,
                   const TraceEntry& exit, const TraceEntry& entry) override;
  using TraceWriterBase::writeBlock;
  int32_t getOSDescr() override { return 1; }
  int32_t getDescr() override { return 1; }

  PAL_EXPORT static ipc::ThreadMutex* getOUTMutex();
};

// Writes to a file descriptor through an unbuffered stream.
class TraceWriterFileTS final : public TraceWriterBase {
 public:
  class fdoutbuf : public std::streambuf {
   public:
    explicit fdoutbuf(int fd) : m_Fd(fd) {}
    ~fdoutbuf() override;
    int fd() const { return m_Fd; }

   protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int_type overflow(int_type c) override;

   private:
    int m_Fd;
  };

  class fdostream : public std::ostream {
   public:
    explicit fdostream(int fd) : std::ostream(nullptr), m_Buf(fd) { rdbuf(&m_Buf); }
    int fd() const { return m_Buf.fd(); }

   private:
    fdoutbuf m_Buf;
  };

  // Takes ownership of fd; -1 leaves the stream failed (see isFailed()).
  explicit TraceWriterFileTS(int fd);

  bool isFailed() const { return m_Stream.fail(); }
  int32_t getOSDescr() override { return m_Stream.fd(); }
  int32_t getDescr() override { return m_Stream.fd(); }

  // Opens the folder a trace file is made in (an O_PATH descriptor), or
  // returns -1 with errno set, and with refusal saying why when it refuses
  // the way to it; a program may check that way so.
  typedef std::function<int(const std::string& folder, std::string& refusal)> tFolderOpener;

  // Opens the descriptor for a trace-file option value: either a path, or
  // "TAVIFILEDESCR:" and an inherited descriptor number. A path's folder is
  // opened once (by openFolder when given) and the file removed and made
  // anew in it, never through a link. Returns -1 when the file cannot be
  // created or the number is missing or malformed.
  static int openTarget(const char* value, const tFolderOpener& openFolder = nullptr,
                        std::string* refusal = nullptr);

  PAL_EXPORT static ipc::ThreadMutex* getOUTMutex();

 private:
  std::string m_Text;
  fdostream m_Stream;
};

// The process-wide manager: level mask, current writer, built-in console writer.
class TraceWriterMgr {
 public:
  TraceWriterMgr();
  TraceWriterMgr(const TraceWriterMgr&) = delete;
  TraceWriterMgr& operator=(const TraceWriterMgr&) = delete;

  PAL_EXPORT static TraceWriterMgr* getTraceWriterMgr();
  PAL_EXPORT static int32_t* getThreadInstStruct();

  uint32_t m_Mask;
  TraceWriterBase* m_CurrentWriter;
  TraceWriterConsoleTS m_ConsoleWriter;
};

}  // namespace trace
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_TRACEWRITER_H
