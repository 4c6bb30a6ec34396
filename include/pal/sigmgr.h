// The process-wide signal manager: one handler object receives the PAL
// value of each caught signal; it only records it, the program acts later.
#ifndef TAVI_PAL_SIGMGR_H
#define TAVI_PAL_SIGMGR_H

#include <signal.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <unordered_map>

namespace tavi {
namespace pal {
namespace signal {

enum eSignal : int32_t {
  cSigInt = 1,
  cSigQuit = 2,
  cSigTerm = 4,
  cSigHup = 8,
  cSigPipe = 128,
};

}  // namespace signal

namespace sigmgr {

class sigHandlerIf {
 public:
  // Runs in signal context: store the value, nothing else.
  virtual bool process(signal::eSignal sig) = 0;
  virtual ~sigHandlerIf() = default;
};

void uxControlHandler(int sig, siginfo_t* info, void* context);

// Runs work with handler installed for the signals of mask (by default the
// interrupt and broken-pipe signals) and removes it on every path, also when
// work throws (the handler must never outlive its client). A failure to
// install or remove is written to out and its OS error returned.
uint32_t runWithSignalHandler(sigHandlerIf* handler, std::ostream& out,
                              const std::function<uint32_t()>& work,
                              signal::eSignal mask = static_cast<signal::eSignal>(0x83));

class sigMgrInst {
 public:
  static sigMgrInst& getSigMgrInst() {
    static sigMgrInst m_SigMgrInst;
    return m_SigMgrInst;
  }

  // Throws 60051 (null handler), 60052 (already installed), 60050 (sigaction).
  void installHandler(sigHandlerIf* handler, signal::eSignal mask);
  // Restores the previous actions; throws 60053 and stays installed on failure.
  void removeHandler();

  sigHandlerIf* handler() const { return m_Handler; }
  int32_t mask() const { return m_Mask; }

 private:
  sigMgrInst() = default;
  sigMgrInst(const sigMgrInst&) = delete;
  sigMgrInst& operator=(const sigMgrInst&) = delete;

  sigHandlerIf* volatile m_Handler = nullptr;
  int32_t m_Mask = 0;
  std::unordered_map<int, struct sigaction> m_Saved;
};

}  // namespace sigmgr
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_SIGMGR_H
