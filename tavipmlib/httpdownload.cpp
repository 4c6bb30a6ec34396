// Package files and the repository index fetched from an http(s)
// repository. Every download builds its own TLS context, answers object,
// client and request, so credentials and decisions last for one file.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include "httpcallback.h"
#include "pal/filedescriptor.h"
#include "pal/httpclient.h"
#include "pal/palexception.h"
#include "pal/secsock.h"
#include "pal/trace.h"
#include "pmutil.h"
#include "tavipmlib.h"

const char* const taviPMLib::s_pszCAFile = "ca.crt";
unsigned taviPMLib::s_HttpTimeoutMs = 10000;

namespace {

namespace inet = tavi::pal::inet;
using tavi::pal::palException;
using tavi::pal::fileadmin::fileDescriptor;

const unsigned kStatusOk = 200;
const unsigned long kMaxConnections = 10;
const int kBlockSize = 8192;
// The repository index is a list of names: far below this. A body past it
// is no index, and must not fill the disk. Package files have no bound.
const uint64_t kMaxIndexBytes = 64ull * 1024 * 1024;
const uint64_t kNoBound = ~0ull;

// Why a trust-anchor file may not be trusted, or empty when it may: it must
// be a regular file of the user or root that no one else can write, as ssh
// wants its own files.
std::string distrustReason(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (st.st_uid != ::geteuid() && st.st_uid != 0)
    return "owned by user " + std::to_string(st.st_uid) + ", neither the user nor root";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by group or others";
  return std::string();
}

// The folder that holds path; "." for a name in the working folder.
std::string folderOf(const std::string& path) {
  const std::string folder = pmUtil::parentFolder(path);
  return folder.empty() ? "." : folder;
}

// Why another user could put something else in place of a name in folder,
// or empty: a folder that group or others can write lets them, unless it is
// sticky.
std::string folderDistrustReason(const std::string& folder) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0)
    throw palException(tavi::pal::cERR_INET_SSLLOADCA, static_cast<uint32_t>(errno));
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0)
    return std::string();
  const std::string shown = folder == "." ? "the working folder" : "the folder " + folder;
  return "in " + shown + ", writable by group or others without the sticky bit";
}

// Follows path through its links as the open would, and gives the name
// finally reached. Every link on the way must be the user's or root's, and
// no one else may change a folder that holds the name or one of the links,
// as ssh wants the folders of its files; reason says why not.
std::string followTrusted(const char* path, std::string& reason) {
  const int kMaxLinks = 40;
  std::string current = path;
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0)
      throw palException(tavi::pal::cERR_INET_SSLLOADCA, static_cast<uint32_t>(errno));
    const bool isLink = S_ISLNK(st.st_mode);
    if (isLink && st.st_uid != ::geteuid() && st.st_uid != 0) {
      reason = "a link owned by user " + std::to_string(st.st_uid) + ", neither the user nor root";
      return current;
    }
    reason = folderDistrustReason(folderOf(current));
    if (!reason.empty() || !isLink) return current;
    std::string target(4096, '\0');
    const ssize_t n = ::readlink(current.c_str(), &target[0], target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size())
      throw palException(tavi::pal::cERR_INET_SSLLOADCA,
                         static_cast<uint32_t>(n < 0 ? errno : ENAMETOOLONG));
    target.resize(static_cast<size_t>(n));
    current = !target.empty() && target[0] == '/' ? target : folderOf(current) + "/" + target;
  }
  throw palException(tavi::pal::cERR_INET_SSLLOADCA, static_cast<uint32_t>(ELOOP));
}

// The reason a failure carries, as " (reason)"; empty when it has none.
std::string shownReason(const palException& e) {
  for (const palException::Details& d : e.details)
    if (d.name == "reason" && !d.value.empty()) return " (" + d.value + ")";
  return std::string();
}

// A status as a message shows it: an answer's status as it came, the
// engine's own codes (a refused certificate) with their short text.
std::string shownStatus(unsigned status) {
  if (status < 1000) return std::to_string(status);
  return pmFailureText(palException(static_cast<tavi::pal::eError>(status), tavi::pal::cNoOSError));
}

// The URL that answered: after redirects the request holds the last target.
std::string answeredUrl(const inet::httpGetRequest& request, const std::string& link) {
  const char* url = request.getReqUrl();
  return url != nullptr && *url != '\0' ? std::string(url) : link;
}

// Why a redirect answer reached the caller although redirects are followed:
// as ", reason", or empty when the answer is no redirect.
std::string refusedRedirect(const inet::httpGetRequest& request, const std::string& link) {
  const unsigned status = request.getStatusCode();
  if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308)
    return std::string();
  std::string location;
  tavi::pal::inet::base::inetHeaderFields::tBodyPos pos;
  const inet::httpMsgHeader& head = request.operation().getResponseHeader();
  const char* name = inet::httpMsgHeader::getFieldName(inet::httpMsgHeader::cLocation);
  if (!head.getFirstFieldBody(name, pos) || !head.getNextFieldBody(name, pos, location))
    return ", a redirect without a location";
  location.erase(0, std::min(location.size(), location.find_first_not_of(" \t")));
  // A login in the location stays out of the report.
  const size_t authority = location.find("//");
  const size_t at = location.find('@', authority == std::string::npos ? 0 : authority);
  if (authority != std::string::npos && at != std::string::npos &&
      location.find('/', authority + 2) > at)
    location.erase(authority + 2, at + 1 - (authority + 2));
  const size_t colon = location.find(':');
  const size_t slash = location.find('/');
  std::string scheme = colon != std::string::npos && (slash == std::string::npos || colon < slash)
                           ? location.substr(0, colon)
                           : std::string();
  for (char& c : scheme) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  const std::string from = answeredUrl(request, link);
  const bool fromSecure = strncasecmp(from.c_str(), "https:", 6) == 0;
  if (fromSecure && scheme == "http")
    return ", a redirect from https to http was refused: " + location;
  if (!scheme.empty() && scheme != "http" && scheme != "https")
    return ", a redirect to an unusable location was refused: " + location;
  return ", too many redirects (more than " +
         std::to_string(inet::httpOperation::cMaxRedirects) + ")";
}

// A failure to resolve the peer's name or to connect to it: the engine's
// code tells the former, the system's error the latter.
bool isUnreachable(const palException& e) {
  switch (e.error) {
    case tavi::pal::cERR_INET_HOST_NOT_FOUND:
    case tavi::pal::cERR_INET_TRY_AGAIN:
    case tavi::pal::cERR_INET_NO_RECOVERY:
    case tavi::pal::cERR_INET_TYPE_NOT_FOUND:
      return true;
    default:
      break;
  }
  switch (e.osError) {
    case ECONNREFUSED:
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EADDRNOTAVAIL:
    case ETIMEDOUT:
      return true;
    default:
      return false;
  }
}

// Loads the trust anchor from the very file that was checked. On a refusal
// shown names the file with the reason.
void loadTrustAnchor(inet::base::SecContext& context, const char* path, std::string& shown) {
  shown = path;
  // A relative name is looked for where the program was started: the user
  // must learn which folder that was.
  if (path[0] != '/') {
    std::string cwd(4096, '\0');
    if (::getcwd(&cwd[0], cwd.size()) != nullptr)
      shown += " in the working folder " + std::string(cwd.c_str());
  }
  std::string wayReason;
  const std::string reached = followTrusted(path, wayReason);
  if (!wayReason.empty()) {
    shown += " (" + wayReason + ")";
    throw palException(tavi::pal::cERR_INET_SSLLOADCA, static_cast<uint32_t>(EPERM));
  }
  // No link is followed past the checks: one put there since fails the open.
  const int fd =
      ::open(reached.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) throw palException(tavi::pal::cERR_INET_SSLLOADCA, static_cast<uint32_t>(errno));
  fileDescriptor guard(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0)
    throw palException(tavi::pal::cERR_INET_SSLLOADCA, static_cast<uint32_t>(errno));
  const std::string reason = distrustReason(st);
  if (!reason.empty()) {
    shown += " (" + reason + ")";
    throw palException(tavi::pal::cERR_INET_SSLLOADCA, static_cast<uint32_t>(EPERM));
  }
  context.loadCACertificateFd(fd, path);
}

// The download's reference on its TLS context; the context goes when the
// HTTP objects have dropped theirs too.
class contextRef {
 public:
  contextRef() : m_Context(new inet::base::SecContext()) { m_Context->refCount().addRef(); }
  ~contextRef() { m_Context->refCount().removeRef(); }
  contextRef(const contextRef&) = delete;
  contextRef& operator=(const contextRef&) = delete;
  inet::base::SecContext* get() const { return m_Context; }

 private:
  inet::base::SecContext* m_Context;
};

// The body's file while it arrives: created exclusively, owner-only, in the
// target's folder, and renamed onto the target only by commit(); otherwise
// it is removed, so a failed download leaves nothing behind. Its name is
// short and hidden, so a target name of the longest length still works.
class partialFile {
 public:
  explicit partialFile(const std::string& target) {
    if (target.empty()) {
      m_Error = ENOENT;
      return;
    }
    const size_t slash = target.rfind('/');
    m_Path = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) +
             ".tPMXXXXXX";
    m_Fd = ::mkstemp(&m_Path[0]);
    if (m_Fd < 0) {
      m_Error = errno;
      m_Path.clear();
    }
  }
  ~partialFile() {
    if (m_Fd >= 0) ::close(m_Fd);
    if (!m_Committed && !m_Path.empty()) ::unlink(m_Path.c_str());
  }
  partialFile(const partialFile&) = delete;
  partialFile& operator=(const partialFile&) = delete;

  // False when the file could not be created: error() tells why.
  bool isOpen() const { return m_Fd >= 0; }
  int error() const { return m_Error; }

  // 0, or the OS error of the write.
  int write(const unsigned char* data, size_t size) {
    while (size > 0) {
      const ssize_t n = ::write(m_Fd, data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      data += n;
      size -= static_cast<size_t>(n);
    }
    return 0;
  }

  // Closes the file and puts it in the target's place: 0 or the OS error.
  int commit(const std::string& target) {
    const int fd = m_Fd;
    m_Fd = -1;
    if (::close(fd) != 0) return errno;
    if (::rename(m_Path.c_str(), target.c_str()) != 0) return errno;
    m_Committed = true;
    return 0;
  }

 private:
  std::string m_Path;
  int m_Fd = -1;
  int m_Error = 0;
  bool m_Committed = false;
};

// Streams the body of a 200 response into the partial file; 0 or the OS
// error of a write (reported). A cut or broken body, or one longer than
// bound, throws.
unsigned storeBody(const taviPMLib& lib, inet::httpGetRequest& request, partialFile& file,
                   const std::string& target, uint64_t bound, pmLibCallback* cb) {
  unsigned char buffer[kBlockSize];
  uint64_t stored = 0;
  for (;;) {
    const int got = request.readResponseBody(buffer, kBlockSize, taviPMLib::s_HttpTimeoutMs);
    if (got <= 0) return 0;
    stored += static_cast<uint64_t>(got);
    if (stored > bound) {
      TAVI_TRACE(trc, "taviPMLib", "storeBody");
      trc << tavi::pal::trace::error << "The body exceeds " << bound << " bytes - refused.";
      trc.insertEndSection();
      throw palException(tavi::pal::cERR_HTTP_LENGTHEXCEEDED, tavi::pal::cNoOSError);
    }
    const int error = file.write(buffer, static_cast<size_t>(got));
    if (error != 0) {
      lib.report(cb, "ErrorWritingTarget", {pmOsErrorText(error), target});
      return static_cast<unsigned>(error);
    }
  }
}

}  // namespace

unsigned taviPMLib::downloadPackageFromHttp(const char* name, const char* url,
                                            const char* repoUser, const char* proxy,
                                            const char* target, pmLibCallback* cb) const {
  return downloadFromHttp(name != nullptr ? name : "", url, repoUser, proxy, target, cb);
}

unsigned taviPMLib::downloadRepoFromHttp(const char* url, const char* repoUser,
                                         const char* proxy, const char* target,
                                         pmLibCallback* cb) const {
  return downloadFromHttp(nullptr, url, repoUser, proxy, target, cb);
}

unsigned taviPMLib::downloadFromHttp(const char* name, const char* url, const char* repoUser,
                                     const char* proxy, const char* target,
                                     pmLibCallback* cb) const {
  const bool isPackage = name != nullptr;
  TAVI_TRACE(trc, "taviPMLib", isPackage ? "downloadPackageFromHttp" : "downloadRepoFromHttp");
  const char* failed = isPackage ? "ErrorDownloadingPackage" : "ErrorDownloadingRepo";
  const std::string link(url != nullptr ? url : "");
  const std::string targetPath(target != nullptr ? target : "");
  trc << tavi::pal::trace::info << "Downloading " << link << " to " << targetPath;
  trc.insertEndSection();

  contextRef context;
  std::string caShown;
  try {
    loadTrustAnchor(*context.get(), s_pszCAFile, caShown);
  } catch (const palException& e) {
    report(cb, "ErrorLoadingCA", {pmFailureText(e), caShown + shownReason(e)});
    return static_cast<unsigned>(e.error);
  }

  inet::httpConfiguration config;
  if (isPackage) report(cb, "DownloadingPackage", {name});
  const unsigned proxyRefused = setHttpProxy(config, proxy);
  if (proxyRefused != 0) {
    report(cb, "ProxyTextRefused", {proxy});
    return proxyRefused;
  }
  if (!isPackage) report(cb, "DownloadingRepo");

  taviPMHttpCB answers(*this, repoUser, link.c_str(), cb);
  inet::httpClient client(config, answers, context.get(), kMaxConnections,
                          inet::base::INetMuxIf::cImplDefault, s_HttpTimeoutMs);
  inet::httpGetRequest request(client, link.c_str(), true);
  request.setCEComp2Use(0);
  request.setTEComp2Use(0);
  try {
    client.executeRequest(request, s_HttpTimeoutMs);
    const unsigned status = request.getStatusCode();
    if (status != kStatusOk) {
      // A status line without a number reads as 0, which must not pass
      // for success.
      const unsigned code =
          status != 0 ? status : static_cast<unsigned>(tavi::pal::cERR_HTTP_INVALIDREQUESTLINE);
      report(cb, failed,
             {shownStatus(code) + refusedRedirect(request, link), answeredUrl(request, link)});
      return code;
    }
    partialFile file(targetPath);
    if (!file.isOpen()) {
      report(cb, "ErrorCreatingTarget", {pmOsErrorText(file.error()), targetPath});
      return static_cast<unsigned>(file.error());
    }
    const unsigned written =
        storeBody(*this, request, file, targetPath, isPackage ? kNoBound : kMaxIndexBytes, cb);
    if (written != 0) return written;
    const int placed = file.commit(targetPath);
    if (placed != 0) {
      report(cb, "ErrorCreatingTarget", {pmOsErrorText(placed), targetPath});
      return static_cast<unsigned>(placed);
    }
    return 0;
  } catch (const palException& e) {
    // Through a proxy every connection goes to the proxy: a name that does
    // not resolve or a port nobody answers on is the proxy's.
    if (!config.proxyHost.empty() && isUnreachable(e))
      report(cb, "ErrorProxyUnreachable", {proxy, pmFailureText(e), link});
    else
      report(cb, failed, {pmFailureText(e), answeredUrl(request, link)});
    return static_cast<unsigned>(e.error);
  }
}
