/*
 * Computes a CRC-32, most significant bit first, by three routes that give the same register: one
 * byte per look-up, sixteen bytes per step through sixteen tables, and on x86-64 64-byte folding
 * by carry-less multiplication. updateCRC32 picks between the last two by length and processor,
 * and createCRC32 feeds it a file block by block. What a faster route leaves over is finished by a
 * slower one. The register passes between calls uninverted; only createCRC32 applies the initial
 * value and the final XOR.
 */
#include "pal/crc32.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pal/palexception.h"
#include "pal/trace.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tavi {
namespace pal {
namespace algo {

namespace {

const uint32_t cPolynomial = 0x04C11DB7u;
const size_t cReadBlock = 8192;

// Multiplies the register by x modulo the polynomial: the bit shifted out stands for x^32, which
// the XOR replaces by its remainder, so 0x80000000 becomes 0x04C11DB7.
uint32_t shiftOneBit(uint32_t crc) { return (crc & 0x80000000u) ? (crc << 1) ^ cPolynomial : crc << 1; }

// Table k holds the register change of byte i followed by k zero bytes, so
// sixteen bytes take sixteen independent look-ups.
struct crcTables {
  uint32_t tab[16][256];
  crcTables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t crc = i << 24;
      for (int bit = 0; bit < 8; ++bit) crc = shiftOneBit(crc);
      tab[0][i] = crc;
    }
    for (int k = 1; k < 16; ++k)
      for (int i = 0; i < 256; ++i) tab[k][i] = (tab[k - 1][i] << 8) ^ tab[0][tab[k - 1][i] >> 24];
  }
};

// Filled once, thread-safely, on first use.
const crcTables& tables() {
  static const crcTables sCRC32Tab;
  return sCRC32Tab;
}

uint32_t loadBigEndian(const unsigned char* p) {
  uint32_t value;
  std::memcpy(&value, p, 4);
  return __builtin_bswap32(value);
}

uint32_t updateBytes(uint32_t crc, const unsigned char* p, size_t length) {
  const uint32_t* tab0 = tables().tab[0];
  while (length-- > 0) crc = (crc << 8) ^ tab0[(crc >> 24) ^ *p++];
  return crc;
}

uint32_t lookup4(const crcTables& t, int k, uint32_t word) {
  return t.tab[k + 3][word >> 24] ^ t.tab[k + 2][(word >> 16) & 0xFF] ^
         t.tab[k + 1][(word >> 8) & 0xFF] ^ t.tab[k][word & 0xFF];
}

uint32_t updateSliced(uint32_t crc, const unsigned char* p, size_t length) {
  const crcTables& t = tables();
  for (; length >= 16; p += 16, length -= 16) {
    // The register belongs to the first four bytes only. Byte 0 has fifteen bytes after it and so
    // uses table 15; byte 15 uses table 0.
    crc = lookup4(t, 12, loadBigEndian(p) ^ crc) ^ lookup4(t, 8, loadBigEndian(p + 4)) ^
          lookup4(t, 4, loadBigEndian(p + 8)) ^ lookup4(t, 0, loadBigEndian(p + 12));
  }
  return updateBytes(crc, p, length);
}

#if defined(__x86_64__)

// Carry-less multiplication folds 64 bytes per step: a 128-bit remainder
// is carried D bits ahead as hi * (x^(D+64) mod P) + lo * (x^D mod P).
uint64_t xPowerModP(unsigned n) {
  uint32_t r = 1;
  for (unsigned i = 0; i < n; ++i) r = shiftOneBit(r);
  return r;
}

struct foldConstants {
  // 64 bytes are 512 bits and 16 bytes are 128; the high half of a block weighs another x^64.
  uint64_t by4High = xPowerModP(512 + 64), by4Low = xPowerModP(512);
  uint64_t by1High = xPowerModP(128 + 64), by1Low = xPowerModP(128);
};

const foldConstants& constants() {
  static const foldConstants sConstants;
  return sConstants;
}

#define TAVI_CLMUL __attribute__((target("pclmul,ssse3")))

// Loads 16 bytes so that the first byte's top bit is the highest coefficient.
TAVI_CLMUL __m128i loadReversed(const unsigned char* p, __m128i reverse) {
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
}

TAVI_CLMUL __m128i fold(__m128i x, __m128i k) {
  // 0x11 multiplies the two high halves, 0x00 the two low ones. The constants have at most 32
  // bits, so each product fits into 128 bits.
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), _mm_clmulepi64_si128(x, k, 0x00));
}

// Needs at least 64 bytes, since the first four loads are unconditional, and a processor with
// these instructions. With 200 bytes, 64 are loaded, two rounds fold 128 more and the last 8 go to
// updateSliced.
TAVI_CLMUL uint32_t updateFolded(uint32_t crc, const unsigned char* p, size_t length) {
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const foldConstants& c = constants();
  const __m128i k4 = _mm_set_epi64x(static_cast<long long>(c.by4High), static_cast<long long>(c.by4Low));
  const __m128i k1 = _mm_set_epi64x(static_cast<long long>(c.by1High), static_cast<long long>(c.by1Low));
  __m128i x0 = loadReversed(p, reverse), x1 = loadReversed(p + 16, reverse);
  __m128i x2 = loadReversed(p + 32, reverse), x3 = loadReversed(p + 48, reverse);
  // The incoming register belongs on the first four bytes.
  x0 = _mm_xor_si128(x0, _mm_set_epi32(static_cast<int>(crc), 0, 0, 0));
  for (p += 64, length -= 64; length >= 64; p += 64, length -= 64) {
    x0 = _mm_xor_si128(fold(x0, k4), loadReversed(p, reverse));
    x1 = _mm_xor_si128(fold(x1, k4), loadReversed(p + 16, reverse));
    x2 = _mm_xor_si128(fold(x2, k4), loadReversed(p + 32, reverse));
    x3 = _mm_xor_si128(fold(x3, k4), loadReversed(p + 48, reverse));
  }
  // x0 is the earliest block, so it is carried 16 bytes at a time over x1, x2 and x3 in message
  // order.
  __m128i x = _mm_xor_si128(fold(x0, k1), x1);
  x = _mm_xor_si128(fold(x, k1), x2);
  x = _mm_xor_si128(fold(x, k1), x3);
  for (; length >= 16; p += 16, length -= 16) x = _mm_xor_si128(fold(x, k1), loadReversed(p, reverse));
  // The folded remainder is run through the tables like 16 message bytes.
  unsigned char rest[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), _mm_shuffle_epi8(x, reverse));
  // The inner call starts from 0 because the incoming register is already folded into x0.
  return updateSliced(updateSliced(0, rest, sizeof rest), p, length);
}

bool hasCarrylessMultiply() {
  static const bool sHas = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
  return sHas;
}

#endif

}  // namespace

uint32_t updateCRC32Bytewise(uint32_t crc, const void* data, size_t length) {
  return updateBytes(crc, static_cast<const unsigned char*>(data), length);
}

uint32_t updateCRC32(uint32_t crc, const void* data, size_t length) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
#if defined(__x86_64__)
  if (length >= 128 && hasCarrylessMultiply()) return updateFolded(crc, p, length);
#endif
  return updateSliced(crc, p, length);
}

uint32_t createCRC32(const char* path) {
  TAVI_TRACE(trc, "algo", "createCRC32");
  int fd = path == nullptr ? -1 : ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw palException(cERR_FILE_OPENREAD, cNoOSError);
  unsigned char buffer[cReadBlock];
  uint32_t crc = 0xFFFFFFFFu;
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      throw palException(cERR_FILE_READ, cNoOSError);
    }
    if (n == 0) break;
    // read may return fewer bytes than asked; the register carries over, so block boundaries do
    // not affect the result.
    crc = updateCRC32(crc, buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  // An empty file gives 0, as the initial value and the final XOR cancel out.
  return crc ^ 0xFFFFFFFFu;
}

}  // namespace algo
}  // namespace pal
}  // namespace tavi
