// INetLib: library hooks and the local host's name and interface addresses.
#include "pal/unix/uxinetlib.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pal/palexception.h"
#include "pal/trace.h"
#include "pal/unix/uxineterror.h"

namespace tavi {
namespace pal {
namespace inet {
namespace base {

namespace {

// Closes the request socket and frees the interface list however the walk ends.
struct IfListGuard {
  // A null list and a sock of -1 mean nothing is held, so an early throw from getLocalAddresses
  // releases just what it had acquired by then.
  ifaddrs* list = nullptr;
  int sock = -1;
  ~IfListGuard() {
    if (sock != -1) ::close(sock);
    if (list != nullptr) freeifaddrs(list);
  }
};

std::string hardwareAddress(int sock, const char* ifName) {
  ifreq req;
  std::memset(&req, 0, sizeof req);
  // The memset above and the limit of IFNAMSIZ - 1 keep the last byte zero, so a longer name is
  // cut but still ends in a null.
  std::strncpy(req.ifr_name, ifName, IFNAMSIZ - 1);
  if (::ioctl(sock, SIOCGIFHWADDR, &req) != 0) return std::string();
  const unsigned char* b = reinterpret_cast<const unsigned char*>(req.ifr_hwaddr.sa_data);
  // Six pairs of hex digits, five colons and the final null make 12 + 5 + 1 = 18 bytes.
  char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4],
                b[5]);
  return text;
}

// The length passed to getnameinfo follows family, so family must be AF_INET or AF_INET6 and match
// sa. NI_NUMERICHOST avoids a name lookup; a failure gives an empty string.
std::string numericHost(const sockaddr* sa, int family) {
  char host[256];
  const socklen_t len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  if (getnameinfo(sa, len, host, 255, nullptr, 0, NI_NUMERICHOST) != 0) return std::string();
  return host;
}

}  // namespace

bool INetLib::isAddressLiteral(const std::string& host, std::string& address) {
  unsigned char buffer[sizeof(in6_addr)];
  if (::inet_pton(AF_INET, host.c_str(), buffer) == 1) {
    address = host;
    return true;
  }
  // The size test keeps "[]" from being stripped to nothing. "[::1]" has size 5, so substr(1, 3)
  // gives "::1". A failed parse leaves address as it was.
  const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
  const std::string bare = bracketed ? host.substr(1, host.size() - 2) : host;
  if (::inet_pton(AF_INET6, bare.c_str(), buffer) != 1) return false;
  address = bare;
  return true;
}

void INetLib::initLib() { TAVI_TRACE(trc, "INetLib", "initLib"); }

void INetLib::releaseLib() { TAVI_TRACE(trc, "INetLib", "releaseLib"); }

void INetLib::getHostname(std::string& out) {
  char name[256];
  if (::gethostname(name, sizeof name) != 0) {
    // errno is saved before the trace scope opens, since calls made there could overwrite it.
    const int err = errno;
    TAVI_TRACE(trc, "INetLib", "getHostname");
    inetError::raise(trc, "gethostname failed with OS Error: ", inetError::cCallHostname, err);
  }
  // POSIX leaves it open whether a truncated name ends in a null, so the last byte is forced.
  name[sizeof name - 1] = '\0';
  out = name;
  if (inetError::debugTracing()) {
    TAVI_TRACE(trc, "INetLib", "getHostname");
    trc << trace::debug << "gethostname succeeded - Hostname: " << out;
    trc.insertEndSection();
  }
}

void INetLib::getLocalAddresses(std::vector<tLocalAddress>& out) {
  TAVI_TRACE(trc, "INetLib", "getLocalAddresses");
  // Cleared before the first system call, so a throw leaves out empty rather than with old
  // entries.
  out.clear();
  IfListGuard guard;
  if (getifaddrs(&guard.list) != 0) {
    const int err = errno;
    trc << trace::exception << "getifaddrs failed with OS Error: " << err;
    trc.insertEndSection();
    throw palException(cERR_INET_GETIFADDRS, static_cast<uint32_t>(err));
  }
  // This socket carries no traffic; it only gives the ioctl in hardwareAddress a descriptor to
  // work on.
  guard.sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (guard.sock == -1) {
    const int err = errno;
    trc << trace::exception << "socket failed with OS Error: " << err;
    trc.insertEndSection();
    throw palException(cERR_INET_GETIFADDRS, static_cast<uint32_t>(err));
  }
  for (const ifaddrs* ifa = guard.list; ifa != nullptr; ifa = ifa->ifa_next) {
    // An interface without an address has a null ifa_addr, which must be skipped before sa_family
    // is read.
    if (ifa->ifa_addr == nullptr) continue;
    tLocalAddress rec;
    if (ifa->ifa_name != nullptr) rec.name = ifa->ifa_name;
    rec.family = ifa->ifa_addr->sa_family;
    // Only link-level entries carry statistics; they never reach the list.
    if (ifa->ifa_data != nullptr && ifa->ifa_name != nullptr)
      rec.hwAddress = hardwareAddress(guard.sock, ifa->ifa_name);
    if (rec.family != AF_INET && rec.family != AF_INET6) continue;
    // A failed conversion still yields an entry, with an empty address.
    rec.address = numericHost(ifa->ifa_addr, rec.family);
    out.push_back(rec);
  }
}

}  // namespace base
}  // namespace inet
}  // namespace pal
}  // namespace tavi
