// Scanning a source tree into a file list, indexing a repository folder
// into repodir.xml, and listing the packages a repository offers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <functional>
#include <string>

#include "pal/fileadminfind.h"
#include "pal/fileadminpath.h"
#include "pal/fileadminpattern.h"
#include "pal/filedescriptor.h"
#include "pal/palexception.h"
#include "pal/trace.h"
#include "pal/ziparchive.h"
#include "pmutil.h"
#include "repodir.h"
#include "tavipmlib.h"
#include "trustedfile.h"

using tavi::pal::palException;
using tavi::pal::fileadmin::findFileCB;
using tavi::pal::fileadmin::findFileOptions;
using tavi::pal::fileadmin::fsFileInfo;

namespace {

const char s_pszPackageExt[] = "tpmz";

// True when path is a link that leads nowhere (its target is missing, or
// links lead on without end): no file to record or index.
bool isDanglingLink(const char* path) {
  struct stat st;
  return path != nullptr && ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode) &&
         ::stat(path, &st) != 0;
}

const char s_pszDangling[] = "it is a link that leads nowhere";

// Collects every regular file of a source tree as a file entry. A name the
// list cannot record is reported, and the list is not written.
class scanFindFilesCB : public findFileCB {
 public:
  scanFindFilesCB(const taviPMLib& lib, pmLibCallback* cb, pmPackageConf& conf)
      : m_Lib(lib), m_Cb(cb), m_Conf(conf) {}

  bool found(const fsFileInfo& info, const char* relativePath) override {
    if (info.type != fsFileInfo::cTypeFile) return false;
    std::string source(relativePath);
    for (char& c : source)
      if (c == '\\') c = '/';
    const std::string why = pmUnrecordableReason(source);
    if (!why.empty()) {
      m_Lib.report(m_Cb, "ErrorUnrecordableName", {pmPrintableName(info.fullPath), why});
      m_Refused = true;
      return false;
    }
    // Files directly in the scanned folder go to BIN; others to their
    // first folder's name in capitals.
    size_t slash = source.find('/');
    std::string target = slash == std::string::npos ? "BIN" : source.substr(0, slash);
    for (char& c : target) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    m_Conf.addFile(pmPackageConfFile(source.c_str(), target.c_str(), 0, 0, ""));
    return false;
  }
  // The first failure ends the walk: a partial list would silently lack
  // files. A link that leads nowhere is no file, as a FIFO is none.
  bool error(const char*, palException&) override { return true; }
  bool warn(const char* path, palException&) override {
    if (!isDanglingLink(path)) return true;
    m_Lib.report(m_Cb, "WarnPassingOver", {pmPrintableName(path), s_pszDangling});
    return false;
  }
  bool refused() const { return m_Refused; }

 private:
  const taviPMLib& m_Lib;
  pmLibCallback* m_Cb;
  pmPackageConf& m_Conf;
  bool m_Refused = false;
};

// Why the file at path is no package of the product name under the version
// key its name gives, or "". The package's own configuration is unpacked
// alone into tmp, the scan's private folder, and read there: the name must
// agree with the identity it records, or install would fetch the package by
// a version it does not hold. A configuration whose includes cannot be read
// without unpacking the whole package is taken by its name; install checks
// it whole.
std::string notAPackage(const std::string& path, const std::string& name,
                        const std::string& key, const std::string& tmp) {
  const std::string info = name + ".tpm-info";
  // A name of its own: the product's may be too long to take the extension.
  std::string copy;
  tavi::pal::fileadmin::appendPath(tmp.c_str(), "package.tpm-info", copy);
  tavi::pal::fileadmin::fileDescriptor out(
      ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  // The scan's own folder failing is no fault of the package: the walk ends.
  if (!out.isOpen())
    throw palException(tavi::pal::cERR_FILE_OPENWRITE, static_cast<uint32_t>(errno));
  struct removeCopy {
    const std::string& path;
    ~removeCopy() { ::unlink(path.c_str()); }
  } removal{copy};
  try {
    if (!tavi::pal::utils::zipArchive::extractEntry(path.c_str(), info.c_str(), out.get()))
      return "it holds no " + info + ", so it is no package of " + name;
  } catch (const palException& e) {
    // Nor is a copy that could not be written.
    if (e.error == tavi::pal::cERR_ZIP_WRITEFILE) throw;
    return "it is no readable package (error " + pmFailureText(e) + ")";
  }
  if (!out.close())
    throw palException(tavi::pal::cERR_FILE_WRITE, static_cast<uint32_t>(errno));
  pmPackageConf conf;
  std::string includeFailure;
  const unsigned parsed = pmPackageConf::parse(copy.c_str(), conf, true, &includeFailure);
  if (parsed != 0 && !includeFailure.empty()) return "";
  if (parsed != 0)
    return "its " + info + " cannot be read (" + pmParseFailureText(copy.c_str(), parsed) + ")";
  if (conf.getPackageName() != name + "_" + key)
    return "its name does not match its " + info + ", which records the package " +
           pmPrintableName(conf.getPackageName());
  return "";
}

// Reports every entry of a repository walk that cannot be read, and goes on
// so that one report lists all of them.
class scanRepoProblemsCB : public findFileCB {
 public:
  scanRepoProblemsCB(const taviPMLib& lib, pmLibCallback* cb, const char* repoDir)
      : m_Lib(lib), m_Cb(cb), m_RepoDir(repoDir) {}

  bool error(const char* path, palException& e) override { return problem(path, e); }
  bool warn(const char* path, palException& e) override {
    if (!isDanglingLink(path)) return problem(path, e);
    passOver(path, s_pszDangling);
    return false;
  }
  uint32_t failure() const { return m_Failure; }

 protected:
  bool problem(const char* path, const palException& e) {
    m_Lib.report(m_Cb, "ErrorScanRepoDir", {path && *path ? path : m_RepoDir, pmFailureText(e)});
    if (m_Failure == 0) m_Failure = static_cast<uint32_t>(e.error);
    return false;
  }
  // An entry that is left out of the index, and why.
  void passOver(const std::string& path, const std::string& why) {
    m_Lib.report(m_Cb, "WarnPassingOver", {pmPrintableName(path), why});
  }

  const taviPMLib& m_Lib;
  pmLibCallback* m_Cb;
  const char* m_RepoDir;
  uint32_t m_Failure = 0;
};

// Adds the version keys of one package folder's package files.
class scanFindVersionsCB : public scanRepoProblemsCB {
 public:
  scanFindVersionsCB(const taviPMLib& lib, pmLibCallback* cb, const char* repoDir,
                     const std::string& tmp, const std::string& name, pmRepoPackage& package)
      : scanRepoProblemsCB(lib, cb, repoDir), m_Tmp(tmp), m_Name(name), m_Package(package) {}

  bool found(const fsFileInfo& info, const char* /*relativePath*/) override {
    if (info.type != fsFileInfo::cTypeFile) return false;
    const std::string& file = info.fileName;
    size_t dot = file.rfind('.');
    if (dot == std::string::npos || file.compare(dot + 1, std::string::npos, s_pszPackageExt) != 0)
      return false;
    size_t underscore = file.find('_');
    if (underscore == std::string::npos || file.compare(0, underscore, m_Name) != 0 ||
        underscore != m_Name.size())
      return false;
    // Only a name that reads back as itself is indexed: a version read
    // leniently would stand for another one, or for none.
    const std::string key = file.substr(underscore + 1, dot - underscore - 1);
    if (!pmRepoPackage::isCanonicalKey(key.c_str())) {
      passOver(info.fullPath, "its name holds no configuration, platform and version "
                              "\"_CONFIGURATION_PLATFORM_VvRrBb\" of plain decimal numbers");
      return false;
    }
    const std::string why = notAPackage(info.fullPath, m_Name, key, m_Tmp);
    if (!why.empty()) {
      passOver(info.fullPath, why);
      return false;
    }
    std::string platform, configuration;
    unsigned v = 0, r = 0, b = 0;
    pmRepoPackage::getVersionInfo(key.c_str(), platform, configuration, v, r, b);
    m_Package.setVersion(platform.c_str(), configuration.c_str(), v, r, b);
    return false;
  }

 private:
  const std::string& m_Tmp;
  const std::string& m_Name;
  pmRepoPackage& m_Package;
};

// Enters every package folder of a repository into the index.
class scanFindPackagesCB : public scanRepoProblemsCB {
 public:
  scanFindPackagesCB(const taviPMLib& lib, pmLibCallback* cb, const char* repoDir,
                     const std::string& tmp, pmRepositoryDir& index)
      : scanRepoProblemsCB(lib, cb, repoDir), m_Tmp(tmp), m_Index(index) {}

  bool found(const fsFileInfo& info, const char* /*relativePath*/) override {
    if (!info.isDirectory() || info.isDotOrDotDot()) return false;
    std::string dir;
    tavi::pal::fileadmin::appendPath(m_RepoDir, info.fileName.c_str(), dir);
    pmRepoPackage package;
    scanFindVersionsCB versions(m_Lib, m_Cb, m_RepoDir, m_Tmp, info.fileName, package);
    try {
      tavi::pal::fileadmin::findFile(dir.c_str(), dir.c_str(), "*", findFileOptions(), versions);
    } catch (const palException& e) {
      problem(dir.c_str(), e);
    }
    if (versions.failure() != 0 && m_Failure == 0) m_Failure = versions.failure();
    m_Index.setPackage(info.fileName.c_str(), package);
    return false;
  }

 private:
  const std::string& m_Tmp;
  pmRepositoryDir& m_Index;
};

// Writes the file at path through the descriptor of its folder, held by the
// trusted walk: another user who may add names to the folder cannot
// redirect it, and a link they plant at the name is replaced, not followed.
// mode is the new file's (keepMode: unless it replaces a file, whose mode
// it keeps). fill writes into the descriptor it is given: 0, an OS error,
// or 0xFFFFFFFF. 0, or the refusal's or failure's code with its report;
// what failed to be written is reported by path, as failed says.
uint32_t writeOutputFile(const taviPMLib& lib, const std::string& path, mode_t mode,
                         bool keepMode, const std::function<unsigned(int fd)>& fill,
                         const std::function<uint32_t(unsigned err)>& failed,
                         pmLibCallback* cb) {
  tavi::pal::fileadmin::fileDescriptor folder;
  std::string name;
  unsigned osError = 0;
  const pmPathTrust trust = openFileTarget(path, osError, folder, name);
  if (!trust.trusted()) return lib.reportUntrusted(trust, cb);
  if (osError != 0) return failed(osError);
  if (keepMode) mode = modeToKeep(folder.get(), name, mode);
  const unsigned written = writeFileAt(folder.get(), name, mode, [&fill](int fd) {
    const unsigned rc = fill(fd);
    return rc == 0 ? 0 : rc == 0xFFFFFFFFu ? -1 : static_cast<int>(rc);
  });
  return written == 0 ? 0 : failed(written);
}

}  // namespace

uint32_t taviPMLib::scanFilesAPI(const char* sourceDir, const char* confFile, pmLibCallback* cb) {
  tavi::pal::trace::Trace trc("taviPMLib", "scanFilesAPI", __FILE__, __LINE__);
  report(cb, "ScaningFiles", {sourceDir});
  // The walk takes a null folder for an empty tree; here it is a folder
  // that does not exist, as "" is.
  if (sourceDir == nullptr) sourceDir = "";
  // The list goes where no other user can redirect it.
  const std::string target = confFile ? confFile : "";
  const uint32_t trusted = checkTrusted(target, cb);
  if (trusted != 0) return trusted;
  pmPackageConf conf;
  scanFindFilesCB files(*this, cb, conf);
  findFileOptions options;
  options.recursive = true;
  try {
    tavi::pal::fileadmin::findFile(sourceDir, sourceDir, "*", options, files);
  } catch (const palException& e) {
    report(cb, "ErrorScanFiles", {sourceDir, pmFailureText(e)});
    return static_cast<uint32_t>(e.error);
  }
  // A list without a name it cannot record would silently lack that file.
  if (files.refused()) return PMLIB_REFUSED;
  return writeOutputFile(
      *this, target, 0666, true, [&conf](int fd) { return conf.writeFiles(fd); },
      [&](unsigned err) { return reportWriteFailed(cb, target, err); }, cb);
}

uint32_t taviPMLib::scanRepoAPI(const char* repoDir, pmLibCallback* cb) {
  tavi::pal::trace::Trace trc("taviPMLib", "scanRepoAPI", __FILE__, __LINE__);
  report(cb, "ScaningRepo", {repoDir});
  // Not an empty repository: an index for it would land in the working
  // directory.
  if (repoDir == nullptr) repoDir = "";
  // The index goes where no other user can redirect it.
  std::string path;
  tavi::pal::fileadmin::appendPath(repoDir, s_pszRepoDir, path);
  const uint32_t trusted = checkTrusted(path, cb);
  if (trusted != 0) return trusted;
  // Each package's configuration is read in a folder of the scan's own.
  std::string tmp;
  const uint32_t made = createTempDir(tmp, cb);
  if (made != 0) return made;
  pmRepositoryDir index;
  scanFindPackagesCB packages(*this, cb, repoDir, tmp, index);
  try {
    tavi::pal::fileadmin::findFile(repoDir, repoDir, "*", findFileOptions(), packages);
  } catch (const palException& e) {
    ::rmdir(tmp.c_str());
    report(cb, "ErrorScanRepoDir", {repoDir, pmFailureText(e)});
    return static_cast<uint32_t>(e.error);
  }
  ::rmdir(tmp.c_str());
  // An index missing what could not be read would hide packages: keep the
  // old one.
  if (packages.failure() != 0) return packages.failure();
  // Readable by every client and writable by its owner alone, whatever the
  // umask: an index its group may write is refused by the next repo.
  return writeOutputFile(
      *this, path, 0644, false, [&index](int fd) { return index.write(fd); },
      [&](unsigned) { return reportWriteFailed(cb, path); }, cb);
}

uint32_t taviPMLib::listAvailableAPI(const char* pattern, const char* config, const char* repo,
                                     const char* repoUser, const char* proxy, pmLibCallback* cb) {
  tavi::pal::trace::Trace trc("taviPMLib", "listAvailableAPI", __FILE__, __LINE__);
  const char* configuration = pmUtil::isAbsent(config) ? "RELEASE" : config;
  pmRepositoryDir index;
  uint32_t rc = loadRepoDir(index, repo, repoUser, proxy, cb);
  if (rc != 0) return rc;
  for (const auto& package : index.getPackages()) {
    if (!pmUtil::isAbsent(pattern) &&
        !tavi::pal::fileadmin::isMatchingPattern(package.first.c_str(), pattern))
      continue;
    for (const std::string& key : package.second.getVersions()) {
      std::string platform, keyConfig;
      unsigned v = 0, r = 0, b = 0;
      pmRepoPackage::getVersionInfo(key.c_str(), platform, keyConfig, v, r, b);
      if (keyConfig == configuration)
        report(cb, "PackageInfo", {package.first + "_" + key + "." + s_pszPackageExt});
    }
  }
  return 0;
}
