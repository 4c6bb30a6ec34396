// The end records of an archive minizip has just closed, written again
// where minizip's are short of the archive: its zipClose puts 65,535 in the
// end record for any larger count without a zip64 end record to hold the
// count (it writes one only for a central directory beyond 4 GiB), and it
// takes the archive's comment as a C string, cutting it at a NUL byte.
#ifndef TAVI_PAL_ZIPENDRECORDS_H
#define TAVI_PAL_ZIPENDRECORDS_H

#include <cstddef>
#include <string>

namespace tavi {
namespace pal {
namespace utils {

enum eZipEndRecords : int {
  cZIPEND_DONE = 0,
  cZIPEND_DAMAGED = 1,    // no end record of minizip's, or records that do not fill the directory
  cZIPEND_FAILED = 2      // reading or writing the file failed (errno)
};

// The file open as fd (for reading and writing) ends in the end record
// minizip wrote, with a comment of writtenComment bytes. Counts the records
// of the central directory where the end record cannot say how many there
// are, and writes after the directory a zip64 end record and its locator
// where the count, the size or the offset of the directory needs them,
// then the end record with comment, byte for byte. Leaves the file as it
// is when minizip's records say all that already.
eZipEndRecords zipCompleteEndRecords(int fd, size_t writtenComment, const std::string& comment);

}  // namespace utils
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_ZIPENDRECORDS_H
