/*
 * Judges names and paths by their text alone, before they are joined to a folder, and offers a few
 * path and folder helpers. isConfinedRelativePath cuts a path at each "/" and puts the parts
 * through isSinglePathComponent, so both share one idea of a usable name. The system is asked only
 * by absolutePath, for the working directory, and by folderHoldsOnly, which reads a folder.
 */
#include "pmutil.h"

#include <algorithm>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "pal/fileadminpath.h"
#include "pal/filedescriptor.h"

namespace pmUtil {

bool folderHoldsOnly(int folderFd, const std::function<bool(const char* name)>& allowed) {
  // A descriptor of its own: closedir closes what fdopendir was given.
  tavi::pal::fileadmin::fileDescriptor fd(
      ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Ownership passes to dir only when fdopendir succeeds; until release() the wrapper still holds
  // the descriptor.
  DIR* dir = fd.isOpen() ? ::fdopendir(fd.get()) : nullptr;
  if (dir == nullptr) return false;
  fd.release();
  bool only = true;
  while (const dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (!allowed(e->d_name)) {
      only = false;
      break;
    }
  }
  ::closedir(dir);
  return only;
}

bool isSinglePathComponent(const char* name) {
  if (isAbsent(name)) return false;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  return std::strpbrk(name, "/\\") == nullptr;
}

bool isConfinedRelativePath(const char* path) {
  if (isAbsent(path) || path[0] == '/' || std::strchr(path, '\\')) return false;
  std::string rest(path);
  size_t start = 0;
  // "<=" gives a trailing "/" its own empty last part: "a/b/" yields "a", "b" and "", and passes.
  // "a//b" fails at its second part, "a/../b" at "..".
  while (start <= rest.size()) {
    size_t end = rest.find('/', start);
    if (end == std::string::npos) end = rest.size();
    std::string part = rest.substr(start, end - start);
    // A trailing "/" is harmless; an empty part inside ("a//b") is not.
    bool last = end == rest.size();
    if (part.empty() ? !last || start == 0 : !isSinglePathComponent(part.c_str())) return false;
    start = end + 1;
  }
  return true;
}

std::string parentFolder(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string belowFirstComponent(const std::string& source) {
  for (size_t i = 0; i < source.size(); ++i)
    if (tavi::pal::fileadmin::isPathSeparator(source[i])) return source.substr(i + 1);
  return source;
}

void dropLeadingBlanks(std::string& text) {
  text.erase(0, std::min(text.size(), text.find_first_not_of(" \t")));
}

std::string absolutePath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  // With a null buffer getcwd allocates the text itself, hence the free below.
  char* cwd = ::getcwd(nullptr, 0);
  if (cwd == nullptr) return path;
  std::string out = cwd;
  std::free(cwd);
  if (out.back() != '/') out += '/';
  return out + path;
}

}  // namespace pmUtil
