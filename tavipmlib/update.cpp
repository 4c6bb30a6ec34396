// The update and patch operations: an installed product replaced by a newer
// version of its package, the given or current one (update) or the last of
// its version number (patch).
#include <string>
#include <vector>

#include "pal/fileadminpath.h"
#include "pal/trace.h"
#include "dblock.h"
#include "pmutil.h"
#include "repodir.h"
#include "tavipmlib.h"

namespace trace = tavi::pal::trace;

namespace {

const char s_pszDefaultConfig[] = "RELEASE";

// Which version the caller wants: update takes the repository's current
// one, patch the last of the installed version number.
enum class eTarget { cCurrentVersion, cCurrentPatch };

}  // namespace

uint32_t taviPMLib::updateAPI(const char* name, const char* version, const char* config,
                              const char* repo, const char* repoUser, const char* proxy,
                              const char* db, pmLibCallback* cb) {
  return runWithFinalReport(cb, "UpdatingPackageSuccess", "ErrorUpdatingPackage",
                            "WarnPartlyUpdated", name, [&] {
    return performUpdate(name, version, config, repo, repoUser, proxy, db, cb);
  });
}

uint32_t taviPMLib::patchAPI(const char* name, const char* version, const char* config,
                             const char* repo, const char* repoUser, const char* proxy,
                             const char* db, pmLibCallback* cb) {
  return runWithFinalReport(cb, "PatchingPackageSuccess", "ErrorPatchingPackage",
                            "WarnPartlyUpdated", name, [&] {
    return performPatch(name, version, config, repo, repoUser, proxy, db, cb);
  });
}

namespace {

// The road update and patch share; they differ in how the version is found
// and in update's early comparison with the installed version.
uint32_t replaceInstalled(taviPMLib& lib, eTarget target, const char* name, const char* version,
                          const char* config, const char* repo, const char* repoUser,
                          const char* proxy, const char* db, pmLibCallback* cb) {
  const char* operation = target == eTarget::cCurrentVersion ? "update" : "patch";
  std::string platform, dbDir, versionText;
  taviPMLib::determineOSPlatform(platform);
  if (pmUtil::isAbsent(config)) config = s_pszDefaultConfig;
  if (pmUtil::isAbsent(db)) {
    taviPMLib::determineDefaultDBDir(dbDir);
    db = dbDir.c_str();
  }
  if (!lib.checkPackageArgs(operation, name, version, config, cb)) return PMLIB_REFUSED;

  // Held until the update ends, taken before the entry is read.
  pmDbLock lock;
  const uint32_t locked = lib.lockDatabase(db, false, lock, cb);
  if (locked != 0) return locked;

  if (lib.checkEntryTrusted(db, name, cb) != 0) return PMLIB_REFUSED;
  pmPackageConf installed;
  const unsigned read = taviPMLib::readInstalledPackageInfo(db, name, installed);
  if (read != 0) {
    lib.report(cb, "PackageNotInstalled", {name});
    return read;
  }

  // An empty version text is taken as absent, as install takes it.
  if (pmUtil::isAbsent(version)) {
    const uint32_t rc =
        target == eTarget::cCurrentVersion
            ? lib.determineCurrentVersion(name, platform.c_str(), config, repo, repoUser, proxy,
                                          versionText, cb)
            : lib.determineCurrentPatch(name, platform.c_str(), config, repo, repoUser, proxy,
                                        installed.getVersion(), versionText, cb);
    if (rc == PMLIB_REFUSED) lib.report(cb, "NoPackageVersionFound", {name, platform, config});
    if (rc != 0) return rc;
    lib.report(cb, "CurrentVersionDetermined", {name, versionText});
    version = versionText.c_str();
  }
  lib.report(cb, "InstalledVersionDetermined",
             {name, installed.getVersion(), installed.getRelease(), installed.getBuild()});

  if (target == eTarget::cCurrentVersion && !taviPMLib::isUpdateNewer(version, installed)) {
    lib.report(cb, "PackageInstalledNewerStr", {name, installed.getVersion(),
                                                installed.getRelease(), installed.getBuild(),
                                                version});
    return PMLIB_REFUSED;
  }

  const taviPMLib::tPackageOrigin origin = {name,     platform.c_str(), version, config,
                                            repo,     repoUser,         proxy};
  return lib.runInTempDir(cb, [&](const std::string& tmp) -> uint32_t {
    std::string unpacked;
    uint32_t rc = lib.fetchPackage(origin, tmp, unpacked, cb);
    if (rc != 0) return rc;
    pmPackageConf newConf;
    rc = lib.readPackageIdentity(origin, unpacked, newConf, cb);
    if (rc != 0) return rc;
    if (!lib.checkPrerequisites(newConf, cb)) return PMLIB_REFUSED;
    if (!taviPMLib::isUpdateNewer(newConf, installed)) {
      lib.report(cb, "PackageInstalledNewer",
                 {name, installed.getVersion(), installed.getRelease(), installed.getBuild(),
                  newConf.getVersion(), newConf.getRelease(), newConf.getBuild()});
      return PMLIB_REFUSED;
    }
    // Newer, but it must also be the version that was asked for.
    rc = lib.checkPackageVersion(origin, newConf, cb);
    if (rc != 0) return rc;
    std::string baseName;
    tavi::pal::fileadmin::getFileName(unpacked.c_str(), baseName);
    return lib.updateFrom(db, name, baseName.c_str(), unpacked.c_str(), newConf, installed, cb);
  });
}

}  // namespace

uint32_t taviPMLib::performUpdate(const char* name, const char* version, const char* config,
                                  const char* repo, const char* repoUser, const char* proxy,
                                  const char* db, pmLibCallback* cb) {
  return replaceInstalled(*this, eTarget::cCurrentVersion, name, version, config, repo, repoUser,
                          proxy, db, cb);
}

uint32_t taviPMLib::performPatch(const char* name, const char* version, const char* config,
                                 const char* repo, const char* repoUser, const char* proxy,
                                 const char* db, pmLibCallback* cb) {
  return replaceInstalled(*this, eTarget::cCurrentPatch, name, version, config, repo, repoUser,
                          proxy, db, cb);
}

uint32_t taviPMLib::determineCurrentPatch(const char* name, const char* platform,
                                          const char* config, const char* repo,
                                          const char* repoUser, const char* proxy,
                                          unsigned installedVersion, std::string& out,
                                          pmLibCallback* cb) {
  pmRepositoryDir index;
  const uint32_t rc = loadRepoDir(index, repo, repoUser, proxy, cb);
  if (rc != 0) return rc;
  return index.getCurrentPatch(name, platform, config, installedVersion, out) == 0
             ? 0
             : PMLIB_REFUSED;
}

uint32_t taviPMLib::updateFrom(const char* db, const char* name, const char* /*baseName*/,
                               const char* unpacked, const pmPackageConf& newConf,
                               const pmPackageConf& installed, pmLibCallback* cb) {
  TAVI_TRACE(trc, "taviPMLib", "updateFrom");
  tParamValues values;
  setupUpdateParams(values, newConf.getParams(), installed.getParams());
  pmPackageCallbackRequest request;
  uint32_t rc = askClient(cb, cPMLIB_STEP_INITIALPARAMS, request);
  if (rc != 0) return rc;
  report(cb, "UpdatingPackage", {name});
  // Nothing is removed or placed, nor any action run, where another user
  // could redirect it.
  rc = checkInstalledPlaces(installed, cb);
  if (rc == 0) rc = checkPackagePlaces(values, newConf, cb);
  // A path of the new version that the user's things take is seen before
  // the old files go: a folder of theirs refuses the update while the old
  // version is still whole.
  std::vector<std::string> inTheWay;
  std::set<std::string> shipped;
  if (rc == 0) rc = checkTakenPlaces(values, newConf, installed, inTheWay, cb, &shipped);
  if (rc != 0) return rc;
  rc = updateExecBeforeCopy(values, newConf, cb, &installed);
  if (rc != 0) return rc;

  // Before anything changes, the entry names the old files and every new
  // one: texts it cannot hold stop the update here, and an update killed
  // on the way leaves no file untracked.
  pmPackageConf planned;
  planned.initFrom(newConf);
  rc = planFiles2Install(values, newConf, planned, cb);
  if (rc != 0) return rc;
  pmPackageConf before;
  before.initFrom(newConf);
  // An entry written before folders were recorded keeps the old removal.
  if (installed.recordsFolders()) before.recordFolders();
  rc = writeInstallInfo(values, db, before,
                        {{&before, nullptr}, {&installed, nullptr}, {&planned, nullptr}}, cb);
  if (rc != 0) return rc;

  // An old file that could not go stops the update; the entry keeps it.
  // What the new version puts back at once is not reported as kept.
  std::vector<std::string> placedNext;
  for (size_t i = 0; i < planned.getNoOfFiles(); ++i)
    placedNext.push_back(planned.getFile(i)->getSource());
  for (size_t i = 0; i < newConf.getNoOfDirs(); ++i) {
    std::string path;
    if (evalInstallDir(values, newConf, newConf.getDir(i)->getId(), path, nullptr) == 0)
      placedNext.push_back(path.empty() ? "." : path);
  }
  rc = removeFilesFromInstall(values, installed, cb, &placedNext);
  pmPackageConf kept;
  kept.initFrom(installed);
  keptInstalledFiles(installed, kept);
  pmPackageConf record;
  record.initFrom(newConf);
  if (installed.recordsFolders()) record.recordFolders();
  record.reserveFiles(newConf.getNoOfFiles());
  // The plan made before the old files went serves: the files it names
  // do not depend on the disk, and the folders the removal took are the
  // recorded ones, which kept lists. An old file still at a path of the
  // new version is the product's own when it holds its old record:
  // replaced without a copy.
  if (rc == 0) rc = clearTakenPlaces(inTheWay, installed, cb, shipped);
  if (rc == 0)
    rc = copyFilesRecorded(values, db, newConf, unpacked, kept, record, cb, &installed, &planned);
  // The entry names what is on disk: the new files placed and the old ones
  // that stayed. Should this write fail, the one before the last files
  // were placed names them already.
  const size_t copied = record.getNoOfFiles();
  const uint32_t written =
      writeInstallInfo(values, db, record, {{&record, nullptr}, {&kept, nullptr}}, cb);
  if (rc == 0) rc = written;
  if (rc != 0) {
    const std::string oldVersion = versionText(installed);
    const std::string newVersion = versionText(newConf);
    report(cb, "ErrorUpdateIncomplete",
           {name, oldVersion, copied, newConf.getNoOfFiles(), newVersion});
    trc << trace::error << "Update of " << name << " from " << oldVersion << " to " << newVersion
        << " stopped with " << rc << " after " << copied << " of " << newConf.getNoOfFiles()
        << " new files";
    trc.insertEndSection();
    return rc;
  }

  rc = updateExecAfterCopy(values, newConf, cb, &installed);
  if (rc != 0) return rc;
  rc = askClient(cb, cPMLIB_STEP_FINALPARAMS, request);
  if (rc != 0) return rc;
  return updateExecAfterFinalization(values, newConf, cb, &installed);
}
