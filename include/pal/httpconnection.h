// A stream connection of the HTTP client: it knows the client's
// configuration and is registered with the client's multiplexer for as long
// as it lives.
#ifndef TAVI_PAL_HTTPCONNECTION_H
#define TAVI_PAL_HTTPCONNECTION_H

#include "pal/httpconfiguration.h"
#include "pal/inetconn.h"
#include "pal/unix/uxinetmux.h"

namespace tavi {
namespace pal {
namespace inet {

class httpConnection : public inetStreamConn {
 public:
  // Registers the socket with mux when there is one; a null mux, or a full
  // one, leaves the connection unregistered.
  httpConnection(const httpConfiguration& config, const char* host, const char* port,
                 bool secure, const base::SecContext* context, base::INetMux* mux);
  ~httpConnection() override;

  // The read buffer: reads below half of it are served from it.
  static constexpr size_t cReadBufferSize = 16384;

  const httpConfiguration& getConfiguration() const { return *m_Config; }
  base::INetMuxIf::tINetMuxContext* getMuxContext() const { return m_MuxContext; }

 protected:
  const httpConfiguration* m_Config;
  base::INetMux* m_Mux;
  base::INetMuxIf::tINetMuxContext* m_MuxContext;
};

}  // namespace inet
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_HTTPCONNECTION_H
