#include "tavipmlib.h"

void taviPMLib::determineLocalHost(std::string& host, std::string& domain) {
  host.clear();
  domain.clear();
}
