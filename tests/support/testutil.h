// Small helpers the test programs share: temporary folders, files, commands.
#ifndef TAVI_TESTS_TESTUTIL_H
#define TAVI_TESTS_TESTUTIL_H

#include <dirent.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tavitest {

// How long a test waits for a helper process or a peer to say or do what it
// must. Generous: on a busy machine only a hung helper runs into it.
constexpr int kHelperWaitMs = 60000;

// Checks done until it holds; false when kHelperWaitMs passed first. For
// states nothing announces (a file appearing, a lock being waited on).
inline bool waitUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHelperWaitMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A temporary folder removed with everything in it at the end of the scope.
class TempDir {
 public:
  TempDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavi-test-XXXXXX";
    if (mkdtemp(&tmpl[0]) == nullptr) std::abort();
    m_Path = tmpl;
  }
  ~TempDir() { std::system(("rm -rf '" + m_Path + "'").c_str()); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return m_Path; }
  std::string operator/(const std::string& name) const { return m_Path + "/" + name; }

 private:
  std::string m_Path;
};

inline void writeFile(const std::string& path, const std::string& data, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << data;
  chmod(path.c_str(), mode);
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A tmpfs of its own, unmounted when the scope ends.
class tmpfsMount {
 public:
  tmpfsMount(const std::string& dir, const char* size) : m_Dir(dir) {
    ::mkdir(dir.c_str(), 0755);
    m_Mounted = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
  }
  ~tmpfsMount() {
    if (m_Mounted) ::umount2(m_Dir.c_str(), MNT_DETACH);
  }
  bool mounted() const { return m_Mounted; }

 private:
  std::string m_Dir;
  bool m_Mounted = false;
};

// A small file system of type (ext2, ext4 ...) made in the image file and
// loop-mounted at dir, unmounted when the scope ends; size as truncate takes
// it, options for mkfs.
class loopMount {
 public:
  loopMount(const std::string& image, const std::string& dir, const char* type, const char* size,
            const std::string& options = "")
      : m_Dir(dir) {
    ::mkdir(dir.c_str(), 0755);
    const std::string made = "truncate -s " + std::string(size) + " '" + image + "' && mkfs." +
                             type + " -q -F " + options + " '" + image + "' >/dev/null 2>&1";
    m_Mounted = std::system(made.c_str()) == 0 &&
                std::system(("mount -o loop '" + image + "' '" + dir + "' 2>/dev/null").c_str()) == 0;
  }
  ~loopMount() {
    if (m_Mounted && ::umount2(m_Dir.c_str(), 0) != 0) ::umount2(m_Dir.c_str(), MNT_DETACH);
  }
  bool mounted() const { return m_Mounted; }

 private:
  std::string m_Dir;
  bool m_Mounted = false;
};

// True when anything is at path, a dangling link included.
inline bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The names in a folder, without "." and ".."; empty when it cannot be read.
inline std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return out;
  while (dirent* e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
  closedir(d);
  return out;
}

// Runs a shell command; returns its standard output and sets status to its exit status.
inline std::string run(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int rc = pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// Runs a python3 script given as text; returns its standard output.
inline std::string python(const std::string& script, int* status = nullptr) {
  TempDir d;
  writeFile(d / "s.py", script);
  return run("python3 '" + (d / "s.py") + "' 2>&1", status);
}

// True when the user uid (with its group of the same number and no others)
// may search every folder on the way to path and open it for the given access
// (X_OK to run it). Needs root; a program below a folder such as a 0700 home
// is out of that user's reach.
inline bool reachableBy(uid_t uid, const std::string& path, int how = X_OK) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(2);
    _exit(access(path.c_str(), how) == 0 ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Opens dir (0755) to uid for a test in which that user works below it;
// why the user cannot, or "" when it can.
inline std::string whyUserCannotWorkIn(uid_t uid, const std::string& dir) {
  if (run("command -v setpriv").empty()) return "setpriv is missing";
  ::chmod(dir.c_str(), 0755);
  if (!reachableBy(uid, dir)) return "uid " + std::to_string(uid) + " cannot reach " + dir;
  return "";
}

// Everything below dir, to compare before and after: types, modes, owners,
// link targets, and the contents of the files.
inline std::string tree(const std::string& dir) {
  return run("cd '" + dir + "' && find . -printf '%y %m %U %p %l\\n' | LC_ALL=C sort && " +
             "find . -type f -exec sha256sum {} + | LC_ALL=C sort");
}

}  // namespace tavitest

#endif  // TAVI_TESTS_TESTUTIL_H
