#include "pal/zipplace.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace tavi {
namespace pal {
namespace utils {

namespace {

using fileadmin::fileDescriptor;

// Links followed and folders made on one walk: the kernel's bound on links,
// which also ends another user's game of removing each folder made.
const int cMaxSteps = 40;

// Puts the names of path before the names still to walk (the next is last).
void pushNames(const std::string& path, std::vector<std::string>& todo) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) names.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  todo.insert(todo.end(), names.rbegin(), names.rend());
}

// The target of the link open as fd (O_PATH): read through the descriptor.
bool readLink(int fd, std::string& target) {
  std::vector<char> buffer(PATH_MAX + 1);
  const ssize_t n = readlinkat(fd, "", buffer.data(), buffer.size());
  if (n < 0) return false;
  if (n == 0) {
    errno = ENOENT;
    return false;
  }
  target.assign(buffer.data(), static_cast<size_t>(n));
  return true;
}

std::string joined(const std::string& folder, const std::string& name) {
  std::string path = folder == "/" ? "/" + name : folder + "/" + name;
  if (path.compare(0, 2, "./") == 0) path.erase(0, 2);
  return path;
}

}  // namespace

int zipPlace::findFile(const std::string& path) { return find(path, false, false); }

int zipPlace::findFolder(const std::string& path, bool create) { return find(path, true, create); }

bool zipPlace::startAt(bool root) {
  m_Folder.reset(::open(root ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  m_Text = root ? "/" : ".";
  return m_Folder.isOpen();
}

// Steps into the folder open as fd, reached by name.
void zipPlace::enter(int fd, const std::string& name) {
  m_Folder.reset(fd);
  if (name == ".") return;
  if (name != "..") {
    m_Text = m_Text == "/" ? "/" + name : m_Text + "/" + name;
    return;
  }
  if (m_Text == "/") return;
  const size_t slash = m_Text.rfind('/');
  const std::string last = m_Text.substr(slash + 1);
  if (slash == std::string::npos || last == "." || last == "..")
    m_Text += "/..";
  else
    m_Text.erase(slash == 0 ? 1 : slash);
}

// The kernel's rule: a link in a sticky folder that all may write is
// followed only by its owner or when the folder's owner owns it too.
void zipPlace::checkLink(const std::string& name, const struct stat& link) const {
  struct stat dir;
  if (fstatat(m_Folder.get(), "", &dir, AT_EMPTY_PATH) != 0) return;  // an open folder always has one
  if ((dir.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return;
  if (link.st_uid == geteuid() || link.st_uid == dir.st_uid) return;
  const std::string path = joined(m_Text, name), owner = std::to_string(link.st_uid);
  const std::vector<palException::Details> details = {{"link", path.c_str()},
                                                      {"owner", owner.c_str()}};
  throw zipException(cERR_ZIP_FOREIGNLINK, cNoOSError, &details);
}

int zipPlace::find(const std::string& path, bool folderMode, bool create) {
  m_File.reset();
  m_Name.clear();
  m_Found = {};
  if (path.empty()) return ENOENT;
  if (!startAt(path[0] == '/')) return errno;
  std::vector<std::string> todo;
  pushNames(path, todo);
  if (!folderMode && todo.empty()) todo.push_back(".");
  // The first link met at the last name: when what it leads to is missing,
  // the link itself is the place.
  fileDescriptor linkFolder;
  std::string linkText, linkName;
  for (int steps = 0; !todo.empty();) {
    const std::string name = todo.back();
    todo.pop_back();
    const bool last = !folderMode && todo.empty();
    if (name == "." && !last) continue;
    fileDescriptor fd(openat(m_Folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.isOpen()) {
      if (errno != ENOENT) return errno;
      if (folderMode && create) {
        if (++steps > cMaxSteps) return ELOOP;
        if (mkdirat(m_Folder.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return errno;
        todo.push_back(name);  // looked at again: another user may have put anything there
        continue;
      }
      if (linkFolder.isOpen()) {
        m_Folder.reset(linkFolder.release());
        m_Text = linkText;
        m_Name = linkName;
        return 0;
      }
      if (!last) return ENOENT;
      m_Name = name;
      return 0;
    }
    struct stat st;
    if (fstatat(fd.get(), "", &st, AT_EMPTY_PATH) != 0) return errno;
    if (S_ISLNK(st.st_mode)) {
      checkLink(name, st);
      if (++steps > cMaxSteps) return ELOOP;
      std::string target;
      if (!readLink(fd.get(), target)) return errno;
      if (last && !linkFolder.isOpen()) {
        linkFolder.reset(fcntl(m_Folder.get(), F_DUPFD_CLOEXEC, 0));
        if (!linkFolder.isOpen()) return errno;
        linkText = m_Text;
        linkName = name;
      }
      if (target[0] == '/' && !startAt(true)) return errno;
      pushNames(target, todo);
      if (!folderMode && todo.empty()) todo.push_back(".");
      continue;
    }
    if (last) {
      m_Name = name;
      m_Found = st;
      m_File.reset(fd.release());
      return 0;
    }
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    enter(fd.release(), name);
  }
  return 0;
}

std::string zipPlace::shown() const { return m_Name.empty() ? shownFolder() : joined(m_Text, m_Name); }

std::string zipPlace::shownFolder() const {
  return m_Text.compare(0, 2, "./") == 0 ? m_Text.substr(2) : m_Text;
}

int zipPlace::openForReading() const {
  if (!m_File.isOpen()) {
    errno = ENOENT;
    return -1;
  }
  struct stat st = m_Found;
  int fd = -1;
  if (S_ISREG(st.st_mode)) {
    // Through the descriptor found where /proc offers it: the very file
    // whose type was looked at. Otherwise by its name in its folder.
    const std::string self = "/proc/self/fd/" + std::to_string(m_File.get());
    fd = ::open(self.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
      fd = openat(m_Folder.get(), m_Name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    if (fstat(fd, &st) != 0) {
      const int err = errno;
      ::close(fd);
      errno = err;
      return -1;
    }
  }
  if (S_ISREG(st.st_mode)) return fd;
  if (fd >= 0) ::close(fd);
  const std::string path = shown(), type = std::to_string(st.st_mode & S_IFMT);
  const std::vector<palException::Details> details = {{"path", path.c_str()}, {"type", type.c_str()}};
  throw zipException(cERR_ZIP_NOTAFILE, cNoOSError, &details);
}

int zipOpenArchive(const char* archive, zipArchive::zipArchiveNotify::eActivity activity,
                   const zipArchive::zipArchiveNotify* notify) {
  try {
    zipPlace place;
    if (place.findFile(archive ? archive : "") != 0) throw zipException(cERR_ZIP_OPENREAD);
    const int fd = place.openForReading();
    if (fd < 0) throw zipException(cERR_ZIP_OPENREAD);
    return fd;
  } catch (const zipException& e) {
    zipReportRefusal(e, activity, notify);
    throw;
  }
}

bool zipReportRefusal(const zipException& e, zipArchive::zipArchiveNotify::eActivity activity,
                      const zipArchive::zipArchiveNotify* notify) {
  if (e.error != cERR_ZIP_FOREIGNLINK && e.error != cERR_ZIP_NOTAFILE) return false;
  if (notify != nullptr && e.details.size() == 2) {
    const unsigned value = static_cast<unsigned>(std::stoul(e.details[1].value));
    notify->error(activity, e.details[0].value.c_str(), nullptr, e.error, value);
  }
  return true;
}

}  // namespace utils
}  // namespace pal
}  // namespace tavi
