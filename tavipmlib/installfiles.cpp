// The directories and files of an installation: directory identifiers
// become paths, package files are put in place with a backup of what they
// replace and a checksum of what was written, and an installed product's
// files and empty directories are removed again.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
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
#include "pmutil.h"
#include "tavipmlib.h"

using tavi::pal::palException;
namespace fileadmin = tavi::pal::fileadmin;
using tavi::pal::fileadmin::fileDescriptor;
namespace trace = tavi::pal::trace;

namespace {

const unsigned cFailed = 0xFFFFFFFF;
const char s_pszBackupSuffix[] = "-tpm-backup";
const char s_pszChangedSuffix[] = "-tpm-changed";
const size_t cCopyBlock = 1 << 20;
// Files put in place together; bounds what an install holds at a time.
const size_t cBatchFiles = 4096;
// Longer parent chains than this are refused: the walk recurses once per
// level, and a package could otherwise exhaust the stack with a long chain.
const size_t cMaxDirChain = 256;

// Finds the value of a parent parameter; false when there is none.
using tParamLookup = std::function<bool(const char* id, std::string& value)>;

std::string joinPath(const std::string& a, const std::string& b) {
  std::string out;
  fileadmin::appendPath(a.c_str(), b.c_str(), out);
  return out;
}

// A directory text is joined below its parent: one leading separator is
// dropped, as the join always does, and what remains must stay below. Only
// ".." (or a backslash, a separator to the join) can climb; "." and empty
// components are harmless and dropped, so "." names the parent itself.
bool directoryTextBelow(const char* text, std::string& relative) {
  std::string rest = text;
  if (!rest.empty() && fileadmin::isPathSeparator(rest[0])) rest.erase(0, 1);
  relative.clear();
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find('/', start);
    if (end == std::string::npos) end = rest.size();
    const std::string part = rest.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (!pmUtil::isSinglePathComponent(part.c_str())) return false;
    if (!relative.empty()) relative += '/';
    relative += part;
  }
  return true;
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
  if (seen.size() >= cMaxDirChain) {
    lib.report(cb, "ErrorOperationFailed",
               {std::string("evaluating the directory ") + id,
                "its chain of parent directories is longer than " + std::to_string(cMaxDirChain)});
    return cFailed;
  }
  if (!seen.insert(dir->getId()).second) {
    lib.report(cb, "ErrorOperationFailed",
               {std::string("evaluating the directory ") + id,
                "its chain of parent directories comes back to itself"});
    return cFailed;
  }
  std::string relative;
  if (!directoryTextBelow(dir->getDir(), relative)) {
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

// A new file in the folder of a given path, owned with its name until the
// name is handed on; a failure on the way leaves nothing behind. Its name
// does not grow with the target's, which may be as long as allowed.
class tempFile {
 public:
  explicit tempFile(const std::string& beside) {
    fileadmin::getFilePath(beside.c_str(), m_Pattern);
    m_Pattern += ".tpm-XXXXXX";
    create();
  }
  // Takes on a name made elsewhere: it goes again unless released.
  struct adopt {};
  tempFile(adopt, const std::string& path) : m_Path(path) {}
  ~tempFile() {
    if (m_Fd >= 0) ::close(m_Fd);
    if (!m_Path.empty()) ::unlink(m_Path.c_str());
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
  void create() {
    std::string path = m_Pattern;
    m_Fd = ::mkostemp(&path[0], O_CLOEXEC);
    if (m_Fd < 0) throw palException(tavi::pal::cERR_FILE_TEMPNAME, lastError());
    m_Path = path;
  }

  std::string m_Pattern;
  std::string m_Path;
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

// Learns what a new file in the folder of path gets by making one.
tNewFile probeFolder(const std::string& path) {
  tempFile probe(path);
  struct stat st;
  if (::fstat(probe.fd(), &st) != 0) throw palException(tavi::pal::cERR_FILE_ATTRIBUTES, lastError());
  return {st.st_dev, st.st_uid, st.st_gid};
}

unsigned randomSeed() {
  try {
    return std::random_device{}();
  } catch (const std::exception&) {
    // Names are tried until one is free: a weak seed costs attempts only.
    return static_cast<unsigned>(::getpid()) ^
           static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
}

// A new name beside target for the file source, which is open and described
// by src; empty when none could be made (the caller copies instead).
std::string linkBeside(const std::string& source, const struct stat& src,
                       const std::string& target) {
  static const char cLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 s_Random(randomSeed());
  std::string pattern;
  fileadmin::getFilePath(target.c_str(), pattern);
  pattern += ".tpm-XXXXXX";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = pattern;
    for (size_t i = path.size() - 6; i < path.size(); ++i)
      path[i] = cLetters[s_Random() % (sizeof cLetters - 1)];
    if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, path.c_str(), 0) != 0) {
      if (errno == EEXIST) continue;
      return std::string();
    }
    struct stat linked;
    // The name must lead to the file that was read, not to a link or another file.
    if (::lstat(path.c_str(), &linked) == 0 && linked.st_dev == src.st_dev &&
        linked.st_ino == src.st_ino)
      return path;
    ::unlink(path.c_str());
    return std::string();
  }
  return std::string();
}

// A complete copy of source, with its permission bits, under a new name
// beside target, to be renamed over it: a program running from target keeps
// its old file, and a failure leaves target as it was. A link at target is
// replaced, never written through. Where that is no different from a copy
// (folder tells what a new file there gets; null asks for a copy), the
// unpacked file itself takes the new name: owned alike, on the same file
// system, known under no other name, and not target itself. Returns the
// name; written tells what it holds.
std::string placeBeside(const std::string& source, const std::string& target,
                        const tNewFile* folder, std::vector<char>& buffer, tWritten& written,
                        mode_t keptBits = 07777) {
  inputFile in(source);
  struct stat st;
  if (::fstat(in.fd(), &st) != 0) throw palException(tavi::pal::cERR_FILE_ATTRIBUTES, lastError());
  if (!S_ISREG(st.st_mode)) throw palException(tavi::pal::cERR_FILE_OPENREAD, EINVAL);
  struct stat old;
  // The file itself goes in place only when it has no bits the copy drops.
  if (folder != nullptr && (st.st_mode & 07777 & ~keptBits) == 0 && st.st_nlink == 1 &&
      st.st_dev == folder->dev && st.st_uid == folder->uid && st.st_gid == folder->gid &&
      !(::lstat(target.c_str(), &old) == 0 && old.st_dev == st.st_dev && old.st_ino == st.st_ino)) {
    const std::string name = linkBeside(source, st, target);
    if (!name.empty()) {
      tempFile shared(tempFile::adopt(), name);
      written = copyBytes(in.fd(), -1, buffer);
      startWriteback(in.fd());
      return shared.release();
    }
  }
  tempFile out(target);
  written = copyBytes(in.fd(), out.fd(), buffer);
  if (::fchmod(out.fd(), st.st_mode & keptBits) != 0)
    throw palException(tavi::pal::cERR_FILE_ATTRIBUTES, lastError());
  startWriteback(out.fd());
  return out.release();
}

// Files written beside their targets and not yet in place. All reach the
// disk together before the first is renamed over its target, in the order
// they came; what is not yet in place when the batch ends is removed.
class pendingFiles {
 public:
  struct tEntry {
    std::string source;
    std::string target;
    std::string temp;
    std::string backup;      // empty when no backup is made
    std::string backupTemp;
    pmPackageConfFile recorded;
  };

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
  // Adds the records of the waiting files, as they will be once in place.
  void plan(pmPackageConf& planned) const {
    for (const tEntry& e : m_Entries) planned.addFile(e.recorded);
  }

  // Makes every file durable, then puts each in place, backup first, and
  // records it. On a failure the files before the failing one are in place
  // and recorded, failed() names it, and the rest are removed.
  void commit(pmPackageConf& record) {
    uint32_t err = 0;
    const size_t synced = syncAll(err);
    // Those before a failure go in place, as if one by one.
    place(synced, record);
    if (synced < m_Entries.size()) throw palException(tavi::pal::cERR_FILE_WRITE, err);
    m_Entries.clear();
    m_Names.clear();
    m_Done = 0;
  }

 private:
  // Puts the first count entries in place; m_Done ends on the one that
  // failed, or on count.
  void place(size_t count, pmPackageConf& record) {
    for (m_Done = 0; m_Done < count; ++m_Done) {
      tEntry& e = m_Entries[m_Done];
      if (!e.backupTemp.empty()) {
        moveTo(e.backupTemp, e.backup);
        e.backupTemp.clear();
      }
      moveTo(e.temp, e.target);
      e.temp.clear();
      record.addFile(e.recorded);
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
    const uint32_t rc = e.backupTemp.empty() ? 0 : syncFile(e.backupTemp);
    return rc != 0 ? rc : syncFile(e.temp);
  }
  static uint32_t syncFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return lastError();
    const uint32_t rc = ::fsync(fd) == 0 ? 0 : lastError();
    ::close(fd);
    return rc;
  }
  static void moveTo(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
      throw palException(tavi::pal::cERR_FILE_WRITE, lastError());
  }
  void discard() {
    for (const tEntry& e : m_Entries) {
      if (!e.backupTemp.empty()) ::unlink(e.backupTemp.c_str());
      if (!e.temp.empty()) ::unlink(e.temp.c_str());
    }
  }

  std::vector<tEntry> m_Entries;
  std::set<std::string> m_Names;
  size_t m_Done = 0;
};

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// True when the regular file at path holds what was written.
bool sameContent(const std::string& path, const tWritten& written, std::vector<char>& buffer) {
  inputFile in(path);
  struct stat st;
  if (::fstat(in.fd(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != written.size)
    return false;
  const tWritten read = copyBytes(in.fd(), -1, buffer);
  return read.size == written.size && read.crc == written.crc;
}

// True when target is a regular file of its own (no other name) that holds
// recorded, and the copy of source would be no different: the same content,
// permission bits (a copy gets no set-id or sticky bits), owner and group.
bool holdsAlready(const std::string& source, const std::string& target,
                  const tWritten& recorded, const tNewFile& folder, std::vector<char>& buffer) {
  struct stat t;
  if (::lstat(target.c_str(), &t) != 0 || !S_ISREG(t.st_mode) || t.st_nlink != 1 ||
      t.st_size != recorded.size || t.st_uid != folder.uid || t.st_gid != folder.gid)
    return false;
  inputFile in(source);
  struct stat s;
  if (::fstat(in.fd(), &s) != 0 || !S_ISREG(s.st_mode) || s.st_size != recorded.size ||
      (s.st_mode & 0777) != (t.st_mode & 07777))
    return false;
  const tWritten read = copyBytes(in.fd(), -1, buffer);
  return read.crc == recorded.crc && read.size == recorded.size &&
         sameContent(target, recorded, buffer);
}

// The first unused name for a kept copy of a changed file: the target
// followed by "-tpm-changed", then "-tpm-changed-2" and so on.
std::string freeKeepName(const std::string& target) {
  const std::string base = target + s_pszChangedSuffix;
  if (!exists(base)) return base;
  for (unsigned n = 2;; ++n) {
    const std::string name = base + "-" + std::to_string(n);
    if (!exists(name)) return name;
  }
}

// The text after the first separator of a package's source path: the path
// below the scanned root.
std::string belowFirstComponent(const std::string& source) {
  for (size_t i = 0; i < source.size(); ++i)
    if (fileadmin::isPathSeparator(source[i])) return source.substr(i + 1);
  return source;
}

// Paths a package names must stay inside the unpacked package or the
// target directory.
bool isPackagePath(const std::string& path) {
  return pmUtil::isConfinedRelativePath(path.c_str()) && path.back() != '/';
}

// The checksum of an installed file at removal, 0 when it cannot be read.
// Only a regular file is read: a FIFO or a device put in its place would
// block the removal or never end. Opened without waiting, then checked on
// the descriptor, so nothing can be swapped in between.
uint32_t installedFileCRC(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st;
  uint32_t crc = 0xFFFFFFFFu;
  bool readable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  std::vector<char> buffer(readable ? cCopyBlock : 0);
  while (readable) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      readable = n == 0;
      break;
    }
    crc = tavi::pal::algo::updateCRC32(crc, buffer.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  return readable ? crc ^ 0xFFFFFFFFu : 0;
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
                                      pmLibCallback* cb) {
  TAVI_TRACE(trc, "taviPMLib", "createDirectories");
  for (size_t i = 0; i < conf.getNoOfDirs(); ++i) {
    std::string path;
    unsigned rc = evalInstallDir(values, conf, conf.getDir(i)->getId(), path, cb);
    if (rc != 0) return rc;
    if (path.empty()) continue;  // the working directory exists
    try {
      fileadmin::createDirectory(path.c_str());
    } catch (const palException& e) {
      report(cb, "ErrorCreatingTargetDir", {pmFailureText(e), path});
      trc << trace::error << "Error " << e.osError << " creating build target directory " << path;
      trc.insertEndSection();
      return e.osError;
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
    const pmPackageConfFile* file = conf.getFile(i);
    const std::string relative = belowFirstComponent(file->getSource());
    if (!isPackagePath(relative)) continue;  // refused below
    std::string targetDir;
    unsigned rc = evalInstallDir(values, conf, file->getTargetDir(), targetDir, cb);
    if (rc != 0) return rc;
    const std::string target = joinPath(targetDir, relative);
    if (!targets.insert(target).second) {
      report(cb, "ErrorOperationFailed",
             {"copying files", "two files of the package go to " + target});
      return cFailed;
    }
  }
  // The product's own files as its entry records them: one that still
  // holds that content is replaced without a backup.
  std::map<std::string, tWritten> own;
  for (size_t i = 0; installed != nullptr && i < installed->getNoOfFiles(); ++i) {
    const pmPackageConfFile* file = installed->getFile(i);
    own[file->getSource()] = tWritten{file->getCRC(), file->getFileSize()};
  }
  std::vector<char> buffer(cCopyBlock);
  pendingFiles pending;
  // The folders made so far, with what a new file in each gets.
  std::map<std::string, tNewFile> folders;
  // Puts the pending files in place; 0 or the error value after a report.
  auto commit = [&]() -> unsigned {
    if (beforePlacing && pending.size() != 0) {
      pmPackageConf planned(record);
      pending.plan(planned);
      const unsigned rc = beforePlacing(planned);
      if (rc != 0) return rc;
    }
    try {
      pending.commit(record);
    } catch (const palException& e) {
      const pendingFiles::tEntry& failed = pending.failed();
      report(cb, "ErrorCopyingFile", {pmFailureText(e), failed.source, failed.target});
      trc << trace::error << "Error " << e.osError << " putting " << failed.source
          << " in place of " << failed.target;
      trc.insertEndSection();
      return e.osError;
    }
    return 0;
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
    const std::string relative = belowFirstComponent(source);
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

    std::string targetDir;
    unsigned rc = evalInstallDir(values, conf, file->getTargetDir(), targetDir, cb);
    if (rc != 0) return stop(rc);
    const std::string target = joinPath(targetDir, relative);
    const std::string backup = target + s_pszBackupSuffix;
    // A file that an earlier pending one replaces or backs up is read or
    // written only once that one is in place.
    if (pending.involves(target) || pending.involves(backup) || pending.involves(sourcePath) ||
        pending.size() >= cBatchFiles) {
      rc = commit();
      if (rc != 0) return rc;
    }

    std::string parent;
    fileadmin::getFilePath(target.c_str(), parent);
    auto folder = folders.find(parent);
    try {
      if (folder == folders.end() && !parent.empty()) fileadmin::createDirectory(parent.c_str());
    } catch (const palException& e) {
      report(cb, "ErrorCreatingTargetDir", {pmFailureText(e), parent});
      trc << trace::error << "Error " << e.osError << " creating build target directory "
          << parent;
      trc.insertEndSection();
      return stop(e.osError);
    }

    pendingFiles::tEntry entry{sourcePath, target, "", "", "",
                               pmPackageConfFile(target.c_str(), file->getTargetDir(), 0, 0,
                                                 nullptr)};
    try {
      // Only the first backup is made: it holds what was there before the
      // product, which a later install must not overwrite.
      // Copies of replaced files never keep set-id bits: an old privileged
      // program must not stay runnable under another name.
      fileadmin::fsFileInfo existing;
      tWritten written, kept;
      const auto recorded = own.find(pmUtil::absolutePath(target));
      if (folder == folders.end()) folder = folders.emplace(parent, probeFolder(target)).first;
      // The product's own file that already is what the copy would make:
      // nothing to write, so a repair needs no room beside it.
      if (recorded != own.end() &&
          holdsAlready(sourcePath, target, recorded->second, folder->second, buffer)) {
        record.addFile(pmPackageConfFile(pmUtil::absolutePath(target).c_str(),
                                         file->getTargetDir(), recorded->second.crc,
                                         recorded->second.size, nullptr));
        continue;
      }
      const bool replacing = fileadmin::fsFileInfo::getFileInfo(target.c_str(), existing) &&
                             existing.type == fileadmin::fsFileInfo::cTypeFile &&
                             !(recorded != own.end() &&
                               sameContent(target, recorded->second, buffer));
      if (replacing && !exists(backup)) {
        entry.backupTemp = placeBeside(target, backup, nullptr, buffer, kept, 01777);
        entry.backup = backup;
      }
      // Nor do installed files get set-id or sticky bits from the package:
      // unpacking drops them, and a file that has them was not unpacked here.
      entry.temp = placeBeside(sourcePath, target, &folder->second, buffer, written, 0777);
      entry.recorded = pmPackageConfFile(pmUtil::absolutePath(target).c_str(),
                                         file->getTargetDir(), written.crc, written.size, nullptr);
      // The first backup is taken: content that differs from the new file
      // (the user's edit) would be lost, so it is kept beside the backup.
      if (replacing && entry.backup.empty() && !sameContent(target, written, buffer)) {
        const std::string keep = freeKeepName(target);
        entry.backupTemp = placeBeside(target, keep, nullptr, buffer, kept, 01777);
        entry.backup = keep;
        report(cb, "WarnKeepingChangedFile", {target, keep});
      }
    } catch (const palException& e) {
      if (!entry.backupTemp.empty()) ::unlink(entry.backupTemp.c_str());
      report(cb, "ErrorCopyingFile", {pmFailureText(e), sourcePath, target});
      trc << trace::error << "Error " << e.osError << " copying file " << sourcePath
          << " to target " << target << " for identifier " << file->getId();
      trc.insertEndSection();
      return stop(e.osError);
    }
    pending.add(std::move(entry));
  }
  return commit();
}

unsigned taviPMLib::removeFilesFromInstall(const tParamValues& /*values*/,
                                           const pmPackageConf& conf, pmLibCallback* cb) {
  TAVI_TRACE(trc, "taviPMLib", "removeFilesFromInstall");
  unsigned result = 0;
  std::set<std::string> dirs;
  for (size_t i = 0; i < conf.getNoOfFiles(); ++i) {
    const pmPackageConfFile* file = conf.getFile(i);
    dirs.insert(file->getTargetDir());
    // Unreadable or gone: counts as changed unless recorded so.
    const uint32_t crc = installedFileCRC(file->getSource());
    if (crc != file->getCRC()) {
      report(cb, "WarnNotRemovingChangedFile", {file->getSource()});
      continue;
    }
    try {
      fileadmin::removeFile(file->getSource());
    } catch (const palException& e) {
      trc << trace::warn << "Original File " << file->getSource()
          << " could not be deleted - error code: " << e.osError;
      trc.insertEndSection();
      // A product file that stays unseen would outlive its entry untracked.
      report(cb, "ErrorOperationFailed", {std::string("removing the file ") + file->getSource(),
                                          "error " + pmFailureText(e)});
      if (result == 0) result = e.osError != 0 ? e.osError : cFailed;
    }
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
    if (!removeSubDirs(path.c_str(), keep)) report(cb, "ErrorRemovingDir", {path});
  }
  return result;
}

bool taviPMLib::removeSubDirs(const char* path) { return removeSubDirs(path, {}); }

bool taviPMLib::removeSubDirs(const char* path, const std::vector<std::string>& keep) {
  if (pmUtil::isAbsent(path)) return true;
  struct stat st;
  if (::lstat(path, &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return false;  // a link or a file in its place stays
  std::vector<std::string> kept = systemFolders();
  kept.insert(kept.end(), keep.begin(), keep.end());
  if (isKept(path, kept)) return true;
  try {
    fileDescriptor dir(openDirNoFollow(AT_FDCWD, path));
    if (dir.get() < 0 || !removeEmptyBelow(dir.get(), path)) return false;
  } catch (const palException&) {
    return false;
  }
  return ::rmdir(path) == 0;
}

unsigned taviPMLib::planFiles2Install(const tParamValues& values, const pmPackageConf& conf,
                                      pmPackageConf& planned, pmLibCallback* cb) const {
  TAVI_TRACE(trc, "taviPMLib", "planFiles2Install");
  for (size_t i = 0; i < conf.getNoOfFiles(); ++i) {
    const pmPackageConfFile* file = conf.getFile(i);
    const std::string relative = belowFirstComponent(file->getSource());
    if (!isPackagePath(relative)) continue;  // the copy refuses it
    std::string targetDir;
    const unsigned rc = evalInstallDir(values, conf, file->getTargetDir(), targetDir, cb);
    if (rc != 0) return rc;
    planned.addFile(pmPackageConfFile(pmUtil::absolutePath(joinPath(targetDir, relative)).c_str(),
                                      file->getTargetDir(), 0, 0, nullptr));
  }
  return 0;
}

void taviPMLib::keptInstalledFiles(const pmPackageConf& installed, pmPackageConf& kept) {
  for (size_t i = 0; i < installed.getNoOfFiles(); ++i) {
    const pmPackageConfFile* file = installed.getFile(i);
    struct stat st;
    if (::lstat(file->getSource(), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_size == file->getFileSize() && installedFileCRC(file->getSource()) == file->getCRC())
      kept.addFile(*file);
  }
}
