// File functions for minizip: positioned reads through a block cache, so
// the many small seeks and reads of a central-directory scan cost no system
// calls; and the same over a descriptor the caller holds, for reading and
// writing, so that a file made for the work is never opened again by name.
#ifndef TAVI_PAL_ZIPREADIO_H
#define TAVI_PAL_ZIPREADIO_H

#include <minizip/ioapi.h>

namespace tavi {
namespace pal {
namespace utils {

// Read-only; minizip's file name is opened.
void fillCachedReadFileFuncs(zlib_filefunc64_def* funcs);

// Every open works on a duplicate of *fd (which must outlive the handles)
// with a position of its own; minizip's file name is ignored. Writes are
// gathered and written in blocks; opening to create empties the file.
void fillDescriptorFileFuncs(zlib_filefunc64_def* funcs, const int* fd);

}  // namespace utils
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_ZIPREADIO_H
