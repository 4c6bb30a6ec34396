// The installation database: one package configuration per installed
// product, <db>/<product>/<product>_<platform>.tpm-install. Nothing is kept
// in memory; every call reads or writes the files.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pal/fileadminfind.h"
#include "pal/fileadminops.h"
#include "pal/fileadminpath.h"
#include "pal/fileadminpattern.h"
#include "pal/palexception.h"
#include "pal/trace.h"
#include "pal/xmlinstance.h"
#include "pal/xmlwriter.h"
#include "dblock.h"
#include "trustedfile.h"
#include "pmmessage.h"
#include "pmutil.h"
#include "repodir.h"
#include "tavipmlib.h"
#include "trustedpath.h"

const char* const taviPMLib::s_pszInstPackageExt = "tpm-install";

namespace {

// Marks the entry writer's temporary names beside the entry, so that only
// they are taken for leftovers of a killed write.
const char s_pszEntryTempMark[] = ".tpm-tmp-";

using tavi::pal::palException;
using tavi::pal::fileadmin::fileDescriptor;
namespace fileadmin = tavi::pal::fileadmin;

std::string dbOrDefault(const char* db) {
  std::string dir;
  if (db != nullptr)
    dir = db;
  else
    taviPMLib::determineDefaultDBDir(dir);
  return dir;
}

bool hasEntryExtension(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot != std::string::npos && name.compare(dot + 1, std::string::npos,
                                                  taviPMLib::s_pszInstPackageExt) == 0;
}

// The walk of listInstalled: every readable entry whose product matches the
// pattern (as avail matches, none: all) is listed as it is found; an
// unreadable one, or a folder that cannot be read, is reported and the walk
// goes on.
class listInstalledCB : public fileadmin::findFileCB {
 public:
  listInstalledCB(const taviPMLib& lib, const char* pattern, pmLibCallback* cb)
      : m_Lib(lib), m_Pattern(pattern), m_CB(cb) {}

  bool found(const fileadmin::fsFileInfo& info, const char*) override {
    if (info.type != fileadmin::fsFileInfo::cTypeFile || !hasEntryExtension(info.fileName))
      return false;
    std::string path;
    fileadmin::appendPath(info.directory.c_str(), info.fileName.c_str(), path);
    // Only a regular file is read, the one that was opened: a link or a
    // FIFO behind the name is none, nor what replaces the file meanwhile.
    fileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (!fd.isOpen() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    pmPackageConf conf;
    const unsigned rc = pmPackageConf::parse(pmHeldPath(fd.get(), path).c_str(), conf);
    if (rc == 0) {
      if (pmUtil::isAbsent(m_Pattern) ||
          fileadmin::isMatchingPattern(conf.getProductName(), m_Pattern))
        m_Lib.report(m_CB, "PackageInfo", {conf.getPackageName()});
    } else {
      m_Lib.report(m_CB, "PackageNotInstalled", {info.fileName});
      fail(rc);
    }
    return false;
  }
  bool error(const char* directory, palException& e) override { return skipFolder(directory, e); }
  bool warn(const char* directory, palException& e) override { return skipFolder(directory, e); }

  void fail(unsigned rc) {
    if (m_Result == 0) m_Result = rc;
  }
  unsigned result() const { return m_Result; }

 private:
  bool skipFolder(const char* directory, const palException& e) {
    m_Lib.report(m_CB, "ErrorScanDBDir", {directory});
    fail(pmFailureCode(e));
    return false;
  }

  const taviPMLib& m_Lib;
  const char* m_Pattern;
  pmLibCallback* m_CB;
  unsigned m_Result = 0;  // the first failure
};

// Version, then release, then build decide; equal triples are not newer.
bool isNewerTriple(unsigned version, unsigned release, unsigned build,
                   const pmPackageConf& installed) {
  if (version != installed.getVersion()) return version > installed.getVersion();
  if (release != installed.getRelease()) return release > installed.getRelease();
  return build > installed.getBuild();
}

// Reads the entry name in the product's open folder. A readable entry is
// a regular file of root's (or the user's) that no one else may write,
// opened without following a link: a link would lead the operation to
// another file, a FIFO or device would block the read or never end, and
// another user's file would tell it what to remove. What was checked is
// what is read. path is the entry's own path, used only without /proc.
unsigned readEntryAt(int folder, const std::string& name, const std::string& path,
                     pmPackageConf& conf) {
  fileDescriptor fd(pmOpenTrustedFileAt(folder, name));
  // A missing entry fails as the parser fails on it.
  if (!fd.isOpen()) return PMLIB_REFUSED;
  return pmPackageConf::parse(pmHeldPath(fd.get(), path).c_str(), conf);
}

// Writes conf completely under a new name beside the entry at (a path
// through the product folder's descriptor), owner-writable and readable by
// all whatever the umask, and renames it over at: a link or anything else
// there is replaced, never written through, and a failure or a kill
// leaves it as it was. path names the entry in messages.
unsigned putEntry(const taviPMLib& lib, const pmPackageConf& head,
                  const pmPackageConf::tFileLists& files, const std::string& at,
                  const std::string& path, pmLibCallback* cb) {
  std::string temp = at + s_pszEntryTempMark + "XXXXXX";
  const int fd = ::mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0) {
    const unsigned err = static_cast<unsigned>(errno);
    lib.report(cb, "ErrorWritingTarget", {pmOsErrorText(err), path});
    return err;
  }
  // Every user may list what is installed, whatever the umask.
  const bool prepared = ::fchmod(fd, 0644) == 0;
  ::close(fd);
  const unsigned rc = prepared ? head.writeMerged(temp.c_str(), files) : PMLIB_REFUSED;
  if (rc != 0) {
    ::unlink(temp.c_str());
    // The OS error when one failed the write (a full disk), with its text.
    lib.reportWriteFailed(cb, path, rc);
    return rc;
  }
  if (::rename(temp.c_str(), at.c_str()) == 0) return 0;
  const unsigned failure = static_cast<unsigned>(errno);
  ::unlink(temp.c_str());
  lib.report(cb, "ErrorWritingTarget", {pmOsErrorText(failure), path});
  return failure;
}

// The first name the entry would record that its XML cannot carry (a
// folder or file whose name is not UTF-8, a control character in a
// parameter value), or "" when there is none: refused by name before the
// entry, or anything it would name, is written.
std::string unrecordableName(const pmPackageConf& head, const pmPackageConf::tFileLists& files) {
  tavi::pal::xmlPlatformUse platform;
  const auto fails = [](const std::string& text) {
    return tavi::pal::xmlTextCheck(text) != tavi::pal::xmlTextFault::none;
  };
  const auto& params = head.getParams();
  for (size_t i = 0; i < params.size(); ++i)
    if (fails(params[i].getValue())) return params[i].getValue();
  for (const pmPackageConf::tFileList& list : files) {
    for (const std::string& folder : list.conf->getFolders())
      if (fails(folder)) return folder;
    const size_t count = list.files ? list.files->size() : list.conf->getNoOfFiles();
    for (size_t i = 0; i < count; ++i) {
      const pmPackageConfFile* file = list.files ? (*list.files)[i] : list.conf->getFile(i);
      if (fails(file->getSource())) return file->getSource();
    }
  }
  return std::string();
}

// Puts a new entry name in the product's open folder, unless a readable
// one of the product is there: the product is then installed, and
// overwriting its entry would lose track of its files. A broken entry
// counts as none and is replaced, as the install's check treats it.
unsigned createEntry(const taviPMLib& lib, const pmPackageConf& head,
                     const pmPackageConf::tFileLists& files, int folder, const std::string& name,
                     const std::string& at, const std::string& path, pmLibCallback* cb) {
  pmPackageConf existing;
  if (readEntryAt(folder, name, path, existing) == 0 &&
      std::strcmp(existing.getProductName(), head.getProductName()) == 0) {
    lib.report(cb, "PackageAlreadyInstalled", {head.getProductName(), existing.getVersion(),
                                               existing.getRelease(), existing.getBuild()});
    return PMLIB_REFUSED;
  }
  return putEntry(lib, head, files, at, path, cb);
}

// Creates dir and its missing parents, each 0755 whatever the umask: the
// database is the host's record and only its owner writes it, every user
// may read it. Each folder on the way, found, made, or put there by
// someone else meanwhile, is checked as it is met (see makeTrustedFolders),
// so the lock, the product folder and the entry made below it stay where
// dir leads; folder receives the descriptor of dir ("" is the working
// folder). 0, EPERM with trust telling why, or the OS error; a file where
// a folder belongs is ENOTDIR.
// made, when given, is told each folder made, parents first.
unsigned makeDbFolder(const std::string& dir, pmPathTrust& trust, fileDescriptor& folder,
                      const std::function<void(const std::string&)>& made = nullptr) {
  pmFolderMaking how;
  how.mode = 0755;
  how.exactMode = true;
  how.made = made;
  unsigned osError = 0;
  trust = makeTrustedFolders(dir.empty() ? "." : dir, how, osError, folder);
  return trust.trusted() ? osError : static_cast<unsigned>(EPERM);
}

// True when text holds six letters or digits at pos: the unique part of a
// temporary name.
bool uniquePartAt(const std::string& text, size_t pos) {
  if (text.size() < pos + 6) return false;
  for (size_t i = pos; i < pos + 6; ++i)
    if (!std::isalnum(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

// The names the entry writer gives its temporary files beside the entry:
// "<entry>.tpm-tmp-XXXXXX", and the XML writer's "<entry>.tpm-tmp-XXXXXX.tmpXXXXXX"
// on it.
bool isEntryTempName(const std::string& name, const std::string& entryName) {
  const std::string prefix = entryName + s_pszEntryTempMark;
  if (name.compare(0, prefix.size(), prefix) != 0 || !uniquePartAt(name, prefix.size()))
    return false;
  const std::string rest = name.substr(prefix.size() + 6);
  return rest.empty() || (rest.size() == 10 && rest.compare(0, 4, ".tmp") == 0 &&
                          uniquePartAt(rest, 4));
}

// Removes what an entry writer killed halfway left in the product's open
// folder. Only an operation holding the database lock calls this, so no
// writer is at work on them.
void removeStaleEntryFiles(int folder, const std::string& entryName) {
  std::vector<std::string> stale;
  pmUtil::folderHoldsOnly(folder, [&](const char* name) {
    if (isEntryTempName(name, entryName)) stale.push_back(name);
    return true;
  });
  for (const std::string& name : stale) {
    struct stat st;
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      ::unlinkat(folder, name.c_str(), 0);
  }
}

// Opens the product folder of an entry by the trusted walk: 0 with folder
// held, ENOENT when there is none, PMLIB_REFUSED when the way to it fails
// the walk, or the walk's OS error.
unsigned openEntryFolder(const std::string& dir, fileDescriptor& folder) {
  unsigned osError = 0;
  const pmPathTrust trust = openTrustedFolder(dir, osError, folder);
  if (!trust.trusted()) return PMLIB_REFUSED;
  return osError;
}

}  // namespace

bool taviPMLib::installEntryPath(const char* db, const char* product, const char* platform,
                                 std::string& dir, std::string& path) {
  const std::string file = std::string(product ? product : "") + "_" +
                           (platform ? platform : "") + "." + s_pszInstPackageExt;
  if (!pmUtil::isSinglePathComponent(product) || !pmUtil::isSinglePathComponent(file.c_str()))
    return false;
  fileadmin::appendPath(dbOrDefault(db).c_str(), product, dir);
  fileadmin::appendPath(dir.c_str(), file.c_str(), path);
  return true;
}

unsigned taviPMLib::readInstalledPackageInfo(const char* db, const char* name,
                                             pmPackageConf& conf) {
  std::string platform, dir, path;
  determineOSPlatform(platform);
  if (!installEntryPath(db, name, platform.c_str(), dir, path)) return PMLIB_REFUSED;
  // Reached by descriptors and read from what was checked: another user
  // who may add names on the way (a sticky database folder) cannot put an
  // entry of theirs in its place once the path was checked.
  fileDescriptor folder;
  if (openEntryFolder(dir, folder) != 0) return PMLIB_REFUSED;
  std::string entryName;
  fileadmin::getFileName(path.c_str(), entryName);
  pmPackageConf entry;
  const unsigned rc = readEntryAt(folder.get(), entryName, path, entry);
  if (rc != 0) return rc;
  // An entry renamed or copied under another product's name is not that product's.
  if (std::strcmp(entry.getProductName(), name) != 0) return PMLIB_REFUSED;
  conf = std::move(entry);
  return 0;
}

unsigned taviPMLib::checkPackageInstalled(const char* db, const char* name,
                                          pmLibCallback* cb) const {
  if (!pmUtil::isSinglePathComponent(name)) {
    report(cb, "ErrorOperationFailed",
           {"install", "the package name \"" + std::string(name ? name : "") +
                           "\" is not a single folder name"});
    return PMLIB_REFUSED;
  }
  pmPackageConf conf;
  if (readInstalledPackageInfo(db, name, conf) != 0) return 0;
  report(cb, "PackageAlreadyInstalled",
         {name, conf.getVersion(), conf.getRelease(), conf.getBuild()});
  return PMLIB_REFUSED;
}

unsigned taviPMLib::writeInstallInfo(const tParamValues& values, const char* db,
                                     const pmPackageConf& conf, pmLibCallback* cb) const {
  return writeEntry(values, db, conf, {{&conf, nullptr}}, false, cb);
}

unsigned taviPMLib::writeInstallInfo(const tParamValues& values, const char* db,
                                     const pmPackageConf& head,
                                     const pmPackageConf::tFileLists& files,
                                     pmLibCallback* cb) const {
  return writeEntry(values, db, head, files, false, cb);
}

unsigned taviPMLib::writeNewInstallInfo(const tParamValues& values, const char* db,
                                        const pmPackageConf& conf, pmLibCallback* cb) const {
  return writeEntry(values, db, conf, {{&conf, nullptr}}, true, cb);
}

unsigned taviPMLib::writeEntry(const tParamValues& values, const char* db,
                               const pmPackageConf& conf, const pmPackageConf::tFileLists& files,
                               bool createOnly, pmLibCallback* cb) const {
  TAVI_TRACE(trc, "taviPMLib", "writeInstallInfo");
  std::string dir, path;
  if (!installEntryPath(db, conf.getProductName(), conf.getPlatform(), dir, path)) {
    report(cb, "ErrorOperationFailed",
           {"write the installation entry", "the product \"" + std::string(conf.getProductName()) +
                                                "\" or its platform \"" + conf.getPlatform() +
                                                "\" is not a single folder name"});
    return PMLIB_REFUSED;
  }
  // The parameter values go into a copy of all but the file list: the
  // files are written from where they are.
  pmPackageConf head;
  head.initFrom(conf);
  if (conf.recordsFolders()) head.recordFolders();
  addParamValues(values, head);
  const std::string unrecordable = unrecordableName(head, files);
  if (!unrecordable.empty()) {
    report(cb, "ErrorUnrecordableName",
           {pmPrintableName(unrecordable), pmUnrecordableReason(unrecordable)});
    return PMLIB_REFUSED;
  }
  if (checkTrusted(path, cb) != 0) return PMLIB_REFUSED;
  pmPathTrust trust;
  fileDescriptor folder;
  const unsigned made = makeDbFolder(dir, trust, folder);
  if (!trust.trusted()) return reportUntrusted(trust, cb);
  if (made != 0) {
    report(cb, "ErrorCreatingDBDir", {pmOsErrorText(made), dir});
    trc << tavi::pal::trace::error << "Error " << made << " creating database directory " << dir;
    trc.insertEndSection();
    return made;
  }
  std::string entryName;
  fileadmin::getFileName(path.c_str(), entryName);
  removeStaleEntryFiles(folder.get(), entryName);
  // Every name below is reached through the folder the walk checked.
  const std::string at = pmHeldPath(folder.get(), dir) + "/" + entryName;
  const unsigned rc = createOnly
                          ? createEntry(*this, head, files, folder.get(), entryName, at, path, cb)
                          : putEntry(*this, head, files, at, path, cb);
  // A product folder made for an entry that could not be written goes
  // again: a folder of root's in folders the walk passed, which no one
  // else can replace, and rmdir takes only an empty one.
  if (rc != 0) ::rmdir(dir.c_str());
  if (rc == 0) m_EntryWritten = path;
  return rc;
}

void taviPMLib::addParamValues(const tParamValues& values, pmPackageConf& conf) {
  for (size_t i = 0; i < values.size(); ++i) {
    const pmPackageParamValue& v = values[i];
    // A folder given relative to where the operation ran is recorded as the
    // folder it named then.
    const std::string value = v.getParamTypeAPI() == cPMLIB_PARAM_DIR
                                  ? pmUtil::absolutePath(v.getValueAPI())
                                  : std::string(v.getValueAPI());
    conf.addParam(pmPackageConfParam(v.getId(), v.getParamTypeAPI(), v.getFixedValueType(),
                                     v.getStepAPI(), value.c_str(), v.isParamModifyableAPI(),
                                     v.getLanguTexts()));
  }
}

void taviPMLib::addMissingFiles(pmPackageConf& to, const pmPackageConf& from) {
  if (to.recordsFolders())
    for (const std::string& folder : from.getFolders()) to.addFolder(folder);
  std::set<std::string> listed;
  for (size_t i = 0; i < to.getNoOfFiles(); ++i) listed.insert(to.getFile(i)->getSource());
  for (size_t i = 0; i < from.getNoOfFiles(); ++i) {
    const pmPackageConfFile* file = from.getFile(i);
    if (!listed.insert(file->getSource()).second) continue;
    to.addFile(*file);
    // Its directory, and the chain above it, so remove finds the folders.
    for (const pmPackageConfDir* dir = from.lookupDir(file->getTargetDir());
         dir != nullptr && to.lookupDir(dir->getId()) == nullptr;
         dir = dir->getParentValueType() == pmPackageConfDir::cPARENT_DIR
                   ? from.lookupDir(dir->getParentValue())
                   : nullptr)
      to.addDir(*dir);
  }
}

unsigned taviPMLib::lockDatabase(const char* db, bool create, pmDbLock& lock,
                                 pmLibCallback* cb) const {
  const std::string dir = dbOrDefault(db);
  // Checked before anything is made or locked there; a folder that appears
  // meanwhile is checked as it is met.
  if (checkTrusted(dir, cb) != 0) return PMLIB_REFUSED;
  std::string path;
  fileadmin::appendPath(dir.c_str(), pmDbLock::s_pszLockFile, path);
  // Another operation that made the folder for nothing removes it when it
  // ends: one that finds it gone makes it again.
  for (int tries = 0;; ++tries) {
    fileDescriptor folder;
    const unsigned ready = prepareDbFolder(dir, create, lock, folder, cb);
    if (ready != 0) return ready;
    pid_t holder = 0;
    pmPathTrust trust;
    const unsigned rc = lock.acquire(dir.empty() ? "." : dir, folder, holder, trust);
    if (rc == 0) return 0;
    if (rc == ENOENT && tries < 8) continue;
    if (!trust.trusted()) return reportUntrusted(trust, cb);
    if (rc == EWOULDBLOCK) {
      report(cb, "ErrorDatabaseLocked", {dir, static_cast<unsigned>(holder)});
      return PMLIB_REFUSED;
    }
    report(cb, "ErrorCreatingTarget", {pmOsErrorText(rc), path});
    return rc;
  }
}

unsigned taviPMLib::prepareDbFolder(const std::string& dir, bool create, pmDbLock& lock,
                                    fileDescriptor& folder, pmLibCallback* cb) const {
  if (create) {
    pmPathTrust trust;
    const unsigned made = makeDbFolder(dir, trust, folder, [&lock](const std::string& path) {
      lock.madeFolder(path);
    });
    if (!trust.trusted()) return reportUntrusted(trust, cb);
    if (made != 0) {
      report(cb, "ErrorCreatingDBDir", {pmOsErrorText(made), dir});
      return made;
    }
  } else {
    // Walked to again by descriptors: a folder that appeared since the
    // check is checked too, and the lock is made in the folder reached.
    unsigned missing = 0;
    const pmPathTrust trust = openTrustedFolder(dir.empty() ? "." : dir, missing, folder);
    if (!trust.trusted()) return reportUntrusted(trust, cb);
    if (missing == ENOENT) {
      // Nothing can be recorded there: say so rather than "not installed".
      report(cb, "ErrorDBNotFound", {dir});
      return PMLIB_REFUSED;
    }
    if (missing == ENOTDIR) {
      report(cb, "ErrorDBNotDir", {dir});
      return ENOTDIR;
    }
    if (missing != 0) {
      std::string path;
      fileadmin::appendPath(dir.c_str(), pmDbLock::s_pszLockFile, path);
      report(cb, "ErrorCreatingTarget", {pmOsErrorText(missing), path});
      return missing;
    }
  }
  return 0;
}

unsigned taviPMLib::removeInstallInfo(const char* db, const pmPackageConf& conf,
                                      pmLibCallback*) const {
  TAVI_TRACE(trc, "taviPMLib", "removeInstallInfo");
  std::string dir, path;
  if (!installEntryPath(db, conf.getProductName(), conf.getPlatform(), dir, path)) {
    trc << tavi::pal::trace::warn << "No installation database entry for product "
        << conf.getProductName() << " platform " << conf.getPlatform();
    trc.insertEndSection();
    return 0;
  }
  // Removed from the folder the walk reached, never through a name looked
  // up again.
  fileDescriptor folder;
  const unsigned opened = openEntryFolder(dir, folder);
  std::string entryName;
  fileadmin::getFileName(path.c_str(), entryName);
  const unsigned removed = opened != 0 ? opened : pmRemoveFileAt(folder.get(), entryName);
  if (removed != 0 && removed != ENOENT) {
    trc << tavi::pal::trace::warn << "Installation database file " << path
        << " could not be deleted - error code: " << removed;
    trc.insertEndSection();
  }
  if (opened != 0) return 0;
  removeStaleEntryFiles(folder.get(), entryName);
  // Stays while another platform's entry is in it; a folder of root's in
  // folders the walk passed, and rmdir takes only an empty one.
  ::rmdir(dir.c_str());
  return 0;
}

bool taviPMLib::isUpdateNewer(const char* version, const pmPackageConf& installed) {
  unsigned v = 0, r = 0, b = 0;
  if (version == nullptr || pmRepoPackage::getVersionInfo(version, v, r, b) != 1) return false;
  return isNewerTriple(v, r, b, installed);
}

bool taviPMLib::isUpdateNewer(const pmPackageConf& candidate, const pmPackageConf& installed) {
  return isNewerTriple(candidate.getVersion(), candidate.getRelease(), candidate.getBuild(),
                       installed);
}

uint32_t taviPMLib::selfInitAPI(const char* db, pmLibCallback* cb) {
  TAVI_TRACE(trc, "taviPMLib", "selfInitAPI");
  // Made and then locked: an initialisation while another operation works
  // on the database is turned away like any other change.
  pmDbLock lock;
  const uint32_t rc = lockDatabase(db, true, lock, cb);
  // The database is what initialisation makes: it stays, empty or not.
  lock.keep();
  return rc;
}

uint32_t taviPMLib::listInstalledAPI(const char* pattern, const char* db, pmLibCallback* cb) {
  TAVI_TRACE(trc, "taviPMLib", "listInstalledAPI");
  const std::string dir = dbOrDefault(db);
  report(cb, "ScanningInstalled");
  // The walk takes a file for a folder without entries: an empty list
  // would pass for an empty database.
  struct stat st;
  if (!dir.empty() && ::stat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    report(cb, "ErrorDBNotDir", {dir});
    return ENOTDIR;
  }
  listInstalledCB walk(*this, pattern, cb);
  fileadmin::findFileOptions options;
  options.recursive = true;
  try {
    fileadmin::findFile(dir.c_str(), dir.c_str(), "*", options, walk);
  } catch (const palException& e) {
    report(cb, e.error == tavi::pal::cERR_FILE_NOTFOUND ? "ErrorDBNotFound" : "ErrorScanDBDir",
           {dir});
    walk.fail(pmFailureCode(e));
  }
  return walk.result();
}
