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

// Signatures and fixed lengths of the zip format's records.
const uint32_t cCentralSignature = 0x02014b50;
const uint32_t cEndSignature = 0x06054b50;
const uint32_t cEnd64Signature = 0x06064b50;
const uint32_t cEnd64LocatorSignature = 0x07064b50;
const size_t cCentralSize = 46;
const size_t cEndSize = 22;
const size_t cEnd64Size = 56;
const size_t cLocatorSize = 20;
const uint32_t cMarker32 = 0xFFFFFFFFu;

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

// The end records of an archive whose central directory holds count
// records in size bytes, starting at offset (as the archive counts its
// offsets) and ending at at in the file: a zip64 end record and its locator
// where zip64 is asked or a value needs one (65,535 records or more, 4 GiB
// or more), then the end record. end64 and end are the archive's own
// records, whose other fields (versions, the comment) are kept; an empty
// end64 makes a new one.
std::vector<unsigned char> zipEndRecords(uint64_t count, uint64_t size, uint64_t offset,
                                         uint64_t at, bool zip64,
                                         std::vector<unsigned char> end64,
                                         std::vector<unsigned char> end);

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
  uint64_t centralEnd = 0;  // where the end records start: the zip64 one, if any
  uint64_t offsetBase = 0;
  // The number of central records the walk of the directory found; the end
  // records' counts agree with it (or are it modulo 65,536 without a zip64
  // end record, as older writers stored them).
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
  cZIPLAYOUT_UNREADABLE = 3,  // the file cannot be read (errno)
  // Whole records that disagree with each other: the archive is damaged.
  cZIPLAYOUT_COUNTS = 4,  // the end records count the entries differently
  cZIPLAYOUT_COUNT = 5,   // the count is not the number of central records
  cZIPLAYOUT_SIZE = 6,    // the central directory's size is not that of its records
  cZIPLAYOUT_ZIP64 = 7,   // the end record's size or offset is not the zip64 end record's
  cZIPLAYOUT_ENTRY = 8    // an entry is not where its record says, or lies over another
};

// Whether the archive was found damaged (any state but sound, none and unreadable).
bool zipLayoutDamaged(eZipLayout state);
// The result an exception carries for a damaged state: UNZ_BADZIPFILE for
// one that cannot be whole, one of the cZIPFAULT_ values below for records
// that disagree.
uint32_t zipLayoutFault(eZipLayout state);
// The values a refusal carries: negative as minizip's results are, none of
// them one, and ending in the byte of minizip's "damaged" (-103), so that a
// damaged archive ends the program with one status whatever is wrong.
constexpr uint32_t cZIPFAULT_COUNTS = 0xFFFFFE99u;
constexpr uint32_t cZIPFAULT_COUNT = 0xFFFFFD99u;
constexpr uint32_t cZIPFAULT_SIZE = 0xFFFFFC99u;
constexpr uint32_t cZIPFAULT_ZIP64 = 0xFFFFFB99u;
// An entry is not where its record says, or lies over another one.
constexpr uint32_t cZIPFAULT_ENTRY = 0xFFFFFA99u;

// Reads the end records of the archive open as fd and walks its central
// directory by its size, record by record, as Info-ZIP does. Sound means: an
// end record of its full length whose comment ends within the file, a zip64
// end record where a locator points to one, the central directory before
// them filled exactly by whole records, and counts that agree with each other
// and with the number of records.
eZipLayout zipReadLayout(int fd, zipLayout& layout);

}  // namespace utils
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_ZIPLAYOUT_H
