/* The parameter table a client of the package manager library reads one
 * parameter value through. Plain C: clients know nothing of the classes. */
#ifndef TAVIPM_PMLIBPARAM_H
#define TAVIPM_PMLIBPARAM_H

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Steps of an operation at which parameters are asked and actions run. */
typedef enum pmLibPackageStep {
  cPMLIB_STEP_NONE = 0,
  cPMLIB_STEP_INITIALPARAMS = 1,
  cPMLIB_STEP_BEFORECOPY = 2,
  cPMLIB_STEP_COPYFILES = 3,
  cPMLIB_STEP_POSTCOPY = 4,
  cPMLIB_STEP_FINALPARAMS = 5
} pmLibPackageStep;

/* What a parameter's value is. */
typedef enum pmLibParamType {
  cPMLIB_PARAM_VALUE = 0,
  cPMLIB_PARAM_DIR = 1,
  cPMLIB_PARAM_PORT = 2
} pmLibParamType;

typedef struct pmLibCallbackParam pmLibCallbackParam;

/* Six slots, nothing else. Texts are never null ("" when missing); a text
 * falls back to the "eng" one when the language has none. Results stay
 * valid while the value lives unchanged. */
struct pmLibCallbackParam {
  const char* (*getParamTextAPI)(const pmLibCallbackParam* param, const char* language);
  const char* (*getParamLongTextAPI)(const pmLibCallbackParam* param, const char* language);
  const char* (*getParamValueAPI)(const pmLibCallbackParam* param);
  pmLibParamType (*getParamTypeAPI)(const pmLibCallbackParam* param);
  pmLibPackageStep (*getStepAPI)(const pmLibCallbackParam* param);
  bool (*isParamModifyableAPI)(const pmLibCallbackParam* param);
};

#ifdef __cplusplus
}
#endif

#endif /* TAVIPM_PMLIBPARAM_H */
