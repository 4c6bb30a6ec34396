// Request body encoders: connection, sink, length, chunks, deflate and gzip.
#include "pal/httpencoders.h"

#include <climits>
#include <cstring>

#include "pal/palexception.h"
#include "pal/trace.h"

namespace tavi {
namespace pal {
namespace inet {

using async::cReqDone;
using async::cReqWrite;
using async::eRequest;

namespace {

// Sends a request body down a stack of elements that frame or compress it on the way to the
// connection. A positive *len offers data and comes back as the bytes taken; a null, zero or
// negative length is the finish, which the length element checks, the chunk element turns into the
// last chunk and the compressor uses to end its stream. Progress is kept in members, so a call
// that did not return cReqDone is repeated to go on where it stopped.
bool isFinish(const int* len) { return len == nullptr || *len <= 0; }

}  // namespace

// --- connection and sink ---------------------------------------------------

asyncHttpOStreamProtocol::asyncHttpOStreamProtocol(base::inetAsyncOStreamIf* connection)
    : m_Connection(connection), m_BytesWritten(0) {}

// Adds *len after the call, so the count follows what the connection reports as taken, not what
// was offered. A finish ends here and never reaches the connection as a write.
eRequest asyncHttpOStreamProtocol::asyncWrite(const void* data, int* len) {
  if (isFinish(len)) return cReqDone;
  const eRequest r = m_Connection->asyncWrite(data, len);
  if (r == cReqDone) m_BytesWritten += static_cast<uint64_t>(*len);
  return r;
}

// Leaves *len as it was, so the caller sees the whole block as taken.
eRequest asyncHttpOStreamNullProtocol::asyncWrite(const void* /*data*/, int* /*len*/) {
  return cReqDone;
}

// --- length ----------------------------------------------------------------

asyncHttpOStreamLengthProtocol::asyncHttpOStreamLengthProtocol(asyncHttpOStreamProtocolIf* below,
                                                               int64_t length)
    : m_Below(below), m_Length(length), m_Written(0) {}

// Checks before anything is passed down: with 10 declared and 6 written, a block of 4 goes
// through, while one of 5 throws and none of it is sent.
eRequest asyncHttpOStreamLengthProtocol::asyncWrite(const void* data, int* len) {
  const int64_t remaining = m_Length - m_Written;
  if (isFinish(len)) {
    if (remaining > 0) {
      TAVI_TRACE(trc, "asyncHttpOStreamLengthProtocol", "asyncWrite");
      trc << trace::exception << "body finished " << remaining
          << " bytes before its declared length";
      trc.insertEndSection();
      throw palException(cERR_HTTP_LENGTHNOTREACHED, cNoOSError);
    }
    return m_Below->asyncWrite(data, len);
  }
  // Clamped to the range of *len: with 3,000,000,000 bytes remaining, a block of any int size
  // still fits.
  const int64_t room = remaining < INT_MAX ? remaining : INT_MAX;
  if (*len > room) {
    TAVI_TRACE(trc, "asyncHttpOStreamLengthProtocol", "asyncWrite");
    trc << trace::exception << "write of " << *len << " bytes exceeds the remaining " << remaining
        << " bytes of the declared length";
    trc.insertEndSection();
    throw palException(cERR_HTTP_LENGTHEXCEEDED, cNoOSError);
  }
  const eRequest r = m_Below->asyncWrite(data, len);
  // A partial write counts only for the part taken, so the caller can offer the rest again.
  if (r == cReqDone) m_Written += *len;
  return r;
}

// --- chunked ---------------------------------------------------------------

asyncHttpOStreamChunkProtocol::asyncHttpOStreamChunkProtocol(asyncHttpOStreamProtocolIf* below)
    : m_Below(below),
      m_HeaderWritten(0),
      m_TerminatorWritten(0),
      m_DataLength(0),
      m_DataWritten(0),
      m_State(cReady) {}

// Keeps its position in done, which the caller stores between calls: if 3 of 5 bytes go out before
// a wait, the next call starts at text + 3. A size of 0 returns cReqDone without touching text,
// which lets a finish with null data pass.
eRequest asyncHttpOStreamChunkProtocol::writeRest(const char* text, uint64_t size,
                                                  uint64_t& done) {
  while (done < size) {
    const uint64_t rest = size - done;
    int n = static_cast<int>(rest < INT_MAX ? rest : INT_MAX);
    const eRequest r = m_Below->asyncWrite(text + done, &n);
    if (r != cReqDone) return r;
    // A completed write that took nothing is reported as a wait; looping on it would spin.
    if (n <= 0) return cReqWrite;
    done += static_cast<uint64_t>(n);
  }
  return cReqDone;
}

// Runs header, data and terminator in order, falling through as each completes. A repeated call
// must offer the same block, because its length was fixed when the chunk began and *len is not
// read again until the next one.
eRequest asyncHttpOStreamChunkProtocol::asyncWrite(const void* data, int* len) {
  if (m_State == cReady) {
    m_DataLength = isFinish(len) ? 0 : *len;
    m_DataWritten = 0;
    m_HeaderWritten = 0;
    m_TerminatorWritten = 0;
    m_Header.str(std::string());
    // A block of 26 bytes gives "1a"; a finish gives "0", and with no data the terminator then
    // completes the last chunk.
    m_Header << std::hex << m_DataLength << "\r\n";
    m_Terminator.str(std::string());
    m_Terminator << "\r\n";
    m_State = cHeader;
  }
  eRequest r = cReqDone;
  if (m_State == cHeader) {
    const std::string header = m_Header.str();
    r = writeRest(header.data(), header.size(), m_HeaderWritten);
    if (r == cReqDone) m_State = cData;
  }
  if (r == cReqDone && m_State == cData) {
    // writeRest needs a 64-bit counter; the copy is stored back even after a wait, or sent data
    // would be repeated.
    uint64_t written = static_cast<uint64_t>(m_DataWritten);
    r = writeRest(static_cast<const char*>(data), static_cast<uint64_t>(m_DataLength), written);
    m_DataWritten = static_cast<int32_t>(written);
    if (r == cReqDone) m_State = cTerminator;
  }
  if (r == cReqDone && m_State == cTerminator) {
    const std::string terminator = m_Terminator.str();
    r = writeRest(terminator.data(), terminator.size(), m_TerminatorWritten);
    if (r == cReqDone) {
      // The block is reported as taken only once its terminator is out; until then *len is 0.
      if (len != nullptr) *len = m_DataLength;
      m_State = cReady;
      return cReqDone;
    }
  }
  if (len != nullptr) *len = 0;
  return r;
}

// --- deflate and gzip ------------------------------------------------------

asyncHttpOStreamCompressProtocol::asyncHttpOStreamCompressProtocol(
    asyncHttpOStreamProtocolIf* below)
    : m_Below(below),
      m_BufferBytes(0),
      m_BufferWritten(0),
      m_FinishStarted(false),
      m_StreamEnded(false) {}

// Space is regained only when the whole buffer has gone: after 1000 of 4096 bytes the next offer
// starts at offset 1000, but there is still no new room.
eRequest asyncHttpOStreamCompressProtocol::writeBuffer(bool& emptied) {
  emptied = false;
  const int rest = static_cast<int>(m_BufferBytes) - m_BufferWritten;
  if (rest <= 0) {
    m_BufferBytes = 0;
    m_BufferWritten = 0;
    emptied = true;
    return cReqDone;
  }
  int n = rest;
  const eRequest r = m_Below->asyncWrite(m_Buffer + m_BufferWritten, &n);
  if (r != cReqDone) return r;
  m_BufferWritten += n;
  if (m_BufferWritten >= static_cast<int>(m_BufferBytes)) {
    m_BufferBytes = 0;
    m_BufferWritten = 0;
    emptied = true;
  }
  return cReqDone;
}

eRequest asyncHttpOStreamCompressProtocol::asyncWrite(const void* data, int* len) {
  if (isFinish(len)) return finish(len);
  if (m_FinishStarted) {
    TAVI_TRACE(trc, "asyncHttpOStreamCompressProtocol", "asyncWrite");
    trc << trace::exception << "write after the compressed stream was finished";
    trc.insertEndSection();
    throw palException(cERR_COMPRESS_SETUP, static_cast<uint32_t>(Z_STREAM_END));
  }
  bool emptied = false;
  size_t room = sizeof m_Buffer - m_BufferBytes;
  if (room == 0) {
    // A full buffer goes out first; zlib is never called without room.
    const eRequest r = writeBuffer(emptied);
    // Still 0 after a partial write, in which case no input is taken and the caller has to offer
    // it again.
    room = sizeof m_Buffer - m_BufferBytes;
    if (room == 0) {
      *len = 0;
      return r != cReqDone ? r : cReqWrite;
    }
  }
  // Both sizes go in as limits and come back as the amounts used.
  size_t taken = static_cast<size_t>(*len);
  size_t produced = room;
  compress(static_cast<const unsigned char*>(data), &taken, m_Buffer + m_BufferBytes, &produced,
           false);
  m_BufferBytes += produced;
  // Once taken, the bytes are ours: a wait of the element below only keeps
  // the output in the buffer for the next call.
  writeBuffer(emptied);
  *len = static_cast<int>(taken);
  return cReqDone;
}

// Can be repeated after a wait: m_StreamEnded keeps the compressor from being called again once
// its stream has ended, and the loop alternates between filling and draining the buffer.
eRequest asyncHttpOStreamCompressProtocol::finish(int* len) {
  m_FinishStarted = true;
  for (;;) {
    const size_t room = sizeof m_Buffer - m_BufferBytes;
    if (!m_StreamEnded && room > 0) {
      size_t taken = 0;
      size_t produced = room;
      m_StreamEnded = compress(nullptr, &taken, m_Buffer + m_BufferBytes, &produced, true);
      m_BufferBytes += produced;
    }
    const int before = m_BufferWritten;
    bool emptied = false;
    const eRequest r = writeBuffer(emptied);
    if (r != cReqDone) return r;
    // The finish goes down only after the last compressed byte, so a framing element below can
    // check or close its own part.
    if (m_StreamEnded && emptied) {
      int zero = 0;
      if (len != nullptr) *len = 0;
      return m_Below->asyncWrite(m_Buffer, &zero);
    }
    // The rest of the stream waits for room in the buffer.
    if (!emptied && m_BufferWritten == before) return cReqWrite;
    if (!emptied) continue;
  }
}

}  // namespace inet
}  // namespace pal
}  // namespace tavi
