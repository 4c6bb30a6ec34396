// The server side of the engine's protocol family: an interface only; the
// system runs no HTTP server.
#ifndef TAVI_PAL_ASYNCHTTPSERVER_H
#define TAVI_PAL_ASYNCHTTPSERVER_H

#include "pal/asyncprotocol.h"
#include "pal/palexception.h"

namespace tavi {
namespace pal {
namespace inet {

class asyncHttpServerProtocol : public async::asyncProtocol {
 public:
  async::eRequest onInit(async::asyncProcessor* processor) override = 0;
  // Called with the failure of a step; the default goes on.
  virtual async::eRequest onProtocolError(async::asyncProcessor* /*processor*/, eError /*error*/) {
    return async::cReqDone;
  }
};

}  // namespace inet
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_ASYNCHTTPSERVER_H
