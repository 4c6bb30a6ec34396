// Base64 text of binary data (standard alphabet, "=" padding, no line
// breaks), as the Basic credentials of an Authorization field need it.
#ifndef TAVI_PAL_BASE64_H
#define TAVI_PAL_BASE64_H

#include <cstddef>
#include <string>

namespace tavi {
namespace pal {

class base64 {
 public:
  // Appends nothing for an empty input; never fails short of memory.
  static std::string encode(const void* data, size_t length);
  static std::string encode(const std::string& text) { return encode(text.data(), text.size()); }
};

}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_BASE64_H
