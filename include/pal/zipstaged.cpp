#include "pal/zipstaged.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "pal/fileadminops.h"
#include "pal/filedescriptor.h"
#include "pal/palexception.h"

namespace tavi {
namespace pal {
namespace utils {

namespace {

using fileadmin::fileDescriptor;

[[noreturn]] void fail(eError code, int err) { throw zipException(code, static_cast<uint32_t>(err)); }

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t w = ::write(fd, data, size);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = ENOSPC;
      return false;
    }
    data += w;
    size -= static_cast<size_t>(w);
  }
  return true;
}

// Copies the whole of in into out from the start of both; 0 or errno. The
// kernel copies (or shares) the blocks where it can.
int copyContent(int in, int out) {
  off_t inPos = 0, outPos = 0;
  for (;;) {
    const ssize_t n = copy_file_range(in, &inPos, out, &outPos, 1 << 30, 0);
    if (n == 0) return 0;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return errno;
    break;  // not offered here: plain reads and writes from where it stopped
  }
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::pread(in, buffer.data(), buffer.size(), inPos);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    if (::lseek(out, outPos, SEEK_SET) < 0 || !writeAll(out, buffer.data(), static_cast<size_t>(n)))
      return errno;
    inPos += n;
    outPos += n;
  }
}

}  // namespace

std::string zipUniqueName(const std::string& prefix) {
  static const char cLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char random[8] = {};
  // Without getrandom the clock and the process make the letters.
  if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
    const uint64_t seed = static_cast<uint64_t>(clock()) ^ (static_cast<uint64_t>(getpid()) << 32) ^
                          reinterpret_cast<uintptr_t>(&prefix);
    std::memcpy(random, &seed, sizeof random);
  }
  std::string name = prefix;
  for (unsigned char r : random) name += cLetters[r % (sizeof cLetters - 1)];
  return name;
}

int zipCreateUnique(int dir, const std::string& prefix, mode_t mode, std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = zipUniqueName(prefix);
    const int fd =
        openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

zipStagedArchive::zipStagedArchive(const char* archive) : m_Archive(archive ? archive : "") {}

zipStagedArchive::~zipStagedArchive() { discard(); }

void zipStagedArchive::discard() {
  if (m_Path.empty()) return;
  ::unlink(m_Path.c_str());
  m_Path.clear();
}

const std::string& zipStagedArchive::path() {
  if (!m_Path.empty()) return m_Path;
  // Beside the file a link leads to: the rename must stay on its file system.
  const std::string target = fileadmin::replacementTarget(m_Archive.c_str());
  const std::string prefix = target + ".update-";
  fileDescriptor in(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!in.isOpen() && errno != ENOENT) fail(cERR_ZIP_CREATE, errno);
  struct stat st = {};
  if (in.isOpen() && (fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)))
    fail(cERR_ZIP_CREATE, S_ISREG(st.st_mode) ? errno : EINVAL);
  // A new archive gets the mode minizip would give it; a copy gets the
  // archive's own once it is complete.
  std::string made;
  fileDescriptor out(zipCreateUnique(AT_FDCWD, prefix, in.isOpen() ? 0600 : 0666, made));
  if (!out.isOpen()) fail(cERR_ZIP_CREATE, errno);
  m_Path = made;
  if (!in.isOpen()) return m_Path;
  int err = copyContent(in.get(), out.get());
  if (err == 0 && geteuid() == 0) (void)fchown(out.get(), st.st_uid, st.st_gid);
  if (err == 0 && fchmod(out.get(), st.st_mode & 07777) != 0) err = errno;
  if (err == 0 && !out.close()) err = errno;
  if (err != 0) {
    discard();
    fail(cERR_ZIP_CREATE, err);
  }
  return m_Path;
}

void zipStagedArchive::commit() {
  if (m_Path.empty()) return;
  zipReplaceArchive(m_Path, fileadmin::replacementTarget(m_Archive.c_str()));
  discard();  // left only when it was copied into a hard-linked archive
}

void zipReplaceArchive(const std::string& temporary, const std::string& target) {
  struct stat st;
  if (stat(target.c_str(), &st) != 0 || st.st_nlink <= 1) {
    if (rename(temporary.c_str(), target.c_str()) != 0) fail(cERR_ZIP_REPLACE, errno);
    return;
  }
  // Other names share the archive: it is rewritten in place, as Info-ZIP
  // does, but only once room for all of it is sure.
  fileDescriptor in(::open(temporary.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat from;
  if (!in.isOpen() || fstat(in.get(), &from) != 0) fail(cERR_ZIP_REPLACE, errno);
  fileDescriptor out(::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!out.isOpen()) fail(cERR_ZIP_REPLACE, errno);
  // The size stays as it is: a refused reservation leaves the archive whole.
  if (from.st_size > 0 && fallocate(out.get(), FALLOC_FL_KEEP_SIZE, 0, from.st_size) != 0 && errno != EOPNOTSUPP)
    fail(cERR_ZIP_REPLACE, errno);
  int err = copyContent(in.get(), out.get());
  if (err == 0 && ftruncate(out.get(), from.st_size) != 0) err = errno;
  if (err == 0 && !out.close()) err = errno;
  if (err != 0) fail(cERR_ZIP_REPLACE, err);
}

}  // namespace utils
}  // namespace pal
}  // namespace tavi
