// The install operation, and the road that update, patch and repair share
// with it: arguments, temporary folder, download, unpacking, the package's
// configuration, prerequisites and the client's parameter requests.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>

#include "pal/crc32.h"
#include "pal/fileadminops.h"
#include "pal/fileadminpath.h"
#include "pal/fileadminremove.h"
#include "pal/filedescriptor.h"
#include "pal/palexception.h"
#include "pal/trace.h"
#include "confrefs.h"
#include "dblock.h"
#include "pmutil.h"
#include "repodir.h"
#include "tavipmlib.h"

namespace fa = tavi::pal::fileadmin;
namespace trace = tavi::pal::trace;

namespace {

const char s_pszDefaultConfig[] = "RELEASE";
const char s_pszPackageInfoExt[] = ".tpm-info";
const char s_pszTempPrefix[] = "tPM";

// The operation's own temporary folder, held open from its creation on.
// TMPDIR may be writable by other users: one of them can rename the folder
// away and put a folder of their own under its name while the operation
// waits for the client. Everything below the folder is therefore reached
// through the descriptor (the /proc view of it), never through the name.
class privateFolder {
 public:
  explicit privateFolder(const std::string& name) : m_Name(name) {}
  privateFolder(const privateFolder&) = delete;
  privateFolder& operator=(const privateFolder&) = delete;

  // Opens the folder made under the name; 0, or the OS error when what is
  // there now is no folder of this user's that only this user may enter.
  uint32_t open() {
    m_Fd.reset(::open(m_Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!m_Fd.isOpen()) return static_cast<uint32_t>(errno);
    struct stat st;
    if (::fstat(m_Fd.get(), &st) != 0) return static_cast<uint32_t>(errno);
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) return EPERM;
    m_Dev = st.st_dev;
    m_Ino = st.st_ino;
    const std::string pinned = "/proc/self/fd/" + std::to_string(m_Fd.get());
    struct stat seen;
    // Without /proc the name is all there is.
    m_Path = ::stat(pinned.c_str(), &seen) == 0 && seen.st_dev == m_Dev && seen.st_ino == m_Ino
                 ? pinned
                 : m_Name;
    return 0;
  }
  // The path through which the work reaches the folder.
  const std::string& path() const { return m_Path; }

  // Removes the emptied folder by its name, unless the name now leads to
  // another folder, which is left alone. False (errno set) on a failure.
  bool removeName() const {
    struct stat st;
    if (::lstat(m_Name.c_str(), &st) != 0) return errno == ENOENT;
    if (st.st_dev != m_Dev || st.st_ino != m_Ino) return true;
    return fa::removeDir(m_Name.c_str());
  }

 private:
  std::string m_Name;
  std::string m_Path;
  tavi::pal::fileadmin::fileDescriptor m_Fd;
  dev_t m_Dev = 0;
  ino_t m_Ino = 0;
};

// Removes a temporary folder when its scope ends without a clean-up of its
// own, which happens only when an exception leaves the operation.
class tempDirGuard {
 public:
  explicit tempDirGuard(const privateFolder& folder) : m_Folder(&folder) {}
  ~tempDirGuard() {
    if (m_Folder == nullptr) return;
    try {
      fa::remove(m_Folder->path().c_str(), "*", true, nullptr);
    } catch (...) {
      // Already on an error path: the exception in flight is the report.
    }
    m_Folder->removeName();
  }
  void release() { m_Folder = nullptr; }
  tempDirGuard(const tempDirGuard&) = delete;
  tempDirGuard& operator=(const tempDirGuard&) = delete;

 private:
  const privateFolder* m_Folder;
};

// Names the temporary folder in messages by its real name while it is in use.
class shownTempFolder {
 public:
  shownTempFolder(std::string& view, std::string& name, const std::string& viewValue,
                  const std::string& nameValue)
      : m_View(view), m_Name(name) {
    m_View = viewValue;
    m_Name = nameValue;
  }
  ~shownTempFolder() {
    m_View.clear();
    m_Name.clear();
  }
  shownTempFolder(const shownTempFolder&) = delete;
  shownTempFolder& operator=(const shownTempFolder&) = delete;

 private:
  std::string& m_View;
  std::string& m_Name;
};

// The triple of a version text "VvRrBb"; false when the text holds none.
bool decodeVersion(const char* text, unsigned& v, unsigned& r, unsigned& b) {
  if (pmUtil::isAbsent(text)) return false;
  return pmRepoPackage::getVersionInfo(text, v, r, b) == 1;
}

uint32_t reportPackageMismatch(const taviPMLib& lib, const taviPMLib::tPackageOrigin& origin,
                               const pmPackageConf& conf, pmLibCallback* cb) {
  std::string expected;
  taviPMLib::determinePackageFile(origin.name, origin.platform, origin.version, origin.config,
                                  expected);
  lib.report(cb, "PackageNameMismatch", {expected, conf.getPackageName()});
  return PMLIB_REFUSED;
}

// Why the unpacked file at path is not the one record describes, or "".
// Only what the record gives is held against the file.
std::string unpackedMismatch(const std::string& path, const pmPackageConfFile& record) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0)
    return errno == ENOENT ? std::string("it is missing")
                           : "it cannot be examined: error " + pmOsErrorText(errno);
  if (!S_ISREG(st.st_mode)) return "it is no regular file";
  if (record.givesFileSize() && st.st_size != record.getFileSize())
    return "it holds " + std::to_string(st.st_size) + " bytes, not " +
           std::to_string(record.getFileSize());
  if (!record.givesCRC()) return "";
  uint32_t crc = 0;
  try {
    crc = tavi::pal::algo::createCRC32(path.c_str());
  } catch (const tavi::pal::palException& e) {
    return "it cannot be read: error " + pmFailureText(e);
  }
  if (crc != record.getCRC())
    return "its checksum is " + std::to_string(crc) + ", not " + std::to_string(record.getCRC());
  return "";
}

// Every file the package records holds the size and checksum recorded for
// it, an empty file's 0 and 0 included: otherwise the entry would record
// what the package never held, and remove would take the product's own
// file for the user's. Paths that lead out of the package are left to the
// copy, which refuses them. A FILE written by hand without CRC and FILESIZE
// has no record to hold the file against. A mismatch is named by the
// package file and the path inside it: the unpacking folder is gone when
// the user reads it.
uint32_t verifyUnpacked(const taviPMLib& lib, const std::string& packageFile,
                        const std::string& unpacked, const pmPackageConf& conf,
                        pmLibCallback* cb) {
  for (size_t i = 0; i < conf.getNoOfFiles(); ++i) {
    const pmPackageConfFile& file = *conf.getFile(i);
    if (!file.givesFileSize() && !file.givesCRC()) continue;
    const char* stored = *file.getStorageRef() != '\0' ? file.getStorageRef() : file.getSource();
    if (!pmUtil::isConfinedRelativePath(stored)) continue;
    std::string path;
    fa::appendPath(unpacked.c_str(), stored, path);
    const std::string why = unpackedMismatch(path, file);
    if (why.empty()) continue;
    lib.report(cb, "ErrorPackageFileMismatch", {pmPrintableName(stored), packageFile, why});
    return PMLIB_REFUSED;
  }
  return 0;
}

// The directories and the actions install runs name only what the package
// defines, and every directory can be evaluated: otherwise install would
// fail once the operator confirmed, or once every file is placed. create
// builds no such package; one made otherwise is refused before anything
// is asked or placed.
uint32_t checkInstallRefs(const taviPMLib& lib, const taviPMLib::tPackageOrigin& origin,
                          const pmPackageConf& conf, pmLibCallback* cb) {
  pmPackageConf::tExecSelection run;
  pmPackageConf::getPostCopyExecs(conf.getInstallExecs(), run);
  pmPackageConf::getFinalizationExecs(conf.getInstallExecs(), run);
  pmUndefinedRefs undefined;
  pmFindDirRefs(conf, undefined);
  for (const pmPackageConfExec* action : run)
    pmFindActionRefs(conf, pmPackageConf::s_pszInstallTag, *action, undefined);
  if (undefined.empty()) return 0;
  std::string packageFile;
  taviPMLib::determinePackageFile(origin.name, origin.platform, origin.version, origin.config,
                                  packageFile);
  for (const pmUndefinedRef& ref : undefined)
    lib.report(cb, "ErrorPackageRefUndefined",
               {packageFile, ref.field, pmPrintableName(ref.value), ref.why});
  return PMLIB_REFUSED;
}

}  // namespace

uint32_t taviPMLib::installAPI(const char* name, const char* version, const char* config,
                               const char* repo, const char* repoUser, const char* proxy,
                               const char* db, pmLibCallback* cb) {
  return runWithFinalReport(cb, "InstallingPackageSuccess", "ErrorInstallingPackage",
                            "WarnPartlyInstalled", name, [&] {
    return performInstall(name, version, config, repo, repoUser, proxy, db, cb);
  });
}

uint32_t taviPMLib::runWithFinalReport(pmLibCallback* cb, const char* okId, const char* failId,
                                       const char* partlyId, const char* name,
                                       const std::function<uint32_t()>& work) {
  uint32_t result = PMLIB_REFUSED;
  m_EntryWritten.clear();
  try {
    result = work();
  } catch (...) {
    report(cb, failId, {name});
    throw;
  }
  report(cb, result == 0 ? okId : failId, {name});
  // A failure after this operation recorded files leaves the product half
  // done: the user learns how to finish or undo it.
  struct stat st;
  if (result != 0 && partlyId != nullptr && !m_EntryWritten.empty() &&
      ::lstat(m_EntryWritten.c_str(), &st) == 0)
    report(cb, partlyId, {name});
  return result;
}

uint32_t taviPMLib::performInstall(const char* name, const char* version, const char* config,
                                   const char* repo, const char* repoUser, const char* proxy,
                                   const char* db, pmLibCallback* cb) {
  std::string platform;
  determineOSPlatform(platform);
  if (pmUtil::isAbsent(config)) config = s_pszDefaultConfig;
  if (!checkPackageArgs("install", name, version, config, cb)) return PMLIB_REFUSED;

  std::string dbDir;
  if (pmUtil::isAbsent(db)) {
    determineDefaultDBDir(dbDir);
    db = dbDir.c_str();
  }
  // Held until the install ends, taken before anything is fetched.
  pmDbLock lock;
  const uint32_t locked = lockDatabase(db, true, lock, cb);
  if (locked != 0) return locked;

  std::string versionText;
  if (pmUtil::isAbsent(version)) {
    const uint32_t rc = determineCurrentVersion(name, platform.c_str(), config, repo, repoUser,
                                                proxy, versionText, cb);
    if (rc == PMLIB_REFUSED) report(cb, "NoPackageVersionFound", {name, platform, config});
    if (rc != 0) return rc;
    report(cb, "CurrentVersionDetermined", {name, versionText});
    version = versionText.c_str();
  }

  const uint32_t installed = checkPackageInstalled(db, name, cb);
  if (installed != 0) return installed;

  const tPackageOrigin origin = {name, platform.c_str(), version, config, repo, repoUser, proxy};
  return runInTempDir(cb, [&](const std::string& tmp) -> uint32_t {
    std::string unpacked;
    uint32_t rc = fetchPackage(origin, tmp, unpacked, cb);
    if (rc != 0) return rc;
    pmPackageConf conf;
    rc = readPackageConf(origin, unpacked, conf, cb);
    if (rc != 0) return rc;
    if (!checkPrerequisites(conf, cb)) return PMLIB_REFUSED;
    rc = checkInstallRefs(*this, origin, conf, cb);
    if (rc != 0) return rc;
    return installFrom(db, name, unpacked.c_str(), conf, cb);
  });
}

uint32_t taviPMLib::installFrom(const char* db, const char* name, const char* unpacked,
                                const pmPackageConf& conf, pmLibCallback* cb) {
  TAVI_TRACE(trc, "taviPMLib", "installFrom");
  pmPackageCallbackRequest request;
  setupInstallParams(request, conf.getParams());
  uint32_t rc = askClient(cb, cPMLIB_STEP_INITIALPARAMS, request);
  if (rc != 0) return rc;
  report(cb, "InstallingPackage", {name});

  // The values are merged anew for each step: the client may have changed them.
  pmPackageConf record;
  record.initFrom(conf);
  rc = placeFiles(db, unpacked, conf, request.getAllParamValues(), record, cb);
  if (rc != 0) return rc;
  // The entry exists before any action of the package runs: whatever an
  // action does, remove finds the files.
  rc = installExecAfterCopy(request.getAllParamValues(), conf, cb);
  if (rc != 0) return rc;
  rc = askClient(cb, cPMLIB_STEP_FINALPARAMS, request);
  if (rc != 0) return rc;
  return installExecAfterFinalization(request.getAllParamValues(), conf, cb);
}

uint32_t taviPMLib::placeFiles(const char* db, const char* unpacked, const pmPackageConf& conf,
                               const tParamValues& values, pmPackageConf& record,
                               pmLibCallback* cb) {
  // What cannot be recorded is refused before anything is placed: the
  // entry, with every file it will name and every folder it will make, is
  // written first.
  pmPackageConf planned(record);
  uint32_t rc = planFiles2Install(values, conf, planned, cb);
  // Nor is anything placed where another user could redirect it.
  if (rc == 0) rc = checkPackagePlaces(values, conf, cb);
  if (rc == 0) rc = writeNewInstallInfo(values, db, planned, cb);
  if (rc != 0) return rc;
  record.recordFolders();
  record.reserveFiles(conf.getNoOfFiles());
  rc = copyFilesRecorded(values, db, conf, unpacked, planned, record, cb, nullptr, &planned);
  if (rc != 0 && record.getNoOfFiles() == 0) {
    // Nothing was placed: the folders this install made and the entry go
    // again; folders that were there before stay.
    removeMadeFolders(record.getFolders());
    removeInstallInfo(db, record, cb);
    return rc;
  }
  // The entry names what was placed; after a failure, so that remove or
  // repair can finish the job. Should this last write fail, the entry
  // written before the last files were placed names them already.
  const uint32_t written = writeInstallInfo(values, db, record, cb);
  return rc != 0 ? rc : written;
}

uint32_t taviPMLib::copyFilesRecorded(const tParamValues& values, const char* db,
                                      const pmPackageConf& conf, const char* unpacked,
                                      const pmPackageConf& remaining, pmPackageConf& record,
                                      pmLibCallback* cb, const pmPackageConf* installed,
                                      const pmPackageConf* planned) {
  // Every file of the package is named, not placed yet, and its folders
  // are recorded before they are made: a kill leaves nothing the entry
  // does not lead to.
  pmPackageConf plan;
  if (planned == nullptr) {
    const uint32_t rc = planFiles2Install(values, conf, plan, cb);
    if (rc != 0) return rc;
    planned = &plan;
  }
  // What lies ahead, named after what is placed; the lists are written
  // from where they are, never copied.
  pmPackageConf::tFileLists ahead = {{&remaining, nullptr}};
  if (planned != &remaining) ahead.push_back({planned, nullptr});
  auto entryWith = [&](pmPackageConf::tFileLists lists) {
    lists.insert(lists.end(), ahead.begin(), ahead.end());
    return lists;
  };
  uint32_t rc = 0;
  if (record.recordsFolders()) {
    const std::set<std::string> listed(remaining.getFolders().begin(),
                                       remaining.getFolders().end());
    bool unlisted = false;
    for (const std::string& folder : planned->getFolders())
      unlisted = unlisted || listed.count(folder) == 0;
    if (unlisted) {
      rc = writeInstallInfo(values, db, record, entryWith({{&record, nullptr}}), cb);
      if (rc != 0) return rc;
    }
  }
  rc = createDirectories(values, conf, cb, &record);
  if (rc != 0) return rc;
  // Each batch of files is recorded, with its checksums, before it is placed.
  return copyFiles2Install(
      values, conf, unpacked, record, cb,
      [&](const pmPackageConf& placed, const std::vector<const pmPackageConfFile*>& next) {
        return writeInstallInfo(values, db, placed,
                                entryWith({{&placed, nullptr}, {&placed, &next}}), cb);
      },
      installed);
}

bool taviPMLib::checkPrerequisites(const pmPackageConf& conf, pmLibCallback* cb) const {
  for (size_t i = 0; i < conf.getNoOfDeps(); ++i) {
    const pmPackageConfDep* dep = conf.getDep(i);
    if (dep->getType() != pmPackageConfDep::cDEP_INSTALLER) continue;
    unsigned v = 0, r = 0, b = 0;
    // A version that could not be read is no lower requirement: it fails.
    const bool readable = dep->getVersion(&v, &r, &b);
    const bool holds =
        readable &&
        (v != s_InstallerVersion
             ? v < s_InstallerVersion
             : (r != s_InstallerRelease ? r < s_InstallerRelease : b <= s_InstallerBuild));
    if (holds) continue;
    std::string key;
    pmRepoPackage::makeVersionInfo(conf.getPlatform(), s_pszDefaultConfig, v, r, b, key);
    report(cb, "InstallerVersionInsufficient", {conf.getPackageName(), key});
    return false;
  }
  return true;
}

uint32_t taviPMLib::createTempDir(std::string& out, pmLibCallback* cb) const {
  TAVI_TRACE(trc, "taviPMLib", "createTempDir");
  // An empty TMPDIR counts as unset: it would put the folder wherever the
  // caller happens to be.
  const char* base = getenv("TMPDIR");
  std::string path;
  fa::appendPath(pmUtil::isAbsent(base) ? "/tmp" : base, s_pszTempPrefix, path);
  path += "XXXXXX";
  // mkdtemp picks a name that did not exist and creates it owner-only.
  if (mkdtemp(&path[0]) == nullptr) {
    const uint32_t err = static_cast<uint32_t>(errno);
    report(cb, "ErrorCreatingTempDir", {pmOsErrorText(err), path});
    trc << trace::error << "Error " << err << " creating temp directory " << path;
    trc.insertEndSection();
    return err;
  }
  out = path;
  return 0;
}

uint32_t taviPMLib::runInTempDir(pmLibCallback* cb,
                                 const std::function<uint32_t(const std::string&)>& work) {
  std::string tmp;
  const uint32_t rc = createTempDir(tmp, cb);
  if (rc != 0) return rc;
  privateFolder folder(tmp);
  const uint32_t opened = folder.open();
  if (opened != 0) {
    // Not the folder just made: it is someone else's, and stays.
    report(cb, "ErrorCreatingTempDir", {pmOsErrorText(opened), tmp});
    return opened;
  }
  tempDirGuard guard(folder);
  shownTempFolder shown(m_TempView, m_TempName, folder.path(), tmp);
  const uint32_t result = work(folder.path());
  guard.release();
  try {
    // Links inside are removed themselves, never followed.
    fa::remove(folder.path().c_str(), "*", true, nullptr);
  } catch (const tavi::pal::palException& e) {
    report(cb, "ErrorRemovingTempDir", {pmFailureText(e), tmp});
    return result;
  }
  if (!folder.removeName())
    report(cb, "ErrorRemovingTempDir", {pmOsErrorText(static_cast<unsigned>(errno)), tmp});
  return result;
}

uint32_t taviPMLib::fetchPackage(const tPackageOrigin& origin, const std::string& tmp,
                                 std::string& unpacked, pmLibCallback* cb) {
  std::string packageFile, packagePath, baseName;
  determinePackageFile(origin.name, origin.platform, origin.version, origin.config, packageFile);
  fa::appendPath(tmp.c_str(), packageFile.c_str(), packagePath);
  uint32_t rc = downloadPackage(origin.name, packageFile.c_str(), origin.repo, origin.repoUser,
                                origin.proxy, packagePath.c_str(), cb);
  if (rc != 0) return rc;
  fa::getFileBasename(packageFile.c_str(), baseName);
  fa::appendPath(tmp.c_str(), baseName.c_str(), unpacked);
  rc = extractPackage(origin.name, packagePath.c_str(), unpacked.c_str(), cb);
  // The package file has served its purpose; the disk space is better free.
  fa::removeFile(packagePath.c_str());
  return rc;
}

uint32_t taviPMLib::readPackageConf(const tPackageOrigin& origin, const std::string& unpacked,
                                    pmPackageConf& conf, pmLibCallback* cb) const {
  const uint32_t rc = readPackageIdentity(origin, unpacked, conf, cb);
  return rc != 0 ? rc : checkPackageVersion(origin, conf, cb);
}

uint32_t taviPMLib::readPackageIdentity(const tPackageOrigin& origin, const std::string& unpacked,
                                        pmPackageConf& conf, pmLibCallback* cb) const {
  std::string path;
  fa::appendPath(unpacked.c_str(), (std::string(origin.name) + s_pszPackageInfoExt).c_str(), path);
  const unsigned rc = pmPackageConf::parse(path.c_str(), conf);
  if (rc != 0) {
    report(cb, "ErrorParsingConfFile", {pmParseFailureText(path.c_str(), rc), path});
    return rc;
  }
  // A package that is not what was asked for must not reach the disk: its
  // entry would be filed under the wrong product or version.
  if (std::strcmp(conf.getProductName(), origin.name) != 0 ||
      std::strcmp(conf.getPlatform(), origin.platform) != 0)
    return reportPackageMismatch(*this, origin, conf, cb);
  // Nor must a package whose files are not what it records.
  std::string packageFile;
  determinePackageFile(origin.name, origin.platform, origin.version, origin.config, packageFile);
  return verifyUnpacked(*this, packageFile, unpacked, conf, cb);
}

uint32_t taviPMLib::checkPackageVersion(const tPackageOrigin& origin, const pmPackageConf& conf,
                                        pmLibCallback* cb) const {
  unsigned v = 0, r = 0, b = 0;
  if (decodeVersion(origin.version, v, r, b) && v == conf.getVersion() &&
      r == conf.getRelease() && b == conf.getBuild())
    return 0;
  return reportPackageMismatch(*this, origin, conf, cb);
}

uint32_t taviPMLib::askClient(pmLibCallback* cb, pmLibPackageStep step,
                              pmPackageCallbackRequest& request) const {
  uint32_t answer = 0;
  if (cb != nullptr && cb->request != nullptr) {
    // An answer the entry cannot record is refused at its question, with why.
    request.setRefusal([&](const pmPackageParamValue& param, const std::string& text,
                           const std::string& reason) {
      report(cb, "ErrorUnrecordableAnswer",
             {pmPrintableName(text), param.getParamTextAPI("eng"), reason});
    });
    answer = cb->request(cb, step, request.getCallbackRequest());
    request.setRefusal(nullptr);
  }
  // What no answer set is taken now; one the entry cannot record is
  // refused by the entry, before anything is placed.
  if (answer == 0) request.takeValues();
  return answer;
}

bool taviPMLib::checkPackageArgs(const char* operation, const char* name, const char* version,
                                 const char* config, pmLibCallback* cb) const {
  const char* what = nullptr;
  const char* value = nullptr;
  if (!pmUtil::isSinglePathComponent(name)) {
    what = "package name";
    value = name;
  } else if (!pmUtil::isAbsent(version) && !pmUtil::isSinglePathComponent(version)) {
    what = "version";
    value = version;
  } else if (!pmUtil::isAbsent(config) && !pmUtil::isSinglePathComponent(config)) {
    what = "configuration";
    value = config;
  }
  if (what == nullptr) return true;
  report(cb, "ErrorOperationFailed",
         {operation, std::string("the ") + what + " \"" + (value ? value : "") +
                         "\" is not a single file name"});
  return false;
}

std::string taviPMLib::versionText(const pmPackageConf& conf) {
  return "V" + std::to_string(conf.getVersion()) + "R" + std::to_string(conf.getRelease()) + "B" +
         std::to_string(conf.getBuild());
}
