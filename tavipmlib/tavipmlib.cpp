/*
 * Exposes the package manager's operations to callers through a table of C functions, and turns
 * message ids into texts for the caller's callbacks. A caller gets the table from
 * PMLIBDLL_QueryInterface; each entry runs through runGuarded, which calls the matching method on
 * the one shared taviPMLib object and turns exceptions into a report and a code. That object is
 * built on first use, which sets up the XML and network libraries, the message file's path and the
 * table. Operations speak to the caller through report and reportVerbose, which do nothing when
 * the callback is missing.
 */
#include "tavipmlib.h"

#include <xercesc/dom/DOMException.hpp>
#include <xercesc/util/XMLException.hpp>

#include <exception>
#include <new>
#include <string>

#include "pal/fileadminpath.h"
#include "pal/palexception.h"
#include "pal/palutils.h"
#include "pal/secsock.h"
#include "pal/trace.h"
#include "pal/unix/uxinetlib.h"
#include "pal/xmlinstance.h"

namespace {

const char s_pszResourceFile[] = "tavipmlib.ovures";

// No exception may cross the C table: whatever escapes an operation becomes
// an error message and a nonzero result. The report itself may throw too (a
// caller's callback that throws, memory running out); that is swallowed.
template <class F>
uint32_t runGuarded(pmLibCallback* cb, const char* operation, F&& work) noexcept {
  // The same object serves every call, so whatever an operation leaves in its members is still
  // there for the next one.
  taviPMLib* lib = taviPMLib::getImpl();
  // This is the result for failures that carry no code of their own, such as an XML error or
  // exhausted memory.
  uint32_t rc = PMLIB_REFUSED;
  try {
    // The inner try turns an exception into a report, and the outer one catches what that report
    // throws. The handlers' order matters: bad_alloc derives from std::exception, so it must come
    // first to get its own text. The two Xerces types do not derive from it and would otherwise
    // end as "unexpected failure".
    try {
      // A code the operation returns, zero or not, passes through unchanged and without a further
      // report; operations report such failures themselves.
      return work(lib);
    } catch (const tavi::pal::palException& e) {
      // The code is stored before the reason is built and reported, so it survives if either of
      // those throws. An exception with code 0 keeps PMLIB_REFUSED, because 0 would read as
      // success.
      if (e.error != 0) rc = static_cast<uint32_t>(e.error);
      std::string reason = "error " + std::to_string(static_cast<int>(e.error));
      // Only the first detail is shown: error 5 with a detail named "file" of value "a.xml" gives
      // "error 5 (file a.xml)".
      if (!e.details.empty()) reason += " (" + e.details[0].name + " " + e.details[0].value + ")";
      lib->report(cb, "ErrorOperationFailed", {operation, reason});
    } catch (const xercesc::XMLException&) {
      lib->report(cb, "ErrorOperationFailed", {operation, "XML error"});
    } catch (const xercesc::DOMException&) {
      lib->report(cb, "ErrorOperationFailed", {operation, "XML document error"});
    } catch (const std::bad_alloc&) {
      lib->report(cb, "ErrorOperationFailed", {operation, "out of memory"});
    } catch (const std::exception& e) {
      lib->report(cb, "ErrorOperationFailed", {operation, e.what()});
    } catch (...) {
      lib->report(cb, "ErrorOperationFailed", {operation, "unexpected failure"});
    }
  } catch (...) {
  }
  // Reached only after an exception, since success has already returned from inside the try.
  return rc;
}

}  // namespace

// The sixteen table functions: each forwards to the operation of its name.
extern "C" {

// The wrappers are static, so the table is the only way to them from outside. Each hands cb over
// twice: to the operation for its own messages, and to runGuarded for an exception that escapes
// it.
static uint32_t taviPMLib_selfInitAPIWrapper(const char* db, pmLibCallback* cb) {
  return runGuarded(cb, "selfInit", [&](taviPMLib* lib) { return lib->selfInitAPI(db, cb); });
}

static uint32_t taviPMLib_installAPIWrapper(const char* name, const char* version,
                                            const char* config, const char* repo,
                                            const char* repoUser, const char* proxy,
                                            const char* db, pmLibCallback* cb) {
  // Capturing by reference is sound here because runGuarded calls the lambda before it returns,
  // while the parameters still exist.
  return runGuarded(cb, "install", [&](taviPMLib* lib) {
    return lib->installAPI(name, version, config, repo, repoUser, proxy, db, cb);
  });
}

static uint32_t taviPMLib_updateAPIWrapper(const char* name, const char* version,
                                           const char* config, const char* repo,
                                           const char* repoUser, const char* proxy,
                                           const char* db, pmLibCallback* cb) {
  return runGuarded(cb, "update", [&](taviPMLib* lib) {
    return lib->updateAPI(name, version, config, repo, repoUser, proxy, db, cb);
  });
}

static uint32_t taviPMLib_patchAPIWrapper(const char* name, const char* version,
                                          const char* config, const char* repo,
                                          const char* repoUser, const char* proxy,
                                          const char* db, pmLibCallback* cb) {
  return runGuarded(cb, "patch", [&](taviPMLib* lib) {
    return lib->patchAPI(name, version, config, repo, repoUser, proxy, db, cb);
  });
}

static uint32_t taviPMLib_repairAPIWrapper(const char* name, const char* config, const char* repo,
                                           const char* repoUser, const char* proxy,
                                           const char* db, pmLibCallback* cb) {
  return runGuarded(cb, "repair", [&](taviPMLib* lib) {
    return lib->repairAPI(name, config, repo, repoUser, proxy, db, cb);
  });
}

static uint32_t taviPMLib_removeAPIWrapper(const char* name, const char* config, const char* db,
                                           pmLibCallback* cb) {
  return runGuarded(cb, "remove",
                    [&](taviPMLib* lib) { return lib->removeAPI(name, config, db, cb); });
}

static uint32_t taviPMLib_createAPIWrapper(const char* confFile, const char* sourceDir,
                                           const char* targetDir, const char* buildDir,
                                           pmLibCallback* cb) {
  return runGuarded(cb, "create", [&](taviPMLib* lib) {
    return lib->createAPI(confFile, sourceDir, targetDir, buildDir, cb);
  });
}

static uint32_t taviPMLib_scanFilesAPIWrapper(const char* sourceDir, const char* confFile,
                                              pmLibCallback* cb) {
  // scanFilesAPI itself reports a palException that ends its walk, as ErrorScanFiles; the guard
  // sees only what is thrown outside that walk.
  return runGuarded(cb, "scanFiles",
                    [&](taviPMLib* lib) { return lib->scanFilesAPI(sourceDir, confFile, cb); });
}

static uint32_t taviPMLib_scanRepoAPIWrapper(const char* repoDir, pmLibCallback* cb) {
  return runGuarded(cb, "scanRepo", [&](taviPMLib* lib) { return lib->scanRepoAPI(repoDir, cb); });
}

static uint32_t taviPMLib_listInstalledAPIWrapper(const char* pattern, const char* db,
                                                  pmLibCallback* cb) {
  return runGuarded(cb, "listInstalled",
                    [&](taviPMLib* lib) { return lib->listInstalledAPI(pattern, db, cb); });
}

static uint32_t taviPMLib_listAvailableAPIWrapper(const char* pattern, const char* config,
                                                  const char* repo, const char* repoUser,
                                                  const char* proxy, pmLibCallback* cb) {
  // listAvailableAPI has no try of its own, so an exception thrown while the index is loaded or
  // matched is reported here.
  return runGuarded(cb, "listAvailable", [&](taviPMLib* lib) {
    return lib->listAvailableAPI(pattern, config, repo, repoUser, proxy, cb);
  });
}

static uint32_t taviPMLib_createDHParamFilesAPIWrapper(const char* dir, pmLibCallback* cb) {
  return runGuarded(cb, "createDHParamFiles",
                    [&](taviPMLib* lib) { return lib->createDHParamFilesAPI(dir, cb); });
}

static uint32_t taviPMLib_createSSCertAPIWrapper(const char* dir, const char* certFile,
                                                 const char* country, const char* state,
                                                 const char* city, const char* org,
                                                 const char* unit, const char* email,
                                                 const char* host, const char* domain,
                                                 int64_t validity, pmLibCallback* cb) {
  return runGuarded(cb, "createSSCert", [&](taviPMLib* lib) {
    return lib->createSSCertAPI(dir, certFile, country, state, city, org, unit, email, host,
                                domain, validity, cb);
  });
}

static uint32_t taviPMLib_createCACertAPIWrapper(const char* dir, const char* country,
                                                 const char* state, const char* city,
                                                 const char* org, const char* unit,
                                                 const char* email, int64_t validity,
                                                 pmLibCallback* cb) {
  return runGuarded(cb, "createCACert", [&](taviPMLib* lib) {
    return lib->createCACertAPI(dir, country, state, city, org, unit, email, validity, cb);
  });
}

static uint32_t taviPMLib_createCertByCAAPIWrapper(const char* dir, const char* caCert,
                                                   const char* caKey, const char* country,
                                                   const char* state, const char* city,
                                                   const char* org, const char* unit,
                                                   const char* email, const char* host,
                                                   const char* domain, int64_t validity,
                                                   pmLibCallback* cb) {
  return runGuarded(cb, "createCertByCA", [&](taviPMLib* lib) {
    // Nearly all these arguments are of type const char*, so the compiler cannot notice two that
    // are swapped; keep the order equal to the method's declaration.
    return lib->createCertByCAAPI(dir, caCert, caKey, country, state, city, org, unit, email,
                                  host, domain, validity, cb);
  });
}

static uint32_t taviPMLib_createCertByCAReqAPIWrapper(const char* dir, const char* caCert,
                                                      const char* caKey, const char* request,
                                                      int64_t validity, pmLibCallback* cb) {
  return runGuarded(cb, "createCertByCAReq", [&](taviPMLib* lib) {
    return lib->createCertByCAReqAPI(dir, caCert, caKey, request, validity, cb);
  });
}

// Hands out a pointer to the library's own table, which the caller must not free. The result is 0
// even when out is null and nothing is stored.
int PMLIBDLL_QueryInterface(void** out, int /*reserved: never read*/) {
  if (out) *out = const_cast<pmLibInterface*>(taviPMLib::getImpl()->getInterface());
  return 0;
}

}  // extern "C"

taviPMLib* taviPMLib::getImpl() {
  // C++ builds a local static on the first call, once even if several threads arrive together, and
  // destroys it at program exit.
  static taviPMLib s_PMLib;
  return &s_PMLib;
}

taviPMLib::taviPMLib() {
  tavi::pal::trace::Trace trc("taviPMLib", "taviPMLib", __FILE__, __LINE__);
  // Messages are looked up next to the program that loaded the library.
  std::string program, dir;
  // The path is derived in three steps: a program at /opt/app/tool gives the folder /opt/app and
  // then /opt/app/tavipmlib.ovures. Both report functions read their texts from there.
  tavi::pal::ipc::getProcessFileName(program);
  tavi::pal::fileadmin::getFilePath(program.c_str(), dir);
  tavi::pal::fileadmin::appendPath(dir.c_str(), s_pszResourceFile, m_ResourcePath);
  // The destructor undoes this and the network setup below, so a library added here needs its
  // release there.
  tavi::pal::xmlInstance::acquire();
  tavi::pal::inet::base::SecINetLib::initLib();
  // Runs within construction, so getImpl never returns an object whose table is still unfilled.
  fillInterface();
}

taviPMLib::~taviPMLib() {
  tavi::pal::xmlInstance::release();
  tavi::pal::inet::base::INetLib::releaseLib();
}

// A new operation needs a wrapper above and an assignment here. Several wrappers share a
// signature, for example install, update and patch, so a mix-up between them compiles without
// complaint.
void taviPMLib::fillInterface() {
  m_Interface.selfInit = taviPMLib_selfInitAPIWrapper;
  m_Interface.install = taviPMLib_installAPIWrapper;
  m_Interface.update = taviPMLib_updateAPIWrapper;
  m_Interface.patch = taviPMLib_patchAPIWrapper;
  m_Interface.repair = taviPMLib_repairAPIWrapper;
  m_Interface.remove = taviPMLib_removeAPIWrapper;
  m_Interface.create = taviPMLib_createAPIWrapper;
  m_Interface.scanFiles = taviPMLib_scanFilesAPIWrapper;
  m_Interface.scanRepo = taviPMLib_scanRepoAPIWrapper;
  m_Interface.listInstalled = taviPMLib_listInstalledAPIWrapper;
  m_Interface.listAvailable = taviPMLib_listAvailableAPIWrapper;
  m_Interface.createDHParamFiles = taviPMLib_createDHParamFilesAPIWrapper;
  m_Interface.createSSCert = taviPMLib_createSSCertAPIWrapper;
  m_Interface.createCACert = taviPMLib_createCACertAPIWrapper;
  m_Interface.createCertByCA = taviPMLib_createCertByCAAPIWrapper;
  m_Interface.createCertByCAReq = taviPMLib_createCertByCAReqAPIWrapper;
}

// Builds the message for id and passes it to the caller's info callback. The values fill the
// message in the order given, so that order must suit the message's text.
void taviPMLib::report(pmLibCallback* cb, const char* id, pmMsgArgs vars) const {
  if (!cb || !cb->info) return;
  ovuReuseMsgVar list;
  // Values that start with the temporary folder's internal path are shown under its public name;
  // others go in as they are.
  for (const pmMsgArg& var : vars) list.add(shownPath(var.c_str()).c_str());
  unsigned type = pmMessageType(id);
  // An id for which no type is found is shown as an error.
  if (type == 0) type = taviOVUREUSE_Msg::cError;
  ovuReuseMsg msg(m_ResourcePath.c_str(), id, list, static_cast<taviOVUREUSE_Msg::eType>(type));
  if (msg.handle()) cb->info(cb, msg.handle());  // info's answer is never read
}

// Replaces a leading m_TempView by m_TempName, on whole path components only. With "/v/7" and
// "/tmp/pm", the path "/v/7/a" becomes "/tmp/pm/a" and "/v/7" becomes "/tmp/pm", but "/v/71"
// stays, as its character at index 4 is no slash.
std::string taviPMLib::shownPath(const std::string& path) const {
  const size_t n = m_TempView.size();
  // The test for n == 0 is needed: an empty prefix matches every string, and each absolute path
  // would then get m_TempName put before it. A path shorter than the prefix fails the comparison,
  // so path[n] is not read for it.
  if (n == 0 || path.compare(0, n, m_TempView) != 0 || (path.size() > n && path[n] != '/'))
    return path;
  return m_TempName + path.substr(n);
}

// For write failures without a usable OS error. The exception is never thrown; it only supplies
// the text and the code returned.
uint32_t taviPMLib::reportWriteFailed(pmLibCallback* cb, const std::string& path) const {
  const tavi::pal::palException failed(tavi::pal::cERR_FILE_WRITE, tavi::pal::cNoOSError);
  report(cb, "ErrorWritingTarget", {pmFailureText(failed), path});
  return static_cast<uint32_t>(failed.error);
}

// Reports a failed write by the writer's own result, and returns the code the operation is to end
// with.
uint32_t taviPMLib::reportWriteFailed(pmLibCallback* cb, const std::string& path,
                                      unsigned written) const {
  // Neither value is an OS error to describe, and returning 0 would tell the caller the write had
  // worked. Any other value is kept: 28, ENOSPC on Linux, is reported with its system text and
  // returned as 28.
  if (written == 0 || written == PMLIB_REFUSED) return reportWriteFailed(cb, path);
  report(cb, "ErrorWritingTarget", {pmOsErrorText(written), path});
  return written;
}

// Unlike report, this returns the callback's answer to the calling operation. The answer is 0 when
// there is no verbose callback or no message could be made, so callers cannot tell those cases
// from a callback that answers 0.
unsigned taviPMLib::reportVerbose(pmLibCallback* cb, const char* id, pmMsgArgs vars,
                                  const char* field) const {
  if (!cb || !cb->verbose) return 0;
  ovuReuseMsgVar list;
  // The values go in as given, without the shownPath replacement that report applies.
  for (const pmMsgArg& var : vars) list.add(var.c_str());
  ovuReuseMsg msg(m_ResourcePath.c_str(), id, list, taviOVUREUSE_Msg::cInfo, 0, field);
  return msg.handle() ? cb->verbose(cb, msg.handle()) : 0;
}

// Ends an operation this build does not offer, using the same message id as runGuarded, so the
// caller sees it like any other failed operation.
unsigned taviPMLib::notAvailable(pmLibCallback* cb, const char* operation) const {
  report(cb, "ErrorOperationFailed", {operation, "not available in this build"});
  return PMLIB_REFUSED;
}
