/*
 * Reads entry records and entry data from a zip archive, through minizip where its values can be
 * used and straight from the file where a zip64 field makes that necessary. zipReadEntryRecord
 * fills a zipEntryRecord and sets place.direct; zipEntryData follows that flag in open, read and
 * close, and holds the record by reference, so the record must outlive it. Calls go open, read
 * until it returns 0, close: the size check in close depends on that final 0. zipRestoreMadeBy
 * stands apart and patches central records in place.
 */
#include "pal/zipentrydata.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "pal/ziplayout.h"

namespace tavi {
namespace pal {
namespace utils {

namespace {

const uint32_t cLocalSignature = 0x04034b50;
const size_t cLocalSize = 30;
const size_t cInputSize = 256 * 1024;

// Only bits 1 and 2 of the flags count; for example 0x0804 masks to 4 and gives level 2.
int levelOfFlags(uLong flag) {
  switch (flag & 0x06) {
    case 6: return 1;
    case 4: return 2;
    case 2: return 9;
    default: return 6;
  }
}

}  // namespace

int zipReadEntryRecord(unzFile reader, int archiveFd, zipEntryRecord& record) {
  return zipReadEntryRecord(reader, archiveFd, unzGetOffset64(reader), record);
}

int zipReadEntryRecord(unzFile reader, int archiveFd, uint64_t recordAt, zipEntryRecord& record) {
  record = zipEntryRecord();
  unz_file_info64& info = record.info;
  // With null buffers this only learns the lengths, so that the second call can fill buffers of
  // the right size.
  int rc = unzGetCurrentFileInfo64(reader, &info, nullptr, 0, nullptr, 0, nullptr, 0);
  if (rc != UNZ_OK) return rc;
  std::vector<char> name(info.size_filename + 1, '\0');
  std::vector<char> comment(info.size_file_comment + 1, '\0');
  record.extra.resize(info.size_file_extra);
  rc = unzGetCurrentFileInfo64(reader, &info, name.data(), static_cast<uLong>(name.size()),
                               record.extra.empty() ? nullptr : record.extra.data(),
                               static_cast<uLong>(record.extra.size()), comment.data(),
                               static_cast<uLong>(comment.size()));
  if (rc != UNZ_OK) return rc;
  // Assigned by length, not as a C string, so a NUL byte inside the name survives.
  record.name.assign(name.data(), info.size_filename);
  record.comment.assign(comment.data(), info.size_file_comment);

  const unsigned char* extra = reinterpret_cast<const unsigned char*>(record.extra.data());
  size_t blockSize = 0;
  if (zipFindZip64Block(extra, record.extra.size(), blockSize) == nullptr) return UNZ_OK;
  // Which values the block holds depends on the 32-bit fields of the
  // record, which minizip does not hand out: read the record itself.
  unsigned char central[cCentralSize];
  // The signature and both lengths must match what minizip reported, which catches a recordAt that
  // does not point at the reader's current record.
  if (archiveFd < 0 || !zipPreadAll(archiveFd, central, sizeof central, recordAt) ||
      zipGet32(central) != cCentralSignature || zipGet16(central + 28) != info.size_filename ||
      zipGet16(central + 30) != info.size_file_extra)
    return UNZ_BADZIPFILE;
  zipRecordValues values;
  if (!zipReadRecordValues(central, extra, record.extra.size(), values)) return UNZ_BADZIPFILE;
  info.uncompressed_size = values.uncompressed;
  info.compressed_size = values.compressed;
  record.place.localHeaderOffset = values.localOffset;
  record.place.direct = values.zip64;
  return UNZ_OK;
}

bool zipRestoreMadeBy(const std::string& path, const std::vector<uint16_t>& madeBy) {
  if (madeBy.empty()) return true;
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = zipRestoreMadeBy(fd, madeBy);
  // close runs first, so the descriptor is released even when the patching failed, and a failing
  // close also makes the result false.
  return ::close(fd) == 0 && ok;
}

bool zipRestoreMadeBy(int fd, const std::vector<uint16_t>& madeBy) {
  if (madeBy.empty()) return true;
  zipLayout layout;
  if (zipReadLayout(fd, layout) != cZIPLAYOUT_SOUND || layout.records.size() < madeBy.size())
    return false;
  // The size check above keeps this from wrapping. With 10 records and 3 values, first is 7 and
  // records 7, 8 and 9 are patched.
  const size_t first = layout.records.size() - madeBy.size();
  for (size_t i = 0; i < madeBy.size(); ++i) {
    const size_t at = layout.records[first + i].at + 4;
    if (zipGet16(layout.central.data() + at) == madeBy[i]) continue;
    unsigned char value[2];
    zipPut16(value, madeBy[i]);
    // A failure here leaves the records before this one already changed.
    if (pwrite(fd, value, 2, static_cast<off_t>(layout.centralAt + at)) != 2) return false;
  }
  return true;
}

// ---- zipEntryData ------------------------------------------------------------

zipEntryData::zipEntryData(unzFile reader, int archiveFd, const zipEntryRecord& record)
    : m_Reader(reader), m_Fd(archiveFd), m_Record(record) {}

// Drops the result of close, so a caller that needs the CRC and size checks must call close
// itself. The reader must still be open here.
zipEntryData::~zipEntryData() {
  if (m_Open) close();
}

int zipEntryData::open(const char* password, bool raw, int* method, int* level) {
  if (m_Open) return UNZ_PARAMERROR;
  m_Raw = raw;
  m_Ended = false;
  m_Total = 0;
  int rc = m_Record.place.direct ? openDirect(raw, method, level)
                                 : unzOpenCurrentFile3(m_Reader, method, level, raw ? 1 : 0, password);
  m_Open = rc == UNZ_OK;
  return rc;
}

int zipEntryData::openDirect(bool raw, int* method, int* level) {
  const unz_file_info64& info = m_Record.info;
  // Encrypted zip64 entries are not read: minizip could not either.
  if (info.flag & 1) return UNZ_PARAMERROR;
  if (!raw && info.compression_method != 0 && info.compression_method != Z_DEFLATED)
    return UNZ_BADZIPFILE;
  unsigned char local[cLocalSize];
  if (m_Fd < 0 || !zipPreadAll(m_Fd, local, sizeof local, m_Record.place.localHeaderOffset))
    return UNZ_ERRNO;
  if (zipGet32(local) != cLocalSignature) return UNZ_BADZIPFILE;
  // The name and extra lengths come from the local header, as its extra field may differ in length
  // from the central one. A header at 5,000,000,000 with lengths 8 and 20 puts the data at
  // 5,000,000,058.
  m_InputPos = m_Record.place.localHeaderOffset + cLocalSize + zipGet16(local + 26) + zipGet16(local + 28);
  m_InputLeft = info.compressed_size;
  m_Crc = crc32(0L, Z_NULL, 0);
  m_Input.resize(cInputSize);
  m_Stream = z_stream();
  m_Inflating = !raw && info.compression_method == Z_DEFLATED;
  // Negative window bits select raw deflate, since zip data has no zlib header. m_Inflating stands
  // for a live inflate state that close must end, hence the reset on failure.
  if (m_Inflating && inflateInit2(&m_Stream, -MAX_WBITS) != Z_OK) {
    m_Inflating = false;
    return UNZ_INTERNALERROR;
  }
  if (method != nullptr) *method = static_cast<int>(info.compression_method);
  if (level != nullptr) *level = levelOfFlags(info.flag);
  return UNZ_OK;
}

int zipEntryData::read(unsigned char* buffer, unsigned size) {
  if (!m_Open) return UNZ_PARAMERROR;
  // A zero size returns 0 without setting m_Ended, so it does not count as reaching the end.
  if (m_Ended || size == 0) return 0;
  const int n = m_Record.place.direct ? readDirect(buffer, size)
                                      : unzReadCurrentFile(m_Reader, buffer, size);
  if (n == 0) m_Ended = true;
  if (n > 0) m_Total += static_cast<uint64_t>(n);
  return n;
}

// Overwrites m_Input, so it may run only once inflate has used up avail_in.
int zipEntryData::readInput() {
  const size_t n = static_cast<size_t>(std::min<uint64_t>(m_InputLeft, m_Input.size()));
  if (!zipPreadAll(m_Fd, m_Input.data(), n, m_InputPos)) return UNZ_ERRNO;
  m_InputPos += n;
  m_InputLeft -= n;
  m_Stream.next_in = m_Input.data();
  m_Stream.avail_in = static_cast<uInt>(n);
  return UNZ_OK;
}

int zipEntryData::readDirect(unsigned char* buffer, unsigned size) {
  // Never more than the record declares, as minizip reads.
  const uint64_t declared = m_Raw ? m_Record.info.compressed_size : m_Record.info.uncompressed_size;
  // The inner min keeps the subtraction from wrapping. With 100 bytes declared, 90 given out and
  // size 64, room is 10.
  const unsigned room = static_cast<unsigned>(std::min<uint64_t>(size, declared - std::min(declared, m_Total)));
  if (room == 0) return 0;
  if (!m_Inflating) {
    const unsigned n = static_cast<unsigned>(std::min<uint64_t>(room, m_InputLeft));
    if (n == 0) return 0;
    if (!zipPreadAll(m_Fd, buffer, n, m_InputPos)) return UNZ_ERRNO;
    m_InputPos += n;
    m_InputLeft -= n;
    // The record's CRC covers the uncompressed data, so raw bytes are left out of it.
    if (!m_Raw) m_Crc = crc32(m_Crc, buffer, n);
    return static_cast<int>(n);
  }
  m_Stream.next_out = buffer;
  m_Stream.avail_out = room;
  // inflate can consume input without producing output; the loop goes on until a byte comes out,
  // because returning 0 would tell read that the data has ended.
  while (m_Stream.avail_out == room) {
    if (m_Stream.avail_in == 0) {
      if (m_InputLeft == 0) break;  // the data ends early
      const int rc = readInput();
      if (rc != UNZ_OK) return rc;
    }
    const int zr = inflate(&m_Stream, Z_SYNC_FLUSH);
    if (zr == Z_STREAM_END) break;
    if (zr != Z_OK) return zr == Z_MEM_ERROR ? Z_MEM_ERROR : Z_DATA_ERROR;
  }
  const unsigned produced = room - m_Stream.avail_out;
  m_Crc = crc32(m_Crc, buffer, produced);
  return static_cast<int>(produced);
}

int zipEntryData::close() {
  if (!m_Open) return UNZ_PARAMERROR;
  m_Open = false;
  int rc = UNZ_OK;
  if (!m_Record.place.direct) {
    rc = unzCloseCurrentFile(m_Reader);
  } else {
    if (m_Inflating) inflateEnd(&m_Stream);
    m_Inflating = false;
    // Compared only when the full size was read. Shorter data, say 80 of 100 bytes, falls to the
    // size check below and gives UNZ_BADZIPFILE instead. An entry abandoned before its end is no
    // error.
    if (!m_Raw && m_Ended && m_Total == m_Record.info.uncompressed_size && m_Crc != m_Record.info.crc)
      rc = UNZ_CRCERROR;
  }
  if (rc == UNZ_OK && !m_Raw && m_Ended && m_Total != m_Record.info.uncompressed_size)
    rc = UNZ_BADZIPFILE;
  return rc;
}

}  // namespace utils
}  // namespace pal
}  // namespace tavi
