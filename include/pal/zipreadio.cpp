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

struct CachedFile {
  static constexpr size_t cCacheSize = 64 * 1024;
  int fd = -1;
  uint64_t pos = 0;
  uint64_t size = 0;
  uint64_t cacheStart = 0;
  size_t cacheLen = 0;
  int error = 0;
  unsigned char cache[cCacheSize];
};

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

voidpf ZCALLBACK openFile(voidpf, const void* filename, int mode) {
  if (filename == nullptr || (mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ)
    return nullptr;
  const int fd = ::open(static_cast<const char*>(filename), O_RDONLY | O_CLOEXEC);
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

uLong ZCALLBACK readFile(voidpf, voidpf stream, void* buf, uLong size) {
  CachedFile* f = static_cast<CachedFile*>(stream);
  unsigned char* out = static_cast<unsigned char*>(buf);
  uLong done = 0;
  while (done < size) {
    const uLong want = size - done;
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
    const ssize_t r = preadFull(f->fd, f->cache, CachedFile::cCacheSize, f->pos);
    if (r < 0) f->error = errno;
    if (r <= 0) break;
    f->cacheStart = f->pos;
    f->cacheLen = static_cast<size_t>(r);
  }
  return done;
}

uLong ZCALLBACK writeFile(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK tellFile(voidpf, voidpf stream) { return static_cast<CachedFile*>(stream)->pos; }

long ZCALLBACK seekFile(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  CachedFile* f = static_cast<CachedFile*>(stream);
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: f->pos = offset; return 0;
    case ZLIB_FILEFUNC_SEEK_CUR: f->pos += offset; return 0;
    case ZLIB_FILEFUNC_SEEK_END: f->pos = f->size + offset; return 0;
    default: return -1;
  }
}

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

}  // namespace utils
}  // namespace pal
}  // namespace tavi
