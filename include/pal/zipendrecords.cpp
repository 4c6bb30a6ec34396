#include "pal/zipendrecords.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "pal/ziplayout.h"

namespace tavi {
namespace pal {
namespace utils {

namespace {

const uint64_t cMax16 = 0xFFFF;

// The central directory as minizip's end records give it.
struct Directory {
  uint64_t endAt = 0;      // minizip's end record
  uint64_t centralEnd = 0;  // where the directory ends: its zip64 end record or its end record
  uint64_t size = 0;
  uint64_t offset = 0;     // as the archive counts it
  uint64_t count = 0;
  bool zip64 = false;
};

eZipEndRecords readDirectory(int fd, size_t writtenComment, Directory& d) {
  struct stat st;
  if (fstat(fd, &st) != 0) return cZIPEND_FAILED;
  const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
  if (fileSize < cEndSize + writtenComment) return cZIPEND_DAMAGED;
  d.endAt = fileSize - cEndSize - writtenComment;
  unsigned char end[cEndSize];
  if (!zipPreadAll(fd, end, sizeof end, d.endAt)) return cZIPEND_FAILED;
  if (zipGet32(end) != cEndSignature || zipGet16(end + 20) != writtenComment)
    return cZIPEND_DAMAGED;
  d.count = zipGet16(end + 10);
  d.size = zipGet32(end + 12);
  d.offset = zipGet32(end + 16);
  d.centralEnd = d.endAt;
  if (d.endAt < cEnd64Size + cLocatorSize) return cZIPEND_DONE;
  unsigned char locator[cLocatorSize];
  if (!zipPreadAll(fd, locator, sizeof locator, d.endAt - cLocatorSize)) return cZIPEND_FAILED;
  if (zipGet32(locator) != cEnd64LocatorSignature) return cZIPEND_DONE;
  // minizip's own zip64 end record stands right before its locator.
  const uint64_t end64At = d.endAt - cLocatorSize - cEnd64Size;
  unsigned char end64[cEnd64Size];
  if (!zipPreadAll(fd, end64, sizeof end64, end64At)) return cZIPEND_FAILED;
  if (zipGet32(end64) != cEnd64Signature) return cZIPEND_DAMAGED;
  d.zip64 = true;
  d.count = zipGet64(end64 + 32);
  d.size = zipGet64(end64 + 40);
  d.offset = zipGet64(end64 + 48);
  d.centralEnd = end64At;
  return cZIPEND_DONE;
}

// The number of records that fill the directory exactly; damaged when they do not.
eZipEndRecords countRecords(int fd, const Directory& d, uint64_t& count) {
  if (d.size > d.centralEnd) return cZIPEND_DAMAGED;
  std::vector<unsigned char> central(static_cast<size_t>(d.size));
  if (!central.empty() && !zipPreadAll(fd, central.data(), central.size(), d.centralEnd - d.size))
    return cZIPEND_FAILED;
  count = 0;
  size_t at = 0;
  while (at < central.size()) {
    if (central.size() - at < cCentralSize) return cZIPEND_DAMAGED;
    const unsigned char* record = central.data() + at;
    if (zipGet32(record) != cCentralSignature) return cZIPEND_DAMAGED;
    at += cCentralSize + zipGet16(record + 28) + zipGet16(record + 30) + zipGet16(record + 32);
    ++count;
  }
  return at == central.size() ? cZIPEND_DONE : cZIPEND_DAMAGED;
}

// minizip's end records made whole: the true count, the comment as it is.
std::vector<unsigned char> endRecords(const Directory& d, uint64_t count, const std::string& comment) {
  std::vector<unsigned char> end(cEndSize, 0);
  zipPut32(end.data(), cEndSignature);
  zipPut16(end.data() + 20, static_cast<uint16_t>(comment.size()));
  end.insert(end.end(), comment.begin(), comment.end());
  return zipEndRecords(count, d.size, d.offset, d.centralEnd, false, {}, end);
}

bool writeAt(int fd, const std::vector<unsigned char>& data, uint64_t at) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t w = pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(at + done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

eZipEndRecords zipCompleteEndRecords(int fd, size_t writtenComment, const std::string& comment) {
  if (comment.size() > cMax16 || writtenComment > comment.size()) return cZIPEND_DAMAGED;
  Directory d;
  const eZipEndRecords read = readDirectory(fd, writtenComment, d);
  if (read != cZIPEND_DONE) return read;
  // A directory that may hold 65,535 records or more: minizip's count is
  // then 65,535, or what the archive it appended to said, so it is counted.
  const bool mayBeLarge = d.zip64 || d.count >= cMax16 || d.size >= cMax16 * cCentralSize;
  if (!mayBeLarge && comment.size() == writtenComment) return cZIPEND_DONE;
  uint64_t count = d.count;
  if (mayBeLarge) {
    const eZipEndRecords counted = countRecords(fd, d, count);
    if (counted != cZIPEND_DONE) return counted;
  }
  const std::vector<unsigned char> tail = endRecords(d, count, comment);
  if (!writeAt(fd, tail, d.centralEnd)) return cZIPEND_FAILED;
  if (ftruncate(fd, static_cast<off_t>(d.centralEnd + tail.size())) != 0) return cZIPEND_FAILED;
  return cZIPEND_DONE;
}

}  // namespace utils
}  // namespace pal
}  // namespace tavi
