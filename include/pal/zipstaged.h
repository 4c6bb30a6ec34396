// A change to an archive made on a staged copy beside it: the archive file
// is replaced only once the change is complete, so a failure, a full disk or
// a stop leaves it as it was, and the copy never stays behind. The staged
// files live in the archive's folder, where others may be able to change
// names: each is used only through the descriptor it was made with.
#ifndef TAVI_PAL_ZIPSTAGED_H
#define TAVI_PAL_ZIPSTAGED_H

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "pal/filedescriptor.h"
#include "pal/ziparchive.h"
#include "pal/ziplayout.h"

namespace tavi {
namespace pal {
namespace utils {

class zipStagedArchive {
 public:
  // Touches nothing yet: the copy is made on the first call of path() or fd().
  explicit zipStagedArchive(const char* archive);
  // Removes the staged copy unless it was committed.
  ~zipStagedArchive();
  zipStagedArchive(const zipStagedArchive&) = delete;
  zipStagedArchive& operator=(const zipStagedArchive&) = delete;

  // The file to change: a copy of the archive in the folder where the
  // archive really lies, or an empty file when there is no archive yet (or
  // an empty file at its name). Throws 97002 with errno when it cannot be
  // made, 97001 when a file at the name is no zip archive (with -103 when
  // it is a damaged one), 97029 (see zipRefuseForeignLinks) for another user's link on the way. The name is for
  // messages; the file is reached through fd() only.
  const std::string& path();
  int fd();
  bool started() const { return !m_Path.empty(); }
  // Whether the file at path is the staged copy.
  bool holds(const char* path) const;
  // The folder the staged copy is made in.
  std::string folder() const;
  // Puts the staged copy in place of the archive, with the archive's owner
  // and group where this user may set them and its mode. Throws 97012 with
  // errno; the archive is then unchanged.
  void commit();
  // Discards the staged copy now.
  void discard();
  // Asks notify's stopped() between the blocks of the copy and before the
  // commit; a stop throws zipStopped and the copy is discarded.
  void watchStop(const zipArchive::zipArchiveNotify* notify) { m_Watch = notify; }

 private:
  void stage();

  std::string m_Archive;
  std::string m_Target;  // where the archive lies, fixed when the copy is made
  std::string m_Path;
  fileadmin::fileDescriptor m_Fd;
  bool m_Existed = false;
  struct stat m_Original = {};  // the archive the copy was made from
  const zipArchive::zipArchiveNotify* m_Watch = nullptr;
};

// Refuses, as the kernel does with fs.protected_symlinks, every link on the
// way to path that lies in a sticky folder others may write and belongs
// neither to this user nor to the folder's owner: another user's link in
// /tmp must not lead this user's write anywhere. Throws 97029 with the
// details "link" (its path) and "owner" (its uid). Links are followed here
// by the program itself, where the kernel's rule does not apply.
void zipRefuseForeignLinks(const std::string& path);

// What the file open as fd is as a zip archive: sound (an archive without
// entries too), no archive at all, damaged (end records or a central
// directory that cannot be whole, or that minizip cannot open) or
// unreadable (errno).
eZipLayout zipExamineArchive(int fd);
// Whether it is a sound archive.
bool zipIsArchive(int fd);

// prefix + eight random letters: a name no other file is likely to have.
std::string zipUniqueName(const std::string& prefix);

// Creates a new file prefix + random letters (relative to the folder dir,
// or AT_FDCWD) exclusively with mode under the process's mask, never through
// a link; its descriptor, or -1 with errno.
int zipCreateUnique(int dir, const std::string& prefix, mode_t mode, std::string& name);

// Removes name when it still is the file open as fd: a name another user
// put in its place stays.
void zipRemoveOwn(const std::string& name, int fd);

// Gives the file open as fd the owner and group of original where this
// user may set them, and its permission bits; 0 or errno.
int zipKeepOwnerAndMode(int fd, const struct stat& original);

// Makes the content of the file open as to that of from. Throws 97012 with
// errno; zipStopped when watch reports a stop between two blocks (to is then
// left part written).
void zipReplaceContent(int from, int to, const zipArchive::zipArchiveNotify* watch = nullptr);

// Puts the complete file open as fd, named temporary, in place of target:
// renamed over it, or, when target still is original (null: there was no
// archive) and other hard links share it, copied into it once room for the
// whole copy is reserved. Throws 97012 (with errno when there is one);
// target is then unchanged, except when another file stands at target
// right after the rename (97012 without errno): then it is not the copy.
void zipReplaceArchive(int fd, const std::string& temporary, const std::string& target,
                       const struct stat* original);

}  // namespace utils
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_ZIPSTAGED_H
