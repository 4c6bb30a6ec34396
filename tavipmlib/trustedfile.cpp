/*
 * Resolves a path to a held folder descriptor plus one last name, and then writes, opens or
 * removes that name relative to the descriptor. openFileTarget settles the pair first, taking
 * another trusted walk for each link it follows, and modeToKeep can then read the old file's mode
 * before writeFileAt replaces it. The writing goes through a staged file in the same folder, so
 * the closing rename swaps old content for new in one step. Errors travel as OS error numbers,
 * apart from the trust verdicts of openFileTarget and the -1 with errno of pmOpenTrustedFileAt.
 */
#include "trustedfile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "pmutil.h"

using tavi::pal::fileadmin::fileDescriptor;

namespace {

// path's folder and last name; false when path ends in no file name.
bool splitLast(const std::string& path, std::string& dir, std::string& name) {
  // "/a" splits into "/" and "a", "a" into "." and "a", while "b/" leaves an empty name and is
  // turned down.
  const size_t slash = path.rfind('/');
  name = slash == std::string::npos ? path : path.substr(slash + 1);
  dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  return !name.empty() && name != "." && name != "..";
}

// Builds only the text shown in a refusal; no file is reached through it.
std::string below(const std::string& dir, const std::string& name) {
  const std::string abs = pmUtil::absolutePath(dir);
  return abs == "/" ? "/" + name : abs + "/" + name;
}

// prefix and a random part.
std::string randomName(const std::string& prefix) {
  static const char cHex[] = "0123456789abcdef";
  unsigned char random[6] = {};
  // Without enough random bytes the name comes from the process id and a counter. A name that
  // repeats is met by the exclusive create or mkdirat of the callers, which then try another.
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    static unsigned counter = 0;
    const unsigned long seed = static_cast<unsigned long>(::getpid()) * 7919u + ++counter;
    for (unsigned i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(seed >> (i * 5));
  }
  std::string out = prefix;
  for (unsigned char byte : random) {
    out += cHex[byte >> 4];
    out += cHex[byte & 0xF];
  }
  return out;
}

// A name of the writer's own beside name, short enough for any name.
std::string stagedName(const std::string& name) {
  // At most 1 + 200 + 5 + 12 = 218 bytes, under the usual limit of 255 for one name.
  return randomName("." + name.substr(0, 200) + ".tpm-");
}

// Makes the rename itself survive a crash.
void syncFolder(int folder) {
  // The walk's descriptor is opened with O_PATH, which fsync does not accept, so the folder is
  // opened again for reading. A failure is ignored because the rename has already happened.
  fileDescriptor fd(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.isOpen()) ::fsync(fd.get());
}

}  // namespace

pmPathTrust openFileTarget(const std::string& path, unsigned& osError, fileDescriptor& folder,
                           std::string& name) {
  osError = 0;
  folder.reset();
  name.clear();
  std::string at = path;
  fileDescriptor linkFolder;  // where the last link followed stands
  std::string linkName;
  for (int links = 0;; ++links) {
    std::string dir, last;
    if (!splitLast(at, dir, last)) {
      osError = EISDIR;
      return pmPathTrust();
    }
    pmPathTrust t = openTrustedFolder(dir, osError, folder);
    struct stat st;
    int statError = 0;
    if (t.trusted() && osError == 0 &&
        ::fstatat(folder.get(), last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      statError = errno;
    // Either the last name is absent or the walk stopped at an absent folder or at a file on the
    // way; the second matters only after a link was followed.
    const bool missing = t.trusted() && (osError == 0 ? statError == ENOENT
                                                      : osError == ENOENT || osError == ENOTDIR);
    // A link that leads nowhere is replaced itself.
    if (missing && linkFolder.isOpen()) {
      osError = 0;
      folder.reset(linkFolder.release());
      name = linkName;
      return t;
    }
    if (!t.trusted() || osError != 0) return t;
    if (statError != 0) {
      if (missing) {
        name = last;
      } else {
        osError = static_cast<unsigned>(statError);
        folder.reset();
      }
      return t;
    }
    const std::string shown = below(dir, last);
    if (S_ISLNK(st.st_mode)) {
      if (!trustedOwner(st.st_uid)) t = refused(pmPathTrust::cForeignLink, shown, st.st_uid);
      // links counts those already followed, so exactly cPmMaxLinks are followed and the next one
      // is refused.
      if (links >= cPmMaxLinks) t = refused(pmPathTrust::cTooManyLinks, path);
      std::string target(4096, '\0');
      const ssize_t n = t.trusted() ? ::readlinkat(folder.get(), last.c_str(), &target[0],
                                                   target.size())
                                    : 0;
      // No longer a link, or gone, since it was looked at: only its owner
      // changes a name in a folder that passed, so someone else is at work.
      if (t.trusted() && (n <= 0 || static_cast<size_t>(n) >= target.size()))
        t = refused(pmPathTrust::cChanged, shown);
      if (!t.trusted()) {
        folder.reset();
        return t;
      }
      target.resize(static_cast<size_t>(n));
      // A relative target starts from the link's folder: a link in /a/b to ../c gives /a/b/../c,
      // and the next walk resolves the "..".
      at = target[0] == '/' ? target : (dir == "/" ? "" : dir) + "/" + target;
      // Keeps the link's own folder open across the next walk, which resets folder, in case the
      // target turns out to be missing.
      linkFolder.reset(folder.release());
      linkName = last;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      osError = EISDIR;
      folder.reset();
      return t;
    }
    // The file is replaced, not written through: its other names keep
    // what they hold.
    t = checkFileToWrite(shown, st);
    if (t.code == pmPathTrust::cHardLinked) t = pmPathTrust();
    if (!t.trusted()) {
      folder.reset();
      return t;
    }
    name = last;
    return t;
  }
}

unsigned writeFileAt(int folder, const std::string& name, mode_t mode,
                     const std::function<int(int fd)>& fill) {
  std::string staged;
  fileDescriptor out;
  // Only a name already taken is worth another try; any other error ends the call at once.
  for (int attempt = 0; attempt < 100 && !out.isOpen(); ++attempt) {
    staged = stagedName(name);
    out.reset(::openat(folder, staged.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.isOpen() && errno != EEXIST) return static_cast<unsigned>(errno);
  }
  if (!out.isOpen()) return EEXIST;
  const int filled = fill(out.get());
  unsigned err = filled > 0 ? static_cast<unsigned>(filled) : filled < 0 ? 0xFFFFFFFFu : 0;
  // Set after filling, since writing can clear set-id bits, and by fchmod because the umask would
  // cut a mode given to openat. Until here the file stays 0600.
  if (err == 0 && ::fchmod(out.get(), mode & 07777) != 0) err = static_cast<unsigned>(errno);
  // The content must reach the disk before the rename, or a crash could leave name pointing at an
  // incomplete file.
  if (err == 0 && ::fsync(out.get()) != 0) err = static_cast<unsigned>(errno);
  // The close runs even after a failure, but its error counts only when nothing failed earlier.
  if (!out.close() && err == 0) err = static_cast<unsigned>(errno);
  if (err == 0 && ::renameat(folder, staged.c_str(), folder, name.c_str()) != 0)
    err = static_cast<unsigned>(errno);
  if (err != 0) {
    ::unlinkat(folder, staged.c_str(), 0);
    return err;
  }
  syncFolder(folder);
  return 0;
}

unsigned makePrivateFolderAt(int folder, const std::string& prefix, std::string& made) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    made = randomName(prefix);
    if (::mkdirat(folder, made.c_str(), 0700) == 0) return 0;
    if (errno != EEXIST) break;
  }
  // Holds the error of the last mkdirat, which is EEXIST when all 100 names were taken.
  const unsigned err = static_cast<unsigned>(errno);
  made.clear();
  return err;
}

mode_t underUmask(mode_t mode) {
  // Read by setting it back at once: the system starts no threads meanwhile.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  // For example, 0666 under a umask of 022 gives 0644.
  return mode & ~mask;
}

mode_t modeToKeep(int folder, const std::string& name, mode_t fresh) {
  struct stat st;
  // A link at name does not pass on its target's mode, as writeFileAt replaces the link itself.
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
    return st.st_mode & 07777;
  return underUmask(fresh);
}

std::string pmHeldPath(int fd, const std::string& text) {
  const std::string view = "/proc/self/fd/" + std::to_string(fd);
  struct stat held, seen;
  // Device and inode together identify the file, so a matching pair shows that the view leads to
  // what fd holds. The returned view works only in this process and while fd stays open.
  if (::fstat(fd, &held) == 0 && ::stat(view.c_str(), &seen) == 0 && held.st_dev == seen.st_dev &&
      held.st_ino == seen.st_ino)
    return view;
  return text;
}

int pmOpenTrustedFileAt(int folder, const std::string& name) {
  tavi::pal::fileadmin::fileDescriptor fd(
      ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.isOpen()) return -1;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return -1;
  }
  if ((st.st_uid != 0 && st.st_uid != ::geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    errno = EPERM;
    return -1;
  }
  // O_NONBLOCK was needed only so that the open could not hang on a FIFO; it is cleared so the
  // caller gets ordinary blocking reads.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return -1;
  // The caller owns the descriptor from here and must close it.
  return fd.release();
}

unsigned pmRemoveFileAt(int folder, const std::string& name) {
  struct stat st;
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return static_cast<unsigned>(errno);
  if (S_ISDIR(st.st_mode)) return EISDIR;
  // Without AT_REMOVEDIR this call cannot remove a folder, even if one took the name after the
  // check above.
  return ::unlinkat(folder, name.c_str(), 0) == 0 ? 0 : static_cast<unsigned>(errno);
}
