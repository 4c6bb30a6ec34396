// The HTTP error block: one table of codes, names and texts.
#include "pal/httperror.h"

namespace tavi {
namespace pal {
namespace inet {

namespace {

// Maps HTTP error codes to constant names and English texts through one constant table. Both
// accessors search it with find and return a field of the matching row, or null when no row
// matches. The range test is separate and does not consult the table, so a code can lie in the
// block and still have no name or text.
struct tHttpError {
  eError code;
  const char* name;
  const char* text;
};

// Row order is free, because the search compares codes. A code added to the block needs a row
// here, or both accessors return null for it. The strings are literals, so returned pointers stay
// valid and must not be freed.
const tHttpError kErrors[] = {
    {cERR_HTTP_INVALIDURL, "cERR_HTTP_INVALIDURL", "Request URL is not a valid URI"},
    {cERR_HTTP_NOHOST, "cERR_HTTP_NOHOST", "Request URL has no valid host or port"},
    {cERR_HTTP_UNSUPPORTEDSCHEME, "cERR_HTTP_UNSUPPORTEDSCHEME",
     "Request URL scheme is neither http nor https"},
    {cERR_HTTP_NOBUFFER, "cERR_HTTP_NOBUFFER", "No buffer or no room to read body data into"},
    {cERR_HTTP_TOOMANYEMPTYLINES, "cERR_HTTP_TOOMANYEMPTYLINES",
     "Too many empty lines before the response status line"},
    {cERR_HTTP_INVALIDCHUNK, "cERR_HTTP_INVALIDCHUNK", "Invalid chunk in chunked response body"},
    {cERR_HTTP_ENCODINGNOTSUPPORTED, "cERR_HTTP_ENCODINGNOTSUPPORTED",
     "Transfer or content coding not supported"},
    {cERR_HTTP_CERTVERIFICATION, "cERR_HTTP_CERTVERIFICATION",
     "Server certificate verification failed"},
    {cERR_HTTP_LINETOOLONG, "cERR_HTTP_LINETOOLONG", "Received line too long"},
    {cERR_HTTP_CONNECTIONFAILED, "cERR_HTTP_CONNECTIONFAILED",
     "Connection failed or closed while reading the response header"},
    {cERR_HTTP_HEADERTOOLONG, "cERR_HTTP_HEADERTOOLONG", "Response header too long"},
    {cERR_HTTP_INVALIDREQUESTLINE, "cERR_HTTP_INVALIDREQUESTLINE", "Invalid response status line"},
    {cERR_HTTP_INVALIDHEADERLINE, "cERR_HTTP_INVALIDHEADERLINE", "Invalid response header line"},
    {cERR_HTTP_INVALIDSTATE, "cERR_HTTP_INVALIDSTATE", "HTTP operation called in an invalid state"},
    {cERR_HTTP_LENGTHNOTREACHED, "cERR_HTTP_LENGTHNOTREACHED",
     "Request body ended before its declared length"},
    {cERR_HTTP_NOCONNECTION, "cERR_HTTP_NOCONNECTION", "No connection available for the request"},
    {cERR_HTTP_PREMATURECLOSE, "cERR_HTTP_PREMATURECLOSE",
     "Connection closed before the end of the response body"},
    {cERR_HTTP_LENGTHEXCEEDED, "cERR_HTTP_LENGTHEXCEEDED",
     "Body longer than its declared or allowed length"},
};

// Returns a pointer into the static table, which callers may keep.
const tHttpError* find(eError code) {
  for (const tHttpError& e : kErrors)
    if (e.code == code) return &e;
  return nullptr;
}

}  // namespace

const char* getHttpErrorName(eError code) {
  const tHttpError* e = find(code);
  return e != nullptr ? e->name : nullptr;
}

// For 62017 this finds the cERR_HTTP_HEADERTOOLONG row and returns "Response header too long".
const char* getHttpErrorText(eError code) {
  const tHttpError* e = find(code);
  return e != nullptr ? e->text : nullptr;
}

// Both ends are included: 62000 and 62030 pass, 61999 and 62031 do not.
bool isHttpError(eError code) { return code >= 62000 && code <= 62030; }

}  // namespace inet
}  // namespace pal
}  // namespace tavi
