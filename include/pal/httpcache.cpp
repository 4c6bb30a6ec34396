// httpClientCacheMgr: the writing and reading rules of both caches.
#include "pal/httpcache.h"

namespace tavi {
namespace pal {
namespace inet {

namespace {

// The next shorter candidate: the path without its last segment. "/" and ""
// close the list, in that order, whatever the path looked like.
bool shorten(std::string& path) {
  // The chain for "/a/b/" is "/a/b", "/a", "/", "" and then false, so a caller looping on this
  // function is sure to finish.
  if (path.empty()) return false;
  if (path == "/") {
    path.clear();
    return true;
  }
  const size_t slash = path.find_last_of('/');
  // A path without a slash, such as "abc", goes straight to "/". A slash at index 0 needs the same
  // branch, because erasing from there would give "" and skip "/".
  if (slash == std::string::npos || slash == 0)
    path = "/";
  else
    path.erase(slash);
  return true;
}

}  // namespace

void httpClientCacheMgr::storeCredentials(const std::string& rootUrl, const std::string& pathKey,
                                          const std::string& base64Text) {
  tPathIndex& paths = m_CredentialIndex[rootUrl];
  const tPathIndex::const_iterator found = paths.find(pathKey);
  if (found != paths.end()) {
    // The slot is reused, so the index kept for this path stays right and m_Credentials does not
    // grow.
    m_Credentials[found->second] = httpAuthInfo{0, base64Text};
    return;
  }
  // The index is taken before the push, when size() is still the position the new element will
  // get.
  paths[pathKey] = m_Credentials.size();
  m_Credentials.push_back(httpAuthInfo{0, base64Text});
}

const httpClientCacheMgr::httpAuthInfo* httpClientCacheMgr::findCredentials(
    const std::string& rootUrl, const std::string& composedPath) const {
  const std::map<std::string, tPathIndex>::const_iterator server = m_CredentialIndex.find(rootUrl);
  if (server == m_CredentialIndex.end()) return nullptr;
  std::string candidate = composedPath;
  do {
    const tPathIndex::const_iterator hit = server->second.find(candidate);
    // An index beyond the vector counts as a miss, and the search goes on with the shorter path.
    // The pointer returned leads into m_Credentials, so a later storeCredentials() that appends
    // may leave it dangling.
    if (hit != server->second.end() && hit->second < m_Credentials.size())
      return &m_Credentials[hit->second];
    // The root counts under both spellings.
    if (candidate.empty()) {
      // This matters for a composed path that is empty from the start, since shorten() would end
      // the loop without trying "/".
      const tPathIndex::const_iterator root = server->second.find("/");
      if (root != server->second.end() && root->second < m_Credentials.size())
        return &m_Credentials[root->second];
    }
  } while (shorten(candidate));
  return nullptr;
}

void httpClientCacheMgr::acceptCertError(const std::string& rootUrl, cert::certVerifyError code) {
  m_AcceptedCertErrors[rootUrl] = httpCertInfo{nullptr, code};
}

bool httpClientCacheMgr::isCertErrorAccepted(const std::string& rootUrl,
                                             cert::certVerifyError code) const {
  const std::map<std::string, httpCertInfo>::const_iterator found =
      m_AcceptedCertErrors.find(rootUrl);
  // Only the very code that was accepted passes; another error from the same server does not
  // match.
  return found != m_AcceptedCertErrors.end() && found->second.m_Code == code;
}

}  // namespace inet
}  // namespace pal
}  // namespace tavi
