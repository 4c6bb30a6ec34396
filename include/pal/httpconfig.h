// What an HTTP client is configured with: the proxy through which it
// reaches every server, or none when the proxy host is empty.
#ifndef TAVI_PAL_HTTPCONFIG_H
#define TAVI_PAL_HTTPCONFIG_H

#include <string>

namespace tavi {
namespace pal {
namespace inet {

class httpConfiguration {
 public:
  bool usesProxy() const { return !m_ProxyHost.empty(); }

  std::string m_ProxyHost;
  std::string m_ProxyPort;
};

}  // namespace inet
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_HTTPCONFIG_H
