// Sockets, socket addresses, name resolution and the poll set.
//
// Every failure is thrown as palException with a 609xx code mapped from the
// failing call's errno (or the resolver's result), which it keeps as OS result.
// Operations that cannot complete on a non-blocking socket return cReqRead or
// cReqWrite; the caller waits and calls the same operation again.
#ifndef TAVI_PAL_UNIX_UXINETSOCK_H
#define TAVI_PAL_UNIX_UXINETSOCK_H

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pal/inetrequest.h"

namespace tavi {
namespace pal {
namespace ipc {
class Process;
}  // namespace ipc

namespace trace {
class Trace;
}  // namespace trace

namespace inet {
namespace base {

// Values handed to the system unchanged.
enum eFamily : int32_t { cUnspec = 0, cIP4 = 2, cNetBios = 4, cIP6 = 10, cIRDA = 23 };
enum eSockType : int32_t {
  cAnyType = 0,
  cStream = 1,
  cDgram = 2,
  cRaw = 3,
  cRdm = 4,
  cSeqPacket = 5,
};
enum eProtocol : int32_t { cAnyProt = 0, cTCP = 6, cUDP = 17 };
// Resolver hint bits; they combine.
enum eFlags : int32_t { cNone = 0, cPassive = 1, cCanonName = 2, cNumericHost = 4 };
enum eShutdown : int32_t { cReceive = 0, cSend = 1, cBoth = 2 };
// The flags word of the send or receive call; 0 is the plain call.
enum eSendOption : int32_t { cSendPlain = 0 };
enum eRecvOption : int32_t { cRecvPlain = 0 };

// A socket handed to another process: on this platform just the descriptor.
struct INetSockTransfer {
  int descriptor = -1;
};

// One IPv4 or IPv6 socket address, port in network byte order.
class SockAddr {
 public:
  SockAddr();

  // The numeric text of the address, kept in this object; null (with a WARN
  // record) for a family other than IPv4 and IPv6.
  const char* getIP() const;

  int getFamily() const { return m_Addr.sa.sa_family; }
  // The port in host byte order; 0 for another family.
  unsigned short getPort() const;

  sockaddr* addr() { return &m_Addr.sa; }
  const sockaddr* addr() const { return &m_Addr.sa; }
  static constexpr socklen_t capacity() { return sizeof(sockaddr_in6); }

  // Replaces the address with len bytes from the system and drops the text.
  void assign(const sockaddr* sa, socklen_t len);
  void setFamily(int family);
  void clearText() { m_Text[0] = '\0'; }

 private:
  union {
    sockaddr sa;
    sockaddr_in in4;
    sockaddr_in6 in6;
  } m_Addr;
  mutable char m_Text[46];
};

// The result list of one name resolution with a current entry.
class AddrInfo {
 public:
  AddrInfo();
  ~AddrInfo();
  AddrInfo(const AddrInfo&) = delete;
  AddrInfo& operator=(const AddrInfo&) = delete;

  // Resolves node and service (either may be null) with the values as the
  // resolver's hints. On success the first entry is current; on failure the
  // object is left unresolved.
  void resolve(const char* node, const char* service, eFlags flags, eFamily family,
               eSockType type, eProtocol protocol);

  // Copies the current entry's address; nothing without a current entry.
  void getSockAddress(SockAddr& out) const;

  bool isResolved() const { return m_Resolved; }
  const addrinfo* getCurrent() const { return m_Current; }
  // The first entry of the list; null when unresolved.
  const addrinfo* getFirst() const { return m_List; }
  // A caller trying the next address passes getCurrent()->ai_next.
  void setCurrent(const addrinfo* entry) { m_Current = entry; }

  static void dumpResolveInfo(trace::Trace& trc, const char* node, const char* service,
                              const addrinfo& hints);

 private:
  void freeList();

  addrinfo* m_List;
  const addrinfo* m_Current;
  bool m_Resolved;
};

// One operating-system socket. Not copyable: it owns its descriptor.
class INetSock {
 public:
  INetSock();
  INetSock(const INetSock&) = delete;
  INetSock& operator=(const INetSock&) = delete;

  virtual bool operator<(const INetSock& other) const;
  // Opens the socket close-on-exec. The caller closes an earlier descriptor first.
  virtual bool create(eFamily family, eSockType type, eProtocol protocol);
  virtual bool create(const INetSockTransfer& transfer);
  virtual bool duplicate(const ipc::Process& process, INetSockTransfer& transfer) const;
  // Never thrown; the descriptor is given up whatever the system reports.
  virtual async::eRequest close();
  // Turns keep-alive on, then shuts the given direction down.
  virtual async::eRequest shutdown(eShutdown how);
  virtual async::eRequest accept(INetSock& newSock, SockAddr& peer);
  virtual async::eRequest connect(const AddrInfo& addr);
  // length: bytes offered on entry, bytes taken on return. Never raises SIGPIPE.
  virtual async::eRequest send(const void* buffer, int* length, eSendOption option);
  // length: room on entry, bytes read on return (0 at the end of the stream).
  virtual async::eRequest recv(void* buffer, int* length, eRecvOption option);
  virtual async::eRequest sendto(const void* buffer, int* length, eSendOption option,
                                 const SockAddr& to);
  virtual async::eRequest recvfrom(void* buffer, int* length, eRecvOption option,
                                   SockAddr& from);
  // Derived sockets (TLS) are destroyed through base pointers.
  virtual ~INetSock();

  void setNoneBlockingMode();
  void getPeerName(SockAddr& out) const;
  void getSockName(SockAddr& out) const;
  // Throws the socket's pending error, e.g. a connection attempt that failed.
  void checkSocket() const;

  int getDescriptor() const { return m_Socket; }
  eFamily getFamily() const { return m_Family; }
  eSockType getType() const { return m_Type; }
  eProtocol getProtocol() const { return m_Protocol; }

 protected:
  // Throws cERR_INET_NOTSOCK naming the operation when there is no descriptor.
  void requireSocket(const char* method, const char* text) const;

  int m_Socket;
  eFamily m_Family;
  eSockType m_Type;
  eProtocol m_Protocol;
};

// A small poll set, built on the stack to wait for a few descriptors.
class MPSet {
 public:
  MPSet();

  // ORs events into the entry of fd, appending one for a new descriptor.
  void setEvent(int fd, short events);
  // cReqDone when a descriptor is ready, cReqTimeout when the time ran out or
  // a signal interrupted a finite wait. 0xFFFFFFFF waits without limit.
  async::eRequest select(unsigned int timeoutMs);
  void clear();

  void setRead(int fd);
  void setWrite(int fd);
  void setExcept(int fd);
  // Before a select: whether the event was asked; after it: whether it came.
  bool isReadSet(int fd) const;
  bool isWriteSet(int fd) const;
  bool isExceptSet(int fd) const;

 private:
  const pollfd* find(int fd) const;
  bool isSet(int fd, short asked, short reported) const;

  std::vector<pollfd> m_Polls;
  std::vector<int> m_Fds;
  int32_t m_ReadCount;
  int32_t m_WriteCount;
  int32_t m_ExceptCount;
  bool m_Polled;
};

}  // namespace base
}  // namespace inet
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_UNIX_UXINETSOCK_H
