// Files in a folder held by its descriptor, as the trusted walk
// (trustedpath.h) hands it over. Others may add names to a sticky folder at
// any moment, and a path's text is looked up anew each time it is used, so
// the folder is reached through its descriptor only, and a name in it is
// opened without following a link and judged by what was opened.
#ifndef TAVIPM_HELDFOLDER_H
#define TAVIPM_HELDFOLDER_H

#include <string>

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

#endif  // TAVIPM_HELDFOLDER_H
