#include "pal/fileadminremove.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "pal/fileadminops.h"
#include "pal/fileadminpattern.h"
#include "pal/fileadminwalk.h"
#include "pal/palexception.h"
#include "pal/trace.h"

namespace tavi {
namespace pal {
namespace fileadmin {

namespace {

// Removes each reported entry. Entries are removed relative to the
// directory the walk has open, so a path component swapped for a link
// after the walk passed it cannot redirect the removal.
class ffCB : public findFileCB {
 public:
  explicit ffCB(removeCB* cb) : m_CB(cb) {}
  void attach(const treeWalker* walker) { m_Walker = walker; }

  bool found(const fsFileInfo& info, const char* relativePath) override;
  // Unreadable directories are skipped; the removal goes on with the rest.
  bool error(const char*, palException&) override { return false; }
  bool warn(const char*, palException&) override { return false; }

 private:
  bool removeEntry(const fsFileInfo& info);
  bool removeAt(int dirFd, const fsFileInfo& info);

  removeCB* m_CB;
  const treeWalker* m_Walker = nullptr;
};

bool ffCB::found(const fsFileInfo& info, const char* relativePath) {
  if (info.isDotOrDotDot()) return false;
  if (m_CB != nullptr) {
    m_CB->beforeRemove(info, relativePath);
    if (!m_CB->confirmRemove(info)) return false;
  }
  bool removed = false;
  try {
    removed = removeEntry(info);
  } catch (palException& e) {
    if (m_CB != nullptr && m_CB->removeFailed(info)) throw palException(e);
    return false;
  }
  if (removed) return m_CB != nullptr && !m_CB->removed(info);
  if (m_CB != nullptr && m_CB->removeFailed(info))
    throw palException(cERR_FILE_REMOVESTOPPED, cNoOSError);
  return false;
}

bool ffCB::removeEntry(const fsFileInfo& info) {
  int dirFd = m_Walker->currentDirFd();
  if (dirFd >= 0) return removeAt(dirFd, info);
  // dir itself named a file: there is no open directory to act from.
  return info.isDirectory() ? removeDir(info.fullPath.c_str()) : removeFile(info.fullPath.c_str());
}

// As removeDir and removeFile, on the name inside the open directory.
bool ffCB::removeAt(int dirFd, const fsFileInfo& info) {
  if (info.isDirectory()) return ::unlinkat(dirFd, info.fileName.c_str(), AT_REMOVEDIR) == 0;
  if (::unlinkat(dirFd, info.fileName.c_str(), 0) == 0) return true;
  if (errno == ENOENT) return false;
  throw palException(cERR_FILE_REMOVE, static_cast<uint32_t>(errno));
}

}  // namespace

bool remove(const char* dir, const char* pattern, bool recursive, removeCB* cb) {
  if (dir == nullptr) return false;
  TAVI_TRACE(trc, "fileadmin", "remove");
  if (pattern == nullptr) pattern = "*";
  int second = findAdjacentWildcards(pattern);
  if (second >= 0) throw palException(cERR_FILE_PATTERN, static_cast<uint32_t>(second));
  findFileOptions options;
  options.recursive = recursive;
  ffCB removeEach(cb);
  treeWalker walker(pattern, options, removeEach, false);
  removeEach.attach(&walker);
  return walker.run(dir, dir);
}

}  // namespace fileadmin
}  // namespace pal
}  // namespace tavi
