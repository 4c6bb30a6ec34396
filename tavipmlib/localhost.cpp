// The name and domain of the machine the library runs on, for the host
// parameters of packages and the names of server certificates.
#include <arpa/inet.h>
#include <netdb.h>

#include <string>

#include "pal/palexception.h"
#include "pal/trace.h"
#include "pal/unix/uxinetlib.h"
#include "pal/unix/uxinetsock.h"
#include "pmutil.h"
#include "tavipmlib.h"

namespace {

namespace base = tavi::pal::inet::base;

// The resolver's canonical name for host; empty when it has none.
std::string canonicalName(const std::string& host) {
  base::AddrInfo info;
  try {
    info.resolve(host.c_str(), nullptr, base::cCanonName, base::cUnspec, base::cStream,
                 base::cAnyProt);
  } catch (const tavi::pal::palException&) {
    return std::string();
  }
  const addrinfo* first = info.getFirst();
  return first != nullptr && first->ai_canonname != nullptr ? first->ai_canonname : "";
}

// A numeric address is no name: its dots do not separate host and domain.
bool isNumericAddress(const std::string& text) {
  unsigned char buffer[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, text.c_str(), buffer) == 1 ||
         ::inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

}  // namespace

// The domain is taken from the canonical name only: a name compared with
// numeric interface addresses says nothing about the domain.
unsigned taviPMLib::determineLocalHost(std::string& host, std::string& domain) const {
  TAVI_TRACE(trc, "taviPMLib", "determineLocalHost");
  std::string name;
  try {
    base::INetLib::getHostname(name);
  } catch (const tavi::pal::palException& e) {
    return e.osError;
  }
  host = name;
  if (name.empty()) return 0;
  const std::string canonical = canonicalName(name);
  if (isNumericAddress(canonical)) return 0;
  const size_t dot = canonical.find('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == canonical.size()) return 0;
  host = canonical.substr(0, dot);
  domain = canonical.substr(dot + 1);
  return 0;
}

unsigned taviPMLib::determineLocalHost(const char* givenHost, const char* givenDomain,
                                       std::string& host, std::string& domain,
                                       pmLibCallback* cb) const {
  const unsigned answer = reportVerbose(cb, "DeterminingLocalHost");
  if (answer != 0) return answer;
  if (!pmUtil::isAbsent(givenHost)) {
    host = givenHost;
    if (!pmUtil::isAbsent(givenDomain)) domain = givenDomain;
    return 0;
  }
  if (determineLocalHost(host, domain) != 0 || host.empty()) {
    report(cb, "DeterminationLocalHostFailed");
    return tavi::pal::cERR_CERT_MISSING;
  }
  return 0;
}
