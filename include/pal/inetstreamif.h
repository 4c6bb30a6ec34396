// Non-blocking byte streams. Every operation answers with an eRequest:
// cReqDone when it did its work, cReqRead or cReqWrite when the caller must
// wait for the socket and call again, cReqClose when the stream has ended.
// A length passed by pointer holds the bytes wanted or offered on entry and
// the bytes moved on return.
#ifndef TAVI_PAL_INETSTREAMIF_H
#define TAVI_PAL_INETSTREAMIF_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "pal/inetrequest.h"
#include "pal/unix/uxinetsock.h"

namespace tavi {
namespace pal {
namespace inet {
namespace base {

class inetAsyncIStreamIf {
 public:
  inetAsyncIStreamIf() : m_BytesIn(0) {}

  // Text naming the peer.
  virtual const char* getIPeerInfo() const = 0;
  virtual async::eRequest asyncRead(unsigned char* buffer, int* length) = 0;
  virtual ~inetAsyncIStreamIf() = default;

  // Reads one line byte by byte through asyncRead. LF ends it and is not
  // stored; CR is dropped wherever it stands. A wait or end answer is returned
  // with the partial line kept in line, so the caller continues it with the
  // same string. With maxLength set, a line may hold maxLength - 1 characters;
  // one more throws cERR_INET_LINETOOLONG. A null maxLength sets no limit.
  async::eRequest asyncRecvLine(std::string& line, const size_t* maxLength);

  // Bytes already received and not yet read, reachable without a system
  // call: their address in *data and their count, 0 when there are none (a
  // stream without a buffer has none). takeBuffered(n) counts the first n
  // of them as read. A parser takes a short line from here in one go instead
  // of one read per byte.
  virtual size_t peekBuffered(const unsigned char** data) {
    *data = nullptr;
    return 0;
  }
  virtual void takeBuffered(size_t /*count*/) {}

  uint64_t getBytesIn() const { return m_BytesIn; }

 protected:
  uint64_t m_BytesIn;
};

class inetAsyncOStreamIf {
 public:
  inetAsyncOStreamIf() : m_BytesOut(0) {}

  virtual const char* getOPeerInfo() const = 0;
  virtual async::eRequest asyncWrite(const void* buffer, int* length) = 0;
  virtual async::eRequest shutdown(eShutdown how) = 0;
  virtual ~inetAsyncOStreamIf() = default;

  uint64_t getBytesOut() const { return m_BytesOut; }

 protected:
  uint64_t m_BytesOut;
};

class inetAsyncIOStreamIf : public inetAsyncIStreamIf, public inetAsyncOStreamIf {};

}  // namespace base
}  // namespace inet
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_INETSTREAMIF_H
