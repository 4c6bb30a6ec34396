// Whether another user could change what a path leads to. Root must never
// write or remove through a folder or link that someone else controls: as
// ssh's StrictModes does for its files, every folder on the way must be
// root's (or the user's running the operation) and closed to everyone
// else, a sticky folder excepted, and every link on the way must be theirs.
// Once every folder on the way passed, no one else can rename or replace
// any of them, so what follows may use the path.
#ifndef TAVIPM_TRUSTEDPATH_H
#define TAVIPM_TRUSTEDPATH_H

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>

#include "pal/filedescriptor.h"
#include "pal/palexception.h"

struct pmPathTrust {
  enum eCode {
    cTrusted = 0,
    cForeignOwner,    // a folder or file of another user
    cGroupWritable,   // a folder or file its group may change, not sticky
    cOthersWritable,  // a folder or file everyone may change, not sticky
    cForeignLink,     // a link of another user
    cTooManyLinks,    // links lead on and on: no end to trust
    cChanged,         // gone or replaced between two looks at it
    cHardLinked,      // a file with more names than this one
  };
  eCode code = cTrusted;
  std::string path;  // the folder, file or link that fails, as reached
  uid_t owner = 0;
  unsigned long names = 0;  // of a cHardLinked file

  bool trusted() const { return code == cTrusted; }
  // Why path fails, to follow "it is": "owned by uid 65534", ...
  std::string reason() const;
};

// More links on one way than this and a walk gives up, as the kernel does.
const int cPmMaxLinks = 40;

// Root, or the user running the operation: whose folders, files and links
// may be passed.
bool trustedOwner(uid_t uid);

// A refusal of path for code, naming owner.
pmPathTrust refused(pmPathTrust::eCode code, const std::string& path, uid_t owner = 0);

// Walks path (relative to the working folder when not absolute) from "/"
// one name at a time by descriptors, resolving every link itself, and
// checks each folder and link on the way, and what path names at its end.
// The walk ends trusted where a name does not exist: what is made there is
// checked when it is made (see makeTrustedFolders).
pmPathTrust checkTrustedPath(const std::string& path);

// A file about to be written in place, as lstat (or fstat on its open
// descriptor) describes it: refused when it is another user's file or
// link, a file its group or others may change, or a file with another name
// too, which would be written through as well. A link of the user's own is
// trusted here; opening without following it is the caller's part.
pmPathTrust checkFileToWrite(const std::string& path, const struct stat& st);

// Walks to the folder path as checkTrustedPath does, but the folder must
// exist: osError is ENOENT where a name is missing, ENOTDIR where a file
// stands, or the OS error of the walk; 0 with a trusted result when path is
// a folder every step to which passed.
pmPathTrust openTrustedFolder(const std::string& path, unsigned& osError);

// How makeTrustedFolders makes a missing folder.
struct pmFolderMaking {
  mode_t mode = 0755;
  bool exactMode = false;  // mode whatever the umask
  // Told each folder made, parents first, as path's text names it.
  std::function<void(const std::string&)> made;
};

// Walks to path as openTrustedFolder does and makes each missing folder
// from its checked parent. A folder made, or found made by someone else
// meanwhile, is checked as it is then; one that vanishes between two looks
// is refused. Folders a link leads to are never made. 0 in osError with a
// trusted result when path is a folder reached that way; else the refusal,
// or the OS error (ENOTDIR where a file stands).
pmPathTrust makeTrustedFolders(const std::string& path, const pmFolderMaking& how,
                               unsigned& osError);

// openTrustedFolder and makeTrustedFolders that also hand over the walked
// folder's descriptor (O_PATH) when it is trusted and reached: a name in it
// is then used through that descriptor (openat, renameat, unlinkat,
// fstatat), never looked up again from the path, so that no one who may
// add names to the folder (a sticky one) can redirect it.
pmPathTrust openTrustedFolder(const std::string& path, unsigned& osError,
                              tavi::pal::fileadmin::fileDescriptor& folder);
pmPathTrust makeTrustedFolders(const std::string& path, const pmFolderMaking& how,
                               unsigned& osError, tavi::pal::fileadmin::fileDescriptor& folder);

// Thrown where a folder met on the way to making or using it fails.
class pmUntrustedPath : public tavi::pal::palException {
 public:
  explicit pmUntrustedPath(const pmPathTrust& t);
  pmPathTrust trust;
};

// Throws pmUntrustedPath when path fails checkTrustedPath.
void requireTrustedPath(const std::string& path);

// makeTrustedFolders that throws pmUntrustedPath, or the OS error as a
// palException of cERR_DIR_CREATE.
void requireTrustedFolders(const std::string& path, const pmFolderMaking& how);

#endif  // TAVIPM_TRUSTEDPATH_H
