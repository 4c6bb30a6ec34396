#include "dblock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "pal/fileadminpath.h"
#include "pal/filedescriptor.h"

const char* const pmDbLock::s_pszLockFile = ".tpm-lock";

namespace {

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

}  // namespace

unsigned pmDbLock::acquire(const std::string& dir, pid_t& holder) {
  holder = 0;
  if (m_Fd.isOpen()) return 0;
  std::string path;
  tavi::pal::fileadmin::appendPath(dir.c_str(), s_pszLockFile, path);
  // Never through a link, never blocking on a FIFO put in its place.
  tavi::pal::fileadmin::fileDescriptor file(
      ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
  if (!file.isOpen()) return static_cast<unsigned>(errno);
  struct stat st;
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return static_cast<unsigned>(EINVAL);
  // Another name of the same file would be truncated and written through.
  if (st.st_nlink != 1) return static_cast<unsigned>(EMLINK);
  // Readable by all whatever the umask, as the rest of the database.
  if ((st.st_mode & 07777) != 0644 && st.st_uid == ::geteuid()) ::fchmod(file.get(), 0644);
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    const unsigned err = static_cast<unsigned>(errno);
    // The holder writes its id right after it got the lock; a moment's
    // grace lets the report name it.
    for (int tries = 0; (holder = readHolder(file.get())) == 0 && tries < 20; ++tries)
      ::usleep(5000);
    return err;
  }
  writeHolder(file.get());
  m_Fd.reset(file.release());
  return 0;
}
