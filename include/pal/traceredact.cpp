/*
 * Works through the text one line at a time and masks matching values in place, so the length and
 * the line breaks do not change.
 */
#include "pal/traceredact.h"

#include <cctype>

namespace tavi {
namespace pal {
namespace trace {

namespace {

bool endsWithAuthorization(const std::string& data, size_t begin, size_t colon) {
  static const char kName[] = "authorization";
  const size_t n = sizeof kName - 1;
  if (colon - begin < n) return false;
  // The match is anchored at the colon: with "Proxy-Authorization:" colon - begin is 19 and n is
  // 13, so comparing starts at offset 6.
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(data[colon - n + i])) != kName[i]) return false;
  return true;
}

}  // namespace

void redactCredentials(std::string& data) {
  size_t begin = 0;
  while (begin < data.size()) {
    size_t end = data.find('\n', begin);
    if (end == std::string::npos) end = data.size();
    size_t colon = data.find(':', begin);
    if (colon != std::string::npos && colon < end && endsWithAuthorization(data, begin, colon)) {
      for (size_t i = colon + 1; i < end; ++i)
        if (data[i] != '\r' && data[i] != ' ') data[i] = '*';
    }
    begin = end + 1;
  }
}

}  // namespace trace
}  // namespace pal
}  // namespace tavi
