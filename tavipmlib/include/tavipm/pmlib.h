/* The package manager library's C interface: the one export, the table of
 * sixteen operations, the caller's callback record and the request table
 * through which the caller reads and changes parameter values. Plain C:
 * clients know nothing of the library's classes. */
#ifndef TAVIPM_PMLIB_H
#define TAVIPM_PMLIB_H

#include <stddef.h>
#include <stdint.h>

#include "ovureuse/ovureuse.h"
#include "tavipm/pmlibparam.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Slot results besides an error value or a callback's own answer. */
#define PMLIB_OK 0u
#define PMLIB_REFUSED 0xFFFFFFFFu /* refused after a type-4 message */

/* The field of the verbose message sent while a package action runs, once
 * for each interrupt the library caught meanwhile: the caller's nonzero
 * answer ends the action with all it started, 0 lets it run on. The action
 * shares the caller's terminal, so the caller must not read it then. */
#define PMLIB_FIELD_ACTION_RUNNING "ActionRunning"
/* The field of the verbose message sent when such an action has ended by
 * itself after an interrupt came while it ran or as it ended (then without
 * an ActionRunning before): the caller may now ask about the interrupt; its
 * nonzero answer stops the operation. */
#define PMLIB_FIELD_ACTION_ENDED "ActionEnded"

typedef struct pmLibCallback pmLibCallback;
typedef struct pmLibCallbackRequest pmLibCallbackRequest;

/* Owned by the caller for one slot call; the library passes the record's own
 * address as self, so a caller may embed it in an object of its own.
 * info's result is never read; a nonzero verbose or request result ends the
 * operation with that value. */
struct pmLibCallback {
  uint32_t (*info)(pmLibCallback* self, const taviOVUREUSE_Msg* msg);
  uint32_t (*verbose)(pmLibCallback* self, const taviOVUREUSE_Msg* msg);
  uint32_t (*request)(pmLibCallback* self, pmLibPackageStep step, pmLibCallbackRequest* request);
};

/* The parameter values of one operation, grouped by step; valid only during
 * the request callback. */
struct pmLibCallbackRequest {
  size_t (*sizeAPI)(const pmLibCallbackRequest* self, pmLibPackageStep step);
  pmLibCallbackParam* (*getAPI)(const pmLibCallbackRequest* self, pmLibPackageStep step,
                                size_t index);
  uint32_t (*setAPI)(pmLibCallbackRequest* self, pmLibPackageStep step, size_t index,
                     const char* text);
};

/* The sixteen operations, in this order. Absent texts may be null. */
typedef struct pmLibInterface {
  uint32_t (*selfInit)(const char* db, pmLibCallback* cb);
  uint32_t (*install)(const char* name, const char* version, const char* config, const char* repo,
                      const char* repoUser, const char* proxy, const char* db, pmLibCallback* cb);
  uint32_t (*update)(const char* name, const char* version, const char* config, const char* repo,
                     const char* repoUser, const char* proxy, const char* db, pmLibCallback* cb);
  uint32_t (*patch)(const char* name, const char* version, const char* config, const char* repo,
                    const char* repoUser, const char* proxy, const char* db, pmLibCallback* cb);
  uint32_t (*repair)(const char* name, const char* config, const char* repo, const char* repoUser,
                     const char* proxy, const char* db, pmLibCallback* cb);
  uint32_t (*remove)(const char* name, const char* config, const char* db, pmLibCallback* cb);
  uint32_t (*create)(const char* confFile, const char* sourceDir, const char* targetDir,
                     const char* buildDir, pmLibCallback* cb);
  uint32_t (*scanFiles)(const char* sourceDir, const char* confFile, pmLibCallback* cb);
  uint32_t (*scanRepo)(const char* repoDir, pmLibCallback* cb);
  uint32_t (*listInstalled)(const char* pattern, const char* db, pmLibCallback* cb);
  uint32_t (*listAvailable)(const char* pattern, const char* config, const char* repo,
                            const char* repoUser, const char* proxy, pmLibCallback* cb);
  uint32_t (*createDHParamFiles)(const char* dir, pmLibCallback* cb);
  uint32_t (*createSSCert)(const char* dir, const char* certFile, const char* country,
                           const char* state, const char* city, const char* org, const char* unit,
                           const char* email, const char* host, const char* domain,
                           int64_t validity, pmLibCallback* cb);
  uint32_t (*createCACert)(const char* dir, const char* country, const char* state,
                           const char* city, const char* org, const char* unit, const char* email,
                           int64_t validity, pmLibCallback* cb);
  uint32_t (*createCertByCA)(const char* dir, const char* caCert, const char* caKey,
                             const char* country, const char* state, const char* city,
                             const char* org, const char* unit, const char* email,
                             const char* host, const char* domain, int64_t validity,
                             pmLibCallback* cb);
  uint32_t (*createCertByCAReq)(const char* dir, const char* caCert, const char* caKey,
                                const char* request, int64_t validity, pmLibCallback* cb);
} pmLibInterface;

/* Stores the library object's address (its operation table) in *out and
 * returns 0. The second argument is never read. */
__attribute__((visibility("default"))) int PMLIBDLL_QueryInterface(void** out, int reserved);

#ifdef __cplusplus
}
#endif

#endif /* TAVIPM_PMLIB_H */
