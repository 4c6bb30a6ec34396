#include "pal/zipstaged.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <minizip/unzip.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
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

// Copies the bytes [from, to) of in into out at the same offsets, up to
// the end of in when to is negative; 0 or errno. The kernel copies (or
// shares) the blocks where it can. Block by block, so that a stop that
// watch reports between two blocks ends the copy there (zipStopped): a
// large archive is not copied to its end first.
int copyRange(int in, int out, off_t from, off_t to,
              const zipArchive::zipArchiveNotify* watch = nullptr) {
  auto checkStop = [watch] {
    if (watch != nullptr && watch->stopped()) throw zipStopped();
  };
  const off_t block = static_cast<off_t>(zipArchive::cBufferSize);
  auto blockAt = [to, block](off_t pos) {
    return static_cast<size_t>(to < 0 || to - pos > block ? block : to - pos);
  };
  off_t inPos = from, outPos = from;
  for (;;) {
    checkStop();
    if (blockAt(inPos) == 0) return 0;
    const ssize_t n = copy_file_range(in, &inPos, out, &outPos, blockAt(inPos), 0);
    if (n == 0) return 0;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return errno;
    break;  // not offered here: plain reads and writes from where it stopped
  }
  std::vector<char> buffer(zipArchive::cBufferSize);
  for (;;) {
    checkStop();
    if (blockAt(inPos) == 0) return 0;
    const ssize_t n = ::pread(in, buffer.data(), blockAt(inPos), inPos);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    if (::lseek(out, outPos, SEEK_SET) < 0 || !writeAll(out, buffer.data(), static_cast<size_t>(n)))
      return errno;
    inPos += n;
    outPos += n;
  }
}

int copyContent(int in, int out, const zipArchive::zipArchiveNotify* watch = nullptr) {
  return copyRange(in, out, 0, -1, watch);
}

// Gives the holes of the file open as out below end real blocks, holding
// the zeros they read as: the content stays, and writing over them later
// needs no room. 0 or errno; nothing to do where holes cannot be found.
int fillHoles(int out, off_t end) {
  std::vector<char> zeros;
  for (off_t pos = 0; pos < end;) {
    const off_t hole = ::lseek(out, pos, SEEK_HOLE);
    if (hole < 0) return errno == EINVAL || errno == ENXIO ? 0 : errno;
    if (hole >= end) return 0;
    off_t data = ::lseek(out, hole, SEEK_DATA);
    if (data < 0 && errno != ENXIO) return errno;
    if (data < 0 || data > end) data = end;  // a hole up to the end
    if (zeros.empty()) zeros.resize(zipArchive::cBufferSize);
    for (pos = hole; pos < data;) {
      const size_t n = static_cast<size_t>(std::min<off_t>(data - pos, zipArchive::cBufferSize));
      if (::lseek(out, pos, SEEK_SET) < 0 || !writeAll(out, zeros.data(), n)) return errno;
      pos += static_cast<off_t>(n);
    }
  }
  return 0;
}

// Holds the room the new content of out (newSize bytes, in from) needs
// before any old byte is written over: reserved where the file system
// offers it, otherwise as real blocks: the holes filled with their zeros
// and the new tail written past the old end. On a failure the file is cut
// back to its old length and 97012 thrown: the archive is as it was.
// Returns whether the tail is written.
bool holdRoom(int from, int out, off_t oldSize, off_t newSize) {
  if (newSize == 0) return false;
  // The size stays as it is: a refused reservation leaves the archive whole.
  if (fallocate(out, FALLOC_FL_KEEP_SIZE, 0, newSize) == 0) return false;
  int err = errno;
  if (err != EOPNOTSUPP && err != ENOSYS) {
    (void)ftruncate(out, oldSize);  // gives back blocks taken past the end
    fail(cERR_ZIP_REPLACE, err);
  }
  err = fillHoles(out, std::min(oldSize, newSize));
  if (err != 0) fail(cERR_ZIP_REPLACE, err);
  if (newSize <= oldSize) return false;
  err = copyRange(from, out, oldSize, newSize);
  if (err == 0) return true;
  // A tail that stays would end the old archive with the new end record.
  if (ftruncate(out, oldSize) != 0) fail(cERR_ZIP_REPLACEKEPT, err);
  fail(cERR_ZIP_REPLACE, err);
}

// Rewrites the archive open as out with the content of from once room for
// all of it is held. A failure after that leaves it part new, part old:
// 97031, and the caller keeps from.
void rewriteInPlace(int from, fileDescriptor& out, off_t oldSize, off_t newSize) {
  const bool tailWritten = holdRoom(from, out.get(), oldSize, newSize);
  int err = copyRange(from, out.get(), 0, tailWritten ? oldSize : newSize);
  if (err == 0 && newSize < oldSize && ftruncate(out.get(), newSize) != 0) err = errno;
  if (err == 0 && !out.close()) err = errno;
  if (err != 0) fail(cERR_ZIP_REPLACEKEPT, err);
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
  try {
    zipReplaceArchive(m_Fd.get(), m_Place.folder(), m_Name, m_Place.name(),
                      m_Existed ? &m_Original : nullptr);
  } catch (const zipException& e) {
    if (e.error != cERR_ZIP_REPLACEKEPT) throw;
    // The archive is part new, part old: the complete copy is all there is.
    const std::string kept = m_Path;
    m_Fd.reset();
    m_Name.clear();
    m_Path.clear();
    throw zipException(cERR_ZIP_REPLACEKEPT, e.osError, "kept", kept.c_str());
  }
  discard();  // left only when it was copied into a hard-linked archive
}

const char* zipKeptCopy(const zipException& e) {
  if (e.error != cERR_ZIP_REPLACEKEPT || e.details.empty()) return nullptr;
  return e.details[0].value.c_str();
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
  // does, but only once room for all of it is held, and only the archive
  // the copy was made from.
  struct stat from;
  if (fstat(fd, &from) != 0) fail(cERR_ZIP_REPLACE, errno);
  fileDescriptor out(openat(dir, target.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!out.isOpen()) fail(cERR_ZIP_REPLACE, errno);
  if (fstat(out.get(), &st) != 0) fail(cERR_ZIP_REPLACE, errno);
  if (!sameFile(st, *original)) fail(cERR_ZIP_REPLACE);
  rewriteInPlace(fd, out, st.st_size, from.st_size);
}

}  // namespace utils
}  // namespace pal
}  // namespace tavi
