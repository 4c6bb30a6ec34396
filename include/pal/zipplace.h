// Where an archive, or the folder an archive is extracted into, lies: the
// folder that holds it, open as a descriptor, and its name there. The path
// is walked once, one name at a time through descriptors (O_PATH and
// O_NOFOLLOW), and every later step works from the folder's descriptor and
// the name, so another user who exchanges folders or links on the way
// meanwhile redirects nothing.
//
// Every link met, also those met inside a link's target, is read through
// the descriptor that holds it and followed only under the kernel's rule
// for sticky folders: in a sticky folder that others may write, a link is
// followed only when it belongs to this user or to the folder's owner.
// Links are followed here by the program itself, where the kernel's
// fs.protected_symlinks does not apply, and another user's link in /tmp
// must not lead this user's work anywhere.
#ifndef TAVI_PAL_ZIPPLACE_H
#define TAVI_PAL_ZIPPLACE_H

#include <sys/stat.h>

#include <string>

#include "pal/filedescriptor.h"
#include "pal/ziparchive.h"

namespace tavi {
namespace pal {
namespace utils {

class zipPlace {
 public:
  zipPlace() = default;
  zipPlace(const zipPlace&) = delete;
  zipPlace& operator=(const zipPlace&) = delete;

  // Finds the file path names, following a link at its last name too; when
  // what such a link leads to is missing, the link itself is the place (a
  // new file then replaces the link). 0, or errno when a folder on the way
  // cannot be reached. Throws 97029 for a refused link, with the details
  // "link" (its path) and "owner" (its uid). The file need not exist.
  int findFile(const std::string& path);
  // Finds the folder path names, making the missing folders (mode 0777
  // under the umask) when create; folder() is then that folder and name()
  // is empty. 0 or errno; throws 97029 as findFile.
  int findFolder(const std::string& path, bool create);

  // The folder found, or the one holding the file found.
  int folder() const { return m_Folder.get(); }
  // The file's name in folder(); never a link.
  const std::string& name() const { return m_Name; }
  bool exists() const { return m_File.isOpen(); }
  // The file found, as it was when found (when exists()).
  const struct stat& found() const { return m_Found; }
  // The paths reached, for messages.
  std::string shown() const;
  std::string shownFolder() const;
  // Hands the folder's descriptor over to the caller.
  int releaseFolder() { return m_Folder.release(); }

  // The file found, opened for reading; nothing waits on it. Throws 97030
  // for anything but a regular file, before it is opened, with the details
  // "path" and "type" (its S_IFMT bits). -1 with errno when it cannot be
  // opened or is missing.
  int openForReading() const;

 private:
  int find(const std::string& path, bool folderMode, bool create);
  bool startAt(bool root);
  void enter(int fd, const std::string& name);
  void checkLink(const std::string& name, const struct stat& link) const;

  fileadmin::fileDescriptor m_Folder;
  std::string m_Text;  // the folder's path as reached: "/..." or "." and below
  std::string m_Name;
  fileadmin::fileDescriptor m_File;  // O_PATH, when the file exists
  struct stat m_Found = {};
};

// The archive's file open for reading, found as zipPlace finds it. A
// refused link (97029) or a name that holds no regular file (97030) is
// reported through notify (may be null) first; any other failure throws
// 97000.
int zipOpenArchive(const char* archive, zipArchive::zipArchiveNotify::eActivity activity,
                   const zipArchive::zipArchiveNotify* notify);

// Reports a refusal of zipPlace (97029, 97030) through notify's error,
// named by its details: the link with its owner's uid, the file with its
// type bits as the OS value. false for any other error, which it leaves.
bool zipReportRefusal(const zipException& e, zipArchive::zipArchiveNotify::eActivity activity,
                      const zipArchive::zipArchiveNotify* notify);

}  // namespace utils
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_ZIPPLACE_H
