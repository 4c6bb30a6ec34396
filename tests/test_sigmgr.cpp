/*
 * Installs handlers through the one shared signal manager, raises real signals and checks which of
 * them arrive and which actions stand before, during and after. A signal raised by the test thread
 * is handled before raise returns, so the recorder can be checked on the next line.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include "pal/palexception.h"
#include "pal/sigmgr.h"

using namespace tavi::pal;

namespace {

// process runs inside a signal handler, hence the volatile sig_atomic_t fields and no other work.
struct Recorder : sigmgr::sigHandlerIf {
  bool process(signal::eSignal sig) override {
    last = sig;
    ++count;
    return true;
  }
  volatile sig_atomic_t last = 0;
  volatile sig_atomic_t count = 0;
};

// With a null new action, sigaction only reports the current one and changes nothing.
void (*currentHandler(int signo))(int) {
  struct sigaction now = {};
  sigaction(signo, nullptr, &now);
  return now.sa_handler;
}

class SigMgr : public ::testing::Test {
 protected:
  // The manager outlives each test but rec does not, so a handler left installed would dangle.
  void TearDown() override { sigmgr::sigMgrInst::getSigMgrInst().removeHandler(); }
  sigmgr::sigMgrInst& mgr = sigmgr::sigMgrInst::getSigMgrInst();
  Recorder rec;
};

}  // namespace

TEST_F(SigMgr, ProgramsMaskCatchesInterruptAndBrokenPipe) {
  // Ignoring SIGPIPE first gives removal a distinct action to restore, and lets the later raise
  // pass without ending the process.
  struct sigaction ignorePipe = {};
  ignorePipe.sa_handler = SIG_IGN;
  struct sigaction oldPipe = {};
  ASSERT_EQ(sigaction(SIGPIPE, &ignorePipe, &oldPipe), 0);
  void (*quitBefore)(int) = currentHandler(SIGQUIT);
  void (*intBefore)(int) = currentHandler(SIGINT);

  mgr.installHandler(&rec, static_cast<signal::eSignal>(0x83));
  raise(SIGINT);
  EXPECT_EQ(rec.last, signal::cSigInt);
  raise(SIGPIPE);
  EXPECT_EQ(rec.last, signal::cSigPipe);
  EXPECT_EQ(currentHandler(SIGQUIT), quitBefore);

  // Second install is refused and the first stays.
  Recorder other;
  try {
    mgr.installHandler(&other, signal::cSigTerm);
    ADD_FAILURE() << "second install accepted";
  } catch (const palException& e) {
    EXPECT_EQ(e.error, cERR_SIG_INSTALLED);
  }
  EXPECT_EQ(mgr.handler(), &rec);

  mgr.removeHandler();
  EXPECT_EQ(mgr.handler(), nullptr);
  EXPECT_EQ(currentHandler(SIGPIPE), SIG_IGN);  // an ignored SIGPIPE stays ignored
  EXPECT_EQ(currentHandler(SIGINT), intBefore);
  const int before = rec.count;
  raise(SIGPIPE);  // handled by the restored action, not the manager
  EXPECT_EQ(rec.count, before);
  sigaction(SIGPIPE, &oldPipe, nullptr);
}

TEST_F(SigMgr, TermOnlyMaskLeavesInterruptAlone) {
  void (*intBefore)(int) = currentHandler(SIGINT);
  mgr.installHandler(&rec, signal::cSigTerm);
  EXPECT_EQ(currentHandler(SIGINT), intBefore);
  raise(SIGTERM);
  EXPECT_EQ(rec.last, signal::cSigTerm);
}

TEST_F(SigMgr, RefusesNullHandlerAndRemoveIsSafeWhenIdle) {
  mgr.removeHandler();
  try {
    mgr.installHandler(nullptr, signal::cSigInt);
    ADD_FAILURE() << "null handler accepted";
  } catch (const palException& e) {
    EXPECT_EQ(e.error, cERR_SIG_NOHANDLER);
    EXPECT_EQ(e.osError, cNoOSError);
  }
  EXPECT_EQ(mgr.handler(), nullptr);
}
