// The whole file administration in one include.
#ifndef TAVI_PAL_FILEADMIN_H
#define TAVI_PAL_FILEADMIN_H

#include "pal/crc32.h"
#include "pal/fileadminfind.h"
#include "pal/fileadmininfo.h"
#include "pal/fileadminops.h"
#include "pal/fileadminpath.h"
#include "pal/fileadminpattern.h"
#include "pal/fileadminremove.h"

#endif  // TAVI_PAL_FILEADMIN_H
