// Plants a link NAME -> TARGET and takes it away again, over and over, as
// another user racing a program that writes NAME; with "exchange", instead
// exchanges NAME and TARGET (renameat2 RENAME_EXCHANGE) over and over.
// Prints "started" once it runs, and on SIGTERM how many times it acted
// ("acted N"); it ends only then, so a test that ends it by SIGTERM knows it
// ran throughout.
//
//   linkplanter TARGET NAME [exchange]
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

volatile sig_atomic_t g_Stop = 0;

void onTerm(int) { g_Stop = 1; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: linkplanter TARGET NAME [exchange]\n");
    return 125;
  }
  const bool exchange = argc > 3 && std::strcmp(argv[3], "exchange") == 0;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = onTerm;
  ::sigaction(SIGTERM, &sa, nullptr);
  std::printf("started\n");
  std::fflush(stdout);
  unsigned long acted = 0;
  while (!g_Stop) {
    if (exchange) {
      if (::renameat2(AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE) == 0) ++acted;
    } else if (::symlink(argv[1], argv[2]) == 0) {
      ++acted;
      ::unlink(argv[2]);
    }
  }
  std::printf("acted %lu\n", acted);
  return 0;
}
