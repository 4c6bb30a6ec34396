// The connection pool: groups per target, the limit, waiting, handing back.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <set>

#include "pal/httpconnmgr.h"
#include "pal/secsock.h"
#include "support/testutil.h"

using namespace tavi::pal::inet;

namespace {

// Holds one counted reference to a context for its own lifetime, so a test reads a count of 1 when
// no connection shares the context.
struct Ctx {
  Ctx() : ctx(new base::SecContext) { ctx->refCount().addRef(); }
  ~Ctx() { ctx->refCount().removeRef(); }
  base::SecContext* ctx;
};

class ConnMgrTest : public ::testing::Test {
 protected:
  // mux is declared before mgr, so it is built before its address goes to the pool and destroyed
  // after the pool. The limit is 4 connections per target.
  ConnMgrTest() : mux(10, base::INetMuxIf::cImplEvent, 1000), mgr(4, &mux) {}
  managedHttpConnection* get(const char* host, const char* port, bool secure,
                             const base::SecContext* ctx = nullptr, unsigned timeout = 0) {
    // With the default timeout of 0 a full target answers null at once instead of waiting.
    return mgr.getConnection(config, host, port, secure, ctx, timeout);
  }
  httpConfiguration config;
  base::INetMux mux;
  httpConnMgr mgr;
};

TEST_F(ConnMgrTest, LimitPerTargetAndOtherTargets) {
  std::set<managedHttpConnection*> seen;
  for (int i = 0; i < 4; ++i) {
    managedHttpConnection* c = get("h", "80", false);
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(c->isOpen());
    EXPECT_STREQ(c->getHost(), "h");
    EXPECT_STREQ(c->getPort(), "80");
    EXPECT_NE(c->getMuxContext(), nullptr);
    seen.insert(c);
  }
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_EQ(get("h", "80", false), nullptr);
  // Another host, port or secure flag is another target.
  EXPECT_NE(get("g", "80", false), nullptr);
  EXPECT_NE(get("h", "81", false), nullptr);
  EXPECT_NE(get("h", "80", true), nullptr);
  // The refused fifth request took no place: the count stays at 4, while the secure group counts
  // its own single connection.
  EXPECT_EQ(mgr.findGroup("h", "80", false)->usedCount(), 4u);
  EXPECT_EQ(mgr.findGroup("h", "80", true)->usedCount(), 1u);
}

TEST_F(ConnMgrTest, FiniteTimeoutGivesUpAfterWaiting) {
  for (int i = 0; i < 4; ++i) ASSERT_NE(get("h", "80", false), nullptr);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(get("h", "80", false, nullptr, 200), nullptr);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
}

TEST_F(ConnMgrTest, HandedBackConnectionIsReusedOrItsPlaceFreed) {
  managedHttpConnection* c[4];
  for (auto& conn : c) conn = get("h", "80", false);
  mgr.releaseConnection(c[0], true);
  EXPECT_EQ(mgr.findGroup("h", "80", false)->idleCount(), 1u);
  // The idle connection is handed out again, so the target is back at 4 in use without a new one
  // being made.
  EXPECT_EQ(get("h", "80", false), c[0]);
  // A deleted connection frees its place.
  mgr.releaseConnection(c[1], false);
  // c[1] now dangles, and a new connection may get the same address, so the count is checked
  // rather than the pointer: 3 after the release, 4 again here.
  managedHttpConnection* fresh = get("h", "80", false);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(mgr.findGroup("h", "80", false)->usedCount(), 4u);
}

TEST_F(ConnMgrTest, WaiterWakesWhenAConnectionComesBack) {
  managedHttpConnection* c[4];
  for (auto& conn : c) conn = get("h", "80", false);
  for (bool reusable : {true, false}) {
    auto waiter = std::async(std::launch::async,
                             [&] { return get("h", "80", false, nullptr, 0xFFFFFFFFu); });
    // Still blocked after 100 ms: the waiter has to be woken by the release and not by its own
    // timeout.
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    mgr.releaseConnection(c[0], reusable);
    ASSERT_EQ(waiter.wait_for(std::chrono::milliseconds(tavitest::kHelperWaitMs)),
              std::future_status::ready);
    managedHttpConnection* got = waiter.get();
    ASSERT_NE(got, nullptr);
    if (reusable) {
      EXPECT_EQ(got, c[0]);
    }
    // Keeps the target full: the second round needs four connections in use again, or its waiter
    // would get one at once.
    c[0] = got;
  }
}

TEST_F(ConnMgrTest, IdleConnectionOfAnotherContextIsReplaced) {
  Ctx a, b;
  managedHttpConnection* first = get("h", "443", true, a.ctx);
  EXPECT_EQ(first->getSocket().getContext(), a.ctx);
  EXPECT_EQ(a.ctx->refCount().count(), 2);
  mgr.releaseConnection(first, true);
  // The target has room for another connection, yet the idle one goes: it is bound to a's context
  // and can't serve a request for b.
  managedHttpConnection* second = get("h", "443", true, b.ctx);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->getSocket().getContext(), b.ctx);
  // The old connection is gone with its context reference.
  EXPECT_EQ(a.ctx->refCount().count(), 1);
  EXPECT_EQ(mgr.findGroup("h", "443", true)->idleCount(), 0u);
}

TEST_F(ConnMgrTest, ProxyTargetIsTheProxyInPlainTcp) {
  config.proxyHost = "proxy";
  config.proxyPort = "3128";
  managedHttpConnection* c = get("h", "443", true);
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->getHost(), "proxy");
  EXPECT_STREQ(c->getPort(), "3128");
  EXPECT_FALSE(c->isSecure());
  // The group is keyed by the target asked for, h:443 secure, though the connection itself leads
  // to the proxy.
  EXPECT_EQ(mgr.findGroup("h", "443", true)->usedCount(), 1u);
  EXPECT_EQ(mgr.findGroup("proxy", "3128", false), nullptr);
}

TEST(ConnMgr, ZeroMaximumSetsNoLimit) {
  httpConfiguration config;
  httpConnMgr mgr(0, nullptr);
  for (int i = 0; i < 12; ++i) {
    managedHttpConnection* c = mgr.getConnection(config, "h", "80", false, nullptr, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getMuxContext(), nullptr);
  }
}

TEST(ConnMgr, KeysOrderByHostPortThenSecureFlag) {
  using K = httpConnMgr::_ConnKey;
  EXPECT_TRUE((K{"a", "9", true} < K{"b", "1", false}));
  EXPECT_TRUE((K{"a", "1", true} < K{"a", "2", false}));
  EXPECT_TRUE((K{"a", "1", false} < K{"a", "1", true}));
  EXPECT_FALSE((K{"a", "1", true} < K{"a", "1", true}));
  // Case counts: 'B' (0x42) sorts before 'a' (0x61), which a comparison ignoring case would turn
  // round.
  EXPECT_TRUE((K{"B", "1", false} < K{"a", "1", false}));
}

}  // namespace
