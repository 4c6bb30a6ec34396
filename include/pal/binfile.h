// A file read and written at absolute offsets through a descriptor that
// stays its caller's: no buffering, so other processes see every write.
#ifndef TAVI_PAL_BINFILE_H
#define TAVI_PAL_BINFILE_H

#include <cstddef>
#include <cstdint>

namespace tavi {
namespace pal {
namespace fileadmin {

class binFile {
 public:
  explicit binFile(int fd) : m_Fd(fd) {}

  // Positions the descriptor at offset from the start; throws 60871.
  void seek(uint64_t offset);
  // Reads until size bytes or the end of the file; returns the bytes read.
  // Throws 60858.
  size_t read(void* buffer, size_t size);
  // Writes all size bytes; throws 60856.
  void write(const void* buffer, size_t size);

 private:
  int m_Fd;
};

}  // namespace fileadmin
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_BINFILE_H
