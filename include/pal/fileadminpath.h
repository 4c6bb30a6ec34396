// Splitting and joining paths. Both '/' and '\' count as separators where a
// path is split or tested; '/' is inserted where parts are joined. None of
// these touches the file system; each clears its output first.
#ifndef TAVI_PAL_FILEADMINPATH_H
#define TAVI_PAL_FILEADMINPATH_H

#include <string>

namespace tavi {
namespace pal {
namespace fileadmin {

inline bool isPathSeparator(char c) { return c == '/' || c == '\\'; }

// The beginning of path up to and including its last separator.
void getFilePath(const char* path, std::string& out);

// dir and name joined by one '/'; one leading separator of name is dropped.
void appendPath(const char* dir, const char* name, std::string& out);

// The name after the last separator without its last extension.
void getFileBasename(const char* path, std::string& out);

// The text after the last separator (the whole path when it has none).
void getFileName(const char* path, std::string& out);

}  // namespace fileadmin
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_FILEADMINPATH_H
