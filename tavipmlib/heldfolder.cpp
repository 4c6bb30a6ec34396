/*
 * Opens, checks and removes files relative to a folder descriptor, and keeps one private folder
 * open for an operation. Checks are made with fstat on what was opened, so they hold for that
 * object whatever its name leads to later. In pmPrivateFolder, open() must succeed first: it
 * records the device and inode that removeName() compares.
 */
#include "heldfolder.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "pal/fileadminops.h"
#include "pal/filedescriptor.h"
#include "pmutil.h"

std::string pmHeldPath(int fd, const std::string& text) {
  const std::string view = "/proc/self/fd/" + std::to_string(fd);
  struct stat held, seen;
  // Device and inode together identify a file, so a match shows that the view leads to what fd
  // holds.
  if (::fstat(fd, &held) == 0 && ::stat(view.c_str(), &seen) == 0 && held.st_dev == seen.st_dev &&
      held.st_ino == seen.st_ino)
    return view;
  return text;
}

int pmOpenTrustedFileAt(int folder, const std::string& name) {
  tavi::pal::fileadmin::fileDescriptor fd(
      ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.isOpen()) return -1;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return -1;
  }
  // Mode 0644 passes; 0664 has the group write bit and is refused.
  if ((st.st_uid != 0 && st.st_uid != ::geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    errno = EPERM;
    return -1;
  }
  // O_NONBLOCK was needed only so that opening a FIFO could not hang; the caller gets a blocking
  // descriptor.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return -1;
  return fd.release();
}

unsigned pmRemoveFileAt(int folder, const std::string& name) {
  struct stat st;
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return static_cast<unsigned>(errno);
  if (S_ISDIR(st.st_mode)) return EISDIR;
  return ::unlinkat(folder, name.c_str(), 0) == 0 ? 0 : static_cast<unsigned>(errno);
}

unsigned pmPrivateFolder::open() {
  m_Fd.reset(::open(m_Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!m_Fd.isOpen()) return static_cast<unsigned>(errno);
  struct stat st;
  if (::fstat(m_Fd.get(), &st) != 0) return static_cast<unsigned>(errno);
  // 0700 leaves no bits under 077, while 0750 leaves 050 and is refused.
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) return EPERM;
  // A folder made a moment ago holds nothing: one that does is not it.
  if (!pmUtil::folderHoldsOnly(m_Fd.get(), [](const char*) { return false; })) return EPERM;
  m_Dev = st.st_dev;
  m_Ino = st.st_ino;
  // Without /proc the name is all there is.
  m_Path = pmHeldPath(m_Fd.get(), m_Name);
  return 0;
}

bool pmPrivateFolder::removeName() const {
  struct stat st;
  // A name already gone counts as removed.
  if (::lstat(m_Name.c_str(), &st) != 0) return errno == ENOENT;
  if (st.st_dev != m_Dev || st.st_ino != m_Ino) return true;
  return tavi::pal::fileadmin::removeDir(m_Name.c_str());
}
