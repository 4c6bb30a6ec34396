// Reaching the package manager library's object from its tests.
#ifndef TAVI_TESTS_PMLIBTESTUTIL_H
#define TAVI_TESTS_PMLIBTESTUTIL_H

#include <string>

#include "pal/crc32.h"
#include "tavipmlib.h"

namespace tavitest {

inline taviPMLib& lib() { return *taviPMLib::getImpl(); }

// The platform this host installs for, as packages name it.
inline std::string hostPlatform() {
  std::string p;
  taviPMLib::determineOSPlatform(p);
  return p;
}

// The checksum a package records for a file holding data, as text.
inline std::string crcText(const std::string& data) {
  return std::to_string(tavi::pal::algo::updateCRC32(0xFFFFFFFFu, data.data(), data.size()) ^
                        0xFFFFFFFFu);
}

}  // namespace tavitest

#endif  // TAVI_TESTS_PMLIBTESTUTIL_H
