// One name in a folder held by its descriptor, as the trusted walk
// (trustedpath.h) hands it over. Others may add names to a sticky folder at
// any moment, so the name is never looked up again by the path's text: it
// is written as a fresh file renamed over it, or opened without following
// a link and judged by what was opened.
#ifndef TAVIPM_TRUSTEDFILE_H
#define TAVIPM_TRUSTEDFILE_H

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>

#include "pal/filedescriptor.h"
#include "trustedpath.h"

// The folder and name a file at path is written to: the trusted walk to
// path's folder, whose descriptor it hands over in folder, and the last name
// in it. A link of the user's own at that name is followed, as the walk
// follows links on the way, so that the file is replaced where it lies and
// the link stays; another user's link, or another user's file or one
// others may change, is refused. A trusted result with 0 in osError when
// folder and name were reached; osError EISDIR where the name is a folder
// or path names none.
pmPathTrust openFileTarget(const std::string& path, unsigned& osError,
                           tavi::pal::fileadmin::fileDescriptor& folder, std::string& name);

// Writes a whole file at name in folder: a fresh file of another name is
// made in folder (never through a link, never one that exists), filled by
// fill, given mode exactly, synced and renamed over name within folder. A
// link at name is replaced, never followed, and a failure leaves name as it
// was. fill returns 0, the OS error that stopped it, or -1 without one.
// Returns 0, or the OS error (0xFFFFFFFF without one).
unsigned writeFileAt(int folder, const std::string& name, mode_t mode,
                     const std::function<int(int fd)>& fill);

// Makes a fresh folder of the caller's alone (0700) in folder, named prefix
// and a random part, never one that exists. 0 with its name in made, or the
// OS error.
unsigned makePrivateFolderAt(int folder, const std::string& prefix, std::string& made);

// The mode a new file of mode gets under the process's umask.
mode_t underUmask(mode_t mode);

// The mode a file written at name keeps: that of the regular file it
// replaces, or fresh under the process's umask.
mode_t modeToKeep(int folder, const std::string& name, mode_t fresh);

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

#endif  // TAVIPM_TRUSTEDFILE_H
