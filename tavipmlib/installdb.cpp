#include "tavipmlib.h"

uint32_t taviPMLib::selfInitAPI(const char*, pmLibCallback* cb) {
  return notAvailable(cb, "selfInit");
}

uint32_t taviPMLib::listInstalledAPI(const char*, const char*, pmLibCallback* cb) {
  return notAvailable(cb, "listInstalled");
}
