// The repair and remove operations: an installed product installed once more
// from its own package, or taken off the host by its installation entry.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "pal/fileadminops.h"
#include "pal/fileadminpath.h"
#include "pal/palexception.h"
#include "pal/trace.h"
#include "dblock.h"
#include "pmutil.h"
#include "tavipmlib.h"

namespace fa = tavi::pal::fileadmin;
namespace trace = tavi::pal::trace;

namespace {

const char s_pszDefaultConfig[] = "RELEASE";

// The product's entry, reported as read (its version) or as not installed.
unsigned readInstalledEntry(const taviPMLib& lib, const char* db, const char* name,
                            pmPackageConf& installed, pmLibCallback* cb) {
  if (lib.checkEntryTrusted(db, name, cb) != 0) return PMLIB_REFUSED;
  const unsigned read = taviPMLib::readInstalledPackageInfo(db, name, installed);
  if (read != 0) {
    lib.report(cb, "PackageNotInstalled", {name});
    return read;
  }
  lib.report(cb, "InstalledVersionDetermined",
             {name, installed.getVersion(), installed.getRelease(), installed.getBuild()});
  return 0;
}

}  // namespace

uint32_t taviPMLib::repairAPI(const char* name, const char* config, const char* repo,
                              const char* repoUser, const char* proxy, const char* db,
                              pmLibCallback* cb) {
  return runWithFinalReport(cb, "PepairingPackageSuccess", "ErrorRepairingPackage",
                            "WarnPartlyInstalled", name, [&] {
    return performRepair(name, config, repo, repoUser, proxy, db, cb);
  });
}

uint32_t taviPMLib::removeAPI(const char* name, const char* config, const char* db,
                              pmLibCallback* cb) {
  return runWithFinalReport(cb, "RemovingPackageSuccess", "ErrorRemovingPackage", nullptr, name,
                            [&] { return performRemove(name, config, db, cb); });
}

uint32_t taviPMLib::performRepair(const char* name, const char* config, const char* repo,
                                  const char* repoUser, const char* proxy, const char* db,
                                  pmLibCallback* cb) {
  std::string platform, dbDir;
  determineOSPlatform(platform);
  // Only a missing text takes the default here; an empty one is used as given.
  if (config == nullptr) config = s_pszDefaultConfig;
  if (db == nullptr) {
    determineDefaultDBDir(dbDir);
    db = dbDir.c_str();
  }
  if (!checkPackageArgs("repair", name, nullptr, config, cb)) return PMLIB_REFUSED;
  pmDbLock lock;
  const uint32_t locked = lockDatabase(db, false, lock, cb);
  if (locked != 0) return locked;

  pmPackageConf installed;
  const unsigned read = readInstalledEntry(*this, db, name, installed, cb);
  if (read != 0) return read;

  const std::string version = versionText(installed);
  const tPackageOrigin origin = {name, platform.c_str(), version.c_str(), config,
                                 repo, repoUser,         proxy};
  return runInTempDir(cb, [&](const std::string& tmp) -> uint32_t {
    std::string unpacked;
    uint32_t rc = fetchPackage(origin, tmp, unpacked, cb);
    if (rc != 0) return rc;
    pmPackageConf package;
    // The version is the installed one: the comparison below is the check.
    rc = readPackageIdentity(origin, unpacked, package, cb);
    if (rc != 0) return rc;
    if (!checkPrerequisites(package, cb)) return PMLIB_REFUSED;
    if (package.getVersion() != installed.getVersion() ||
        package.getRelease() != installed.getRelease() ||
        package.getBuild() != installed.getBuild()) {
      report(cb, "PackageInstalledNoMatch",
             {name, installed.getVersion(), installed.getRelease(), installed.getBuild(),
              package.getVersion(), package.getRelease(), package.getBuild()});
      return PMLIB_REFUSED;
    }
    std::string baseName;
    fa::getFileName(unpacked.c_str(), baseName);
    return repairFrom(db, name, baseName.c_str(), unpacked.c_str(), package, installed, cb);
  });
}

uint32_t taviPMLib::repairFrom(const char* db, const char* name, const char* /*baseName*/,
                               const char* unpacked, const pmPackageConf& package,
                               const pmPackageConf& installed, pmLibCallback* cb) {
  TAVI_TRACE(trc, "taviPMLib", "repairFrom");
  tParamValues values;
  setupUpdateParams(values, package.getParams(), installed.getParams());
  pmPackageCallbackRequest request;
  uint32_t rc = askClient(cb, cPMLIB_STEP_INITIALPARAMS, request);
  if (rc != 0) return rc;
  report(cb, "RepairingPackage", {name});
  // Nothing is placed, nor any action run, where another user could
  // redirect it.
  rc = checkInstalledPlaces(installed, cb);
  if (rc == 0) rc = checkPackagePlaces(values, package, cb);
  // Nor where a folder of the user's stands in the way of a file.
  std::vector<std::string> inTheWay;
  std::set<std::string> shipped;
  if (rc == 0) rc = checkTakenPlaces(values, package, installed, inTheWay, cb, &shipped);
  if (rc != 0) return rc;
  rc = repairExecBeforeCopy(values, package, cb, &installed);
  if (rc != 0) return rc;
  // What a killed operation left beside the product's files goes first.
  removeStaleCopies(installed);
  rc = clearTakenPlaces(inTheWay, installed, cb, shipped);
  if (rc != 0) return rc;
  pmPackageConf record;
  record.initFrom(package);
  if (installed.recordsFolders()) record.recordFolders();
  // The entry keeps naming the installed files the copy has not replaced
  // (yet), and files the package no longer lists stay in it, so remove
  // still finds them. A file that still holds what the entry records is
  // replaced without a backup: it is the product's own.
  record.reserveFiles(package.getNoOfFiles());
  rc = copyFilesRecorded(values, db, package, unpacked, installed, record, cb, &installed);
  const uint32_t written =
      writeInstallInfo(values, db, record, {{&record, nullptr}, {&installed, nullptr}}, cb);
  if (rc == 0) rc = written;
  if (rc != 0) return rc;
  // The entry exists before any action of the package runs.
  rc = repairExecAfterCopy(values, package, cb, &installed);
  if (rc != 0) return rc;
  rc = askClient(cb, cPMLIB_STEP_FINALPARAMS, request);
  if (rc != 0) return rc;
  return repairExecAfterFinalization(values, package, cb, &installed);
}

uint32_t taviPMLib::performRemove(const char* name, const char* /*config*/, const char* db,
                                  pmLibCallback* cb) {
  TAVI_TRACE(trc, "taviPMLib", "performRemove");
  std::string dbDir;
  if (db == nullptr) {
    determineDefaultDBDir(dbDir);
    db = dbDir.c_str();
  }
  if (!checkPackageArgs("remove", name, nullptr, nullptr, cb)) return PMLIB_REFUSED;
  pmDbLock lock;
  const uint32_t locked = lockDatabase(db, false, lock, cb);
  if (locked != 0) return locked;

  pmPackageConf installed;
  const unsigned read = readInstalledEntry(*this, db, name, installed, cb);
  if (read != 0) return read;
  // Nothing is removed, nor any action run, where another user could
  // redirect it.
  const uint32_t trusted = checkInstalledPlaces(installed, cb);
  if (trusted != 0) return trusted;
  tParamValues values;
  setupRemoveParams(values, installed.getParams());
  report(cb, "RemovingPackage", {name});
  const uint32_t rc = removeExecBeforeCopy(values, installed, cb);
  if (rc != 0) return rc;
  // Files that could not go keep the entry, so remove can run again.
  const uint32_t removed = removeFilesFromInstall(values, installed, cb);
  if (removed != 0) return removed;
  removeInstallInfo(db, installed, cb);

  // The product counts as removed only when its entry is gone; the deletion
  // above only traces its failure, so one more try finds the reason.
  std::string platform, dir, path;
  determineOSPlatform(platform);
  installEntryPath(db, name, platform.c_str(), dir, path);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return 0;
  try {
    fa::removeFile(path.c_str());
    return 0;
  } catch (const tavi::pal::palException& e) {
    report(cb, "ErrorRemovingInstallInfo", {pmFailureText(e), path});
    trc << trace::error << "Error " << e.osError << " removing installation database entry "
        << path;
    trc.insertEndSection();
    return e.osError != 0 ? pmFailureCode(e) : PMLIB_REFUSED;
  }
}
