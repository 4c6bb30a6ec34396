// The decoders of a response body: the element over the connection, framing
// by Content-Length or by chunked transfer coding, and gzip and deflate
// inflation. A body that ends before its framing or its compressed stream
// says it is complete is an error (62027), never a short success.
#ifndef TAVI_PAL_HTTPDECODERS_H
#define TAVI_PAL_HTTPDECODERS_H

#include <zlib.h>

#include <cstdint>
#include <string>

#include "pal/asynchttpstream.h"

namespace tavi {
namespace pal {
namespace inet {

// Reads straight from the connection; the body ends when it closes.
class asyncHttpIStreamProtocol : public asyncHttpIStreamProtocolIf {
 public:
  explicit asyncHttpIStreamProtocol(base::inetAsyncIStreamIf* connection);

  const char* getIPeerInfo() const override;
  async::eRequest asyncRead(unsigned char* buf, int* len) override;
  // The connection's buffered bytes; those taken count as read.
  size_t peekBuffered(const unsigned char** data) override;
  void takeBuffered(size_t count) override;
  asyncHttpIStreamProtocolIf* getBaseIStream() const override { return nullptr; }
  int64_t getLength() const override { return -1; }

  uint64_t getBytesRead() const { return m_BytesRead; }

 private:
  base::inetAsyncIStreamIf* m_Connection;
  uint64_t m_BytesRead;
};

// Delivers exactly the declared length; a close before it is 62027.
class asyncHttpIStreamLengthProtocol : public asyncHttpIStreamProtocolIf {
 public:
  asyncHttpIStreamLengthProtocol(asyncHttpIStreamProtocolIf* below, int64_t length);

  const char* getIPeerInfo() const override;
  async::eRequest asyncRead(unsigned char* buf, int* len) override;
  asyncHttpIStreamProtocolIf* getBaseIStream() const override { return m_Below; }
  int64_t getLength() const override { return m_Length; }

 private:
  asyncHttpIStreamProtocolIf* m_Below;
  int64_t m_Length;
  int64_t m_Delivered;
};

// Chunked transfer coding: size lines, data, the last chunk and trailers.
class asyncHttpIChunkProtocol : public asyncHttpIStreamProtocolIf {
 public:
  enum eState : int32_t { cChunkHeader = 0, cChunkData = 1, cTrailers = 2, cDone = 3 };

  explicit asyncHttpIChunkProtocol(asyncHttpIStreamProtocolIf* below);

  const char* getIPeerInfo() const override;
  async::eRequest asyncRead(unsigned char* buf, int* len) override;
  asyncHttpIStreamProtocolIf* getBaseIStream() const override { return m_Below; }
  int64_t getLength() const override { return -1; }

  // True for a valid chunk-size line: hexadecimal digits, then only blanks,
  // a ";" extension or the line end; extension the rest after blanks.
  static bool parseChunkHeader(const std::string& line, uint64_t& size, std::string& extension);

  eState getState() const { return m_State; }
  const std::string& getExtension() const { return m_Extension; }

 private:
  async::eRequest asyncChunkHeaderRead(unsigned char* buf, int* len);
  async::eRequest asyncChunkDataRead(unsigned char* buf, int* len);
  async::eRequest asyncChunkTrailerRead(unsigned char* buf, int* len);
  // A line from the element below; an end of its data counts as a close.
  // What is buffered below is scanned in place, so a size line and the
  // break after a chunk cost no read of their own.
  async::eRequest readLine(std::string& line);
  // Moves the bytes buffered below into line up to its end; true when the
  // line ended there.
  bool takeBufferedLine(std::string& line);
  [[noreturn]] void failLineTooLong();

  asyncHttpIStreamProtocolIf* m_Below;
  std::string m_Line;
  uint64_t m_MaxLineLength;
  uint64_t m_EmptyLines;
  std::string m_Extension;
  std::string m_Trailer;
  uint64_t m_ChunkSize;
  uint64_t m_ChunkRead;
  eState m_State;
  // Trailer lines read so far: as many as a head may hold, no more.
  uint64_t m_TrailerLines;
};

// Inflates what the element below delivers into the caller's buffer.
class asyncHttpIStreamInflateProtocol : public asyncHttpIStreamProtocolIf {
 public:
  ~asyncHttpIStreamInflateProtocol() override;

  const char* getIPeerInfo() const override;
  async::eRequest asyncRead(unsigned char* buf, int* len) override;
  asyncHttpIStreamProtocolIf* getBaseIStream() const override { return m_Below; }
  int64_t getLength() const override { return -1; }

  bool isFinished() const { return m_Finished; }

 protected:
  // windowBits 0 decides between zlib and raw deflate on the first bytes.
  asyncHttpIStreamInflateProtocol(asyncHttpIStreamProtocolIf* below, int windowBits,
                                  const char* className);

 private:
  // Sets the stream up once the wrapper is known; false while bytes are missing.
  bool setUp(bool endOfInput);
  // Inflates the buffered input into buf; true at the end of the compressed stream.
  bool inflateInput(unsigned char* buf, int room, int& produced);
  void endStream();
  // Resets the stream for the gzip member that follows the one that ended.
  void startNextMember();

  asyncHttpIStreamProtocolIf* m_Below;
  const char* m_ClassName;
  int m_WindowBits;
  z_stream m_Stream;
  int m_SetupResult;
  bool m_Live;
  bool m_Finished;
  // Input ended early; reported after the bytes inflated before it.
  bool m_Truncated;
  // A gzip member ended; another member may follow in the input.
  bool m_MemberEnded;
  unsigned char m_Input[4096];
  int32_t m_InputOffset;
  int32_t m_InputCount;
};

// gzip and x-gzip.
class asyncHttpIStreamUnzipProtocol : public asyncHttpIStreamInflateProtocol {
 public:
  explicit asyncHttpIStreamUnzipProtocol(asyncHttpIStreamProtocolIf* below);
};

// deflate: zlib-wrapped data, or raw deflate data when no zlib header leads.
class asyncHttpIStreamDeflateProtocol : public asyncHttpIStreamInflateProtocol {
 public:
  explicit asyncHttpIStreamDeflateProtocol(asyncHttpIStreamProtocolIf* below);
};

// Reads a memory buffer; the position may be mirrored into the caller's word.
class asyncHttpIStreamPipe : public asyncHttpIStreamProtocolIf {
 public:
  asyncHttpIStreamPipe(const unsigned char* buffer, int32_t length, int32_t* positionMirror,
                       const char* peer);

  const char* getIPeerInfo() const override { return m_Peer.c_str(); }
  async::eRequest asyncRead(unsigned char* buf, int* len) override;
  asyncHttpIStreamProtocolIf* getBaseIStream() const override { return nullptr; }
  int64_t getLength() const override { return -1; }

 private:
  const unsigned char* m_Buffer;
  int32_t m_Length;
  int32_t m_Position;
  int32_t* m_Mirror;
  std::string m_Peer;
};

}  // namespace inet
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_HTTPDECODERS_H
