/*
 * Stores log entries as fixed-size records in a ring inside one file and gives them back newest
 * first. An append renders and fills its record with no lock held, then takes the mutex and the
 * exclusive file lock, checks the header, writes the record and rewrites the header. A query takes
 * the shared lock, walks back from the slot before next and hands matching records to a sink that
 * builds the result. The resource must be opened before either works; a failure to lock or unlock
 * closes the file, and later calls fail until it is opened again.
 */
#include "syslog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "pal/binfile.h"
#include "pal/datetime.h"
#include "pal/palexception.h"
#include "pal/trace.h"
#include "messageres.h"
#include "syslogresult.h"

using tavi::pal::palException;
using tavi::pal::fileadmin::binFile;
namespace trace = tavi::pal::trace;
using Self = ovuRUSyslogResource;

// Header and records are written as raw memory with no byte swapping, so the host's byte order is
// the file's.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the log file is little-endian");
static_assert(sizeof(Self::tLogHeader) == Self::cHeaderSize, "header layout");
static_assert(sizeof(Self::tLogEntry) == Self::cEntrySize, "record layout");
// These offsets are the file format: moving a field would make existing files unreadable and break
// other processes sharing the log. For example, five variables of 256 bytes from 716 end at 1996,
// where text begins.
static_assert(offsetof(Self::tLogEntry, type) == 8, "record layout");
static_assert(offsetof(Self::tLogEntry, noOfVars) == 10, "record layout");
static_assert(offsetof(Self::tLogEntry, serverContext) == 12, "record layout");
static_assert(offsetof(Self::tLogEntry, applContext) == 76, "record layout");
static_assert(offsetof(Self::tLogEntry, resource) == 140, "record layout");
static_assert(offsetof(Self::tLogEntry, stringId) == 652, "record layout");
static_assert(offsetof(Self::tLogEntry, variables) == 716, "record layout");
static_assert(offsetof(Self::tLogEntry, text) == 1996, "record layout");
static_assert(offsetof(Self::tLogEntry, reserved) == 4044, "record layout");

namespace {

// Largest slot count whose offsets still fit a file offset.
constexpr uint64_t cMaxCapacity = (INT64_MAX - Self::cHeaderSize) / Self::cEntrySize;

// Slot 0 starts at 2048, slot 2 at 2048 + 2 * 4096 = 10240. The slot must not exceed cMaxCapacity,
// or the result no longer fits a file offset.
uint64_t slotOffset(uint64_t slot) { return Self::cHeaderSize + slot * Self::cEntrySize; }

// Copies text into a fixed field, cut to size - 1 bytes; the rest stays 0.
template <size_t N>
void setField(char (&field)[N], const std::string& text) {
  // No NUL is written here, so the field must have been zeroed before. A 64-byte field takes at
  // most 63 bytes of text; the cut counts bytes and can split a multi-byte character.
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// A field of a file written elsewhere may lack its NUL.
template <size_t N>
std::string getField(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// Waits without a time-out for a whole-file lock, or releases it. The lock
// belongs to the open file, not to the process: two resources of one
// process exclude each other as they exclude other processes' record locks.
// A kernel without such locks gets the process's record lock.
bool setFileLock(int fd, short type) {
  // A start and length of 0 cover the whole file, including what later appends add to it. The pid
  // must be 0 for a lock that belongs to the open file.
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  fl.l_pid = 0;
  int command = F_OFD_SETLKW;
  while (fcntl(fd, command, &fl) != 0) {
    // EINVAL on the first kind of lock means the kernel does not know it. The command is switched
    // once; EINVAL from the record lock then ends in failure.
    if (errno == EINVAL && command == F_OFD_SETLKW) {
      command = F_SETLKW;
      continue;
    }
    // A signal may interrupt the wait; the loop then waits again instead of reporting an error.
    if (errno != EINTR) return false;
  }
  return true;
}

// A header that a walk or an append can trust: a ring of at least one slot,
// next and count inside it, and every slot it refers to present in the file.
bool headerUsable(const Self::tLogHeader& h, uint64_t fileSize) {
  // The upper bound comes first, so the offset computed below cannot overflow on a damaged header.
  if (h.capacity == 0 || h.capacity > cMaxCapacity) return false;
  if (h.next >= h.capacity || h.count > h.capacity) return false;
  // With count above next, the walk passes slot 0 and goes on from the top of the ring, so the
  // whole ring must be present. With next 3 and count 3, the walk reads slots 2, 1, 0 and three
  // slots are enough; with count 5 and capacity 2000 it also reads 1999 and 1998. An empty ring
  // with next 0 needs just the header.
  const uint64_t slots = h.count > h.next ? h.capacity : h.next;
  return fileSize >= slotOffset(slots);
}

bool matches(const Self::tFilter& filter, const Self::tLogEntry& entry) {
  if (!filter.serverContext.empty() && filter.serverContext != getField(entry.serverContext)) {
    return false;
  }
  if (!filter.applContext.empty() && filter.applContext != getField(entry.applContext)) {
    return false;
  }
  // One shared bit is enough: type 2 passes mask 6, type 1 does not. A mask of 0 matches nothing.
  return (entry.type & filter.typeMask) != 0;
}

void traceFileError(trace::Trace& trc, const palException& e, const std::string& path) {
  trc << trace::exception << "Error " << e.error << " OS Error " << e.osError
      << " reading/writing log file " << path;
  trc.insertEndSection();
}

void traceUnknown(trace::Trace& trc) {
  trc << trace::exception << "Unknown exception caught" << " reading/writing log file ";
  trc.insertEndSection();
}

}  // namespace

// The handles merely bind a reference here, so they can be built before the rest of the resource.
// A null path becomes an empty one, which open then fails to open.
ovuRUSyslogResource::ovuRUSyslogResource(const char* path)
    : m_RefCount(this), m_Reader(*this), m_Writer(*this), m_Path(path ? path : ""), m_Fd(-1) {}

ovuRUSyslogResource::~ovuRUSyslogResource() { closeFile(); }

// Resetting the descriptor makes a second call harmless and lets open be used again.
void ovuRUSyslogResource::closeFile() {
  if (m_Fd != -1) ::close(m_Fd);
  m_Fd = -1;
}

// The handle is a member of this resource, so the pointer stays valid only while a reference is
// held. The caller gives its reference back through the handle's removeRef.
void ovuRUSyslogResource::getWriter(taviOVUREUSE_SyslogWriter** writer) {
  m_Writer.addRef();
  *writer = &m_Writer;
}

void ovuRUSyslogResource::getReader(taviOVUREUSE_SyslogReader** reader) {
  m_Reader.addRef();
  *reader = &m_Reader;
}

// Creates the header under the exclusive lock, so of two processes opening a new file for writing,
// the second finds the header of the first. An existing header is not judged here; readHeader
// checks it on every later operation.
int32_t ovuRUSyslogResource::open(bool writable) {
  TAVI_TRACE(trc, "ovuRUSyslogResource", "open");
  tavi::pal::ipc::ScopedLock guard(m_FileMutex);
  if (m_Fd != -1) {
    trc << trace::exception << "Error " << tavi::pal::cERR_SYSLOG_ALREADYOPEN << " OS Error 0"
        << " opening file " << m_Path;
    trc.insertEndSection();
    return tavi::pal::cERR_SYSLOG_ALREADYOPEN;
  }
  // Close-on-exec for both: a child process must not inherit the log.
  const int flags = writable ? (O_RDWR | O_CREAT | O_CLOEXEC) : (O_RDONLY | O_CLOEXEC);
  m_Fd = ::open(m_Path.c_str(), flags, 0770);
  if (m_Fd == -1) {
    // errno is saved first because the trace calls may change it.
    const int err = errno;
    trc << trace::exception << "Error " << tavi::pal::cERR_FILE_OPENREAD << " OS Error " << err
        << " opening file " << m_Path;
    trc.insertEndSection();
    return tavi::pal::cERR_FILE_OPENREAD;
  }
  // On failure lockFile has already closed the descriptor, so nothing is left to undo.
  int32_t rc = lockFile(writable, trc);
  if (rc != 0) return rc;
  try {
    tLogHeader header;
    binFile file(m_Fd);
    // Zero bytes read means the file is empty. Opened for reading, such a file still opens with 0,
    // but a later query finds no header and returns -1.
    if (file.read(&header, sizeof header) == 0 && writable) {
      // Zeroing sets count and next to 0: an empty ring whose first entry goes to slot 0.
      std::memset(&header, 0, sizeof header);
      header.capacity = cNewCapacity;
      file.seek(0);
      file.write(&header, sizeof header);
    }
  } catch (const palException& e) {
    trc << trace::exception << "Error " << e.error << " OS Error " << e.osError
        << " reading/writing header of syslog file " << m_Path;
    trc.insertEndSection();
    rc = e.error;
  } catch (...) {
    traceUnknown(trc);
    rc = -1;
  }
  return unlockFile(rc, trc);
}

// Runs work on a checked header under the file lock; file errors become
// their code, a bad header -1.
int32_t ovuRUSyslogResource::underLock(bool exclusive, tavi::pal::trace::Trace& trc,
                                       const std::function<int32_t(tLogHeader&)>& work) {
  // Threads sharing this resource share its descriptor and file position.
  tavi::pal::ipc::ScopedLock guard(m_FileMutex);
  int32_t rc = lockFile(exclusive, trc);
  if (rc != 0) return rc;
  // Whatever is thrown inside becomes a code, so unlockFile below is reached on every path once
  // the lock is held. The work runs only after readHeader has accepted the header.
  try {
    tLogHeader header;
    rc = readHeader(header, trc) ? work(header) : -1;
  } catch (const palException& e) {
    traceFileError(trc, e, m_Path);
    rc = e.error;
  } catch (...) {
    traceUnknown(trc);
    rc = -1;
  }
  return unlockFile(rc, trc);
}

// Needs a file opened for writing and a record already filled. It keeps the exclusive lock from
// reading the header to rewriting it, so two writers cannot take the same slot.
int32_t ovuRUSyslogResource::appendEntry(const tLogEntry& entry) {
  TAVI_TRACE(trc, "ovuRUSyslogResource", "addMessage");
  return underLock(true, trc, [&](tLogHeader& header) {
    binFile file(m_Fd);
    // The record goes out before the header. If this write throws, the header in the file is
    // unchanged and does not count the new entry.
    file.seek(slotOffset(header.next));
    file.write(&entry, sizeof entry);
    // Wraps at the end of the ring: with capacity 2000, next 1999 becomes 0, and the following
    // append overwrites slot 0.
    header.next = (header.next + 1) % header.capacity;
    // Up to the full ring: the oldest slot stays queryable until overwritten.
    if (header.count < header.capacity) ++header.count;
    file.seek(0);
    file.write(&header, sizeof header);
    return 0;
  });
}

int32_t ovuRUSyslogResource::walkEntries(const tFilter& filter, uint32_t maxCount, uint32_t skip,
                                         uint64_t* total, const tEntrySink& sink) {
  TAVI_TRACE(trc, "ovuRUSyslogResource", "queryMessages");
  return underLock(false, trc, [&](tLogHeader& header) {
    // This is the number of entries in the ring, not of matches; the filter, skip and maxCount do
    // not change it.
    if (total != nullptr) *total = header.count;
    // The newest entry lies just before next. With capacity 2000 and next 2, a full ring is read
    // as slots 1, 0, 1999, 1998 and so on down to 2.
    uint64_t slot = header.next != 0 ? header.next - 1 : header.capacity - 1;
    uint64_t given = 0;
    uint64_t matched = 0;
    tLogEntry entry;
    // Ends after count slots or once maxCount records were given; a maxCount of 0 reads no slot
    // but still sets total.
    for (uint64_t walked = 0; walked < header.count && given < maxCount; ++walked) {
      // Records before the unreadable slot may already have reached the sink, so a caller must
      // discard them on failure.
      if (!readSlot(slot, entry, trc)) return -1;
      if (matches(filter, entry)) {
        // skip counts matches, not slots: with skip 2 and maxCount 3, the third, fourth and fifth
        // newest matches are given. The sink runs with the file lock held, so a slow one holds up
        // appends.
        if (matched >= skip) {
          sink(entry);
          ++given;
        }
        ++matched;
      }
      slot = slot != 0 ? slot - 1 : header.capacity - 1;
    }
    return 0;
  });
}

int32_t ovuRUSyslogResource::prepareEntry(tLogEntry& entry, const char* serverContext,
                                          const char* applContext, const char* resource,
                                          const char* stringId,
                                          const taviOVUREUSE_MsgVar* variables,
                                          taviOVUREUSE_Msg::eType type) {
  TAVI_TRACE(trc, "ovuRUSyslogResource", "prepareEntry");
  // Zeroed before any check, so a failed call leaves an empty record rather than stale memory.
  std::memset(&entry, 0, sizeof entry);
  if (resource == nullptr || stringId == nullptr) return tavi::pal::cERR_MISSINGARG;
  tEntryValues values;
  // The text is rendered with all variables before their number is checked, so an unavailable
  // string returns its own code even when there are too many variables.
  const int32_t rc = ovuRUMsgResMgr::getResourceMgr().loadString(resource, stringId, "eng",
                                                                 variables, values.text);
  if (rc != 0) {
    trc << trace::error << "Error loading string resource " << stringId << " from " << resource;
    trc.insertEndSection();
    return rc;
  }
  values.creationTime = currentTicks();
  uint64_t count = 0;
  if (variables != nullptr) variables->getNoOfVarsAPI(variables, &count);
  // Two limits apply: with 7 variables the text can use all of them while the record keeps the
  // first five; with 10 the entry is refused.
  if (count > cMaxVariables) {
    trc << trace::error
        << "Error - a max of 9 variables are supported by the syslog, however the current "
           "message string resource "
        << stringId << " from " << resource << " provides " << count;
    trc.insertEndSection();
    return -1;
  }
  for (uint64_t k = 0; k < count; ++k) {
    const char* text = nullptr;
    variables->getVarAPI(variables, k, &text);
    // A null variable is kept as an empty one so that those after it keep their positions.
    values.variables.emplace_back(text != nullptr ? text : "");
  }
  values.type = static_cast<uint16_t>(type);
  values.stringId = stringId;
  values.resource = resource;
  values.serverContext = serverContext != nullptr ? serverContext : "";
  values.applContext = applContext != nullptr ? applContext : "";
  return fillEntry(entry, values);
}

int32_t ovuRUSyslogResource::addMessage(const char* serverContext, const char* applContext,
                                        const char* resource, const char* stringId,
                                        const taviOVUREUSE_MsgVar* variables,
                                        taviOVUREUSE_Msg::eType type) {
  tLogEntry entry;
  // Rendering and the time stamp come before the lock, which keeps the lock short. Entries of
  // concurrent writers can therefore stand in the ring in a slightly different order than their
  // creation times.
  const int32_t rc =
      prepareEntry(entry, serverContext, applContext, resource, stringId, variables, type);
  return rc != 0 ? rc : appendEntry(entry);
}

int32_t ovuRUSyslogResource::queryMessages(const char* language, const char* serverContext,
                                           const char* applContext,
                                           taviOVUREUSE_Msg::eType typeMask, uint32_t maxCount,
                                           uint32_t skip, taviOVUREUSE_SyslogResult** result) {
  // On this and every other failure *result is left untouched.
  if (result == nullptr) return tavi::pal::cERR_MISSINGARG;
  ovuRUSyslogResult* found = new ovuRUSyslogResult(language);
  // This is the reference the caller receives; if the walk fails, it is dropped here instead.
  found->addRef();
  tFilter filter;
  // A null context becomes empty and so matches every entry.
  filter.serverContext = serverContext != nullptr ? serverContext : "";
  filter.applContext = applContext != nullptr ? applContext : "";
  filter.typeMask = static_cast<uint32_t>(typeMask);
  uint64_t total = 0;
  const int32_t rc =
      walkEntries(filter, maxCount, skip, &total, [found](const tLogEntry& record) {
        // Only the stored variables come back, at most five, while the text is the one rendered at
        // logging time.
        const tEntryValues values = readEntry(record);
        ovuRUMsgVar variables;
        for (const std::string& v : values.variables) variables.addAPI(v.c_str());
        found->addMessage(values.creationTime, values.serverContext.c_str(),
                          values.applContext.c_str(), values.text.c_str(),
                          values.resource.c_str(), values.stringId.c_str(), &variables,
                          static_cast<taviOVUREUSE_Msg::eType>(values.type));
      });
  found->setCount(total);
  if (rc != 0) {
    found->removeRef();
    return rc;
  }
  *result = found;
  return 0;
}

int32_t ovuRUSyslogResource::lockFile(bool exclusive, trace::Trace& trc) {
  if (setFileLock(m_Fd, exclusive ? F_WRLCK : F_RDLCK)) return 0;
  const int err = errno;
  trc << trace::exception << "Error " << tavi::pal::cERR_SYSLOG_LOCK << " OS Error " << err
      << " locking file " << m_Path << " exclusivly ";
  trc.insertEndSection();
  closeFile();
  return tavi::pal::cERR_SYSLOG_LOCK;
}

// Passes the operation's result through. If unlocking fails, the lock code replaces it, even when
// the append itself was written.
int32_t ovuRUSyslogResource::unlockFile(int32_t result, trace::Trace& trc) {
  if (setFileLock(m_Fd, F_UNLCK)) return result;
  const int err = errno;
  trc << trace::exception << "Error " << tavi::pal::cERR_SYSLOG_LOCK << " OS Error " << err
      << " unlocking file " << m_Path;
  trc.insertEndSection();
  closeFile();
  return tavi::pal::cERR_SYSLOG_LOCK;
}

bool ovuRUSyslogResource::readHeader(tLogHeader& header, trace::Trace& trc) {
  binFile file(m_Fd);
  file.seek(0);
  if (file.read(&header, sizeof header) < sizeof header) {
    trc << trace::exception << "Error reading header of file " << m_Path;
    trc.insertEndSection();
    return false;
  }
  struct stat st;
  // The exception is turned into its code by underLock. The size is taken under the lock, so it
  // belongs to the same state of the file as the header.
  if (fstat(m_Fd, &st) != 0) throw palException(tavi::pal::cERR_FILE_READ, errno);
  if (!headerUsable(header, static_cast<uint64_t>(st.st_size))) {
    trc << trace::exception << "Invalid header of file " << m_Path << ": count " << header.count
        << " capacity " << header.capacity << " next " << header.next << " size " << st.st_size;
    trc.insertEndSection();
    return false;
  }
  return true;
}

bool ovuRUSyslogResource::readSlot(uint64_t slot, tLogEntry& entry, trace::Trace& trc) {
  binFile file(m_Fd);
  file.seek(slotOffset(slot));
  if (file.read(&entry, sizeof entry) < sizeof entry) {
    trc << trace::exception << "Error reading entry " << slot << " of file " << m_Path;
    trc.insertEndSection();
    return false;
  }
  return true;
}

int32_t ovuRUSyslogResource::fillEntry(tLogEntry& entry, const tEntryValues& values) {
  std::memset(&entry, 0, sizeof entry);
  if (values.variables.size() > cMaxVariables) return -1;
  entry.creationTime = values.creationTime;
  // noOfVars holds the number stored, not the number given, so 7 variables are recorded as 5.
  const size_t stored = std::min(values.variables.size(), cVariableSlots);
  entry.noOfVars = static_cast<uint16_t>(stored);
  for (size_t k = 0; k < stored; ++k) setField(entry.variables[k], values.variables[k]);
  entry.type = values.type;
  setField(entry.stringId, values.stringId);
  setField(entry.resource, values.resource);
  setField(entry.serverContext, values.serverContext);
  setField(entry.applContext, values.applContext);
  setField(entry.text, values.text);
  return 0;
}

ovuRUSyslogResource::tEntryValues ovuRUSyslogResource::readEntry(const tLogEntry& entry) {
  tEntryValues values;
  values.creationTime = entry.creationTime;
  values.type = entry.type;
  values.serverContext = getField(entry.serverContext);
  values.applContext = getField(entry.applContext);
  values.resource = getField(entry.resource);
  values.stringId = getField(entry.stringId);
  // A count beyond the slots would read into the text field.
  const size_t stored = std::min<size_t>(entry.noOfVars, cVariableSlots);
  for (size_t k = 0; k < stored; ++k) values.variables.push_back(getField(entry.variables[k]));
  values.text = getField(entry.text);
  return values;
}

int64_t ovuRUSyslogResource::currentTicks() {
  // This clock can be set back, so a newer record may carry a smaller time. Queries order by slot
  // and do not depend on it.
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return tavi::pal::datetime::dateTime::fromUnix(ts.tv_sec, ts.tv_nsec).ticks();
}
