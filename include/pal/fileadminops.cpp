/*
 * Implements the file operations directly on POSIX calls. Copying and comparing share readBlock,
 * which fills a whole block unless the file ends, so both loops can take a short or empty block as
 * the end. Directory creation first lists the ancestors of a path as text and then makes them one
 * by one from the outermost. Failures mostly become palException, with errno as the OS result
 * where the caller can use it and cNoOSError elsewhere.
 */
#include "pal/fileadminops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pal/fileadminpath.h"
#include "pal/filedescriptor.h"
#include "pal/palexception.h"
#include "pal/trace.h"

namespace tavi {
namespace pal {
namespace fileadmin {

namespace {

const size_t cCopyBlock = 8192;
const size_t cCompareBlock = 4096;

const char* orEmpty(const char* path) { return path == nullptr ? "" : path; }

uint32_t lastError() { return static_cast<uint32_t>(errno); }

int openForReading(const char* path) {
  if (path == nullptr) return -1;
  return ::open(path, O_RDONLY | O_CLOEXEC);
}

// Reads until length bytes or the end of the file; -1 on a read error.
ssize_t readBlock(int fd, char* buffer, size_t length) {
  size_t total = 0;
  while (total < length) {
    ssize_t n = ::read(fd, buffer + total, length - total);
    // A signal that arrives before any byte was read is no error; the same read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    total += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(total);
}

bool writeBlock(int fd, const char* buffer, size_t length) {
  while (length > 0) {
    // write may take fewer bytes than asked for, so the loop moves on by what was accepted and
    // offers the rest again.
    ssize_t n = ::write(fd, buffer, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// Copying a file onto itself would truncate it before the first read.
void refuseSameFile(int source, int target, const char* targetPath) {
  struct stat in, out;
  if (::fstat(source, &in) != 0 || ::fstat(target, &out) != 0) return;
  // Device and inode together identify a file, so links are caught as well as equal paths.
  if (in.st_dev == out.st_dev && in.st_ino == out.st_ino)
    throw palException(cERR_FILE_OPENWRITE, cNoOSError, targetPath, "");
}

int64_t copyBlocks(int source, int target) {
  std::vector<char> buffer(cCopyBlock);
  int64_t total = 0;
  for (;;) {
    ssize_t n = readBlock(source, buffer.data(), buffer.size());
    if (n < 0) throw palException(cERR_FILE_READ, cNoOSError);
    if (n == 0) return total;
    if (!writeBlock(target, buffer.data(), static_cast<size_t>(n)))
      throw palException(cERR_FILE_WRITE, cNoOSError);
    total += n;
  }
}

int64_t sizeOrZero(const char* path) {
  struct stat st;
  if (path == nullptr || ::stat(path, &st) != 0) return 0;
  return st.st_size;
}

// Narrows a 64-bit difference to int without losing its sign: 10 and 4 give 6, while 3000000000
// and 0 exceed INT32_MAX and give 1.
int sizeDifference(int64_t a, int64_t b) {
  int64_t diff = a - b;
  if (diff >= INT32_MIN && diff <= INT32_MAX) return static_cast<int>(diff);
  return a > b ? 1 : -1;
}

int compareBlocks(int a, int b) {
  std::vector<char> bufferA(cCompareBlock), bufferB(cCompareBlock);
  for (;;) {
    ssize_t na = readBlock(a, bufferA.data(), cCompareBlock);
    ssize_t nb = readBlock(b, bufferB.data(), cCompareBlock);
    if (na < 0 || nb < 0) throw palException(cERR_FILE_READ, cNoOSError);
    // Blocks differ in length only when one file ended earlier. With 4100 and 4096 bytes and equal
    // first blocks, the second round reads 4 and 0 and returns 4.
    if (na != nb) return static_cast<int>(na - nb);
    int result = std::memcmp(bufferA.data(), bufferB.data(), static_cast<size_t>(na));
    if (result != 0) return result;
    // A short block is the last one of both files. Files of exactly 4096 bytes need a second
    // round, which reads 0 bytes from each and ends here.
    if (static_cast<size_t>(na) < cCompareBlock) return 0;
  }
}

void statForIdentity(const char* path, struct stat& st) {
  if (::stat(orEmpty(path), &st) != 0) throw palException(cERR_FILE_OPENREAD, lastError(), path, "");
}

// The ancestors of path, innermost first: a/b/c gives a/b and a.
std::vector<std::string> collectAncestors(const std::string& path) {
  std::vector<std::string> ancestors;
  std::string current = path;
  while (current.size() > 1) {
    std::string parent;
    // A trailing separator is stripped as a step of its own, so /a/b/ gives /a/b and then /a.
    // Doubled separators can list one directory twice, which makeDirectory accepts.
    if (isPathSeparator(current.back())) {
      parent = current.substr(0, current.size() - 1);
    } else {
      size_t sep = 0;
      // Index 0 is left out, so sep == 0 can stand for no separator found; a leading one would
      // only name the root.
      for (size_t i = current.size() - 1; i >= 1 && sep == 0; --i)
        if (isPathSeparator(current[i])) sep = i;
      if (sep == 0) break;
      parent = current.substr(0, sep);
    }
    if (parent.size() == 1 && isPathSeparator(parent[0])) break;
    ancestors.push_back(parent);
    current = parent;
  }
  return ancestors;
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An existing directory is fine; anything else in its place is not.
void makeDirectory(const std::string& path) {
  // Trying mkdir before looking means that a directory created by another process in the meantime
  // is still accepted through EEXIST.
  if (::mkdir(path.c_str(), 0777) == 0) return;
  uint32_t err = lastError();
  if (err == EEXIST) {
    if (isDirectory(path)) return;
    err = ENOTDIR;
  }
  throw palException(cERR_DIR_CREATE, err);
}

}  // namespace

int64_t copyFile(const char* source, const char* target, bool overwrite, bool keepMode) {
  TAVI_TRACE(trc, "fileadmin", "copyFile");
  (void)overwrite;  // the target is always rewritten from its start
  // Read before anything is opened, so with keepMode a missing source throws cERR_FILE_ATTRIBUTES
  // rather than cERR_FILE_OPENREAD, and no target is created.
  unsigned mode = keepMode ? getFileAttributes(source) : 0;
  fileDescriptor in(openForReading(source));
  if (!in.isOpen()) throw palException(cERR_FILE_OPENREAD, cNoOSError);
  // Opened without truncation so that a target that is the source survives.
  fileDescriptor out(target == nullptr ? -1 : ::open(target, O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
  if (!out.isOpen()) throw palException(cERR_FILE_OPENWRITE, cNoOSError);
  refuseSameFile(in.get(), out.get(), target);
  // Must stay behind refuseSameFile, since from here on the old content of target is gone.
  if (::ftruncate(out.get(), 0) != 0) throw palException(cERR_FILE_OPENWRITE, cNoOSError);
  int64_t total = copyBlocks(in.get(), out.get());
  in.close();
  // Closed explicitly so that a failure at this point is reported instead of being lost in the
  // destructor.
  if (!out.close()) throw palException(cERR_FILE_WRITE, cNoOSError);
  // chmod is not subject to the process's mask, unlike the 0666 given to open, so target gets the
  // exact bits of source.
  if (keepMode) setFileAttributes(target, mode);
  return total;
}

int cmpFile(const char* a, const char* b, bool sizeFirst) {
  if (sizeFirst) {
    int64_t sizeA = sizeOrZero(a), sizeB = sizeOrZero(b);
    // Different sizes settle the result without opening either file. A missing file and an empty
    // one tie at 0, and the open below then throws for the missing one.
    if (sizeA != sizeB) return sizeDifference(sizeA, sizeB);
  }
  fileDescriptor fileA(openForReading(a));
  if (!fileA.isOpen()) throw palException(cERR_FILE_OPENREAD, cNoOSError);
  fileDescriptor fileB(openForReading(b));
  if (!fileB.isOpen()) throw palException(cERR_FILE_OPENREAD, cNoOSError);
  return compareBlocks(fileA.get(), fileB.get());
}

bool isSame(const char* a, const char* b) {
  struct stat stA, stB;
  statForIdentity(a, stA);
  statForIdentity(b, stB);
  return stA.st_dev == stB.st_dev && stA.st_ino == stB.st_ino;
}

void createDirectory(const char* path) {
  TAVI_TRACE(trc, "fileadmin", "createDirectory");
  if (path == nullptr) throw palException(cERR_FILE_MISSINGPATH, 0);
  std::vector<std::string> ancestors = collectAncestors(path);
  // The list is innermost first, so it is walked backwards: each mkdir needs its parent to exist.
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) makeDirectory(*it);
  makeDirectory(path);
}

bool removeFile(const char* path) {
  // The C library's remove handles both files and empty directories, which is why no type check is
  // needed.
  if (::remove(orEmpty(path)) == 0) return true;
  if (errno == ENOENT) return false;
  throw palException(cERR_FILE_REMOVE, lastError());
}

bool removeDir(const char* path) { return ::rmdir(orEmpty(path)) == 0; }

unsigned getFileAttributes(const char* path) {
  if (path == nullptr) throw palException(cERR_FILE_ATTRIBUTES, cNoOSError);
  struct stat st;
  if (::stat(path, &st) != 0) throw palException(cERR_FILE_ATTRIBUTES, lastError());
  return st.st_mode;
}

void setFileAttributes(const char* path, unsigned mode) {
  if (path == nullptr) throw palException(cERR_FILE_ATTRIBUTES, cNoOSError);
  // The mask cuts off the file type bits, so a full word from getFileAttributes can be passed in:
  // 0100644 becomes 0644.
  if (::chmod(path, static_cast<mode_t>(mode & 07777)) != 0)
    throw palException(cERR_FILE_ATTRIBUTES, lastError());
}

std::string replacementTarget(const char* path) {
  const std::string given = path ? path : "";
  struct stat st;
  // lstat looks at the link itself, where stat would already describe its target. A path that does
  // not exist yet is returned as given.
  if (lstat(given.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return given;
  // Resolves the whole chain: with a linking to b and b to c, the result is the absolute path of
  // c. The buffer is allocated by realpath and has to be freed here.
  char* real = realpath(given.c_str(), nullptr);
  if (real == nullptr) return given;  // a dangling link is replaced itself
  const std::string target = real;
  free(real);
  return target;
}

}  // namespace fileadmin
}  // namespace pal
}  // namespace tavi
