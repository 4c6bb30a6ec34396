#include "pal/fileadminwalk.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "pal/fileadminpath.h"
#include "pal/fileadminpattern.h"
#include "pal/trace.h"

namespace tavi {
namespace pal {
namespace fileadmin {

namespace {

// Keeps a directory on the walk's current path while its level runs.
class pathGuard {
 public:
  pathGuard(std::vector<std::pair<std::string, uint64_t>>& path, int fd) : m_Path(path) {
    struct stat st;
    if (::fstat(fd, &st) == 0)
      m_Path.emplace_back(std::to_string(static_cast<uint64_t>(st.st_dev)), st.st_ino);
    else
      m_Path.emplace_back(std::string(), 0);
  }
  ~pathGuard() { m_Path.pop_back(); }
  pathGuard(const pathGuard&) = delete;
  pathGuard& operator=(const pathGuard&) = delete;

 private:
  std::vector<std::pair<std::string, uint64_t>>& m_Path;
};

}  // namespace

std::string relativeTo(const std::string& base, const fsFileInfo& info) {
  // A full path no longer than base cannot be cut; its name is all we have.
  if (info.fullPath.size() <= base.size()) return info.fileName;
  return info.fullPath.substr(base.size());
}

treeWalker::treeWalker(const char* pattern, const findFileOptions& options, findFileCB& cb,
                       bool followLinks)
    : m_Pattern(pattern), m_Options(options), m_CB(cb), m_FollowLinks(followLinks) {}

bool treeWalker::run(const char* base, const char* dir) {
  std::string walkBase = base;
  fsFileInfo info;
  if (*dir != '\0') {
    if (!fsFileInfo::getFileInfo(dir, info)) throw palException(cERR_FILE_NOTFOUND, cNoOSError);
    if (!info.isDirectory() && !m_Options.directoriesOnly && matches(info))
      return reportTop(walkBase, info);
  }
  if (!walkBase.empty() && !isPathSeparator(walkBase.back())) walkBase += '/';
  fsDirEnum dirEnum;
  if (!openLevel(dirEnum, dir, nullptr, std::string())) return false;
  return walkLevel(walkBase, dirEnum);
}

// dir names a file: it is reported once and the walk is over either way.
bool treeWalker::reportTop(const std::string& base, const fsFileInfo& info) {
  m_CurrentDirFd = -1;
  m_CB.found(info, relativeTo(base, info).c_str());
  return false;
}

bool treeWalker::walkLevel(const std::string& base, fsDirEnum& dirEnum) {
  pathGuard onPath(m_Path, dirEnum.fd());
  fsFileInfo info;
  bool haveEntry = readEntry(dirEnum, info, true);
  while (haveEntry) {
    bool stop = false;
    if (info.isDirectory() && !info.isDotOrDotDot()) {
      if (m_Options.recursive && enterSubdirectory(base, dirEnum, info)) return true;
      if (matches(info)) stop = report(dirEnum, info, base);
    } else if (!m_Options.directoriesOnly && matches(info)) {
      stop = report(dirEnum, info, base);
    }
    haveEntry = readEntry(dirEnum, info, false);
    if (stop) return true;
  }
  return false;
}

bool treeWalker::openLevel(fsDirEnum& dirEnum, const std::string& dir, const fsDirEnum* parent,
                           const std::string& name) {
  try {
    if (parent != nullptr && !m_FollowLinks)
      dirEnum.openNoFollow(parent->fd(), name.c_str(), dir);
    else
      dirEnum.open(dir.c_str(), m_FollowLinks);
    return true;
  } catch (palException& e) {
    askToSkip(true, dir, e);
    return false;
  }
}

// A failing first entry skips the directory; a dangling link is stepped
// over wherever it is; any other failure after the first entry is thrown.
bool treeWalker::readEntry(fsDirEnum& dirEnum, fsFileInfo& info, bool first) {
  for (;;) {
    palException failure(cERR_OK);
    try {
      return dirEnum.readEntry(info);
    } catch (palException& e) {
      failure = e;
    }
    if (failure.error == cERR_DIR_STAT && isDangling(dirEnum, info)) {
      askToSkip(false, info.fullPath, failure);
      continue;
    }
    if (!first) throw failure;
    askToSkip(failure.error == cERR_DIR_OPEN || failure.osError == EIO, dirEnum.path(), failure);
    dirEnum.close();
    return false;
  }
}

bool treeWalker::isDangling(const fsDirEnum& dirEnum, const fsFileInfo& info) const {
  struct stat st;
  return ::fstatat(dirEnum.fd(), info.fileName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISLNK(st.st_mode);
}

bool treeWalker::isOnPath(const fsFileInfo& info) const {
  for (const identity& dir : m_Path)
    if (dir.second == info.inode && dir.first == info.device) return true;
  return false;
}

// Walks a subdirectory; true when a found call below asked to stop.
bool treeWalker::enterSubdirectory(const std::string& base, const fsDirEnum& parent,
                                   const fsFileInfo& info) {
  if (isOnPath(info)) {
    // A link back into the current path would make the walk endless.
    palException cycle(cERR_DIR_OPEN, ELOOP);
    askToSkip(false, info.fullPath, cycle);
    return false;
  }
  fsDirEnum subEnum;
  if (!openLevel(subEnum, info.fullPath, &parent, info.fileName)) return false;
  return walkLevel(base, subEnum);
}

bool treeWalker::report(const fsDirEnum& dirEnum, const fsFileInfo& info,
                        const std::string& base) {
  m_CurrentDirFd = dirEnum.fd();
  return m_CB.found(info, relativeTo(base, info).c_str());
}

bool treeWalker::matches(const fsFileInfo& info) const {
  return isMatchingPattern(info.fileName.c_str(), m_Pattern.c_str());
}

// Hands a failure the walk can step over to the callback, which decides.
void treeWalker::askToSkip(bool isError, const std::string& path, palException& e) {
  TAVI_TRACE(trc, "treeWalker", "askToSkip");
  trc << trace::warn << (isError ? "error " : "warn ") << e.error << " (" << e.osError
      << ") at " << path;
  trc.insertEndSection();
  bool rethrow = isError ? m_CB.error(path.c_str(), e) : m_CB.warn(path.c_str(), e);
  if (rethrow) throw palException(e);
}

}  // namespace fileadmin
}  // namespace pal
}  // namespace tavi
