// Connection multiplexers: a table of registered sockets, each armed for
// read, write or exceptional events with a user pointer, one wait over all
// armed registrations, and one-shot delivery of the ready ones.
#ifndef TAVI_PAL_UNIX_UXINETMUX_H
#define TAVI_PAL_UNIX_UXINETMUX_H

#include <poll.h>
#include <sys/epoll.h>

#include <cstdint>
#include <vector>

#include "pal/unix/uxinetsock.h"

namespace tavi {
namespace pal {
namespace inet {
namespace base {

class INetMuxIf {
 public:
  enum eImpl : int { cImplDefault = 0, cImplEvent = 1, cImplPoll = 2, cImplSelect = 3 };
  // Registration flags; they combine. 0 disarms.
  enum eMuxFlags : unsigned int { cMuxRead = 1, cMuxWrite = 2, cMuxExcept = 4 };
  // Opaque handle of one registration: a slot index for the poll and select
  // flavours, a record of the multiplexer for the event flavour; null is none.
  struct tINetMuxContext;

  virtual eImpl getType() const = 0;
  virtual unsigned long setMaxConns(unsigned long maxConns) = 0;
  virtual unsigned long getMaxConns() const = 0;
  // Null when the table is full.
  virtual tINetMuxContext* create(const INetSock* sock) = 0;
  virtual int release(tINetMuxContext* ctx) = 0;
  virtual int set(tINetMuxContext* ctx, void* user, unsigned int flags) = 0;
  // 1 when events are ready (or left from the last wait), 0 on time-out.
  virtual int wait(unsigned int timeoutMs) = 0;
  // 1 with one event delivered (its registration disarmed), 0 when none is left.
  virtual int getEvent(void** user, unsigned int* flags) = 0;
  virtual ~INetMuxIf() = default;
};

// Chooses an implementation at construction and forwards every call to it.
class INetMux : public INetMuxIf {
 public:
  INetMux(unsigned long maxConns, INetMuxIf::eImpl impl, unsigned int timeout);
  ~INetMux() override;
  INetMux(const INetMux&) = delete;
  INetMux& operator=(const INetMux&) = delete;

  eImpl getType() const override { return m_Impl->getType(); }
  unsigned long setMaxConns(unsigned long m) override { return m_Impl->setMaxConns(m); }
  unsigned long getMaxConns() const override { return m_Impl->getMaxConns(); }
  tINetMuxContext* create(const INetSock* sock) override { return m_Impl->create(sock); }
  int release(tINetMuxContext* ctx) override { return m_Impl->release(ctx); }
  int set(tINetMuxContext* ctx, void* user, unsigned int flags) override {
    return m_Impl->set(ctx, user, flags);
  }
  int wait(unsigned int timeoutMs) override { return m_Impl->wait(timeoutMs); }
  int getEvent(void** user, unsigned int* flags) override { return m_Impl->getEvent(user, flags); }

 private:
  INetMuxIf* m_Impl;
};

// Linux epoll, one-shot registrations, no connection limit.
class uxINetMuxEvent : public INetMuxIf {
 public:
  explicit uxINetMuxEvent(unsigned int timeout);
  ~uxINetMuxEvent() override;
  uxINetMuxEvent(const uxINetMuxEvent&) = delete;
  uxINetMuxEvent& operator=(const uxINetMuxEvent&) = delete;

  eImpl getType() const override { return cImplEvent; }
  unsigned long setMaxConns(unsigned long) override { return 0; }
  unsigned long getMaxConns() const override { return 0; }
  tINetMuxContext* create(const INetSock* sock) override;
  int release(tINetMuxContext* ctx) override;
  int set(tINetMuxContext* ctx, void* user, unsigned int flags) override;
  int wait(unsigned int timeoutMs) override;
  int getEvent(void** user, unsigned int* flags) override;

  static constexpr int kMaxEvents = 512;

 private:
  // Steps over fetched events whose context was released meanwhile.
  void skipReleased();

  int m_Epoll;
  epoll_event m_Events[kMaxEvents];
  int32_t m_Ready;
  int32_t m_Next;
  unsigned int m_Timeout;
};

// A slot table of poll entries polled whole on every wait.
class uxInetMuxPoll : public INetMuxIf {
 public:
  uxInetMuxPoll(unsigned long maxConns, unsigned int timeout);

  eImpl getType() const override { return cImplPoll; }
  unsigned long setMaxConns(unsigned long maxConns) override;
  unsigned long getMaxConns() const override { return static_cast<unsigned long>(m_Count - 1); }
  tINetMuxContext* create(const INetSock* sock) override;
  int release(tINetMuxContext* ctx) override;
  int set(tINetMuxContext* ctx, void* user, unsigned int flags) override;
  int wait(unsigned int timeoutMs) override;
  int getEvent(void** user, unsigned int* flags) override;

 private:
  struct Slot {
    void* user;
    int32_t link;  // own index when in use, minus the next free index when free
    const INetSock* sock;
  };
  void chain(int32_t from, int32_t to);
  static void disarm(pollfd& entry);

  int32_t m_Count;
  std::vector<pollfd> m_Polls;
  std::vector<Slot> m_Slots;
  int32_t m_Ready;
  int32_t m_Delivered;
  int32_t m_Cursor;
  int32_t m_Head;
  unsigned int m_Timeout;
};

// A slot table of at most 1023 registrations, waited on through an MPSet.
class uxINetMuxSelect : public INetMuxIf {
 public:
  uxINetMuxSelect(unsigned long maxConns, unsigned int timeout);

  eImpl getType() const override { return cImplSelect; }
  unsigned long setMaxConns(unsigned long maxConns) override;
  unsigned long getMaxConns() const override { return kMaxSlots - 1; }
  tINetMuxContext* create(const INetSock* sock) override;
  int release(tINetMuxContext* ctx) override;
  int set(tINetMuxContext* ctx, void* user, unsigned int flags) override;
  int wait(unsigned int timeoutMs) override;
  int getEvent(void** user, unsigned int* flags) override;

  static constexpr int32_t kMaxSlots = 1024;

 private:
  struct Slot {
    void* user;
    int32_t link;
    const INetSock* sock;
    uint32_t flags;
  };
  void chain(int32_t from, int32_t to);

  std::vector<Slot> m_Slots;
  int32_t m_Count;
  int32_t m_Cursor;
  int32_t m_Head;
  unsigned int m_Timeout;
  MPSet m_Set;
};

}  // namespace base
}  // namespace inet
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_UNIX_UXINETMUX_H
