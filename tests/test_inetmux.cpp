// Multiplexers (epoll, poll, select) and the poll set over real socket pairs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "inet_testutil.h"
#include "pal/unix/uxinetmux.h"

using namespace tavi::pal;
using namespace tavi::pal::inet;
using namespace tavi::pal::inet::base;
using Ctx = INetMuxIf::tINetMuxContext;

namespace {

intptr_t slot(Ctx* c) { return reinterpret_cast<intptr_t>(c); }
Ctx* handle(intptr_t i) { return reinterpret_cast<Ctx*>(i); }

// A connected socket pair: the INetSock end is registered, the other end drives it.
struct Pair {
  Pair() {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    INetSockTransfer t;
    t.descriptor = sv[0];
    sock.create(t);
    other = sv[1];
  }
  ~Pair() {
    if (other != -1) ::close(other);
  }
  void poke() { EXPECT_EQ(::write(other, "x", 1), 1); }
  void drain() {
    char c;
    EXPECT_EQ(::read(sock.getDescriptor(), &c, 1), 1);
  }
  INetSock sock;
  int other = -1;
};

// Drains every pending event into user -> flags.
std::map<void*, unsigned> drainEvents(INetMuxIf& mux) {
  std::map<void*, unsigned> got;
  void* user = nullptr;
  unsigned flags = 0;
  while (mux.getEvent(&user, &flags) == 1) got[user] = flags;
  return got;
}

class EachMux : public ::testing::TestWithParam<INetMuxIf::eImpl> {};
class SlotMux : public ::testing::TestWithParam<INetMuxIf::eImpl> {};

}  // namespace

TEST(INetMux, ChoosesTheImplementationAndTracesIt) {
  const struct {
    unsigned long maxConns;
    INetMuxIf::eImpl impl;
    INetMuxIf::eImpl type;
    unsigned long maxShown;
  } cases[] = {
      {10, INetMuxIf::cImplDefault, INetMuxIf::cImplEvent, 0},
      {10, static_cast<INetMuxIf::eImpl>(7), INetMuxIf::cImplEvent, 0},
      {10, INetMuxIf::cImplPoll, INetMuxIf::cImplPoll, 10},
      {5000, INetMuxIf::cImplSelect, INetMuxIf::cImplSelect, 1023},
      {5, INetMuxIf::cImplSelect, INetMuxIf::cImplSelect, 1023},
  };
  for (const auto& c : cases) {
    INetMux mux(c.maxConns, c.impl, 10000);
    EXPECT_EQ(mux.getType(), c.type);
    EXPECT_EQ(mux.getMaxConns(), c.maxShown);
  }

  inettest::TraceCapture capture(trace::cINFO);
  { INetMux mux(10, INetMuxIf::cImplDefault, 10000); }
  const std::string text = capture.text();
  EXPECT_NE(text.find("Using Event Multiplexer with 0 max. Connections (req. were 10) and "
                      "Timeout set to: 10000"),
            std::string::npos)
      << text;
}

TEST(INetMux, SlotLimits) {
  INetMux sel(5000, INetMuxIf::cImplSelect, 0);
  for (int i = 1; i <= 1023; ++i) ASSERT_EQ(slot(sel.create(nullptr)), i);
  EXPECT_EQ(sel.create(nullptr), nullptr);
  EXPECT_EQ(sel.getMaxConns(), 1023u);

  INetMux poll(10, INetMuxIf::cImplPoll, 0);
  for (int i = 1; i <= 10; ++i) ASSERT_NE(poll.create(nullptr), nullptr);
  EXPECT_EQ(poll.create(nullptr), nullptr);
}

TEST_P(SlotMux, ReleasedSlotsAreReusedLastFirst) {
  INetMux mux(10, GetParam(), 0);
  for (int i = 1; i <= 5; ++i) ASSERT_EQ(slot(mux.create(nullptr)), i);
  EXPECT_EQ(mux.release(handle(3)), 0);
  EXPECT_EQ(mux.release(handle(5)), 0);
  EXPECT_EQ(slot(mux.create(nullptr)), 5);
  EXPECT_EQ(slot(mux.create(nullptr)), 3);
  EXPECT_EQ(slot(mux.create(nullptr)), 6);

  // Handles outside the table: release ignores them, set refuses them.
  for (intptr_t bad : {intptr_t(0), intptr_t(-1), intptr_t(11), intptr_t(1000)}) {
    EXPECT_EQ(mux.release(handle(bad)), 0);
    EXPECT_PAL_ERROR(mux.set(handle(bad), nullptr, 1), cERR_INET_INVAL, cNoOSError);
  }
  void* user = nullptr;
  EXPECT_PAL_ERROR(mux.getEvent(nullptr, nullptr), cERR_INET_INVAL, cNoOSError);
  EXPECT_EQ(mux.getEvent(&user, nullptr), 0);
}

TEST_P(SlotMux, GrowingKeepsFreeSlotsAndAddsNewOnes) {
  INetMux mux(3, GetParam(), 0);
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(slot(mux.create(nullptr)), i);
  ASSERT_EQ(mux.create(nullptr), nullptr);
  mux.release(handle(2));
  EXPECT_EQ(mux.setMaxConns(5), 6u);  // slot count
  EXPECT_EQ(slot(mux.create(nullptr)), 2);
  EXPECT_EQ(slot(mux.create(nullptr)), 4);
  EXPECT_EQ(slot(mux.create(nullptr)), 5);
  EXPECT_EQ(mux.create(nullptr), nullptr);
  EXPECT_EQ(mux.setMaxConns(1), 6u);  // never shrinks
}

INSTANTIATE_TEST_SUITE_P(PollAndSelect, SlotMux,
                         ::testing::Values(INetMuxIf::cImplPoll, INetMuxIf::cImplSelect));

TEST_P(EachMux, OneShotDeliveryAndPendingEvents) {
  INetMux mux(10, GetParam(), 0);
  Pair p[3];
  Ctx* ctx[3];
  int users[3];
  for (int i = 0; i < 3; ++i) {
    ctx[i] = mux.create(&p[i].sock);
    ASSERT_NE(ctx[i], nullptr);
    EXPECT_EQ(mux.set(ctx[i], &users[i], INetMuxIf::cMuxRead), 1);
  }
  EXPECT_EQ(mux.wait(0), 0);  // nothing readable yet

  for (Pair& x : p) x.poke();
  ASSERT_EQ(mux.wait(10000), 1);
  void* user = nullptr;
  unsigned flags = 0;
  ASSERT_EQ(mux.getEvent(&user, &flags), 1);
  EXPECT_EQ(flags, unsigned(INetMuxIf::cMuxRead));

  // Two events are still undelivered: wait reports them without polling,
  // even though nothing is readable any more.
  for (Pair& x : p) x.drain();
  ASSERT_EQ(mux.wait(0), 1);
  std::map<void*, unsigned> rest = drainEvents(mux);
  rest[user] = flags;
  EXPECT_EQ(rest, (std::map<void*, unsigned>{{&users[0], 1u}, {&users[1], 1u}, {&users[2], 1u}}));

  // Delivered registrations stay quiet until armed again.
  for (Pair& x : p) x.poke();
  EXPECT_EQ(mux.wait(0), 0);
  EXPECT_EQ(mux.set(ctx[1], &users[1], INetMuxIf::cMuxRead | INetMuxIf::cMuxWrite), 1);
  ASSERT_EQ(mux.wait(10000), 1);
  EXPECT_EQ(drainEvents(mux),
            (std::map<void*, unsigned>{
                {&users[1], unsigned(INetMuxIf::cMuxRead | INetMuxIf::cMuxWrite)}}));

  for (Ctx* c : ctx) EXPECT_EQ(mux.release(c), 0);
}

INSTANTIATE_TEST_SUITE_P(AllFlavours, EachMux,
                         ::testing::Values(INetMuxIf::cImplEvent, INetMuxIf::cImplPoll,
                                           INetMuxIf::cImplSelect));

TEST(uxINetMuxEvent, RegistrationStates) {
  uxINetMuxEvent mux(0);
  Pair p;
  Ctx* ctx = mux.create(&p.sock);
  int user = 0;
  EXPECT_EQ(mux.set(ctx, &user, 0), 1);  // never added: nothing to do
  EXPECT_EQ(mux.set(ctx, &user, INetMuxIf::cMuxRead), 1);
  EXPECT_EQ(mux.set(ctx, &user, INetMuxIf::cMuxWrite), 1);  // modified in place
  ASSERT_EQ(mux.wait(10000), 1);
  void* got = nullptr;
  unsigned flags = 0;
  ASSERT_EQ(mux.getEvent(&got, &flags), 1);
  EXPECT_EQ(got, &user);
  EXPECT_EQ(flags, unsigned(INetMuxIf::cMuxWrite));
  EXPECT_EQ(mux.set(ctx, &user, 0), 1);  // removed
  p.poke();
  EXPECT_EQ(mux.wait(0), 0);
  EXPECT_PAL_ERROR(mux.set(nullptr, &user, 1), cERR_INET_INVAL, cNoOSError);
  EXPECT_EQ(mux.release(nullptr), 0);
  EXPECT_EQ(mux.release(ctx), 0);
}

TEST(uxINetMuxEvent, HangUpAloneIsDeliveredWithoutFlags) {
  uxINetMuxEvent mux(0);
  Pair p;
  ::close(p.other);
  p.other = -1;
  Ctx* ctx = mux.create(&p.sock);
  int user = 0;
  mux.set(ctx, &user, INetMuxIf::cMuxExcept);
  ASSERT_EQ(mux.wait(10000), 1);
  void* got = nullptr;
  unsigned flags = 99;
  ASSERT_EQ(mux.getEvent(&got, &flags), 1);
  EXPECT_EQ(got, &user);
  EXPECT_EQ(flags, 0u);
  mux.release(ctx);
}

// Events already fetched from the kernel may name a context released since:
// they are dropped, never read.
TEST(uxINetMuxEvent, ReleasedContextDropsItsFetchedEvent) {
  uxINetMuxEvent mux(0);
  Pair a, b;
  Ctx* ca = mux.create(&a.sock);
  Ctx* cb = mux.create(&b.sock);
  int ua = 0, ub = 0;
  mux.set(ca, &ua, INetMuxIf::cMuxRead);
  mux.set(cb, &ub, INetMuxIf::cMuxRead);
  a.poke();
  b.poke();
  ASSERT_EQ(mux.wait(10000), 1);
  void* got = nullptr;
  unsigned flags = 0;
  ASSERT_EQ(mux.getEvent(&got, &flags), 1);
  ASSERT_TRUE(got == &ua || got == &ub);
  Ctx* rest = got == &ua ? cb : ca;
  Ctx* first = got == &ua ? ca : cb;
  EXPECT_EQ(mux.release(rest), 0);
  got = nullptr;
  EXPECT_EQ(mux.getEvent(&got, &flags), 0);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(mux.wait(0), 0);
  mux.release(first);
}

TEST(uxINetMuxEvent, FailedRegistrationsKeepTheOSError) {
  uxINetMuxEvent mux(0);
  INetSock noDescriptor;
  Ctx* bad = mux.create(&noDescriptor);
  EXPECT_PAL_ERROR(mux.set(bad, nullptr, INetMuxIf::cMuxRead), cERR_INET_MUXADD, EBADF);
  mux.release(bad);

  // A descriptor closed behind the multiplexer's back leaves the epoll set:
  // modifying it fails, and the later release only traces its failed removal.
  auto p = std::make_unique<Pair>();
  Ctx* ctx = mux.create(&p->sock);
  mux.set(ctx, nullptr, INetMuxIf::cMuxRead);
  p->sock.close();
  EXPECT_PAL_ERROR(mux.set(ctx, nullptr, INetMuxIf::cMuxWrite), cERR_INET_MUXMODIFY, EBADF);
  EXPECT_EQ(mux.release(ctx), 0);
}

TEST(uxINetMuxEvent, SignalEndsAWaitAsATimeOut) {
  uxINetMuxEvent mux(0);
  inettest::TimerSignal timer;
  EXPECT_EQ(mux.wait(0xFFFFFFFFu), 0);
  EXPECT_EQ(mux.wait(60000), 0);
}

TEST(uxInetMuxPoll, SignalFailsTheWait) {
  uxInetMuxPoll mux(4, 0);
  inettest::TimerSignal timer;
  EXPECT_PAL_ERROR(mux.wait(60000), cERR_INET_MUXWAIT, EINTR);
}

TEST(uxInetMuxPoll, ClosedDescriptorIsNotDeliveredAndStaysArmed) {
  uxInetMuxPoll mux(4, 0);
  Pair live;
  INetSock stale;
  {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    INetSockTransfer t;
    t.descriptor = fds[0];
    stale.create(t);
    ::close(fds[1]);
  }
  Ctx* staleCtx = mux.create(&stale);
  Ctx* liveCtx = mux.create(&live.sock);
  int staleUser = 0, liveUser = 0;
  mux.set(staleCtx, &staleUser, INetMuxIf::cMuxExcept);
  mux.set(liveCtx, &liveUser, INetMuxIf::cMuxRead);
  const int fd = stale.getDescriptor();
  ::close(fd);  // poll now reports POLLNVAL for the stale entry

  ASSERT_EQ(mux.wait(10000), 1);
  void* got = nullptr;
  unsigned flags = 0;
  EXPECT_EQ(mux.getEvent(&got, &flags), 0);

  // The pending state has ended: the next wait polls and finds new data.
  live.poke();
  ASSERT_EQ(mux.wait(10000), 1);
  EXPECT_EQ(drainEvents(mux), (std::map<void*, unsigned>{{&liveUser, 1u}}));
  stale.create(INetSockTransfer{});  // its descriptor is already closed
  mux.release(staleCtx);
  mux.release(liveCtx);
}

TEST(MPSet, QueriesBeforeAndAfterSelect) {
  MPSet set;
  set.setEvent(7, POLLIN);
  set.setEvent(7, POLLPRI);
  EXPECT_TRUE(set.isReadSet(7));
  EXPECT_TRUE(set.isExceptSet(7));
  EXPECT_FALSE(set.isWriteSet(7));
  EXPECT_FALSE(set.isReadSet(8));

  Pair p;
  set.clear();
  EXPECT_FALSE(set.isReadSet(7));
  set.setRead(p.sock.getDescriptor());
  set.setExcept(p.sock.getDescriptor());
  EXPECT_EQ(set.select(0), async::cReqTimeout);
  EXPECT_FALSE(set.isReadSet(p.sock.getDescriptor()));
  p.poke();
  EXPECT_EQ(set.select(10000), async::cReqDone);
  EXPECT_TRUE(set.isReadSet(p.sock.getDescriptor()));
  EXPECT_FALSE(set.isExceptSet(p.sock.getDescriptor()));
}

TEST(MPSet, EmptySetSleepsForItsTimeOut) {
  MPSet set;
  EXPECT_EQ(set.select(50), async::cReqTimeout);
}

TEST(MPSet, SignalDuringAWait) {
  inettest::TimerSignal timer;
  MPSet set;
  EXPECT_EQ(set.select(60000), async::cReqTimeout);  // finite: counts as a time-out
  EXPECT_PAL_ERROR(set.select(0xFFFFFFFFu), cERR_INET_INTR, EINTR);
}
