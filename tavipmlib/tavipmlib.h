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

  // ---- Package actions (actions.cpp) ----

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
  uint32_t performCreate(const char* confFile, const char* sourceDir, const char* targetDir,
                         const char* buildDir, pmLibCallback* cb);
  // The caller's source folder, else the configuration file's folder.
  int determineSourceDir(const char* configFile, const char* sourceDir, std::string& out);
  // An empty folder named after the package below buildDir (null: a new
  // temporary folder).
  uint32_t createBuildDir(const pmPackageConf& conf, const char* buildDir, std::string& out,
                          pmLibCallback* cb);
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
