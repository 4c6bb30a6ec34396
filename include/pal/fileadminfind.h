// The wildcard directory search: visits a directory (and, when asked, the
// tree below it) and reports each entry whose name matches a pattern.
#ifndef TAVI_PAL_FILEADMINFIND_H
#define TAVI_PAL_FILEADMINFIND_H

#include "pal/fileadmininfo.h"
#include "pal/palexception.h"

namespace tavi {
namespace pal {
namespace fileadmin {

struct findFileOptions {
  bool recursive = false;        // descend into subdirectories
  bool directoriesOnly = false;  // report directories only
};

// Receives what findFile reports. An exception thrown from any operation
// leaves findFile unchanged.
class findFileCB {
 public:
  // An entry whose name matches; true stops the whole walk.
  virtual bool found(const fsFileInfo& info, const char* relativePath) = 0;
  // A directory that cannot be opened, or whose first entry fails with an
  // input/output error; true rethrows e out of findFile, false skips it.
  virtual bool error(const char* directory, palException& e) = 0;
  // Any other failure the walk can step over: a first entry that cannot be
  // read, a dangling link, a link back into the current path. As error.
  virtual bool warn(const char* directory, palException& e) = 0;

 protected:
  ~findFileCB() = default;
};

// Reports to cb every entry below dir whose name matches pattern (null: "*")
// with its path relative to base; each directory comes after its contents
// and dir itself is never reported. Links to directories are followed, but
// never into a directory already on the current path. True when found asked
// to stop. Throws 60863 (two adjacent wildcards, OS result = position of the
// second) and 60864 (dir does not exist); a null dir returns false at once.
bool findFile(const char* base, const char* dir, const char* pattern,
              const findFileOptions& options, findFileCB& cb);

}  // namespace fileadmin
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_FILEADMINFIND_H
