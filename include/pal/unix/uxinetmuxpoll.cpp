// uxInetMuxPoll: a slot table of poll entries, polled whole on every wait.
#include <algorithm>
#include <cerrno>
#include <climits>

#include "pal/trace.h"
#include "pal/unix/uxinetmux.h"
#include "pal/unix/uxinetmuxslots.h"

namespace tavi {
namespace pal {
namespace inet {
namespace base {

using namespace muxslots;

// m_Count is declared first, so it is set before the two vectors take it as their size. A maxConns
// of 10 gives 11 slots, with slot 0 left out of the free chain.
uxInetMuxPoll::uxInetMuxPoll(unsigned long maxConns, unsigned int timeout)
    : m_Count(slotCount(maxConns, INT_MAX)),
      m_Polls(static_cast<size_t>(m_Count), pollfd{-1, 0, 0}),
      m_Slots(static_cast<size_t>(m_Count), Slot{nullptr, 0, nullptr}),
      m_Ready(0),
      m_Delivered(0),
      m_Cursor(0),
      m_Head(1),
      m_Timeout(timeout) {
  chain(1, m_Count);
}

// Links slots [from, to) into one free chain ending at to.
void uxInetMuxPoll::chain(int32_t from, int32_t to) {
  // chain(1, 4) stores -2, -3 and -4 in slots 1 to 3. The last link equals the slot count, which
  // create reads as a full table.
  for (int32_t i = from; i < to; ++i) m_Slots[i].link = -(i + 1);
}

void uxInetMuxPoll::disarm(pollfd& entry) {
  // poll ignores an entry with a negative fd, so free and disarmed slots can stay in the array and
  // its indexes keep matching m_Slots.
  entry.fd = -1;
  entry.events = 0;
  entry.revents = 0;
}

unsigned long uxInetMuxPoll::setMaxConns(unsigned long maxConns) {
  const unsigned long asked = std::min<unsigned long>(maxConns, INT_MAX);
  // The table never shrinks, because handles are indexes into it. With 11 slots, asking for 10
  // returns 11 and changes nothing; the result counts slot 0, unlike getMaxConns.
  if (asked < static_cast<unsigned long>(m_Count)) return static_cast<unsigned long>(m_Count);
  const int32_t count = slotCount(maxConns, INT_MAX);
  m_Polls.resize(static_cast<size_t>(count), pollfd{-1, 0, 0});
  m_Slots.resize(static_cast<size_t>(count), Slot{nullptr, 0, nullptr});
  // The old chain ends at the old count, which is now the first added slot.
  chain(m_Count, count);
  m_Count = count;
  return static_cast<unsigned long>(count);
}

INetMuxIf::tINetMuxContext* uxInetMuxPoll::create(const INetSock* sock) {
  TAVI_TRACE(trc, "uxInetMuxPoll", "create");
  if (m_Head >= m_Count) return nullptr;
  const int32_t i = m_Head;
  // Takes the first free slot: a link of -3 makes 3 the new head, and the slot then stores its own
  // index to mark it in use.
  m_Head = -m_Slots[i].link;
  m_Slots[i].link = i;
  m_Slots[i].sock = sock;
  disarm(m_Polls[i]);
  return contextOf(i);
}

int uxInetMuxPoll::release(tINetMuxContext* ctx) {
  TAVI_TRACE(trc, "uxInetMuxPoll", "release");
  if (!isValid(ctx, m_Count)) return 0;
  const int32_t i = static_cast<int32_t>(indexOf(ctx));
  m_Slots[i].user = nullptr;
  disarm(m_Polls[i]);
  // The slot goes to the front of the free chain, so the next create reuses it. With head 4,
  // releasing slot 2 stores -4 there and makes 2 the head. Release a handle just once, as isValid
  // checks only its range.
  m_Slots[i].link = -m_Head;
  m_Head = i;
  return 0;
}

int uxInetMuxPoll::set(tINetMuxContext* ctx, void* user, unsigned int flags) {
  const int32_t i = requireSlot(ctx, m_Count);
  pollfd& entry = m_Polls[i];
  if (flags == 0) {
    entry.fd = -1;
    entry.events = 0;
    return 1;
  }
  entry.fd = m_Slots[i].sock ? m_Slots[i].sock->getDescriptor() : -1;
  entry.events = 0;
  if (flags & cMuxRead) entry.events |= POLLIN;
  if (flags & cMuxWrite) entry.events |= POLLOUT;
  if (flags & cMuxExcept) entry.events |= POLLPRI;
  m_Slots[i].user = user;
  return 1;
}

int uxInetMuxPoll::wait(unsigned int timeoutMs) {
  // Events of the last poll are handed out before another poll, which would overwrite their
  // revents.
  if (m_Delivered < m_Ready) return 1;
  m_Delivered = 0;
  m_Cursor = 0;
  m_Ready = 0;
  const int rc = ::poll(m_Polls.data(), m_Polls.size(), static_cast<int>(timeoutMs));
  if (rc == -1) {
    const int err = errno;
    TAVI_TRACE(trc, "uxInetMuxPoll", "WSAPoll");
    trc << trace::exception << "poll failed with OS Error: " << err;
    trc.insertEndSection();
    throw palException(cERR_INET_MUXWAIT, static_cast<uint32_t>(err));
  }
  m_Ready = rc;
  return rc > 0 ? 1 : 0;
}

int uxInetMuxPoll::getEvent(void** user, unsigned int* flags) {
  if (user == nullptr) throw palException(cERR_INET_INVAL, cNoOSError);
  if (m_Delivered >= m_Ready) return 0;
  // The search resumes after the last slot delivered, so the events of one poll come out in index
  // order.
  for (int32_t i = m_Cursor + 1; i < m_Count; ++i) {
    pollfd& entry = m_Polls[i];
    if (entry.fd == -1 || (entry.revents & ~POLLNVAL) == 0) continue;
    unsigned int f = 0;
    if (entry.revents & POLLIN) f |= cMuxRead;
    if (entry.revents & POLLOUT) f |= cMuxWrite;
    if (entry.revents & (POLLPRI | POLLERR | POLLHUP)) f |= cMuxExcept;
    *user = m_Slots[i].user;
    if (flags != nullptr) *flags = f;
    // One-shot delivery: the entry drops out of later polls until set() arms it again.
    disarm(entry);
    m_Cursor = i;
    ++m_Delivered;
    return 1;
  }
  // Only entries with a closed descriptor (POLLNVAL) were left: they stay
  // armed, and the next wait polls again instead of reporting them forever.
  m_Delivered = m_Ready;
  return 0;
}

}  // namespace base
}  // namespace inet
}  // namespace pal
}  // namespace tavi
