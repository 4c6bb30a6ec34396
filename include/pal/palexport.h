// Marks the few symbols a shared library of the system exports.
#ifndef TAVI_PAL_PALEXPORT_H
#define TAVI_PAL_PALEXPORT_H

#define PAL_EXPORT __attribute__((visibility("default")))

#endif  // TAVI_PAL_PALEXPORT_H
