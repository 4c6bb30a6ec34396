#include "tavipmlib.h"

uint32_t taviPMLib::createDHParamFilesAPI(const char*, pmLibCallback* cb) {
  return notAvailable(cb, "createDHParamFiles");
}

uint32_t taviPMLib::createSSCertAPI(const char*, const char*, const char*, const char*, const char*, const char*, const char*, const char*, const char*, const char*, int64_t, pmLibCallback* cb) {
  return notAvailable(cb, "createSSCert");
}

uint32_t taviPMLib::createCACertAPI(const char*, const char*, const char*, const char*, const char*, const char*, const char*, int64_t, pmLibCallback* cb) {
  return notAvailable(cb, "createCACert");
}

uint32_t taviPMLib::createCertByCAAPI(const char*, const char*, const char*, const char*, const char*, const char*, const char*, const char*, const char*, const char*, const char*, int64_t, pmLibCallback* cb) {
  return notAvailable(cb, "createCertByCA");
}

uint32_t taviPMLib::createCertByCAReqAPI(const char*, const char*, const char*, const char*, int64_t, pmLibCallback* cb) {
  return notAvailable(cb, "createCertByCAReq");
}
