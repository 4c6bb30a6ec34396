// The credentials and the accepted certificate errors of an HTTP client's
// owner. The engine reads them when it builds a request head and in its
// certificate gate; the client's decisions write them.
#ifndef TAVI_PAL_HTTPCLIENTCACHEMGR_H
#define TAVI_PAL_HTTPCLIENTCACHEMGR_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pal/certx509.h"

namespace tavi {
namespace pal {
namespace inet {

class httpClientCacheMgr {
 public:
  struct httpAuthInfo {
    // 0 = Basic, the only type stored.
    int32_t type;
    // Base64 of user ":" password, ready for the Authorization field.
    std::string credentials;
  };

  struct httpCertInfo {
    // The certificate shown when the error was accepted; not owned.
    const cert::certX509* certificate;
    // The verification result that was accepted.
    cert::certVerifyError code;
  };

  // Root URL (scheme, authority, "/") -> the accepted verification error.
  std::map<std::string, httpCertInfo> m_CertErrors;
  // Every credential stored; overwritten in place, never removed.
  std::vector<httpAuthInfo> m_Credentials;
  // Root URL -> path -> index into m_Credentials.
  std::map<std::string, std::map<std::string, uint64_t>> m_CredentialIndex;
};

}  // namespace inet
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_HTTPCLIENTCACHEMGR_H
