// Small rules shared by the operations of the package manager library.
#ifndef TAVIPM_PMUTIL_H
#define TAVIPM_PMUTIL_H

#include <functional>
#include <string>

namespace pmUtil {

// A caller's optional text: null and "" both mean "not given".
inline bool isAbsent(const char* text) { return text == nullptr || *text == '\0'; }

// True for a name usable as one file or folder name: not empty, not "." or
// "..", and holding no "/" or "\\". Names from packages and callers must pass
// before they become part of a path.
bool isSinglePathComponent(const char* name);

// True for a relative path that stays below the folder it is joined to: not
// absolute, no "." or ".." component, no backslash, no empty component.
bool isConfinedRelativePath(const char* path);

// A relative path made absolute against the working directory; an absolute
// or empty path, or one when the working directory is unknown, as it is.
// What an installation records must not depend on where remove is run.
std::string absolutePath(const std::string& path);

// The folder that holds path, separators at its end dropped first: "/" for
// a name directly below the root, "" for a name without a folder.
std::string parentFolder(std::string path);

// The text after the first separator ("/" or "\\") of a package's source
// path: the path below the scanned root, where the file goes below its
// directory.
std::string belowFirstComponent(const std::string& source);

// True when every name in the open folder folderFd (not "." or "..") is
// allowed; false too when the folder cannot be read. folderFd stays open.
bool folderHoldsOnly(int folderFd, const std::function<bool(const char* name)>& allowed);

// Drops the blanks and tabs text begins with, in place.
void dropLeadingBlanks(std::string& text);

}  // namespace pmUtil

#endif  // TAVIPM_PMUTIL_H
