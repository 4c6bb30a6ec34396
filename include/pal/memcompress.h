// In-memory compressors over zlib: memDeflate writes raw deflate data (the
// HTTP "deflate" output coding without wrapper), memZip the gzip format.
// Each call compresses what fits into the output given and says how much of
// the input it took, so a caller with a fixed buffer can loop.
#ifndef TAVI_PAL_MEMCOMPRESS_H
#define TAVI_PAL_MEMCOMPRESS_H

#include <zlib.h>

#include <cstddef>

namespace tavi {
namespace pal {
namespace utils {

// The stream both compressors share; windowBits selects the wrapper.
class memCompressor {
 public:
  memCompressor(const memCompressor&) = delete;
  memCompressor& operator=(const memCompressor&) = delete;

  // zlib's result of the set-up, or of the call that broke the stream.
  int getResult() const { return m_Result; }
  // The compressed stream has been completed by a finishing call.
  bool isFinished() const { return m_Finished; }

 protected:
  memCompressor(int windowBits, int level);
  ~memCompressor();

  // Takes up to *inLen bytes of in and writes up to *outLen bytes to out;
  // on return both hold the bytes taken and written. finish completes the
  // stream once all input is taken; true when the stream is complete.
  // Throws 63100 with the result when the stream cannot be used (set-up
  // failed, or broken earlier), 63101 without output room, 63102 when zlib
  // reports an error.
  bool compress(const unsigned char* in, size_t* inLen, unsigned char* out, size_t* outLen,
                bool finish);

 private:
  void end();

  z_stream m_Stream;
  int m_Result;
  bool m_Live;
  bool m_Finished;
};

class memDeflate : public memCompressor {
 public:
  explicit memDeflate(int level = Z_DEFAULT_COMPRESSION) : memCompressor(-15, level) {}

  bool deflate(const unsigned char* in, size_t* inLen, unsigned char* out, size_t* outLen,
               bool finish = false) {
    return compress(in, inLen, out, outLen, finish);
  }
};

class memZip : public memCompressor {
 public:
  explicit memZip(int level = Z_DEFAULT_COMPRESSION) : memCompressor(31, level) {}

  bool zip(const unsigned char* in, size_t* inLen, unsigned char* out, size_t* outLen,
           bool finish = false) {
    return compress(in, inLen, out, outLen, finish);
  }
};

}  // namespace utils
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_MEMCOMPRESS_H
