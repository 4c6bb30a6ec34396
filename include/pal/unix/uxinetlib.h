// The socket library's start and end hooks and what it tells about the
// local host: its name and its interface addresses.
#ifndef TAVI_PAL_UNIX_UXINETLIB_H
#define TAVI_PAL_UNIX_UXINETLIB_H

#include <string>
#include <vector>

namespace tavi {
namespace pal {
namespace inet {
namespace base {

class INetLib {
 public:
  // One interface address.
  struct tLocalAddress {
    std::string name;  // interface name, empty when the system gives none
    int family = 0;    // 2 IPv4, 10 IPv6
    std::string address;
    std::string reserved;   // left empty on this platform
    std::string hwAddress;  // left empty on this platform
  };

  // Nothing to set up on this platform; both only trace.
  static void initLib();
  static void releaseLib();

  // Sets out to the host name; out is unchanged when the query fails.
  static void getHostname(std::string& out);
  // Fills out with the IPv4 and IPv6 interface addresses in the system's order.
  static void getLocalAddresses(std::vector<tLocalAddress>& out);

  // True when host is a numeric IPv4 or IPv6 address, the IPv6 one bare or
  // in brackets as URLs write it; address is then the bare address.
  static bool isAddressLiteral(const std::string& host, std::string& address);
};

}  // namespace base
}  // namespace inet
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_UNIX_UXINETLIB_H
