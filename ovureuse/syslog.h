// The system log file: a 2048-byte header and fixed 4096-byte records used
// as a ring, shared between processes. Every operation reads the header
// afresh under a whole-file record lock (exclusive to append, shared to
// query), so appends of other processes and threads are seen at once.
#ifndef OVUREUSE_SYSLOG_H
#define OVUREUSE_SYSLOG_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ovureuse/ovureuse.h"
#include "pal/refcount.h"
#include "pal/threadmutex.h"
#include "syslogaccess.h"

namespace tavi {
namespace pal {
namespace trace {
class Trace;
}  // namespace trace
}  // namespace pal
}  // namespace tavi

class ovuRUSyslogResource {
 public:
  static constexpr uint64_t cHeaderSize = 2048;
  static constexpr uint64_t cEntrySize = 4096;
  static constexpr uint64_t cNewCapacity = 2000;
  // An entry may carry this many variables; more are refused.
  static constexpr size_t cMaxVariables = 9;
  // Only these variable slots lie before the text field; further variables
  // are not stored (the rendered text still holds them).
  static constexpr size_t cVariableSlots = 5;
  static constexpr size_t cVariableSize = 256;

  // Little-endian on disk, as the host is.
  struct tLogHeader {
    uint64_t reserved;
    uint64_t count;     // slots a query walks
    uint64_t capacity;  // slots in the ring
    uint64_t next;      // slot the next entry goes to
    uint8_t reserved2[2016];
  };

  struct tLogEntry {
    int64_t creationTime;  // 100 ns ticks, see currentTicks
    uint16_t type;
    uint16_t noOfVars;
    char serverContext[64];
    char applContext[64];
    char resource[512];
    char stringId[64];
    char variables[cVariableSlots][cVariableSize];
    char text[2048];  // rendered in "eng"
    uint8_t reserved[52];
  };

  // One entry as plain values: what a record is filled from and read into.
  struct tEntryValues {
    int64_t creationTime = 0;
    uint16_t type = 0;
    std::string serverContext;
    std::string applContext;
    std::string resource;
    std::string stringId;
    std::vector<std::string> variables;
    std::string text;
  };

  // What a query matches: contexts compare exactly, an empty one matches
  // every entry; the type must share a bit with the mask.
  struct tFilter {
    std::string serverContext;
    std::string applContext;
    uint32_t typeMask = 0;
  };

  // Receives each matching record a walk gives out, newest first.
  using tEntrySink = std::function<void(const tLogEntry&)>;

  // No file open and no reference yet.
  explicit ovuRUSyslogResource(const char* path);
  ~ovuRUSyslogResource();
  ovuRUSyslogResource(const ovuRUSyslogResource&) = delete;
  ovuRUSyslogResource& operator=(const ovuRUSyslogResource&) = delete;

  void addRef() { m_RefCount.addRef(); }
  // The last reference deletes the resource and closes its file.
  void removeRef() { m_RefCount.removeRef(); }
  // Each adds a reference for the handle given out.
  void getWriter(taviOVUREUSE_SyslogWriter** writer);
  void getReader(taviOVUREUSE_SyslogReader** reader);

  // Opens the file, for writing creating it with a new header. 0 or a code.
  int32_t open(bool writable);
  // Fills a record with the entry and its text rendered in "eng". 0, -1
  // for more than nine variables, or the rendering's code.
  int32_t prepareEntry(tLogEntry& entry, const char* serverContext, const char* applContext,
                       const char* resource, const char* stringId,
                       const taviOVUREUSE_MsgVar* variables, taviOVUREUSE_Msg::eType type);
  // Renders and appends one entry. 0 or a code.
  int32_t addMessage(const char* serverContext, const char* applContext, const char* resource,
                     const char* stringId, const taviOVUREUSE_MsgVar* variables,
                     taviOVUREUSE_Msg::eType type);
  // Queries entries newest first into a new result, whose one reference
  // goes to the caller on success. 0 or a code.
  int32_t queryMessages(const char* language, const char* serverContext, const char* applContext,
                        taviOVUREUSE_Msg::eType typeMask, uint32_t maxCount, uint32_t skip,
                        taviOVUREUSE_SyslogResult** result);
  // Appends a filled record at the ring's next slot. 0 or a code.
  int32_t appendEntry(const tLogEntry& entry);
  // Walks the stored records newest first, skipping the first skip matches
  // and giving at most maxCount to the sink. total receives the header's
  // count. 0 or a code.
  int32_t walkEntries(const tFilter& filter, uint32_t maxCount, uint32_t skip, uint64_t* total,
                      const tEntrySink& sink);

  // Fills a record from values; more than cMaxVariables variables give -1.
  static int32_t fillEntry(tLogEntry& entry, const tEntryValues& values);
  // Reads a record back; only stored variables are rebuilt.
  static tEntryValues readEntry(const tLogEntry& entry);
  // The real-time clock in 100 ns ticks since 0001-01-01.
  static int64_t currentTicks();

  const std::string& getPath() const { return m_Path; }
  bool isOpen() const { return m_Fd != -1; }

 private:
  int32_t lockFile(bool exclusive, tavi::pal::trace::Trace& trc);
  int32_t unlockFile(int32_t result, tavi::pal::trace::Trace& trc);
  bool readHeader(tLogHeader& header, tavi::pal::trace::Trace& trc);
  int32_t underLock(bool exclusive, tavi::pal::trace::Trace& trc,
                    const std::function<int32_t(tLogHeader&)>& work);
  bool readSlot(uint64_t slot, tLogEntry& entry, tavi::pal::trace::Trace& trc);
  void closeFile();

  tavi::pal::ipc::refCount<ovuRUSyslogResource> m_RefCount;
  ovuRUSyslogReader m_Reader;
  ovuRUSyslogWriter m_Writer;
  std::string m_Path;
  int m_Fd;
  // Operations of one resource run one at a time: they share the
  // descriptor's position, and the file lock does not tell them apart.
  tavi::pal::ipc::ThreadMutex m_FileMutex;
};

#endif  // OVUREUSE_SYSLOG_H
