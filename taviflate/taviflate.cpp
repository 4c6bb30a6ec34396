// taviflate: packs files and folders into zip archives, lists and extracts them.
#include <cstdint>
#include <iostream>

#include "flateclient.h"
#include "pal/palexception.h"
#include "pal/palutils.h"
#include "pal/trace.h"

namespace {

// Only the low byte of a result reaches the parent; a failure must not read as 0.
int exitStatus(uint32_t result) {
  if (result == 0) return 0;
  const int low = static_cast<int>(result & 0xFFu);
  return low != 0 ? low : 1;
}

}  // namespace

int main(int argc, const char** argv, const char** envp) {
  tavi::pal::trace::Trace trc("taviflate", "taviMain", "../taviflate/taviflate", 52);
  uint32_t result = 0;
  {
    flateClient client(std::cout);
    result = client.evaluateArgs(argc, argv, envp);
    if (result == 0) {
      try {
        result = client.run();
      } catch (const tavi::pal::palException& e) {
        std::cout << "Programm terminated with pal exception: " << e.error
                  << "OS Error: " << e.osError << std::endl;
        result = static_cast<uint32_t>(e.error);
      } catch (...) {
        std::cout << "Programm terminated with unknown exception: " << std::endl;
        result = 1;
      }
    }
    client.release();
  }
  std::cout << "Exiting process with exit code: " << static_cast<int32_t>(result) << std::endl;
  return exitStatus(result);
}
