// httpConnection: the multiplexer registration lives and dies with it.
#include "pal/httpconnection.h"

namespace tavi {
namespace pal {
namespace inet {

httpConnection::httpConnection(const httpConfiguration& config, const char* host,
                               const char* port, bool secure, const base::SecContext* context,
                               base::INetMux* mux)
    : inetStreamConn(host, port, secure, context),
      m_Config(&config),
      m_Mux(mux),
      m_MuxContext(mux != nullptr ? mux->create(&m_Socket) : nullptr) {
  // A body in small chunks is read as short pieces; with room for several
  // chunks one receive serves many of them, framing included.
  setBufferSize(cReadBufferSize);
}

httpConnection::~httpConnection() {
  if (m_Mux != nullptr && m_MuxContext != nullptr) m_Mux->release(m_MuxContext);
  m_MuxContext = nullptr;
}

}  // namespace inet
}  // namespace pal
}  // namespace tavi
