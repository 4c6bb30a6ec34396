// CRC-32 of a file's contents in the CRC-32/BZIP2 variant: polynomial
// 0x04C11DB7 taken most significant bit first, no reflection, initial value
// and final XOR 0xFFFFFFFF ("123456789" gives 0xFC891918). These values are
// stored in package files and compared across machines: never change them.
#ifndef TAVI_PAL_CRC32_H
#define TAVI_PAL_CRC32_H

#include <cstddef>
#include <cstdint>

namespace tavi {
namespace pal {
namespace algo {

// Reads the file in 8192-byte blocks. Throws 60857 when it cannot be
// opened, 60858 when reading fails.
uint32_t createCRC32(const char* path);

// Runs the CRC register over data: start with 0xFFFFFFFF, invert at the end.
uint32_t updateCRC32(uint32_t crc, const void* data, size_t length);

// The same register update one table look-up per byte; the reference the
// faster paths are held against.
uint32_t updateCRC32Bytewise(uint32_t crc, const void* data, size_t length);

}  // namespace algo
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_CRC32_H
