// Removal of the entries below a directory, depth first.
#ifndef TAVI_PAL_FILEADMINREMOVE_H
#define TAVI_PAL_FILEADMINREMOVE_H

#include "pal/fileadmininfo.h"

namespace tavi {
namespace pal {
namespace fileadmin {

// Optional progress interface of the tree removal.
class removeCB {
 public:
  // Before each entry that is to be removed.
  virtual void beforeRemove(const fsFileInfo& info, const char* relativePath) = 0;
  // False keeps the entry.
  virtual bool confirmRemove(const fsFileInfo& info) = 0;
  // After the entry was removed; false ends the removal without error.
  virtual bool removed(const fsFileInfo& info) = 0;
  // The entry could not be removed; true ends the removal with an error.
  virtual bool removeFailed(const fsFileInfo& info) = 0;

 protected:
  ~removeCB() = default;
};

// Removes the entries below dir whose names match pattern; dir itself stays.
// Symbolic links are removed themselves and never followed, so nothing
// outside the tree is touched through them. Without cb a single entry that
// cannot be removed is left in place. True when cb's removed answer ended
// the walk. Throws the walk's errors (60863, 60864, 60853, 60854), and with
// cb 60867 or the removal's own exception when removeFailed answers true.
bool remove(const char* dir, const char* pattern, bool recursive, removeCB* cb);

}  // namespace fileadmin
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_FILEADMINREMOVE_H
