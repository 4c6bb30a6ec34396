// Answers of one repository download to its HTTP client.
#include "httpcallback.h"

#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <algorithm>

#include "pal/palutils.h"
#include "pal/trace.h"
#include "pal/uriparser.h"
#include "pmutil.h"
#include "tavipmlib.h"

namespace {

namespace uriutil = tavi::pal::inet::util;

// scheme "://" host ":" port, the port written even when it is the default,
// so that http://h and http://h:80 are one origin. Empty when text is no
// http(s) URL with a host.
std::string originOf(const char* text) {
  uriutil::uri parsed;
  if (text == nullptr || !uriutil::uriParser::parseURI(text, parsed)) return std::string();
  if (!parsed.scheme.present || !parsed.authority.present || parsed.authority.host.empty())
    return std::string();
  const uriutil::uriScheme::eScheme scheme = uriutil::uriScheme::lookup(parsed.scheme.name.c_str());
  if (scheme != uriutil::uriScheme::cHttp && scheme != uriutil::uriScheme::cHttps)
    return std::string();
  const std::string port = parsed.authority.port.empty()
                               ? std::string(uriutil::uriScheme::getDefaultPort(scheme))
                               : parsed.authority.port;
  return std::string(uriutil::uriScheme::getName(scheme)) + "://" + parsed.authority.host + ":" +
         port;
}

// OpenSSL's one-line form of a name, at most 2047 characters.
std::string oneLine(X509_NAME* name) {
  char buffer[2048] = {0};
  if (name == nullptr || X509_NAME_oneline(name, buffer, sizeof buffer) == nullptr)
    return std::string();
  return buffer;
}

}  // namespace

taviPMHttpCB::taviPMHttpCB(const taviPMLib& lib, const char* userText,
                           const char* repositoryUrl, pmLibCallback* callback)
    : m_Origin(originOf(repositoryUrl)), m_Callback(callback), m_Lib(lib) {
  std::string text = userText != nullptr ? userText : "";
  const size_t colon = text.find(':');
  m_User.assign(text, 0, colon);
  if (colon != std::string::npos) m_Password.assign(text, colon + 1, std::string::npos);
  if (!text.empty()) OPENSSL_cleanse(&text[0], text.size());
  pmUtil::dropLeadingBlanks(m_User);
  pmUtil::dropLeadingBlanks(m_Password);
}

taviPMHttpCB::~taviPMHttpCB() {
  if (!m_Password.empty()) OPENSSL_cleanse(&m_Password[0], m_Password.size());
}

bool taviPMHttpCB::isRepositoryOrigin(const char* server) const {
  return !m_Origin.empty() && originOf(server) == m_Origin;
}

bool taviPMHttpCB::promptAuthUserPasswd(const char* server, const char* realm,
                                        std::string& user, std::string& password) {
  TAVI_TRACE(trc, "taviPMHttpCB", "promptAuthUserPasswd");
  trc << tavi::pal::trace::info << "Server: " << (server ? server : "")
      << " prompted authoriation for REALM " << (realm ? realm : "");
  trc.insertEndSection();
  // The realm is the server's text: control characters (terminal escapes)
  // never reach the user's console.
  std::string shownRealm = realm ? realm : "";
  tavi::pal::maskControlChars(shownRealm);
  m_Lib.report(m_Callback, "ServerAuthorization", {server, shownRealm});
  if (!isRepositoryOrigin(server)) {
    // Another server (reached by a redirect) must not learn the login.
    TAVI_TRACE(trc2, "taviPMHttpCB", "promptAuthUserPasswd");
    trc2 << tavi::pal::trace::warn << "no credentials for " << (server ? server : "")
         << ": not the repository's server";
    trc2.insertEndSection();
    return false;
  }
  user = m_User;
  password = m_Password;
  return true;
}

bool taviPMHttpCB::promptCertError(const tavi::pal::inet::util::uri& uri,
                                   const tavi::pal::cert::certX509* certificate,
                                   tavi::pal::cert::certVerifyError code) {
  TAVI_TRACE(trc, "taviPMHttpCB", "promptCertError");
  trc << tavi::pal::trace::info << "Server: " << uri.authority.host
      << " prompted certificate error: " << static_cast<long>(code);
  trc.insertEndSection();
  X509* x509 = certificate != nullptr ? certificate->get() : nullptr;
  const std::string issuer = x509 != nullptr ? oneLine(X509_get_issuer_name(x509)) : std::string();
  const std::string subject =
      x509 != nullptr ? oneLine(X509_get_subject_name(x509)) : std::string();
  // OpenSSL's words for the code: "certificate has expired", "hostname
  // mismatch"; 0 comes only without a finished handshake.
  const std::string reason =
      code != 0 ? X509_verify_cert_error_string(code) : "no finished TLS handshake";
  m_Lib.report(m_Callback, "CertValErr", {uri.authority.host, issuer, subject, reason});
  return false;
}
