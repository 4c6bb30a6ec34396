// The lock of an installation database: one operation that changes it at a
// time. The lock is an flock on a file in the database folder, so it ends
// with the process that holds it, however that process ends; the file
// names the holder's process id for the one that is turned away.
#ifndef TAVIPM_DBLOCK_H
#define TAVIPM_DBLOCK_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "pal/filedescriptor.h"
#include "trustedpath.h"

class pmDbLock {
 public:
  // The lock file, directly in the database folder.
  static const char* const s_pszLockFile;

  pmDbLock() = default;
  // Ends the lock as release does.
  ~pmDbLock() { release(); }
  pmDbLock(const pmDbLock&) = delete;
  pmDbLock& operator=(const pmDbLock&) = delete;

  // Takes the lock of the database folder dir, held open in folder by the
  // trusted walk, without waiting: 0 when held (the lock keeps folder);
  // EWOULDBLOCK with holder = the holder's process id (0 when it has not
  // written it yet) when another process holds it; EPERM with trust
  // telling why when the lock file is not one to write (another user's
  // file or link, a file with another name too: see checkFileToWrite), with
  // nothing written into it; ENOENT when dir went meanwhile; else the OS
  // error of the lock file.
  unsigned acquire(const std::string& dir, tavi::pal::fileadmin::fileDescriptor& folder,
                   pid_t& holder, pmPathTrust& trust);
  bool held() const { return m_Fd.isOpen(); }

  // A folder made for the database, told parents first.
  void madeFolder(const std::string& path) { m_Made.push_back(path); }
  // What was made for the database stays, whatever it holds.
  void keep() { m_Keep = true; }

  // Ends the lock. Unless kept, what this lock made for a database that
  // holds nothing else when it ends goes again: the lock file (only when it
  // was made by acquire and is still that file), then the folders made,
  // deepest first, each only when empty. An operation that recorded
  // nothing leaves no database behind.
  void release();

 private:
  tavi::pal::fileadmin::fileDescriptor m_Fd;
  tavi::pal::fileadmin::fileDescriptor m_Dir;  // the database folder the lock is in
  bool m_Created = false;                      // the lock file is this lock's own
  bool m_Keep = false;
  std::vector<std::string> m_Made;
};

#endif  // TAVIPM_DBLOCK_H
