#include "tavipmlib.h"

uint32_t taviPMLib::createAPI(const char*, const char*, const char*, const char*, pmLibCallback* cb) {
  return notAvailable(cb, "create");
}
