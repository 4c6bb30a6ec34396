// What an HTTP client is configured with: the proxy it goes through.
#ifndef TAVI_PAL_HTTPCONFIGURATION_H
#define TAVI_PAL_HTTPCONFIGURATION_H

#include <string>

namespace tavi {
namespace pal {
namespace inet {

class httpConfiguration {
 public:
  // Host name or address of the proxy; empty when no proxy is used.
  std::string proxyHost;
  // Its port, as text.
  std::string proxyPort;
};

}  // namespace inet
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_HTTPCONFIGURATION_H
