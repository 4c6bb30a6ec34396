// Removing entries from an archive by copying all the others byte for byte:
// minizip can only write an entry anew, which changes its flags and headers
// (an encrypted entry then fails its password check) and drops whatever
// stands before the first entry (the program of a self-extracting archive).
#ifndef TAVI_PAL_ZIPCOPY_H
#define TAVI_PAL_ZIPCOPY_H

#include <cstddef>
#include <string>

#include "pal/ziparchive.h"
#include "pal/ziplayout.h"

namespace tavi {
namespace pal {
namespace utils {

// Whether the entries of the archive open as in, of the sound layout given,
// can be copied as they are: cZIPLAYOUT_ENTRY when one is not where its
// record says, is recorded twice or starts within another's header or data.
eZipLayout zipCheckEntries(int in, const zipLayout& layout);

// Writes to the empty file open as out the archive open as in without its
// entries named name: every byte before the first entry, each other entry
// as it lies up to the next one or the central directory (local header,
// data, data descriptor), their central records as they are but for the
// offsets of their new places (counted as the archive counts them), and the
// end records with the archive's comment: a zip64 end record where the
// archive had one or its count or offsets need one. buffer (of size bytes)
// carries the data; owner's checkStop is asked between blocks. Throws 97004
// for an archive whose end records or central directory cannot be read or
// disagree (with zipLayoutFault's value), 97008 for an entry that cannot be
// copied as it is (see zipCheckEntries), 97010 when the archive cannot be
// read and 97023 with errno when out cannot be written.
void zipCopyWithout(int in, int out, const std::string& name, unsigned char* buffer, size_t size,
                    const zipArchive& owner);

}  // namespace utils
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_ZIPCOPY_H
