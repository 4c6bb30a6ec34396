// Helpers shared by the slot-table multiplexers (poll and select): a context
// handle carries the slot index as its value.
#ifndef TAVI_PAL_UNIX_UXINETMUXSLOTS_H
#define TAVI_PAL_UNIX_UXINETMUXSLOTS_H

#include <cstdint>

#include "pal/palexception.h"
#include "pal/unix/uxinetmux.h"

namespace tavi {
namespace pal {
namespace inet {
namespace base {
namespace muxslots {

inline intptr_t indexOf(INetMuxIf::tINetMuxContext* ctx) { return reinterpret_cast<intptr_t>(ctx); }

inline INetMuxIf::tINetMuxContext* contextOf(int32_t index) {
  return reinterpret_cast<INetMuxIf::tINetMuxContext*>(static_cast<intptr_t>(index));
}

inline bool isValid(INetMuxIf::tINetMuxContext* ctx, int32_t count) {
  return indexOf(ctx) > 0 && indexOf(ctx) < count;
}

// set() refuses the null handle and an index outside the table.
inline int32_t requireSlot(INetMuxIf::tINetMuxContext* ctx, int32_t count) {
  if (!isValid(ctx, count)) throw palException(cERR_INET_INVAL, cNoOSError);
  return static_cast<int32_t>(indexOf(ctx));
}

// The slot count for maxConns registrations (slot 0 is never handed out).
inline int32_t slotCount(unsigned long maxConns, int32_t limit) {
  return maxConns >= static_cast<unsigned long>(limit - 1) ? limit
                                                           : static_cast<int32_t>(maxConns + 1);
}

}  // namespace muxslots
}  // namespace base
}  // namespace inet
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_UNIX_UXINETMUXSLOTS_H
