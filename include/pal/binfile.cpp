/*
 * Moves whole buffers through a POSIX descriptor and turns system failures into palException with
 * an OS error value. Reads and writes share the descriptor's one offset, which seek sets and each
 * transfer advances.
 */
#include "pal/binfile.h"

#include <unistd.h>

#include <cerrno>

#include "pal/palexception.h"

namespace tavi {
namespace pal {
namespace fileadmin {

void binFile::seek(uint64_t offset) {
  // Checked before the cast, since off_t is signed; lseek is then not called and sets no errno,
  // hence EINVAL.
  if (offset > static_cast<uint64_t>(INT64_MAX) ||
      lseek(m_Fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(-1)) {
    throw palException(cERR_FILE_SEEK, offset > static_cast<uint64_t>(INT64_MAX) ? EINVAL : errno);
  }
}

size_t binFile::read(void* buffer, size_t size) {
  char* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(m_Fd, out + done, size - done);
    // End of file: a count below size tells the caller so.
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw palException(cERR_FILE_READ, errno);
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

void binFile::write(const void* buffer, size_t size) {
  const char* in = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(m_Fd, in + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    // A regular file that takes nothing is full.
    if (n <= 0) throw palException(cERR_FILE_WRITE, n < 0 ? errno : ENOSPC);
    done += static_cast<size_t>(n);
  }
}

}  // namespace fileadmin
}  // namespace pal
}  // namespace tavi
