// The search for DH parameters: a safe prime with generator 2. Finding one
// takes a random time with a long tail, so independent searches run side by
// side, one per core; the first result that passes the check wins and the
// others are stopped at once.
#ifndef TAVIPM_DHSEARCH_H
#define TAVIPM_DHSEARCH_H

#include <openssl/evp.h>

#include <functional>

// The cores this process may run on (its affinity mask, so taskset is
// honoured); at least 1.
unsigned pmUsableCores();

// Searches parameters of bits bits with generator 2 in `searches` threads.
// Candidates are checked as they are found; six that fail the check end the
// search. Meanwhile the calling thread calls stillWanted about once a second
// and soon after a signal reaches it; a nonzero answer stops every search at
// once and is the result. Otherwise the result is 0 with *params set (the
// caller frees it), 64501 when no DH object could be made, 64515 when a
// generation failed, 64516 when the check could not run or 64517 when six
// candidates failed it. No search thread runs on after the return.
unsigned pmSearchDHParams(int bits, unsigned searches, const std::function<unsigned()>& stillWanted,
                          EVP_PKEY** params);

#endif  // TAVIPM_DHSEARCH_H
