#include "tavipmlib.h"

uint32_t taviPMLib::installAPI(const char*, const char*, const char*, const char*, const char*, const char*, const char*, pmLibCallback* cb) {
  return notAvailable(cb, "install");
}
