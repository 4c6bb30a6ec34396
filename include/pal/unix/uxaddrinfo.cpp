// Socket addresses and name resolution.
#include <arpa/inet.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "pal/palutils.h"
#include "pal/trace.h"
#include "pal/unix/uxineterror.h"
#include "pal/unix/uxinetsock.h"

namespace tavi {
namespace pal {
namespace inet {
namespace base {

namespace {

// One row of the lists that bitNames checks.
struct EnumName {
  int32_t value;
  const char* name;
};

// Names every enumerator whose bits are all set in value; zeroName for 0.
std::string bitNames(int32_t value, const char* zeroName, std::initializer_list<EnumName> names) {
  // Each name is followed by a space, the zero name too, so the callers add no separator.
  if (value == 0) return std::string(zeroName) + " ";
  std::string out;
  // Every row is tested as a bit mask, so one value can print several names: 3 matches rows of 1,
  // 2 and 3. Bits that no row covers print nothing.
  for (const EnumName& n : names)
    if ((value & n.value) == n.value) out.append(n.name).append(" ");
  return out;
}

}  // namespace

// ---- SockAddr ----

SockAddr::SockAddr() {
  // Zero bytes mean family AF_UNSPEC, for which getIP() returns null and getPort() returns 0.
  std::memset(&m_Addr, 0, sizeof m_Addr);
  m_Text[0] = '\0';
}

// The result points into m_Text of this object, so it lasts no longer than the object, and a later
// call writes over it. An unsupported family is a warning and null, while a failed conversion
// throws.
const char* SockAddr::getIP() const {
  const void* src;
  if (getFamily() == AF_INET) {
    src = &m_Addr.in4.sin_addr;
  } else if (getFamily() == AF_INET6) {
    src = &m_Addr.in6.sin6_addr;
  } else {
    TAVI_TRACE(trc, "SockAddr", "getIP");
    trc << trace::warn << "None IP4/IP6 address";
    trc.insertEndSection();
    return nullptr;
  }
  if (inet_ntop(getFamily(), src, m_Text, sizeof m_Text) == nullptr) {
    // Copied before the trace object is made, since tracing may change errno.
    const int err = errno;
    TAVI_TRACE(trc, "SockAddr", "getIP");
    inetError::raise(trc, "WSAAddressToString failed with OS Error: ", inetError::cCallNtop, err);
  }
  return m_Text;
}

// Ports are stored in network byte order: the bytes 0x1F 0x90 come back as 8080.
unsigned short SockAddr::getPort() const {
  if (getFamily() == AF_INET) return ntohs(m_Addr.in4.sin_port);
  if (getFamily() == AF_INET6) return ntohs(m_Addr.in6.sin6_port);
  return 0;
}

void SockAddr::assign(const sockaddr* sa, socklen_t len) {
  // Clearing first keeps bytes of a longer earlier address from surviving behind a shorter one;
  // with a null sa the address simply stays zero.
  std::memset(&m_Addr, 0, sizeof m_Addr);
  // The length comes from the caller, so it is cut to the storage size before the copy.
  if (len > capacity()) len = capacity();
  if (sa != nullptr) std::memcpy(&m_Addr, sa, len);
  clearText();
}

void SockAddr::setFamily(int family) { m_Addr.sa.sa_family = static_cast<sa_family_t>(family); }

// ---- AddrInfo ----

AddrInfo::AddrInfo() : m_List(nullptr), m_Current(nullptr), m_Resolved(false) {}

AddrInfo::~AddrInfo() { freeList(); }

// m_Current points into the list that m_List owns, so both are reset together and only the head is
// freed.
void AddrInfo::freeList() {
  if (m_List != nullptr) freeaddrinfo(m_List);
  m_List = nullptr;
  m_Current = nullptr;
  m_Resolved = false;
}

void AddrInfo::dumpResolveInfo(trace::Trace& trc, const char* node, const char* service,
                               const addrinfo& hints) {
  trc << "Node : " << (node ? node : "(null)") << trace::endl
      << "Port : " << (service ? service : "(null)") << trace::endl
      << "Hints: " << trace::endl
      << " -Flags: "
      << bitNames(hints.ai_flags, "cNone",
                  {{cPassive, "cPassive"}, {cCanonName, "cCanonName"},
                   {cNumericHost, "cNumericHost"}})
      << trace::endl
      << " -Family: "
      << bitNames(hints.ai_family, "AF_UNSPEC",
                  {{cIP4, "cIP4"}, {cNetBios, "cNetBios"}, {cIP6, "cIP6"}, {cIRDA, "cIRDA"}})
      << trace::endl
      << " -SockType: "
      << bitNames(hints.ai_socktype, "cAnyType",
                  {{cStream, "cStream"}, {cDgram, "cDgram"}, {cRaw, "cRaw"}, {cRdm, "cRdm"},
                   {cSeqPacket, "cSeqPacket"}})
      << trace::endl
      << " -Protocol: "
      << bitNames(hints.ai_protocol, "cAnyProt", {{cTCP, "cTCP"}, {cUDP, "cUDP"}});
}

void AddrInfo::resolve(const char* node, const char* service, eFlags flags, eFamily family,
                       eSockType type, eProtocol protocol) {
  // These strings own the characters nodeArg and serviceArg point to, so they must live until the
  // last dump below.
  std::string nodeText, serviceText;
  safeTSTRToSTR7(node, nodeText);
  safeTSTRToSTR7(service, serviceText);
  // A null argument stays null: the resolver treats it as absent.
  const char* nodeArg = node ? nodeText.c_str() : nullptr;
  const char* serviceArg = service ? serviceText.c_str() : nullptr;

  // The old result goes before the lookup, so a failed call leaves the object empty rather than
  // with the previous addresses.
  freeList();

  addrinfo hints;
  // getaddrinfo requires the hint fields not set below to be zero or null.
  std::memset(&hints, 0, sizeof hints);
  hints.ai_flags = flags;
  hints.ai_family = family;
  hints.ai_socktype = type;
  hints.ai_protocol = protocol;

  const bool debug = inetError::debugTracing();
  if (debug) {
    TAVI_TRACE(trc, "AddrInfo", "resolve");
    trc << trace::debug << "calling getaddrinfo with: " << trace::endl;
    dumpResolveInfo(trc, nodeArg, serviceArg, hints);
    trc.insertEndSection();
  }

  addrinfo* list = nullptr;
  const int rc = getaddrinfo(nodeArg, serviceArg, &hints, &list);
  // rc is a resolver code, not an errno, hence mapResolver(). The exception carries it unsigned:
  // -2 becomes 4294967294, while the trace shows -2.
  if (rc != 0) {
    const eError code = inetError::mapResolver(rc);
    TAVI_TRACE(trc, "AddrInfo", "resolve");
    trc << trace::exception << "getaddrinfo for: " << trace::endl;
    dumpResolveInfo(trc, nodeArg, serviceArg, hints);
    trc << " failed with OS Error: " << rc << trace::endl
        << "mapped to pal Exception tavi::pal::" << inetError::name(code);
    trc.insertEndSection();
    throw palException(code, static_cast<uint32_t>(rc));
  }

  m_List = list;
  m_Current = list;
  m_Resolved = true;
  if (debug) {
    TAVI_TRACE(trc, "AddrInfo", "resolve");
    trc << trace::debug << "Address resolved successfully!";
    trc.insertEndSection();
  }
}

// Without a current entry out is left untouched. IPv4 and IPv6 entries are copied whole; for
// another family only the family number is set.
void AddrInfo::getSockAddress(SockAddr& out) const {
  if (m_Current == nullptr) return;
  const int family = m_Current->ai_family;
  if (family == AF_INET || family == AF_INET6)
    out.assign(m_Current->ai_addr, m_Current->ai_addrlen);
  else
    out.setFamily(family);
}

}  // namespace base
}  // namespace inet
}  // namespace pal
}  // namespace tavi
