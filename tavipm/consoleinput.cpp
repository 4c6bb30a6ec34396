/*
 * Reads console lines through a private buffer and a wait that a signal can end. readLine first
 * serves a line already buffered, then lets waitReadable block in ppoll, and reads a chunk once
 * the descriptor is ready. Interrupt, termination and hang-up end up as one value in the caller's
 * pending signal: the first through the signal manager's handler, the others through a signalfd
 * or, outside a wait, through heldTermination. That value is checked before a wait and again after
 * a wake-up.
 */
#include "consoleinput.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "pal/filedescriptor.h"
#include "pal/sigmgr.h"

namespace {

// Blocks the signals a question reacts to for as long as it lives.
class blockedSignals {
 public:
  blockedSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigprocmask(SIG_BLOCK, &set, &m_Before);
  }
  ~blockedSignals() { sigprocmask(SIG_SETMASK, &m_Before, nullptr); }
  const sigset_t& before() const { return m_Before; }
  blockedSignals(const blockedSignals&) = delete;
  blockedSignals& operator=(const blockedSignals&) = delete;

 private:
  sigset_t m_Before;
};

sigset_t terminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

int32_t valueOf(int signo) {
  return signo == SIGHUP ? tavi::pal::signal::cSigHup : tavi::pal::signal::cSigTerm;
}

}  // namespace

heldTermination::heldTermination(bool active, pmPendingSignal& pending)
    : m_Active(active), m_Pending(pending) {
  if (!m_Active) return;
  const sigset_t held = terminationSignals();
  sigprocmask(SIG_BLOCK, &held, &m_Before);
}

heldTermination::~heldTermination() {
  if (!m_Active) return;
  const sigset_t held = terminationSignals();
  const struct timespec now = {0, 0};
  // The zero timeout makes this a poll, giving -1 when nothing is held. A held signal must be
  // taken before the old mask returns, which would deliver it.
  const int signo = sigtimedwait(&held, nullptr, &now);
  if (signo > 0) m_Pending.store(valueOf(signo));
  sigprocmask(SIG_SETMASK, &m_Before, nullptr);
}

bool consoleInput::takeLine(std::string& line) {
  const size_t end = m_Buffer.find('\n');
  if (end == std::string::npos) return false;
  line.assign(m_Buffer, 0, end);
  // Text after the line break stays for the next call: "yes\nno\n" leaves "no\n".
  m_Buffer.erase(0, end + 1);
  return true;
}

bool consoleInput::waitReadable(pmPendingSignal& pending, bool& ended) {
  ended = false;
  // Blocking before pending is checked closes a gap: a Ctrl-C after the check stays held until
  // ppoll swaps the mask, instead of being handled before the wait starts.
  blockedSignals blocked;
  // Recorded before the wait began: nothing to wait for.
  if (pending.load() != 0) return false;
  const sigset_t taken = terminationSignals();
  // Termination and hang-up stay blocked during the wait and are read
  // here; Ctrl-C goes to the signal manager's handler, which ends the wait.
  tavi::pal::fileadmin::fileDescriptor signals(::signalfd(-1, &taken, SFD_CLOEXEC));
  sigset_t during = blocked.before();
  sigaddset(&during, SIGTERM);
  sigaddset(&during, SIGHUP);
  sigdelset(&during, SIGINT);
  pollfd fds[2] = {{m_Fd, POLLIN, 0}, {signals.get(), POLLIN, 0}};
  const nfds_t count = signals.isOpen() ? 2 : 1;
  for (;;) {
    const int n = ::ppoll(fds, count, nullptr, &during);
    if (n < 0 && errno != EINTR) {
      ended = true;
      return false;
    }
    if (pending.load() != 0) return false;
    // Woken by a signal that left nothing in pending: wait again, without looking at revents.
    if (n <= 0) continue;
    if (count == 2 && (fds[1].revents & POLLIN) != 0) {
      signalfd_siginfo info;
      if (::read(signals.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        pending.store(valueOf(static_cast<int>(info.ssi_signo)));
        return false;
      }
    }
    // Hang-up and error events count too, so that the read in readLine finds the end.
    if (fds[0].revents != 0) return true;
  }
}

consoleInput::eRead consoleInput::readLine(std::string& line, pmPendingSignal& pending) {
  line.clear();
  for (;;) {
    if (takeLine(line)) return cLine;
    bool ended = false;
    if (!waitReadable(pending, ended)) return ended ? cEnd : cSignal;
    char chunk[4096];
    const ssize_t n = ::read(m_Fd, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      // A last line without its end is still an answer.
      if (m_Buffer.empty()) return cEnd;
      line.swap(m_Buffer);
      m_Buffer.clear();
      return cLine;
    }
    m_Buffer.append(chunk, static_cast<size_t>(n));
  }
}
