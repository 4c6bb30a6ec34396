// The lock of an installation database: one operation that changes it at a
// time. The lock is an flock on a file in the database folder, so it ends
// with the process that holds it, however that process ends; the file
// names the holder's process id for the one that is turned away.
#ifndef TAVIPM_DBLOCK_H
#define TAVIPM_DBLOCK_H

#include <sys/types.h>

#include <string>

#include "pal/filedescriptor.h"

class pmDbLock {
 public:
  // The lock file, directly in the database folder.
  static const char* const s_pszLockFile;

  // Closing the descriptor ends the lock; the file stays for the next.
  pmDbLock() = default;
  pmDbLock(const pmDbLock&) = delete;
  pmDbLock& operator=(const pmDbLock&) = delete;

  // Takes the lock of the database folder dir without waiting: 0 when held;
  // EWOULDBLOCK with holder = the holder's process id (0 when it has not
  // written it yet) when another process holds it; else the OS error of
  // the lock file.
  unsigned acquire(const std::string& dir, pid_t& holder);
  bool held() const { return m_Fd.isOpen(); }

 private:
  tavi::pal::fileadmin::fileDescriptor m_Fd;
};

#endif  // TAVIPM_DBLOCK_H
