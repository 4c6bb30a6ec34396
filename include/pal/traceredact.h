// Secrets never reach a trace: byte dumps of protocol data pass through here
// first.
#ifndef TAVI_PAL_TRACEREDACT_H
#define TAVI_PAL_TRACEREDACT_H

#include <string>

namespace tavi {
namespace pal {
namespace trace {

// Replaces the value of every header line whose field name ends in
// "authorization" (any letter case: Authorization, Proxy-Authorization) with
// '*' up to the line's end, so credentials never reach a dump.
void redactCredentials(std::string& data);

}  // namespace trace
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_TRACEREDACT_H
