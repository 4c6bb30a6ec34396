// Texts of the HTTP error block (62000-62030) for messages and traces.
#ifndef TAVI_PAL_HTTPERROR_H
#define TAVI_PAL_HTTPERROR_H

#include "pal/palexception.h"

namespace tavi {
namespace pal {
namespace inet {

// The constant's name, e.g. "cERR_HTTP_HEADERTOOLONG"; null for a code
// outside the block or unused in it.
const char* getHttpErrorName(eError code);
// A short English description, e.g. "Response header too long"; null for a
// code outside the block or unused in it.
const char* getHttpErrorText(eError code);
// True for every code from 62000 to 62030, used or not.
bool isHttpError(eError code);

}  // namespace inet
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_HTTPERROR_H
