// The directories and files of an installation: directory identifiers
// become paths, package files are put in place with a backup of what they
// replace and a checksum of what was written, and an installed product's
// files and empty directories are removed again.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "pal/crc32.h"
#include "pal/fileadmininfo.h"
#include "pal/fileadminops.h"
#include "pal/fileadminpath.h"
#include "pal/palexception.h"
#include "pal/trace.h"
#include "pmutil.h"
#include "tavipmlib.h"

using tavi::pal::palException;
namespace fileadmin = tavi::pal::fileadmin;
namespace trace = tavi::pal::trace;

namespace {

const unsigned cFailed = 0xFFFFFFFF;
const char s_pszBackupSuffix[] = "-tpm-backup";
const size_t cCopyBlock = 65536;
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

// A new file in the folder of a given path, owned with its descriptor until
// it is moved into place; a failure on the way leaves nothing behind. Its
// name does not grow with the target's, which may be as long as allowed.
class tempFile {
 public:
  explicit tempFile(const std::string& beside) {
    fileadmin::getFilePath(beside.c_str(), m_Path);
    m_Path += ".tpm-XXXXXX";
    m_Fd = ::mkostemp(&m_Path[0], O_CLOEXEC);
    if (m_Fd < 0) throw palException(tavi::pal::cERR_FILE_TEMPNAME, lastError());
  }
  ~tempFile() {
    if (m_Fd >= 0) ::close(m_Fd);
    if (!m_Kept) ::unlink(m_Path.c_str());
  }
  tempFile(const tempFile&) = delete;
  tempFile& operator=(const tempFile&) = delete;

  int fd() const { return m_Fd; }
  // Closes the file and renames it over target.
  void moveTo(const std::string& target) {
    int fd = m_Fd;
    m_Fd = -1;
    if (::close(fd) != 0) throw palException(tavi::pal::cERR_FILE_WRITE, lastError());
    if (::rename(m_Path.c_str(), target.c_str()) != 0)
      throw palException(tavi::pal::cERR_FILE_WRITE, lastError());
    m_Kept = true;
  }

 private:
  std::string m_Path;
  int m_Fd = -1;
  bool m_Kept = false;
};

class inputFile {
 public:
  explicit inputFile(const std::string& path) : m_Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (m_Fd < 0) throw palException(tavi::pal::cERR_FILE_OPENREAD, lastError());
  }
  ~inputFile() { ::close(m_Fd); }
  inputFile(const inputFile&) = delete;
  inputFile& operator=(const inputFile&) = delete;
  int fd() const { return m_Fd; }

 private:
  int m_Fd;
};

void copyBytes(int in, int out) {
  std::vector<char> buffer(cCopyBlock);
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw palException(tavi::pal::cERR_FILE_READ, lastError());
    if (n == 0) return;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) throw palException(tavi::pal::cERR_FILE_WRITE, w < 0 ? lastError() : ENOSPC);
      done += w;
    }
  }
}

// Puts a copy of source, with its permission bits, in place of target: the
// bytes go into a new file beside target, which is renamed over it once
// complete. A program running from target keeps its old file, and a failure
// leaves target as it was. A link at target is replaced, never written
// through.
void replaceWithCopy(const std::string& source, const std::string& target) {
  inputFile in(source);
  struct stat st;
  if (::fstat(in.fd(), &st) != 0) throw palException(tavi::pal::cERR_FILE_ATTRIBUTES, lastError());
  if (!S_ISREG(st.st_mode)) throw palException(tavi::pal::cERR_FILE_OPENREAD, EINVAL);
  tempFile out(target);
  copyBytes(in.fd(), out.fd());
  if (::fchmod(out.fd(), st.st_mode & 07777) != 0)
    throw palException(tavi::pal::cERR_FILE_ATTRIBUTES, lastError());
  if (::fsync(out.fd()) != 0) throw palException(tavi::pal::cERR_FILE_WRITE, lastError());
  out.moveTo(target);
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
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

class dirHandle {
 public:
  explicit dirHandle(int fd) : m_Fd(fd) {}
  ~dirHandle() {
    if (m_Fd >= 0) ::close(m_Fd);
  }
  dirHandle(const dirHandle&) = delete;
  dirHandle& operator=(const dirHandle&) = delete;
  int fd() const { return m_Fd; }

 private:
  int m_Fd;
};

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
    dirHandle sub(openDirNoFollow(fd, name.c_str()));
    if (sub.fd() < 0 || !removeEmptyBelow(sub.fd(), joinPath(path, name))) return false;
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
      report(cb, "ErrorCreatingTargetDir", {e.osError, path});
      trc << trace::error << "Error " << e.osError << " creating build target directory " << path;
      trc.insertEndSection();
      return e.osError;
    }
  }
  return 0;
}

unsigned taviPMLib::copyFiles2Install(const tParamValues& values, const pmPackageConf& conf,
                                      const char* unpackDir, pmPackageConf& record,
                                      pmLibCallback* cb) {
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
      return cFailed;
    }
    const std::string sourcePath = joinPath(unpacked, stored);

    std::string targetDir;
    unsigned rc = evalInstallDir(values, conf, file->getTargetDir(), targetDir, cb);
    if (rc != 0) return rc;
    const std::string target = joinPath(targetDir, relative);

    std::string parent;
    fileadmin::getFilePath(target.c_str(), parent);
    try {
      if (!parent.empty()) fileadmin::createDirectory(parent.c_str());
    } catch (const palException& e) {
      report(cb, "ErrorCreatingTargetDir", {e.osError, parent});
      trc << trace::error << "Error " << e.osError << " creating build target directory "
          << parent;
      trc.insertEndSection();
      return e.osError;
    }

    try {
      // Only the first backup is made: it holds what was there before the
      // product, which a later install must not overwrite.
      const std::string backup = target + s_pszBackupSuffix;
      fileadmin::fsFileInfo existing;
      if (fileadmin::fsFileInfo::getFileInfo(target.c_str(), existing) && !exists(backup))
        replaceWithCopy(target, backup);
      replaceWithCopy(sourcePath, target);
    } catch (const palException& e) {
      report(cb, "ErrorCopyingFile", {e.osError, sourcePath, target});
      trc << trace::error << "Error " << e.osError << " copying file " << sourcePath
          << " to target " << target << " for identifier " << file->getId();
      trc.insertEndSection();
      return e.osError;
    }

    uint32_t crc = 0;
    try {
      crc = tavi::pal::algo::createCRC32(target.c_str());
    } catch (const palException& e) {
      report(cb, "ErrorCreatingCRC", {e.osError, target});
      trc << trace::error << "Error " << e.osError << " creating checksum " << target;
      trc.insertEndSection();
      return e.osError;
    }
    struct stat st;
    const long long size = ::stat(target.c_str(), &st) == 0 ? st.st_size : 0;
    record.addFile(pmPackageConfFile(pmUtil::absolutePath(target).c_str(), file->getTargetDir(),
                                     crc, size, nullptr));
  }
  return 0;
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
                                          "error " + std::to_string(e.osError)});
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
    dirHandle dir(openDirNoFollow(AT_FDCWD, path));
    if (dir.fd() < 0 || !removeEmptyBelow(dir.fd(), path)) return false;
  } catch (const palException&) {
    return false;
  }
  return ::rmdir(path) == 0;
}
