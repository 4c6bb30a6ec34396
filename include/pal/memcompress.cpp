// memDeflate, memZip: one zlib deflate stream each, ended on every path.
#include "pal/memcompress.h"

#include <climits>
#include <cstring>

#include "pal/palexception.h"

namespace tavi {
namespace pal {
namespace utils {

memCompressor::memCompressor(int windowBits, int level)
    : m_Result(Z_OK), m_Live(false), m_Finished(false) {
  std::memset(&m_Stream, 0, sizeof m_Stream);
  m_Result = deflateInit2(&m_Stream, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  m_Live = m_Result == Z_OK;
}

memCompressor::~memCompressor() { end(); }

void memCompressor::end() {
  if (m_Live) deflateEnd(&m_Stream);
  m_Live = false;
}

bool memCompressor::compress(const unsigned char* in, size_t* inLen, unsigned char* out,
                             size_t* outLen, bool finish) {
  if (inLen == nullptr || outLen == nullptr || out == nullptr || *outLen == 0) {
    if (outLen != nullptr) *outLen = 0;
    if (inLen != nullptr) *inLen = 0;
    throw palException(cERR_COMPRESS_NOBUFFER, cNoOSError);
  }
  if (m_Finished) {
    *inLen = 0;
    *outLen = 0;
    return true;
  }
  if (!m_Live) {
    *inLen = 0;
    *outLen = 0;
    throw palException(cERR_COMPRESS_SETUP, static_cast<uint32_t>(m_Result));
  }
  // zlib counts in 32 bits; a larger offer is simply taken in part.
  const uInt inRoom = static_cast<uInt>(*inLen < UINT_MAX ? *inLen : UINT_MAX);
  const uInt outRoom = static_cast<uInt>(*outLen < UINT_MAX ? *outLen : UINT_MAX);
  m_Stream.next_in = const_cast<Bytef*>(in);
  m_Stream.avail_in = in != nullptr ? inRoom : 0;
  m_Stream.next_out = out;
  m_Stream.avail_out = outRoom;
  // The finish flag goes to zlib only with the whole input in hand.
  const bool last = finish && m_Stream.avail_in == *inLen;
  const int r = ::deflate(&m_Stream, last ? Z_FINISH : Z_NO_FLUSH);
  *inLen = (in != nullptr ? inRoom : 0) - m_Stream.avail_in;
  *outLen = outRoom - m_Stream.avail_out;
  if (r == Z_STREAM_END) {
    m_Finished = true;
    end();
    return true;
  }
  // No progress possible is not an error: the caller brings room or input.
  if (r < 0 && r != Z_BUF_ERROR) {
    m_Result = r;
    end();
    throw palException(cERR_COMPRESS_STREAM, static_cast<uint32_t>(r));
  }
  return false;
}

}  // namespace utils
}  // namespace pal
}  // namespace tavi
