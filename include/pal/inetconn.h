// One buffered client connection, plain or TLS, opened step by step over
// every address its host resolves to, read through a small buffer and
// written straight to the socket.
//
// The non-blocking road: asyncInit, then asyncOpen until cReqDone (waiting on
// getSocket().getDescriptor() whenever it answers cReqRead or cReqWrite),
// then asyncWrite, asyncRecvLine and asyncRead, then close.
#ifndef TAVI_PAL_INETCONN_H
#define TAVI_PAL_INETCONN_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "pal/inetstreamif.h"
#include "pal/palexception.h"
#include "pal/secsock.h"

namespace tavi {
namespace pal {
namespace inet {

class inetStreamConn : public base::inetAsyncIOStreamIf {
 public:
  // A null host or port leaves the text empty; the context may be null for a
  // plain connection and gets one more reference otherwise.
  inetStreamConn(const char* host, const char* port, bool secure,
                 const base::SecContext* context);
  inetStreamConn(const inetStreamConn&) = delete;
  inetStreamConn& operator=(const inetStreamConn&) = delete;

  const char* getIPeerInfo() const override;
  async::eRequest asyncRead(unsigned char* buffer, int* length) override;
  // Does not close: the socket's own destructor ends the session.
  ~inetStreamConn() override;
  // Synchronous open with the connection's time-out.
  virtual bool open();
  // Open and no end of stream seen.
  virtual bool isOpen() const;
  async::eRequest shutdown(base::eShutdown how) override;
  // Graceful, forced when that would block; never fails, returns true.
  virtual bool close();
  virtual const char* getHost() const;
  virtual const char* getPort() const;
  virtual bool isSecure() const;
  async::eRequest asyncWrite(const void* buffer, int* length) override;
  // Synchronous: fewer than count bytes only at the end of the stream.
  virtual unsigned long read(unsigned char* buffer, unsigned long count);
  // Synchronous line read; false at the end of the stream.
  virtual bool recvLine(std::string& line, unsigned long* maxLength);
  const char* getOPeerInfo() const override;

  // Prepares a connection that is not open: resolves once, creates the
  // socket for the first address, attaches TLS with the server name when
  // secure, and makes it non-blocking.
  void asyncInit();
  // One non-blocking step of opening; moves on to the next address when one
  // fails and throws the last failure when none is left.
  async::eRequest asyncOpen();
  // Bytes received and not yet read: a protocol switch (TLS after CONNECT)
  // must start with none.
  size_t bufferedInput() const { return m_Fill > m_Pos ? m_Fill - m_Pos : 0; }
  size_t peekBuffered(const unsigned char** data) override;
  void takeBuffered(size_t count) override;
  // Puts bytes just read back in front of the buffer.
  bool rewind(const void* data, unsigned long length);

  // The connection's users wait on its descriptor and read its TLS state.
  base::SecINetSock& getSocket() { return m_Socket; }
  const base::SecINetSock& getSocket() const { return m_Socket; }
  const palException& getLastError() const { return m_LastError; }

 protected:
  // Resolves the host (an IPv6 literal without its brackets) and the port.
  void resolveHost();
  // Closes the old socket for good and prepares a new one for entry.
  void prepareSocket(const addrinfo* entry);
  // The connect step of asyncOpen and open: cReqDone once connected.
  async::eRequest connectStep();
  void setConnected();
  void traceRetry(const char* retryText);
  void waitSocket(async::eRequest why, const char* method, const char* timeoutText);
  async::eRequest receive(unsigned char* into, int* length);
  // Replaces the read buffer by one of size bytes; only before the first
  // read, while it holds nothing.
  void setBufferSize(size_t size);

  std::string m_Host;
  std::string m_Port;
  base::SecINetSock m_Socket;
  base::AddrInfo m_Addresses;
  std::string m_PeerInfo;
  std::string m_LocalInfo;
  bool m_Open;
  bool m_Secure;
  uint32_t m_TimeoutMs;
  size_t m_BufferSize;
  unsigned char* m_Buffer;
  size_t m_Pos;
  size_t m_Fill;
  bool m_EndOfStream;
  palException m_LastError;
};

}  // namespace inet
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_INETCONN_H
