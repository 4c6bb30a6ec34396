// The places an operation writes in or removes from, checked against other
// users before it starts: once every folder on the way is root's and closed
// to others, no one else can redirect what follows.
#include <set>
#include <string>

#include "pal/fileadminpath.h"
#include "tavipmlib.h"
#include "trustedpath.h"

namespace {

// Every path of paths, checked once; 0 or the first failure's report.
uint32_t checkEach(const taviPMLib& lib, const std::set<std::string>& paths, pmLibCallback* cb) {
  for (const std::string& path : paths) {
    const uint32_t rc = lib.checkTrusted(path, cb);
    if (rc != 0) return rc;
  }
  return 0;
}

std::string folderOf(const char* path) {
  std::string folder;
  tavi::pal::fileadmin::getFilePath(path, folder);
  return folder;
}

}  // namespace

uint32_t taviPMLib::checkTrusted(const std::string& path, pmLibCallback* cb) const {
  const pmPathTrust trust = checkTrustedPath(path.empty() ? "." : path);
  return trust.trusted() ? 0 : reportUntrusted(trust, cb);
}

uint32_t taviPMLib::reportUntrusted(const pmPathTrust& trust, pmLibCallback* cb) const {
  report(cb, "ErrorUntrustedPath", {trust.path, trust.reason()});
  return PMLIB_REFUSED;
}

uint32_t taviPMLib::checkPackagePlaces(const tParamValues& values, const pmPackageConf& conf,
                                       pmLibCallback* cb) const {
  std::set<std::string> folders;
  for (size_t i = 0; i < conf.getNoOfDirs(); ++i) {
    std::string path;
    if (evalInstallDir(values, conf, conf.getDir(i)->getId(), path, nullptr) == 0)
      folders.insert(path);
  }
  for (size_t i = 0; i < conf.getNoOfFiles(); ++i) {
    // A target that cannot be evaluated, or leads out, the copy refuses.
    std::string target;
    if (evalFileTarget(values, conf, *conf.getFile(i), target, nullptr) == 0 && !target.empty())
      folders.insert(folderOf(target.c_str()));
  }
  return checkEach(*this, folders, cb);
}

uint32_t taviPMLib::checkInstalledPlaces(const pmPackageConf& installed, pmLibCallback* cb) const {
  std::set<std::string> folders(installed.getFolders().begin(), installed.getFolders().end());
  for (size_t i = 0; i < installed.getNoOfFiles(); ++i)
    folders.insert(folderOf(installed.getFile(i)->getSource()));
  for (size_t i = 0; i < installed.getNoOfDirs(); ++i) {
    std::string path;
    if (evalInstalledDir(installed, installed.getDir(i)->getId(), path, nullptr) == 0)
      folders.insert(path);
  }
  return checkEach(*this, folders, cb);
}

uint32_t taviPMLib::checkEntryTrusted(const char* db, const char* name, pmLibCallback* cb) const {
  std::string platform, dir, path;
  determineOSPlatform(platform);
  // A name that makes no entry path is refused by the entry's own steps.
  if (!installEntryPath(db, name, platform.c_str(), dir, path)) return 0;
  return checkTrusted(path, cb);
}
