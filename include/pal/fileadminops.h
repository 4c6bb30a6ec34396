// Changing and comparing files: copy, compare, identity, directory
// creation, removal of single entries, permission bits. Failures are thrown
// as palException; paths are C texts and a null path counts as empty unless
// said otherwise.
#ifndef TAVI_PAL_FILEADMINOPS_H
#define TAVI_PAL_FILEADMINOPS_H

#include <cstdint>
#include <string>

namespace tavi {
namespace pal {
namespace fileadmin {

// Copies source into target (always created or truncated; overwrite has no
// effect) in 8192-byte blocks and returns the bytes copied. keepMode gives
// target source's permission bits. A target that is source itself (same
// path, a link or a hard link to it) is refused with 60859 before anything
// is truncated. Throws 63502, 60857, 60859, 60858, 60856.
int64_t copyFile(const char* source, const char* target, bool overwrite, bool keepMode);

// 0 when both files hold the same bytes. sizeFirst compares the sizes from
// stat first (a missing file counts as size 0). Throws 60857, 60858.
int cmpFile(const char* a, const char* b, bool sizeFirst);

// True when both paths name one file (device and serial number as stat
// reports them). Throws 60857 with errno and a detail naming the path.
bool isSame(const char* a, const char* b);

// Creates path and every missing ancestor, outermost first, with mode 0777
// under the process's mask. An existing directory is no error; an existing
// non-directory in its place throws 60855 with ENOTDIR. Throws 60852 for a
// null path, 60855 with errno when a directory cannot be created.
void createDirectory(const char* path);

// Removes a file or an empty directory; false when it did not exist.
// Throws 63503 with errno for any other failure.
bool removeFile(const char* path);

// Removes an empty directory; false when it could not. Never throws.
bool removeDir(const char* path);

// The stat mode word (type and permission bits). Throws 63502.
unsigned getFileAttributes(const char* path);

// Sets the permission bits with chmod. Throws 63502.
void setFileAttributes(const char* path, unsigned mode);

// The file that replacing path by renaming a new file onto it must land on:
// the final target of a symbolic link (so the link keeps pointing at the
// new content), or path itself. Never throws.
std::string replacementTarget(const char* path);

}  // namespace fileadmin
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_FILEADMINOPS_H
