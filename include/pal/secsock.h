// TLS client connections over OpenSSL: the shared context with the trusted
// CA certificates, and a socket that runs the handshake, TLS records and the
// closing alert over the same non-blocking descriptor as INetSock.
//
// Verification is left at the library's default: the handshake completes
// whatever the server's certificate is, and the caller judges the result
// (SSL_get_verify_result on getSSL()) before it sends anything.
#ifndef TAVI_PAL_SECSOCK_H
#define TAVI_PAL_SECSOCK_H

#include <openssl/ssl.h>

#include <string>

#include "pal/refcount.h"
#include "pal/unix/uxinetsock.h"

namespace tavi {
namespace pal {
namespace inet {
namespace base {

// One TLS client context, shared by counted reference. Built with count 0;
// the creator takes the first reference and the last release deletes it.
class SecContext {
 public:
  SecContext();
  SecContext(const SecContext&) = delete;
  SecContext& operator=(const SecContext&) = delete;

  // Loads the trusted certificates; a null or empty argument counts as absent.
  void loadCACertificate(const char* caFile, const char* caPath);
  // The same from a file already opened (and checked) by the caller; name
  // is what the traces and getCAFile show.
  void loadCACertificateFd(int fd, const char* name);

  // Holders take and give back references through this. The context is only
  // read once set up, so a const pointer may still hold a reference.
  ipc::refCount<SecContext>& refCount() const { return m_RefCount; }

  SSL_CTX* getCTX() const { return m_Ctx; }
  const std::string& getCAFile() const { return m_CAFile; }
  const std::string& getCAPath() const { return m_CAPath; }

 private:
  friend class ipc::refCount<SecContext>;
  ~SecContext();

  const SSL_METHOD* m_Method;
  SSL_CTX* m_Ctx;
  std::string m_Text1;
  std::string m_Text2;
  std::string m_CAPath;
  std::string m_CAFile;
  mutable ipc::refCount<SecContext> m_RefCount;
};

class SecINetLib {
 public:
  // Traces the library's version and directory and clears its error queue;
  // OpenSSL 3 initialises itself on first use.
  static void initLib();
};

// A socket with an optional TLS connection on top. Until attach2TLS it is a
// plain socket. The order to open one: create, attach2TLS, setSNIName,
// setNoneBlockingMode, then connect until cReqDone.
// Like the plain send, no TLS call raises SIGPIPE: a gone peer is an error.
class SecINetSock : public INetSock {
 public:
  // Takes a reference on the context when it is not null.
  explicit SecINetSock(const SecContext* context);
  ~SecINetSock() override;

  async::eRequest shutdown(eShutdown how) override;
  async::eRequest connect(const AddrInfo& addr) override;
  async::eRequest send(const void* buffer, int* length, eSendOption option) override;
  async::eRequest recv(void* buffer, int* length, eRecvOption option) override;
  async::eRequest sendto(const void* buffer, int* length, eSendOption option,
                         const SockAddr& to) override;
  async::eRequest recvfrom(void* buffer, int* length, eRecvOption option,
                           SockAddr& from) override;

  virtual bool operator<(const SecINetSock& other) const;
  // Sends the closing alert, frees the TLS connection and closes the
  // descriptor. Without force, an alert that cannot be written yet gives
  // cReqWrite and keeps everything for the next call.
  virtual async::eRequest close(bool force);
  // The new socket is marked server side and is not attached.
  virtual async::eRequest accept(SecINetSock& newSock, SockAddr& peer);
  using INetSock::accept;
  // The plain close: frees the TLS connection without a closing alert, then
  // closes the descriptor, so no TLS object outlives the descriptor it uses.
  async::eRequest close() override;

  // Creates the TLS connection on the open descriptor; nothing when attached.
  void attach2TLS();
  // Sets the server name sent in the handshake and the host name the server's
  // certificate must carry, both to host alone; the port never enters it.
  // An address (IPv6 bare or in brackets) is sent as no name and checked
  // against the certificate's addresses.
  void setSNIName(const char* host, const char* port);
  // Runs the client handshake on a socket connected already (a proxy tunnel).
  async::eRequest upgrade2TLS();

  // Read access for the caller that judges the peer after the handshake;
  // null on a plain socket.
  SSL* getSSL() const { return m_SSL; }
  bool isAttached() const { return m_Attached; }
  bool isServerSide() const { return m_ServerSide; }
  bool isShutdownPending() const { return m_ShutdownPending; }
  const SecContext* getContext() const { return m_Context; }

 private:
  // Sends the closing alert once; cReqWrite when it must wait (and may).
  async::eRequest sendCloseNotify(const char* method, bool mayWait);
  void freeSSL();
  // Frees, without writing, a TLS object whose descriptor is no longer this
  // socket's (closed, perhaps reused); true when it did.
  bool dropStaleSSL();

  SSL* m_SSL;
  const SecContext* m_Context;
  bool m_Attached;
  bool m_ServerSide;
  bool m_ShutdownPending;
};

}  // namespace base
}  // namespace inet
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_SECSOCK_H
