#include "dblock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pal/fileadminpath.h"
#include "pmutil.h"
#include "pal/filedescriptor.h"

const char* const pmDbLock::s_pszLockFile = ".tpm-lock";

namespace {

using tavi::pal::fileadmin::fileDescriptor;

// Looks at the lock file again when it went or was replaced between two
// steps: an operation that made it for nothing removes it when it ends.
const int kLockTries = 16;

// The process id the holder wrote; 0 when the file holds none yet.
pid_t readHolder(int fd) {
  char text[32] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  return static_cast<pid_t>(std::strtol(text, nullptr, 10));
}

void writeHolder(int fd) {
  const std::string text = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) == 0) {
    // Only a report reads it: a short write costs nothing but the pid.
    (void)!::pwrite(fd, text.data(), text.size(), 0);
  }
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when the folder holds nothing but the lock file.
bool holdsOnlyLock(int folder) {
  return pmUtil::folderHoldsOnly(
      folder, [](const char* name) { return std::strcmp(name, pmDbLock::s_pszLockFile) == 0; });
}

}  // namespace

unsigned pmDbLock::acquire(const std::string& dir, fileDescriptor& folder, pid_t& holder,
                           pmPathTrust& trust) {
  holder = 0;
  trust = pmPathTrust();
  if (m_Fd.isOpen()) return 0;
  std::string path;
  tavi::pal::fileadmin::appendPath(dir.c_str(), s_pszLockFile, path);
  if (!folder.isOpen()) return EBADF;
  // Never through a link, never blocking on a FIFO put in its place.
  const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  for (int tries = 0; tries < kLockTries; ++tries) {
    bool created = true;
    fileDescriptor file(::openat(folder.get(), s_pszLockFile, flags | O_CREAT | O_EXCL, 0600));
    struct stat st;
    if (!file.isOpen() && errno == EEXIST) {
      created = false;
      // What someone else put there is judged before it is opened: a link
      // is named by its owner, never followed.
      if (::fstatat(folder.get(), s_pszLockFile, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        return static_cast<unsigned>(errno);
      }
      trust = checkFileToWrite(path, st);
      if (!trust.trusted()) return static_cast<unsigned>(EPERM);
      file.reset(::openat(folder.get(), s_pszLockFile, flags));
      if (!file.isOpen() && (errno == ENOENT || (errno == ELOOP && !S_ISLNK(st.st_mode))))
        continue;  // replaced since it was looked at
    }
    if (!file.isOpen()) return static_cast<unsigned>(errno);
    // What was opened is judged, whatever the name held a moment before.
    if (::fstat(file.get(), &st) != 0) return static_cast<unsigned>(errno);
    if (st.st_nlink == 0) continue;  // removed since it was opened
    trust = checkFileToWrite(path, st);
    if (!trust.trusted()) return static_cast<unsigned>(EPERM);
    if (!S_ISREG(st.st_mode)) return static_cast<unsigned>(EINVAL);
    // Its owner's alone: anyone who can open it can flock it and so hold
    // the database against root.
    if ((st.st_mode & 07777) != 0600 && st.st_uid == ::geteuid()) ::fchmod(file.get(), 0600);
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
      const unsigned err = static_cast<unsigned>(errno);
      // The holder writes its id right after it got the lock; a moment's
      // grace lets the report name it.
      for (int waits = 0; (holder = readHolder(file.get())) == 0 && waits < 20; ++waits)
        ::usleep(5000);
      return err;
    }
    // The holder before may have removed the file once it was done with it:
    // a lock on a name that is gone locks nothing.
    struct stat now;
    if (::fstatat(folder.get(), s_pszLockFile, &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        !sameFile(now, st))
      continue;
    writeHolder(file.get());
    m_Fd.reset(file.release());
    m_Dir.reset(folder.release());
    m_Created = created;
    return 0;
  }
  return static_cast<unsigned>(EAGAIN);
}

void pmDbLock::release() {
  if (m_Fd.isOpen() && m_Created && !m_Keep && holdsOnlyLock(m_Dir.get())) {
    // Removed while still held, and only when the name is still this file:
    // whoever opens it meanwhile finds it gone once it gets the lock, and
    // looks again.
    struct stat mine, now;
    if (::fstat(m_Fd.get(), &mine) == 0 &&
        ::fstatat(m_Dir.get(), s_pszLockFile, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        sameFile(mine, now))
      ::unlinkat(m_Dir.get(), s_pszLockFile, 0);
  }
  m_Fd.reset();
  m_Dir.reset();
  if (!m_Keep) {
    // Deepest first; a folder that holds anything stays, and so do those
    // above. Each is the operation's own, made in a folder the walk
    // passed, so no one else can have put another in its place, and rmdir
    // takes only an empty one.
    for (auto it = m_Made.rbegin(); it != m_Made.rend(); ++it)
      if (::rmdir(it->c_str()) != 0) break;
  }
  m_Made.clear();
  m_Created = false;
}
