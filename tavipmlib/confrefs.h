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

// The most directories a chain of parents holds: the directory itself and
// those above it up to the one whose parent is a parameter. Evaluating a
// directory recurses once per level, so a package must not exhaust the
// stack with a long chain.
const size_t pmMaxDirChain = 256;

// The directories of conf that no installation can evaluate: a PARENT that
// names no parameter (an empty one included) or no directory, by their
// TYPE; a chain of parents that comes back to them or holds more than
// pmMaxDirChain directories (named at the first directory beyond); a DIR
// text that leads out of its parent (pmDirTextBelow).
void pmFindDirRefs(const pmPackageConf& conf, pmUndefinedRefs& out);

// A directory text is joined below its parent: one leading separator is
// dropped, as the join always does, and what remains must stay below. Only
// ".." (or a backslash, a separator to the join) can climb; "." and empty
// components are harmless and dropped, so "." names the parent itself.
// False when the text leads out; relative is then incomplete.
bool pmDirTextBelow(const char* text, std::string& relative);

#endif  // TAVIPM_CONFREFS_H
