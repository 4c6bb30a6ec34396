#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "fileadmin_fixture.h"
#include "pal/crc32.h"
#include "pal/palexception.h"

using namespace tavi::pal;
using tavi::pal::algo::createCRC32;

namespace {

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// The block CRC that python's bz2 module stores for a single-block stream:
// bytes 10 to 13, big-endian, after "BZh9" and the block magic.
bool bzip2BlockCRC(const std::string& file, uint32_t& crc) {
  std::string cmd = "python3 -c \"import bz2,sys; d=bz2.compress(open(sys.argv[1],'rb').read()); "
                    "assert d[4:10]==bytes.fromhex('314159265359'); print(d[10:14].hex())\" '" +
                    file + "'";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) return false;
  char line[64] = {0};
  bool ok = fgets(line, sizeof line, pipe) != nullptr;
  ok = pclose(pipe) == 0 && ok;
  if (ok) crc = static_cast<uint32_t>(std::strtoul(line, nullptr, 16));
  return ok;
}

}  // namespace

class CRC32 : public ScratchDir {};

TEST_F(CRC32, CheckValueAndEmptyFile) {
  writeFile("check", "123456789");
  EXPECT_EQ(createCRC32(path("check").c_str()), 0xFC891918u);
  EXPECT_EQ(createCRC32(path("check").c_str()), 0xFC891918u);
  writeFile("empty", "");
  EXPECT_EQ(createCRC32(path("empty").c_str()), 0u);
  try {
    createCRC32(path("none").c_str());
    ADD_FAILURE() << "missing file accepted";
  } catch (const palException& e) {
    EXPECT_EQ(e.error, cERR_FILE_OPENREAD);
    EXPECT_EQ(e.osError, cNoOSError);
  }
}

TEST_F(CRC32, AgreesWithBzip2) {
  // Sizes around the read block and the folding widths; all below bzip2's
  // 900k block so the stream has exactly one block.
  for (size_t size : {1u, 100u, 8191u, 8192u, 8193u, 65536u + 77u, 400000u}) {
    writeFile("data", randomBytes(size, static_cast<unsigned>(size)));
    uint32_t expected = 0;
    ASSERT_TRUE(bzip2BlockCRC(path("data"), expected)) << "python3 with bz2 is needed";
    EXPECT_EQ(createCRC32(path("data").c_str()), expected) << size;
  }
}

TEST(CRC32Update, FastPathsEqualTheBytewiseRegister) {
  std::string data = randomBytes(5000, 7);
  const unsigned char* base = reinterpret_cast<const unsigned char*>(data.data());
  for (size_t length : {0u, 1u, 15u, 16u, 63u, 64u, 127u, 128u, 129u, 191u, 192u, 200u, 4097u}) {
    for (size_t offset : {0u, 1u, 7u}) {
      for (uint32_t start : {0xFFFFFFFFu, 0u, 0x12345678u}) {
        EXPECT_EQ(algo::updateCRC32(start, base + offset, length),
                  algo::updateCRC32Bytewise(start, base + offset, length))
            << length << "/" << offset << "/" << start;
      }
    }
  }
  // Split anywhere, the register carries on as if the data were whole.
  uint32_t whole = algo::updateCRC32(0xFFFFFFFFu, base, data.size());
  uint32_t split = algo::updateCRC32(algo::updateCRC32(0xFFFFFFFFu, base, 1234), base + 1234,
                                     data.size() - 1234);
  EXPECT_EQ(whole, split);
}
