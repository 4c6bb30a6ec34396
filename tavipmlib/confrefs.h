// The references of a configuration that must name something it defines:
// found before anything is built or placed, where the operation that
// resolves them would otherwise fail half done.
#ifndef TAVIPM_CONFREFS_H
#define TAVIPM_CONFREFS_H

#include <string>
#include <vector>

#include "packageconf.h"

// A value that names nothing the configuration defines.
struct pmUndefinedRef {
  std::string field;  // "INSTALL EXEC PARAM VALUE", "DIRECTORY BIN PARENT"
  std::string value;
  std::string why;  // "is no parameter the configuration declares"
};
typedef std::vector<pmUndefinedRef> pmUndefinedRefs;

// What the action's directory and the directories and parameters its
// PARAMs pass name that conf does not define; list is the name of the
// action's list ("INSTALL").
void pmFindActionRefs(const pmPackageConf& conf, const char* list,
                      const pmPackageConfExec& action, pmUndefinedRefs& out);

// The directories whose PARENT names no parameter (or directory, by their
// TYPE) of conf, and those whose chain of parents comes back to them.
void pmFindDirParentRefs(const pmPackageConf& conf, pmUndefinedRefs& out);

#endif  // TAVIPM_CONFREFS_H
