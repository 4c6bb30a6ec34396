#include "pal/ziplayout.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <minizip/unzip.h>

namespace tavi {
namespace pal {
namespace utils {

namespace {

const uint16_t cZip64Block = 0x0001;

// The last end record in the tail of the file; its position in tail, or
// -1 when there is none.
long findEndRecord(const std::vector<unsigned char>& tail) {
  if (tail.size() < 4) return -1;
  for (size_t at = tail.size() - 4 + 1; at-- > 0;)
    if (zipGet32(tail.data() + at) == cEndSignature) return static_cast<long>(at);
  return -1;
}

// The zip64 end record where its locator says, as Info-ZIP and minizip
// look for it: bytes put before the archive without adjusting its offsets
// leave it elsewhere, and minizip would then take the archive otherwise.
eZipLayout readEnd64(int fd, uint64_t locatorAt, const unsigned char* locator, zipLayout& layout) {
  const uint64_t at = zipGet64(locator + 8);
  unsigned char fixed[cEnd64Size];
  if (at > locatorAt || locatorAt - at < cEnd64Size) return cZIPLAYOUT_DAMAGED;
  if (!zipPreadAll(fd, fixed, sizeof fixed, at)) return cZIPLAYOUT_UNREADABLE;
  if (zipGet32(fixed) != cEnd64Signature) return cZIPLAYOUT_DAMAGED;
  const uint64_t size = zipGet64(fixed + 4) + 12;
  if (size < cEnd64Size || size > locatorAt - at) return cZIPLAYOUT_DAMAGED;
  layout.end64.resize(static_cast<size_t>(size));
  if (!zipPreadAll(fd, layout.end64.data(), layout.end64.size(), at)) return cZIPLAYOUT_UNREADABLE;
  layout.end64At = at;
  layout.zip64 = true;
  return cZIPLAYOUT_SOUND;
}

// What the end records say, beside what zipLayout keeps.
struct Declared {
  uint64_t onDisk = 0, total = 0;  // the counts in force
  uint64_t size = 0, offset = 0;   // the central directory's size and offset in force
};

// A 32-bit field of the end record beside the zip64 end record's value:
// the marker, or the value itself.
bool agrees32(uint64_t field, uint64_t value, uint64_t marker) {
  return field == marker || field == value;
}

// The end records: where the central directory lies and what they count.
eZipLayout readEndRecords(int fd, zipLayout& layout, Declared& d) {
  struct stat st;
  if (fstat(fd, &st) != 0) return cZIPLAYOUT_UNREADABLE;
  layout.fileSize = static_cast<uint64_t>(st.st_size);
  const uint64_t tailSize = std::min<uint64_t>(layout.fileSize, cEndSize + 0xFFFF);
  std::vector<unsigned char> tail(static_cast<size_t>(tailSize));
  if (!zipPreadAll(fd, tail.data(), tail.size(), layout.fileSize - tailSize))
    return cZIPLAYOUT_UNREADABLE;
  const long found = findEndRecord(tail);
  if (found < 0) return cZIPLAYOUT_NONE;
  const size_t at = static_cast<size_t>(found);
  if (at + cEndSize > tail.size()) return cZIPLAYOUT_DAMAGED;  // cut short
  const unsigned char* end = tail.data() + at;
  const size_t commentSize = zipGet16(end + 20);
  if (at + cEndSize + commentSize > tail.size()) return cZIPLAYOUT_DAMAGED;  // comment cut short
  layout.end.assign(end, end + cEndSize + commentSize);
  layout.endAt = layout.fileSize - tailSize + at;

  uint64_t disk = zipGet16(end + 4), centralDisk = zipGet16(end + 6);
  const uint64_t onDisk16 = zipGet16(end + 8), total16 = zipGet16(end + 10);
  const uint64_t size32 = zipGet32(end + 12), offset32 = zipGet32(end + 16);
  d.onDisk = onDisk16;
  d.total = total16;
  d.size = size32;
  d.offset = offset32;
  uint64_t centralEnd = layout.endAt;
  unsigned char locator[cLocatorSize];
  if (layout.endAt >= cLocatorSize) {
    if (!zipPreadAll(fd, locator, sizeof locator, layout.endAt - cLocatorSize))
      return cZIPLAYOUT_UNREADABLE;
    if (zipGet32(locator) == cEnd64LocatorSignature) {
      const eZipLayout got = readEnd64(fd, layout.endAt - cLocatorSize, locator, layout);
      if (got != cZIPLAYOUT_SOUND) return got;
      const unsigned char* end64 = layout.end64.data();
      disk = zipGet32(end64 + 16);
      centralDisk = zipGet32(end64 + 20);
      d.onDisk = zipGet64(end64 + 24);
      d.total = zipGet64(end64 + 32);
      d.size = zipGet64(end64 + 40);
      d.offset = zipGet64(end64 + 48);
      centralEnd = layout.end64At;
    }
  }
  // One part only.
  if (disk != 0 || centralDisk != 0) return cZIPLAYOUT_DAMAGED;
  if (d.onDisk != d.total) return cZIPLAYOUT_COUNTS;
  if (layout.zip64) {
    // The end record's fields hold the marker or the zip64 end record's value.
    if (!agrees32(onDisk16, d.total & 0xFFFF, 0xFFFF) || !agrees32(total16, d.total & 0xFFFF, 0xFFFF))
      return cZIPLAYOUT_COUNTS;
    if (!agrees32(size32, d.size, cMarker32) || !agrees32(offset32, d.offset, cMarker32))
      return cZIPLAYOUT_ZIP64;
  }
  layout.centralEnd = centralEnd;
  // A central directory that ends where the end records start.
  if (d.size > centralEnd || d.offset > centralEnd - d.size) return cZIPLAYOUT_SIZE;
  layout.centralAt = centralEnd - d.size;
  layout.offsetBase = layout.centralAt - d.offset;
  return cZIPLAYOUT_SOUND;
}

// Walks central record by record; false unless whole records fill it exactly.
bool walkRecords(const std::vector<unsigned char>& central, std::vector<zipCentralRecord>& records) {
  records.clear();
  records.reserve(central.size() / cCentralSize);
  size_t at = 0;
  while (at < central.size()) {
    if (central.size() - at < cCentralSize) return false;
    const unsigned char* record = central.data() + at;
    if (zipGet32(record) != cCentralSignature) return false;
    const size_t nameSize = zipGet16(record + 28), extraSize = zipGet16(record + 30);
    const size_t size = cCentralSize + nameSize + extraSize + zipGet16(record + 32);
    if (size > central.size() - at) return false;
    zipCentralRecord entry;
    entry.at = at;
    entry.size = size;
    entry.name.assign(reinterpret_cast<const char*>(record + cCentralSize), nameSize);
    if (!zipReadRecordValues(record, record + cCentralSize + nameSize, extraSize, entry.values))
      return false;
    records.push_back(std::move(entry));
    at += size;
  }
  return true;
}

// The count against the records walked: equal, or, without a zip64 end
// record, equal modulo 65,536 (older writers stored it so).
bool countAgrees(const zipLayout& layout, uint64_t total) {
  const uint64_t n = layout.records.size();
  return layout.zip64 ? total == n : total == (n & 0xFFFF);
}

// Whole records in the number counted where the offset says the directory
// starts, up to the end records: then it is the size that is wrong.
eZipLayout sizeOrDamaged(int fd, const zipLayout& layout, const Declared& d) {
  if (d.offset >= layout.centralEnd || d.offset == layout.centralAt) return cZIPLAYOUT_DAMAGED;
  // Only to say what is wrong: no offset from the archive makes it read much more.
  const uint64_t most = std::max<uint64_t>(d.size * 2, uint64_t(64) << 20);
  if (layout.centralEnd - d.offset > most) return cZIPLAYOUT_DAMAGED;
  zipLayout other;
  other.zip64 = layout.zip64;
  other.central.resize(static_cast<size_t>(layout.centralEnd - d.offset));
  if (!zipPreadAll(fd, other.central.data(), other.central.size(), d.offset))
    return cZIPLAYOUT_UNREADABLE;
  if (walkRecords(other.central, other.records) && countAgrees(other, d.total)) return cZIPLAYOUT_SIZE;
  return cZIPLAYOUT_DAMAGED;
}

eZipLayout readCentralRecords(int fd, zipLayout& layout, const Declared& d) {
  layout.central.resize(static_cast<size_t>(d.size));
  if (!layout.central.empty() &&
      !zipPreadAll(fd, layout.central.data(), layout.central.size(), layout.centralAt))
    return cZIPLAYOUT_UNREADABLE;
  const bool whole = walkRecords(layout.central, layout.records);
  if (whole && countAgrees(layout, d.total)) {
    layout.entries = layout.records.size();
    return cZIPLAYOUT_SOUND;
  }
  const eZipLayout other = sizeOrDamaged(fd, layout, d);
  return other == cZIPLAYOUT_DAMAGED && whole ? cZIPLAYOUT_COUNT : other;
}

}  // namespace

uint16_t zipGet16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t zipGet32(const unsigned char* p) {
  return static_cast<uint32_t>(zipGet16(p)) | (static_cast<uint32_t>(zipGet16(p + 2)) << 16);
}
uint64_t zipGet64(const unsigned char* p) {
  return static_cast<uint64_t>(zipGet32(p)) | (static_cast<uint64_t>(zipGet32(p + 4)) << 32);
}
void zipPut16(unsigned char* p, uint16_t value) {
  p[0] = static_cast<unsigned char>(value & 0xFF);
  p[1] = static_cast<unsigned char>(value >> 8);
}
void zipPut32(unsigned char* p, uint32_t value) {
  zipPut16(p, static_cast<uint16_t>(value & 0xFFFF));
  zipPut16(p + 2, static_cast<uint16_t>(value >> 16));
}
void zipPut64(unsigned char* p, uint64_t value) {
  zipPut32(p, static_cast<uint32_t>(value & cMarker32));
  zipPut32(p + 4, static_cast<uint32_t>(value >> 32));
}

const unsigned char* zipFindZip64Block(const unsigned char* extra, size_t size, size_t& length) {
  size_t at = 0;
  while (at + 4 <= size) {
    const size_t blockLength = zipGet16(extra + at + 2);
    if (at + 4 + blockLength > size) return nullptr;
    if (zipGet16(extra + at) == cZip64Block) {
      length = blockLength;
      return extra + at + 4;
    }
    at += 4 + blockLength;
  }
  return nullptr;
}

bool zipPreadAll(int fd, void* buffer, size_t n, uint64_t offset) {
  unsigned char* out = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < n) {
    const ssize_t r = pread(fd, out + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

bool zipReadRecordValues(const unsigned char* record, const unsigned char* extra,
                         size_t extraSize, zipRecordValues& values) {
  values = zipRecordValues();
  values.compressed = zipGet32(record + 20);
  values.uncompressed = zipGet32(record + 24);
  values.localOffset = zipGet32(record + 42);
  size_t blockSize = 0;
  const unsigned char* block = zipFindZip64Block(extra, extraSize, blockSize);
  if (block == nullptr) return true;  // a marker without a block is its own value
  // The block holds, in this order, each value whose field holds the marker.
  size_t used = 0;
  auto take = [&](uint64_t& value) {
    if (value != cMarker32) return true;
    if (used + 8 > blockSize) return false;
    value = zipGet64(block + used);
    used += 8;
    values.zip64 = true;
    return true;
  };
  if (!take(values.uncompressed) || !take(values.compressed)) return false;
  if (values.localOffset == cMarker32)
    values.offsetInExtra = static_cast<long>((block - extra) + used);
  return take(values.localOffset);
}

bool zipLayoutDamaged(eZipLayout state) {
  return state != cZIPLAYOUT_SOUND && state != cZIPLAYOUT_NONE && state != cZIPLAYOUT_UNREADABLE;
}

uint32_t zipLayoutFault(eZipLayout state) {
  switch (state) {
    case cZIPLAYOUT_COUNTS: return cZIPFAULT_COUNTS;
    case cZIPLAYOUT_COUNT: return cZIPFAULT_COUNT;
    case cZIPLAYOUT_SIZE: return cZIPFAULT_SIZE;
    case cZIPLAYOUT_ZIP64: return cZIPFAULT_ZIP64;
    case cZIPLAYOUT_ENTRY: return cZIPFAULT_ENTRY;
    default: return static_cast<uint32_t>(UNZ_BADZIPFILE);
  }
}

eZipLayout zipReadLayout(int fd, zipLayout& layout) {
  layout = zipLayout();
  Declared declared;
  const eZipLayout got = readEndRecords(fd, layout, declared);
  if (got == cZIPLAYOUT_SIZE) return sizeOrDamaged(fd, layout, declared);
  if (got != cZIPLAYOUT_SOUND) return got;
  return readCentralRecords(fd, layout, declared);
}

std::vector<unsigned char> zipEndRecords(uint64_t count, uint64_t size, uint64_t offset,
                                         uint64_t at, bool zip64,
                                         std::vector<unsigned char> end64,
                                         std::vector<unsigned char> end) {
  const uint64_t max16 = 0xFFFF;
  std::vector<unsigned char> out;
  if (zip64 || count >= max16 || size >= cMarker32 || offset >= cMarker32) {
    if (end64.size() < cEnd64Size) {
      end64.assign(cEnd64Size, 0);
      zipPut32(end64.data(), cEnd64Signature);
      zipPut64(end64.data() + 4, cEnd64Size - 12);
      zipPut16(end64.data() + 12, 45);  // made by and needed: zip 4.5, which has zip64
      zipPut16(end64.data() + 14, 45);
    }
    zipPut64(end64.data() + 24, count);
    zipPut64(end64.data() + 32, count);
    zipPut64(end64.data() + 40, size);
    zipPut64(end64.data() + 48, offset);
    out = end64;
    unsigned char locator[cLocatorSize] = {};
    zipPut32(locator, cEnd64LocatorSignature);
    zipPut64(locator + 8, at);  // where readers look for it: in the file
    zipPut32(locator + 16, 1);
    out.insert(out.end(), locator, locator + sizeof locator);
  }
  const uint16_t count16 = static_cast<uint16_t>(std::min(count, max16));
  zipPut16(end.data() + 8, count16);
  zipPut16(end.data() + 10, count16);
  zipPut32(end.data() + 12, static_cast<uint32_t>(std::min<uint64_t>(size, cMarker32)));
  zipPut32(end.data() + 16, static_cast<uint32_t>(std::min<uint64_t>(offset, cMarker32)));
  out.insert(out.end(), end.begin(), end.end());
  return out;
}

}  // namespace utils
}  // namespace pal
}  // namespace tavi
