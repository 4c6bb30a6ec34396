// httpConnMgr: groups per target, reuse, creation under the limit, waiting
// for a connection to come back, and handing connections back.
#include "pal/httpconnmgr.h"

#include <openssl/ssl.h>
#include <poll.h>

#include "pal/httptraceref.h"
#include "pal/trace.h"

namespace tavi {
namespace pal {
namespace inet {

namespace {

const char* kSource = "include/pal/httpclient";
// As a time-out this value means waiting without a deadline; see waitForEntry().
const unsigned int kNoLimit = 0xFFFFFFFFu;

std::string groupLine(const void* group) {
  return traceRef("httpConnMgr::ConnGroup", group) + "\n";
}

}  // namespace

// ---- keys and manager -------------------------------------------------------

bool httpConnMgr::_ConnKey::operator<(const _ConnKey& other) const {
  // Host decides first, then port, then plain before secure. Text is compared exactly, so two
  // spellings of a host that differ in case get separate groups, each with its own connection
  // limit.
  if (m_Host != other.m_Host) return m_Host < other.m_Host;
  if (m_Port != other.m_Port) return m_Port < other.m_Port;
  return !m_Secure && other.m_Secure;
}

httpConnMgr::httpConnMgr(unsigned int maxPerTarget, base::INetMux* mux)
    : m_MaxPerTarget(maxPerTarget), m_Mux(mux) {}

httpConnMgr::~httpConnMgr() {
  ipc::ScopedLock lock(m_Lock);
  // Deleting a group deletes its connections, and these unregister from the multiplexer, so m_Mux
  // must still exist here.
  for (auto& entry : m_Groups) delete entry.second;
  m_Groups.clear();
}

managedHttpConnection* httpConnMgr::getConnection(const httpConfiguration& config,
                                                  const char* host, const char* port,
                                                  bool secure, const base::SecContext* context,
                                                  unsigned int timeoutMs) {
  trace::Trace trc("httpConnMgr", "getConnection", kSource, __LINE__);
  // The context is not part of the key. Callers with different contexts share a group, and reuse()
  // sorts out connections that do not fit.
  const _ConnKey key{host ? host : "", port ? port : "", secure};
  trc << trace::debug << "Get Connection for Target: " << trace::endl
      << "Host: " << key.m_Host << " Port: " << key.m_Port
      << " Secure: " << (secure ? "YES" : "NO");
  trc.insertEndSection();
  ConnGroup* group = nullptr;
  {
    // Lookup and insertion share one lock, so two threads asking for a new target cannot create
    // two groups. The group pointer stays usable after unlocking because groups are deleted only
    // in the manager's destructor.
    ipc::ScopedLock lock(m_Lock);
    std::map<_ConnKey, ConnGroup*>::iterator found = m_Groups.find(key);
    if (found == m_Groups.end()) {
      trc << trace::debug << "Target unkown yet - create new target...";
      group = new ConnGroup();
      m_Groups.emplace(key, group);
    } else {
      trc << trace::debug << "Target known - reusing target...";
      group = found->second;
    }
    trc.insertEndSection();
  }
  // The manager lock is never held while a group works or waits.
  return group->getConnection(config, host, port, secure, context, m_Mux, m_MaxPerTarget,
                              timeoutMs);
}

void httpConnMgr::releaseConnection(managedHttpConnection* conn, bool reusable) {
  if (conn == nullptr) return;
  // The connection knows its group, so neither the map nor the manager lock is needed. The caller
  // must not touch conn afterwards: it is either deleted or free to be handed to another thread.
  conn->getGroup()->release(conn, reusable);
}

httpConnMgr::ConnGroup* httpConnMgr::findGroup(const char* host, const char* port,
                                               bool secure) {
  ipc::ScopedLock lock(m_Lock);
  const std::map<_ConnKey, ConnGroup*>::iterator found =
      m_Groups.find(_ConnKey{host ? host : "", port ? port : "", secure});
  // Unlike getConnection(), a lookup here does not create the group.
  return found == m_Groups.end() ? nullptr : found->second;
}

// ---- group ----------------------------------------------------------------------

httpConnMgr::ConnGroup::ConnGroup() : m_Waiters(0) {}

httpConnMgr::ConnGroup::~ConnGroup() {
  // The list may hold null entries left by release(); deleting null does nothing.
  for (managedHttpConnection* conn : m_Idle) delete conn;
  m_Idle.clear();
  // By contract no request outlives its client; whatever is still marked
  // as in use is nobody's any more and would otherwise keep its socket.
  for (managedHttpConnection* conn : m_Used) delete conn;
  m_Used.clear();
}

size_t httpConnMgr::ConnGroup::usedCount() {
  ipc::ScopedLock lock(m_UsedLock);
  return m_Used.size();
}

size_t httpConnMgr::ConnGroup::idleCount() {
  std::lock_guard<std::mutex> lock(m_IdleLock);
  size_t n = 0;
  // Null entries only announce a freed place and are not connections, so they are left out of the
  // count.
  for (managedHttpConnection* conn : m_Idle)
    if (conn != nullptr) ++n;
  return n;
}

void httpConnMgr::ConnGroup::markUsed(managedHttpConnection* conn) {
  // createIfBelow() calls this while holding the same lock, so m_UsedLock has to let its owner
  // enter again.
  ipc::ScopedLock lock(m_UsedLock);
  if (!m_Used.insert(conn).second) {
    trace::Trace trc("httpConnMgr::ConnGroup", "getConnection", kSource, __LINE__);
    trc << trace::exception << groupLine(this) << "returns "
        << traceRef("managedHttpConnection", conn) << " was already in the used set";
  }
}

managedHttpConnection* httpConnMgr::ConnGroup::takeIdle(bool& had) {
  std::lock_guard<std::mutex> lock(m_IdleLock);
  // The flag tells an empty list from a null entry, as the returned pointer is null in both cases.
  had = !m_Idle.empty();
  if (!had) return nullptr;
  managedHttpConnection* conn = m_Idle.front();
  m_Idle.pop_front();
  return conn;
}

managedHttpConnection* httpConnMgr::ConnGroup::reuse(managedHttpConnection* conn,
                                                     const base::SecContext* context) {
  trace::Trace trc("httpConnMgr::ConnGroup", "getConnection", kSource, __LINE__);
  // A null entry means that a connection was destroyed and its place is free; returning null sends
  // the caller on to createIfBelow().
  if (conn == nullptr) {
    trc << trace::warn << "Null connection was returned - going to create new connections...";
    return nullptr;
  }
  // Contexts are compared by address. A connection set up under another context must not serve
  // this caller. It already left m_Idle and is not in m_Used, so deleting it needs no further
  // bookkeeping.
  if (conn->getSocket().getContext() != context) {
    trc << trace::verbose << groupLine(this) << "Security context for connection "
        << traceRef("managedHttpConnection", conn) << " has changed - destroying connection...";
    delete conn;
    return nullptr;
  }
  // Only the connection is closed, the object is still handed out, so the caller must be ready to
  // receive one that is not open.
  if (conn->closeIfStale()) {
    trc << trace::verbose << groupLine(this) << traceRef("managedHttpConnection", conn)
        << " was closed by the peer while idle - reopening it";
    trc.insertEndSection();
  }
  trc << trace::verbose << groupLine(this) << "returns "
      << traceRef("managedHttpConnection", conn) << " for reuse";
  trc.insertEndSection();
  markUsed(conn);
  return conn;
}

managedHttpConnection* httpConnMgr::ConnGroup::createIfBelow(
    const httpConfiguration& config, const char* host, const char* port, bool secure,
    const base::SecContext* context, base::INetMux* mux, unsigned int maxPerTarget) {
  // Held across the check and the creation, so two callers cannot both pass.
  ipc::ScopedLock lock(m_UsedLock);
  // Zero means no limit. With a limit of 4, three connections in use allow a fourth and four give
  // null. Idle connections are not counted.
  if (maxPerTarget != 0 && m_Used.size() >= maxPerTarget) return nullptr;
  // Through a proxy the connection leads to the proxy in plain TCP; TLS to
  // the target follows the proxy's CONNECT.
  const bool proxied = !config.proxyHost.empty();
  // The group remains that of the target even when the connection leads to the proxy, so a tunnel
  // is reused for its own target only. The connection keeps the address of config, which must
  // therefore outlive it.
  managedHttpConnection* conn = new managedHttpConnection(
      config, proxied ? config.proxyHost.c_str() : host,
      proxied ? config.proxyPort.c_str() : port, proxied ? false : secure, context, mux, this);
  trace::Trace trc("httpConnMgr::ConnGroup", "getConnection", kSource, __LINE__);
  trc << trace::verbose << groupLine(this) << "created "
      << traceRef("managedHttpConnection", conn) << " for use";
  trc.insertEndSection();
  // Registered before the lock is released, so the next caller's limit check already counts this
  // connection.
  markUsed(conn);
  return conn;
}

bool httpConnMgr::ConnGroup::waitForEntry(
    unsigned int timeoutMs, const std::chrono::steady_clock::time_point& deadline) {
  std::unique_lock<std::mutex> lock(m_IdleLock);
  const auto arrived = [this] { return !m_Idle.empty(); };
  // Tested before the time-out, so an entry already queued is found even with timeoutMs 0. The
  // entry is not taken here; another thread may get it first, which is why the caller loops.
  if (arrived()) return true;
  if (timeoutMs == 0) return false;
  // Changed under m_IdleLock, the lock under which release() reads it to decide whether a null
  // entry should be queued.
  ++m_Waiters;
  bool got = true;
  // The predicate filters out spurious wake-ups. When the deadline passes, wait_until returns its
  // final value, so an entry that arrived at the last moment still counts.
  if (timeoutMs == kNoLimit)
    m_IdleCond.wait(lock, arrived);
  else
    got = m_IdleCond.wait_until(lock, deadline, arrived);
  --m_Waiters;
  return got;
}

managedHttpConnection* httpConnMgr::ConnGroup::getConnection(
    const httpConfiguration& config, const char* host, const char* port, bool secure,
    const base::SecContext* context, base::INetMux* mux, unsigned int maxPerTarget,
    unsigned int timeoutMs) {
  // One deadline for the whole call: a connection of another context that
  // comes back does not start the waiting anew.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Each round tries reuse, then creation, then waiting. With a time-out of 1000 ms, a caller
  // woken after 600 ms whose entry was taken by another thread has about 400 ms left for its next
  // wait.
  for (;;) {
    bool had = false;
    managedHttpConnection* idle = takeIdle(had);
    if (had) {
      {
        trace::Trace trc("httpConnMgr::ConnGroup", "getConnection", kSource, __LINE__);
        trc << trace::debug << "Waiting for free connection to be reused...";
      }
      // Null, from a freed place or a context mismatch, is no failure: the round goes on to
      // creation.
      managedHttpConnection* conn = reuse(idle, context);
      if (conn != nullptr) return conn;
    }
    {
      trace::Trace trc("httpConnMgr::ConnGroup", "getConnection", kSource, __LINE__);
      trc << trace::debug << "No free connections available for reuse";
    }
    managedHttpConnection* created =
        createIfBelow(config, host, port, secure, context, mux, maxPerTarget);
    if (created != nullptr) return created;
    trace::Trace trc("httpConnMgr::ConnGroup", "getConnection", kSource, __LINE__);
    trc << trace::warn << "Max. Number of " << maxPerTarget
        << " connections per target exceeded - must wait " << timeoutMs
        << "ms on connection being released ";
    trc.insertEndSection();
    // Null goes back to the caller when the time is used up, or at once when timeoutMs is 0 and
    // nothing is queued.
    if (!waitForEntry(timeoutMs, deadline)) {
      trc << trace::warn << groupLine(this) << "No free connection found after waiting "
          << timeoutMs << "ms";
      return nullptr;
    }
  }
}

void httpConnMgr::ConnGroup::release(managedHttpConnection* conn, bool reusable) {
  {
    // The place is freed before a waiter is woken, otherwise its createIfBelow() would still find
    // the limit reached. This lock ends before m_IdleLock is taken; the group does not hold both
    // together, so they need no fixed order.
    ipc::ScopedLock lock(m_UsedLock);
    m_Used.erase(conn);
  }
  // Deleting outside both locks keeps a slow close from holding up other threads. It must follow
  // the erase, since a new connection could get the same address and then be erased in its place.
  if (!reusable) delete conn;
  std::lock_guard<std::mutex> lock(m_IdleLock);
  // Suppose the limit is 4, all are in use, one caller waits and a connection comes back not
  // reusable. m_Used falls to 3, a null entry is queued, and the waiter takes it and creates the
  // fourth connection.
  if (reusable) {
    // The freshest connection is the likeliest to be still alive.
    m_Idle.push_front(conn);
  } else if (m_Waiters > 0) {
    // Announces the freed place to a waiter, which then creates.
    m_Idle.push_back(nullptr);
  } else {
    return;
  }
  // One entry was added, so waking one waiter is enough.
  m_IdleCond.notify_one();
}

// ---- managed connection -------------------------------------------------

managedHttpConnection::managedHttpConnection(const httpConfiguration& config, const char* host,
                                             const char* port, bool secure,
                                             const base::SecContext* context,
                                             base::INetMux* mux, httpConnMgr::ConnGroup* group)
    : httpConnection(config, host, port, secure, context, mux), m_Group(group) {
  trace::Trace trc("managedHttpConnection", "managedHttpConnection", kSource, __LINE__);
  trc << trace::verbose << traceRef("managedHttpConnection", this) << " uses "
      << traceRef("httpConnMgr::ConnGroup", group);
}

managedHttpConnection::~managedHttpConnection() {}

bool managedHttpConnection::closeIfStale() {
  const int fd = m_Socket.getDescriptor();
  // A connection that is already closed has nothing to check and is not reported as stale.
  if (!isOpen() || fd < 0) return false;
  // Bytes already received before a request is sent are no answer to it:
  // whether buffered here, inside the TLS session or on the socket, they
  // come from a response that lied about its length.
  const SSL* ssl = m_Socket.getSSL();
  // These bytes have already left the socket, so poll() below could not see them.
  const bool buffered = m_Pos < m_Fill || (ssl != nullptr && SSL_pending(ssl) > 0);
  pollfd p{fd, POLLIN, 0};
  // The zero time-out makes poll() return at once, and only a result of 0, nothing to read and no
  // error, keeps the connection. The peer's close shows up as readable, and a failing poll() gives
  // -1; both lead to closing.
  if (!buffered && ::poll(&p, 1, 0) == 0) return false;
  close();
  return true;
}

}  // namespace inet
}  // namespace pal
}  // namespace tavi
