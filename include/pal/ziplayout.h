// The layout of an archive as its end records and central directory give
// it, read straight from the file: where its entries lie, what stands
// before them, and every record as stored. minizip takes an end record cut
// short for a whole one (it reads past the end of the file as zeros) and
// cannot copy an entry as it is; both need the records themselves.
#ifndef TAVI_PAL_ZIPLAYOUT_H
#define TAVI_PAL_ZIPLAYOUT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavi {
namespace pal {
namespace utils {

// Little-endian fields of the zip format.
uint16_t zipGet16(const unsigned char* p);
uint32_t zipGet32(const unsigned char* p);
uint64_t zipGet64(const unsigned char* p);
void zipPut16(unsigned char* p, uint16_t value);
void zipPut32(unsigned char* p, uint32_t value);
void zipPut64(unsigned char* p, uint64_t value);

// Reads exactly n bytes at offset; false on an error (errno) or a short file.
bool zipPreadAll(int fd, void* buffer, size_t n, uint64_t offset);

// The data of the first zip64 block of an extra field, and its length;
// null when there is none.
const unsigned char* zipFindZip64Block(const unsigned char* extra, size_t size, size_t& length);

// The true sizes and local header offset of a central record (its fixed
// 46 bytes and its extra field): a field that holds the zip64 marker takes
// its value from the zip64 block.
struct zipRecordValues {
  uint64_t uncompressed = 0;
  uint64_t compressed = 0;
  uint64_t localOffset = 0;
  // Where the local header offset is stored, counted from the start of the
  // extra field; -1 when it stands in the fixed part.
  long offsetInExtra = -1;
  bool zip64 = false;  // at least one value came from the zip64 block
};
// false when a field holds the marker and the zip64 block lacks its value.
bool zipReadRecordValues(const unsigned char* record, const unsigned char* extra,
                         size_t extraSize, zipRecordValues& values);

// One central record, as it stands in zipLayout::central.
struct zipCentralRecord {
  size_t at = 0;    // its first byte in zipLayout::central
  size_t size = 0;  // its length with name, extra field and comment
  std::string name;
  zipRecordValues values;
};

struct zipLayout {
  uint64_t fileSize = 0;
  uint64_t endAt = 0;    // where the end record starts
  uint64_t end64At = 0;  // where the zip64 end record starts, when there is one
  bool zip64 = false;
  // Where the central directory lies in the file, and what the archive's
  // offsets count from: the length of what stands before the archive when
  // its offsets were not adjusted to it (0 for Info-ZIP's zip -A).
  uint64_t centralAt = 0;
  uint64_t offsetBase = 0;
  uint64_t entries = 0;
  std::vector<unsigned char> central;  // the central directory as stored
  std::vector<zipCentralRecord> records;
  std::vector<unsigned char> end;    // the end record and the archive's comment
  std::vector<unsigned char> end64;  // the zip64 end record; empty when none
};

enum eZipLayout : int {
  cZIPLAYOUT_SOUND = 0,
  cZIPLAYOUT_NONE = 1,     // no end record: no zip archive
  cZIPLAYOUT_DAMAGED = 2,  // an end record or central directory that cannot be whole
  cZIPLAYOUT_UNREADABLE = 3  // the file cannot be read (errno)
};

// Reads the end records and the central directory of the archive open as fd.
// Sound means: an end record of its full length whose comment ends within
// the file, a zip64 end record where a locator points to one, the central
// directory before them, and as many central records there as they count.
eZipLayout zipReadLayout(int fd, zipLayout& layout);

}  // namespace utils
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_ZIPLAYOUT_H
