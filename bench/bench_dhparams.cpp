// The DH parameter search of the library (one search per core) against
// `openssl dhparam` (one core), run in turns so both see the same load.
// Prints each run and the ratio of the median times (target: well below 0.5
// on 4 or more cores).
// Usage: bench_dhparams [--short | RUNS]   (default: 7 runs of 2048 bits;
// --short: one run of 512 bits each, to see that it works)
#include <openssl/bio.h>
#include <openssl/pem.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dhsearch.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The library's search, written out as openssl does; negative on failure.
double ours(int bits, const std::string& out) {
  const Clock::time_point start = Clock::now();
  EVP_PKEY* params = nullptr;
  if (pmSearchDHParams(bits, pmUsableCores(), [] { return 0u; }, &params) != 0) return -1;
  BIO* file = BIO_new_file(out.c_str(), "w");
  const bool written = file != nullptr && PEM_write_bio_Parameters(file, params) == 1;
  BIO_free(file);
  EVP_PKEY_free(params);
  return written ? secondsSince(start) : -1;
}

double peer(int bits, const std::string& out) {
  const std::string size = std::to_string(bits);
  const char* argv[] = {"openssl", "dhparam", "-out", out.c_str(), size.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const Clock::time_point start = Clock::now();
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return secondsSince(start);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--short") == 0;
  const int bits = quick ? 512 : 2048;
  const int runs = quick ? 1 : (argc > 1 ? std::max(1, std::atoi(argv[1])) : 7);
  char folder[] = "/tmp/dh-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 2;
  const std::string out = std::string(folder) + "/dh.pem";

  std::printf("DH parameters of %d bits, %d runs; %u searches side by side against openssl dhparam\n",
              bits, runs, pmUsableCores());
  std::vector<double> mine, theirs;
  int failed = 0;
  for (int i = 0; i < runs; ++i) {
    const double a = ours(bits, out);
    const double b = peer(bits, out);
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "run %d failed (%s)\n", i + 1, a < 0 ? "tavipm" : "openssl");
      ++failed;
      continue;
    }
    std::printf("run %d  tavipm %8.2fs  openssl %8.2fs\n", i + 1, a, b);
    std::fflush(stdout);
    mine.push_back(a);
    theirs.push_back(b);
  }
  std::remove(out.c_str());
  rmdir(folder);
  if (failed != 0 || mine.empty()) return 1;
  const double m = median(mine), o = median(theirs);
  std::printf("dhparams %d median  tavipm %8.2fs  openssl %8.2fs  ratio %.2f\n", bits, m, o,
              o > 0 ? m / o : 0.0);
  return 0;
}
