#include "tavipmlib.h"

uint32_t taviPMLib::updateAPI(const char*, const char*, const char*, const char*, const char*, const char*, const char*, pmLibCallback* cb) {
  return notAvailable(cb, "update");
}

uint32_t taviPMLib::patchAPI(const char*, const char*, const char*, const char*, const char*, const char*, const char*, pmLibCallback* cb) {
  return notAvailable(cb, "patch");
}
