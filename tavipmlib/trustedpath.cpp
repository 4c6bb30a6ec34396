#include "trustedpath.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <string>

#include "pmutil.h"

namespace {

// More links on one way than this and the walk gives up, as the kernel does.
const int kMaxLinks = 40;

bool trustedOwner(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

// Adds the names of path to the front of rest, in order.
void pushFrontNames(const std::string& path, std::deque<std::string>& rest) {
  std::deque<std::string> names;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) names.push_back(path.substr(start, end - start));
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

}  // namespace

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
  }
  return std::string();
}

pmPathTrust checkTrustedPath(const std::string& path) {
  const std::string absolute = pmUtil::absolutePath(path);
  std::deque<std::string> rest;
  pushFrontNames(absolute, rest);
  // Where the walk stands: a folder reached without a link in its path, so
  // its parent is the text before its last name.
  std::string at = absolute.compare(0, 1, "/") == 0 ? "/" : ".";
  struct stat st;
  if (::lstat(at.c_str(), &st) != 0) return pmPathTrust();
  pmPathTrust t = checkNode(at, st);
  int links = 0;
  while (t.trusted() && !rest.empty()) {
    const std::string name = rest.front();
    rest.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      if (at != "/" && at != ".") at = pmUtil::parentFolder(at);
      continue;
    }
    const std::string next = below(at, name);
    // Nothing further exists: what is made there is checked then.
    if (::lstat(next.c_str(), &st) != 0) break;
    if (S_ISLNK(st.st_mode)) {
      if (!trustedOwner(st.st_uid)) {
        t.code = pmPathTrust::cForeignLink;
        t.path = next;
        t.owner = st.st_uid;
        break;
      }
      std::string target(4096, '\0');
      const ssize_t n = ::readlink(next.c_str(), &target[0], target.size());
      if (n <= 0 || static_cast<size_t>(n) >= target.size()) break;  // gone, or unusable
      target.resize(static_cast<size_t>(n));
      if (++links > kMaxLinks) {
        t.code = pmPathTrust::cTooManyLinks;
        t.path = path;
        break;
      }
      pushFrontNames(target, rest);
      if (target[0] == '/') at = "/";
      continue;
    }
    t = checkNode(next, st);
    // Past a file there is no folder: the operation fails there by itself.
    if (!S_ISDIR(st.st_mode)) break;
    at = next;
  }
  return t;
}

pmUntrustedPath::pmUntrustedPath(const pmPathTrust& t)
    : tavi::pal::palException(tavi::pal::cERR_DIR_CREATE, EPERM), trust(t) {}

void requireTrustedPath(const std::string& path) {
  const pmPathTrust t = checkTrustedPath(path);
  if (!t.trusted()) throw pmUntrustedPath(t);
}
