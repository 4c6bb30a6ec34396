// base64: OpenSSL's block encoder, fed whole groups of three bytes so that
// long inputs never meet its int length and never get a line break.
#include "pal/base64.h"

#include <openssl/evp.h>

namespace tavi {
namespace pal {

std::string base64::encode(const void* data, size_t length) {
  // A multiple of 3, so only the last block can carry padding.
  const size_t kBlock = 3 * 16384;
  const unsigned char* in = static_cast<const unsigned char*>(data);
  std::string out;
  out.resize((length + 2) / 3 * 4);
  size_t written = 0;
  for (size_t done = 0; done < length; done += kBlock) {
    const size_t n = length - done < kBlock ? length - done : kBlock;
    written += static_cast<size_t>(EVP_EncodeBlock(
        reinterpret_cast<unsigned char*>(&out[written]), in + done, static_cast<int>(n)));
  }
  out.resize(written);
  return out;
}

}  // namespace pal
}  // namespace tavi
