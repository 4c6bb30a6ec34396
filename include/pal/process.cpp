#include "pal/process.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pal/palexception.h"

namespace tavi {
namespace pal {
namespace ipc {

namespace {

constexpr size_t cMaxArgumentWords = 126;
constexpr size_t cMaxEnvironment = 255;
constexpr size_t cPasswdBufferSize = 16384;
constexpr long cLookAtOthersMs = 100;

// Everything the child needs, prepared in the parent: after fork the child
// only makes async-signal-safe calls and touches no allocator.
struct ChildPlan {
  std::string path;
  std::vector<std::string> args;
  std::vector<char*> argv;
  std::vector<std::string> env;
  std::vector<char*> envp;
  bool ownEnvironment = false;
  bool changeDirectory = false;
  std::string workingDirectory;
  bool switchUser = false;
  int userError = 0;  // errno of the lookup, or cSetupFailedExit when unknown
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  int source[3] = {-1, -1, -1};  // what becomes descriptor 0, 1 and 2
  int statusFd = -1;  // write end of the start-status pipe; closed by exec
  bool closeOthers = false;
  unsigned maxFd = 0;  // highest descriptor to close when closeOthers
  bool ignoreInterrupt = false;  // SIGINT ignored, and childMask restored
  sigset_t childMask;
};

// A pipe whose ends are closed unless handed over.
struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() { closeBoth(); }
  void closeBoth() {
    for (int& f : fd) {
      if (f != -1) ::close(f);
      f = -1;
    }
  }
  int take(int end) {
    int f = fd[end];
    fd[end] = -1;
    return f;
  }
};

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (std::string& t : texts) out.push_back(&t[0]);
  out.push_back(nullptr);
  return out;
}

// The program's name (its path after the last slash), then the words.
void buildArguments(const char* program, const std::vector<std::string>& words,
                    ChildPlan& plan) {
  if (words.size() > cMaxArgumentWords) throw palException(cERR_PROC_TOOMANY);
  plan.path = program != nullptr ? program : "";
  if (!plan.path.empty()) {
    size_t slash = plan.path.rfind('/');
    plan.args.push_back(slash == std::string::npos ? plan.path : plan.path.substr(slash + 1));
  }
  plan.args.insert(plan.args.end(), words.begin(), words.end());
  plan.argv = pointersTo(plan.args);
}

// The words of an argument text. Only blanks separate words; quotes have no
// meaning.
std::vector<std::string> splitAtBlanks(const char* text) {
  std::vector<std::string> words;
  const char* p = text != nullptr ? text : "";
  while (*p != '\0') {
    while (*p == ' ') ++p;
    if (*p == '\0') break;
    const char* start = p;
    while (*p != '\0' && *p != ' ') ++p;
    if (words.size() == cMaxArgumentWords) throw palException(cERR_PROC_TOOMANY);
    words.emplace_back(start, p - start);
  }
  return words;
}

// An empty or missing map leaves the child the parent's environment.
void buildEnvironment(const std::unordered_map<std::string, std::string>* environment,
                      ChildPlan& plan) {
  if (environment == nullptr || environment->empty()) return;
  if (environment->size() > cMaxEnvironment) throw palException(cERR_PROC_TOOMANY);
  for (const auto& entry : *environment) plan.env.push_back(entry.first + "=" + entry.second);
  plan.envp = pointersTo(plan.env);
  plan.ownEnvironment = true;
}

// Looks the user and its groups up before fork; a failure is only recorded,
// because it shows in the child's exit status.
void lookUpUser(const char* userName, ChildPlan& plan) {
  if (userName == nullptr || *userName == '\0') return;
  plan.switchUser = true;
  std::vector<char> buffer(cPasswdBufferSize);
  struct passwd pw;
  struct passwd* found = nullptr;
  int rc = getpwnam_r(userName, &pw, buffer.data(), buffer.size(), &found);
  if (found == nullptr) {
    plan.userError = rc != 0 ? rc : Process::cSetupFailedExit;
    return;
  }
  plan.uid = pw.pw_uid;
  plan.gid = pw.pw_gid;
  int count = 16;
  for (;;) {
    plan.groups.resize(count);
    int n = count;
    if (getgrouplist(userName, pw.pw_gid, plan.groups.data(), &n) != -1) {
      plan.groups.resize(n);
      return;
    }
    if (n <= count) {  // no growth asked for: the group database failed
      plan.userError = Process::cSetupFailedExit;
      return;
    }
    count = n;
  }
}

// The parent learns from the status pipe why the program did not run; the
// exit status alone could not tell this from the program's own.
int g_StatusFd = -1;  // per child: set in the child only

[[noreturn]] void childFail(int err) {
  const int code = err > 0 && err < 256 ? err : Process::cSetupFailedExit;
  if (g_StatusFd != -1) {
    ssize_t n;
    do {
      n = write(g_StatusFd, &code, sizeof code);
    } while (n == -1 && errno == EINTR);
  }
  _exit(code);
}

// Leaves the child its standard streams and the status pipe.
void closeOtherDescriptors(const ChildPlan& plan) {
  if (!plan.closeOthers) return;
  const unsigned keep = static_cast<unsigned>(plan.statusFd);
  if ((keep == 3 || close_range(3, keep - 1, 0) == 0) && close_range(keep + 1, ~0U, 0) == 0)
    return;  // else an older kernel: close them one by one
  for (unsigned fd = 3; fd <= plan.maxFd; ++fd)
    if (fd != keep) ::close(static_cast<int>(fd));
}

// Puts the planned descriptors on 0, 1 and 2. Sources that sit on 0-2 are
// first moved up, so one dup2 cannot overwrite another stream's source.
void connectStreams(int source[3]) {
  for (int i = 0; i < 3; ++i) {
    if (source[i] >= 0 && source[i] <= 2 && source[i] != i) {
      source[i] = fcntl(source[i], F_DUPFD_CLOEXEC, 3);
      if (source[i] == -1) childFail(errno);
    }
  }
  for (int i = 0; i < 3; ++i) {
    if (source[i] == -1) continue;
    // A pipe end already on its place still carries close-on-exec.
    int rc = source[i] == i ? fcntl(i, F_SETFD, 0) : dup2(source[i], i);
    if (rc == -1) childFail(errno);
  }
}

// Groups before group id before user id: once the user id is given up, the
// other two can no longer be changed.
void switchUser(const ChildPlan& plan) {
  if (!plan.switchUser) return;
  if (plan.userError != 0) childFail(plan.userError);
  if (setgroups(plan.groups.size(), plan.groups.data()) == -1) childFail(errno);
  if (setgid(plan.gid) == -1) childFail(errno);
  if (setuid(plan.uid) == -1) childFail(errno);
}

// The terminal's Ctrl-C is for the parent to judge; the signals it held for
// its wait are the child's as they were before.
void ignoreInterrupt(const ChildPlan& plan) {
  if (!plan.ignoreInterrupt) return;
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (sigaction(SIGINT, &ignore, nullptr) == -1) childFail(errno);
  if (sigprocmask(SIG_SETMASK, &plan.childMask, nullptr) == -1) childFail(errno);
}

[[noreturn]] void runChild(ChildPlan& plan) {
  g_StatusFd = plan.statusFd;
  ignoreInterrupt(plan);
  connectStreams(plan.source);
  closeOtherDescriptors(plan);
  switchUser(plan);
  if (plan.changeDirectory && chdir(plan.workingDirectory.c_str()) == -1) childFail(errno);
  if (plan.ownEnvironment) {
    execve(plan.path.c_str(), plan.argv.data(), plan.envp.data());
  } else {
    execv(plan.path.c_str(), plan.argv.data());
  }
  childFail(errno);
}

void openPipe(Pipe& p) {
  if (pipe2(p.fd, O_CLOEXEC) == -1) throw palException(cERR_PROC_PIPE, errno);
}

// The status pipe must stay clear of 0-2, which the child overwrites.
void openStatusPipe(Pipe& p) {
  openPipe(p);
  for (int& f : p.fd) {
    if (f > 2) continue;
    int moved = fcntl(f, F_DUPFD_CLOEXEC, 3);
    if (moved == -1) throw palException(cERR_PROC_PIPE, errno);
    ::close(f);
    f = moved;
  }
}

// What the child wrote before it gave up, or 0 once exec closed the pipe.
int readStartError(int fd) {
  int code = 0;
  ssize_t n;
  do {
    n = read(fd, &code, sizeof code);
  } while (n == -1 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof code) ? code : 0;
}

// The signals a parent reacts to, held while it starts and waits for a child.
sigset_t heldSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signo : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaddset(&set, signo);
  return set;
}

// Whether a held signal that before was not blocked waits to be taken.
bool heldSignalPending(const sigset_t& before) {
  sigset_t pending;
  if (::sigpending(&pending) == -1) return false;
  for (int signo : {SIGINT, SIGQUIT, SIGTERM, SIGHUP})
    if (sigismember(&pending, signo) == 1 && sigismember(&before, signo) != 1) return true;
  return false;
}

// Whether the process a descriptor of openProcessFd names has ended.
bool hasEnded(int pidfd) {
  pollfd p = {pidfd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

// A descriptor that becomes readable when the child ends, or -1.
int openProcessFd(int pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}


// One process as /proc shows it.
struct ProcessEntry {
  int pid;
  int parent;
  int group;    // its process group
  int session;  // its session
  bool ended;  // a zombie: nothing of it runs any more
  unsigned long long started;  // clock ticks after boot; with pid, names one process
};

// The process pid as /proc shows it; false when it is gone.
bool readProcess(long pid, ProcessEntry& entry) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd == -1) return false;
  char buffer[512];
  const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (n <= 0) return false;
  buffer[n] = '\0';
  // The name in parentheses may hold anything: the fields follow its last ')'.
  const char* close = std::strrchr(buffer, ')');
  char state = 0;
  int parent = 0, group = 0, session = 0;
  unsigned long long started = 0;
  // State, parent, group, session, 15 fields we pass over, then the start time.
  if (close == nullptr ||
      std::sscanf(close + 1,
                  " %c %d %d %d %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s "
                  "%llu",
                  &state, &parent, &group, &session, &started) != 5)
    return false;
  entry = {static_cast<int>(pid), parent, group, session, state == 'Z' || state == 'X', started};
  return true;
}

// Every process of the system; an entry that vanishes meanwhile is left out.
std::vector<ProcessEntry> listProcesses() {
  std::vector<ProcessEntry> out;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return out;
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    ProcessEntry entry;
    if (readProcess(pid, entry)) out.push_back(entry);
  }
  ::closedir(dir);
  return out;
}

std::vector<int> childrenOf(const std::vector<ProcessEntry>& all, int parent) {
  std::vector<int> out;
  for (const ProcessEntry& p : all)
    if (p.parent == parent) out.push_back(p.pid);
  return out;
}

typedef std::unordered_map<int, std::vector<const ProcessEntry*>> tChildren;

tChildren childrenByParent(const std::vector<ProcessEntry>& all) {
  tChildren children;
  for (const ProcessEntry& p : all) children[p.parent].push_back(&p);
  return children;
}

// The entries below the roots, the roots included, each once.
std::vector<const ProcessEntry*> descendants(std::vector<const ProcessEntry*> roots,
                                             const tChildren& children) {
  std::vector<const ProcessEntry*> out;
  std::unordered_map<int, bool> seen;
  for (size_t i = 0; i < roots.size(); ++i) {
    const ProcessEntry* p = roots[i];
    if (seen[p->pid]) continue;
    seen[p->pid] = true;
    out.push_back(p);
    const auto found = children.find(p->pid);
    if (found == children.end()) continue;
    for (const ProcessEntry* c : found->second) roots.push_back(c);
  }
  return out;
}

bool contains(const std::vector<int>& list, int value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Drops from groups each session or process group no process is in any
// more: its number may come back as anyone's.
void forgetEmptyGroups(std::unordered_set<int>& groups, const std::vector<ProcessEntry>& all) {
  std::unordered_set<int> live;
  for (const ProcessEntry& p : all) {
    live.insert(p.group);
    live.insert(p.session);
  }
  for (auto i = groups.begin(); i != groups.end();)
    i = live.count(*i) != 0 ? std::next(i) : groups.erase(i);
}

// Adds to others, which names processes by number and start time, what
// runs below them now, and to groups their sessions and process groups
// other than ours: once recorded, a process stays another's, also after
// its parent ended and it was handed over to us. A process in one of those
// groups is another's too, even if no look saw it below its parent: a
// service that forks anew and lets its parent end hands each new copy to
// us at once.
void noteOthers(std::unordered_map<int, unsigned long long>& others,
                std::unordered_set<int>& groups, const std::vector<ProcessEntry>& all,
                const tChildren& children) {
  forgetEmptyGroups(groups, all);
  std::vector<const ProcessEntry*> roots;
  for (const ProcessEntry& p : all) {
    const auto found = others.find(p.pid);
    if ((found != others.end() && found->second == p.started) || groups.count(p.group) != 0 ||
        groups.count(p.session) != 0)
      roots.push_back(&p);
  }
  const int ownGroup = static_cast<int>(::getpgrp());
  const int ownSession = static_cast<int>(::getsid(0));
  for (const ProcessEntry* p : descendants(roots, children)) {
    others[p->pid] = p->started;
    for (int id : {p->group, p->session})
      if (id > 0 && id != ownGroup && id != ownSession) groups.insert(id);
  }
}

// Sleeps up to ms with the held signals kept back.
void sleepHeld(unsigned ms) {
  const struct timespec t = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  const sigset_t all = heldSignals();
  ::ppoll(nullptr, 0, &t, &all);
}

}  // namespace

Process::~Process() {
  releaseSignals();
  dropReaper();
  closePipes();
}

void Process::dropReaper() {
  if (!m_Reaper) return;
  m_Reaper = false;
  ::prctl(PR_SET_CHILD_SUBREAPER, m_ReaperBefore, 0, 0, 0);
  m_Others.clear();
  m_OthersTrees.clear();
  m_OthersGroups.clear();
}

void Process::noteOthersNow() {
  const std::vector<ProcessEntry> all = listProcesses();
  noteOthers(m_OthersTrees, m_OthersGroups, all, childrenByParent(all));
}

std::vector<int> Process::liveTree() {
  const std::vector<ProcessEntry> all = listProcesses();
  const tChildren children = childrenByParent(all);
  noteOthers(m_OthersTrees, m_OthersGroups, all, children);
  std::vector<const ProcessEntry*> roots;
  const auto ours = children.find(static_cast<int>(::getpid()));
  if (ours != children.end()) {
    for (const ProcessEntry* p : ours->second) {
      // One handed over to us is the child's only when it is younger than
      // the child and is not recorded as another's: never seen below
      // another of our processes, nor in a session or group of theirs.
      const auto other = m_OthersTrees.find(p->pid);
      const bool others = other != m_OthersTrees.end() && other->second == p->started;
      if (p->pid == m_Pid || (!others && p->started >= m_Started && !contains(m_Others, p->pid)))
        roots.push_back(p);
    }
  }
  std::vector<int> live;
  for (const ProcessEntry* p : descendants(roots, children))
    if (!p->ended) live.push_back(p->pid);
  return live;
}

void Process::reapHandedOver() const {
  if (!m_Reaper) return;
  for (const ProcessEntry& p : listProcesses()) {
    if (p.parent != static_cast<int>(::getpid()) || !p.ended || p.pid == m_Pid ||
        contains(m_Others, p.pid))
      continue;
    ::waitpid(p.pid, nullptr, WNOHANG);
  }
}

void Process::releaseSignals() {
  if (!m_Held) return;
  m_Held = false;
  pthread_sigmask(SIG_SETMASK, &m_Before, nullptr);
}

void Process::closePipes() {
  for (int* f : {&m_InPipe, &m_OutPipe, &m_ErrPipe}) {
    if (*f != -1) ::close(*f);
    *f = -1;
  }
}

void Process::createSuspended(const char* program, const char* arguments,
                              std::unordered_map<std::string, std::string>* environment,
                              const char* workingDirectory, const char* userName,
                              const char* /*reserved*/, eRedirect redirect, int outDescriptor,
                              int errDescriptor, int inDescriptor, SuspendedCB* /*callback*/) {
  if (m_Pid != -1) throw palException(cERR_PROC_RUNNING);
  start(program, splitAtBlanks(arguments), environment, workingDirectory, userName, redirect,
        outDescriptor, errDescriptor, inDescriptor);
}

void Process::createSuspended(const char* program, const std::vector<std::string>& arguments,
                              std::unordered_map<std::string, std::string>* environment,
                              const char* workingDirectory, const char* userName,
                              const char* /*reserved*/, eRedirect redirect, int outDescriptor,
                              int errDescriptor, int inDescriptor, SuspendedCB* /*callback*/) {
  if (m_Pid != -1) throw palException(cERR_PROC_RUNNING);
  start(program, arguments, environment, workingDirectory, userName, redirect, outDescriptor,
        errDescriptor, inDescriptor);
}

void Process::start(const char* program, const std::vector<std::string>& words,
                    std::unordered_map<std::string, std::string>* environment,
                    const char* workingDirectory, const char* userName, eRedirect redirect,
                    int outDescriptor, int errDescriptor, int inDescriptor) {
  ChildPlan plan;
  buildArguments(program, words, plan);
  buildEnvironment(environment, plan);
  lookUpUser(userName, plan);
  if (workingDirectory != nullptr) {
    plan.changeDirectory = true;
    plan.workingDirectory = workingDirectory;
  }
  if (m_CloseOthers) {
    plan.closeOthers = true;
    long max = sysconf(_SC_OPEN_MAX);
    plan.maxFd = max > 0 ? static_cast<unsigned>(max - 1) : 1023u;
  }

  const bool merged = (redirect & cRedirectMerged) != 0;
  const bool pipeIn = (redirect & cRedirectStdIn) != 0;
  const bool pipeOut = merged || (redirect & cRedirectStdOut) != 0;
  const bool pipeErr = !merged && (redirect & cRedirectStdErr) != 0;
  Pipe in, out, err, status;  // closed by their destructors on every failure
  if (pipeIn) openPipe(in);
  if (pipeOut) openPipe(out);
  if (pipeErr) openPipe(err);
  openStatusPipe(status);
  plan.statusFd = status.fd[1];

  plan.source[0] = pipeIn ? in.fd[0] : (inDescriptor == 0 ? -1 : inDescriptor);
  plan.source[1] = pipeOut ? out.fd[1] : (outDescriptor == 1 ? -1 : outDescriptor);
  plan.source[2] = merged ? out.fd[1]
                          : pipeErr ? err.fd[1] : (errDescriptor == 2 ? -1 : errDescriptor);

  if (m_Interruptible) {
    const sigset_t held = heldSignals();
    pthread_sigmask(SIG_BLOCK, &held, &m_Before);
    m_Held = true;
    plan.ignoreInterrupt = true;
    plan.childMask = m_Before;
    // Orphans of the child's tree come to us rather than to init, where
    // they could no longer be told from anyone else's.
    int before = 0;
    if (::prctl(PR_GET_CHILD_SUBREAPER, &before, 0, 0, 0) == 0 &&
        ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0) {
      m_Reaper = true;
      m_ReaperBefore = before;
      // What our other children run now is theirs, whenever it comes to us.
      const std::vector<ProcessEntry> all = listProcesses();
      m_Others = childrenOf(all, static_cast<int>(::getpid()));
      m_OthersTrees.clear();
      m_OthersGroups.clear();
      for (const ProcessEntry& p : all)
        if (contains(m_Others, p.pid)) m_OthersTrees[p.pid] = p.started;
      noteOthers(m_OthersTrees, m_OthersGroups, all, childrenByParent(all));
    }
  }
  pid_t pid = fork();
  if (pid == -1) {
    const int err = errno;
    releaseSignals();
    dropReaper();
    throw palException(cERR_PROC_FORK, err);
  }
  if (pid == 0) runChild(plan);

  m_Pid = pid;
  m_Ended = false;
  m_Signaled = false;
  m_SignalAtEnd = false;
  ProcessEntry self;
  m_Started = m_Reaper && readProcess(pid, self) ? self.started : 0;
  if (pipeIn) m_InPipe = in.take(1);
  if (pipeOut) m_OutPipe = out.take(0);
  if (pipeErr) m_ErrPipe = err.take(0);
  // Our write end must go before the read, or the read never sees the end.
  ::close(status.take(1));
  m_StartError = readStartError(status.fd[0]);
}

int Process::waitForExit(const std::function<bool()>& interrupted, unsigned graceMs) {
  if (m_Pid == -1 || !m_Held) return waitForExit();
  if (m_InPipe != -1) {
    ::close(m_InPipe);
    m_InPipe = -1;
  }
  const int pidfd = openProcessFd(m_Pid);
  if (pidfd == -1) return waitForExit();
  // A termination or hang-up that would end us at once is taken here
  // instead, so that the child's tree ends first.
  sigset_t ending;
  sigemptyset(&ending);
  for (int signo : {SIGTERM, SIGHUP})
    if (!sigismember(&m_Before, signo)) sigaddset(&ending, signo);
  const int endingFd = ::signalfd(-1, &ending, SFD_CLOEXEC);
  sigset_t during = m_Before;
  if (endingFd != -1) {
    sigaddset(&during, SIGTERM);
    sigaddset(&during, SIGHUP);
  }
  int endedBy = 0;
  // Now and then the wait looks at what our other children start, so that
  // none of it is taken for the child's once its parent ended; without
  // other children there is nothing to look at.
  const struct timespec look = {0, cLookAtOthersMs * 1000000L};
  const struct timespec* lookEvery = m_OthersTrees.empty() ? nullptr : &look;
  // The held signals come through only inside the wait, so each one that
  // arrives, also one that came since the start, ends it.
  for (;;) {
    pollfd fds[2] = {{pidfd, POLLIN, 0}, {endingFd, POLLIN, 0}};
    const int n = ::ppoll(fds, endingFd != -1 ? 2 : 1, lookEvery, &during);
    if (n == 0) {
      noteOthersNow();
      continue;
    }
    if (n > 0 && (fds[0].revents & POLLIN) != 0) {
      m_SignalAtEnd = heldSignalPending(m_Before);
      break;
    }
    if (n > 0 && endingFd != -1 && (fds[1].revents & POLLIN) != 0) {
      signalfd_siginfo info;
      if (::read(endingFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        endedBy = static_cast<int>(info.ssi_signo);
        endTree(graceMs);
        break;
      }
    }
    if (n == -1 && errno != EINTR) break;
    if (n == -1 && hasEnded(pidfd)) {
      // The child ended as the signal came: nothing is left to decide on.
      m_SignalAtEnd = true;
      break;
    }
    if (n == -1) {
      // Still held: a signal that comes while the caller decides is not
      // lost in its handler, but ends the next wait and is asked about.
      const bool end = interrupted && interrupted();
      if (end) {
        endTree(graceMs);
        break;
      }
    }
  }
  if (endingFd != -1) ::close(endingFd);
  ::close(pidfd);
  const int code = waitForExit();
  if (endedBy != 0) ::raise(endedBy);
  return code;
}

void Process::endTree(unsigned graceMs) {
  // The child is not yet waited for: its number is still its own, and its
  // orphans are ours, so every number below is one of the tree; what our
  // other children left us is not.
  for (int pid : liveTree()) {
    ::kill(pid, SIGTERM);
    ::kill(pid, SIGCONT);  // a stopped process takes SIGTERM only when it runs
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
  for (;;) {
    reapHandedOver();
    if (liveTree().empty()) return;
    if (std::chrono::steady_clock::now() >= deadline) break;
    sleepHeld(20);
  }
  // What ignores SIGTERM, and what was started meanwhile: a killed process
  // starts nothing more, so this ends once a round finds nothing running.
  for (int round = 0; round < 1000; ++round) {
    const std::vector<int> live = liveTree();
    if (live.empty()) break;
    for (int pid : live) ::kill(pid, SIGKILL);
    sleepHeld(10);
    reapHandedOver();
  }
}

int Process::waitForExit() {
  releaseSignals();
  if (m_Pid == -1) throw palException(cERR_PROC_WAIT);
  // A child reading its input to the end only ends once it sees end-of-file.
  if (m_InPipe != -1) {
    ::close(m_InPipe);
    m_InPipe = -1;
  }
  for (;;) {
    int status = 0;
    pid_t r = waitpid(m_Pid, &status, WUNTRACED | WCONTINUED);
    if (r == -1) {
      if (errno == EINTR) continue;
      // The child is gone for us either way: forget it so later starts work.
      m_Pid = -1;
      closePipes();
      if (m_Ended) return m_ExitCode;
      throw palException(cERR_PROC_WAIT);
    }
    if (WIFEXITED(status)) {
      m_ExitCode = WEXITSTATUS(status);
      break;
    }
    if (WIFSIGNALED(status)) {
      m_ExitCode = WTERMSIG(status);
      m_Signaled = true;
      break;
    }
    // Only stopped or continued: keep waiting for the end.
  }
  reapHandedOver();
  dropReaper();
  m_Pid = -1;
  closePipes();
  return m_ExitCode;
}

}  // namespace ipc
}  // namespace pal
}  // namespace tavi
