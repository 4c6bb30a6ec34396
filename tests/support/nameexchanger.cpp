// Exchanges two names with renameat2(RENAME_EXCHANGE), as another user does
// to a program that works on one of them: once, or with "loop" until it is
// ended.
//
//   nameexchanger A B [loop]
#include <fcntl.h>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: nameexchanger A B [loop]\n");
    return 125;
  }
  const bool loop = argc > 3 && std::strcmp(argv[3], "loop") == 0;
  do {
    if (renameat2(AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE) != 0 && !loop) {
      std::perror("nameexchanger");
      return 1;
    }
  } while (loop);
  return 0;
}
