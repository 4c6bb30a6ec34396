// The proxy text of the client: "host:port" or "[v6-address]:port". A text
// that names no usable proxy is refused, never taken as no proxy: a user who
// names one must not get a direct connection.
#include <string>

#include "pal/httpconfiguration.h"
#include "pal/palexception.h"
#include "pal/unix/uxinetlib.h"
#include "pmutil.h"
#include "tavipmlib.h"

namespace {

// A port is decimal digits alone, from 1 to 65535.
bool isPort(const std::string& text) {
  if (text.empty()) return false;
  unsigned long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
    if (value > 65535) return false;
  }
  return value != 0;
}

// Cuts text into host and port text; false when it has not the form.
// An IPv6 address needs its brackets: its own colons would otherwise be
// taken for the one before the port.
bool splitHostPort(const std::string& text, std::string& host, std::string& port) {
  size_t colon = 0;
  if (!text.empty() && text[0] == '[') {
    const size_t close = text.find(']');
    std::string address;
    if (close == std::string::npos ||
        !tavi::pal::inet::base::INetLib::isAddressLiteral(text.substr(0, close + 1), address) ||
        address.find(':') == std::string::npos)
      return false;
    colon = close + 1;
    if (colon >= text.size() || text[colon] != ':') return false;
  } else {
    colon = text.find(':');
    if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) return false;
  }
  host = text.substr(0, colon);
  // Leading blanks are no part of a port.
  port = text.substr(colon + 1);
  pmUtil::dropLeadingBlanks(port);
  return !host.empty();
}

}  // namespace

unsigned taviPMLib::setHttpProxy(tavi::pal::inet::httpConfiguration& config, const char* proxy) {
  config.proxyHost.clear();
  config.proxyPort.clear();
  if (proxy == nullptr || *proxy == '\0') return 0;
  std::string text = proxy, host, port;
  pmUtil::dropLeadingBlanks(text);
  if (!splitHostPort(text, host, port) || !isPort(port))
    return static_cast<unsigned>(tavi::pal::cERR_HTTP_NOHOST);
  config.proxyHost = host;
  config.proxyPort = port;
  return 0;
}
