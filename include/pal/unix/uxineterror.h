// Maps a failing socket call's errno onto the 609xx codes. Each call maps
// only the numbers of its own list; any other number gives cERR_INET_UNKNOWN.
#ifndef TAVI_PAL_UNIX_UXINETERROR_H
#define TAVI_PAL_UNIX_UXINETERROR_H

#include <cstdint>

#include "pal/palexception.h"

namespace tavi {
namespace pal {
namespace trace {
class Trace;
}  // namespace trace

namespace inet {
namespace base {
namespace inetError {

// The system calls whose errno lists differ.
enum eCall {
  cCallSocket,
  cCallNonBlock,
  cCallConnect,
  cCallSend,
  cCallRecv,
  cCallSendTo,
  cCallAccept,
  cCallKeepAlive,
  cCallShutdown,
  cCallSockName,
  cCallGetSockOpt,
  cCallPending,
  cCallNtop,
  cCallHostname,
  cCallPoll,
};

eError map(eCall call, int err);
eError mapResolver(int result);
// "cERR_INET_..." for a code of the family, "cERR_INET_UNKNOWN" otherwise.
const char* name(eError code);

// Writes the EXCEPT record (text, err, mapping line) and throws the mapped code.
[[noreturn]] void raise(trace::Trace& trc, const char* text, eCall call, int err);
// Throws the mapped code without writing anything.
[[noreturn]] void raiseQuiet(eCall call, int err);

// True when the trace mask asks for DEBUG records: only then do the quick
// paths open a trace scope.
bool debugTracing();

}  // namespace inetError
}  // namespace base
}  // namespace inet
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_UNIX_UXINETERROR_H
