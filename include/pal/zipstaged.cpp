#include "pal/zipstaged.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <minizip/unzip.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "pal/fileadminops.h"
#include "pal/fileadminpath.h"
#include "pal/filedescriptor.h"
#include "pal/palexception.h"
#include "pal/zipcopy.h"
#include "pal/ziplayout.h"
#include "pal/zipreadio.h"

namespace tavi {
namespace pal {
namespace utils {

namespace {

using fileadmin::fileDescriptor;

[[noreturn]] void fail(eError code, int err) { throw zipException(code, static_cast<uint32_t>(err)); }
[[noreturn]] void fail(eError code) { throw zipException(code); }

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
// kernel copies (or shares) the blocks where it can. Block by block, so that
// a stop that watch reports between two blocks ends the copy there
// (zipStopped): a large archive is not copied to its end first.
int copyContent(int in, int out, const zipArchive::zipArchiveNotify* watch = nullptr) {
  auto checkStop = [watch] {
    if (watch != nullptr && watch->stopped()) throw zipStopped();
  };
  off_t inPos = 0, outPos = 0;
  for (;;) {
    checkStop();
    const ssize_t n = copy_file_range(in, &inPos, out, &outPos, zipArchive::cBufferSize, 0);
    if (n == 0) return 0;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return errno;
    break;  // not offered here: plain reads and writes from where it stopped
  }
  std::vector<char> buffer(zipArchive::cBufferSize);
  for (;;) {
    checkStop();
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

static bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

eZipLayout zipExamineArchive(int fd) {
  zipLayout layout;
  const eZipLayout state = zipReadLayout(fd, layout);
  // minizip opens no archive without entries; one with entries must open.
  if (state != cZIPLAYOUT_SOUND || layout.entries == 0) return state;
  const eZipLayout entries = zipCheckEntries(fd, layout);  // a replacement copies them
  if (entries != cZIPLAYOUT_SOUND) return entries;
  zlib_filefunc64_def funcs;
  fillDescriptorFileFuncs(&funcs, &fd);
  unzFile zip = unzOpen2_64("", &funcs);
  if (zip == nullptr) return cZIPLAYOUT_DAMAGED;
  unzClose(zip);
  return cZIPLAYOUT_SOUND;
}

bool zipIsArchive(int fd) { return zipExamineArchive(fd) == cZIPLAYOUT_SOUND; }

void zipRemoveOwn(int dir, const std::string& name, int fd) {
  struct stat mine, there;
  if (fd >= 0 && fstat(fd, &mine) == 0 &&
      fstatat(dir, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(mine, there))
    unlinkat(dir, name.c_str(), 0);
}

void zipRemoveOwn(const std::string& name, int fd) { zipRemoveOwn(AT_FDCWD, name, fd); }

int zipKeepOwnerAndMode(int fd, const struct stat& original) {
  // Another owner only for root; a group of the user's own for anyone.
  if (fchown(fd, original.st_uid, original.st_gid) != 0)
    (void)fchown(fd, static_cast<uid_t>(-1), original.st_gid);
  // After the owner: a change of owner clears the set-id bits.
  return fchmod(fd, original.st_mode & 07777) == 0 ? 0 : errno;
}

void zipReplaceContent(int from, int to, const zipArchive::zipArchiveNotify* watch) {
  struct stat st;
  if (fstat(from, &st) != 0) fail(cERR_ZIP_REPLACE, errno);
  int err = copyContent(from, to, watch);
  if (err == 0 && ftruncate(to, st.st_size) != 0) err = errno;
  if (err != 0) fail(cERR_ZIP_REPLACE, err);
}

zipStagedArchive::zipStagedArchive(const char* archive) : m_Archive(archive ? archive : "") {}

zipStagedArchive::~zipStagedArchive() { discard(); }

void zipStagedArchive::discard() {
  if (m_Path.empty()) return;
  zipRemoveOwn(m_Place.folder(), m_Name, m_Fd.get());
  m_Fd.reset();
  m_Name.clear();
  m_Path.clear();
}

const std::string& zipStagedArchive::path() {
  if (m_Path.empty()) stage();
  return m_Path;
}

int zipStagedArchive::fd() {
  if (m_Path.empty()) stage();
  return m_Fd.get();
}

int zipStagedArchive::original() {
  locate();
  return m_In.get();
}

int zipStagedArchive::folderFd() {
  locate();
  return m_Place.folder();
}

bool zipStagedArchive::holds(const char* path) const {
  struct stat mine, there;
  return m_Fd.isOpen() && path != nullptr && fstat(m_Fd.get(), &mine) == 0 &&
         stat(path, &there) == 0 && sameFile(mine, there);
}

bool zipStagedArchive::isArchive(const char* path) {
  locate();
  struct stat there;
  return m_Place.exists() && path != nullptr && stat(path, &there) == 0 &&
         sameFile(m_Place.found(), there);
}

std::string zipStagedArchive::folder() {
  locate();
  if (m_Place.folder() >= 0 && m_LocateError == 0) return m_Place.shownFolder();
  // Not reached: the folder as named.
  std::string folder;
  fileadmin::getFilePath(m_Archive.c_str(), folder);
  while (folder.size() > 1 && fileadmin::isPathSeparator(folder.back())) folder.pop_back();
  return folder.empty() ? std::string(".") : folder;
}

// The archive is found once, and opened when it is there; what stands in
// the way is raised when the copy is to be made.
void zipStagedArchive::locate() {
  if (m_Located) return;
  m_Located = true;
  try {
    m_LocateError = m_Place.findFile(m_Archive);
    if (m_LocateError != 0 || !m_Place.exists()) return;
    m_In.reset(m_Place.openForReading());
    if (!m_In.isOpen()) m_LocateError = errno;
  } catch (const zipException&) {
    m_Refusal = std::current_exception();
  }
}

void zipStagedArchive::stage() {
  locate();
  if (m_Refusal) std::rethrow_exception(m_Refusal);
  if (m_LocateError != 0) fail(cERR_ZIP_CREATE, m_LocateError);
  m_Existed = m_In.isOpen();
  struct stat st = {};
  if (m_Existed && fstat(m_In.get(), &st) != 0) fail(cERR_ZIP_CREATE, errno);
  m_Original = st;
  // A short name of its own, whatever the archive's name: it always fits.
  // A new archive gets the mode minizip would give it; a copy gets the
  // archive's own when it is put in place.
  std::string made;
  m_Fd.reset(zipCreateUnique(m_Place.folder(), ".taviflate-", m_Existed ? 0600 : 0666, made));
  if (!m_Fd.isOpen()) fail(cERR_ZIP_CREATE, errno);
  m_Name = made;
  const std::string folder = m_Place.shownFolder();
  m_Path = folder == "." ? made : folder == "/" ? "/" + made : folder + "/" + made;
  if (!m_Existed) return;
  const int err = copyContent(m_In.get(), m_Fd.get(), m_Watch);  // a stop drops the copy
  if (err != 0) {
    discard();
    fail(cERR_ZIP_CREATE, err);
  }
  // Whatever its size, a file that is no archive, or a damaged one, is not
  // replaced; an empty one becomes the new archive.
  const eZipLayout state = st.st_size > 0 ? zipExamineArchive(m_Fd.get()) : cZIPLAYOUT_SOUND;
  if (state != cZIPLAYOUT_SOUND) {
    discard();
    if (state == cZIPLAYOUT_NONE) fail(cERR_ZIP_OPENAPPEND);
    fail(cERR_ZIP_OPENAPPEND, zipLayoutDamaged(state) ? zipLayoutFault(state) : UNZ_ERRNO);
  }
}

void zipStagedArchive::commit() {
  if (m_Path.empty()) return;
  // The last point at which a stop leaves the archive as it was: a
  // hard-linked archive is then rewritten in place, which cannot be undone.
  if (m_Watch != nullptr && m_Watch->stopped()) throw zipStopped();
  if (m_Existed) {
    const int err = zipKeepOwnerAndMode(m_Fd.get(), m_Original);
    if (err != 0) fail(cERR_ZIP_REPLACE, err);
  }
  zipReplaceArchive(m_Fd.get(), m_Place.folder(), m_Name, m_Place.name(),
                    m_Existed ? &m_Original : nullptr);
  discard();  // left only when it was copied into a hard-linked archive
}

void zipReplaceArchive(int fd, const std::string& temporary, const std::string& target,
                       const struct stat* original) {
  zipReplaceArchive(fd, AT_FDCWD, temporary, target, original);
}

void zipReplaceArchive(int fd, int dir, const std::string& temporary, const std::string& target,
                       const struct stat* original) {
  struct stat st;
  const bool linked = original != nullptr &&
                      fstatat(dir, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISREG(st.st_mode) && sameFile(st, *original) && st.st_nlink > 1;
  if (!linked) {
    // Only the staged file itself goes in place, never what another user
    // put at its name.
    struct stat mine, there;
    if (fstat(fd, &mine) != 0) fail(cERR_ZIP_REPLACE, errno);
    if (fstatat(dir, temporary.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(mine, there))
      fail(cERR_ZIP_REPLACE);
    if (renameat(dir, temporary.c_str(), dir, target.c_str()) != 0) fail(cERR_ZIP_REPLACE, errno);
    // The name may have been swapped between the look above and the rename:
    // success only when the archive's name now holds the file written.
    if (fstatat(dir, target.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(mine, there))
      fail(cERR_ZIP_REPLACE);
    return;
  }
  // Other names share the archive: it is rewritten in place, as Info-ZIP
  // does, but only once room for all of it is sure, and only the archive
  // the copy was made from.
  struct stat from;
  if (fstat(fd, &from) != 0) fail(cERR_ZIP_REPLACE, errno);
  fileDescriptor out(openat(dir, target.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!out.isOpen()) fail(cERR_ZIP_REPLACE, errno);
  if (fstat(out.get(), &st) != 0) fail(cERR_ZIP_REPLACE, errno);
  if (!sameFile(st, *original)) fail(cERR_ZIP_REPLACE);
  // The size stays as it is: a refused reservation leaves the archive whole.
  if (from.st_size > 0 && fallocate(out.get(), FALLOC_FL_KEEP_SIZE, 0, from.st_size) != 0 && errno != EOPNOTSUPP)
    fail(cERR_ZIP_REPLACE, errno);
  int err = copyContent(fd, out.get());
  if (err == 0 && ftruncate(out.get(), from.st_size) != 0) err = errno;
  if (err == 0 && !out.close()) err = errno;
  if (err != 0) fail(cERR_ZIP_REPLACE, err);
}

}  // namespace utils
}  // namespace pal
}  // namespace tavi
