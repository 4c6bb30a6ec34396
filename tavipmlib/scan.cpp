// Scanning a source tree into a file list, indexing a repository folder
// into repodir.xml, and listing the packages a repository offers.
#include <cctype>
#include <string>

#include "pal/fileadminfind.h"
#include "pal/fileadminpath.h"
#include "pal/fileadminpattern.h"
#include "pal/palexception.h"
#include "pal/trace.h"
#include "pmutil.h"
#include "repodir.h"
#include "tavipmlib.h"

using tavi::pal::palException;
using tavi::pal::fileadmin::findFileCB;
using tavi::pal::fileadmin::findFileOptions;
using tavi::pal::fileadmin::fsFileInfo;

namespace {

const char s_pszPackageExt[] = "tpmz";

// Collects every regular file of a source tree as a file entry.
class scanFindFilesCB : public findFileCB {
 public:
  explicit scanFindFilesCB(pmPackageConf& conf) : m_Conf(conf) {}

  bool found(const fsFileInfo& info, const char* relativePath) override {
    if (info.type != fsFileInfo::cTypeFile) return false;
    std::string source(relativePath);
    for (char& c : source)
      if (c == '\\') c = '/';
    // Files directly in the scanned folder go to BIN; others to their
    // first folder's name in capitals.
    size_t slash = source.find('/');
    std::string target = slash == std::string::npos ? "BIN" : source.substr(0, slash);
    for (char& c : target) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    m_Conf.addFile(pmPackageConfFile(source.c_str(), target.c_str(), 0, 0, ""));
    return false;
  }
  // The first failure ends the walk: a partial list would silently lack files.
  bool error(const char*, palException&) override { return true; }
  bool warn(const char*, palException&) override { return true; }

 private:
  pmPackageConf& m_Conf;
};

// Reports every entry of a repository walk that cannot be read, and goes on
// so that one report lists all of them.
class scanRepoProblemsCB : public findFileCB {
 public:
  scanRepoProblemsCB(const taviPMLib& lib, pmLibCallback* cb, const char* repoDir)
      : m_Lib(lib), m_Cb(cb), m_RepoDir(repoDir) {}

  bool error(const char* path, palException& e) override { return problem(path, e); }
  bool warn(const char* path, palException& e) override { return problem(path, e); }
  uint32_t failure() const { return m_Failure; }

 protected:
  bool problem(const char* path, const palException& e) {
    m_Lib.report(m_Cb, "ErrorScanRepoDir", {path && *path ? path : m_RepoDir, pmFailureText(e)});
    if (m_Failure == 0) m_Failure = static_cast<uint32_t>(e.error);
    return false;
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
                     const std::string& name, pmRepoPackage& package)
      : scanRepoProblemsCB(lib, cb, repoDir), m_Name(name), m_Package(package) {}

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
    std::string platform, configuration;
    unsigned v = 0, r = 0, b = 0;
    pmRepoPackage::getVersionInfo(file.substr(underscore + 1).c_str(), platform, configuration, v,
                                  r, b);
    m_Package.setVersion(platform.c_str(), configuration.c_str(), v, r, b);
    return false;
  }

 private:
  const std::string& m_Name;
  pmRepoPackage& m_Package;
};

// Enters every package folder of a repository into the index.
class scanFindPackagesCB : public scanRepoProblemsCB {
 public:
  scanFindPackagesCB(const taviPMLib& lib, pmLibCallback* cb, const char* repoDir,
                     pmRepositoryDir& index)
      : scanRepoProblemsCB(lib, cb, repoDir), m_Index(index) {}

  bool found(const fsFileInfo& info, const char* /*relativePath*/) override {
    if (!info.isDirectory() || info.isDotOrDotDot()) return false;
    std::string dir;
    tavi::pal::fileadmin::appendPath(m_RepoDir, info.fileName.c_str(), dir);
    pmRepoPackage package;
    scanFindVersionsCB versions(m_Lib, m_Cb, m_RepoDir, info.fileName, package);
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
  pmRepositoryDir& m_Index;
};

}  // namespace

uint32_t taviPMLib::scanFilesAPI(const char* sourceDir, const char* confFile, pmLibCallback* cb) {
  tavi::pal::trace::Trace trc("taviPMLib", "scanFilesAPI", __FILE__, __LINE__);
  report(cb, "ScaningFiles", {sourceDir});
  // The walk takes a null folder for an empty tree; here it is a folder
  // that does not exist, as "" is.
  if (sourceDir == nullptr) sourceDir = "";
  pmPackageConf conf;
  scanFindFilesCB files(conf);
  findFileOptions options;
  options.recursive = true;
  try {
    tavi::pal::fileadmin::findFile(sourceDir, sourceDir, "*", options, files);
  } catch (const palException& e) {
    report(cb, "ErrorScanFiles", {sourceDir, pmFailureText(e)});
    return static_cast<uint32_t>(e.error);
  }
  if (conf.writeFiles(confFile) != 0) return reportWriteFailed(cb, confFile);
  return 0;
}

uint32_t taviPMLib::scanRepoAPI(const char* repoDir, pmLibCallback* cb) {
  tavi::pal::trace::Trace trc("taviPMLib", "scanRepoAPI", __FILE__, __LINE__);
  report(cb, "ScaningRepo", {repoDir});
  // Not an empty repository: an index for it would land in the working
  // directory.
  if (repoDir == nullptr) repoDir = "";
  pmRepositoryDir index;
  scanFindPackagesCB packages(*this, cb, repoDir, index);
  try {
    tavi::pal::fileadmin::findFile(repoDir, repoDir, "*", findFileOptions(), packages);
  } catch (const palException& e) {
    report(cb, "ErrorScanRepoDir", {repoDir, pmFailureText(e)});
    return static_cast<uint32_t>(e.error);
  }
  // An index missing what could not be read would hide packages: keep the
  // old one.
  if (packages.failure() != 0) return packages.failure();
  std::string path;
  tavi::pal::fileadmin::appendPath(repoDir, s_pszRepoDir, path);
  if (index.write(path.c_str()) != 0) return reportWriteFailed(cb, path);
  return 0;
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
