// INetMux: picks the multiplexer implementation and forwards to it.
#include "pal/unix/uxinetmux.h"

#include "pal/trace.h"

namespace tavi {
namespace pal {
namespace inet {
namespace base {

namespace {

INetMuxIf* makeImpl(unsigned long maxConns, INetMuxIf::eImpl impl, unsigned int timeout,
                    const char** label) {
  switch (impl) {
    case INetMuxIf::cImplPoll:
      *label = "Using Poll Multiplexer with ";
      return new uxInetMuxPoll(maxConns, timeout);
    case INetMuxIf::cImplSelect:
      *label = "Using Select Multiplexer with ";
      return new uxINetMuxSelect(maxConns, timeout);
    // cImplDefault and cImplEvent both land here, as does any value outside the enum. maxConns is
    // not passed on, because this flavour has no table to size.
    default:
      *label = "Using Event Multiplexer with ";
      return new uxINetMuxEvent(timeout);
  }
}

}  // namespace

INetMux::INetMux(unsigned long maxConns, INetMuxIf::eImpl impl, unsigned int timeout)
    : m_Impl(nullptr) {
  TAVI_TRACE(trc, "INetMux", "INetMux");
  const char* label = "";
  m_Impl = makeImpl(maxConns, impl, timeout, &label);
  // The limit in force can differ from the request: the event flavour reports 0 whatever maxConns
  // was, while poll asked for 10 reports 10.
  trc << trace::info << label << m_Impl->getMaxConns() << " max. Connections (req. were "
      << maxConns << ") and Timeout set to: " << timeout;
  trc.insertEndSection();
}

// m_Impl has one owner, as copying is deleted; the virtual destructor of INetMuxIf runs the right
// cleanup.
INetMux::~INetMux() { delete m_Impl; }

}  // namespace base
}  // namespace inet
}  // namespace pal
}  // namespace tavi
