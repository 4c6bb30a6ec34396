/* A client of the parameter table written in plain C. */
#ifndef TAVI_TESTS_PMLIBPARAM_CLIENT_H
#define TAVI_TESTS_PMLIBPARAM_CLIENT_H

#include "tavipm/pmlibparam.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What the client read through each of the six slots. */
typedef struct pmTestParamView {
  const char* text;
  const char* longText;
  const char* value;
  int type;
  int step;
  int modifiable;
} pmTestParamView;

void pmTestReadParam(const pmLibCallbackParam* param, const char* language, pmTestParamView* view);

#ifdef __cplusplus
}
#endif

#endif /* TAVI_TESTS_PMLIBPARAM_CLIENT_H */
