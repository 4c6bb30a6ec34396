/*
 * Supplies the callbacks through which minizip opens, reads, writes, seeks and closes an archive,
 * either by file name or over a descriptor held by the caller. Each open allocates one state
 * object that minizip passes back as the stream, and close frees it. All I/O is positioned, so the
 * logical position lives in that object and a seek costs no system call. Reads and writes have
 * separate buffers: a read first flushes gathered writes, and a write drops the read cache, so
 * neither sees stale bytes.
 */
#include "pal/zipreadio.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tavi {
namespace pal {
namespace utils {

namespace {

// State of one open handle. The cache is valid for [cacheStart, cacheStart + cacheLen), and a
// length of 0 means it holds nothing. size counts gathered bytes too, so it can run ahead of the
// file on disk.
struct CachedFile {
  static constexpr size_t cCacheSize = 64 * 1024;
  int fd = -1;
  uint64_t pos = 0;
  uint64_t size = 0;
  uint64_t cacheStart = 0;
  size_t cacheLen = 0;
  int error = 0;
  // The first write that failed: the file lacks those bytes, so every later
  // write fails with it too, and minizip cannot lose it.
  int writeError = 0;
  unsigned char cache[cCacheSize];
  // Bytes written but not yet in the file, which belong at pendingStart.
  uint64_t pendingStart = 0;
  size_t pendingLen = 0;
  unsigned char pending[cCacheSize];
  // Where the last write ended; 0 while nothing was written.
  uint64_t writtenEnd = 0;
};

// Writes all n bytes or returns false with errno set; part of them may then already be in the
// file.
bool pwriteFull(int fd, const unsigned char* buf, size_t n, uint64_t at) {
  while (n > 0) {
    const ssize_t w = pwrite(fd, buf, n, static_cast<off_t>(at));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A write of nothing sets no errno, so a full disk is reported, giving callers a nonzero
      // error to store.
      if (w == 0) errno = ENOSPC;
      return false;
    }
    buf += w;
    at += static_cast<uint64_t>(w);
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Writes what was gathered; false (error set) when the file took it not.
bool flushPending(CachedFile* f) {
  if (f->pendingLen == 0) return true;
  const bool ok = pwriteFull(f->fd, f->pending, f->pendingLen, f->pendingStart);
  if (!ok) f->error = f->writeError = errno;
  // Emptied on failure too: the bytes are dropped, and writeError keeps the loss known until
  // close.
  f->pendingLen = 0;
  return ok;
}

// Returns fewer than n bytes only at the end of the file, and -1 on an error even if some bytes
// had arrived.
ssize_t preadFull(int fd, unsigned char* buf, size_t n, uint64_t at) {
  size_t done = 0;
  while (done < n) {
    const ssize_t r = pread(fd, buf + done, n - done, static_cast<off_t>(at + done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(done);
}

// Takes the descriptor over; only a regular file is read as an archive.
CachedFile* cachedRegularFile(int fd) {
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  CachedFile* f = new CachedFile;
  f->fd = fd;
  f->size = static_cast<uint64_t>(st.st_size);
  return f;
}

voidpf ZCALLBACK openFile(voidpf, const void* filename, int mode) {
  if (filename == nullptr || (mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ)
    return nullptr;
  return cachedRegularFile(::open(static_cast<const char*>(filename), O_RDONLY | O_CLOEXEC));
}

uLong ZCALLBACK readFile(voidpf, voidpf stream, void* buf, uLong size) {
  CachedFile* f = static_cast<CachedFile*>(stream);
  if (!flushPending(f)) return 0;
  unsigned char* out = static_cast<unsigned char*>(buf);
  uLong done = 0;
  while (done < size) {
    const uLong want = size - done;
    // False for an empty cache, so the first read always goes on to load. A request crossing the
    // cached end is served in parts: with 100 bytes left and 300 wanted, 100 are copied here and
    // the loop fetches the rest.
    if (f->pos >= f->cacheStart && f->pos < f->cacheStart + f->cacheLen) {
      const size_t off = static_cast<size_t>(f->pos - f->cacheStart);
      const size_t n = std::min<size_t>(f->cacheLen - off, want);
      std::memcpy(out + done, f->cache + off, n);
      done += n;
      f->pos += n;
      continue;
    }
    if (want >= CachedFile::cCacheSize) {  // large reads bypass the cache
      const ssize_t r = preadFull(f->fd, out + done, want, f->pos);
      if (r < 0) f->error = errno;
      if (r <= 0) break;
      done += static_cast<uLong>(r);
      f->pos += static_cast<uint64_t>(r);
      continue;
    }
    // Loads a full block from the current position without advancing pos; the next turn copies
    // from it.
    const ssize_t r = preadFull(f->fd, f->cache, CachedFile::cCacheSize, f->pos);
    if (r < 0) f->error = errno;
    if (r <= 0) break;
    f->cacheStart = f->pos;
    f->cacheLen = static_cast<size_t>(r);
  }
  return done;
}

uLong ZCALLBACK writeFile(voidpf, voidpf, const void*, uLong) { return 0; }

voidpf ZCALLBACK openDescriptor(voidpf opaque, const void*, int mode) {
  // The duplicate lets close end this handle without closing the caller's descriptor. Both share
  // one kernel file offset, which does not matter because pread and pwrite ignore it.
  const int fd = fcntl(*static_cast<const int*>(opaque), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  // Must come before cachedRegularFile, whose fstat then records a size of 0.
  if ((mode & ZLIB_FILEFUNC_MODE_CREATE) != 0 && ftruncate(fd, 0) != 0) {
    ::close(fd);
    return nullptr;
  }
  return cachedRegularFile(fd);
}

uLong ZCALLBACK writeDescriptor(voidpf, voidpf stream, const void* buf, uLong size) {
  CachedFile* f = static_cast<CachedFile*>(stream);
  const unsigned char* data = static_cast<const unsigned char*>(buf);
  if (f->writeError != 0) {
    errno = f->writeError;
    return 0;
  }
  f->cacheLen = 0;  // what was read may be overwritten now
  // Gathered bytes must form one contiguous run that fits the buffer. After a seek elsewhere, or
  // with 60000 bytes pending and 10000 more arriving (70000 > 65536), they are flushed first. A
  // write of a whole block or more therefore finds nothing pending and goes straight to the file.
  if (f->pendingLen > 0 &&
      (f->pendingStart + f->pendingLen != f->pos || f->pendingLen + size > CachedFile::cCacheSize) &&
      !flushPending(f))
    return 0;
  if (size >= CachedFile::cCacheSize) {
    if (!pwriteFull(f->fd, data, size, f->pos)) {
      f->error = f->writeError = errno;
      return 0;
    }
  } else {
    if (f->pendingLen == 0) f->pendingStart = f->pos;
    std::memcpy(f->pending + f->pendingLen, data, size);
    f->pendingLen += size;
  }
  f->pos += size;
  // Overwriting earlier bytes leaves size alone, while writtenEnd follows the last write even
  // backwards; close compares the two. If a 1000-byte archive's last write ends at 900, it is cut
  // to 900.
  f->size = std::max(f->size, f->pos);
  f->writtenEnd = f->pos;
  return size;
}

// Gathered bytes may reach the disk only here, so a failed write can first show in this result,
// and callers must check it.
int ZCALLBACK closeDescriptor(voidpf, voidpf stream) {
  CachedFile* f = static_cast<CachedFile*>(stream);
  flushPending(f);
  // minizip appends by writing its new central directory over the old one
  // and ends with the end record: what the old one left beyond it goes.
  if (f->writeError == 0 && f->writtenEnd > 0 && f->writtenEnd < f->size &&
      ftruncate(f->fd, static_cast<off_t>(f->writtenEnd)) != 0)
    f->writeError = errno;
  // Saved because f is deleted and close may change errno before the failure is reported.
  const int failure = f->writeError;
  const int rc = ::close(f->fd);
  delete f;
  if (failure == 0) return rc;
  errno = failure;  // why bytes could not be written
  return -1;
}

ZPOS64_T ZCALLBACK tellFile(voidpf, voidpf stream) { return static_cast<CachedFile*>(stream)->pos; }

// Only moves pos, with no range check; a read past the end returns 0 bytes. Gathered writes stay
// where they belong, since pendingStart is kept apart from pos.
long ZCALLBACK seekFile(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  CachedFile* f = static_cast<CachedFile*>(stream);
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: f->pos = offset; return 0;
    case ZLIB_FILEFUNC_SEEK_CUR: f->pos += offset; return 0;
    case ZLIB_FILEFUNC_SEEK_END: f->pos = f->size + offset; return 0;
    default: return -1;
  }
}

// Needs no flush, because handles opened by name accept no writes.
int ZCALLBACK closeFile(voidpf, voidpf stream) {
  CachedFile* f = static_cast<CachedFile*>(stream);
  const int rc = ::close(f->fd);
  delete f;
  return rc;
}

int ZCALLBACK errorFile(voidpf, voidpf stream) { return static_cast<CachedFile*>(stream)->error; }

}  // namespace

void fillCachedReadFileFuncs(zlib_filefunc64_def* funcs) {
  funcs->zopen64_file = openFile;
  funcs->zread_file = readFile;
  funcs->zwrite_file = writeFile;
  funcs->ztell64_file = tellFile;
  funcs->zseek64_file = seekFile;
  funcs->zclose_file = closeFile;
  funcs->zerror_file = errorFile;
  funcs->opaque = nullptr;
}

void fillDescriptorFileFuncs(zlib_filefunc64_def* funcs, const int* fd) {
  // Comes first, as it sets every callback and clears opaque; the lines below then replace what
  // differs for a descriptor.
  fillCachedReadFileFuncs(funcs);
  funcs->zopen64_file = openDescriptor;
  funcs->zwrite_file = writeDescriptor;
  funcs->zclose_file = closeDescriptor;
  funcs->opaque = const_cast<int*>(fd);
}

}  // namespace utils
}  // namespace pal
}  // namespace tavi
