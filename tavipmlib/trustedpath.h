// Whether another user could change what a path leads to. Root must never
// write or remove through a folder or link that someone else controls: as
// ssh's StrictModes does for its files, every folder on the way must be
// root's (or the user's running the operation) and closed to everyone
// else, a sticky folder excepted, and every link on the way must be theirs.
#ifndef TAVIPM_TRUSTEDPATH_H
#define TAVIPM_TRUSTEDPATH_H

#include <sys/types.h>

#include <string>

#include "pal/palexception.h"

struct pmPathTrust {
  enum eCode {
    cTrusted = 0,
    cForeignOwner,    // a folder or file of another user
    cGroupWritable,   // a folder or file its group may change, not sticky
    cOthersWritable,  // a folder or file everyone may change, not sticky
    cForeignLink,     // a link of another user
    cTooManyLinks,    // links lead on and on: no end to trust
  };
  eCode code = cTrusted;
  std::string path;  // the folder, file or link that fails, as reached
  uid_t owner = 0;

  bool trusted() const { return code == cTrusted; }
  // Why path fails, to follow "it is": "owned by uid 65534", ...
  std::string reason() const;
};

// Walks path (relative to the working folder when not absolute) from "/"
// one name at a time, resolving every link itself, and checks each folder
// and link on the way, and what path names at its end. The walk ends
// trusted where a name does not exist: what is made there is checked when
// it is made (see requireTrustedPath).
pmPathTrust checkTrustedPath(const std::string& path);

// Thrown where a folder met on the way to making or using it fails.
class pmUntrustedPath : public tavi::pal::palException {
 public:
  explicit pmUntrustedPath(const pmPathTrust& t);
  pmPathTrust trust;
};

// Throws pmUntrustedPath when path fails checkTrustedPath.
void requireTrustedPath(const std::string& path);

#endif  // TAVIPM_TRUSTEDPATH_H
