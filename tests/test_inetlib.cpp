// Local host name and interface addresses compared with what the system lists.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "inet_testutil.h"
#include "pal/unix/uxinetlib.h"

using namespace tavi::pal;
using namespace tavi::pal::inet::base;

namespace {

struct Expected {
  std::string name;
  int family;
  std::string address;
};

// The IPv4 and IPv6 interface addresses in the order the system lists them.
std::vector<Expected> systemAddresses() {
  std::vector<Expected> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr) continue;
    const int fam = i->ifa_addr->sa_family;
    char text[INET6_ADDRSTRLEN] = "";
    if (fam == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text,
                sizeof text);
      out.push_back({i->ifa_name, fam, text});
    } else if (fam == AF_INET6) {
      const sockaddr_in6* a6 = reinterpret_cast<sockaddr_in6*>(i->ifa_addr);
      inet_ntop(AF_INET6, &a6->sin6_addr, text, sizeof text);
      std::string t = text;
      // Scoped (link-local) addresses carry their interface in numeric text.
      if (a6->sin6_scope_id != 0) t += std::string("%") + i->ifa_name;
      out.push_back({i->ifa_name, fam, t});
    }
  }
  freeifaddrs(list);
  return out;
}

// "name address" pairs as the ip tool shows them; empty when it is not installed.
std::set<std::string> ipToolAddresses() {
  std::set<std::string> out;
  FILE* p = popen("ip -o addr show 2>/dev/null", "r");
  if (p == nullptr) return out;
  char line[1024];
  while (fgets(line, sizeof line, p) != nullptr) {
    char idx[16], name[64], fam[16], addr[128];
    if (sscanf(line, "%15s %63s %15s %127s", idx, name, fam, addr) != 4) continue;
    std::string a = addr;
    a = a.substr(0, a.find('/'));
    std::string n = name;
    n = n.substr(0, n.find('@'));
    out.insert(n + " " + a);
  }
  pclose(p);
  return out;
}

}  // namespace

TEST(INetLib, HostnameIsTheSystemsName) {
  char name[256] = {};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  std::string got = "unchanged";
  INetLib::getHostname(got);
  EXPECT_EQ(got, name);
}

TEST(INetLib, LocalAddressesInTheSystemsOrder) {
  std::vector<INetLib::tLocalAddress> got;
  got.push_back({});  // the list is replaced, not appended to
  INetLib::getLocalAddresses(got);
  const std::vector<Expected> want = systemAddresses();
  ASSERT_EQ(got.size(), want.size());
  bool loop4 = false;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].name, want[i].name) << i;
    EXPECT_EQ(got[i].family, want[i].family) << i;
    EXPECT_EQ(got[i].address, want[i].address) << i;
    EXPECT_TRUE(got[i].reserved.empty());
    EXPECT_TRUE(got[i].hwAddress.empty());  // link-level entries never reach the list
    loop4 |= got[i].family == AF_INET && got[i].address == "127.0.0.1";
  }
  EXPECT_TRUE(loop4);

  const std::set<std::string> shown = ipToolAddresses();
  if (shown.empty()) GTEST_SKIP() << "ip tool not available for the cross-check";
  std::set<std::string> mine;
  for (const auto& a : got) mine.insert(a.name + " " + a.address.substr(0, a.address.find('%')));
  EXPECT_EQ(mine, shown);
}

TEST(INetLib, NoDescriptorLeftForTheInterfaceQuery) {
  // Trace into a file opened beforehand, and write one record first: the
  // sanitizers need descriptors of their own when they first check a call,
  // so the failure record must not be the first of its kind.
  inettest::TraceCapture capture(trace::cEXCEPT);
  {
    TAVI_TRACE(warm, "test", "warm-up");
    warm << trace::exception << "warm-up failed with OS Error: " << EMFILE;
    warm.insertEndSection();
  }
  std::vector<INetLib::tLocalAddress> got;

  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = 128;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> held{open("/dev/null", O_RDONLY | O_CLOEXEC)};
  ASSERT_NE(held[0], -1);
  for (int fd; (fd = fcntl(held[0], F_DUPFD_CLOEXEC, 0)) != -1;) held.push_back(fd);
  ASSERT_EQ(errno, EMFILE);

  EXPECT_PAL_ERROR(INetLib::getLocalAddresses(got), cERR_INET_GETIFADDRS, EMFILE);

  for (int fd : held) close(fd);
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_NE(capture.text().find("failed with OS Error: 24"), std::string::npos);
}
