#include "dhsearch.h"

#include <openssl/crypto.h>
#include <openssl/dh.h>
#include <openssl/err.h>

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "pal/filedescriptor.h"
#include "pal/palexception.h"

namespace pal = tavi::pal;

namespace {

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

const int cMaxRejected = 6;    // candidates that may fail the check
const int cHeartbeatMs = 1000;  // how often the caller is asked whether to go on

class dhSearch {
 public:
  explicit dhSearch(int bits) : m_Bits(bits) {}
  ~dhSearch() { stopAll(); }
  dhSearch(const dhSearch&) = delete;
  dhSearch& operator=(const dhSearch&) = delete;

  bool start(unsigned searches);
  unsigned wait(const std::function<unsigned()>& stillWanted);
  EVP_PKEY* takeWinner() { return m_Winner.release(); }

 private:
  void search();
  unsigned generate(PkeyPtr& params);
  void decide(unsigned result, PkeyPtr params);
  void reject();
  void stopAll();
  static int onProgress(EVP_PKEY_CTX* ctx);

  const int m_Bits;
  std::atomic<bool> m_Stop{false};
  std::mutex m_Lock;  // guards the outcome below
  bool m_Decided = false;
  unsigned m_Result = 0;
  int m_Rejected = 0;
  PkeyPtr m_Winner{nullptr, &EVP_PKEY_free};
  pal::fileadmin::fileDescriptor m_Decision;  // readable once the outcome is known
  std::vector<std::thread> m_Searches;
};

// The search threads take no signals: those that would interrupt the
// caller's wait (Ctrl-C) reach the calling thread. Faults stay with the
// thread that causes them.
sigset_t asynchronousSignals() {
  sigset_t set;
  sigfillset(&set);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) sigdelset(&set, sig);
  return set;
}

bool dhSearch::start(unsigned searches) {
  m_Decision.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!m_Decision.isOpen()) return false;
  const sigset_t held = asynchronousSignals();
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &held, &before);
  for (unsigned i = 0; i < searches; ++i) {
    try {
      m_Searches.emplace_back(&dhSearch::search, this);
    } catch (const std::system_error&) {
      break;  // fewer threads only make it slower
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return !m_Searches.empty();
}

unsigned dhSearch::wait(const std::function<unsigned()>& stillWanted) {
  for (;;) {
    pollfd fd = {m_Decision.get(), POLLIN, 0};
    // A signal ends the wait early (EINTR), so Ctrl-C is asked about at once.
    if (::poll(&fd, 1, cHeartbeatMs) > 0) break;
    const unsigned answer = stillWanted();
    if (answer != 0) {
      stopAll();
      return answer;
    }
  }
  stopAll();
  std::lock_guard<std::mutex> hold(m_Lock);
  return m_Result;
}

void dhSearch::stopAll() {
  m_Stop.store(true);
  for (std::thread& t : m_Searches)
    if (t.joinable()) t.join();
}

// One search: candidates until one passes the check or the outcome is known.
void dhSearch::search() {
  while (!m_Stop.load()) {
    PkeyPtr params(nullptr, &EVP_PKEY_free);
    const unsigned generated = generate(params);
    if (m_Stop.load()) break;  // another search decided; a failure here is the stop's
    if (generated != 0) {
      decide(generated, PkeyPtr(nullptr, &EVP_PKEY_free));
      break;
    }
    // The check takes no progress callback: a stop waits for it, a few
    // seconds at most at 4096 bits, and it runs once per candidate found.
    PkeyCtxPtr check(EVP_PKEY_CTX_new_from_pkey(nullptr, params.get(), nullptr),
                     &EVP_PKEY_CTX_free);
    const int checked = check ? EVP_PKEY_param_check(check.get()) : -1;
    if (checked == 1) {
      decide(0, std::move(params));
      break;
    }
    if (checked < 0) {
      decide(pal::cERR_CERT_DHCHECK, PkeyPtr(nullptr, &EVP_PKEY_free));
      break;
    }
    reject();
  }
  // The error queue and the rest of OpenSSL's state end with the thread.
  ERR_clear_error();
  OPENSSL_thread_stop();
}

unsigned dhSearch::generate(PkeyPtr& params) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr), &EVP_PKEY_CTX_free);
  if (!ctx) return pal::cERR_CERT_CREATE;
  EVP_PKEY_CTX_set_cb(ctx.get(), &dhSearch::onProgress);
  EVP_PKEY_CTX_set_app_data(ctx.get(), this);
  EVP_PKEY* generated = nullptr;
  if (EVP_PKEY_paramgen_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_dh_paramgen_prime_len(ctx.get(), m_Bits) != 1 ||
      EVP_PKEY_CTX_set_dh_paramgen_generator(ctx.get(), 2) != 1 ||
      EVP_PKEY_paramgen(ctx.get(), &generated) != 1)
    return pal::cERR_CERT_DHGEN;
  params.reset(generated);
  return 0;
}

// OpenSSL reports each candidate and each round of its primality tests
// here; answering 0 abandons the generation, so a lost search ends within
// one round.
int dhSearch::onProgress(EVP_PKEY_CTX* ctx) {
  const auto* self = static_cast<const dhSearch*>(EVP_PKEY_CTX_get_app_data(ctx));
  return self->m_Stop.load(std::memory_order_relaxed) ? 0 : 1;
}

// The first outcome counts: a result that passed, a failure, or the last
// rejection.
void dhSearch::decide(unsigned result, PkeyPtr params) {
  std::lock_guard<std::mutex> hold(m_Lock);
  if (m_Decided) return;
  m_Decided = true;
  m_Result = result;
  m_Winner = std::move(params);
  m_Stop.store(true);
  const uint64_t one = 1;
  (void)!::write(m_Decision.get(), &one, sizeof one);
}

void dhSearch::reject() {
  bool last = false;
  {
    std::lock_guard<std::mutex> hold(m_Lock);
    last = ++m_Rejected == cMaxRejected;
  }
  if (last) decide(pal::cERR_CERT_DHNOTSAFE, PkeyPtr(nullptr, &EVP_PKEY_free));
}

}  // namespace

unsigned pmUsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

unsigned pmSearchDHParams(int bits, unsigned searches, const std::function<unsigned()>& stillWanted,
                          EVP_PKEY** params) {
  *params = nullptr;
  dhSearch search(bits);
  if (!search.start(searches == 0 ? 1 : searches)) return pal::cERR_CERT_DHGEN;
  const unsigned result = search.wait(stillWanted);
  if (result == 0) *params = search.takeWinner();
  return result;
}
