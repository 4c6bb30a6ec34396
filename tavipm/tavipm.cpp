// tavipm: the package manager's command-line program. One run, one command.
#include <cstdint>
#include <iostream>

#include "pal/palexception.h"
#include "pal/trace.h"
#include "pmclient.h"

int main(int argc, const char** argv, const char** envp) {
  tavi::pal::trace::Trace trc("tavipm", "taviMain", __FILE__, __LINE__);
  uint32_t result = 0;
  {
    pmClient client(std::cout);
    try {
      result = client.evaluateArgs(argc, argv, envp);
      if (result == 0) result = client.run();
    } catch (const tavi::pal::palException& e) {
      std::cout << "Programm terminated with pal exception: " << e.error
                << "OS Error: " << e.osError << std::endl;
      // A failure never exits as success.
      result = e.error != 0 ? static_cast<uint32_t>(e.error) : 1;
    } catch (...) {
      std::cout << "Programm terminated with unknown exception: " << std::endl;
      result = 1;
    }
    client.release();
  }
  return pmClient::exitStatus(result);
}
