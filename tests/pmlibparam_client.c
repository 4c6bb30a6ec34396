/* Compiled as C: proves the table header is C and its slots are callable
 * from C through nothing but the record pointer. */
#include "pmlibparam_client.h"

#ifdef __cplusplus
#error "this client must be compiled as C"
#endif

_Static_assert(sizeof(pmLibCallbackParam) == 6 * sizeof(void (*)(void)), "six slots");
_Static_assert(sizeof(pmLibPackageStep) == 4 && sizeof(pmLibParamType) == 4, "32-bit enums");

void pmTestReadParam(const pmLibCallbackParam* param, const char* language, pmTestParamView* view) {
  view->text = param->getParamTextAPI(param, language);
  view->longText = param->getParamLongTextAPI(param, language);
  view->value = param->getParamValueAPI(param);
  view->type = (int)param->getParamTypeAPI(param);
  view->step = (int)param->getStepAPI(param);
  view->modifiable = param->isParamModifyableAPI(param) ? 1 : 0;
}
