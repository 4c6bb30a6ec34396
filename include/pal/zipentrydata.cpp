#include "pal/zipentrydata.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace tavi {
namespace pal {
namespace utils {

namespace {

const uint32_t cLocalSignature = 0x04034b50;
const uint32_t cCentralSignature = 0x02014b50;
const uint32_t cEndSignature = 0x06054b50;
const uint32_t cEnd64Signature = 0x06064b50;
const uint32_t cEnd64LocatorSignature = 0x07064b50;
const size_t cLocalSize = 30;
const size_t cCentralSize = 46;
const size_t cEndSize = 22;
const size_t cEnd64Size = 56;
const size_t cEnd64LocatorSize = 20;
const uint16_t cZip64Block = 0x0001;
const uint32_t cMax32 = 0xFFFFFFFFu;
const size_t cInputSize = 256 * 1024;

uint16_t get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get32(const unsigned char* p) {
  return static_cast<uint32_t>(get16(p)) | (static_cast<uint32_t>(get16(p + 2)) << 16);
}
uint64_t get64(const unsigned char* p) {
  return static_cast<uint64_t>(get32(p)) | (static_cast<uint64_t>(get32(p + 4)) << 32);
}

// Reads exactly n bytes at offset; false on an error or a short file.
bool preadAll(int fd, void* buffer, size_t n, uint64_t offset) {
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

// The data of the first zip64 block of an extra field; null when none.
const unsigned char* findZip64Block(const std::vector<char>& extra, size_t& size) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(extra.data());
  size_t at = 0;
  while (at + 4 <= extra.size()) {
    const uint16_t id = get16(p + at);
    const size_t length = get16(p + at + 2);
    if (at + 4 + length > extra.size()) return nullptr;
    if (id == cZip64Block) {
      size = length;
      return p + at + 4;
    }
    at += 4 + length;
  }
  return nullptr;
}

// Takes the next 8-byte value of a zip64 block for a field that holds the
// 32-bit marker; false when the block is too short.
template <typename T>
bool takeZip64(const unsigned char* block, size_t size, size_t& used, T& value) {
  if (used + 8 > size) return false;
  value = get64(block + used);
  used += 8;
  return true;
}

int levelOfFlags(uLong flag) {
  switch (flag & 0x06) {
    case 6: return 1;
    case 4: return 2;
    case 2: return 9;
    default: return 6;
  }
}

// Position, size and entry count of the central directory; zip64 end
// records are followed.
struct CentralDirectory {
  uint64_t offset = 0;
  uint64_t size = 0;
  uint64_t entries = 0;
};

bool findCentralDirectory(int fd, CentralDirectory& cd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(cEndSize)) return false;
  const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
  const uint64_t tail = std::min<uint64_t>(fileSize, cEndSize + 0xFFFF);
  std::vector<unsigned char> buffer(static_cast<size_t>(tail));
  if (!preadAll(fd, buffer.data(), buffer.size(), fileSize - tail)) return false;
  for (size_t at = buffer.size() - cEndSize + 1; at-- > 0;) {
    const unsigned char* end = buffer.data() + at;
    if (get32(end) != cEndSignature) continue;
    const uint64_t endPos = fileSize - tail + at;
    cd.entries = get16(end + 10);
    cd.size = get32(end + 12);
    cd.offset = get32(end + 16);
    if (cd.entries != 0xFFFF && cd.size != cMax32 && cd.offset != cMax32) return true;
    unsigned char locator[cEnd64LocatorSize], end64[cEnd64Size];
    if (endPos < cEnd64LocatorSize ||
        !preadAll(fd, locator, sizeof locator, endPos - cEnd64LocatorSize) ||
        get32(locator) != cEnd64LocatorSignature ||
        !preadAll(fd, end64, sizeof end64, get64(locator + 8)) || get32(end64) != cEnd64Signature)
      return false;
    cd.entries = get64(end64 + 32);
    cd.size = get64(end64 + 40);
    cd.offset = get64(end64 + 48);
    return true;
  }
  return false;
}

}  // namespace

int zipReadEntryRecord(unzFile reader, int archiveFd, zipEntryRecord& record) {
  record = zipEntryRecord();
  unz_file_info64& info = record.info;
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
  record.name.assign(name.data(), info.size_filename);
  record.comment.assign(comment.data(), info.size_file_comment);

  size_t blockSize = 0;
  const unsigned char* block = findZip64Block(record.extra, blockSize);
  if (block == nullptr) return UNZ_OK;
  // Which fields the block holds depends on the 32-bit fields of the
  // record, which minizip does not hand out: read the record itself.
  unsigned char central[cCentralSize];
  if (archiveFd < 0 || !preadAll(archiveFd, central, sizeof central, unzGetOffset64(reader)) ||
      get32(central) != cCentralSignature || get16(central + 28) != info.size_filename ||
      get16(central + 30) != info.size_file_extra)
    return UNZ_BADZIPFILE;
  size_t used = 0;
  uint64_t offset = get32(central + 42);
  const bool bigUncompressed = get32(central + 24) == cMax32;
  const bool bigCompressed = get32(central + 20) == cMax32;
  const bool bigOffset = offset == cMax32;
  if ((bigUncompressed && !takeZip64(block, blockSize, used, info.uncompressed_size)) ||
      (bigCompressed && !takeZip64(block, blockSize, used, info.compressed_size)) ||
      (bigOffset && !takeZip64(block, blockSize, used, offset)))
    return UNZ_BADZIPFILE;
  record.place.localHeaderOffset = offset;
  record.place.direct = bigUncompressed || bigCompressed || bigOffset;
  return UNZ_OK;
}

std::vector<char> zipWithoutZip64Blocks(const std::vector<char>& extra) {
  std::vector<char> kept;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(extra.data());
  size_t at = 0;
  while (at + 4 <= extra.size()) {
    const size_t length = get16(p + at + 2);
    const size_t end = std::min(extra.size(), at + 4 + length);
    if (get16(p + at) != cZip64Block) kept.insert(kept.end(), extra.begin() + at, extra.begin() + end);
    at = end;
  }
  kept.insert(kept.end(), extra.begin() + std::min(at, extra.size()), extra.end());
  return kept;
}

bool zipRestoreMadeBy(const std::string& path, const std::vector<uint16_t>& madeBy) {
  if (madeBy.empty()) return true;
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = zipRestoreMadeBy(fd, madeBy);
  return ::close(fd) == 0 && ok;
}

bool zipRestoreMadeBy(int fd, const std::vector<uint16_t>& madeBy) {
  if (madeBy.empty()) return true;
  CentralDirectory cd;
  std::vector<unsigned char> records;
  bool ok = findCentralDirectory(fd, cd) && cd.entries >= madeBy.size() && cd.size < (1u << 30);
  if (ok) {
    records.resize(static_cast<size_t>(cd.size));
    ok = preadAll(fd, records.data(), records.size(), cd.offset);
  }
  std::vector<size_t> starts;
  for (size_t at = 0; ok && starts.size() < cd.entries; ) {
    if (at + cCentralSize > records.size() || get32(records.data() + at) != cCentralSignature) {
      ok = false;
      break;
    }
    starts.push_back(at);
    at += cCentralSize + get16(records.data() + at + 28) + get16(records.data() + at + 30) +
          get16(records.data() + at + 32);
  }
  for (size_t i = 0; ok && i < madeBy.size(); ++i) {
    const size_t at = starts[starts.size() - madeBy.size() + i];
    if (get16(records.data() + at + 4) == madeBy[i]) continue;
    const unsigned char value[2] = {static_cast<unsigned char>(madeBy[i] & 0xFF),
                                    static_cast<unsigned char>(madeBy[i] >> 8)};
    ok = pwrite(fd, value, 2, static_cast<off_t>(cd.offset + at + 4)) == 2;
  }
  return ok;
}

// ---- zipEntryData ------------------------------------------------------------

zipEntryData::zipEntryData(unzFile reader, int archiveFd, const zipEntryRecord& record)
    : m_Reader(reader), m_Fd(archiveFd), m_Record(record) {}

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
  if (m_Fd < 0 || !preadAll(m_Fd, local, sizeof local, m_Record.place.localHeaderOffset))
    return UNZ_ERRNO;
  if (get32(local) != cLocalSignature) return UNZ_BADZIPFILE;
  m_InputPos = m_Record.place.localHeaderOffset + cLocalSize + get16(local + 26) + get16(local + 28);
  m_InputLeft = info.compressed_size;
  m_Crc = crc32(0L, Z_NULL, 0);
  m_Input.resize(cInputSize);
  m_Stream = z_stream();
  m_Inflating = !raw && info.compression_method == Z_DEFLATED;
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
  if (m_Ended || size == 0) return 0;
  const int n = m_Record.place.direct ? readDirect(buffer, size)
                                      : unzReadCurrentFile(m_Reader, buffer, size);
  if (n == 0) m_Ended = true;
  if (n > 0) m_Total += static_cast<uint64_t>(n);
  return n;
}

int zipEntryData::readInput() {
  const size_t n = static_cast<size_t>(std::min<uint64_t>(m_InputLeft, m_Input.size()));
  if (!preadAll(m_Fd, m_Input.data(), n, m_InputPos)) return UNZ_ERRNO;
  m_InputPos += n;
  m_InputLeft -= n;
  m_Stream.next_in = m_Input.data();
  m_Stream.avail_in = static_cast<uInt>(n);
  return UNZ_OK;
}

int zipEntryData::readDirect(unsigned char* buffer, unsigned size) {
  // Never more than the record declares, as minizip reads.
  const uint64_t declared = m_Raw ? m_Record.info.compressed_size : m_Record.info.uncompressed_size;
  const unsigned room = static_cast<unsigned>(std::min<uint64_t>(size, declared - std::min(declared, m_Total)));
  if (room == 0) return 0;
  if (!m_Inflating) {
    const unsigned n = static_cast<unsigned>(std::min<uint64_t>(room, m_InputLeft));
    if (n == 0) return 0;
    if (!preadAll(m_Fd, buffer, n, m_InputPos)) return UNZ_ERRNO;
    m_InputPos += n;
    m_InputLeft -= n;
    if (!m_Raw) m_Crc = crc32(m_Crc, buffer, n);
    return static_cast<int>(n);
  }
  m_Stream.next_out = buffer;
  m_Stream.avail_out = room;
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
