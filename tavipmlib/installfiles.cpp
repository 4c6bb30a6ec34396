// The directories and files of an installation: directory identifiers
// become paths, package files are put in place with a backup of what they
// replace and a checksum of what was written, and an installed product's
// files and empty directories are removed again.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "pal/crc32.h"
#include "pal/fileadmininfo.h"
#include "pal/fileadminops.h"
#include "pal/fileadminpath.h"
#include "pal/filedescriptor.h"
#include "pal/palexception.h"
#include "pal/trace.h"
#include "confrefs.h"
#include "pmutil.h"
#include "tavipmlib.h"
#include "trustedpath.h"

using tavi::pal::palException;
namespace fileadmin = tavi::pal::fileadmin;
using tavi::pal::fileadmin::fileDescriptor;
namespace trace = tavi::pal::trace;

namespace {

const unsigned cFailed = 0xFFFFFFFF;
const char s_pszBackupSuffix[] = "-tpm-backup";
const char s_pszChangedSuffix[] = "-tpm-changed";
const size_t cCopyBlock = 1 << 20;
// Files put in place together, at least: a batch grows with the package,
// so that the entry, rewritten before each batch, is written a bounded
// number of times whatever the number of files.
const size_t cBatchFiles = 4096;
const size_t cBatchesPerPackage = 2;
// The size recorded for a file that is not placed yet: no file has it, so
// the record matches nothing on disk, whatever stands at its path.
const long long cNotPlaced = -1;
const char s_pszKeptDirWarning[] = "WarnKeepingDir";
const char s_pszChangedKeptAs[] = "WarnChangedFileKeptAs";
const char s_pszNotOwnKeptAs[] = "WarnNotOwnFileKeptAs";
// Folders held open at once by a copy or a removal, at most: beyond it the
// pending files go in place and the folders are walked to afresh.
const size_t cHeldFolders = 256;
// Finds the value of a parent parameter; false when there is none.
using tParamLookup = std::function<bool(const char* id, std::string& value)>;

std::string joinPath(const std::string& a, const std::string& b) {
  std::string out;
  fileadmin::appendPath(a.c_str(), b.c_str(), out);
  return out;
}

// The walk of evalInstallDir and evalInstalledDir. seen holds the
// directories on the chain so far, so a chain back to itself ends here.
unsigned evalDir(const taviPMLib& lib, const pmPackageConf& conf, const char* id,
                 const tParamLookup& lookup, std::set<std::string>& seen, std::string& out,
                 pmLibCallback* cb) {
  const pmPackageConfDir* dir = conf.lookupDir(id);
  if (dir == nullptr) {
    lib.report(cb, "ErrorLookupDir", {id});
    return cFailed;
  }
  if (seen.size() >= pmMaxDirChain) {
    lib.report(cb, "ErrorOperationFailed",
               {std::string("evaluating the directory ") + id,
                "its chain of parent directories is longer than " + std::to_string(pmMaxDirChain)});
    return cFailed;
  }
  if (!seen.insert(dir->getId()).second) {
    lib.report(cb, "ErrorOperationFailed",
               {std::string("evaluating the directory ") + id,
                "its chain of parent directories comes back to itself"});
    return cFailed;
  }
  std::string relative;
  if (!pmDirTextBelow(dir->getDir(), relative)) {
    lib.report(cb, "ErrorOperationFailed",
               {std::string("evaluating the directory ") + id,
                std::string("the directory text ") + dir->getDir() + " leads out of its parent"});
    return cFailed;
  }
  std::string parent;
  if (dir->getParentValueType() == pmPackageConfDir::cPARENT_DIR) {
    unsigned rc = evalDir(lib, conf, dir->getParentValue(), lookup, seen, parent, cb);
    if (rc != 0) return rc;
  } else if (pmUtil::isAbsent(dir->getParentValue()) ||
             !lookup(dir->getParentValue(), parent)) {
    lib.report(cb, "ErrorRetrievingVar", {dir->getParentValue()});
    return cFailed;
  }
  out = joinPath(parent, relative);
  return 0;
}

uint32_t lastError() { return static_cast<uint32_t>(errno); }

// A folder reached by the trusted walk, held open. Every name in it is used
// through this descriptor, never looked up again from a path, so that
// whoever may add names to the folder (a sticky one) redirects nothing.
using tFolderFd = std::shared_ptr<fileDescriptor>;

// The last name of path, as used in its held folder.
std::string leaf(const std::string& path) {
  std::string name;
  fileadmin::getFileName(path.c_str(), name);
  return name;
}

// Opens the thing named path in the folder dir for reading, never through
// a link and without waiting (a FIFO or device cannot block): the caller
// checks on the descriptor what it is.
int openIn(int dir, const std::string& path) {
  return ::openat(dir, leaf(path).c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
}

bool existsIn(int dir, const std::string& path) {
  struct stat st;
  return ::fstatat(dir, leaf(path).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The folders of recorded paths, each reached by the trusted walk once and
// held open: -1 for one that cannot be reached (gone, or refused: the
// checks before the operation named it).
class heldFolders {
 public:
  int of(const std::string& path) {
    std::string parent;
    fileadmin::getFilePath(path.c_str(), parent);
    const auto it = m_Held.find(parent);
    if (it != m_Held.end()) return it->second->get();
    if (m_Held.size() >= cHeldFolders) m_Held.clear();
    auto fd = std::make_shared<fileDescriptor>();
    unsigned osError = 0;
    if (parent.empty())
      fd->reset(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    else if (!openTrustedFolder(parent, osError, *fd).trusted())
      fd->reset();
    m_Held.emplace(parent, fd);
    return fd->get();
  }

 private:
  std::map<std::string, tFolderFd> m_Held;
};

void rewindFile(int fd) {
  if (::lseek(fd, 0, SEEK_SET) != 0) throw palException(tavi::pal::cERR_FILE_READ, lastError());
}

// The name of a copy under way beside target. It derives from the target's
// name, so that a later operation finds what a kill left from the entry
// alone; its length does not grow with the target's, which may be as long
// as allowed. tag: 'n' the new file, 'b' a backup or kept copy, 'p' the
// probe of what a new file in the folder gets.
std::string copyName(const std::string& target, char tag) {
  std::string dir, name;
  fileadmin::getFilePath(target.c_str(), dir);
  fileadmin::getFileName(target.c_str(), name);
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : name) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char tail[32];
  std::snprintf(tail, sizeof tail, ".tpm-%016llx.%c", static_cast<unsigned long long>(hash), tag);
  return dir + tail;
}
const char cCopyTags[] = {'n', 'b', 'p'};

// Removes what a killed operation left under a copy's name in the folder
// dir; a link is removed itself, never followed. Such a name is never the
// last of what it names: the original keeps its own until the copy has
// been renamed.
void removeStaleCopy(int dir, const std::string& path) {
  const std::string name = leaf(path);
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
    ::unlinkat(dir, name.c_str(), 0);
}

// The thing at target that is no regular file (a link, a FIFO, a device),
// described by was, under the name copy as well: kept as it is, never
// followed or opened. Something else put at target meanwhile is refused.
std::string linkItselfAs(int dir, const std::string& target, const struct stat& was,
                         const std::string& copy) {
  removeStaleCopy(dir, copy);
  if (::linkat(dir, leaf(target).c_str(), dir, leaf(copy).c_str(), 0) != 0)
    throw palException(tavi::pal::cERR_FILE_WRITE, lastError());
  struct stat st;
  if (::fstatat(dir, leaf(copy).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      st.st_dev != was.st_dev || st.st_ino != was.st_ino) {
    ::unlinkat(dir, leaf(copy).c_str(), 0);
    throw palException(tavi::pal::cERR_FILE_WRITE, EAGAIN);
  }
  return copy;
}

// A new file under a copy's name, owned with its name until the name is
// handed on; a failure on the way leaves nothing behind.
class tempFile {
 public:
  // The name is path's last, in the folder dir.
  tempFile(int dir, const std::string& path) : m_Dir(dir) {
    removeStaleCopy(dir, path);
    m_Fd = ::openat(dir, leaf(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600);
    if (m_Fd < 0) throw palException(tavi::pal::cERR_FILE_TEMPNAME, lastError());
    m_Path = path;
  }
  // Takes on a name made elsewhere: it goes again unless released.
  struct adopt {};
  tempFile(adopt, int dir, const std::string& path) : m_Path(path), m_Dir(dir) {}
  ~tempFile() {
    if (m_Fd >= 0) ::close(m_Fd);
    if (!m_Path.empty()) ::unlinkat(m_Dir, leaf(m_Path).c_str(), 0);
  }
  tempFile(const tempFile&) = delete;
  tempFile& operator=(const tempFile&) = delete;

  int fd() const { return m_Fd; }
  // Closes the complete file; from here the caller owns its name.
  std::string release() {
    const int fd = m_Fd;
    m_Fd = -1;
    if (fd >= 0 && ::close(fd) != 0) throw palException(tavi::pal::cERR_FILE_WRITE, lastError());
    std::string path;
    path.swap(m_Path);
    return path;
  }

 private:
  std::string m_Path;
  int m_Dir;
  int m_Fd = -1;
};

class inputFile {
 public:
  // Opened without waiting, so a FIFO or device in its place cannot block:
  // the caller checks that it is a regular file before reading.
  explicit inputFile(const std::string& path)
      : m_Fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
    if (m_Fd < 0) throw palException(tavi::pal::cERR_FILE_OPENREAD, lastError());
  }
  ~inputFile() { ::close(m_Fd); }
  inputFile(const inputFile&) = delete;
  inputFile& operator=(const inputFile&) = delete;
  int fd() const { return m_Fd; }

 private:
  int m_Fd;
};

// What was written: CRC-32 and size.
struct tWritten {
  uint32_t crc = 0;
  long long size = 0;
};

// Reads in to its end, through the checksum and into out unless out is -1.
tWritten copyBytes(int in, int out, std::vector<char>& buffer) {
  tWritten written;
  uint32_t crc = 0xFFFFFFFFu;
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw palException(tavi::pal::cERR_FILE_READ, lastError());
    if (n == 0) break;
    crc = tavi::pal::algo::updateCRC32(crc, buffer.data(), static_cast<size_t>(n));
    written.size += n;
    for (ssize_t done = 0; out >= 0 && done < n;) {
      ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) throw palException(tavi::pal::cERR_FILE_WRITE, w < 0 ? lastError() : ENOSPC);
      done += w;
    }
  }
  written.crc = crc ^ 0xFFFFFFFFu;
  return written;
}

// Starts writing fd's data to the disk; the batch waits for it later.
void startWriteback(int fd) { ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

// What a new file in a folder gets: its file system, owner and group.
struct tNewFile {
  dev_t dev;
  uid_t uid;
  gid_t gid;
};

// Learns what a new file in the folder dir of path gets by making one.
tNewFile probeFolder(int dir, const std::string& path) {
  tempFile probe(dir, copyName(path, 'p'));
  struct stat st;
  if (::fstat(probe.fd(), &st) != 0) throw palException(tavi::pal::cERR_FILE_ATTRIBUTES, lastError());
  return {st.st_dev, st.st_uid, st.st_gid};
}

// The file source, open and described by src, under the name copy as
// well; false when that could not be made (the caller copies instead).
bool linkAs(const std::string& source, const struct stat& src, int dir, const std::string& copy) {
  removeStaleCopy(dir, copy);
  const std::string name = leaf(copy);
  if (::linkat(AT_FDCWD, source.c_str(), dir, name.c_str(), 0) != 0) return false;
  struct stat linked;
  // The name must lead to the file that was read, not to a link or another file.
  if (::fstatat(dir, name.c_str(), &linked, AT_SYMLINK_NOFOLLOW) == 0 &&
      linked.st_dev == src.st_dev && linked.st_ino == src.st_ino)
    return true;
  ::unlinkat(dir, name.c_str(), 0);
  return false;
}

// A complete copy of the regular file open as in (described by st), with
// its permission bits, under the name copy in the folder dir beside
// target, to be renamed over it: a program running from target keeps its
// old file, and a failure leaves target as it was. A link at target is
// replaced, never written through. Where that is no different from a copy
// (folder tells what a new file there gets; null asks for a copy), the
// unpacked file itself (at the path source) takes the name: owned alike,
// on the same file system, known under no other name, and not target
// itself. Returns copy; written tells what it holds.
std::string placeBeside(int in, const struct stat& st, const std::string& source, int dir,
                        const std::string& copy, const std::string& target,
                        const tNewFile* folder, std::vector<char>& buffer, tWritten& written,
                        mode_t keptBits = 07777) {
  if (!S_ISREG(st.st_mode)) throw palException(tavi::pal::cERR_FILE_OPENREAD, EINVAL);
  rewindFile(in);
  struct stat old;
  // The file itself goes in place only when it has no bits the copy drops.
  if (folder != nullptr && (st.st_mode & 07777 & ~keptBits) == 0 && st.st_nlink == 1 &&
      st.st_dev == folder->dev && st.st_uid == folder->uid && st.st_gid == folder->gid &&
      !(::fstatat(dir, leaf(target).c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
        old.st_dev == st.st_dev && old.st_ino == st.st_ino)) {
    if (linkAs(source, st, dir, copy)) {
      tempFile shared(tempFile::adopt(), dir, copy);
      written = copyBytes(in, -1, buffer);
      startWriteback(in);
      return shared.release();
    }
  }
  tempFile out(dir, copy);
  written = copyBytes(in, out.fd(), buffer);
  if (::fchmod(out.fd(), st.st_mode & keptBits) != 0)
    throw palException(tavi::pal::cERR_FILE_ATTRIBUTES, lastError());
  startWriteback(out.fd());
  return out.release();
}

// Files written beside their targets and not yet in place. All reach the
// disk together; then the backups go in place, the caller records the
// batch, and each file is renamed over its target, in the order they came.
// What is not in place when the batch ends is removed.
class pendingFiles {
 public:
  struct tEntry {
    std::string source;
    std::string target;
    std::string temp;
    std::string backup;      // empty when no backup is made
    std::string backupTemp;
    pmPackageConfFile recorded;
    tFolderFd dir;  // the folder of all the names above but source
    bool backupPlaced = false;
    bool backupIsFile = true;  // else a second name of a link, FIFO or device
  };
  // Told the record and the batch (what the record will hold once the
  // batch is in place), before the first file is; a nonzero answer stops
  // the batch with nothing placed.
  using tAnnounce = taviPMLib::tBeforePlacing;

  pendingFiles() = default;
  ~pendingFiles() { discard(); }
  pendingFiles(const pendingFiles&) = delete;
  pendingFiles& operator=(const pendingFiles&) = delete;

  size_t size() const { return m_Entries.size(); }
  // True when path is a target or backup waiting here: what is on disk
  // there is not yet what an install in order would have left.
  bool involves(const std::string& path) const { return m_Names.count(path) != 0; }
  void add(tEntry entry) {
    m_Names.insert(entry.target);
    if (!entry.backup.empty()) m_Names.insert(entry.backup);
    m_Entries.push_back(std::move(entry));
  }
  const tEntry& failed() const { return m_Entries[m_Done]; }

  // Makes every file durable, puts the backups in place (copies: the
  // user's files stay where they are), announces the batch, then puts each
  // file in place and records it. Returns 0, or the announcement's answer
  // with nothing of the batch placed. Throws on a failed sync or rename:
  // the files before the failing one are in place and recorded, failed()
  // names it, and the backups of the others go again.
  unsigned commit(pmPackageConf& record, const tAnnounce& announce) {
    uint32_t err = 0;
    const size_t synced = syncAll(err);
    placeBackups(synced);
    if (announce && synced != 0) {
      std::vector<const pmPackageConfFile*> batch;
      batch.reserve(synced);
      for (size_t i = 0; i < synced; ++i) batch.push_back(&m_Entries[i].recorded);
      const unsigned rc = announce(record, batch);
      if (rc != 0) {
        dropBackups(0);
        return rc;
      }
    }
    placeTargets(synced, record);
    if (synced < m_Entries.size()) {
      m_Done = synced;
      dropBackups(synced);
      throw palException(tavi::pal::cERR_FILE_WRITE, err);
    }
    m_Entries.clear();
    m_Names.clear();
    m_Done = 0;
    return 0;
  }

 private:
  void placeBackups(size_t count) {
    for (m_Done = 0; m_Done < count; ++m_Done) {
      tEntry& e = m_Entries[m_Done];
      if (e.backupTemp.empty()) continue;
      try {
        // A name taken meanwhile is never written over: it may be the user's.
        moveTo(e.dir->get(), e.backupTemp, e.backup, true);
      } catch (const palException&) {
        dropBackups(0);
        throw;
      }
      e.backupTemp.clear();
      e.backupPlaced = true;
    }
  }
  // Puts the first count entries in place; m_Done ends on the one that
  // failed, or on count.
  void placeTargets(size_t count, pmPackageConf& record) {
    for (m_Done = 0; m_Done < count; ++m_Done) {
      tEntry& e = m_Entries[m_Done];
      try {
        moveTo(e.dir->get(), e.temp, e.target, false);
      } catch (const palException&) {
        dropBackups(m_Done);
        throw;
      }
      e.temp.clear();
      record.addFile(e.recorded);
    }
  }
  // The backups of the entries from first on, whose files were not put in
  // place: copies of what is still at their targets.
  void dropBackups(size_t first) {
    for (size_t i = first; i < m_Entries.size(); ++i) {
      tEntry& e = m_Entries[i];
      if (!e.backupPlaced) continue;
      ::unlinkat(e.dir->get(), leaf(e.backup).c_str(), 0);
      e.backupPlaced = false;
    }
  }
  // Makes every entry durable. Writeback of each file was started when it
  // was written, so these waits mostly find the data on its way already.
  // Returns the number of entries before the first that failed, whose error
  // goes to err.
  size_t syncAll(uint32_t& err) {
    for (size_t i = 0; i < m_Entries.size(); ++i) {
      const uint32_t rc = syncEntry(m_Entries[i]);
      if (rc != 0) {
        err = rc;
        return i;
      }
    }
    return m_Entries.size();
  }
  static uint32_t syncEntry(const tEntry& e) {
    const int dir = e.dir->get();
    const uint32_t rc = e.backupTemp.empty() || !e.backupIsFile ? 0 : syncFile(dir, e.backupTemp);
    return rc != 0 ? rc : syncFile(dir, e.temp);
  }
  static uint32_t syncFile(int dir, const std::string& path) {
    const int fd = ::openat(dir, leaf(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return lastError();
    const uint32_t rc = ::fsync(fd) == 0 ? 0 : lastError();
    ::close(fd);
    return rc;
  }
  static void moveTo(int dir, const std::string& from, const std::string& to, bool noReplace) {
    const std::string a = leaf(from), b = leaf(to);
    int rc = noReplace ? ::renameat2(dir, a.c_str(), dir, b.c_str(), RENAME_NOREPLACE) : -1;
    // A file system that cannot refuse for us: looked at just before.
    if (noReplace && rc != 0 && errno == EINVAL) {
      if (existsIn(dir, to)) {
        errno = EEXIST;
      } else {
        rc = ::renameat(dir, a.c_str(), dir, b.c_str());
      }
    } else if (!noReplace) {
      rc = ::renameat(dir, a.c_str(), dir, b.c_str());
    }
    if (rc != 0) throw palException(tavi::pal::cERR_FILE_WRITE, lastError());
  }
  void discard() {
    for (const tEntry& e : m_Entries) {
      if (!e.backupTemp.empty()) ::unlinkat(e.dir->get(), leaf(e.backupTemp).c_str(), 0);
      if (!e.temp.empty()) ::unlinkat(e.dir->get(), leaf(e.temp).c_str(), 0);
    }
  }

  std::vector<tEntry> m_Entries;
  std::set<std::string> m_Names;
  size_t m_Done = 0;
};

// Reads up to count bytes, fewer only at the end of the file.
ssize_t readFull(int fd, char* data, size_t count) {
  size_t got = 0;
  while (got < count) {
    const ssize_t n = ::read(fd, data + got, count - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// True when the regular files open as a and b hold the same bytes, read
// from their starts. A checksum would not do: content can be forged to any
// CRC-32.
bool sameBytes(int a, int b, std::vector<char>& buffer) {
  struct stat sa, sb;
  if (a < 0 || b < 0 || ::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0 || !S_ISREG(sa.st_mode) ||
      !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size || ::lseek(a, 0, SEEK_SET) != 0 ||
      ::lseek(b, 0, SEEK_SET) != 0)
    return false;
  const size_t half = buffer.size() / 2;
  for (;;) {
    const ssize_t na = readFull(a, buffer.data(), half);
    const ssize_t nb = readFull(b, buffer.data() + half, half);
    if (na < 0 || na != nb) return false;
    if (na == 0) return true;
    if (std::memcmp(buffer.data(), buffer.data() + half, static_cast<size_t>(na)) != 0)
      return false;
  }
}

// What stands at a target's name, looked at once through its folder. A
// regular file is held open, checked to be the very file looked at (the
// same file, owner and type), so that every later look at it, and the
// copy kept of it, read that file, whatever the name comes to hold.
struct tStanding {
  bool present = false;
  struct stat st;
  fileDescriptor file;  // open when st is a regular file's
};
void lookAt(int dir, const std::string& target, tStanding& now) {
  const std::string name = leaf(target);
  // Someone who changes the name between the look and the open makes
  // the look start again; one who keeps changing it fails the copy.
  for (int tries = 0; tries < 4; ++tries) {
    now.file.reset();
    now.present = ::fstatat(dir, name.c_str(), &now.st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!now.present) {
      if (errno == ENOENT) return;
      throw palException(tavi::pal::cERR_FILE_ATTRIBUTES, lastError());
    }
    if (!S_ISREG(now.st.st_mode)) return;
    now.file.reset(::openat(dir, name.c_str(),
                            O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    struct stat opened;
    if (now.file.isOpen() && ::fstat(now.file.get(), &opened) == 0 && S_ISREG(opened.st_mode) &&
        opened.st_dev == now.st.st_dev && opened.st_ino == now.st.st_ino &&
        opened.st_uid == now.st.st_uid) {
      now.st = opened;
      return;
    }
  }
  now.file.reset();
  throw palException(tavi::pal::cERR_FILE_OPENREAD, EAGAIN);
}

// True when target is a regular file of its own (no other name) and the
// copy of source would be no different: the same bytes, permission bits (a
// copy gets no set-id or sticky bits), owner and group.
bool holdsAlready(int source, const tStanding& target, const tNewFile& folder,
                  std::vector<char>& buffer) {
  const struct stat& t = target.st;
  struct stat s;
  if (!target.file.isOpen() || t.st_nlink != 1 || t.st_uid != folder.uid ||
      t.st_gid != folder.gid || ::fstat(source, &s) != 0 ||
      (s.st_mode & 0777) != (t.st_mode & 07777))
    return false;
  return sameBytes(source, target.file.get(), buffer);
}

// True when the file at path, never through a link, is a regular file of
// the recorded size and checksum: only such a file is the product's own.
// A record of a file not placed yet matches nothing. Opened without
// waiting and checked on the descriptor, so a FIFO or device in its place
// neither blocks nor counts.
bool holdsRecord(int fd, const tWritten& record, std::vector<char>& buffer) {
  if (record.size < 0) return false;
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != record.size ||
      ::lseek(fd, 0, SEEK_SET) != 0)
    return false;
  try {
    return copyBytes(fd, -1, buffer).crc == record.crc;
  } catch (const palException&) {
    return false;
  }
}
bool holdsRecord(const std::string& path, const tWritten& record, std::vector<char>& buffer) {
  fileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  return holdsRecord(fd.get(), record, buffer);
}
bool holdsRecord(const pmPackageConfFile& file, std::vector<char>& buffer) {
  return holdsRecord(file.getSource(), tWritten{file.getCRC(), file.getFileSize()}, buffer);
}

// True when nothing at all is at path: a recorded file that is gone.
bool nothingAt(const char* path) {
  struct stat st;
  return ::lstat(path, &st) != 0 && errno == ENOENT;
}

std::string withoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Makes path with its missing parents (0755 at most: a folder others may
// write would be refused by the next operation) and records each folder
// made in made, parents first. Every folder on the way, found, made, or
// put there by someone else meanwhile, is checked as it is met (see
// makeTrustedFolders). Throws the OS error, or pmUntrustedPath.
// Returns the folder made, held open (an empty path is the working folder).
tFolderFd makeFolders(const std::string& path, pmPackageConf* made) {
  auto folder = std::make_shared<fileDescriptor>();
  if (path.empty()) {
    folder->reset(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder->isOpen()) throw palException(tavi::pal::cERR_DIR_CREATE, lastError());
    return folder;
  }
  pmFolderMaking how;
  how.mode = 0755;
  if (made != nullptr)
    how.made = [made](const std::string& folder) { made->addFolder(pmUtil::absolutePath(folder)); };
  unsigned osError = 0;
  const pmPathTrust trust = makeTrustedFolders(withoutTrailingSeparators(path), how, osError, *folder);
  if (!trust.trusted()) throw pmUntrustedPath(trust);
  if (osError != 0) throw palException(tavi::pal::cERR_DIR_CREATE, osError);
  return folder;
}

// Names something is set aside under: none the operation puts anything at.
using tTakenName = std::function<bool(const std::string& path)>;

// The first free name for a kept copy of target, in its folder dir: the
// target followed by "-tpm-changed", then "-tpm-changed-2" and so on.
std::string freeKeepName(int dir, const std::string& target, const tTakenName& taken) {
  const std::string base = target + s_pszChangedSuffix;
  if (!existsIn(dir, base) && !taken(base)) return base;
  for (unsigned n = 2;; ++n) {
    const std::string name = base + "-" + std::to_string(n);
    if (!existsIn(dir, name) && !taken(name)) return name;
  }
}

// Paths a package names must stay inside the unpacked package or the
// target directory.
bool isPackagePath(const std::string& path) {
  return pmUtil::isConfinedRelativePath(path.c_str()) && path.back() != '/';
}

// ---- removal of empty directories -----------------------------------------

// The path with links, "." and ".." resolved, when it exists; otherwise
// with repeated and trailing separators dropped.
std::string canonical(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real != nullptr) {
    std::string out = real;
    std::free(real);
    return out;
  }
  std::string out;
  for (char c : path)
    if (c != '/' || out.empty() || out.back() != '/') out += c;
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

bool isSameOrAncestor(const std::string& dir, const std::string& of) {
  if (dir == "/" || dir == of) return true;
  return of.size() > dir.size() && of.compare(0, dir.size(), dir) == 0 && of[dir.size()] == '/';
}

int openDirNoFollow(int parent, const char* name) {
  return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Removes the empty directories below the open directory fd, deepest
// first; false at the first that cannot go. A link is an entry like a file:
// never followed, so nothing outside the tree is touched through it.
bool removeEmptyBelow(int fd, const std::string& path) {
  std::vector<std::string> subdirs;
  fileadmin::fsDirEnum level;
  level.openNoFollow(fd, ".", path);
  fileadmin::fsFileInfo info;
  while (level.readEntry(info))
    if (info.isDirectory() && !info.isDotOrDotDot()) subdirs.push_back(info.fileName);
  for (const std::string& name : subdirs) {
    fileDescriptor sub(openDirNoFollow(fd, name.c_str()));
    if (sub.get() < 0 || !removeEmptyBelow(sub.get(), joinPath(path, name))) return false;
    if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0) return false;
  }
  return true;
}

// Folders that no package removal may take away, nor any of their ancestors.
std::vector<std::string> systemFolders() {
  std::string program, data;
  taviPMLib::determineOSProgramDir(program);
  taviPMLib::determineOSDataDir(data);
  return {program, data};
}

bool isKept(const std::string& path, const std::vector<std::string>& keep) {
  const std::string self = canonical(path);
  for (const std::string& k : keep)
    if (!k.empty() && isSameOrAncestor(self, canonical(k))) return true;
  return false;
}

// ---- paths of a new version taken by something else ----------------------

// The product's own things as its entry records them: its files (by path)
// and the folders its operations made.
struct ownThings {
  std::map<std::string, const pmPackageConfFile*> files;
  std::set<std::string> folders;

  explicit ownThings(const pmPackageConf& installed) {
    for (size_t i = 0; i < installed.getNoOfFiles(); ++i)
      files[installed.getFile(i)->getSource()] = installed.getFile(i);
    if (installed.recordsFolders())
      folders.insert(installed.getFolders().begin(), installed.getFolders().end());
  }
  // A file that holds what the entry records for its path: removing it
  // loses nothing of the user's.
  bool isOwnFile(const std::string& path, std::vector<char>& buffer) const {
    const auto it = files.find(pmUtil::absolutePath(path));
    return it != files.end() && holdsRecord(path, tWritten{it->second->getCRC(),
                                                           it->second->getFileSize()}, buffer);
  }
};

// True when the folder path (never through a link) holds only what is the
// product's own: files that hold their record, and folders it made.
bool holdsOnlyOwn(const std::string& path, const ownThings& own, std::vector<char>& buffer) {
  if (own.folders.count(pmUtil::absolutePath(path)) == 0) return false;
  fileDescriptor fd(openDirNoFollow(AT_FDCWD, path.c_str()));
  DIR* dir = fd.get() < 0 ? nullptr : ::fdopendir(fd.get());
  if (dir == nullptr) return false;
  fd.release();
  bool own_only = true;
  while (own_only) {
    const struct dirent* e = ::readdir(dir);
    if (e == nullptr) break;
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string inner = joinPath(path, name);
    struct stat st;
    if (::lstat(inner.c_str(), &st) != 0) {
      own_only = false;
    } else if (S_ISDIR(st.st_mode)) {
      own_only = holdsOnlyOwn(inner, own, buffer);
    } else {
      own_only = own.isOwnFile(inner, buffer);
    }
  }
  ::closedir(dir);
  return own_only;
}

// Removes the product's own files and made folders of the folder path,
// deepest first; the folder goes with them when it is then empty.
void removeOwnFolder(const std::string& path, const ownThings& own, std::vector<char>& buffer) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(path.c_str())) {
    while (const struct dirent* e = ::readdir(dir))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        names.push_back(e->d_name);
    ::closedir(dir);
  }
  for (const std::string& name : names) {
    const std::string inner = joinPath(path, name);
    struct stat st;
    if (::lstat(inner.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (own.folders.count(pmUtil::absolutePath(inner)) != 0) removeOwnFolder(inner, own, buffer);
    } else if (own.isOwnFile(inner, buffer)) {
      ::unlink(inner.c_str());
    }
  }
  ::rmdir(path.c_str());
}

// The nearest existing path at or above the parent of target; a folder
// there (or a link to one) is fine, anything else stands where the package
// needs a folder.
std::string blockingNonFolder(const std::string& target) {
  struct stat st;
  for (std::string at = pmUtil::parentFolder(target); !at.empty() && at != "/";
       at = pmUtil::parentFolder(at)) {
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) continue;
      return "";
    }
    if (S_ISDIR(st.st_mode) || (::stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) return "";
    return at;
  }
  return "";
}

// The paths an operation places things at right after a removal: its
// files, and the folders it makes.
class placedPaths {
 public:
  explicit placedPaths(const std::vector<std::string>* paths) {
    if (paths == nullptr) return;
    for (const std::string& path : *paths)
      m_Paths.insert(withoutTrailingSeparators(pmUtil::absolutePath(path)));
  }
  // True when path is placed, or is a folder on the way to one.
  bool leadsTo(const std::string& path) const {
    const std::string self = withoutTrailingSeparators(pmUtil::absolutePath(path));
    if (m_Paths.count(self) != 0) return true;
    const std::string below = self == "/" ? self : self + "/";
    const auto it = m_Paths.lower_bound(below);
    return it != m_Paths.end() && it->compare(0, below.size(), below) == 0;
  }

 private:
  std::set<std::string> m_Paths;
};

// True when the folder path holds nothing but some of the folders in only.
bool holdsOnly(const std::string& path, const std::set<std::string>& only) {
  fileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.isOpen() && pmUtil::folderHoldsOnly(fd.get(), [&](const char* name) {
           return only.count(joinPath(path, name)) != 0;
         });
}

}  // namespace

unsigned taviPMLib::evalInstallDir(const tParamValues& values, const pmPackageConf& conf,
                                   const char* id, std::string& out, pmLibCallback* cb) const {
  TAVI_TRACE(trc, "taviPMLib", "evalInstallDir");
  std::set<std::string> seen;
  return evalDir(*this, conf, id,
                 [&](const char* param, std::string& value) {
                   const pmPackageParamValue* found = values.lookup(param);
                   if (found != nullptr) value = found->getValueAPI();
                   return found != nullptr;
                 },
                 seen, out, cb);
}

unsigned taviPMLib::evalFileTarget(const tParamValues& values, const pmPackageConf& conf,
                                   const pmPackageConfFile& file, std::string& target,
                                   pmLibCallback* cb) const {
  target.clear();
  const std::string relative = pmUtil::belowFirstComponent(file.getSource());
  if (!isPackagePath(relative)) return 0;
  std::string dir;
  const unsigned rc = evalInstallDir(values, conf, file.getTargetDir(), dir, cb);
  if (rc == 0) target = joinPath(dir, relative);
  return rc;
}

unsigned taviPMLib::evalInstalledDir(const pmPackageConf& conf, const char* id,
                                     std::string& out, pmLibCallback* cb) const {
  TAVI_TRACE(trc, "taviPMLib", "evalInstalledDir");
  std::set<std::string> seen;
  return evalDir(*this, conf, id,
                 [&](const char* param, std::string& value) {
                   const pmPackageConfParam* found = conf.getParams().lookup(param);
                   if (found != nullptr) value = found->getValue();
                   return found != nullptr;
                 },
                 seen, out, cb);
}

unsigned taviPMLib::createDirectories(const tParamValues& values, const pmPackageConf& conf,
                                      pmLibCallback* cb, pmPackageConf* made) {
  TAVI_TRACE(trc, "taviPMLib", "createDirectories");
  for (size_t i = 0; i < conf.getNoOfDirs(); ++i) {
    std::string path;
    unsigned rc = evalInstallDir(values, conf, conf.getDir(i)->getId(), path, cb);
    if (rc != 0) return rc;
    if (path.empty()) continue;  // the working directory exists
    try {
      makeFolders(path, made);
    } catch (const pmUntrustedPath& e) {
      return reportUntrusted(e.trust, cb);
    } catch (const palException& e) {
      report(cb, "ErrorCreatingTargetDir", {pmFailureText(e), path});
      trc << trace::error << "Error " << e.osError << " creating build target directory " << path;
      trc.insertEndSection();
      return pmFailureCode(e);
    }
  }
  return 0;
}

unsigned taviPMLib::copyFiles2Install(const tParamValues& values, const pmPackageConf& conf,
                                      const char* unpackDir, pmPackageConf& record,
                                      pmLibCallback* cb, const tBeforePlacing& beforePlacing,
                                      const pmPackageConf* installed) {
  TAVI_TRACE(trc, "taviPMLib", "copyFiles2Install");
  report(cb, "CopyingFiles");
  const std::string unpacked = unpackDir != nullptr ? unpackDir : "";
  // Two files of the package on one target: the second would replace the
  // first, taking the first for the backup of what was there before and
  // leaving a record that no longer matches. Refused before any copy.
  std::set<std::string> targets;
  for (size_t i = 0; i < conf.getNoOfFiles(); ++i) {
    std::string target;
    const unsigned rc = evalFileTarget(values, conf, *conf.getFile(i), target, cb);
    if (rc != 0) return rc;
    if (target.empty()) continue;  // refused below
    if (!targets.insert(target).second) {
      report(cb, "ErrorOperationFailed",
             {"copying files", "two files of the package go to " + target});
      return cFailed;
    }
  }
  // The product's own files as its entry records them, placed: one that
  // holds its record, or what the package holds, is replaced without a backup.
  std::map<std::string, tWritten> own;
  for (size_t i = 0; installed != nullptr && i < installed->getNoOfFiles(); ++i) {
    const pmPackageConfFile* file = installed->getFile(i);
    if (file->getFileSize() >= 0)
      own[file->getSource()] = tWritten{file->getCRC(), file->getFileSize()};
  }
  const size_t batchFiles = std::max(cBatchFiles, conf.getNoOfFiles() / cBatchesPerPackage);
  std::vector<char> buffer(cCopyBlock);
  pendingFiles pending;
  // The folders made so far, held open, with what a new file in each gets.
  struct tHeldFolder {
    tFolderFd fd;
    tNewFile probe;
  };
  std::map<std::string, tHeldFolder> folders;
  // Puts the pending files in place; 0 or the error value after a report.
  auto commit = [&]() -> unsigned {
    try {
      return pending.commit(record, beforePlacing);
    } catch (const palException& e) {
      const pendingFiles::tEntry& failed = pending.failed();
      report(cb, "ErrorCopyingFile", {pmFailureText(e), failed.source, failed.target});
      trc << trace::error << "Error " << e.osError << " putting " << shownPath(failed.source)
          << " in place of " << failed.target;
      trc.insertEndSection();
      return pmFailureCode(e);
    }
  };
  // A failure leaves the files before it in place, as one by one would.
  auto stop = [&](unsigned rc) -> unsigned {
    const unsigned committed = commit();
    return committed != 0 ? committed : rc;
  };

  for (size_t i = 0; i < conf.getNoOfFiles(); ++i) {
    const pmPackageConfFile* file = conf.getFile(i);
    const std::string source = file->getSource();
    const std::string stored = *file->getStorageRef() ? file->getStorageRef() : source;
    const std::string relative = pmUtil::belowFirstComponent(source);
    // A package names paths below its own folder and below its directories.
    if (!isPackagePath(source) || !isPackagePath(stored) || !isPackagePath(relative)) {
      report(cb, "ErrorOperationFailed",
             {"copying files", "the package path " + (isPackagePath(stored) ? source : stored) +
                                   " leads out of the package's folders"});
      trc << trace::error << "Refused package path " << source << " stored as " << stored;
      trc.insertEndSection();
      return stop(cFailed);
    }
    const std::string sourcePath = joinPath(unpacked, stored);

    std::string target;
    unsigned rc = evalFileTarget(values, conf, *file, target, cb);
    if (rc != 0) return stop(rc);
    const std::string backup = target + s_pszBackupSuffix;
    // A file that an earlier pending one replaces or backs up is read or
    // written only once that one is in place.
    if (pending.involves(target) || pending.involves(backup) || pending.involves(sourcePath) ||
        pending.size() >= batchFiles) {
      rc = commit();
      if (rc != 0) return rc;
    }

    std::string parent;
    fileadmin::getFilePath(target.c_str(), parent);
    auto folder = folders.find(parent);
    if (folder == folders.end() && folders.size() >= cHeldFolders) {
      rc = commit();
      if (rc != 0) return rc;
      folders.clear();
    }
    tFolderFd held;
    try {
      held = folder != folders.end() ? folder->second.fd : makeFolders(parent, &record);
    } catch (const pmUntrustedPath& e) {
      return stop(reportUntrusted(e.trust, cb));
    } catch (const palException& e) {
      report(cb, "ErrorCreatingTargetDir", {pmFailureText(e), parent});
      trc << trace::error << "Error " << e.osError << " creating build target directory "
          << parent;
      trc.insertEndSection();
      return stop(pmFailureCode(e));
    }

    pendingFiles::tEntry entry{sourcePath, target, "", "", "",
                               pmPackageConfFile(target.c_str(), file->getTargetDir(), 0, 0,
                                                 nullptr),
                               held};
    const int dir = held->get();
    try {
      // Only the first backup is made: it holds what was there before the
      // product, which a later install must not overwrite.
      // Copies of replaced files never keep set-id bits: an old privileged
      // program must not stay runnable under another name.
      tWritten written, kept;
      const auto recorded = own.find(pmUtil::absolutePath(target));
      if (folder == folders.end())
        folder = folders.emplace(parent, tHeldFolder{held, probeFolder(dir, target)}).first;
      // What stands at the target is looked at once: every decision below,
      // and the copy kept of it, are about that one file.
      tStanding now;
      lookAt(dir, target, now);
      inputFile source(sourcePath);
      // The product's own file that already is what the copy would make:
      // nothing to write, so a repair needs no room beside it.
      if (recorded != own.end() && holdsAlready(source.fd(), now, folder->second.probe, buffer)) {
        record.addFile(pmPackageConfFile(pmUtil::absolutePath(target).c_str(),
                                         file->getTargetDir(), recorded->second.crc,
                                         recorded->second.size, nullptr));
        continue;
      }
      const struct stat& old = now.st;
      const bool present = now.present && !S_ISDIR(old.st_mode);
      const int oldFd = now.file.get();
      // A file that holds what the entry records for its path, an earlier
      // version's or a stopped operation's, is the product's own and goes
      // without a copy; only one that matches no record is the user's.
      const bool ownFile = present && S_ISREG(old.st_mode) && recorded != own.end() &&
                           holdsRecord(oldFd, recorded->second, buffer);
      const bool replacing = present && S_ISREG(old.st_mode) && !ownFile &&
                             !(recorded != own.end() && sameBytes(oldFd, source.fd(), buffer));
      // Set-aside names are never where the package puts a file, nor where
      // a file of this batch goes or is kept.
      const tTakenName taken = [&](const std::string& path) {
        return targets.count(path) != 0 || pending.involves(path);
      };
      const bool backupOurs = !taken(backup);
      const bool backupFree = backupOurs && !existsIn(dir, backup);
      // A link, FIFO or device of the user's is kept as it is, under the
      // backup's name or, when that is taken, the name of a kept copy. It
      // never was a file of the product.
      struct stat saved;
      const bool keptAlready = present && backupOurs &&
                               ::fstatat(dir, leaf(backup).c_str(), &saved, AT_SYMLINK_NOFOLLOW) == 0 &&
                               saved.st_dev == old.st_dev && saved.st_ino == old.st_ino;
      if (present && !S_ISREG(old.st_mode) && !keptAlready) {
        entry.backup = backupFree ? backup : freeKeepName(dir, target, taken);
        entry.backupTemp = linkItselfAs(dir, target, old, copyName(target, 'b'));
        entry.backupIsFile = false;
        report(cb, s_pszNotOwnKeptAs, {target, entry.backup});
      } else if (replacing && backupFree) {
        entry.backupTemp = placeBeside(oldFd, old, "", dir, copyName(target, 'b'), backup, nullptr,
                                       buffer, kept, 01777);
        entry.backup = backup;
        // The product's file changed by the user, or one that never was the
        // product's: they learn where their version went.
        report(cb, recorded != own.end() ? s_pszChangedKeptAs : s_pszNotOwnKeptAs,
               {target, backup});
      }
      // Nor do installed files get set-id or sticky bits from the package:
      // unpacking drops them, and a file that has them was not unpacked here.
      {
        struct stat src;
        if (::fstat(source.fd(), &src) != 0)
          throw palException(tavi::pal::cERR_FILE_ATTRIBUTES, lastError());
        entry.temp = placeBeside(source.fd(), src, sourcePath, dir, copyName(target, 'n'), target,
                                 &folder->second.probe, buffer, written, 0777);
      }
      fileDescriptor placed(ownFile || replacing ? openIn(dir, entry.temp) : -1);
      // The entry is about to record the new bytes for this path: the own
      // file that differs goes first, so that a kill before its rename
      // leaves nothing the entry takes for the user's.
      if (ownFile && !sameBytes(oldFd, placed.get(), buffer)) {
        struct stat still;
        if (::fstatat(dir, leaf(target).c_str(), &still, AT_SYMLINK_NOFOLLOW) == 0 &&
            still.st_dev == old.st_dev && still.st_ino == old.st_ino &&
            ::unlinkat(dir, leaf(target).c_str(), 0) != 0 && errno != ENOENT)
          throw palException(tavi::pal::cERR_FILE_WRITE, lastError());
      }
      entry.recorded = pmPackageConfFile(pmUtil::absolutePath(target).c_str(),
                                         file->getTargetDir(), written.crc, written.size, nullptr);
      // The first backup is taken: content that differs from the new file
      // and from the backup (the user's edit) would be lost, so it is kept
      // beside the backup. The user learns where either way; a file that
      // matches no record of the product never was its file.
      if (replacing && entry.backup.empty() && !sameBytes(oldFd, placed.get(), buffer)) {
        const bool changedOwn = recorded != own.end();
        fileDescriptor backupFd(backupOurs ? openIn(dir, backup) : -1);
        if (!sameBytes(oldFd, backupFd.get(), buffer)) {
          const std::string keep = freeKeepName(dir, target, taken);
          entry.backupTemp = placeBeside(oldFd, old, "", dir, copyName(target, 'b'), keep, nullptr,
                                         buffer, kept, 01777);
          entry.backup = keep;
          report(cb, changedOwn ? "WarnKeepingChangedFile" : s_pszNotOwnKeptAs, {target, keep});
        } else {
          report(cb, changedOwn ? s_pszChangedKeptAs : s_pszNotOwnKeptAs, {target, backup});
        }
      }
    } catch (const palException& e) {
      if (!entry.backupTemp.empty()) ::unlinkat(dir, leaf(entry.backupTemp).c_str(), 0);
      if (!entry.temp.empty()) ::unlinkat(dir, leaf(entry.temp).c_str(), 0);
      report(cb, "ErrorCopyingFile", {pmFailureText(e), sourcePath, target});
      trc << trace::error << "Error " << e.osError << " copying file " << shownPath(sourcePath)
          << " to target " << target << " for identifier " << file->getId();
      trc.insertEndSection();
      return stop(pmFailureCode(e));
    }
    pending.add(std::move(entry));
  }
  return commit();
}

unsigned taviPMLib::removeFilesFromInstall(const tParamValues& /*values*/,
                                           const pmPackageConf& conf, pmLibCallback* cb,
                                           const std::vector<std::string>* placedNext) {
  TAVI_TRACE(trc, "taviPMLib", "removeFilesFromInstall");
  const placedPaths next(placedNext);
  unsigned result = 0;
  removeStaleCopies(conf);
  std::set<std::string> dirs;
  std::vector<char> buffer(cCopyBlock);
  heldFolders held;
  for (size_t i = 0; i < conf.getNoOfFiles(); ++i) {
    const pmPackageConfFile* file = conf.getFile(i);
    dirs.insert(file->getTargetDir());
    const int dir = held.of(file->getSource());
    const fileDescriptor installed(dir < 0 ? -1 : openIn(dir, file->getSource()));
    if (!holdsRecord(installed.get(), tWritten{file->getCRC(), file->getFileSize()}, buffer)) {
      // Only what stays is named: not a path that holds nothing, nor one of
      // a file never placed (whatever is there is someone else's).
      // One the operation replaces next, or sets aside for a folder, the
      // later step names with where the user's version goes.
      if (file->getFileSize() >= 0 && !nothingAt(file->getSource()) &&
          !next.leadsTo(file->getSource()))
        report(cb, "WarnNotRemovingChangedFile", {file->getSource()});
      continue;
    }
    if (::unlinkat(dir, leaf(file->getSource()).c_str(), 0) != 0 && errno != ENOENT) {
      const unsigned err = lastError();
      trc << trace::warn << "Original File " << file->getSource()
          << " could not be deleted - error code: " << err;
      trc.insertEndSection();
      // A product file that stays unseen would outlive its entry untracked.
      report(cb, "ErrorOperationFailed", {std::string("removing the file ") + file->getSource(),
                                          "error " + std::to_string(err)});
      if (result == 0) result = err != 0 ? err : cFailed;
    }
  }
  if (conf.recordsFolders()) {
    // Only the folders the product's operations made go; a folder that was
    // there before stays, empty or not.
    std::vector<std::string> kept;
    removeMadeFolders(conf.getFolders(), &kept);
    // Named only where something is kept: not a folder the operation puts
    // things in next, nor one that holds only folders that stay.
    const std::set<std::string> staying(kept.begin(), kept.end());
    for (const std::string& path : kept)
      if (!next.leadsTo(path) && !holdsOnly(path, staying))
        report(cb, s_pszKeptDirWarning, {path});
    return result;
  }
  for (size_t i = 0; i < conf.getNoOfDirs(); ++i) dirs.insert(conf.getDir(i)->getId());

  // The folders the system's fixed-value parameters named stay, whatever
  // directory of the package lies on them.
  std::vector<std::string> keep;
  const tConfParams& params = conf.getParams();
  for (size_t i = 0; i < params.size(); ++i) {
    const pmPackageConfParam::eFixedValueType type = params[i].getFixedValueType();
    if (type == pmPackageConfParam::cFIXED_OSPROGRAMDIR ||
        type == pmPackageConfParam::cFIXED_OSDATADIR)
      keep.push_back(params[i].getValue());
  }
  for (const std::string& id : dirs) {
    std::string path;
    evalInstalledDir(conf, id.c_str(), path, cb);  // a failure leaves path empty
    if (!removeSubDirs(path.c_str(), keep) && !next.leadsTo(path))
      report(cb, "ErrorRemovingDir", {path});
  }
  return result;
}

void taviPMLib::removeStaleCopies(const pmPackageConf& entry) {
  heldFolders held;
  for (size_t i = 0; i < entry.getNoOfFiles(); ++i) {
    const std::string path = entry.getFile(i)->getSource();
    const int dir = held.of(path);
    if (dir < 0) continue;
    for (char tag : cCopyTags) removeStaleCopy(dir, copyName(path, tag));
  }
}

void taviPMLib::removeMadeFolders(const std::vector<std::string>& folders,
                                  std::vector<std::string>* kept) {
  std::vector<std::string> order(folders);
  // Deepest first: a folder's own folders go before it.
  std::stable_sort(order.begin(), order.end(), [](const std::string& a, const std::string& b) {
    return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
  });
  const std::vector<std::string> system = systemFolders();
  heldFolders held;
  for (const std::string& path : order) {
    const std::string folder = withoutTrailingSeparators(path);
    const int dir = held.of(folder);
    struct stat st;
    if (dir < 0 || ::fstatat(dir, leaf(folder).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(st.st_mode) || isKept(path, system))
      continue;
    if (::unlinkat(dir, leaf(folder).c_str(), AT_REMOVEDIR) != 0 && kept != nullptr)
      kept->push_back(path);
  }
}

bool taviPMLib::removeSubDirs(const char* path) { return removeSubDirs(path, {}); }

bool taviPMLib::removeSubDirs(const char* path, const std::vector<std::string>& keep) {
  if (pmUtil::isAbsent(path)) return true;
  const std::string folder = withoutTrailingSeparators(path);
  heldFolders held;
  const int parent = held.of(folder);
  struct stat st;
  if (parent < 0 || ::fstatat(parent, leaf(folder).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return parent < 0 ? ::lstat(path, &st) != 0 && errno == ENOENT : errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return false;  // a link or a file in its place stays
  std::vector<std::string> kept = systemFolders();
  kept.insert(kept.end(), keep.begin(), keep.end());
  if (isKept(path, kept)) return true;
  try {
    fileDescriptor dir(openDirNoFollow(parent, leaf(folder).c_str()));
    if (dir.get() < 0 || !removeEmptyBelow(dir.get(), path)) return false;
  } catch (const palException&) {
    return false;
  }
  return ::unlinkat(parent, leaf(folder).c_str(), AT_REMOVEDIR) == 0;
}

unsigned taviPMLib::planFiles2Install(const tParamValues& values, const pmPackageConf& conf,
                                      pmPackageConf& planned, pmLibCallback* cb) const {
  TAVI_TRACE(trc, "taviPMLib", "planFiles2Install");
  planned.recordFolders();
  std::set<std::string> seen;
  // Records the missing folders of path, parents first; each is looked at once.
  auto planFolders = [&](const std::string& path) {
    std::vector<std::string> missing;
    struct stat st;
    for (std::string at = withoutTrailingSeparators(path);
         !at.empty() && seen.insert(at).second &&
         (::stat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode));
         at = pmUtil::parentFolder(at))
      missing.push_back(at);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
      planned.addFolder(pmUtil::absolutePath(*it));
  };
  for (size_t i = 0; i < conf.getNoOfDirs(); ++i) {
    std::string path;
    const unsigned rc = evalInstallDir(values, conf, conf.getDir(i)->getId(), path, cb);
    if (rc != 0) return rc;
    planFolders(path);
  }
  for (size_t i = 0; i < conf.getNoOfFiles(); ++i) {
    const pmPackageConfFile* file = conf.getFile(i);
    std::string target, parent;
    const unsigned rc = evalFileTarget(values, conf, *file, target, cb);
    if (rc != 0) return rc;
    if (target.empty()) continue;  // the copy refuses it
    fileadmin::getFilePath(target.c_str(), parent);
    planFolders(parent);
    planned.addFile(pmPackageConfFile(pmUtil::absolutePath(target).c_str(),
                                      file->getTargetDir(), 0, cNotPlaced, nullptr));
  }
  return 0;
}

void taviPMLib::keptInstalledFiles(const pmPackageConf& installed, pmPackageConf& kept) {
  std::vector<char> buffer(cCopyBlock);
  for (size_t i = 0; i < installed.getNoOfFiles(); ++i) {
    const pmPackageConfFile* file = installed.getFile(i);
    if (holdsRecord(*file, buffer)) kept.addFile(*file);
  }
  if (!installed.recordsFolders()) return;
  kept.recordFolders();
  for (const std::string& folder : installed.getFolders()) kept.addFolder(folder);
}

uint32_t taviPMLib::checkTakenPlaces(const tParamValues& values, const pmPackageConf& conf,
                                     const pmPackageConf& installed,
                                     std::vector<std::string>& inTheWay,
                                     pmLibCallback* cb, std::set<std::string>* shipped) const {
  TAVI_TRACE(trc, "taviPMLib", "checkTakenPlaces");
  const ownThings own(installed);
  std::vector<char> buffer(cCopyBlock);
  std::set<std::string> seen;
  for (size_t i = 0; i < conf.getNoOfFiles(); ++i) {
    std::string target;
    if (evalFileTarget(values, conf, *conf.getFile(i), target, nullptr) != 0 || target.empty())
      continue;  // the steps that use it report it
    if (shipped != nullptr) shipped->insert(target);
    struct stat st;
    if (::lstat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      // The user's folder stays whole: nothing is removed before the
      // operation could finish.
      if (!holdsOnlyOwn(target, own, buffer)) {
        report(cb, "ErrorPathTakenByFolder", {target});
        trc << trace::error << "A folder with content not the product's own stands at " << target;
        trc.insertEndSection();
        return cFailed;
      }
      if (seen.insert(target).second) inTheWay.push_back(target);
      continue;
    }
    const std::string blocking = blockingNonFolder(target);
    if (!blocking.empty() && seen.insert(blocking).second) inTheWay.push_back(blocking);
  }
  return 0;
}

uint32_t taviPMLib::clearTakenPlaces(const std::vector<std::string>& inTheWay,
                                     const pmPackageConf& installed, pmLibCallback* cb,
                                     const std::set<std::string>& shipped) const {
  TAVI_TRACE(trc, "taviPMLib", "clearTakenPlaces");
  const ownThings own(installed);
  std::vector<char> buffer(cCopyBlock);
  heldFolders held;
  for (const std::string& path : inTheWay) {
    const int dir = held.of(path);
    struct stat st;
    if (dir < 0 || ::fstatat(dir, leaf(path).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      continue;  // gone with the old files
    if (S_ISDIR(st.st_mode)) {
      if (holdsOnlyOwn(path, own, buffer)) removeOwnFolder(path, own, buffer);
      continue;  // what stays, the copy reports
    }
    const auto recorded = own.files.find(pmUtil::absolutePath(path));
    const fileDescriptor standing(recorded == own.files.end() ? -1 : openIn(dir, path));
    if (recorded != own.files.end() &&
        holdsRecord(standing.get(),
                    tWritten{recorded->second->getCRC(), recorded->second->getFileSize()},
                    buffer)) {
      ::unlinkat(dir, leaf(path).c_str(), 0);
      continue;
    }
    // The user's file, link or FIFO keeps its content under the backup's
    // name, as one at a file's path does; a name taken meanwhile is never
    // written over.
    const std::string backup = path + s_pszBackupSuffix;
    const tTakenName taken = [&](const std::string& name) { return shipped.count(name) != 0; };
    const std::string keep =
        existsIn(dir, backup) || taken(backup) ? freeKeepName(dir, path, taken) : backup;
    if (::renameat2(dir, leaf(path).c_str(), dir, leaf(keep).c_str(), RENAME_NOREPLACE) != 0) {
      const unsigned err = lastError();
      report(cb, "ErrorCreatingTargetDir", {pmOsErrorText(err), path});
      trc << trace::error << "Error " << err << " setting " << path << " aside as " << keep;
      trc.insertEndSection();
      return err;
    }
    report(cb, "WarnSetAside", {path, keep});
  }
  return 0;
}
