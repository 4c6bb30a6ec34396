// Extraction and listing of whole archives. The archive and the target
// folder are each found once (see zipplace.h). Extraction writes only below
// the target folder: every folder below it is opened without following
// links, and no entry name can climb out of it.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "pal/filedescriptor.h"
#include "pal/ziparchive.h"
#include "pal/zipplace.h"
#include "pal/zipstaged.h"

namespace tavi {
namespace pal {
namespace utils {

namespace {

using fileadmin::fileDescriptor;

typedef zipArchive::zipArchiveNotify Notify;

[[noreturn]] void fail(eError code, uint32_t os = cNoOSError) { throw zipException(code, os); }

// Entry names are read into 4096 bytes elsewhere in this system.
const size_t cMaxEntryName = 4095;

// Splits an entry name at "/" and "\", dropping empty components; a ".."
// component or an empty name is refused.
std::vector<std::string> entryComponents(const std::string& name) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : name + "/") {
    if (c != '/' && c != '\\') {
      cur += c;
      continue;
    }
    if (cur == "..") fail(cERR_ZIP_INVALIDPARAM);
    if (!cur.empty() && cur != ".") parts.push_back(cur);
    cur.clear();
  }
  return parts;
}

// Finds target, making it and its missing parents; throws 97029 for a
// refused link on the way.
int openTargetFolder(const char* target) {
  zipPlace place;
  const int err = place.findFolder(*target ? target : ".", true);
  if (err != 0) fail(cERR_ZIP_MKDIR, static_cast<uint32_t>(err));
  return place.releaseFolder();
}

// Descends one folder below dir, creating it when missing; never through a link.
int descend(int dir, const std::string& name) {
  if (mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) fail(cERR_ZIP_MKDIR, errno);
  const int fd = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) fail(cERR_ZIP_MKDIR, static_cast<uint32_t>(errno));
  return fd;
}

// The entry is written to a new file and given its name once complete: an
// existing file, link, pipe or device is replaced, never opened (a hard
// link to it stays as it was, a link's target is not touched), a folder is
// refused (97015 with EISDIR), and a failed entry leaves nothing. The new file is
// nameless until then where the file system allows it, so that not even a
// kill leaves it behind.
class outputFile {
 public:
  outputFile(int dir, const std::string& name, bool overwrite)
      : m_Dir(dir), m_Name(name), m_Overwrite(overwrite) {
    refuseExisting();
    create();
  }
  ~outputFile() {
    // Only while the name still is the file made: not what another user put there.
    struct stat mine, there;
    if (!m_Temp.empty() && fstat(m_Fd.get(), &mine) == 0 &&
        fstatat(m_Dir, m_Temp.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        mine.st_dev == there.st_dev && mine.st_ino == there.st_ino)
      unlinkat(m_Dir, m_Temp.c_str(), 0);
  }
  outputFile(const outputFile&) = delete;
  outputFile& operator=(const outputFile&) = delete;

  int fd() const { return m_Fd.get(); }
  // Sets the permission bits and puts the file in its place.
  void publish(mode_t mode);

 private:
  void refuseExisting() const;
  void create();
  bool linkNameless(const std::string& name);
  void replaceExisting();

  int m_Dir;
  std::string m_Name;
  bool m_Overwrite;
  std::string m_Temp;  // the new file's name while it has one of its own
  fileDescriptor m_Fd;
};

void outputFile::refuseExisting() const {
  struct stat st;
  if (fstatat(m_Dir, m_Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (S_ISDIR(st.st_mode)) fail(cERR_ZIP_CREATEFILE, EISDIR);
  if (!m_Overwrite) fail(cERR_ZIP_FILEEXISTS);
}

void outputFile::create() {
  // A nameless file needs /proc to be given a name later.
  if (access("/proc/self/fd", X_OK) == 0) {
    m_Fd.reset(openat(m_Dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (m_Fd.isOpen()) return;
  }
  std::string temp;
  m_Fd.reset(zipCreateUnique(m_Dir, ".unzip-", 0600, temp));
  if (!m_Fd.isOpen()) fail(cERR_ZIP_CREATEFILE, static_cast<uint32_t>(errno));
  m_Temp = temp;
}

// Gives the nameless file a name in the folder; false with errno.
bool outputFile::linkNameless(const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(m_Fd.get());
  return linkat(AT_FDCWD, self.c_str(), m_Dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// A nameless file takes a name of its own first, to be renamed over the old.
void outputFile::replaceExisting() {
  for (int attempt = 0; m_Temp.empty(); ++attempt) {
    const std::string temp = zipUniqueName(".unzip-");
    if (linkNameless(temp)) m_Temp = temp;
    else if (errno != EEXIST || attempt == 100) fail(cERR_ZIP_CREATEFILE, static_cast<uint32_t>(errno));
  }
  if (renameat(m_Dir, m_Temp.c_str(), m_Dir, m_Name.c_str()) != 0)
    fail(cERR_ZIP_CREATEFILE, static_cast<uint32_t>(errno));
  m_Temp.clear();
}

void outputFile::publish(mode_t mode) {
  fchmod(m_Fd.get(), mode);
  if (m_Temp.empty()) {
    if (!linkNameless(m_Name)) {
      // Without overwrite, a file that appeared meanwhile is kept too.
      if (errno != EEXIST) fail(cERR_ZIP_CREATEFILE, static_cast<uint32_t>(errno));
      if (!m_Overwrite) fail(cERR_ZIP_FILEEXISTS);
      replaceExisting();
    }
  } else {
    const unsigned flags = m_Overwrite ? 0 : RENAME_NOREPLACE;
    if (renameat2(m_Dir, m_Temp.c_str(), m_Dir, m_Name.c_str(), flags) != 0) {
      if (errno == EEXIST) fail(cERR_ZIP_FILEEXISTS);
      fail(cERR_ZIP_CREATEFILE, static_cast<uint32_t>(errno));
    }
    m_Temp.clear();
  }
  if (!m_Fd.close()) fail(cERR_ZIP_WRITEFILE, static_cast<uint32_t>(errno));
}

// Stored and deflated entries only: minizip hands any other method's bytes
// over as they are stored, which would be written as the file.
void refuseUnreadableMethod(const zipArchiveEnumerator& e) {
  const unsigned long method = e.getCompressionMethod();
  if (method != 0 && method != Z_DEFLATED) fail(cERR_ZIP_METHOD, static_cast<uint32_t>(method));
}

void copyEntryData(zipEntryData& data, int out, unsigned char* buffer) {
  for (;;) {
    const int n = data.read(buffer, static_cast<unsigned>(zipArchive::cBlockSize));
    if (n < 0) fail(cERR_ZIP_READENTRY, static_cast<uint32_t>(n));
    if (n == 0) return;
    for (int done = 0; done < n;) {
      const ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) fail(cERR_ZIP_WRITEFILE, static_cast<uint32_t>(w < 0 ? errno : ENOSPC));
      done += static_cast<int>(w);
    }
  }
}

// The folders the last entry was written to, kept open: entries of one
// folder mostly follow each other, and each folder is then made and opened
// once rather than once per entry. Every folder is still reached from the
// target folder without following links.
class folderChain {
 public:
  explicit folderChain(const char* target) : m_Target(target) {}
  // Finds the target folder now rather than at the first entry.
  void openRoot() {
    if (m_Root.get() < 0) m_Root.reset(openTargetFolder(m_Target));
  }
  ~folderChain() { truncate(0); }
  folderChain(const folderChain&) = delete;
  folderChain& operator=(const folderChain&) = delete;

  // The folder of the first count components, made where missing; valid
  // until the next call.
  int open(const std::vector<std::string>& parts, size_t count) {
    openRoot();
    size_t keep = 0;
    while (keep < m_Names.size() && keep < count && m_Names[keep] == parts[keep]) ++keep;
    truncate(keep);
    int dir = keep > 0 ? m_Fds[keep - 1] : m_Root.get();
    // Deep paths keep only their first folders open: descriptors are few.
    for (size_t i = keep; i < count && i < cKeptDepth; ++i) {
      dir = descend(dir, parts[i]);
      m_Fds.push_back(dir);
      m_Names.push_back(parts[i]);
    }
    m_Deeper.reset();
    for (size_t i = cKeptDepth; i < count; ++i) {
      const int next = descend(dir, parts[i]);
      m_Deeper.reset(next);
      dir = next;
    }
    return dir;
  }

 private:
  static const size_t cKeptDepth = 32;

  void truncate(size_t size) {
    while (m_Fds.size() > size) {
      ::close(m_Fds.back());
      m_Fds.pop_back();
      m_Names.pop_back();
    }
  }

  const char* m_Target;
  fileDescriptor m_Root;
  std::vector<int> m_Fds;
  std::vector<std::string> m_Names;
  fileDescriptor m_Deeper;
};

// Writes the entry the enumerator stands on below the target folder.
void extractCurrent(zipArchiveEnumerator& e, folderChain& folders, bool overwrite,
                    const char* password) {
  const std::string& name = e.getFileName();
  // Longer names do not fit the paths this system works with.
  if (name.empty() || name.size() > cMaxEntryName) fail(cERR_ZIP_INVALIDPARAM);
  std::vector<std::string> parts = entryComponents(name);
  const bool isFolder = name.back() == '/' || name.back() == '\\';
  if (parts.empty() && !isFolder) fail(cERR_ZIP_INVALIDPARAM);

  // A link or device entry would be written as a file holding the link's
  // text with the link's mode 0777; it is refused before anything is made.
  const uint32_t type = e.getMode() & S_IFMT;
  if (type != 0 && type != S_IFREG && type != S_IFDIR) fail(cERR_ZIP_ENTRYTYPE, 0);

  const size_t count = isFolder ? parts.size() : parts.size() - 1;
  const int dir = folders.open(parts, count);
  if (isFolder) return;

  refuseUnreadableMethod(e);
  zipEntryData data(e.archive().reader(), e.archive().directFd(), e.getEntry());
  int rc = data.open(password, false);
  if (rc != UNZ_OK) fail(cERR_ZIP_OPENENTRY, static_cast<uint32_t>(rc));
  outputFile out(dir, parts.back(), overwrite);
  copyEntryData(data, out.fd(), e.archive().entryBuffer());
  // The CRC and the size of the whole entry are checked here.
  rc = data.close();
  if (rc != UNZ_OK) fail(cERR_ZIP_READENTRY, static_cast<uint32_t>(rc));
  // Never set-id or sticky bits from an archive.
  out.publish(e.getMode() & 0777);
}

// The records of the archive are read whole before anything is extracted
// or listed: an archive that cannot be read, or whose records disagree, is
// named with what is wrong.
std::unique_ptr<zipArchiveEnumerator> openEntries(const char* archive, int fd,
                                                  Notify::eActivity activity, const Notify* notify) {
  try {
    return std::unique_ptr<zipArchiveEnumerator>(new zipArchiveEnumerator(archive, fd));
  } catch (const zipException& e) {
    if (notify != nullptr) notify->error(activity, archive, nullptr, e.error, e.osError);
    throw;
  }
}

void requireFirstEntry(zipArchiveEnumerator& e) {
  if (!e.getFirst()) fail(cERR_ZIP_ENTRYINFO, static_cast<uint32_t>(UNZ_END_OF_LIST_OF_FILE));
}

// The target folder is the same for every entry: when it cannot be found
// or made, that is said once, naming it.
void openTarget(folderChain& folders, const char* target, const Notify* notify) {
  try {
    folders.openRoot();
  } catch (const zipException& e) {
    if (notify != nullptr && !zipReportRefusal(e, Notify::cACTIVITY_EXTRACT, notify))
      notify->error(Notify::cACTIVITY_EXTRACT, target, nullptr, e.error, e.osError);
    throw;
  }
}

}  // namespace

void zipArchive::extractArchive(const char* archive, const char* target, bool overwrite,
                                const char* password, const zipArchiveNotify* notify) {
  fileDescriptor in(zipOpenArchive(archive, Notify::cACTIVITY_EXTRACT, notify));
  const std::unique_ptr<zipArchiveEnumerator> entries =
      openEntries(archive, in.get(), Notify::cACTIVITY_EXTRACT, notify);
  zipArchiveEnumerator& e = *entries;
  requireFirstEntry(e);
  folderChain folders(target);
  if (target != nullptr) openTarget(folders, target, notify);
  do {
    const std::string name = e.getFileName();
    if (notify && !notify->notify(Notify::cACTIVITY_EXTRACT, name.c_str(), nullptr, nullptr))
      return;
    try {
      if (target == nullptr) fail(cERR_ZIP_INVALIDPARAM);
      extractCurrent(e, folders, overwrite, password);
    } catch (const zipException& ex) {
      if (notify && !notify->error(Notify::cACTIVITY_EXTRACT, name.c_str(), nullptr, ex.error,
                                   ex.osError))
        throw;
    }
  } while (e.getNext());
}

bool zipArchive::extractEntry(const char* archive, const char* name, int out) {
  fileDescriptor in(zipOpenArchive(archive, Notify::cACTIVITY_EXTRACT, nullptr));
  zipArchiveEnumerator e(archive, in.get());
  if (!e.locate(name)) return false;
  refuseUnreadableMethod(e);
  zipEntryData data(e.archive().reader(), e.archive().directFd(), e.getEntry());
  int rc = data.open(nullptr, false);
  if (rc != UNZ_OK) fail(cERR_ZIP_OPENENTRY, static_cast<uint32_t>(rc));
  copyEntryData(data, out, e.archive().entryBuffer());
  rc = data.close();
  if (rc != UNZ_OK) fail(cERR_ZIP_READENTRY, static_cast<uint32_t>(rc));
  return true;
}

void zipArchive::enumArchive(const char* archive, const zipArchiveNotify* notify) {
  fileDescriptor in(zipOpenArchive(archive, Notify::cACTIVITY_LIST, notify));
  const std::unique_ptr<zipArchiveEnumerator> entries =
      openEntries(archive, in.get(), Notify::cACTIVITY_LIST, notify);
  zipArchiveEnumerator& e = *entries;
  requireFirstEntry(e);
  do {
    if (notify && !notify->notify(Notify::cACTIVITY_LIST, e.getFileName().c_str(), nullptr, &e))
      return;
  } while (e.getNext());
}

}  // namespace utils
}  // namespace pal
}  // namespace tavi
