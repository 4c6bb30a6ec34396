#include "dblock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "pal/fileadminpath.h"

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

pmDbLock::~pmDbLock() {
  // Closing the last descriptor ends the lock; the file stays for the next.
  if (m_Fd >= 0) ::close(m_Fd);
}

unsigned pmDbLock::acquire(const std::string& dir, pid_t& holder) {
  holder = 0;
  if (m_Fd >= 0) return 0;
  std::string path;
  tavi::pal::fileadmin::appendPath(dir.c_str(), s_pszLockFile, path);
  // Never through a link, never blocking on a FIFO put in its place.
  const int fd =
      ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return static_cast<unsigned>(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return static_cast<unsigned>(EINVAL);
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const unsigned err = static_cast<unsigned>(errno);
    // The holder writes its id right after it got the lock; a moment's
    // grace lets the report name it.
    for (int tries = 0; (holder = readHolder(fd)) == 0 && tries < 20; ++tries) ::usleep(5000);
    ::close(fd);
    return err;
  }
  writeHolder(fd);
  m_Fd = fd;
  return 0;
}
