// File functions for minizip readers: positioned reads through a block
// cache, so the many small seeks and reads of a central-directory scan cost
// no system calls.
#ifndef TAVI_PAL_ZIPREADIO_H
#define TAVI_PAL_ZIPREADIO_H

#include <minizip/ioapi.h>

namespace tavi {
namespace pal {
namespace utils {

void fillCachedReadFileFuncs(zlib_filefunc64_def* funcs);

}  // namespace utils
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_ZIPREADIO_H
