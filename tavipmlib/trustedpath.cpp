#include "trustedpath.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "pmutil.h"

namespace {

const size_t kNoText = std::string::npos;
const int kMaxLinks = cPmMaxLinks;

// One name still to walk. end is where it ends in the path's text, so the
// folder it names can be told by that text; kNoText for a name a link led
// to, which is never made.
struct tName {
  std::string name;
  size_t end;
};

// Adds the names of path to the front of rest, in order; fromText tells
// that path is the walked text itself.
void pushFrontNames(const std::string& path, bool fromText, std::deque<tName>& rest) {
  std::deque<tName> names;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) names.push_back({path.substr(start, end - start), fromText ? end : kNoText});
    start = end + 1;
  }
  rest.insert(rest.begin(), names.begin(), names.end());
}

std::string below(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// A folder or file that is not a link: its owner, and who may change it. A
// sticky folder lets others add names, never take or replace ours.
pmPathTrust checkNode(const std::string& path, const struct stat& st) {
  pmPathTrust t;
  t.path = path;
  t.owner = st.st_uid;
  const bool sticky = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
  if (!trustedOwner(st.st_uid))
    t.code = pmPathTrust::cForeignOwner;
  else if (!sticky && (st.st_mode & S_IWOTH) != 0)
    t.code = pmPathTrust::cOthersWritable;
  else if (!sticky && (st.st_mode & S_IWGRP) != 0)
    t.code = pmPathTrust::cGroupWritable;
  return t;
}

int openFolder(int parent, const char* name) {
  // O_PATH: a folder the user may only search is walked too.
  return ::openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The walk of checkTrustedPath and its relatives. It holds a descriptor of
// every folder from where it started to where it stands, each checked when
// it was opened, and looks at the next name only relative to the last: a
// name that another user changes on the way is met as it is then, never
// through a path text that leads elsewhere.
class trustWalk {
 public:
  enum eMode { cCheck, cOpen, cMake };
  trustWalk(eMode mode, const pmFolderMaking* how) : m_Mode(mode), m_How(how) {}
  ~trustWalk() {
    for (int fd : m_Folders) ::close(fd);
  }
  trustWalk(const trustWalk&) = delete;
  trustWalk& operator=(const trustWalk&) = delete;

  pmPathTrust run(const std::string& path, unsigned& osError);
  // Hands over the descriptor of the folder where the walk stands.
  int takeCurrent() {
    const int fd = m_Folders.back();
    m_Folders.pop_back();
    return fd;
  }

 private:
  // The walk cannot go on: osError tells why, except for a check, which
  // ends trusted where nothing further can be looked at.
  pmPathTrust stop(unsigned err, unsigned& osError) const {
    if (m_Mode != cCheck) osError = err;
    return pmPathTrust();
  }
  bool startAt(const std::string& folder);
  int current() const { return m_Folders.back(); }
  // Makes the missing folder name in the current one; 0 or the OS error
  // (EEXIST when someone else was first: the caller looks again).
  unsigned make(const tName& name);
  // Follows the link name of the current folder, described by st; false
  // when the walk ends there, t and osError telling why.
  bool follow(const tName& name, const struct stat& st, std::deque<tName>& rest, pmPathTrust& t,
              unsigned& osError);

  const eMode m_Mode;
  const pmFolderMaking* m_How;
  std::string m_Text;          // the absolute text walked
  std::string m_At;            // where the walk stands, no link in it
  std::vector<int> m_Folders;  // open folders from the start to m_At
  int m_Links = 0;
};

bool trustWalk::startAt(const std::string& folder) {
  for (int fd : m_Folders) ::close(fd);
  m_Folders.clear();
  const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  m_Folders.push_back(fd);
  m_At = folder;
  return true;
}

unsigned trustWalk::make(const tName& name) {
  if (::mkdirat(current(), name.name.c_str(), m_How->mode) != 0)
    return static_cast<unsigned>(errno);
  // The name is the operation's own now: in a folder that passed, no one
  // else can take or replace it.
  if (m_How->exactMode) ::fchmodat(current(), name.name.c_str(), m_How->mode, 0);
  if (m_How->made) m_How->made(m_Text.substr(0, name.end));
  return 0;
}

bool trustWalk::follow(const tName& name, const struct stat& st, std::deque<tName>& rest,
                      pmPathTrust& t, unsigned& osError) {
  const std::string next = below(m_At, name.name);
  if (!trustedOwner(st.st_uid)) {
    t = refused(pmPathTrust::cForeignLink, next, st.st_uid);
    return false;
  }
  std::string target(4096, '\0');
  const ssize_t n = ::readlinkat(current(), name.name.c_str(), &target[0], target.size());
  // Gone, or no longer a link, since it was looked at.
  if (n < 0) {
    t = refused(pmPathTrust::cChanged, next);
    return false;
  }
  if (n == 0 || static_cast<size_t>(n) >= target.size()) {
    t = stop(ENAMETOOLONG, osError);
    return false;
  }
  target.resize(static_cast<size_t>(n));
  if (++m_Links > kMaxLinks) {
    t = refused(pmPathTrust::cTooManyLinks, m_Text);
    return false;
  }
  pushFrontNames(target, false, rest);
  if (target[0] == '/' && !startAt("/")) {
    t = stop(static_cast<unsigned>(errno), osError);
    return false;
  }
  return true;
}

pmPathTrust trustWalk::run(const std::string& path, unsigned& osError) {
  osError = 0;
  m_Text = pmUtil::absolutePath(path);
  std::deque<tName> rest;
  pushFrontNames(m_Text, true, rest);
  struct stat st;
  if (!startAt(m_Text.compare(0, 1, "/") == 0 ? "/" : ".") || ::fstat(current(), &st) != 0)
    return stop(static_cast<unsigned>(errno), osError);
  pmPathTrust t = checkNode(m_At, st);
  while (t.trusted() && !rest.empty()) {
    const tName name = rest.front();
    rest.pop_front();
    if (name.name == ".") continue;
    if (name.name == "..") {
      if (m_Folders.size() > 1) {
        ::close(m_Folders.back());
        m_Folders.pop_back();
        m_At = pmUtil::parentFolder(m_At);
      }
      continue;
    }
    const std::string next = below(m_At, name.name);
    if (::fstatat(current(), name.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const unsigned err = static_cast<unsigned>(errno);
      // Nothing further exists: what is made there is checked then.
      if (m_Mode != cMake || err != ENOENT) return stop(err, osError);
      // A folder a link leads to is not the operation's to make.
      if (name.end == kNoText) return stop(ENOENT, osError);
      const unsigned made = make(name);
      if (made != 0 && made != EEXIST) return stop(made, osError);
      // Made, or made by someone else meanwhile: what is there now counts.
      if (::fstatat(current(), name.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? refused(pmPathTrust::cChanged, next)
                               : stop(static_cast<unsigned>(errno), osError);
    }
    if (S_ISLNK(st.st_mode)) {
      if (!follow(name, st, rest, t, osError)) return t;
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      // Past a file there is no folder: a check names the file's own trust.
      t = checkNode(next, st);
      if (t.trusted() && m_Mode != cCheck) osError = ENOTDIR;
      return t;
    }
    const int fd = openFolder(current(), name.name.c_str());
    if (fd < 0) {
      const int err = errno;
      if (err == ENOENT || err == ELOOP || err == ENOTDIR) return refused(pmPathTrust::cChanged, next);
      return stop(static_cast<unsigned>(err), osError);
    }
    m_Folders.push_back(fd);
    m_At = next;
    // What was opened is judged, whatever the name held a moment before.
    if (::fstat(fd, &st) != 0) return stop(static_cast<unsigned>(errno), osError);
    t = checkNode(m_At, st);
  }
  return t;
}

}  // namespace

bool trustedOwner(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

pmPathTrust refused(pmPathTrust::eCode code, const std::string& path, uid_t owner) {
  pmPathTrust t;
  t.code = code;
  t.path = path;
  t.owner = owner;
  return t;
}

std::string pmPathTrust::reason() const {
  switch (code) {
    case cTrusted:
      return std::string();
    case cForeignOwner:
      return "owned by uid " + std::to_string(owner);
    case cGroupWritable:
      return "writable by its group";
    case cOthersWritable:
      return "writable by others";
    case cForeignLink:
      return "a link owned by uid " + std::to_string(owner);
    case cTooManyLinks:
      return "reached through more than " + std::to_string(kMaxLinks) + " links";
    case cChanged:
      return "being changed by someone else";
    case cHardLinked:
      return "a file with " + std::to_string(names) + " names (hard links), owned by uid " +
             std::to_string(owner);
  }
  return std::string();
}

pmPathTrust checkFileToWrite(const std::string& path, const struct stat& st) {
  if (S_ISLNK(st.st_mode))
    return trustedOwner(st.st_uid) ? pmPathTrust()
                                   : refused(pmPathTrust::cForeignLink, path, st.st_uid);
  pmPathTrust t = checkNode(path, st);
  if (t.trusted() && S_ISREG(st.st_mode) && st.st_nlink != 1) {
    t.code = pmPathTrust::cHardLinked;
    t.names = static_cast<unsigned long>(st.st_nlink);
  }
  return t;
}

pmPathTrust checkTrustedPath(const std::string& path) {
  unsigned osError = 0;
  trustWalk walk(trustWalk::cCheck, nullptr);
  return walk.run(path, osError);
}

pmPathTrust openTrustedFolder(const std::string& path, unsigned& osError) {
  trustWalk walk(trustWalk::cOpen, nullptr);
  return walk.run(path, osError);
}

pmPathTrust makeTrustedFolders(const std::string& path, const pmFolderMaking& how,
                               unsigned& osError) {
  trustWalk walk(trustWalk::cMake, &how);
  return walk.run(path, osError);
}

namespace {

pmPathTrust walkAndHold(trustWalk& walk, const std::string& path, unsigned& osError,
                        tavi::pal::fileadmin::fileDescriptor& folder) {
  folder.reset();
  const pmPathTrust t = walk.run(path, osError);
  if (t.trusted() && osError == 0) folder.reset(walk.takeCurrent());
  return t;
}

}  // namespace

pmPathTrust openTrustedFolder(const std::string& path, unsigned& osError,
                              tavi::pal::fileadmin::fileDescriptor& folder) {
  trustWalk walk(trustWalk::cOpen, nullptr);
  return walkAndHold(walk, path, osError, folder);
}

pmPathTrust makeTrustedFolders(const std::string& path, const pmFolderMaking& how,
                               unsigned& osError, tavi::pal::fileadmin::fileDescriptor& folder) {
  trustWalk walk(trustWalk::cMake, &how);
  return walkAndHold(walk, path, osError, folder);
}

pmUntrustedPath::pmUntrustedPath(const pmPathTrust& t)
    : tavi::pal::palException(tavi::pal::cERR_DIR_CREATE, EPERM), trust(t) {}

void requireTrustedPath(const std::string& path) {
  const pmPathTrust t = checkTrustedPath(path);
  if (!t.trusted()) throw pmUntrustedPath(t);
}

void requireTrustedFolders(const std::string& path, const pmFolderMaking& how) {
  unsigned osError = 0;
  const pmPathTrust t = makeTrustedFolders(path, how, osError);
  if (!t.trusted()) throw pmUntrustedPath(t);
  if (osError != 0) throw tavi::pal::palException(tavi::pal::cERR_DIR_CREATE, osError);
}
