// The library's answers to an HTTP client during one repository download:
// the repository user's credentials for a Basic challenge, a refusal for
// every certificate that fails verification, and the cache that keeps both
// for this one file.
#ifndef TAVIPM_HTTPCALLBACK_H
#define TAVIPM_HTTPCALLBACK_H

#include <string>

#include "pal/httpclientcachemgr.h"
#include "pal/httpclientcb.h"
#include "tavipm/pmlib.h"

class taviPMLib;

class taviPMHttpCB : public tavi::pal::inet::httpClientCBIf {
 public:
  // userText is "user[:password]" (null or empty: no credentials), cut at
  // its first ":" only: a password may hold ":", a user name may not
  // (RFC 7617). Leading blanks and tabs of both go. The
  // credentials are given only to the origin (scheme, host, port) of
  // repositoryUrl, so a server the repository redirects to never gets them.
  taviPMHttpCB(const taviPMLib& lib, const char* userText, const char* repositoryUrl,
               pmLibCallback* callback);
  ~taviPMHttpCB();
  taviPMHttpCB(const taviPMHttpCB&) = delete;
  taviPMHttpCB& operator=(const taviPMHttpCB&) = delete;

  bool promptAuthUserPasswd(const char* server, const char* realm, std::string& user,
                            std::string& password) override;
  // Always false: an invalid server certificate is never accepted.
  bool promptCertError(const tavi::pal::inet::util::uri& uri,
                       const tavi::pal::cert::certX509* certificate,
                       tavi::pal::cert::certVerifyError code) override;
  tavi::pal::inet::httpClientCacheMgr* getCacheMgr() override { return &m_CacheMgr; }

  const std::string& getUser() const { return m_User; }

 private:
  bool isRepositoryOrigin(const char* server) const;

  tavi::pal::inet::httpClientCacheMgr m_CacheMgr;
  std::string m_User;
  std::string m_Password;
  std::string m_Origin;  // empty when the repository URL does not parse
  pmLibCallback* m_Callback;
  const taviPMLib& m_Lib;
};

#endif  // TAVIPM_HTTPCALLBACK_H
