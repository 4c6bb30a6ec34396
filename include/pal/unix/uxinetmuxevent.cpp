// uxINetMuxEvent: the epoll multiplexer with one-shot registrations.
#include <unistd.h>

#include <cerrno>

#include "pal/palexception.h"
#include "pal/trace.h"
#include "pal/unix/uxinetmux.h"

namespace tavi {
namespace pal {
namespace inet {
namespace base {

namespace {

// What a context handle of this flavour points to.
struct EventRecord {
  epoll_event event;  // data.ptr points back to the record
  void* user;
  // Not owned. set() and release() call through it, so the socket must stay alive until the handle
  // is released.
  const INetSock* sock;
  bool registered;  // the descriptor is in the epoll set
};

// The handle is the record's own address cast to the opaque type, so null stays null and nothing
// else is checked.
EventRecord* recordOf(INetMuxIf::tINetMuxContext* ctx) {
  return reinterpret_cast<EventRecord*>(ctx);
}

int descriptorOf(const EventRecord* rec) { return rec->sock ? rec->sock->getDescriptor() : -1; }

uint32_t epollMask(unsigned int flags) {
  // EPOLLONESHOT makes the kernel disarm the descriptor after one report, so set() must be called
  // again for the next event. Flags of 3 add EPOLLIN and EPOLLOUT.
  uint32_t mask = EPOLLONESHOT | EPOLLWAKEUP | EPOLLHUP | EPOLLERR;
  if (flags & INetMuxIf::cMuxRead) mask |= EPOLLIN;
  if (flags & INetMuxIf::cMuxWrite) mask |= EPOLLOUT;
  if (flags & INetMuxIf::cMuxExcept) mask |= EPOLLPRI;
  return mask;
}

void traceFailure(const char* method, int32_t level, const char* text, int err) {
  TAVI_TRACE(trc, "uxINetMuxEvent", method);
  trc.setLevel(level);
  trc << text << err;
  trc.insertEndSection();
}

}  // namespace

uxINetMuxEvent::uxINetMuxEvent(unsigned int timeout)
    : m_Epoll(epoll_create1(EPOLL_CLOEXEC)), m_Events(), m_Ready(0), m_Next(0),
      m_Timeout(timeout) {}

uxINetMuxEvent::~uxINetMuxEvent() {
  if (m_Epoll != -1) ::close(m_Epoll);
}

INetMuxIf::tINetMuxContext* uxINetMuxEvent::create(const INetSock* sock) {
  // Nothing enters the epoll set yet; the first set() with non-zero flags does that. The caller
  // holds the record through the handle and gives it back with release().
  EventRecord* rec = new EventRecord();
  rec->event.events = 0;
  rec->event.data.ptr = rec;
  rec->user = nullptr;
  rec->sock = sock;
  rec->registered = false;
  return reinterpret_cast<tINetMuxContext*>(rec);
}

int uxINetMuxEvent::release(tINetMuxContext* ctx) {
  EventRecord* rec = recordOf(ctx);
  if (rec == nullptr) return 0;
  rec->event.events = 0;
  rec->event.data.ptr = nullptr;
  if (rec->registered && epoll_ctl(m_Epoll, EPOLL_CTL_DEL, descriptorOf(rec), &rec->event) != 0)
    traceFailure("release", trace::cWARN, "Removing epoll event failed with OS Error: ", errno);
  // Events fetched by the last wait but not yet handed out may point here.
  for (int32_t i = m_Next; i < m_Ready; ++i)
    if (m_Events[i].data.ptr == rec) m_Events[i].data.ptr = nullptr;
  // Deletion has to follow the loop above: with m_Next 2 and m_Ready 5, entries 2 to 4 are
  // searched, and a pointer left there would be read by getEvent after the record is gone.
  delete rec;
  return 0;
}

int uxINetMuxEvent::set(tINetMuxContext* ctx, void* user, unsigned int flags) {
  EventRecord* rec = recordOf(ctx);
  if (rec == nullptr) throw palException(cERR_INET_INVAL, cNoOSError);
  rec->event.events = epollMask(flags);
  rec->event.data.ptr = rec;
  rec->user = user;
  const int fd = descriptorOf(rec);
  if (!rec->registered) {
    if (flags == 0) return 1;
    if (epoll_ctl(m_Epoll, EPOLL_CTL_ADD, fd, &rec->event) != 0) {
      const int err = errno;
      traceFailure("set", trace::cERROR, "Registering epoll event failed with OS Error: ", err);
      throw palException(cERR_INET_MUXADD, static_cast<uint32_t>(err));
    }
    rec->registered = true;
    return 1;
  }
  if (flags == 0) {
    // Cleared whether or not the removal works, so the next arming goes through EPOLL_CTL_ADD.
    rec->registered = false;
    if (epoll_ctl(m_Epoll, EPOLL_CTL_DEL, fd, &rec->event) != 0) {
      traceFailure("set", trace::cERROR, "Removing epoll event failed with OS Error: ", errno);
      return 0;
    }
    return 1;
  }
  // After a one-shot report the descriptor is still in the set but silent, so arming it again
  // takes MOD; a second ADD would fail with EEXIST.
  if (epoll_ctl(m_Epoll, EPOLL_CTL_MOD, fd, &rec->event) != 0) {
    const int err = errno;
    traceFailure("set", trace::cERROR, "Setting Event via epoll_ctl failed with OS Error: ", err);
    if (epoll_ctl(m_Epoll, EPOLL_CTL_DEL, fd, &rec->event) != 0)
      traceFailure("set", trace::cWARN,
                   "Removing Event via WSAEventSelect failed with OS Error: ", errno);
    throw palException(cERR_INET_MUXMODIFY, static_cast<uint32_t>(err));
  }
  return 1;
}

void uxINetMuxEvent::skipReleased() {
  while (m_Next < m_Ready && m_Events[m_Next].data.ptr == nullptr) ++m_Next;
}

int uxINetMuxEvent::wait(unsigned int timeoutMs) {
  // Released entries are dropped first, so a leftover counts only if getEvent can deliver it.
  // After a fetch of 3 with one handed out, the next wait returns at once for the other two.
  skipReleased();
  if (m_Next < m_Ready) return 1;
  m_Ready = 0;
  m_Next = 0;
  // The counters are reset before this call, so a failure leaves no stale events. A timeoutMs
  // above INT_MAX turns negative in the cast, which epoll_wait takes as no limit.
  const int rc = epoll_wait(m_Epoll, m_Events, kMaxEvents, static_cast<int>(timeoutMs));
  if (rc != -1) {
    m_Ready = rc;
    return rc > 0 ? 1 : 0;
  }
  const int err = errno;
  // An interrupted wait counts as a time-out; only a mere check (0) fails.
  if (err == EINTR && timeoutMs != 0) return 0;
  traceFailure("epoll_wait", trace::cEXCEPT, "epoll_wait failed with OS Error: ", err);
  throw palException(cERR_INET_MUXWAIT, static_cast<uint32_t>(err));
}

int uxINetMuxEvent::getEvent(void** user, unsigned int* flags) {
  if (user == nullptr) throw palException(cERR_INET_INVAL, cNoOSError);
  skipReleased();
  if (m_Next >= m_Ready) return 0;
  // Advancing m_Next consumes the event. The record stays registered, since the one-shot report
  // only disarmed it.
  const epoll_event& ev = m_Events[m_Next++];
  const EventRecord* rec = static_cast<const EventRecord*>(ev.data.ptr);
  unsigned int f = 0;
  if (ev.events & EPOLLIN) f |= cMuxRead;
  if (ev.events & EPOLLOUT) f |= cMuxWrite;
  if (ev.events & (EPOLLPRI | EPOLLRDHUP | EPOLLERR)) f |= cMuxExcept;
  *user = rec->user;
  if (flags != nullptr) *flags = f;
  return 1;
}

}  // namespace base
}  // namespace inet
}  // namespace pal
}  // namespace tavi
