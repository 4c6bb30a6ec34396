#include "tavipmlib.h"

uint32_t taviPMLib::scanFilesAPI(const char*, const char*, pmLibCallback* cb) {
  return notAvailable(cb, "scanFiles");
}

uint32_t taviPMLib::scanRepoAPI(const char*, pmLibCallback* cb) {
  return notAvailable(cb, "scanRepo");
}

uint32_t taviPMLib::listAvailableAPI(const char*, const char*, const char*, const char*, const char*, pmLibCallback* cb) {
  return notAvailable(cb, "listAvailable");
}
