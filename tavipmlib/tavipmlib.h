// The package manager library object: one per process, reached through
// PMLIBDLL_QueryInterface. It carries out every operation of the sixteen-slot
// table on the caller's thread and reports through the caller's callbacks.
//
// The members are grouped by area; each area's code lives in its own source
// file (named at the group).
#ifndef TAVIPM_TAVIPMLIB_H
#define TAVIPM_TAVIPMLIB_H

#include <cstdint>
#include <string>

#include "callbackrequest.h"
#include "packageconf.h"
#include "paramvalue.h"
#include "pmmessage.h"
#include "tavipm/pmlib.h"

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
  // One message through verbose; the caller's nonzero answer ends the
  // operation with that value.
  unsigned reportVerbose(pmLibCallback* cb, const char* id, pmMsgArgs vars = {}) const;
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
  // Host name and domain; empty texts when they cannot be found.
  void determineLocalHost(std::string& host, std::string& domain);

  // ---- Installation database (installdb.cpp) ----
  uint32_t selfInitAPI(const char* db, pmLibCallback* cb);
  uint32_t listInstalledAPI(const char* pattern, const char* db, pmLibCallback* cb);

  // ---- Directories and files of an installation (installfiles.cpp) ----
  // The path of a package directory from the operation's parameter values;
  // 0, or 0xFFFFFFFF after a report (unknown directory or parameter, a
  // parent chain that comes back to itself, a directory text leading up).
  unsigned evalInstallDir(const tParamValues& values, const pmPackageConf& conf, const char* id,
                          std::string& out, pmLibCallback* cb) const;
  // The same from the parameter values an installation entry recorded.
  unsigned evalInstalledDir(const pmPackageConf& conf, const char* id, std::string& out,
                            pmLibCallback* cb) const;
  // Every directory of conf with its missing parents; 0, 0xFFFFFFFF or the
  // system's error value of the failed creation.
  unsigned createDirectories(const tParamValues& values, const pmPackageConf& conf,
                             pmLibCallback* cb);
  // Copies the files of conf from the unpacked package into place, each
  // replacing its target whole and keeping the first backup of what was
  // there; record receives one entry (path, CRC-32, size) per copied file.
  // 0, 0xFFFFFFFF or the system's error value of the failed step.
  unsigned copyFiles2Install(const tParamValues& values, const pmPackageConf& conf,
                             const char* unpackDir, pmPackageConf& record, pmLibCallback* cb);
  // Removes the recorded files that are unchanged, then the empty
  // directories of the installation; changes are reported, never fatal.
  unsigned removeFilesFromInstall(const tParamValues& values, const pmPackageConf& conf,
                                  pmLibCallback* cb);
  // Removes path and the empty directories below it, never through a link.
  // True when all are gone or path does not exist. The system's program
  // and data folders, the folders in keep and their ancestors are left
  // alone and count as done.
  static bool removeSubDirs(const char* path);
  static bool removeSubDirs(const char* path, const std::vector<std::string>& keep);

  // ---- Package actions (actions.cpp) ----
  // Runs one action as a child process and waits for it. 0 when it
  // succeeded or its exit value is tolerated; else the exit value (or the
  // signal's number), the system's error value of a failed start or wait,
  // or 0xFFFFFFFF when a directory or parameter could not be evaluated.
  unsigned execAction(const tParamValues& values, const pmPackageConf& conf,
                      const pmPackageConfExec& action, pmLibCallback* cb);
  // Each runs the actions of one operation and step in order and stops at
  // the first nonzero result, which it returns; 0 when all succeeded.
  unsigned installExecAfterCopy(const tParamValues& values, const pmPackageConf& conf,
                                pmLibCallback* cb);
  unsigned installExecAfterFinalization(const tParamValues& values, const pmPackageConf& conf,
                                        pmLibCallback* cb);
  unsigned updateExecBeforeCopy(const tParamValues& values, const pmPackageConf& conf,
                                pmLibCallback* cb);
  unsigned updateExecAfterCopy(const tParamValues& values, const pmPackageConf& conf,
                               pmLibCallback* cb);
  unsigned updateExecAfterFinalization(const tParamValues& values, const pmPackageConf& conf,
                                       pmLibCallback* cb);
  unsigned repairExecBeforeCopy(const tParamValues& values, const pmPackageConf& conf,
                                pmLibCallback* cb);
  unsigned repairExecAfterCopy(const tParamValues& values, const pmPackageConf& conf,
                               pmLibCallback* cb);
  unsigned repairExecAfterFinalization(const tParamValues& values, const pmPackageConf& conf,
                                       pmLibCallback* cb);
  unsigned removeExecBeforeCopy(const tParamValues& values, const pmPackageConf& conf,
                                pmLibCallback* cb);

  // ---- Repository layout, copies, index (repository.cpp) ----

  // ---- Package unpacking (unpack.cpp) ----

  // ---- Install (install.cpp) ----
  uint32_t installAPI(const char* name, const char* version, const char* config, const char* repo,
                      const char* repoUser, const char* proxy, const char* db,
                      pmLibCallback* cb);

  // ---- Update and patch (update.cpp) ----
  uint32_t updateAPI(const char* name, const char* version, const char* config, const char* repo,
                     const char* repoUser, const char* proxy, const char* db, pmLibCallback* cb);
  uint32_t patchAPI(const char* name, const char* version, const char* config, const char* repo,
                    const char* repoUser, const char* proxy, const char* db, pmLibCallback* cb);

  // ---- Repair and remove (repairremove.cpp) ----
  uint32_t repairAPI(const char* name, const char* config, const char* repo, const char* repoUser,
                     const char* proxy, const char* db, pmLibCallback* cb);
  uint32_t removeAPI(const char* name, const char* config, const char* db, pmLibCallback* cb);

  // ---- Package building (create.cpp) ----
  uint32_t createAPI(const char* confFile, const char* sourceDir, const char* targetDir,
                     const char* buildDir, pmLibCallback* cb);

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

  // ---- HTTP(S) repositories (httpdownload.cpp) ----

 private:
  taviPMLib();
  ~taviPMLib();
  taviPMLib(const taviPMLib&) = delete;
  taviPMLib& operator=(const taviPMLib&) = delete;

  void fillInterface();

  pmLibInterface m_Interface;  // first: the object's address is the table's
  std::string m_ResourcePath;
  pmPackageCallbackRequest m_Request;  // never filled; operations use their own
};

#endif  // TAVIPM_TAVIPMLIB_H
