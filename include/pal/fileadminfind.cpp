/*
 * Checks the arguments of a wildcard search, then lets a treeWalker do the walk and report to the
 * callback.
 */
#include "pal/fileadminfind.h"

#include "pal/fileadminpattern.h"
#include "pal/fileadminwalk.h"
#include "pal/trace.h"

namespace tavi {
namespace pal {
namespace fileadmin {

bool findFile(const char* base, const char* dir, const char* pattern,
              const findFileOptions& options, findFileCB& cb) {
  if (dir == nullptr) return false;
  TAVI_TRACE(trc, "fileadmin", "findFile");
  if (pattern == nullptr) pattern = "*";
  // For the pattern a*?b this gives 2, and the throw comes before any walk starts.
  int second = findAdjacentWildcards(pattern);
  if (second >= 0) throw palException(cERR_FILE_PATTERN, static_cast<uint32_t>(second));
  treeWalker walker(pattern, options, cb, true);
  return walker.run(base == nullptr ? "" : base, dir);
}

}  // namespace fileadmin
}  // namespace pal
}  // namespace tavi
