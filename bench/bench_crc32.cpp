// Throughput of the package CRC-32 against zlib's crc32 over one 256 MB
// buffer, in memory and through a file. The two compute different CRC
// variants; what is compared is speed only.
// Usage: bench_crc32 [--short]  (--short: one round over 4 MB, to check
// that it runs)
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "pal/crc32.h"
#include "pal/palexception.h"

namespace {

// The sizes of a full run; --short makes them small.
size_t bufferSize = 256u << 20;
int rounds = 3;

// Best of a few rounds, in MB/s.
double throughput(const std::function<uint32_t()>& run, uint32_t& result) {
  double best = 0;
  for (int round = 0; round < rounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    result = run();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double rate = bufferSize / 1e6 / seconds;
    if (rate > best) best = rate;
  }
  return best;
}

uint32_t zlibOverFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  std::vector<unsigned char> block(8192);
  uLong crc = crc32(0L, Z_NULL, 0);
  for (ssize_t n; (n = ::read(fd, block.data(), block.size())) > 0;)
    crc = crc32(crc, block.data(), static_cast<uInt>(n));
  ::close(fd);
  return static_cast<uint32_t>(crc);
}

bool writeAll(const std::string& path, const std::vector<unsigned char>& data) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), out) == data.size();
  return std::fclose(out) == 0 && ok;
}

void report(const char* what, double ours, uint32_t ourCRC, double zlib, uint32_t zlibCRC) {
  std::printf("%-8s createCRC32 %8.0f MB/s (crc %08x)  zlib crc32 %8.0f MB/s (crc %08x)  ratio %.2fx\n",
              what, ours, ourCRC, zlib, zlibCRC, ours / zlib);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--short") {
    bufferSize = 4u << 20;
    rounds = 1;
  }
  std::vector<unsigned char> buffer(bufferSize);
  uint32_t seed = 0x9E3779B9u;
  for (unsigned char& b : buffer) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<unsigned char>(seed >> 24);
  }
  uint32_t ours = 0, theirs = 0;
  double ourRate = throughput(
      [&] { return tavi::pal::algo::updateCRC32(0xFFFFFFFFu, buffer.data(), buffer.size()) ^ 0xFFFFFFFFu; },
      ours);
  double zlibRate = throughput(
      [&] { return static_cast<uint32_t>(crc32(0L, buffer.data(), static_cast<uInt>(buffer.size()))); },
      theirs);
  report("memory", ourRate, ours, zlibRate, theirs);

  const char* tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/bench_crc32.bin";
  if (!writeAll(path, buffer)) {
    std::printf("file     skipped: cannot write %s\n", path.c_str());
    return 0;
  }
  try {
    ourRate = throughput([&] { return tavi::pal::algo::createCRC32(path.c_str()); }, ours);
    zlibRate = throughput([&] { return zlibOverFile(path); }, theirs);
    report("file", ourRate, ours, zlibRate, theirs);
  } catch (const tavi::pal::palException& e) {
    std::printf("file     failed: error %d\n", static_cast<int>(e.error));
  }
  std::remove(path.c_str());
  return 0;
}
