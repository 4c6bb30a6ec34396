// Stand-in for the HTTP error block until it lands in palexception.h.
#ifndef TAVI_PAL_HTTPERRORSHIM_H
#define TAVI_PAL_HTTPERRORSHIM_H

#include "pal/palexception.h"

namespace tavi {
namespace pal {

// Defines typed compile-time constants for HTTP error codes by casting their numbers to eError.
// The values have gaps and run from 62003 to 62029, inside the range isHttpError accepts.
constexpr eError cERR_HTTP_NOBUFFER = static_cast<eError>(62003);
constexpr eError cERR_HTTP_TOOMANYEMPTYLINES = static_cast<eError>(62006);
constexpr eError cERR_HTTP_INVALIDCHUNK = static_cast<eError>(62011);
constexpr eError cERR_HTTP_ENCODINGNOTSUPPORTED = static_cast<eError>(62012);
constexpr eError cERR_HTTP_CERTVERIFICATION = static_cast<eError>(62014);
constexpr eError cERR_HTTP_CONNECTIONFAILED = static_cast<eError>(62016);
constexpr eError cERR_HTTP_HEADERTOOLONG = static_cast<eError>(62017);
constexpr eError cERR_HTTP_INVALIDREQUESTLINE = static_cast<eError>(62018);
constexpr eError cERR_HTTP_INVALIDHEADERLINE = static_cast<eError>(62019);
constexpr eError cERR_HTTP_INVALIDSTATE = static_cast<eError>(62020);
// Raised by the length encoder when a finish arrives with declared bytes still unwritten.
constexpr eError cERR_HTTP_LENGTHNOTREACHED = static_cast<eError>(62021);
constexpr eError cERR_HTTP_PREMATURECLOSE = static_cast<eError>(62027);
// The opposite case in the length encoder: a block larger than what remains is refused whole.
constexpr eError cERR_HTTP_LENGTHEXCEEDED = static_cast<eError>(62029);

}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_HTTPERRORSHIM_H
