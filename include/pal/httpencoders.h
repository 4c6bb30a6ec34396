// The encoders of a request body, the counterpart of the response decoders:
// the element over the connection, a sink, framing by a declared length or
// by chunks, and deflate and gzip compression. Nothing in the client builds
// an output chain yet; bodies are written straight from the request.
#ifndef TAVI_PAL_HTTPENCODERS_H
#define TAVI_PAL_HTTPENCODERS_H

#include <cstdint>
#include <sstream>
#include <string>

#include "pal/asynchttpstream.h"
#include "pal/memcompress.h"

namespace tavi {
namespace pal {
namespace inet {

// Writes to the connection; a finish stops here.
class asyncHttpOStreamProtocol : public asyncHttpOStreamProtocolIf {
 public:
  explicit asyncHttpOStreamProtocol(base::inetAsyncOStreamIf* connection);

  const char* getOPeerInfo() const override { return m_Connection->getOPeerInfo(); }
  async::eRequest asyncWrite(const void* data, int* len) override;
  async::eRequest shutdown(base::eShutdown how) override { return m_Connection->shutdown(how); }
  asyncHttpOStreamProtocolIf* getBaseOStream() const override { return nullptr; }

  uint64_t getBytesWritten() const { return m_BytesWritten; }

 private:
  base::inetAsyncOStreamIf* m_Connection;
  uint64_t m_BytesWritten;
};

// Takes every byte and drops it.
class asyncHttpOStreamNullProtocol : public asyncHttpOStreamProtocolIf {
 public:
  explicit asyncHttpOStreamNullProtocol(base::inetAsyncOStreamIf* connection)
      : m_Connection(connection) {}

  const char* getOPeerInfo() const override { return m_Connection->getOPeerInfo(); }
  async::eRequest asyncWrite(const void* data, int* len) override;
  async::eRequest shutdown(base::eShutdown how) override { return m_Connection->shutdown(how); }
  asyncHttpOStreamProtocolIf* getBaseOStream() const override { return nullptr; }

 private:
  base::inetAsyncOStreamIf* m_Connection;
};

// Passes exactly the declared length: more is 62029, finishing short 62021.
class asyncHttpOStreamLengthProtocol : public asyncHttpOStreamProtocolIf {
 public:
  asyncHttpOStreamLengthProtocol(asyncHttpOStreamProtocolIf* below, int64_t length);

  const char* getOPeerInfo() const override { return m_Below->getOPeerInfo(); }
  async::eRequest asyncWrite(const void* data, int* len) override;
  async::eRequest shutdown(base::eShutdown how) override { return m_Below->shutdown(how); }
  asyncHttpOStreamProtocolIf* getBaseOStream() const override { return m_Below; }

 private:
  asyncHttpOStreamProtocolIf* m_Below;
  int64_t m_Length;
  int64_t m_Written;
};

// Writes each offered block as one chunk; the finish writes the last chunk.
class asyncHttpOStreamChunkProtocol : public asyncHttpOStreamProtocolIf {
 public:
  enum eState : int32_t { cHeader = 0, cData = 1, cTerminator = 2, cReady = 3 };

  explicit asyncHttpOStreamChunkProtocol(asyncHttpOStreamProtocolIf* below);

  const char* getOPeerInfo() const override { return m_Below->getOPeerInfo(); }
  async::eRequest asyncWrite(const void* data, int* len) override;
  async::eRequest shutdown(base::eShutdown how) override { return m_Below->shutdown(how); }
  asyncHttpOStreamProtocolIf* getBaseOStream() const override { return m_Below; }

 private:
  // Writes text from done on; cReqDone once all of it is written.
  async::eRequest writeRest(const char* text, uint64_t size, uint64_t& done);

  asyncHttpOStreamProtocolIf* m_Below;
  std::ostringstream m_Header;
  std::ostringstream m_Terminator;
  uint64_t m_HeaderWritten;
  uint64_t m_TerminatorWritten;
  int32_t m_DataLength;
  int32_t m_DataWritten;
  eState m_State;
};

// Compresses into a 4096-byte buffer written on to the element below.
class asyncHttpOStreamCompressProtocol : public asyncHttpOStreamProtocolIf {
 public:
  const char* getOPeerInfo() const override { return m_Below->getOPeerInfo(); }
  async::eRequest asyncWrite(const void* data, int* len) override;
  async::eRequest shutdown(base::eShutdown how) override { return m_Below->shutdown(how); }
  asyncHttpOStreamProtocolIf* getBaseOStream() const override { return m_Below; }

 protected:
  explicit asyncHttpOStreamCompressProtocol(asyncHttpOStreamProtocolIf* below);
  // One compression call of the derived stream.
  virtual bool compress(const unsigned char* in, size_t* inLen, unsigned char* out,
                        size_t* outLen, bool finish) = 0;

 private:
  // Offers the unwritten buffer once; empties it when all was taken.
  async::eRequest writeBuffer(bool& emptied);
  async::eRequest finish(int* len);

  asyncHttpOStreamProtocolIf* m_Below;
  unsigned char m_Buffer[4096];
  uint64_t m_BufferBytes;
  int32_t m_BufferWritten;
  bool m_FinishStarted;
  bool m_StreamEnded;
};

// The "deflate" coding, raw deflate data.
class asyncHttpOStreamDeflateProtocol : public asyncHttpOStreamCompressProtocol {
 public:
  explicit asyncHttpOStreamDeflateProtocol(asyncHttpOStreamProtocolIf* below)
      : asyncHttpOStreamCompressProtocol(below) {}

 protected:
  bool compress(const unsigned char* in, size_t* inLen, unsigned char* out, size_t* outLen,
                bool finish) override {
    return m_Deflate.deflate(in, inLen, out, outLen, finish);
  }

 private:
  utils::memDeflate m_Deflate;
};

// The "gzip" coding.
class asyncHttpOStreamZipProtocol : public asyncHttpOStreamCompressProtocol {
 public:
  explicit asyncHttpOStreamZipProtocol(asyncHttpOStreamProtocolIf* below)
      : asyncHttpOStreamCompressProtocol(below) {}

 protected:
  bool compress(const unsigned char* in, size_t* inLen, unsigned char* out, size_t* outLen,
                bool finish) override {
    return m_Zip.zip(in, inLen, out, outLen, finish);
  }

 private:
  utils::memZip m_Zip;
};

}  // namespace inet
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_HTTPENCODERS_H
