// httpOperationClientProtocol's decisions once a response head is read, or
// once the certificate gate refused a server: redirects, Basic
// authentication and certificate errors the owner may overrule.
#include <openssl/ssl.h>
#include <strings.h>

#include <cstring>
#include <vector>

#include "pal/base64.h"
#include "pal/httpoperation.h"
#include "pal/trace.h"
#include "pal/tracewriter.h"
#include "pal/uricomposer.h"
#include "pal/uriparser.h"

namespace tavi {
namespace pal {
namespace inet {

namespace {

// Decides whether an operation is to be tried again after a response head or a refused
// certificate: true stands for another attempt, false leaves the outcome with the caller.
// handleResponse sorts by status. A redirect rewrites the operation's own request, while a Basic
// challenge files credentials in the client's cache. handleInvalidCertificate records an overruled
// error in that same cache. The next attempt therefore depends on state left behind here, and
// m_Redirects and m_AuthAnswers on the operation limit how often it is repeated.
const char* kClass = "httpOperationClientProtocol";
const char* kSource = "include/pal/httpclient";

using util::uriComposer;

uint32_t traceMask() { return trace::TraceWriterMgr::getTraceWriterMgr()->m_Mask; }

// Scheme, authority without user information, path or "/": what a URL is
// shown as, so that no user name or password reaches a trace or a prompt.
std::string shownUrl(const util::uri& u) {
  std::string out;
  if (u.scheme.present) uriComposer::appendComposedScheme(u.scheme, out);
  if (u.authority.present) uriComposer::appendComposedAuthority(u.scheme, u.authority, false, out);
  std::string path;
  if (u.path.present) uriComposer::appendComposedPath(u.path, path);
  return out + (path.empty() ? "/" : path);
}

// The result is the key of both m_CredentialIndex and m_CertErrors, so whatever looks up either
// map has to build the root in the same form.
std::string rootUrl(const util::uri& u) {
  std::string root;
  uriComposer::composeURI(u, nullptr, root, uriComposer::cSelRoot);
  return root;
}

// Overwrites a secret before its storage is given back.
void wipe(std::string& secret) {
  // clear() alone would only set the length to zero and leave the characters in the buffer, so
  // they are overwritten while size() still covers them.
  std::fill(secret.begin(), secret.end(), '\0');
  secret.clear();
}

// A backslash counts as a slash, so a Location beginning with two backslashes is also taken as
// naming a host of its own.
bool isSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

bool httpOperationClientProtocol::handleResponse(httpOperation* op, unsigned int status) {
  trace::Trace trc(kClass, "handleResponse", kSource, __LINE__);
  if (status == 100 || status == 101 || status == 300) return false;
  // 303 goes as 302 and 308 as 307: the method is kept, and only GET,
  // OPTIONS and HEAD are sent again.
  if (!op->m_RedirectsSuppressed &&
      (status == 301 || status == 302 || status == 303 || status == 307 || status == 308))
    return followRedirect(op, status);
  if (status == 401) return answerChallenge(op);
  // Redirect statuses end here as well when the operation suppresses redirects; the response then
  // goes to the caller unchanged.
  return false;
}

// Reads the Location, resolves it with redirectTarget and puts the new URL into the operation
// under the same method. Every refusal returns before setRequest, so the operation then still
// holds the request that the response belongs to.
bool httpOperationClientProtocol::followRedirect(httpOperation* op, unsigned int status) {
  // A copy of its own, because these characters are handed to setRequest while it replaces the
  // operation's request.
  const std::string method = op->getMethod();
  if (method != "GET" && method != "OPTIONS" && method != "HEAD") return false;
  base::inetHeaderFields::tBodyPos pos;
  std::string location;
  const char* name = httpMsgHeader::getFieldName(httpMsgHeader::cLocation);
  if (!getResponseHeader().getFirstFieldBody(name, pos) ||
      !getResponseHeader().getNextFieldBody(name, pos, location))
    return false;
  // Only leading blanks and tabs are cut; a value made of nothing else becomes empty.
  location.erase(0, location.find_first_not_of(" \t") == std::string::npos
                        ? location.size()
                        : location.find_first_not_of(" \t"));
  trace::Trace trc(kClass, "handleResponse", kSource, __LINE__);
  if (traceMask() > 511) {
    trc << trace::debug << "handling " << status << " response...";
    trc.insertEndSection();
  }
  // Tested before the counter rises: with a maximum of 5, five redirects are followed and the
  // sixth such response is passed on.
  if (op->m_Redirects >= httpOperation::cMaxRedirects) {
    trc << trace::warn << "More than " << httpOperation::cMaxRedirects
        << " redirects - passing response on to user.";
    return false;
  }
  const std::string target = redirectTarget(op, location);
  if (target.empty()) return false;
  trc << trace::detail << "Response Code: " << status << " " << getReasonPhrase()
      << " lead to redirection to Location: " << target;
  trc.insertEndSection();
  {
    trace::Trace init(kClass, "initRedirect", kSource, __LINE__);
    op->setRequest(method.c_str(), target.c_str(), httpMsgHeader::cHttp11, nullptr);
  }
  ++op->m_Redirects;
  return true;
}

std::string httpOperationClientProtocol::redirectTarget(httpOperation* op,
                                                        const std::string& location) const {
  trace::Trace trc(kClass, "handleResponse", kSource, __LINE__);
  util::uri loc;
  // Stays as it is for a Location with a scheme, and also for one that does not parse; the probe
  // below then decides whether it can be used.
  std::string target = location;
  op->getHost();  // the request URL is parsed from here on
  const util::uri& base = op->getUri();
  if (util::uriParser::parseURI(location.c_str(), loc) && !loc.scheme.present &&
      base.scheme.present && base.authority.present) {
    // A reference without scheme is resolved against the request URL; the
    // request's user information is never carried over.
    std::string origin;
    uriComposer::appendComposedScheme(base.scheme, origin);
    if (location.size() >= 2 && isSeparator(location[0]) && isSeparator(location[1])) {
      target = origin + location;
    } else {
      uriComposer::appendComposedAuthority(base.scheme, base.authority, false, origin);
      std::string path;
      if (base.path.present) uriComposer::appendComposedPath(base.path, path);
      // Guarantees a slash at the front, so find_last_of below finds one: an empty path with the
      // Location "c" gives "/c".
      if (path.empty() || path[0] != '/') path.insert(0, "/");
      if (!location.empty() && isSeparator(location[0]))
        target = origin + location;
      else if (!location.empty() && location[0] == '?')
        target = origin + path + location;
      else
        target = origin + path.substr(0, path.find_last_of('/') + 1) + location;
    }
  }
  // User information in a Location stays out of the request and the traces.
  util::uri parsed;
  if (util::uriParser::parseURI(target.c_str(), parsed) &&
      (!parsed.authority.user.empty() || !parsed.authority.password.empty()))
    uriComposer::composeURI(parsed, nullptr, target,
                            uriComposer::cSelScheme | uriComposer::cSelAuthority |
                                uriComposer::cSelPath | uriComposer::cSelQuery |
                                uriComposer::cSelFragment);
  // A throw-away request tries the target out, so that an unusable URL throws here and not after
  // the operation has been changed.
  asyncHttpRequest probe;
  probe.setRequest("GET", target.c_str(), httpMsgHeader::cHttp11, nullptr);
  try {
    const bool secure = probe.isSecure();
    // The test looks at the operation's own flag and not at the URL of the latest hop.
    if (op->m_StartedSecure && !secure) {
      trc << trace::warn << "Redirect from https to " << shownUrl(probe.getUri())
          << " refused - passing response on to user.";
      return std::string();
    }
  } catch (const palException& e) {
    trc << trace::warn << "Redirect to an unusable Location refused (Error " << e.error
        << ") - passing response on to user.";
    return std::string();
  }
  return target;
}

// Goes through the challenges in order and stops at the first Basic one for which the owner
// supplies credentials. The attempt counter rises before the challenges are read, so a 401 that
// could not be answered uses up the one answer too.
bool httpOperationClientProtocol::answerChallenge(httpOperation* op) {
  trace::Trace trc(kClass, "handleResponse", kSource, __LINE__);
  if (traceMask() > 511) {
    trc << trace::debug << "handling 401 (Authentication Required) response...";
    trc.insertEndSection();
  }
  // One answer per operation: a second 401 (wrong credentials) is the
  // caller's.
  if (++op->m_AuthAnswers != 1) return false;
  std::vector<httpAuthScheme> challenges;
  if (!getResponseHeader().getWWWAuthentication(challenges) || challenges.empty()) return false;
  op->getHost();
  const std::string url = shownUrl(op->getUri());
  const char* basic = httpAuthScheme::getAuthSchemeName(httpAuthScheme::cBasic);
  for (const httpAuthScheme& challenge : challenges) {
    // Scheme names are compared without regard to case, so "basic" and "BASIC" both match; other
    // schemes are passed over.
    if (strcasecmp(challenge.scheme.c_str(), basic) != 0) continue;
    trace::Trace cb(kClass, "handleCallbacks", kSource, __LINE__);
    if (traceMask() > 511) {
      cb << trace::debug << "Basic Authentication requested.";
      cb.insertEndSection();
    }
    if (retrieveBasicAuthForRealm(op->getUri(), challenge.realm.c_str())) {
      cb << trace::debug << "Set Basic Authentication for " << url
         << " Realm: " << challenge.realm;
      return true;
    }
    cb << trace::debug << "No Authentication for " << url << " Realm: " << challenge.realm
       << " available. Passing response on to user.";
    cb.insertEndSection();
  }
  return false;
}

bool httpOperationClientProtocol::retrieveBasicAuthForRealm(const util::uri& uri,
                                                            const char* realm) {
  std::string user, password;
  if (!m_ClientCB->promptAuthUserPasswd(shownUrl(uri).c_str(), realm, user, password)) {
    // Wiped on a refusal too, as the callback may have filled the strings before it declined.
    wipe(user);
    wipe(password);
    return false;
  }
  std::string pair = user + ":" + password;
  const std::string text = base64::encode(pair);
  wipe(pair);
  wipe(user);
  wipe(password);
  httpClientCacheMgr* cache = m_ClientCB->getCacheMgr();
  std::string pathKey;
  if (uri.path.present) uriComposer::appendComposedPath(uri.path, pathKey);
  if (pathKey.empty()) pathKey = "/";
  std::map<std::string, uint64_t>& paths = cache->m_CredentialIndex[rootUrl(uri)];
  const auto found = paths.find(pathKey);
  // A known path has its entry overwritten in place, which keeps the positions held for other
  // paths valid. An index beyond the end of the list is not used; the path then gets a new entry.
  if (found != paths.end() && found->second < cache->m_Credentials.size()) {
    cache->m_Credentials[found->second] = httpClientCacheMgr::httpAuthInfo{0, text};
  } else {
    // The position is taken before the entry is added: with two entries stored, the path gets 2,
    // the place push_back then fills.
    paths[pathKey] = cache->m_Credentials.size();
    cache->m_Credentials.push_back(httpClientCacheMgr::httpAuthInfo{0, text});
  }
  return true;
}

bool httpOperationClientProtocol::handleInvalidCertificate(const httpOperation* op) {
  trace::Trace trc(kClass, "handleInvalidCertificate", kSource, __LINE__);
  if (traceMask() > 511) {
    trc << trace::debug << "handling 62014 (internal error for certification verification error)...";
    trc.insertEndSection();
  }
  op->getHost();
  const std::string server = rootUrl(op->getUri());
  cert::certX509 certificate;
  // Stays 0 unless a finished TLS session supplies an error, and an acceptance counts only for a
  // code other than 0.
  cert::certVerifyError code = 0;
  const inetStreamConn* conn = getConnection();
  const SSL* ssl = conn != nullptr ? conn->getSocket().getSSL() : nullptr;
  if (ssl != nullptr && SSL_is_init_finished(ssl)) {
    certificate.reset(SSL_get1_peer_certificate(ssl));
    // The gate's own verdict (62 for a certificate of another host) is what
    // the owner judges and what an acceptance is remembered with.
    code = getCertVerifyResult();
    // OpenSSL reports success for a peer that presented no certificate, so that case is given 1
    // here to keep it an error.
    if (code == 0) code = certificate.get() == nullptr ? 1 : SSL_get_verify_result(ssl);
  }
  // The owner is asked even when code is still 0, but a yes then leads to no retry.
  const bool accepted = m_ClientCB->promptCertError(op->getUri(), &certificate, code);
  if (accepted && code != 0) {
    // Filed for the server's root and not for one path, together with the code that was accepted;
    // a later acceptance replaces it.
    m_ClientCB->getCacheMgr()->m_CertErrors[server] =
        httpClientCacheMgr::httpCertInfo{nullptr, code};
    trc << trace::warn << "Certificate verification error for " << server
        << " overruled by user - retrying.";
    return true;
  }
  // Without a finished TLS session there is nothing an answer could accept.
  if (traceMask() > 511)
    trc << trace::debug << "Certificate verification for " << server
        << " NOT overruled by user. Passing it on to user.";
  return false;
}

}  // namespace inet
}  // namespace pal
}  // namespace tavi
