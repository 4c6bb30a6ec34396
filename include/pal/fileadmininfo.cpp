/*
 * Turns the system's stat data into fsFileInfo records, either for one path or entry by entry for
 * an open directory. Both ways of opening a directory pass their new descriptor to adopt, and
 * readEntry then works on the stream stored there until the end of the listing closes it. On
 * either route the name fields are set before the stat fields, which come from fillFromStat.
 */
#include "pal/fileadmininfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "pal/fileadminpath.h"
#include "pal/palexception.h"

namespace tavi {
namespace pal {
namespace fileadmin {

namespace {

uint32_t typeOf(mode_t mode) {
  if (S_ISREG(mode)) return fsFileInfo::cTypeFile;
  if (S_ISDIR(mode)) return fsFileInfo::cTypeDirectory;
  if (S_ISCHR(mode)) return fsFileInfo::cTypeCharDevice;
  if (S_ISBLK(mode)) return fsFileInfo::cTypeBlockDevice;
  if (S_ISFIFO(mode)) return fsFileInfo::cTypePipe;
  if (S_ISLNK(mode)) return fsFileInfo::cTypeLink;
  if (S_ISSOCK(mode)) return fsFileInfo::cTypeSocket;
  return fsFileInfo::cTypeOther;
}

// Whole seconds only: the sub-second part is dropped on purpose.
datetime::dateTime wholeSeconds(time_t seconds) { return datetime::dateTime::fromUnix(seconds); }

void fillFromStat(const struct stat& st, fsFileInfo& info) {
  info.type = typeOf(st.st_mode);
  info.size = static_cast<uint64_t>(st.st_size);
  info.device = std::to_string(static_cast<uint64_t>(st.st_dev));
  info.inode = st.st_ino;
  info.linkCount = st.st_nlink;
  info.blockSize = static_cast<uint64_t>(st.st_blksize);
  info.blockCount = static_cast<uint64_t>(st.st_blocks);
  info.modificationTime = wholeSeconds(st.st_mtime);
  info.accessTime = wholeSeconds(st.st_atime);
  info.statusChangeTime = wholeSeconds(st.st_ctime);
}

}  // namespace

void fsFileInfo::clear() { *this = fsFileInfo(); }

bool fsFileInfo::getFileInfo(const char* path, fsFileInfo& info) {
  info.clear();
  // Set before stat, so a failed call still tells which path was meant: /a/b gives directory /a/,
  // name b and full path /a/b.
  getFilePath(path, info.directory);
  getFileName(path, info.fileName);
  appendPath(info.directory.c_str(), info.fileName.c_str(), info.fullPath);
  struct stat st;
  if (::stat(info.fullPath.c_str(), &st) != 0) return false;
  fillFromStat(st, info);
  return true;
}

// Takes over fd: once fdopendir succeeds, closedir releases it together with the stream.
void fsDirEnum::adopt(int fd, const char* path) {
  if (fd < 0) throw palException(cERR_DIR_OPEN, static_cast<uint32_t>(errno));
  m_Dir = ::fdopendir(fd);
  if (m_Dir == nullptr) {
    // Saved first because close may overwrite errno.
    uint32_t err = static_cast<uint32_t>(errno);
    ::close(fd);
    throw palException(cERR_DIR_OPEN, err);
  }
  m_Path = path;
}

void fsDirEnum::open(const char* path, bool followEntryLinks) {
  close();
  if (path == nullptr) throw palException(cERR_FILE_MISSINGPATH, cNoOSError);
  m_NoFollow = !followEntryLinks;
  adopt(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC), path);
}

void fsDirEnum::openNoFollow(int parentFd, const char* name, const std::string& path) {
  close();
  m_NoFollow = true;
  adopt(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), path.c_str());
}

int fsDirEnum::fd() const { return m_Dir == nullptr ? -1 : ::dirfd(m_Dir); }

void fsDirEnum::close() {
  if (m_Dir != nullptr) ::closedir(m_Dir);
  m_Dir = nullptr;
}

bool fsDirEnum::readEntry(fsFileInfo& info) {
  if (m_Dir == nullptr) throw palException(cERR_DIR_NOTOPEN, cNoOSError);
  // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
  // the two apart.
  errno = 0;
  struct dirent* entry = ::readdir(m_Dir);
  if (entry == nullptr) {
    if (errno != 0) throw palException(cERR_DIR_READ, static_cast<uint32_t>(errno));
    // A further call after the end throws cERR_DIR_NOTOPEN until a directory is opened again.
    close();
    return false;
  }
  info.clear();
  info.directory = m_Path;
  info.fileName = entry->d_name;
  appendPath(info.directory.c_str(), info.fileName.c_str(), info.fullPath);
  struct stat st;
  int flags = m_NoFollow ? AT_SYMLINK_NOFOLLOW : 0;
  // The name is looked up in the open directory itself, so the result does not depend on m_Path
  // still leading there. A failure leaves the stream open, and the next call goes on with the
  // following entry.
  if (::fstatat(::dirfd(m_Dir), entry->d_name, &st, flags) != 0)
    throw palException(cERR_DIR_STAT, static_cast<uint32_t>(errno));
  fillFromStat(st, info);
  return true;
}

}  // namespace fileadmin
}  // namespace pal
}  // namespace tavi
