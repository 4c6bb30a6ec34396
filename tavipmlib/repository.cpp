// The library's one road to a repository: its layout, fetching a package
// file or the index from a folder or an http(s) server, and the choice of a
// package's current version.
//
// Layout: <root>/repodir.xml, and <root>/<name>/<package file> with the
// package file named name_configuration_platform_version.tpmz.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "pal/fileadminops.h"
#include "pal/fileadminpath.h"
#include "pal/filedescriptor.h"
#include "pal/palexception.h"
#include "pal/trace.h"
#include "pal/uricomposer.h"
#include "pal/uriparser.h"
#include "pmutil.h"
#include "tavipmlib.h"

const char* const taviPMLib::s_pszRepo = "https://tavipm.zentravo.com/repository";
const char* const taviPMLib::s_pszRepoDir = "repodir.xml";

namespace {

using tavi::pal::palException;
namespace fileadmin = tavi::pal::fileadmin;
using tavi::pal::fileadmin::fileDescriptor;
namespace uriutil = tavi::pal::inet::util;

const char* repoOrDefault(const char* repo) {
  return pmUtil::isAbsent(repo) ? taviPMLib::s_pszRepo : repo;
}

// A location is a server only when it parses as an http or https URI; any
// other text, file URIs included, names a folder exactly as written.
bool parseHttpLocation(const char* location, uriutil::uri& parsed) {
  if (!uriutil::uriParser::parseURI(location, parsed) || !parsed.scheme.present) return false;
  const uriutil::uriScheme::eScheme scheme = uriutil::uriScheme::lookup(parsed.scheme.name.c_str());
  return scheme == uriutil::uriScheme::cHttp || scheme == uriutil::uriScheme::cHttps;
}

// The root URI with the file's path segments appended, composed again
// without user information (credentials travel in the repository user text).
std::string composeFileUrl(uriutil::uri root, const char* first, const char* second) {
  // "https://host/repository/" must not give "repository//name".
  if (!root.path.segments.empty() && root.path.segments.back().empty())
    root.path.segments.pop_back();
  root.path.addSegment(first);
  if (second != nullptr) root.path.addSegment(second);
  root.path.present = true;
  root.path.relative = false;
  std::string url;
  uriutil::uriComposer::composeURI(root, nullptr, url, uriutil::uriComposer::cSelAll);
  return url;
}

// The location as a message may show it: a server's URI loses any user
// information, which may hold a password.
std::string shownLocation(const char* repo) {
  const char* location = repoOrDefault(repo);
  uriutil::uri parsed;
  if (!parseHttpLocation(location, parsed)) return location;
  std::string url;
  uriutil::uriComposer::composeURI(parsed, nullptr, url, uriutil::uriComposer::cSelAll);
  return url;
}

// Why an index that arrived could not be read, from pmRepositoryDir::parse:
// its all-ones result carries no number worth showing.
std::string indexFailureText(unsigned parsed) {
  if (parsed == 0xFFFFFFFFu)
    return "not a well-formed XML document with the root element " +
           std::string(pmRepositoryDir::s_pszRootTag) + ", or an include it names failed";
  return "XML parser error " + std::to_string(parsed);
}

// Every http(s) fetch passes here: name is null for the index.
unsigned fetchOverHttp(const taviPMLib& lib, const char* name, const std::string& url,
                       const char* repoUser, const char* proxy, const char* target,
                       pmLibCallback* cb) {
  if (name == nullptr) return lib.downloadRepoFromHttp(url.c_str(), repoUser, proxy, target, cb);
  return lib.downloadPackageFromHttp(name, url.c_str(), repoUser, proxy, target, cb);
}

// Copies a repository file to target. Only a regular file is read: a FIFO
// would block the operation for ever, a device like /dev/zero would fill
// the disk. Opened without waiting and checked on the descriptor, so
// nothing can be swapped in between. Failures carry no OS error, as those
// of the PAL's file copy.
void copyRegularFile(const std::string& source, const char* target) {
  using tavi::pal::cERR_FILE_OPENREAD;
  using tavi::pal::cERR_FILE_OPENWRITE;
  using tavi::pal::cNoOSError;
  using tavi::pal::palException;
  fileDescriptor in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (in.get() < 0) throw palException(cERR_FILE_OPENREAD, cNoOSError);
  struct stat st;
  if (::fstat(in.get(), &st) != 0) throw palException(cERR_FILE_OPENREAD, cNoOSError);
  if (!S_ISREG(st.st_mode)) throw palException(cERR_FILE_OPENREAD, EINVAL);
  const int flags = ::fcntl(in.get(), F_GETFL);
  if (flags < 0 || ::fcntl(in.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    throw palException(cERR_FILE_OPENREAD, cNoOSError);
  fileDescriptor out(::open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.get() < 0) throw palException(cERR_FILE_OPENWRITE, cNoOSError);
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw palException(tavi::pal::cERR_FILE_READ, cNoOSError);
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.get(), buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) throw palException(tavi::pal::cERR_FILE_WRITE, cNoOSError);
      done += w;
    }
  }
  if (::close(out.release()) != 0) throw palException(tavi::pal::cERR_FILE_WRITE, cNoOSError);
}

// A repository file that is not there is told in words: the folder that
// does not exist, the index never written, or the version the repository
// does not hold. name is null for the index. False when the file is there.
bool reportMissingRepoFile(const taviPMLib& lib, const char* location, const char* name,
                           const char* packageFile, const std::string& source,
                           pmLibCallback* cb) {
  struct stat st;
  if (::stat(source.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) return false;
  if (::stat(location, &st) != 0 || !S_ISDIR(st.st_mode))
    lib.report(cb, "ErrorRepoNotFound", {location});
  else if (name == nullptr)
    lib.report(cb, "ErrorRepoNoIndex", {location, taviPMLib::s_pszRepoDir});
  else
    lib.report(cb, "ErrorPackageNotInRepo", {location, name, packageFile});
  return true;
}

unsigned copyFromFolder(const taviPMLib& lib, const char* location, const char* name,
                        const char* packageFile, const std::string& source, const char* target,
                        pmLibCallback* cb) {
  try {
    copyRegularFile(source, target);
  } catch (const palException& e) {
    if (!reportMissingRepoFile(lib, location, name, packageFile, source, cb))
      lib.report(cb, "ErrorCopyingFile", {pmFailureText(e), source, target});
    return static_cast<unsigned>(e.error);
  }
  return 0;
}

// A file the caller names must stay one name inside the repository.
bool refuseOutsideRepo(const taviPMLib& lib, const char* name, const char* packageFile,
                       pmLibCallback* cb) {
  if (pmUtil::isSinglePathComponent(name) && pmUtil::isSinglePathComponent(packageFile))
    return false;
  lib.report(cb, "ErrorOperationFailed",
             {"retrieve package", "the package \"" + std::string(name ? name : "") + "\" file \"" +
                                      (packageFile ? packageFile : "") +
                                      "\" is not a single name in the repository"});
  return true;
}

// The index's private copy: created exclusively, owner-only, and removed
// whatever happens to it.
class tempIndexFile {
 public:
  tempIndexFile() {
    const char* dir = std::getenv("TMPDIR");
    m_Path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp");
    if (m_Path.back() != '/') m_Path += '/';
    m_Path += "tPMXXXXXX";
    const int fd = ::mkstemp(&m_Path[0]);
    if (fd < 0) throw palException(tavi::pal::cERR_FILE_TEMPNAME, static_cast<uint32_t>(errno));
    ::close(fd);
  }
  ~tempIndexFile() {
    try {
      fileadmin::removeFile(m_Path.c_str());
    } catch (const palException& e) {
      TAVI_TRACE(trc, "taviPMLib", "loadRepoDir");
      trc << tavi::pal::trace::warn << "Temporary Repository File " << m_Path
          << " could not be deleted - error code: " << e.osError;
      trc.insertEndSection();
    }
  }
  tempIndexFile(const tempIndexFile&) = delete;
  tempIndexFile& operator=(const tempIndexFile&) = delete;

  const char* path() const { return m_Path.c_str(); }

 private:
  std::string m_Path;
};

}  // namespace

void taviPMLib::determinePackageFile(const char* name, const char* platform, const char* version,
                                     const char* configuration, std::string& out) {
  auto text = [](const char* s) { return std::string(s ? s : ""); };
  out = text(name) + "_" + text(configuration) + "_" + text(platform) + "_" + text(version) +
        ".tpmz";
}

unsigned taviPMLib::downloadPackage(const char* name, const char* packageFile, const char* repo,
                                    const char* repoUser, const char* proxy, const char* target,
                                    pmLibCallback* cb) const {
  TAVI_TRACE(trc, "taviPMLib", "downloadPackage");
  const char* location = repoOrDefault(repo);
  if (refuseOutsideRepo(*this, name, packageFile, cb)) return PMLIB_REFUSED;
  uriutil::uri parsed;
  if (parseHttpLocation(location, parsed))
    return fetchOverHttp(*this, name, composeFileUrl(parsed, name, packageFile), repoUser, proxy,
                         target, cb);
  report(cb, "RetrievingPackage", {name});
  std::string dir, source;
  fileadmin::appendPath(location, name, dir);
  fileadmin::appendPath(dir.c_str(), packageFile, source);
  return copyFromFolder(*this, location, name, packageFile, source, target, cb);
}

unsigned taviPMLib::downloadRepo(const char* repo, const char* repoUser, const char* proxy,
                                 const char* target, pmLibCallback* cb) const {
  TAVI_TRACE(trc, "taviPMLib", "downloadRepo");
  const char* location = repoOrDefault(repo);
  uriutil::uri parsed;
  if (parseHttpLocation(location, parsed))
    return fetchOverHttp(*this, nullptr, composeFileUrl(parsed, s_pszRepoDir, nullptr), repoUser,
                         proxy, target, cb);
  report(cb, "RetrievingRepo");
  std::string source;
  fileadmin::appendPath(location, s_pszRepoDir, source);
  return copyFromFolder(*this, location, nullptr, nullptr, source, target, cb);
}

unsigned taviPMLib::loadRepoDir(pmRepositoryDir& dir, const char* repo, const char* repoUser,
                                const char* proxy, pmLibCallback* cb) const {
  TAVI_TRACE(trc, "taviPMLib", "loadRepoDir");
  tempIndexFile index;
  const unsigned rc = downloadRepo(repo, repoUser, proxy, index.path(), cb);
  if (rc != 0) return rc;
  const unsigned parsed = pmRepositoryDir::parse(index.path(), dir);
  // The index arrived but is no index (broken, or a page in its place):
  // without a word here the operation would fail silently.
  if (parsed != 0)
    report(cb, "ErrorOperationFailed",
           {"load repository index", "the repository index of " + shownLocation(repo) +
                                         " could not be read (" + indexFailureText(parsed) +
                                         ")"});
  return parsed;
}

unsigned taviPMLib::determineCurrentVersion(const char* name, const char* platform,
                                            const char* configuration, const char* repo,
                                            const char* repoUser, const char* proxy,
                                            std::string& version, pmLibCallback* cb) const {
  pmRepositoryDir dir;
  const unsigned rc = loadRepoDir(dir, repo, repoUser, proxy, cb);
  if (rc != 0) return rc;
  return dir.getCurrentVersion(name, platform, configuration, version);
}
