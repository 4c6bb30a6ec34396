// The element interfaces of the HTTP body chains. An input chain stands in
// front of the connection: each element reads from the one below it and
// hands decoded bytes up; an output chain writes framed or compressed bytes
// down to the connection. Elements are linked only through getBaseIStream
// and getBaseOStream; whoever holds the top element frees the chain.
//
// asyncRead: *len is the room on entry; cReqDone with *len bytes delivered,
// 0 meaning the body has ended; cReqRead or cReqWrite to wait and call again;
// cReqClose when the connection closed with nothing delivered.
// asyncWrite: *len is the bytes offered; cReqDone with *len taken; a wait
// result asks for the same call again. A null len or *len == 0 asks the
// element to finish its framing or compression.
#ifndef TAVI_PAL_ASYNCHTTPSTREAM_H
#define TAVI_PAL_ASYNCHTTPSTREAM_H

#include <cstdint>

#include "pal/inetstreamif.h"

namespace tavi {
namespace pal {
namespace inet {

class asyncHttpIStreamProtocolIf : public base::inetAsyncIStreamIf {
 public:
  // The element this one reads from; null for the one over the connection.
  virtual asyncHttpIStreamProtocolIf* getBaseIStream() const = 0;
  // The body length this element frames; -1 when it is not known.
  virtual int64_t getLength() const = 0;
};

class asyncHttpOStreamProtocolIf : public base::inetAsyncOStreamIf {
 public:
  // The element this one writes to; null for the one over the connection.
  virtual asyncHttpOStreamProtocolIf* getBaseOStream() const = 0;
};

}  // namespace inet
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_ASYNCHTTPSTREAM_H
