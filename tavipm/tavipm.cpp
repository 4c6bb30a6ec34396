// tavipm: the package manager's command-line program. One run, one command.
#include <iostream>

#include "pmclient.h"

int main(int argc, const char** argv, const char** envp) {
  return tavipmMain(argc, argv, envp, std::cout, std::cin);
}
