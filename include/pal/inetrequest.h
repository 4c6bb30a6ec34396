// The result of every non-blocking step of the network transport and of the
// HTTP engine: either the step is done or it names what to wait for before
// the same step is tried again.
#ifndef TAVI_PAL_INETREQUEST_H
#define TAVI_PAL_INETREQUEST_H

#include <cstdint>

namespace tavi {
namespace pal {
namespace inet {
namespace async {

enum eRequest : int32_t {
  cReqDone = 0,
  cReqRead = 1,
  cReqWrite = 2,
  cReqExcept = 4,
  cReqClose = 8,
  cReqTimeout = 16,
  cReqFinished = 256,
};

}  // namespace async
}  // namespace inet
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_INETREQUEST_H
