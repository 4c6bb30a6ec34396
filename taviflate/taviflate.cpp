// taviflate: packs files and folders into zip archives, lists and extracts them.
#include <cstdint>
#include <iostream>

#include "flateclient.h"
#include "pal/palexception.h"
#include "pal/palutils.h"
#include "pal/trace.h"

// The exit status comes from the whole path: argument check, run, release.
int main(int argc, const char** argv, const char** envp) {
  tavi::pal::trace::Trace trc("taviflate", "taviMain", "../taviflate/taviflate", 52);
  uint32_t result = 0;
  {
    // The client lives in this inner block, so it is released and destroyed before the exit line
    // is printed.
    flateClient client(std::cout);
    result = client.evaluateArgs(argc, argv, envp);
    // A nonzero result of evaluateArgs skips run, but release still follows.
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
  // Printed as a signed number: 0xFFFFFFFF shows as -1.
  std::cout << "Exiting process with exit code: " << static_cast<int32_t>(result) << std::endl;
  return flateClient::exitStatus(result);
}
