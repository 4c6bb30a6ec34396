// Reaching the package manager library's object from its tests.
#ifndef TAVI_TESTS_PMLIBTESTUTIL_H
#define TAVI_TESTS_PMLIBTESTUTIL_H

#include <string>

#include "tavipmlib.h"

namespace tavitest {

inline taviPMLib& lib() { return *taviPMLib::getImpl(); }

// The platform this host installs for, as packages name it.
inline std::string hostPlatform() {
  std::string p;
  taviPMLib::determineOSPlatform(p);
  return p;
}

}  // namespace tavitest

#endif  // TAVI_TESTS_PMLIBTESTUTIL_H
