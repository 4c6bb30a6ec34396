/*
 * Routes caught signals to one process-wide handler object and puts the previous actions back
 * afterwards. runWithSignalHandler brackets the work: installHandler saves the old actions in
 * m_Saved while setting uxControlHandler, which translates the signal number and calls the
 * handler, and removeHandler restores what was saved. The singleton holds one handler at a time,
 * so a nested run fails at the install.
 */
#include "pal/sigmgr.h"

#include <errno.h>

#include "pal/palexception.h"

namespace tavi {
namespace pal {
namespace sigmgr {

namespace {

// The signals that get an action of their own, in the order they are handled.
struct Caught {
  int32_t bit;
  int signo;
};
// A mask bit without a row here changes no action: 0x83 (128 + 2 + 1) installs SIGINT and SIGPIPE,
// and bit 2 has no effect.
const Caught s_Caught[] = {{signal::cSigInt, SIGINT},
                           {signal::cSigTerm, SIGTERM},
                           {signal::cSigPipe, SIGPIPE}};

}  // namespace

void uxControlHandler(int sig, siginfo_t*, void*) {
  sigHandlerIf* handler = sigMgrInst::getSigMgrInst().handler();
  if (handler == nullptr) return;
  signal::eSignal value;
  switch (sig) {
    case SIGHUP: value = signal::cSigHup; break;
    case SIGINT: value = signal::cSigInt; break;
    case SIGQUIT: value = signal::cSigQuit; break;
    case SIGPIPE: value = signal::cSigPipe; break;
    case SIGTERM: value = signal::cSigTerm; break;
    default: return;
  }
  handler->process(value);
}

void sigMgrInst::installHandler(sigHandlerIf* handler, signal::eSignal mask) {
  if (handler == nullptr) throw palException(cERR_SIG_NOHANDLER);
  if (m_Handler != nullptr) throw palException(cERR_SIG_INSTALLED);
  // Set before the first sigaction, since a signal may arrive as soon as its action is in place.
  m_Handler = handler;
  m_Mask = mask;
  for (const Caught& c : s_Caught) {
    if ((mask & c.bit) == 0) continue;
    struct sigaction act = {};
    act.sa_sigaction = uxControlHandler;
    act.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&act.sa_mask);
    struct sigaction old = {};
    if (sigaction(c.signo, &act, &old) != 0) {
      // Kept now because removeHandler calls sigaction, which may overwrite errno; it restores
      // just the signals already in m_Saved.
      const int err = errno;
      removeHandler();
      throw palException(cERR_SIG_INSTALL, static_cast<uint32_t>(err));
    }
    m_Saved.emplace(c.signo, old);
  }
}

void sigMgrInst::removeHandler() {
  if (m_Handler == nullptr) return;
  for (const Caught& c : s_Caught) {
    auto saved = m_Saved.find(c.signo);
    if ((m_Mask & c.bit) == 0 || saved == m_Saved.end()) continue;
    if (sigaction(c.signo, &saved->second, nullptr) != 0)
      throw palException(cERR_SIG_REMOVE, static_cast<uint32_t>(errno));
    // Cleared per signal, so a call repeated after a failure goes on with those still unrestored.
    m_Mask &= ~c.bit;
    m_Saved.erase(saved);
  }
  m_Handler = nullptr;
}

uint32_t runWithSignalHandler(sigHandlerIf* handler, std::ostream& out,
                              const std::function<uint32_t()>& work, signal::eSignal mask) {
  sigMgrInst& sig = sigMgrInst::getSigMgrInst();
  try {
    sig.installHandler(handler, mask);
  } catch (const palException& e) {
    out << "installing signal handler failed with error " << e.osError << std::endl;
    return e.osError;
  }
  uint32_t result = 0;
  try {
    result = work();
  } catch (...) {
    // A failed removal is swallowed so that the exception from work reaches the caller.
    try {
      sig.removeHandler();
    } catch (const palException&) {
    }
    throw;
  }
  try {
    sig.removeHandler();
  } catch (const palException& e) {
    out << "removing signal handler failed with error " << e.osError << std::endl;
    return e.osError;
  }
  return result;
}

}  // namespace sigmgr
}  // namespace pal
}  // namespace tavi
