// Runs a program under ptrace and lets another user act at chosen system
// calls of it, so that a test can change the file system between two calls
// of the program deterministically, at the same point on every run.
//
//   syscallstepper -u UID [-l LOG] [-s CALLS NAME CMD]... [-w CALLS NAME BEFORE AFTER]...
//                  -- PROGRAM ARGS...
//
// -s: a step. Steps fire in order: each at the first entry, after the step
//     before it fired, of one of CALLS whose path's last name is NAME; CMD
//     runs (sh -c, as UID) before the call goes on.
// -w: a watch, active once every step given before it fired: BEFORE runs at
//     the entry of each such call, AFTER at its exit ("" runs nothing).
// CALLS is a comma list of: mkdir (mkdir, mkdirat), stat (a look that
// follows a link), lstat (one that does not), open (open, openat, creat),
// rename (rename, renameat, renameat2: the name renamed from), copy
// (copy_file_range: the file written, as its descriptor names it).
// NAME may hold the wildcards of fnmatch. CMD gets the call's path as $1 and the
// calling task's id as $2.
// Each action is logged to LOG as "CALL PATH: CMD". The exit status is the
// program's (128 + the signal when one ended it).
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <grp.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

enum eCall { cNone = 0, cMkdir = 1, cStat = 2, cLstat = 4, cOpen = 8, cRename = 16, cCopy = 32 };

struct tRule {
  unsigned calls = 0;
  std::string name;
  std::string before;
  std::string after;
  size_t afterSteps = 0;  // a watch: the steps that must have fired
};

struct tOptions {
  uid_t uid = 65534;
  std::string log;
  std::vector<tRule> steps;
  std::vector<tRule> watches;
  char** program = nullptr;
};

unsigned parseCalls(const std::string& text) {
  unsigned calls = 0;
  std::stringstream in(text);
  std::string word;
  while (std::getline(in, word, ',')) {
    if (word == "mkdir") calls |= cMkdir;
    else if (word == "stat") calls |= cStat;
    else if (word == "lstat") calls |= cLstat;
    else if (word == "open") calls |= cOpen;
    else if (word == "rename") calls |= cRename;
    else if (word == "copy") calls |= cCopy;
    else {
      std::fprintf(stderr, "syscallstepper: unknown call %s\n", word.c_str());
      std::exit(125);
    }
  }
  return calls;
}

bool parse(int argc, char** argv, tOptions& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") {
      o.program = argv + i + 1;
      return i + 1 < argc;
    }
    if (a == "-u" && i + 1 < argc) {
      o.uid = static_cast<uid_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "-l" && i + 1 < argc) {
      o.log = argv[++i];
    } else if (a == "-s" && i + 3 < argc) {
      tRule r;
      r.calls = parseCalls(argv[i + 1]);
      r.name = argv[i + 2];
      r.before = argv[i + 3];
      o.steps.push_back(r);
      i += 3;
    } else if (a == "-w" && i + 4 < argc) {
      tRule r;
      r.calls = parseCalls(argv[i + 1]);
      r.name = argv[i + 2];
      r.before = argv[i + 3];
      r.after = argv[i + 4];
      r.afterSteps = o.steps.size();
      o.watches.push_back(r);
      i += 4;
    } else {
      return false;
    }
  }
  return false;
}

// The call class of a system call entry, and where its path argument is.
eCall classify(const struct __ptrace_syscall_info& info, int& pathArg) {
  const auto nr = info.entry.nr;
  const auto* args = info.entry.args;
  pathArg = 1;
  const unsigned long long nofollow = AT_SYMLINK_NOFOLLOW;
#ifdef SYS_mkdir
  if (nr == SYS_mkdir) return pathArg = 0, cMkdir;
#endif
  if (nr == SYS_mkdirat) return cMkdir;
#ifdef SYS_stat
  if (nr == SYS_stat) return pathArg = 0, cStat;
#endif
#ifdef SYS_lstat
  if (nr == SYS_lstat) return pathArg = 0, cLstat;
#endif
#ifdef SYS_newfstatat
  if (nr == SYS_newfstatat) return (args[3] & nofollow) ? cLstat : cStat;
#endif
#ifdef SYS_statx
  if (nr == SYS_statx) return (args[2] & nofollow) ? cLstat : cStat;
#endif
#ifdef SYS_open
  if (nr == SYS_open) return pathArg = 0, cOpen;
#endif
#ifdef SYS_creat
  if (nr == SYS_creat) return pathArg = 0, cOpen;
#endif
  if (nr == SYS_openat) return cOpen;
#ifdef SYS_rename
  if (nr == SYS_rename) return pathArg = 0, cRename;
#endif
  if (nr == SYS_renameat || nr == SYS_renameat2) return cRename;
  if (nr == SYS_copy_file_range) return pathArg = 2, cCopy;  // a descriptor, not a path
  return cNone;
}

// The NUL-terminated text at addr in the tracee, read page by page.
std::string readText(pid_t tid, unsigned long long addr) {
  std::string out;
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  while (out.size() < 8192) {
    char chunk[4096];
    const size_t room = page - (addr % page);
    const size_t want = room < sizeof chunk ? room : sizeof chunk;
    struct iovec local = {chunk, want};
    struct iovec remote = {reinterpret_cast<void*>(addr), want};
    const ssize_t n = ::process_vm_readv(tid, &local, 1, &remote, 1, 0);
    if (n <= 0) break;
    const void* nul = std::memchr(chunk, 0, static_cast<size_t>(n));
    if (nul != nullptr) {
      out.append(chunk, static_cast<const char*>(nul) - chunk);
      break;
    }
    out.append(chunk, static_cast<size_t>(n));
    addr += static_cast<unsigned long long>(n);
  }
  return out;
}

// The path the descriptor fd of the tracee is open on.
std::string descriptorPath(pid_t tid, unsigned long long fd) {
  const std::string link = "/proc/" + std::to_string(tid) + "/fd/" + std::to_string(fd);
  char target[4096];
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

bool matches(const std::string& pattern, const std::string& name) {
  return ::fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
}

std::string lastName(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char* callName(eCall c) {
  switch (c) {
    case cMkdir: return "mkdir";
    case cStat: return "stat";
    case cLstat: return "lstat";
    case cOpen: return "open";
    case cRename: return "rename";
    case cCopy: return "copy";
    default: return "?";
  }
}

class stepper {
 public:
  explicit stepper(const tOptions& o) : m_O(o) {
    if (!o.log.empty()) m_Log = std::fopen(o.log.c_str(), "w");
  }
  ~stepper() {
    if (m_Log != nullptr) std::fclose(m_Log);
  }
  int run();

 private:
  // Runs cmd as the other user and waits for it.
  void act(pid_t tid, eCall call, const std::string& path, const std::string& cmd) {
    if (m_Log != nullptr) {
      std::fprintf(m_Log, "%s %s: %s\n", callName(call), path.c_str(), cmd.c_str());
      std::fflush(m_Log);
    }
    if (cmd.empty()) return;
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      if (::setgroups(0, nullptr) != 0 || ::setgid(m_O.uid) != 0 || ::setuid(m_O.uid) != 0)
        _exit(126);
      const std::string task = std::to_string(tid);
      ::execl("/bin/sh", "sh", "-c", cmd.c_str(), "sh", path.c_str(), task.c_str(),
              static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
  }
  void onEntry(pid_t tid, const struct __ptrace_syscall_info& info);
  void onExit(pid_t tid);

  const tOptions& m_O;
  FILE* m_Log = nullptr;
  size_t m_Fired = 0;  // steps fired so far
  // The watches each thread's call in progress matched, with its call and path.
  struct tPending {
    std::vector<const tRule*> rules;
    eCall call;
    std::string path;
  };
  std::map<pid_t, tPending> m_InCall;
};

void stepper::onEntry(pid_t tid, const struct __ptrace_syscall_info& info) {
  int pathArg = 0;
  const eCall call = classify(info, pathArg);
  if (call == cNone) return;
  const std::string path = call == cCopy ? descriptorPath(tid, info.entry.args[pathArg])
                                         : readText(tid, info.entry.args[pathArg]);
  const std::string name = lastName(path);
  if (m_Fired < m_O.steps.size()) {
    const tRule& step = m_O.steps[m_Fired];
    if ((step.calls & call) != 0 && matches(step.name, name)) {
      ++m_Fired;
      act(tid, call, path, step.before);
    }
  }
  tPending pending{{}, call, path};
  for (const tRule& w : m_O.watches) {
    if (w.afterSteps > m_Fired || (w.calls & call) == 0 || !matches(w.name, name)) continue;
    act(tid, call, path, w.before);
    pending.rules.push_back(&w);
  }
  if (!pending.rules.empty()) m_InCall[tid] = pending;
}

void stepper::onExit(pid_t tid) {
  auto it = m_InCall.find(tid);
  if (it == m_InCall.end()) return;
  const tPending pending = it->second;
  m_InCall.erase(it);
  for (const tRule* w : pending.rules) act(tid, pending.call, pending.path, w->after);
}

int stepper::run() {
  const pid_t child = ::fork();
  if (child < 0) return 125;
  if (child == 0) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
      std::perror("syscallstepper: ptrace");
      _exit(125);
    }
    ::raise(SIGSTOP);
    ::execvp(m_O.program[0], m_O.program);
    _exit(127);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return 125;
  const long options = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE | PTRACE_O_TRACEFORK |
                       PTRACE_O_TRACEVFORK | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
  ::ptrace(PTRACE_SETOPTIONS, child, nullptr, reinterpret_cast<void*>(options));
  ::ptrace(PTRACE_SYSCALL, child, nullptr, nullptr);
  std::set<pid_t> known = {child};
  int result = 125;
  for (;;) {
    const pid_t tid = ::waitpid(-1, &status, __WALL);
    if (tid < 0) {
      if (errno == EINTR) continue;
      break;  // no tracee left
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (tid == child) result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      known.erase(tid);
      m_InCall.erase(tid);
      continue;
    }
    if (!WIFSTOPPED(status)) continue;
    int deliver = 0;
    const int sig = WSTOPSIG(status);
    if (sig == (SIGTRAP | 0x80)) {
      struct __ptrace_syscall_info info;
      std::memset(&info, 0, sizeof info);
      if (::ptrace(PTRACE_GET_SYSCALL_INFO, tid, reinterpret_cast<void*>(sizeof info), &info) > 0) {
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY) onEntry(tid, info);
        else if (info.op == PTRACE_SYSCALL_INFO_EXIT) onExit(tid);
      }
    } else if (sig == SIGTRAP && (status >> 16) != 0) {
      // A clone, fork, vfork or exec event: a new task starts stopped, and
      // is met below at its first stop.
    } else if (sig == SIGSTOP && known.insert(tid).second) {
      // The first stop of a new task: not a signal to pass on.
    } else {
      deliver = sig;
    }
    known.insert(tid);
    ::ptrace(PTRACE_SYSCALL, tid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  tOptions o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: syscallstepper [-u UID] [-l LOG] [-s CALLS NAME CMD]... "
                 "[-w CALLS NAME BEFORE AFTER]... -- PROGRAM ARGS...\n");
    return 125;
  }
  stepper s(o);
  return s.run();
}
