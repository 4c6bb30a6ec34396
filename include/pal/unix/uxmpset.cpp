// MPSet: a small poll set for one or a few descriptors with a time-out.
#include <cerrno>
#include <climits>

#include "pal/trace.h"
#include "pal/unix/uxineterror.h"
#include "pal/unix/uxinetsock.h"

namespace tavi {
namespace pal {
namespace inet {
namespace base {

namespace {

// Collects descriptors with the events wanted, waits for them in one poll call and then answers
// which events came. m_Polls and m_Fds run in parallel, entry i of both describing one descriptor.
// m_Polled switches the queries from events asked to events reported; adding an event or clearing
// switches it back. Entries survive a select, so a set can be waited on again.
constexpr unsigned int kInfinite = 0xFFFFFFFFu;

int pollTimeout(unsigned int timeoutMs) {
  // poll takes a negative time-out as no limit. Larger values are capped because a plain cast
  // would turn 3000000000 negative and wait forever; it becomes 2147483647 instead.
  if (timeoutMs == kInfinite) return -1;
  return timeoutMs > static_cast<unsigned int>(INT_MAX) ? INT_MAX : static_cast<int>(timeoutMs);
}

}  // namespace

MPSet::MPSet() : m_ReadCount(0), m_WriteCount(0), m_ExceptCount(0), m_Polled(false) {}

void MPSet::setEvent(int fd, short events) {
  size_t i = 0;
  while (i < m_Fds.size() && m_Fds[i] != fd) ++i;
  if (i == m_Fds.size()) {
    m_Polls.push_back(pollfd{fd, 0, 0});
    m_Fds.push_back(fd);
  }
  // Events accumulate: setRead and setWrite on one descriptor share an entry holding POLLIN and
  // POLLOUT.
  m_Polls[i].events |= events;
  m_Polled = false;
}

void MPSet::clear() {
  m_Polls.clear();
  m_Fds.clear();
  m_ReadCount = m_WriteCount = m_ExceptCount = 0;
  m_Polled = false;
}

void MPSet::setRead(int fd) {
  setEvent(fd, POLLIN);
  ++m_ReadCount;
}

void MPSet::setWrite(int fd) {
  setEvent(fd, POLLOUT);
  ++m_WriteCount;
}

void MPSet::setExcept(int fd) {
  setEvent(fd, POLLPRI);
  ++m_ExceptCount;
}

// The pointer is good only until the next setEvent or clear, which may move or drop the entries.
const pollfd* MPSet::find(int fd) const {
  for (size_t i = 0; i < m_Fds.size(); ++i)
    if (m_Fds[i] == fd) return &m_Polls[i];
  return nullptr;
}

bool MPSet::isSet(int fd, short asked, short reported) const {
  const pollfd* p = find(fd);
  if (p == nullptr || (p->events & asked) == 0) return false;
  return !m_Polled || (p->revents & reported) != 0;
}

bool MPSet::isReadSet(int fd) const {
  // poll reports errors and hang-ups unasked. They count as readable so that the caller's next
  // read meets the actual error or end of stream.
  return isSet(fd, POLLIN, POLLIN | POLLERR | POLLHUP | POLLNVAL);
}

bool MPSet::isWriteSet(int fd) const {
  return isSet(fd, POLLOUT, POLLOUT | POLLERR | POLLHUP | POLLNVAL);
}

bool MPSet::isExceptSet(int fd) const { return isSet(fd, POLLPRI, POLLPRI); }

async::eRequest MPSet::select(unsigned int timeoutMs) {
  for (size_t i = 0; i < m_Polls.size(); ++i) {
    m_Polls[i].revents = 0;
    // poll skips negative descriptors, so an entry without events is masked with -1. The real
    // number stays in m_Fds, which is why lookups go there.
    m_Polls[i].fd = m_Polls[i].events == 0 ? -1 : m_Fds[i];
  }
  const int rc = ::poll(m_Polls.empty() ? nullptr : m_Polls.data(), m_Polls.size(),
                        pollTimeout(timeoutMs));
  const int err = errno;
  m_Polled = true;
  if (rc > 0) return async::cReqDone;
  if (rc == 0) return async::cReqTimeout;
  // Only a finite wait treats a signal as a time-out; an unlimited one raises EINTR. The results
  // are zeroed so that no query reports an event.
  if (err == EINTR && timeoutMs != kInfinite) {
    for (pollfd& p : m_Polls) p.revents = 0;
    TAVI_TRACE(trc, "INetSock", "select");
    trc << trace::detail
        << "poll interrupted by signal - error: EINTR while timeout was set - handling it as "
           "timeout...";
    trc.insertEndSection();
    return async::cReqTimeout;
  }
  TAVI_TRACE(trc, "INetSock", "select");
  inetError::raise(trc, "poll failed with OS Error: ", inetError::cCallPoll, err);
}

}  // namespace base
}  // namespace inet
}  // namespace pal
}  // namespace tavi
