// What an HTTP client remembers for its owner: Basic credentials per server
// and path, and the certificate verification errors the owner accepted per
// server. Servers are keyed by their root URL (scheme, authority without user
// information, "/"); nothing expires, and nothing is locked: one thread at a
// time drives the operations that share a cache.
#ifndef TAVI_PAL_HTTPCACHE_H
#define TAVI_PAL_HTTPCACHE_H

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
    int32_t m_Type;             // 0 = Basic, the only type stored
    std::string m_Credentials;  // Base64 of user ":" password
  };
  struct httpCertInfo {
    // Left null: the certificate shown to the owner does not outlive the
    // question, and nothing needs it afterwards.
    const cert::certX509* m_Certificate;
    cert::certVerifyError m_Code;
  };
  typedef std::map<std::string, uint64_t> tPathIndex;

  // Stores Basic credentials for a server and path key, overwriting in place
  // what that key held.
  void storeCredentials(const std::string& rootUrl, const std::string& pathKey,
                        const std::string& base64Text);
  // The credentials for the longest cached leading part of a composed path,
  // in whole segments; "/" and the empty path both stand for the server's
  // root, so a path-less URL finds what was stored for it. Null when none.
  const httpAuthInfo* findCredentials(const std::string& rootUrl,
                                      const std::string& composedPath) const;

  // Remembers that the owner accepted this verification result for a server,
  // replacing an earlier acceptance.
  void acceptCertError(const std::string& rootUrl, cert::certVerifyError code);
  bool isCertErrorAccepted(const std::string& rootUrl, cert::certVerifyError code) const;

  std::map<std::string, httpCertInfo> m_AcceptedCertErrors;
  std::vector<httpAuthInfo> m_Credentials;
  std::map<std::string, tPathIndex> m_CredentialIndex;
};

}  // namespace inet
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_HTTPCACHE_H
