// uxINetMuxSelect: a slot table of at most 1023 registrations, waited on
// through a poll set rebuilt on every wait.
#include "pal/trace.h"
#include "pal/unix/uxinetmux.h"
#include "pal/unix/uxinetmuxslots.h"

namespace tavi {
namespace pal {
namespace inet {
namespace base {

using namespace muxslots;

// m_Cursor equal to m_Count means nothing is pending, so the first wait really polls. A request of
// 5000 is capped at 1024 slots, of which 1 to 1023 are handed out.
uxINetMuxSelect::uxINetMuxSelect(unsigned long maxConns, unsigned int timeout)
    : m_Slots(),
      m_Count(slotCount(maxConns, kMaxSlots)),
      m_Cursor(m_Count),
      m_Head(1),
      m_Timeout(timeout) {
  m_Slots.assign(static_cast<size_t>(m_Count), Slot{nullptr, 0, nullptr, 0});
  chain(1, m_Count);
}

void uxINetMuxSelect::chain(int32_t from, int32_t to) {
  for (int32_t i = from; i < to; ++i) m_Slots[i].link = -(i + 1);
}

unsigned long uxINetMuxSelect::setMaxConns(unsigned long maxConns) {
  const int32_t count = slotCount(maxConns, kMaxSlots);
  if (count < m_Count) return static_cast<unsigned long>(m_Count);
  m_Slots.resize(static_cast<size_t>(count), Slot{nullptr, 0, nullptr, 0});
  chain(m_Count, count);
  m_Count = count;
  m_Cursor = count;  // undelivered events are dropped
  return static_cast<unsigned long>(count);
}

INetMuxIf::tINetMuxContext* uxINetMuxSelect::create(const INetSock* sock) {
  TAVI_TRACE(trc, "uxINetMuxSelect", "create");
  if (m_Head >= m_Count) return nullptr;
  const int32_t i = m_Head;
  m_Head = -m_Slots[i].link;
  m_Slots[i].link = i;
  m_Slots[i].sock = sock;
  // Zero flags keep wait from watching the slot until set() arms it.
  m_Slots[i].flags = 0;
  return contextOf(i);
}

int uxINetMuxSelect::release(tINetMuxContext* ctx) {
  TAVI_TRACE(trc, "uxINetMuxSelect", "release");
  if (!isValid(ctx, m_Count)) return 0;
  const int32_t i = static_cast<int32_t>(indexOf(ctx));
  m_Slots[i].user = nullptr;
  m_Slots[i].flags = 0;
  m_Slots[i].link = -m_Head;
  m_Head = i;
  return 0;
}

int uxINetMuxSelect::set(tINetMuxContext* ctx, void* user, unsigned int flags) {
  const int32_t i = requireSlot(ctx, m_Count);
  // Only stored here: wait reads the flags and the descriptor when it builds m_Set. Disarming with
  // 0 keeps the old user pointer.
  m_Slots[i].flags = flags;
  if (flags != 0) m_Slots[i].user = user;
  return 1;
}

int uxINetMuxSelect::wait(unsigned int timeoutMs) {
  // A round of delivery ends when getEvent returns 0, so callers must drain it before this polls
  // again; stopping right after the last event still gives 1 here.
  if (m_Cursor < m_Count) return 1;
  m_Set.clear();
  // getEvent increments before it reads, so starting at 0 makes slot 1 the first one looked at.
  m_Cursor = 0;
  for (int32_t i = 1; i < m_Count; ++i) {
    const Slot& s = m_Slots[i];
    if (s.flags == 0 || s.sock == nullptr) continue;
    const int fd = s.sock->getDescriptor();
    if (s.flags & cMuxRead) m_Set.setRead(fd);
    if (s.flags & cMuxWrite) m_Set.setWrite(fd);
    if (s.flags & cMuxExcept) m_Set.setExcept(fd);
  }
  // Any other result counts as nothing ready; m_Cursor then goes to the end so that the next wait
  // polls again.
  if (m_Set.select(timeoutMs) == async::cReqDone) return 1;
  m_Cursor = m_Count;
  return 0;
}

int uxINetMuxSelect::getEvent(void** user, unsigned int* flags) {
  if (user == nullptr) throw palException(cERR_INET_INVAL, cNoOSError);
  while (m_Cursor + 1 < m_Count) {
    Slot& s = m_Slots[++m_Cursor];
    if (s.flags == 0 || s.sock == nullptr) continue;
    const int fd = s.sock->getDescriptor();
    unsigned int f = 0;
    // Both the request and the readiness must hold. With flags 3 and only writing possible, f
    // becomes 2; a slot whose f stays 0 is passed over and remains armed.
    if ((s.flags & cMuxRead) && m_Set.isReadSet(fd)) f |= cMuxRead;
    if ((s.flags & cMuxWrite) && m_Set.isWriteSet(fd)) f |= cMuxWrite;
    if ((s.flags & cMuxExcept) && m_Set.isExceptSet(fd)) f |= cMuxExcept;
    if (f == 0) continue;
    *user = s.user;
    if (flags != nullptr) *flags = f;
    // Disarms the whole slot, including kinds that were requested but not ready, until set() is
    // called again.
    s.flags = 0;
    return 1;
  }
  m_Cursor = m_Count;
  return 0;
}

}  // namespace base
}  // namespace inet
}  // namespace pal
}  // namespace tavi
