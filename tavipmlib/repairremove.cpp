#include "tavipmlib.h"

uint32_t taviPMLib::repairAPI(const char*, const char*, const char*, const char*, const char*, const char*, pmLibCallback* cb) {
  return notAvailable(cb, "repair");
}

uint32_t taviPMLib::removeAPI(const char*, const char*, const char*, pmLibCallback* cb) {
  return notAvailable(cb, "remove");
}
