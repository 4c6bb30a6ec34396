#include "pal/fileadminpath.h"

#include <cstring>

namespace tavi {
namespace pal {
namespace fileadmin {

namespace {

// Position of the last separator in text, or npos.
size_t lastSeparator(const char* text, size_t length) {
  for (size_t i = length; i > 0; --i)
    if (isPathSeparator(text[i - 1])) return i - 1;
  return std::string::npos;
}

}  // namespace

void getFilePath(const char* path, std::string& out) {
  out.clear();
  if (path == nullptr || *path == '\0') return;
  size_t length = std::strlen(path);
  // The first character is only taken alone, so "/x" gives "/".
  for (size_t i = length - 1; i >= 1; --i) {
    if (isPathSeparator(path[i])) {
      out.assign(path, i + 1);
      return;
    }
  }
  if (isPathSeparator(path[0])) out.assign(path, 1);
}

void appendPath(const char* dir, const char* name, std::string& out) {
  out.clear();
  if (dir == nullptr) {
    if (name != nullptr) out = name;
    return;
  }
  if (name == nullptr || *name == '\0') {
    out = dir;
    return;
  }
  if (*dir == '\0') {
    out = name;
    return;
  }
  out = dir;
  if (!isPathSeparator(out.back())) out += '/';
  out += isPathSeparator(*name) ? name + 1 : name;
}

void getFileName(const char* path, std::string& out) {
  out.clear();
  if (path == nullptr) return;
  size_t length = std::strlen(path);
  size_t sep = lastSeparator(path, length);
  out.assign(sep == std::string::npos ? path : path + sep + 1);
}

void getFileBasename(const char* path, std::string& out) {
  getFileName(path, out);
  size_t dot = out.rfind('.');
  // A leading dot marks a hidden name, not an extension.
  if (dot != std::string::npos && dot != 0) out.erase(dot);
}

}  // namespace fileadmin
}  // namespace pal
}  // namespace tavi
