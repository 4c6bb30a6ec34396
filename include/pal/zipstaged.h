// A change to an archive made on a staged copy beside it: the archive file
// is replaced only once the change is complete, so a failure, a full disk or
// a stop leaves it as it was, and the copy never stays behind.
#ifndef TAVI_PAL_ZIPSTAGED_H
#define TAVI_PAL_ZIPSTAGED_H

#include <sys/types.h>

#include <string>

namespace tavi {
namespace pal {
namespace utils {

class zipStagedArchive {
 public:
  // Touches nothing yet: the copy is made on the first call of path().
  explicit zipStagedArchive(const char* archive);
  // Removes the staged copy unless it was committed.
  ~zipStagedArchive();
  zipStagedArchive(const zipStagedArchive&) = delete;
  zipStagedArchive& operator=(const zipStagedArchive&) = delete;

  // The file to change: a copy of the archive in the folder where the
  // archive really lies, or an empty file when there is no archive yet.
  // Throws 97002 with errno when it cannot be made.
  const std::string& path();
  bool started() const { return !m_Path.empty(); }
  // Puts the staged copy in place of the archive. Throws 97012 with errno;
  // the archive is then unchanged.
  void commit();
  // Discards the staged copy now.
  void discard();

 private:
  std::string m_Archive;
  std::string m_Path;
};

// prefix + eight random letters: a name no other file is likely to have.
std::string zipUniqueName(const std::string& prefix);

// Creates a new file prefix + random letters (relative to the folder dir,
// or AT_FDCWD) exclusively with mode under the process's mask, never through
// a link; its descriptor, or -1 with errno.
int zipCreateUnique(int dir, const std::string& prefix, mode_t mode, std::string& name);

// Puts the complete file temporary in place of target: renamed over it, or,
// when other hard links share target, copied into it once room for the
// whole copy is reserved. Throws 97012 with errno; target is then unchanged.
void zipReplaceArchive(const std::string& temporary, const std::string& target);

}  // namespace utils
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_ZIPSTAGED_H
