// The package manager library object: one per process, reached through
// PMLIBDLL_QueryInterface. It carries out every operation of the sixteen-slot
// table on the caller's thread and reports through the caller's callbacks.
//
// The members are grouped by area; each area's code lives in its own source
// file (named at the group).
#ifndef TAVIPM_TAVIPMLIB_H
#define TAVIPM_TAVIPMLIB_H

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "callbackrequest.h"
#include "pal/certx509.h"
#include "pal/filedescriptor.h"
#include "pal/httpconfiguration.h"
#include "packageconf.h"
#include "pal/ziparchive.h"
#include "paramvalue.h"
#include "pmmessage.h"
#include "repodir.h"
#include "tavipm/pmlib.h"

class pmDbLock;
struct pmPathTrust;

class taviPMLib {
 public:
  using tParamValues = tavi::pal::vectorIndex<pmPackageParamValue>;
  using tConfParams = tavi::pal::vectorIndex<pmPackageConfParam>;

  static taviPMLib* getImpl();

  const pmLibInterface* getInterface() const { return &m_Interface; }
  const char* getResourcePath() const { return m_ResourcePath.c_str(); }

  // ---- Reports (tavipmlib.cpp) ----
  // One message through info: its type is the identifier's own. A null
  // callback record or info slot skips the report.
  void report(pmLibCallback* cb, const char* id, pmMsgArgs vars = {}) const;
  // path as a user knows it: below the operation's temporary folder, the
  // folder's real name instead of the descriptor view the work reaches it by.
  std::string shownPath(const std::string& path) const;
  // Reports that a document could not be written to path (ErrorWritingTarget)
  // and gives the PAL's write code, which neither the message nor the exit
  // status reads as a refusal.
  uint32_t reportWriteFailed(pmLibCallback* cb, const std::string& path) const;
  // The same for what a write returned (pmPackageConf::write): the OS error
  // that failed it with its text, which is returned, when there is one.
  uint32_t reportWriteFailed(pmLibCallback* cb, const std::string& path, unsigned written) const;
  // One message through verbose; the caller's nonzero answer ends the
  // operation with that value. field, when given, is the message's field.
  unsigned reportVerbose(pmLibCallback* cb, const char* id, pmMsgArgs vars = {},
                         const char* field = nullptr) const;
  // For a slot whose operation this build does not offer.
  unsigned notAvailable(pmLibCallback* cb, const char* operation) const;

  // ---- Parameter requests (params.cpp) ----
  int setupInstallParams(pmPackageCallbackRequest& request, const tConfParams& params);
  int setupUpdateParams(tParamValues& values, const tConfParams& newParams,
                        const tConfParams& installedParams);
  int setupRemoveParams(tParamValues& values, const tConfParams& params);

  // ---- Host platform and default folders (hostinfo.cpp) ----
  static int determineOSPlatform(std::string& out);
  static int determineOSProgramDir(std::string& out);
  static int determineOSDataDir(std::string& out);
  static int determineDefaultDBDir(std::string& out);

  // ---- Local host (localhost.cpp) ----
  // The system's host name, split at its first "." when the resolver's
  // canonical name for it is fully qualified: host = the first label,
  // domain = the rest. 0, or the OS error of the host name query (both
  // texts unchanged). An unresolvable name leaves host as the system gives
  // it and domain unchanged, with 0.
  unsigned determineLocalHost(std::string& host, std::string& domain) const;
  // The certificate commands' front end: DeterminingLocalHost through
  // verbose (a nonzero answer is returned at once), then the given host (and
  // domain, when given) or the determination. 64500 after
  // DeterminationLocalHostFailed when no host name is found.
  unsigned determineLocalHost(const char* givenHost, const char* givenDomain, std::string& host,
                              std::string& domain, pmLibCallback* cb) const;

  // ---- Installation database (installdb.cpp) ----
  // An entry is <db>/<product>/<product>_<platform>.<s_pszInstPackageExt>.
  static const char* const s_pszInstPackageExt;

  // dir = <db>/<product>, path = the entry file in it (a null db is the
  // default folder). False when product or platform would not stay one
  // name below db.
  static bool installEntryPath(const char* db, const char* product, const char* platform,
                               std::string& dir, std::string& path);

  // Reads the entry of name for this host's platform into conf: 0, or the
  // parse failure. A name that is not one folder name, or an entry that
  // belongs to another product, reads as 0xFFFFFFFF.
  static unsigned readInstalledPackageInfo(const char* db, const char* name, pmPackageConf& conf);
  // 0 when name has no readable entry; 0xFFFFFFFF after PackageAlreadyInstalled,
  // or after ErrorOperationFailed for a name that is not one folder name.
  unsigned checkPackageInstalled(const char* db, const char* name, pmLibCallback* cb) const;
  // Records conf, with the chosen parameter values, as its product's entry:
  // written whole beside it and renamed over it, so a failure or a kill
  // leaves the entry as it was. 0; the OS error of a failed folder creation
  // after ErrorCreatingDBDir; after ErrorWritingTarget the OS error, or
  // 0xFFFFFFFF when the entry could not be written (a text it cannot hold);
  // 0xFFFFFFFF after ErrorOperationFailed (product or platform not one
  // folder name).
  unsigned writeInstallInfo(const tParamValues& values, const char* db, const pmPackageConf& conf,
                            pmLibCallback* cb) const;
  // The same for an entry whose files and folders are the lists files,
  // merged as addMissingFiles merges them into a copy of the first (see
  // pmPackageConf::writeMerged); head gives all else. No list is copied.
  unsigned writeInstallInfo(const tParamValues& values, const char* db, const pmPackageConf& head,
                            const pmPackageConf::tFileLists& files, pmLibCallback* cb) const;
  // As writeInstallInfo, for a product that had no entry when its install
  // began: 0xFFFFFFFF after PackageAlreadyInstalled when another operation
  // has written a readable entry of it since; nothing is overwritten then.
  unsigned writeNewInstallInfo(const tParamValues& values, const char* db,
                               const pmPackageConf& conf, pmLibCallback* cb) const;
  unsigned writeEntry(const tParamValues& values, const char* db, const pmPackageConf& conf,
                      const pmPackageConf::tFileLists& files, bool createOnly,
                      pmLibCallback* cb) const;
  // Takes the exclusive lock of the database folder db for an operation
  // that changes the database, before it reads the entry it works on; it
  // holds until lock goes. create makes a missing folder (0755 at most); a
  // missing folder is otherwise left alone (nothing is recorded there). 0;
  // 0xFFFFFFFF after ErrorDatabaseLocked when another process holds it; the
  // OS error after ErrorCreatingDBDir or ErrorCreatingTarget; 0xFFFFFFFF
  // after ErrorUntrustedPath when another user controls the folder or a
  // folder or link on its way.
  // The lock refuses a lock file another user controls, naming it (see
  // pmDbLock::acquire). What the lock made goes when it ends, unless the
  // database then holds more than the lock (see pmDbLock::release).
  unsigned lockDatabase(const char* db, bool create, pmDbLock& lock, pmLibCallback* cb) const;
  // The part of lockDatabase before the lock: the folder made (create) or
  // found by the trusted walk, held in folder; 0, or the failure after its
  // report.
  unsigned prepareDbFolder(const std::string& dir, bool create, pmDbLock& lock,
                           tavi::pal::fileadmin::fileDescriptor& folder, pmLibCallback* cb) const;
  // Adds the chosen parameter values to conf, as an entry records them.
  static void addParamValues(const tParamValues& values, pmPackageConf& conf);
  // Adds the files of from that to does not list yet (by path), with the
  // directories of from they go to that to lacks, and, when to keeps a
  // record of the folders made, the folders from records.
  static void addMissingFiles(pmPackageConf& to, const pmPackageConf& from);
  // Deletes the entry of conf and its product folder when that is empty.
  // Always 0; failures are only traced.
  unsigned removeInstallInfo(const char* db, const pmPackageConf& conf, pmLibCallback* cb) const;
  // True when (version, release, build) of the version text "VvRrBb", or of
  // candidate, is greater than the installed triple.
  static bool isUpdateNewer(const char* version, const pmPackageConf& installed);
  static bool isUpdateNewer(const pmPackageConf& candidate, const pmPackageConf& installed);

  uint32_t selfInitAPI(const char* db, pmLibCallback* cb);
  uint32_t listInstalledAPI(const char* pattern, const char* db, pmLibCallback* cb);

  // ---- Directories and files of an installation (installfiles.cpp) ----
  // The path of a package directory from the operation's parameter values;
  // 0, or 0xFFFFFFFF after a report (unknown directory or parameter, a
  // parent chain that comes back to itself, a directory text leading up).
  unsigned evalInstallDir(const tParamValues& values, const pmPackageConf& conf, const char* id,
                          std::string& out, pmLibCallback* cb) const;
  // Where file of conf goes: 0 with target; 0 with target empty when its
  // path leads out of its directory, which the copy refuses; else the
  // failure of evaluating its directory (reported).
  unsigned evalFileTarget(const tParamValues& values, const pmPackageConf& conf,
                          const pmPackageConfFile& file, std::string& target,
                          pmLibCallback* cb) const;
  // The same from the parameter values an installation entry recorded.
  unsigned evalInstalledDir(const pmPackageConf& conf, const char* id, std::string& out,
                            pmLibCallback* cb) const;
  // Every directory of conf with its missing parents; 0, 0xFFFFFFFF or the
  // system's error value of the failed creation. Each folder made is added
  // to made's folder record when made is given.
  unsigned createDirectories(const tParamValues& values, const pmPackageConf& conf,
                             pmLibCallback* cb, pmPackageConf* made = nullptr);
  // Removes the copies under way that a killed operation left beside the
  // files of entry: their names derive from their targets.
  static void removeStaleCopies(const pmPackageConf& entry);
  // Removes the recorded folders that are empty, deepest first; adds those
  // that stay (they hold something) to kept.
  static void removeMadeFolders(const std::vector<std::string>& folders,
                                std::vector<std::string>* kept = nullptr);
  // Copies the files of conf from the unpacked package into place, each
  // replacing its target whole and keeping the first backup of what was
  // there; record receives one entry (path, CRC-32, size) per copied file.
  // 0, 0xFFFFFFFF or the system's error value of the failed step.
  // beforePlacing, when given, is handed record and the records of the
  // next files (together what record will hold once they are in place),
  // before the first of them is; its nonzero answer stops the copy with
  // nothing more placed. A file that installed records with the content it
  // still holds is the product's own and is replaced without a backup.
  using tBeforePlacing = std::function<unsigned(
      const pmPackageConf& record, const std::vector<const pmPackageConfFile*>& next)>;
  unsigned copyFiles2Install(const tParamValues& values, const pmPackageConf& conf,
                             const char* unpackDir, pmPackageConf& record, pmLibCallback* cb,
                             const tBeforePlacing& beforePlacing = nullptr,
                             const pmPackageConf* installed = nullptr);
  // Adds to planned the record each file of conf would get (its path, and
  // a size no file has, so the record matches nothing on disk until the
  // file is placed) and the folders the install will make; 0, or
  // 0xFFFFFFFF after a folder could not be evaluated.
  unsigned planFiles2Install(const tParamValues& values, const pmPackageConf& conf,
                             pmPackageConf& planned, pmLibCallback* cb) const;
  // What stands where a file of conf, or a folder it needs, goes, and is
  // not made for it: seen before anything is removed or placed. A folder
  // there that holds anything not installed's own (a file that holds its
  // record, a folder it made) refuses the operation (0xFFFFFFFF after
  // ErrorPathTakenByFolder); other paths in the way go to inTheWay for
  // clearTakenPlaces.
  uint32_t checkTakenPlaces(const tParamValues& values, const pmPackageConf& conf,
                            const pmPackageConf& installed, std::vector<std::string>& inTheWay,
                            pmLibCallback* cb, std::set<std::string>* shipped = nullptr) const;
  // Clears inTheWay just before the files are placed: the product's own
  // things there go, anything else where a folder must go is set aside as
  // its backup (WarnSetAside), under a name none of shipped (the new
  // version's files, as checkTakenPlaces lists them). 0, or the OS error of
  // a failed set-aside.
  uint32_t clearTakenPlaces(const std::vector<std::string>& inTheWay,
                            const pmPackageConf& installed, pmLibCallback* cb,
                            const std::set<std::string>& shipped = {}) const;
  // Adds to kept the files of installed that are still on disk with the
  // content recorded for them.
  static void keptInstalledFiles(const pmPackageConf& installed, pmPackageConf& kept);
  // Removes the recorded files that are unchanged, then the empty
  // directories of the installation; changes are reported, never fatal.
  // 0, or the OS error of the first unchanged file that could not be
  // removed (reported; the others are still tried). placedNext, when
  // given, names what the operation places right after (files, folders):
  // a changed file there is not reported as kept, nor a folder on the way
  // to one as staying; a folder that holds only other folders that stay is
  // not named either.
  unsigned removeFilesFromInstall(const tParamValues& values, const pmPackageConf& conf,
                                  pmLibCallback* cb,
                                  const std::vector<std::string>* placedNext = nullptr);
  // Removes path and the empty directories below it, never through a link.
  // True when all are gone or path does not exist. The system's program
  // and data folders, the folders in keep and their ancestors are left
  // alone and count as done.
  static bool removeSubDirs(const char* path);
  static bool removeSubDirs(const char* path, const std::vector<std::string>& keep);

  // ---- Folders another user controls (trustedplaces.cpp) ----
  // 0, or 0xFFFFFFFF after ErrorUntrustedPath when path fails the walk of
  // checkTrustedPath (trustedpath.h).
  uint32_t checkTrusted(const std::string& path, pmLibCallback* cb) const;
  // Reports trust's failure; 0xFFFFFFFF.
  uint32_t reportUntrusted(const pmPathTrust& trust, pmLibCallback* cb) const;
  // Every folder the files and directories of conf go to, as far as it
  // exists; checked before anything is placed. 0 or 0xFFFFFFFF as above. A
  // directory that cannot be evaluated is left to the step that reports it.
  uint32_t checkPackagePlaces(const tParamValues& values, const pmPackageConf& conf,
                              pmLibCallback* cb) const;
  // Every folder holding a file the entry records, every folder it records
  // and every directory of the installation; checked before anything of
  // the product is replaced or removed.
  uint32_t checkInstalledPlaces(const pmPackageConf& installed, pmLibCallback* cb) const;
  // The entry of name in db, its product folder and the database folder.
  uint32_t checkEntryTrusted(const char* db, const char* name, pmLibCallback* cb) const;

  // ---- Package actions (actions.cpp) ----
  // Runs one action as a child process and waits for it. 0 when it
  // succeeded or its exit value is tolerated; else the exit value (or the
  // signal's number), the system's error value of a failed start or wait,
  // the caller's answer that stopped the operation while it ran (the
  // action and all it started are then ended) or once it ended after an
  // interrupt, or 0xFFFFFFFF when a directory or parameter
  // could not be evaluated. A program that is a file of conf or of entry
  // and is missing is passed over with a warning: 0.
  unsigned execAction(const tParamValues& values, const pmPackageConf& conf,
                      const pmPackageConfExec& action, pmLibCallback* cb,
                      const pmPackageConf* entry = nullptr);
  // Reports an action whose program the child could not run, naming a
  // missing interpreter; 0 when the action tolerates the error, else it.
  unsigned notStarted(pmLibCallback* cb, const pmPackageConfExec& action,
                      const std::string& program, const std::string& arguments, int startError);
  // Each runs the actions of one operation and step in order and stops at
  // the first nonzero result, which it returns; 0 when all succeeded.
  // entry is the installed product's entry, whose files count as the
  // product's own besides those of conf.
  unsigned installExecAfterCopy(const tParamValues& values, const pmPackageConf& conf,
                                pmLibCallback* cb);
  unsigned installExecAfterFinalization(const tParamValues& values, const pmPackageConf& conf,
                                        pmLibCallback* cb);
  unsigned updateExecBeforeCopy(const tParamValues& values, const pmPackageConf& conf,
                                pmLibCallback* cb, const pmPackageConf* entry = nullptr);
  unsigned updateExecAfterCopy(const tParamValues& values, const pmPackageConf& conf,
                               pmLibCallback* cb, const pmPackageConf* entry = nullptr);
  unsigned updateExecAfterFinalization(const tParamValues& values, const pmPackageConf& conf,
                                       pmLibCallback* cb, const pmPackageConf* entry = nullptr);
  unsigned repairExecBeforeCopy(const tParamValues& values, const pmPackageConf& conf,
                                pmLibCallback* cb, const pmPackageConf* entry = nullptr);
  unsigned repairExecAfterCopy(const tParamValues& values, const pmPackageConf& conf,
                               pmLibCallback* cb, const pmPackageConf* entry = nullptr);
  unsigned repairExecAfterFinalization(const tParamValues& values, const pmPackageConf& conf,
                                       pmLibCallback* cb, const pmPackageConf* entry = nullptr);
  unsigned removeExecBeforeCopy(const tParamValues& values, const pmPackageConf& conf,
                                pmLibCallback* cb);

  // ---- Repository layout, copies, index (repository.cpp) ----
  // The repository used when a caller names none: an HTTPS URI whose path
  // is "/repository".
  static const char* const s_pszRepo;
  // The repository index, directly in the repository root.
  static const char* const s_pszRepoDir;

  // out = name "_" configuration "_" platform "_" version ".tpmz".
  static void determinePackageFile(const char* name, const char* platform, const char* version,
                                   const char* configuration, std::string& out);
  // Fetches <repo>/<name>/<packageFile> (repo null or empty: s_pszRepo) to
  // target: copied from a folder, downloaded from an http(s) URI. 0, or the
  // code of the reported failure.
  unsigned downloadPackage(const char* name, const char* packageFile, const char* repo,
                           const char* repoUser, const char* proxy, const char* target,
                           pmLibCallback* cb) const;
  // As downloadPackage for <repo>/repodir.xml.
  unsigned downloadRepo(const char* repo, const char* repoUser, const char* proxy,
                        const char* target, pmLibCallback* cb) const;
  // Fetches the index into a private temporary file, parses it into dir and
  // removes the file. 0, or the download's or the parse's failure. Throws
  // palException 63501 when no temporary file can be made.
  unsigned loadRepoDir(pmRepositoryDir& dir, const char* repo, const char* repoUser,
                       const char* proxy, pmLibCallback* cb) const;
  // The newest version text "VvRrBb" the repository offers for name,
  // platform and configuration, compared by number. 0; loadRepoDir's
  // failure; 0xFFFFFFFF (not reported) when it offers none.
  unsigned determineCurrentVersion(const char* name, const char* platform,
                                   const char* configuration, const char* repo,
                                   const char* repoUser, const char* proxy, std::string& version,
                                   pmLibCallback* cb) const;

  // ---- Package unpacking (unpack.cpp) ----
  // The archive operations' notifier of unpacking and package building: it
  // sends no messages, fails at the first error and collects warnings.
  class flateClientNotifier : public tavi::pal::utils::zipArchive::zipArchiveNotify {
   public:
    explicit flateClientNotifier(pmLibCallback& cb) : m_Callback(&cb) {}

    bool notify(eActivity activity, const char* path, const char* name,
                const tavi::pal::utils::zipArchiveEnumerator* entry) const override;
    bool error(eActivity activity, const char* path, const char* name, tavi::pal::eError error,
               unsigned osError) const override;
    bool warn(eActivity activity, const char* path, const char* name,
              tavi::pal::eError error) const override;

    void shutdown() { m_Shutdown = 1; }
    uint32_t getRetCode() const { return m_RetCode; }

   private:
    pmLibCallback* m_Callback;
    int32_t m_Shutdown = 0;
    mutable uint32_t m_RetCode = 0;  // OR of the codes reported
  };

  // Unpacks every entry of packageFile below targetDir, replacing files
  // there, never writing outside it. 0, or the failure's code after
  // ErrorExtractingPackage; what was written before a failure stays.
  unsigned extractPackage(const char* name, const char* packageFile, const char* targetDir,
                          pmLibCallback* cb) const;

  // ---- Install (install.cpp) ----
  uint32_t installAPI(const char* name, const char* version, const char* config, const char* repo,
                      const char* repoUser, const char* proxy, const char* db,
                      pmLibCallback* cb);

  // This package manager's own version: INSTALLER prerequisites are held
  // against it.
  static const unsigned s_InstallerVersion = 0;
  static const unsigned s_InstallerRelease = 8;
  static const unsigned s_InstallerBuild = 4057;

  // Where the package of an install, update, patch or repair comes from and
  // what it must be: the configuration it carries has to name this product,
  // platform and version.
  struct tPackageOrigin {
    const char* name;
    const char* platform;
    const char* version;
    const char* config;
    const char* repo;
    const char* repoUser;
    const char* proxy;
  };

  // 0, 0xFFFFFFFF (refused, reported) or the first failing step's value.
  uint32_t performInstall(const char* name, const char* version, const char* config,
                          const char* repo, const char* repoUser, const char* proxy,
                          const char* db, pmLibCallback* cb);
  // Installs the unpacked package whose configuration conf was read (and
  // checked) from it: parameters, folders, files, actions, entry.
  uint32_t installFrom(const char* db, const char* name, const char* unpacked,
                       const pmPackageConf& conf, pmLibCallback* cb);
  // Records and places the files of the package conf (its folders made
  // first) for install; the entry records record, which receives the
  // placed files. 0, or the failing step's value: a failure before any file
  // was placed leaves neither the entry nor the folders, a later one the
  // entry of the files placed.
  uint32_t placeFiles(const char* db, const char* unpacked, const pmPackageConf& conf,
                      const tParamValues& values, pmPackageConf& record, pmLibCallback* cb);
  // Makes the folders of conf and copies its files (copyFiles2Install, with
  // installed) so that the entry is always ahead of the disk: before each
  // batch is placed, the entry names the files placed so far, the batch,
  // the files of remaining and those of the plan (planFiles2Install of
  // conf: planned when given, else made here). record receives the placed
  // files. 0, or the failing step's value.
  uint32_t copyFilesRecorded(const tParamValues& values, const char* db, const pmPackageConf& conf,
                             const char* unpacked, const pmPackageConf& remaining,
                             pmPackageConf& record, pmLibCallback* cb,
                             const pmPackageConf* installed = nullptr,
                             const pmPackageConf* planned = nullptr);
  // False after InstallerVersionInsufficient for the first INSTALLER
  // prerequisite newer than this package manager.
  bool checkPrerequisites(const pmPackageConf& conf, pmLibCallback* cb) const;
  // A new owner-only folder "tPM..." in $TMPDIR (or /tmp): 0, or the OS
  // error after ErrorCreatingTempDir.
  uint32_t createTempDir(std::string& out, pmLibCallback* cb) const;
  // Runs work in a fresh temporary folder that is removed afterwards, also
  // when work throws. The folder's creation failure is returned unrun. work
  // gets the path through the folder's open descriptor, which a rename of
  // the folder cannot redirect.
  uint32_t runInTempDir(pmLibCallback* cb, const std::function<uint32_t(const std::string&)>& work);
  // Downloads the package file of origin into tmp and unpacks it into
  // unpacked (below tmp): 0 or the reported failure of either step.
  uint32_t fetchPackage(const tPackageOrigin& origin, const std::string& tmp,
                        std::string& unpacked, pmLibCallback* cb);
  // Reads <name>.tpm-info of the unpacked package and checks that it is the
  // package origin asks for: 0, the parse result after ErrorParsingConfFile,
  // or 0xFFFFFFFF after PackageNameMismatch.
  uint32_t readPackageConf(const tPackageOrigin& origin, const std::string& unpacked,
                           pmPackageConf& conf, pmLibCallback* cb) const;
  // Hands the request to the caller's request function; its nonzero answer
  // stops the operation. No request function: go on.
  uint32_t askClient(pmLibCallback* cb, pmLibPackageStep step,
                     pmPackageCallbackRequest& request) const;
  // Names from the caller become folder and file names: each must be one
  // path component. False after ErrorOperationFailed.
  bool checkPackageArgs(const char* operation, const char* name, const char* version,
                        const char* config, pmLibCallback* cb) const;
  // The version text "VvRrBb" of a configuration's triple.
  static std::string versionText(const pmPackageConf& conf);
  // readPackageConf in two halves, so that update and repair can first hold
  // the version against the installed one and say so in their own words:
  // the parse with the product and platform check, then the version check.
  uint32_t readPackageIdentity(const tPackageOrigin& origin, const std::string& unpacked,
                               pmPackageConf& conf, pmLibCallback* cb) const;
  uint32_t checkPackageVersion(const tPackageOrigin& origin, const pmPackageConf& conf,
                               pmLibCallback* cb) const;
  // Runs an operation and sends its final report with name: okId for 0,
  // failId for any other result and also when an exception ends it (which
  // then goes on to the slot's guard). A failure after the operation wrote
  // an entry that is still there adds partlyId (when given) last.
  uint32_t runWithFinalReport(pmLibCallback* cb, const char* okId, const char* failId,
                              const char* partlyId, const char* name,
                              const std::function<uint32_t()>& work);

  // ---- Update and patch (update.cpp) ----
  uint32_t updateAPI(const char* name, const char* version, const char* config, const char* repo,
                     const char* repoUser, const char* proxy, const char* db, pmLibCallback* cb);
  uint32_t patchAPI(const char* name, const char* version, const char* config, const char* repo,
                    const char* repoUser, const char* proxy, const char* db, pmLibCallback* cb);
  uint32_t performUpdate(const char* name, const char* version, const char* config,
                         const char* repo, const char* repoUser, const char* proxy,
                         const char* db, pmLibCallback* cb);
  uint32_t performPatch(const char* name, const char* version, const char* config,
                        const char* repo, const char* repoUser, const char* proxy, const char* db,
                        pmLibCallback* cb);
  // The last version of the index with the installed version number: 0 with
  // "VvRrBb"; the index's failure; 0xFFFFFFFF when none fits.
  uint32_t determineCurrentPatch(const char* name, const char* platform, const char* config,
                                 const char* repo, const char* repoUser, const char* proxy,
                                 unsigned installedVersion, std::string& out, pmLibCallback* cb);
  // Replaces the installed product by the unpacked package newConf.
  uint32_t updateFrom(const char* db, const char* name, const char* baseName,
                      const char* unpacked, const pmPackageConf& newConf,
                      const pmPackageConf& installed, pmLibCallback* cb);

  // ---- Repair and remove (repairremove.cpp) ----
  uint32_t repairAPI(const char* name, const char* config, const char* repo, const char* repoUser,
                     const char* proxy, const char* db, pmLibCallback* cb);
  uint32_t removeAPI(const char* name, const char* config, const char* db, pmLibCallback* cb);
  uint32_t performRepair(const char* name, const char* config, const char* repo,
                         const char* repoUser, const char* proxy, const char* db,
                         pmLibCallback* cb);
  // Installs the unpacked package once more over the installed product.
  uint32_t repairFrom(const char* db, const char* name, const char* baseName,
                      const char* unpacked, const pmPackageConf& package,
                      const pmPackageConf& installed, pmLibCallback* cb);
  // 0 only when the product's entry is gone; the entry read's failure, the
  // failing action's value, or the OS error of an entry that stays.
  uint32_t performRemove(const char* name, const char* config, const char* db, pmLibCallback* cb);

  // ---- Package building (create.cpp) ----
  uint32_t createAPI(const char* confFile, const char* sourceDir, const char* targetDir,
                     const char* buildDir, pmLibCallback* cb);
  uint32_t performCreate(const char* confFile, const char* sourceDir, const char* targetDir,
                         const char* buildDir, pmLibCallback* cb);
  // The caller's source folder, else (null or "") the configuration file's folder.
  int determineSourceDir(const char* configFile, const char* sourceDir, std::string& out);
  // An empty folder named after the package below buildDir (null or "": a
  // new temporary folder).
  uint32_t createBuildDir(const pmPackageConf& conf, const char* buildDir, std::string& out,
                          pmLibCallback* cb);
  // The caller's build folder, made as far as it is missing; 0, or the
  // reported refusal when another user controls it.
  uint32_t claimBuildBase(const char* buildDir, pmLibCallback* cb);
  // The package's folder in it: made fresh (0700), or an existing one that
  // no other user controls, emptied. Throws what the emptying throws.
  uint32_t claimBuildDir(const std::string& build, pmLibCallback* cb);
  // Copies a regular source file (anything else is refused) to dest in one
  // read, with the size and checksum of the stored copy; 0 or the reported
  // failure.
  uint32_t storeSource(const std::string& src, const std::string& dest, uint32_t& crc,
                       uint64_t& size, pmLibCallback* cb);
  // Writes the package's configuration into build and packs build into
  // the package file in targetDir: 0 or the reported failure.
  uint32_t writeAndPack(const pmPackageConf& source, const pmPackageConf& package,
                        const std::string& build, const char* targetDir, pmLibCallback* cb);
  // Empties and removes the build folder, and the temporary folder made for
  // it; a failure to empty it is only a warning (ErrorRemovingTempDir).
  void removeBuildDir(const std::string& build, bool temporary, pmLibCallback* cb);
  uint32_t copyFiles2Package(const pmPackageConf& source, const char* sourceDir,
                             const char* buildDir, pmPackageConf& package, pmLibCallback* cb);
  // True with reference = the package path of a stored file of equal content.
  bool isDuplicate(const pmPackageConf& package, const char* buildDir, const char* sourceFile,
                   uint64_t size, uint32_t crc, std::string& reference) const;
  uint32_t createPackage(const char* buildDir, const char* packageFile, pmLibCallback* cb);

  // ---- Scanning and available packages (scan.cpp) ----
  uint32_t scanFilesAPI(const char* sourceDir, const char* confFile, pmLibCallback* cb);
  uint32_t scanRepoAPI(const char* repoDir, pmLibCallback* cb);
  uint32_t listAvailableAPI(const char* pattern, const char* config, const char* repo,
                            const char* repoUser, const char* proxy, pmLibCallback* cb);

  // ---- Certificates, keys, DH parameters (certs.cpp) ----
  uint32_t createDHParamFilesAPI(const char* dir, pmLibCallback* cb);
  uint32_t createSSCertAPI(const char* dir, const char* certFile, const char* country,
                           const char* state, const char* city, const char* org, const char* unit,
                           const char* email, const char* host, const char* domain,
                           int64_t validity, pmLibCallback* cb);
  uint32_t createCACertAPI(const char* dir, const char* country, const char* state,
                           const char* city, const char* org, const char* unit, const char* email,
                           int64_t validity, pmLibCallback* cb);
  uint32_t createCertByCAAPI(const char* dir, const char* caCert, const char* caKey,
                             const char* country, const char* state, const char* city,
                             const char* org, const char* unit, const char* email,
                             const char* host, const char* domain, int64_t validity,
                             pmLibCallback* cb);
  uint32_t createCertByCAReqAPI(const char* dir, const char* caCert, const char* caKey,
                                const char* request, int64_t validity, pmLibCallback* cb);
  unsigned createRootCA(const char* certPath, const char* keyPath, tavi::pal::cert::certX509& cert,
                        tavi::pal::cert::certKey& key, const char* cn, const char* country,
                        const char* state, const char* city, const char* org, const char* unit,
                        const char* email, int64_t validity, pmLibCallback* cb);
  unsigned createServerCert(const tavi::pal::cert::certX509& caCert,
                            const tavi::pal::cert::certKey& caKey, const char* keyPath,
                            const char* certPath, const char* host, const char* domain,
                            const char* country, const char* state, const char* city,
                            const char* org, const char* unit, const char* email,
                            int64_t validity, pmLibCallback* cb) const;
  unsigned loadRootCA(const char* certPath, const char* keyPath, tavi::pal::cert::certX509& cert,
                      tavi::pal::cert::certKey& key, pmLibCallback* cb);
  unsigned createDHParamFile(const char* dir, int bits, pmLibCallback* cb);
  // Reports id with {subject, code} (or {code} without a subject); returns code.
  unsigned failWith(pmLibCallback* cb, const char* id, unsigned code,
                    const char* subject = nullptr) const;

  // ---- HTTP(S) repositories (httpdownload.cpp) ----
  // The trusted CA certificates of every download, in the working folder.
  static const char* const s_pszCAFile;
  // Every wait of a download (connection, each read) ends after this long
  // (milliseconds; tests shorten it).
  static unsigned s_HttpTimeoutMs;

  // Downloads url (an http(s) URL without user information) to target
  // through the proxy text "host[:port]", answering a Basic challenge of the
  // repository's own server with the repository user text "user[:password]".
  // The body goes to a private temporary file beside target, renamed to
  // target only when the status was 200 and the body came complete; a
  // failure leaves target as it was. 0; the status when it is not 200 (the
  // code of an invalid status line when the status is no number); the
  // exception's code of a failed exchange; the OS error of a failed write.
  unsigned downloadPackageFromHttp(const char* name, const char* url, const char* repoUser,
                                   const char* proxy, const char* target,
                                   pmLibCallback* cb) const;
  // As downloadPackageFromHttp for the repository index.
  unsigned downloadRepoFromHttp(const char* url, const char* repoUser, const char* proxy,
                                const char* target, pmLibCallback* cb) const;
  // Fills the proxy host and port from "host:port" or "[v6-address]:port"
  // (null or empty: no proxy). 0, or cERR_HTTP_NOHOST for a text of another
  // form or a port outside 1-65535; the configuration is then empty.
  static unsigned setHttpProxy(tavi::pal::inet::httpConfiguration& config, const char* proxy);
  // The one download both of the above run; name is null for the index.
  unsigned downloadFromHttp(const char* name, const char* url, const char* repoUser,
                            const char* proxy, const char* target, pmLibCallback* cb) const;

 private:
  taviPMLib();
  ~taviPMLib();
  taviPMLib(const taviPMLib&) = delete;
  taviPMLib& operator=(const taviPMLib&) = delete;

  void fillInterface();

  pmLibInterface m_Interface;  // first: the object's address is the table's
  std::string m_ResourcePath;
  // The temporary folder in use: the view the work reaches it by and its
  // real name; both empty outside an operation.
  std::string m_TempView;
  std::string m_TempName;
  // The entry the running operation last wrote; empty when it wrote none.
  mutable std::string m_EntryWritten;
  pmPackageCallbackRequest m_Request;  // never filled; operations use their own
};

#endif  // TAVIPM_TAVIPMLIB_H
