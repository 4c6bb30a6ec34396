#include "pal/zipcopy.h"

#include <errno.h>
#include <fcntl.h>
#include <minizip/unzip.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "pal/ziplayout.h"

namespace tavi {
namespace pal {
namespace utils {

namespace {

const uint32_t cLocalSignature = 0x04034b50;
const size_t cLocalSize = 30;

[[noreturn]] void fail(eError code, int value) { throw zipException(code, static_cast<uint32_t>(value)); }
[[noreturn]] void damaged() { fail(cERR_ZIP_OPENENTRY, UNZ_BADZIPFILE); }
// An entry that is not where its record says, or lies over another.
[[noreturn]] void misplaced() { fail(cERR_ZIP_OPENENTRY, static_cast<int>(cZIPFAULT_ENTRY)); }

// Where an entry lies in the file, all of it.
struct Extent {
  uint64_t at = 0;
  uint64_t size = 0;
};

// Writes at the end of what was written so far.
class Output {
 public:
  explicit Output(int fd) : m_Fd(fd) {}
  uint64_t position() const { return m_Position; }
  void write(const unsigned char* data, size_t size) {
    while (size > 0) {
      const ssize_t w = pwrite(m_Fd, data, size, static_cast<off_t>(m_Position));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) fail(cERR_ZIP_WRITEENTRY, w == 0 ? ENOSPC : errno);
      data += w;
      size -= static_cast<size_t>(w);
      m_Position += static_cast<uint64_t>(w);
    }
  }
  void write(const std::vector<unsigned char>& data) { write(data.data(), data.size()); }
  // Copies up to size bytes from in at *from in the kernel; what was copied,
  // 0 when the kernel does not copy between these files, and -1 (errno set)
  // when it fails.
  ssize_t copy(int in, uint64_t* from, size_t size) {
    for (;;) {
      loff_t inAt = static_cast<loff_t>(*from), outAt = static_cast<loff_t>(m_Position);
      const ssize_t n = copy_file_range(in, &inAt, m_Fd, &outAt, size, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
        return 0;
      if (n <= 0) {
        if (n == 0) errno = EIO;  // the archive ended before its entries
        return -1;
      }
      *from += static_cast<uint64_t>(n);
      m_Position += static_cast<uint64_t>(n);
      return n;
    }
  }

 private:
  int m_Fd;
  uint64_t m_Position = 0;
};

// Block by block, so that a stop is acted on between two; in the kernel
// where it copies between the two files, else through buffer.
void copyRange(int in, Extent range, Output& out, unsigned char* buffer, size_t size,
               const zipArchive& owner) {
  bool kernel = true;
  while (range.size > 0) {
    owner.checkStop();
    const size_t n = static_cast<size_t>(std::min<uint64_t>(range.size, size));
    if (kernel) {
      const ssize_t copied = out.copy(in, &range.at, n);
      if (copied < 0) fail(cERR_ZIP_WRITEENTRY, errno);
      range.size -= static_cast<uint64_t>(copied);
      kernel = copied > 0;
      continue;
    }
    if (!zipPreadAll(in, buffer, n, range.at)) fail(cERR_ZIP_READENTRY, UNZ_ERRNO);
    out.write(buffer, n);
    range.at += n;
    range.size -= n;
  }
}

void readAt(int in, unsigned char* buffer, size_t n, uint64_t at) {
  if (!zipPreadAll(in, buffer, n, at)) fail(cERR_ZIP_READENTRY, UNZ_ERRNO);
}

// Where the entry of record starts, and where its local header and data
// end, which must be before the central directory.
Extent entryStart(int in, const zipLayout& layout, const zipCentralRecord& record, uint64_t& dataEnd) {
  const uint64_t limit = layout.centralAt;
  if (record.values.localOffset > limit - layout.offsetBase) misplaced();
  Extent e;
  e.at = record.values.localOffset + layout.offsetBase;
  if (limit - e.at < cLocalSize) misplaced();
  unsigned char local[cLocalSize];
  readAt(in, local, sizeof local, e.at);
  if (zipGet32(local) != cLocalSignature) misplaced();
  const uint64_t nameSize = zipGet16(local + 26), extraSize = zipGet16(local + 28);
  const uint64_t end = e.at + cLocalSize + nameSize + extraSize;
  if (end > limit || record.values.compressed > limit - end) misplaced();
  dataEnd = end + record.values.compressed;
  return e;
}

// Each entry reaches from its local header to the next entry, or to the
// central directory: its data descriptor, and whatever a reader may read
// past the size its record gives, go with it, and no single size decides
// what is copied. An entry recorded twice, or one that starts within
// another's header or data, cannot be copied so: the archive is refused.
std::vector<Extent> entryExtents(int in, const zipLayout& layout) {
  const size_t count = layout.records.size();
  std::vector<Extent> extents(count);
  std::vector<uint64_t> dataEnds(count);
  for (size_t i = 0; i < count; ++i) extents[i] = entryStart(in, layout, layout.records[i], dataEnds[i]);
  std::vector<size_t> byPlace(count);
  for (size_t i = 0; i < count; ++i) byPlace[i] = i;
  std::sort(byPlace.begin(), byPlace.end(),
            [&](size_t a, size_t b) { return extents[a].at < extents[b].at; });
  for (size_t k = 0; k < count; ++k) {
    const size_t i = byPlace[k];
    const uint64_t next = k + 1 < count ? extents[byPlace[k + 1]].at : layout.centralAt;
    if (dataEnds[i] > next) misplaced();
    extents[i].size = next - extents[i].at;
  }
  return extents;
}

// The record, with its local header offset now value.
void appendRecord(const zipLayout& layout, const zipCentralRecord& record, uint64_t value,
                  std::vector<unsigned char>& central) {
  const size_t at = central.size();
  central.insert(central.end(), layout.central.begin() + static_cast<long>(record.at),
                 layout.central.begin() + static_cast<long>(record.at + record.size));
  unsigned char* copy = central.data() + at;
  if (record.values.offsetInExtra >= 0) {
    zipPut64(copy + cCentralSize + zipGet16(copy + 28) + record.values.offsetInExtra, value);
  } else {
    if (value >= cMarker32) damaged();  // entries move only towards the start
    zipPut32(copy + 42, static_cast<uint32_t>(value));
  }
}

// The layout of the archive open as in, refused unless sound.
void readSoundLayout(int in, zipLayout& layout) {
  const eZipLayout read = zipReadLayout(in, layout);
  if (read == cZIPLAYOUT_UNREADABLE) fail(cERR_ZIP_READENTRY, UNZ_ERRNO);
  if (read != cZIPLAYOUT_SOUND) fail(cERR_ZIP_GLOBALINFO, static_cast<int>(zipLayoutFault(read)));
}

}  // namespace

eZipLayout zipCheckEntries(int in, const zipLayout& layout) {
  try {
    (void)entryExtents(in, layout);
  } catch (const zipException& e) {
    if (e.osError == cZIPFAULT_ENTRY) return cZIPLAYOUT_ENTRY;
    return e.error == cERR_ZIP_READENTRY ? cZIPLAYOUT_UNREADABLE : cZIPLAYOUT_DAMAGED;
  }
  return cZIPLAYOUT_SOUND;
}

void zipCopyWithout(int in, int out, const std::string& name, unsigned char* buffer, size_t size,
                    const zipArchive& owner) {
  zipLayout layout;
  readSoundLayout(in, layout);

  // What stands before the first entry, the replaced one included, is kept.
  uint64_t first = layout.centralAt;
  std::vector<size_t> kept;
  for (size_t i = 0; i < layout.records.size(); ++i) {
    const zipCentralRecord& record = layout.records[i];
    if (record.values.localOffset <= layout.centralAt - layout.offsetBase)
      first = std::min(first, record.values.localOffset + layout.offsetBase);
    if (record.name != name) kept.push_back(i);
  }
  const std::vector<Extent> extents = entryExtents(in, layout);
  Output output(out);
  copyRange(in, Extent{0, first}, output, buffer, size, owner);

  // The entries in the order they lie in the file, so that none moves
  // towards the end; their records in the order the archive lists them.
  std::vector<size_t> byPlace = kept;
  std::stable_sort(byPlace.begin(), byPlace.end(),
                   [&](size_t a, size_t b) { return extents[a].at < extents[b].at; });
  std::vector<uint64_t> placed(layout.records.size());
  for (size_t i : byPlace) {
    placed[i] = output.position();
    copyRange(in, extents[i], output, buffer, size, owner);
  }
  std::vector<unsigned char> central;
  central.reserve(layout.central.size());
  for (size_t i : kept) appendRecord(layout, layout.records[i], placed[i] - layout.offsetBase, central);
  owner.checkStop();
  const uint64_t centralAt = output.position();
  output.write(central);
  output.write(zipEndRecords(kept.size(), central.size(), centralAt - layout.offsetBase,
                             output.position(), layout.zip64, layout.end64, layout.end));
}

}  // namespace utils
}  // namespace pal
}  // namespace tavi
