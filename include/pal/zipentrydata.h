// What the minizip of the host does not do for zip64 entries (an entry of
// 4 GiB or more, or one that starts 4 GiB or more into the archive): read
// their true sizes and local header offset from the zip64 extra field, read
// their data from those, and keep the version-made-by of the entries we
// write. Also the reading of an entry's data that checks its declared size.
#ifndef TAVI_PAL_ZIPENTRYDATA_H
#define TAVI_PAL_ZIPENTRYDATA_H

#include <minizip/unzip.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tavi {
namespace pal {
namespace utils {

// Where the data of an entry lies, as its central record says.
struct zipEntryPlace {
  uint64_t localHeaderOffset = 0;
  // minizip would read this entry's data with wrong sizes or from a wrong
  // place, so it is read straight from the archive file.
  bool direct = false;
};

// One entry's record as read from the central directory, completed from
// its zip64 extra field.
struct zipEntryRecord {
  unz_file_info64 info = {};
  std::string name;
  std::vector<char> extra;  // the central extra field
  std::string comment;
  zipEntryPlace place;
};

// Reads the record the reader stands on. archiveFd is a descriptor of the
// same archive file, used only for an entry with a zip64 extra field.
// Returns UNZ_OK or minizip's result (UNZ_BADZIPFILE for a zip64 field
// that cannot be read).
int zipReadEntryRecord(unzFile reader, int archiveFd, zipEntryRecord& record);
// The same where the record's place in the file (recordAt) is known: minizip
// does not tell it after unzSetOffset64, nor for an archive with bytes
// before it that its offsets do not count.
int zipReadEntryRecord(unzFile reader, int archiveFd, uint64_t recordAt, zipEntryRecord& record);

// Sets the version-made-by of the last madeBy.size() central records of
// the archive at path to the values given, in order. minizip writes 45 over
// it for every zip64 entry, which hides the entry's Unix mode. false when
// the central directory cannot be read or written.
bool zipRestoreMadeBy(const std::string& path, const std::vector<uint16_t>& madeBy);
// The same on a descriptor of the archive open for reading and writing.
bool zipRestoreMadeBy(int fd, const std::vector<uint16_t>& madeBy);

// The data of one entry, through minizip or straight from the archive
// file. Counts what it gives out: at the end of the data, close reports an
// entry that held fewer bytes than its record declares, which minizip
// alone does not (it checks the CRC only once the declared size was read).
class zipEntryData {
 public:
  zipEntryData(unzFile reader, int archiveFd, const zipEntryRecord& record);
  ~zipEntryData();
  zipEntryData(const zipEntryData&) = delete;
  zipEntryData& operator=(const zipEntryData&) = delete;

  // Opens the data, raw (compressed as stored) or decompressed. method and
  // level receive the entry's, when not null. UNZ_OK or an error result.
  int open(const char* password, bool raw, int* method = nullptr, int* level = nullptr);
  // Up to size bytes; 0 at the end of the data; below 0 on an error.
  int read(unsigned char* buffer, unsigned size);
  // UNZ_OK, or an error result: UNZ_CRCERROR for a wrong CRC, and
  // UNZ_BADZIPFILE for data shorter than declared.
  int close();

 private:
  int openDirect(bool raw, int* method, int* level);
  int readDirect(unsigned char* buffer, unsigned size);
  int readInput();

  unzFile m_Reader;
  int m_Fd;
  const zipEntryRecord& m_Record;
  bool m_Open = false;
  bool m_Raw = false;
  bool m_Ended = false;
  uint64_t m_Total = 0;
  // Direct reading only.
  bool m_Inflating = false;
  z_stream m_Stream = {};
  uint64_t m_InputPos = 0;
  uint64_t m_InputLeft = 0;
  uLong m_Crc = 0;
  std::vector<unsigned char> m_Input;
};

}  // namespace utils
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_ZIPENTRYDATA_H
