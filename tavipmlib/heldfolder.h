// Files in a folder held by its descriptor, as the trusted walk
// (trustedpath.h) hands it over. Others may add names to a sticky folder at
// any moment, and a path's text is looked up anew each time it is used, so
// the folder is reached through its descriptor only, and a name in it is
// opened without following a link and judged by what was opened.
#ifndef TAVIPM_HELDFOLDER_H
#define TAVIPM_HELDFOLDER_H

#include <sys/types.h>

#include <string>

#include "pal/filedescriptor.h"

// The path through which a call that takes a path reaches what the open
// descriptor fd holds (a folder or a file): /proc's view of it, which leads
// to that very folder or file. Where /proc does not show it, text (its own
// path) is all there is.
std::string pmHeldPath(int fd, const std::string& text);

// Opens name in the folder for reading, never following a link and never
// waiting on a FIFO: the descriptor when it is a regular file of root or
// of the user that no one else may write; else -1 with errno ELOOP (a
// link), EINVAL (not a regular file), EPERM (another user's, or one its
// group or others may write) or the open's error.
int pmOpenTrustedFileAt(int folder, const std::string& name);

// Removes name from the folder when it is a regular file or a link (never
// a folder); 0 or the OS error, ENOENT when nothing is there.
unsigned pmRemoveFileAt(int folder, const std::string& name);

// The operation's own temporary folder, held open from its creation on.
// TMPDIR may be writable by other users: one of them can rename the folder
// away and put a folder of their own under its name while the operation
// waits for the client. Everything below the folder is therefore reached
// through the descriptor (the /proc view of it), never through the name.
class pmPrivateFolder {
 public:
  explicit pmPrivateFolder(const std::string& name) : m_Name(name) {}
  pmPrivateFolder(const pmPrivateFolder&) = delete;
  pmPrivateFolder& operator=(const pmPrivateFolder&) = delete;

  // Opens the folder just made under the name; 0, or the OS error when
  // what is there now is no empty folder of this user's that only this
  // user may enter.
  unsigned open();
  // The path through which the work reaches the folder.
  const std::string& path() const { return m_Path; }
  // The folder's descriptor.
  int fd() const { return m_Fd.get(); }

  // Removes the emptied folder by its name, unless the name now leads to
  // another folder, which is left alone. False (errno set) on a failure.
  bool removeName() const;

 private:
  std::string m_Name;
  std::string m_Path;
  tavi::pal::fileadmin::fileDescriptor m_Fd;
  dev_t m_Dev = 0;
  ino_t m_Ino = 0;
};

#endif  // TAVIPM_HELDFOLDER_H
