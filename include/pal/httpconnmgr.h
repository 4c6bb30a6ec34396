// The HTTP client's connection pool: one group of connections per target
// (host, port, secure flag). A group reuses an idle connection made with the
// same TLS context, creates one while fewer than the maximum are in use, and
// otherwise waits, up to a time-out, for one to be handed back.
//
// A connection handed out stays the caller's until it gives it back with
// releaseConnection: an operation does so when it ends, so a client never
// waits for ever on connections that nobody uses any more.
#ifndef TAVI_PAL_HTTPCONNMGR_H
#define TAVI_PAL_HTTPCONNMGR_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "pal/httpconnection.h"
#include "pal/threadmutex.h"

namespace tavi {
namespace pal {
namespace inet {

class managedHttpConnection;

class httpConnMgr {
 public:
  class ConnGroup;

  struct _ConnKey {
    std::string m_Host;
    std::string m_Port;
    bool m_Secure;
    bool operator<(const _ConnKey& other) const;
  };

  // maxPerTarget 0 sets no limit; mux is the client's and is not owned.
  httpConnMgr(unsigned int maxPerTarget, base::INetMux* mux);
  // Deletes every group with all its connections, idle or not.
  ~httpConnMgr();
  httpConnMgr(const httpConnMgr&) = delete;
  httpConnMgr& operator=(const httpConnMgr&) = delete;

  // A connection now in use for the target, or null when none could be had
  // within timeoutMs (0 no waiting, 0xFFFFFFFF no limit). Not opened yet.
  managedHttpConnection* getConnection(const httpConfiguration& config, const char* host,
                                       const char* port, bool secure,
                                       const base::SecContext* context, unsigned int timeoutMs);
  // Gives a connection back: a reusable one (open, its last response read to
  // the end) waits in its group for the next request, any other is deleted.
  void releaseConnection(managedHttpConnection* conn, bool reusable);

  // The group of a target, null when it was never asked for.
  ConnGroup* findGroup(const char* host, const char* port, bool secure);
  unsigned int getMaxPerTarget() const { return m_MaxPerTarget; }

 private:
  std::map<_ConnKey, ConnGroup*> m_Groups;
  ipc::ThreadMutex m_Lock;
  unsigned int m_MaxPerTarget;
  base::INetMux* m_Mux;
};

class httpConnMgr::ConnGroup {
 public:
  ConnGroup();
  ~ConnGroup();
  ConnGroup(const ConnGroup&) = delete;
  ConnGroup& operator=(const ConnGroup&) = delete;

  managedHttpConnection* getConnection(const httpConfiguration& config, const char* host,
                                       const char* port, bool secure,
                                       const base::SecContext* context, base::INetMux* mux,
                                       unsigned int maxPerTarget, unsigned int timeoutMs);
  void release(managedHttpConnection* conn, bool reusable);

  size_t usedCount();
  size_t idleCount();

 private:
  // The front idle entry if there is one; had tells whether there was.
  managedHttpConnection* takeIdle(bool& had);
  // Decides over one idle entry: the connection to reuse, or null after
  // dropping what cannot be reused.
  managedHttpConnection* reuse(managedHttpConnection* conn, const base::SecContext* context);
  managedHttpConnection* createIfBelow(const httpConfiguration& config, const char* host,
                                       const char* port, bool secure,
                                       const base::SecContext* context, base::INetMux* mux,
                                       unsigned int maxPerTarget);
  // Waits until an entry arrives; false when the deadline passes first.
  bool waitForEntry(unsigned int timeoutMs,
                    const std::chrono::steady_clock::time_point& deadline);
  void markUsed(managedHttpConnection* conn);

  std::deque<managedHttpConnection*> m_Idle;
  std::mutex m_IdleLock;
  std::condition_variable m_IdleCond;
  std::set<managedHttpConnection*> m_Used;
  ipc::ThreadMutex m_UsedLock;
  // Callers waiting on the condition; a deleted connection frees a place
  // for them, which a null idle entry announces.
  uint32_t m_Waiters;
};

class managedHttpConnection : public httpConnection {
 public:
  managedHttpConnection(const httpConfiguration& config, const char* host, const char* port,
                        bool secure, const base::SecContext* context, base::INetMux* mux,
                        httpConnMgr::ConnGroup* group);
  ~managedHttpConnection() override;

  httpConnMgr::ConnGroup* getGroup() const { return m_Group; }

 private:
  httpConnMgr::ConnGroup* m_Group;
};

}  // namespace inet
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_HTTPCONNMGR_H
