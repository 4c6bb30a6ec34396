// Response body decoders: framing by length and by chunks, gzip and deflate.
#include "pal/httpdecoders.h"

#include <algorithm>
#include <cstring>

#include "pal/palexception.h"
#include "pal/trace.h"

namespace tavi {
namespace pal {
namespace inet {

using async::cReqClose;
using async::cReqDone;
using async::eRequest;

namespace {

// Turns a connection's bytes into a response body through readers that can be stacked, each
// pulling from the one below with asyncRead. The lowest counts what it takes from the connection,
// the length and chunk readers find where the body ends, and the inflating readers decompress.
// *len carries the room in and the byte count out, and from the body readers a finished read of 0
// bytes into a non-empty buffer means the end. A result that is not finished is handed up, with
// progress kept in members so that a later call continues. The pipe serves bytes from memory
// instead of a connection.
const int kMaxInt = 0x7FFFFFFF;
// As many trailer lines as a response head may hold field lines.
const uint64_t kMaxTrailerLines = 128;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The -1 is what ends the run of digits in parseChunkHeader; 'b' and 'B' both give 11.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// zlib's window parameter for the gzip wrapper alone.
const int kGzipBits = 31;

[[noreturn]] void throwPrematureClose(const char* cls, const char* method, const char* what) {
  TAVI_TRACE(trc, cls, method);
  trc << trace::exception << what;
  trc.insertEndSection();
  throw palException(cERR_HTTP_PREMATURECLOSE, cNoOSError);
}

[[noreturn]] void throwChunkFailure(const std::string& what, eError code, uint32_t os) {
  TAVI_TRACE(trc, "asyncHttpIChunkProtocol", "asyncChunkHeaderRead");
  trc << trace::exception << what;
  trc.insertEndSection();
  throw palException(code, os);
}

// Every chunk passes the size-line steps: their scopes are opened only when
// what they write is traced, as a scope costs more than the framing itself.
bool chunkTraced() {
  const uint32_t mask = trace::TraceWriterMgr::getTraceWriterMgr()->m_Mask;
  return trace::levelPasses(trace::cVERBSE, mask) || trace::levelPasses(trace::cCOVERG, mask);
}

}  // namespace

// --- base stream -----------------------------------------------------------

asyncHttpIStreamProtocol::asyncHttpIStreamProtocol(base::inetAsyncIStreamIf* connection)
    : m_Connection(connection), m_BytesRead(0) {}

const char* asyncHttpIStreamProtocol::getIPeerInfo() const {
  return m_Connection->getIPeerInfo();
}

eRequest asyncHttpIStreamProtocol::asyncRead(unsigned char* buf, int* len) {
  const eRequest r = m_Connection->asyncRead(buf, len);
  // Only a finished read counts, as only then does *len hold a number of bytes received.
  if (r == cReqDone) m_BytesRead += static_cast<uint64_t>(*len);
  return r;
}

size_t asyncHttpIStreamProtocol::peekBuffered(const unsigned char** data) {
  return m_Connection->peekBuffered(data);
}

void asyncHttpIStreamProtocol::takeBuffered(size_t count) {
  const unsigned char* data = nullptr;
  // Limited to what is really buffered, so the counter stays true: asked to take 10 with 4
  // buffered, it takes and counts 4.
  const size_t taken = std::min(count, m_Connection->peekBuffered(&data));
  m_Connection->takeBuffered(taken);
  m_BytesRead += taken;
}

// --- length ----------------------------------------------------------------

asyncHttpIStreamLengthProtocol::asyncHttpIStreamLengthProtocol(asyncHttpIStreamProtocolIf* below,
                                                               int64_t length)
    : m_Below(below), m_Length(length), m_Delivered(0) {}

const char* asyncHttpIStreamLengthProtocol::getIPeerInfo() const {
  return m_Below->getIPeerInfo();
}

eRequest asyncHttpIStreamLengthProtocol::asyncRead(unsigned char* buf, int* len) {
  // A length of 0 is at its end at once, without a read from the connection that might wait for
  // bytes that never come.
  if (m_Delivered >= m_Length) {
    *len = 0;
    return cReqDone;
  }
  const int64_t remaining = m_Length - m_Delivered;
  // Cuts the request so that bytes after the body stay unread below: with a length of 100, 90
  // delivered and room for 64, it asks for 10. A remainder above the int range exceeds any room,
  // so it needs no cut, and testing that first keeps the cast in range.
  if (remaining <= kMaxInt && remaining < *len) *len = static_cast<int>(remaining);
  // Kept because the read overwrites *len: 0 bytes mean the end of the stream only if more than 0
  // were asked for.
  const int wanted = *len;
  const eRequest r = m_Below->asyncRead(buf, len);
  if (r == cReqDone && (*len > 0 || wanted == 0)) {
    m_Delivered += *len;
    return cReqDone;
  }
  // Either form of ending is an error here, since bytes are still owed; other results go up with
  // m_Delivered unchanged.
  if (r == cReqDone || r == cReqClose)
    throwPrematureClose("asyncHttpIStreamLengthProtocol", "asyncRead",
                        "connection closed before the announced Content-Length was read");
  return r;
}

// --- chunked ---------------------------------------------------------------

asyncHttpIChunkProtocol::asyncHttpIChunkProtocol(asyncHttpIStreamProtocolIf* below)
    : m_Below(below),
      m_MaxLineLength(4096),
      m_EmptyLines(0),
      m_ChunkSize(0),
      m_ChunkRead(0),
      m_State(cChunkHeader),
      m_TrailerLines(0) {}

const char* asyncHttpIChunkProtocol::getIPeerInfo() const { return m_Below->getIPeerInfo(); }

// Moves from chunk header to chunk data and back until a chunk of size 0 leads to the trailers and
// then to the done state. The header step runs on into the data or trailer step, so one call can
// pass through several states. Once done, each call gives 0 bytes without touching the layer
// below.
eRequest asyncHttpIChunkProtocol::asyncRead(unsigned char* buf, int* len) {
  switch (m_State) {
    case cChunkHeader:
      return asyncChunkHeaderRead(buf, len);
    case cChunkData:
      return asyncChunkDataRead(buf, len);
    case cTrailers:
      return asyncChunkTrailerRead(buf, len);
    default:
      *len = 0;
      return cReqDone;
  }
}

void asyncHttpIChunkProtocol::failLineTooLong() {
  TAVI_TRACE(trc, "asyncHttpIChunkProtocol", "readLine");
  trc << trace::exception << "reading line exceeded max. of " << m_MaxLineLength;
  trc.insertEndSection();
  throw palException(cERR_INET_LINETOOLONG, cNoOSError);
}

// Appends buffered bytes to line, which may already hold the start from an earlier call, and
// returns true once a line feed was taken. Bytes behind the line feed stay below for the next
// step. Carriage returns are dropped wherever they stand.
bool asyncHttpIChunkProtocol::takeBufferedLine(std::string& line) {
  const unsigned char* data = nullptr;
  const size_t buffered = m_Below->peekBuffered(&data);
  size_t used = 0;
  bool ended = false;
  while (used < buffered && !ended) {
    // Tested before the next byte is looked at, even if that is the line feed: with a limit of
    // 4096, the longest line accepted has 4095 characters.
    if (line.size() >= m_MaxLineLength) {
      m_Below->takeBuffered(used);
      failLineTooLong();
    }
    const unsigned char byte = data[used++];
    if (byte == '\n')
      ended = true;
    else if (byte != '\r')
      line.push_back(static_cast<char>(byte));
  }
  // Done only after the loop, because data points into the buffer of the layer below.
  m_Below->takeBuffered(used);
  return ended;
}

// Alternates between draining the buffer below and reading a single byte to refill it. When a read
// is not finished, the partial line stays in the caller's string and the next call goes on from
// there, so callers may clear it only after a whole line.
eRequest asyncHttpIChunkProtocol::readLine(std::string& line) {
  for (;;) {
    if (takeBufferedLine(line)) return cReqDone;
    if (line.size() >= m_MaxLineLength) failLineTooLong();
    // Nothing buffered: one byte read, which refills the buffer below.
    unsigned char byte = 0;
    int n = 1;
    const eRequest r = m_Below->asyncRead(&byte, &n);
    if (r != cReqDone) return r;
    if (n == 0) return cReqClose;
    if (byte == '\n') return cReqDone;
    if (byte != '\r') line.push_back(static_cast<char>(byte));
  }
}

eRequest asyncHttpIChunkProtocol::asyncChunkHeaderRead(unsigned char* buf, int* len) {
  for (;;) {
    eRequest r;
    try {
      r = readLine(m_Line);
    } catch (const palException& e) {
      // The inner error code travels in the OS error field: a line that is too long arrives as an
      // invalid chunk carrying cERR_INET_LINETOOLONG.
      throwChunkFailure("reading chunk header failed with " + std::to_string(e.error) +
                            " OS Error: " + std::to_string(e.osError),
                        cERR_HTTP_INVALIDCHUNK, static_cast<uint32_t>(e.error));
    }
    // Without the last chunk the body is not complete.
    if (r == cReqClose)
      throwChunkFailure("the underlying stream was closed before the last chunk.",
                        cERR_HTTP_PREMATURECLOSE, cNoOSError);
    if (r != cReqDone) {
      *len = 0;
      // m_Line is not cleared here, as it may hold the first part of a size line.
      return r;
    }
    if (!m_Line.empty()) break;
    // The line break that closes a chunk's data arrives here as an empty line, so empty lines have
    // to be skipped. Five in a row are accepted and the sixth fails.
    if (m_EmptyLines > 4)
      throwChunkFailure("reading more than 4 empty header lines.", cERR_HTTP_INVALIDCHUNK,
                        cNoOSError);
    ++m_EmptyLines;
  }
  if (!parseChunkHeader(m_Line, m_ChunkSize, m_Extension))
    throwChunkFailure("invalid chunk header line: " + m_Line, cERR_HTTP_INVALIDCHUNK, cNoOSError);
  m_Line.clear();
  m_EmptyLines = 0;
  m_ChunkRead = 0;
  if (chunkTraced()) {
    TAVI_TRACE(trc, "asyncHttpIChunkProtocol", "asyncChunkHeaderRead");
    trc << trace::verbose
        << (m_ChunkSize > 0 ? "chunk data available - reading data...."
                            : "no chunk data available - reading trailers....");
    trc.insertEndSection();
  }
  // Goes straight on to the data, because returning 0 bytes at this point would look like the end
  // of the body to the reader above.
  if (m_ChunkSize > 0) {
    m_State = cChunkData;
    return asyncChunkDataRead(buf, len);
  }
  m_State = cTrailers;
  m_Trailer.clear();
  return asyncChunkTrailerRead(buf, len);
}

eRequest asyncHttpIChunkProtocol::asyncChunkDataRead(unsigned char* buf, int* len) {
  const uint64_t left = m_ChunkSize - m_ChunkRead;
  // The minimum is taken in 64 bits before the cast, so a chunk of 5000000000 bytes with room for
  // 4096 gives 4096. Reading never goes past the chunk, which leaves its closing line break to the
  // header step.
  const int wanted = static_cast<int>(std::min<uint64_t>(left, static_cast<uint64_t>(*len)));
  int n = wanted;
  const eRequest r = m_Below->asyncRead(buf, &n);
  // A caller that offers no room gets 0 bytes without an error, hence the test of wanted.
  if (r == cReqClose || (r == cReqDone && n == 0 && wanted > 0))
    throwPrematureClose("asyncHttpIChunkProtocol", "asyncRead",
                        "the underlying stream was closed inside a chunk.");
  if (r != cReqDone) {
    *len = 0;
    return r;
  }
  m_ChunkRead += static_cast<uint64_t>(n);
  if (m_ChunkRead == m_ChunkSize) {
    // readLine appends, so the next size line has to start from an empty string.
    m_Line.clear();
    m_EmptyLines = 0;
    m_State = cChunkHeader;
  }
  *len = n;
  return cReqDone;
}

eRequest asyncHttpIChunkProtocol::asyncChunkTrailerRead(unsigned char* /*buf*/, int* len) {
  // Every trailer line is read and dropped up to the empty line, so the
  // connection is left at the start of the next response.
  for (;;) {
    eRequest r;
    try {
      r = readLine(m_Trailer);
    } catch (const palException& e) {
      TAVI_TRACE(trc, "asyncHttpIChunkProtocol", "asyncChunkTrailerRead");
      trc << trace::exception << "reading trailer failed with " << e.error
          << " OS Error: " << e.osError;
      trc.insertEndSection();
      throw palException(cERR_HTTP_INVALIDCHUNK, static_cast<uint32_t>(e.error));
    }
    // A close is accepted here, unlike in the header step: the last chunk has been read, so the
    // body is complete even if the trailers are cut short.
    if (r == cReqClose || (r == cReqDone && m_Trailer.empty())) {
      m_State = cDone;
      *len = 0;
      return cReqDone;
    }
    if (r != cReqDone) {
      *len = 0;
      return r;
    }
    m_Trailer.clear();
    // The count is a member and so runs on across calls that had to wait; 128 lines pass and the
    // 129th fails.
    if (++m_TrailerLines > kMaxTrailerLines) {
      TAVI_TRACE(trc, "asyncHttpIChunkProtocol", "asyncChunkTrailerRead");
      trc << trace::exception << "more than " << kMaxTrailerLines << " trailer lines.";
      trc.insertEndSection();
      throw palException(cERR_HTTP_INVALIDCHUNK, cNoOSError);
    }
  }
}

// Reads hexadecimal digits with optional blanks around them: "1A;x=1" gives size 26 and the
// extension ";x=1", semicolon included. size and extension are written only when the line is
// valid.
bool asyncHttpIChunkProtocol::parseChunkHeader(const std::string& line, uint64_t& size,
                                               std::string& extension) {
  size_t i = 0;
  while (i < line.size() && isBlank(line[i])) ++i;
  const size_t start = i;
  uint64_t value = 0;
  for (; i < line.size() && hexValue(line[i]) >= 0; ++i) {
    // One more digit shifts the value by four bits, so the top four must still be clear. Sixteen
    // times F passes as the largest 64-bit value, while a 1 followed by sixteen zeros fails at its
    // last digit.
    if ((value >> 60) != 0) return false;  // would overflow 64 bits
    value = value * 16 + static_cast<uint64_t>(hexValue(line[i]));
  }
  // A line without a single digit, such as ";x", is refused and not read as size 0, which would
  // end the body.
  if (i == start) return false;
  // After the digits only blanks, then an extension or the end: "0x10" or
  // "12abz" is no size, not a size read from its first digits.
  while (i < line.size() && isBlank(line[i])) ++i;
  if (i < line.size() && line[i] != ';') return false;
  size = value;
  extension = line.substr(i);
  if (chunkTraced()) {
    TAVI_TRACE(trc, "asyncHttpIChunkProtocol", "parseChunkHeader");
    trc << trace::verbose << "chunk header size read: " << size << trace::endl
        << "with chunk extension: " << extension;
    trc.insertEndSection();
  }
  return true;
}

// --- gzip and deflate ------------------------------------------------------

asyncHttpIStreamInflateProtocol::asyncHttpIStreamInflateProtocol(
    asyncHttpIStreamProtocolIf* below, int windowBits, const char* className)
    : m_Below(below),
      m_ClassName(className),
      m_WindowBits(windowBits),
      m_SetupResult(Z_OK),
      m_Live(false),
      m_Finished(false),
      m_Truncated(false),
      m_MemberEnded(false),
      m_InputOffset(0),
      m_InputCount(0) {
  // Null allocator fields make zlib use its own allocation, and total_in has to be 0 because
  // asyncRead looks at it even before the stream is set up.
  std::memset(&m_Stream, 0, sizeof m_Stream);
  // With 0 the format depends on the first bytes of the body, so the set-up waits until asyncRead
  // has some.
  if (m_WindowBits != 0) setUp(false);
}

asyncHttpIStreamInflateProtocol::~asyncHttpIStreamInflateProtocol() { endStream(); }

const char* asyncHttpIStreamInflateProtocol::getIPeerInfo() const {
  return m_Below->getIPeerInfo();
}

// inflateReset keeps the allocated state and the gzip setting. Whatever follows a member must be
// another one; other bytes make the next inflate fail.
void asyncHttpIStreamInflateProtocol::startNextMember() {
  m_MemberEnded = false;
  const int r = inflateReset(&m_Stream);
  if (r != Z_OK) {
    endStream();
    throw palException(cERR_COMPRESS_STREAM, static_cast<uint32_t>(r));
  }
}

void asyncHttpIStreamInflateProtocol::endStream() {
  // m_Live makes this call harmless when repeated, so error paths may end the stream ahead of the
  // destructor.
  if (m_Live) inflateEnd(&m_Stream);
  m_Live = false;
}

// False only means that the first two bytes are not both there yet. A failed inflateInit2 returns
// true as well and is kept in m_SetupResult, so the caller has to check m_Live afterwards.
bool asyncHttpIStreamInflateProtocol::setUp(bool endOfInput) {
  if (m_Live || m_SetupResult != Z_OK || m_Finished) return true;
  int bits = m_WindowBits;
  if (bits == 0) {
    // A zlib header: compression method 8, a window of at most 32K and a
    // check value that makes the first two bytes a multiple of 31.
    if (m_InputCount < 2 && !endOfInput) return false;
    const unsigned cmf = m_InputCount > 0 ? m_Input[m_InputOffset] : 0;
    const unsigned flg = m_InputCount > 1 ? m_Input[m_InputOffset + 1] : 0;
    // The bytes 0x78 0x9C pass: method 8, window value 7, and 0x789C is 30876, which is 31 times
    // 996.
    const bool zlib = m_InputCount >= 2 && (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 &&
                      ((cmf << 8) | flg) % 31 == 0;
    // 15 makes zlib expect its header and checksum, -15 makes it read raw deflate data that has
    // neither.
    bits = zlib ? 15 : -15;
  }
  m_SetupResult = inflateInit2(&m_Stream, bits);
  m_Live = m_SetupResult == Z_OK;
  return true;
}

// Runs inflate once over the unread input, moves the offsets by what it consumed and adds its
// output to produced. True means that the end marker of the compressed stream was reached.
bool asyncHttpIStreamInflateProtocol::inflateInput(unsigned char* buf, int room, int& produced) {
  m_Stream.next_in = m_Input + m_InputOffset;
  m_Stream.avail_in = static_cast<uInt>(m_InputCount);
  m_Stream.next_out = buf;
  m_Stream.avail_out = static_cast<uInt>(room);
  const int r = inflate(&m_Stream, Z_NO_FLUSH);
  const int consumed = m_InputCount - static_cast<int>(m_Stream.avail_in);
  m_InputOffset += consumed;
  m_InputCount -= consumed;
  // Going back to the front of an empty buffer gives the next read its full size.
  if (m_InputCount == 0) m_InputOffset = 0;
  produced += room - static_cast<int>(m_Stream.avail_out);
  if (r == Z_STREAM_END) return true;
  // Z_BUF_ERROR only says that no progress was possible without more input or room, so it is not a
  // failure. Z_NEED_DICT is a positive code and has to be tested by itself.
  if ((r < 0 && r != Z_BUF_ERROR) || r == Z_NEED_DICT) {
    endStream();
    TAVI_TRACE(trc, m_ClassName, "asyncRead");
    trc << trace::exception << "inflate failed with zlib error " << r;
    trc.insertEndSection();
    throw palException(cERR_COMPRESS_STREAM, static_cast<uint32_t>(r));
  }
  return false;
}

// Alternates between inflating what is buffered and reading more from below, until the caller's
// room is full, the body ends or the layer below has to wait. Setup, data and truncation errors
// are thrown.
eRequest asyncHttpIStreamInflateProtocol::asyncRead(unsigned char* buf, int* len) {
  if (len == nullptr || *len <= 0) {
    TAVI_TRACE(trc, m_ClassName, "asyncRead");
    trc << trace::debug << "no output buffer provided";
    trc.insertEndSection();
    return cReqDone;
  }
  if (m_Finished) {
    *len = 0;
    return cReqDone;
  }
  if (m_Truncated)
    throwPrematureClose(m_ClassName, "asyncRead",
                        "compressed stream ended before its end marker");
  int produced = 0;
  // Inflate may hold output back when the caller's room ran out, so it is
  // called again before more input is read.
  bool pending = m_Live && !m_MemberEnded && m_Stream.total_in > 0;
  for (;;) {
    // The next member is started only once a byte of it is there, so a body that stops after a
    // whole member ends normally.
    if (m_MemberEnded && m_InputCount > 0) startNextMember();
    if ((m_InputCount > 0 || pending) && setUp(false)) {
      if (!m_Live) throw palException(cERR_COMPRESS_SETUP, static_cast<uint32_t>(m_SetupResult));
      if (buf == nullptr) throw palException(cERR_COMPRESS_NOBUFFER, cNoOSError);
      const int before = produced;
      const int inputBefore = m_InputCount;
      if (inflateInput(buf + produced, *len - produced, produced)) {
        // A zlib or raw deflate body is a single stream, so its end marker ends the body and any
        // bytes behind it are not decoded.
        if (m_WindowBits != kGzipBits) {
          endStream();
          m_Finished = true;
          break;
        }
        // gzip bodies may hold several members, decoded one after the other
        // as gzip itself does.
        m_MemberEnded = true;
        pending = false;
        if (produced >= *len) break;
        continue;
      }
      if (produced >= *len) break;
      pending = false;
      // Inflate runs again only if it made progress and input is left; without progress more input
      // is needed first.
      if (produced != before || m_InputCount != inputBefore) {
        if (m_InputCount > 0) continue;
      }
    }
    // Once the data reaches the end of the buffer, the unread part moves to the front to make room
    // for the read.
    if (m_InputOffset + m_InputCount >= static_cast<int32_t>(sizeof m_Input)) {
      std::memmove(m_Input, m_Input + m_InputOffset, static_cast<size_t>(m_InputCount));
      m_InputOffset = 0;
    }
    int n = static_cast<int>(sizeof m_Input) - (m_InputOffset + m_InputCount);
    const eRequest r = m_Below->asyncRead(m_Input + m_InputOffset + m_InputCount, &n);
    if (r == cReqDone && n > 0) {
      m_InputCount += n;
      continue;
    }
    if (r != cReqDone && r != cReqClose) {
      // Output already decoded is delivered first; the layer below is simply asked again on the
      // next call.
      if (produced == 0) {
        *len = 0;
        return r;
      }
      break;
    }
    // The input ended. A body with no bytes at all is an empty body, as is
    // the end after a whole member; one that stops inside the compressed
    // stream is cut.
    if (m_MemberEnded || (m_Stream.total_in == 0 && m_InputCount == 0)) {
      endStream();
      m_Finished = true;
      break;
    }
    endStream();
    // What was decoded before the cut is still delivered as a finished read, and this flag makes
    // the next call throw.
    m_Truncated = true;
    if (produced == 0)
      throwPrematureClose(m_ClassName, "asyncRead",
                          "compressed stream ended before its end marker");
    break;
  }
  *len = produced;
  return cReqDone;
}

asyncHttpIStreamUnzipProtocol::asyncHttpIStreamUnzipProtocol(asyncHttpIStreamProtocolIf* below)
    : asyncHttpIStreamInflateProtocol(below, kGzipBits, "asyncHttpIStreamUnzipProtocol") {}

// Passes 0 so that setUp chooses the format from the first bytes, as servers send both zlib and
// raw data under the name deflate.
asyncHttpIStreamDeflateProtocol::asyncHttpIStreamDeflateProtocol(
    asyncHttpIStreamProtocolIf* below)
    : asyncHttpIStreamInflateProtocol(below, 0, "asyncHttpIStreamDeflateProtocol") {}

// --- pipe ------------------------------------------------------------------

asyncHttpIStreamPipe::asyncHttpIStreamPipe(const unsigned char* buffer, int32_t length,
                                           int32_t* positionMirror, const char* peer)
    : m_Buffer(buffer),
      m_Length(length),
      m_Position(0),
      m_Mirror(positionMirror),
      m_Peer(peer ? peer : "") {}

// Copies from the caller's memory and reports the new position through the mirror after each copy.
// Buffer and mirror are only pointed to, so both must outlive the pipe's reads.
eRequest asyncHttpIStreamPipe::asyncRead(unsigned char* buf, int* len) {
  if (buf == nullptr || len == nullptr || *len <= 0)
    throw palException(cERR_HTTP_NOBUFFER, cNoOSError);
  if (m_Position >= m_Length) {
    *len = 0;
    // An exhausted buffer is reported as waiting for more, not as a finished read of 0 bytes,
    // which a body reader above would take for the end of the stream.
    return async::cReqRead;
  }
  if (m_Buffer == nullptr || m_Mirror == nullptr) {
    *len = 0;
    return cReqDone;
  }
  const int n = std::min(*len, m_Length - m_Position);
  std::memcpy(buf, m_Buffer + m_Position, static_cast<size_t>(n));
  m_Position += n;
  *m_Mirror = m_Position;
  *len = n;
  return cReqDone;
}

}  // namespace inet
}  // namespace pal
}  // namespace tavi
