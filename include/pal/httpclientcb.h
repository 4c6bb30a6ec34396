// What an HTTP client asks its owner, on the thread that runs a request, in
// the middle of the exchange: credentials for a Basic challenge, whether a
// certificate verification error may be overruled, and the cache in which
// the answers are kept.
#ifndef TAVI_PAL_HTTPCLIENTCB_H
#define TAVI_PAL_HTTPCLIENTCB_H

#include <string>

#include "pal/certx509.h"
#include "pal/httpclientcachemgr.h"

namespace tavi {
namespace pal {
namespace inet {
namespace util {
class uri;
}  // namespace util

// No virtual destructor: implementations are destroyed as their own type.
class httpClientCBIf {
 public:
  // url: scheme, authority without user information and path. True when
  // user and password are filled and are to be sent.
  virtual bool promptAuthUserPasswd(const char* url, const char* realm, std::string& user,
                                    std::string& password) = 0;
  // certificate: the server's, empty when the handshake has not finished;
  // valid during the call only. True accepts this code for this server.
  virtual bool promptCertError(const util::uri& uri, const cert::certX509* certificate,
                               cert::certVerifyError code) = 0;
  // Owned by the implementation; never null.
  virtual httpClientCacheMgr* getCacheMgr() = 0;

 protected:
  ~httpClientCBIf() = default;
};

}  // namespace inet
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_HTTPCLIENTCB_H
