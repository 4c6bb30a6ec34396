#include "confrefs.h"

#include <set>

#include "pmmessage.h"

namespace {

const char kNoDir[] = "is no directory the configuration defines";
const char kNoParam[] = "is no parameter the configuration declares";

// Whether the chain of parent directories from dir comes back to dir; the
// chain, dir first and last, in loop.
bool comesBack(const pmPackageConf& conf, const pmPackageConfDir& dir,
               std::vector<std::string>& loop) {
  std::set<std::string> seen;
  loop.assign(1, dir.getId());
  const pmPackageConfDir* at = &dir;
  while (at->getParentValueType() == pmPackageConfDir::cPARENT_DIR) {
    at = conf.lookupDir(at->getParentValue());
    if (at == nullptr) return false;
    loop.push_back(at->getId());
    if (at == &dir) return true;
    // A loop further up, which its own directories report.
    if (!seen.insert(at->getId()).second) return false;
  }
  return false;
}

}  // namespace

void pmFindActionRefs(const pmPackageConf& conf, const char* list,
                      const pmPackageConfExec& action, pmUndefinedRefs& out) {
  const std::string exec = std::string(list) + " " + pmPackageConf::s_pszExecTag + " ";
  // No DIR: the program lies beside the client.
  if (*action.getDir() != '\0' && conf.lookupDir(action.getDir()) == nullptr)
    out.push_back({exec + pmPackageConf::s_pszDirAttrib, action.getDir(), kNoDir});
  const std::string value =
      exec + pmPackageConf::s_pszParamTag + " " + pmPackageConf::s_pszValueAttrib;
  for (size_t i = 0; i < action.size(); ++i) {
    const pmPackageConfExecParam& param = *action.get(i);
    if (param.namesDir() && conf.lookupDir(param.getValue()) == nullptr)
      out.push_back({value, param.getValue(), kNoDir});
    // The answer is passed: the action would fail once every file is placed.
    if (param.namesParam() && conf.getParams().lookup(param.getValue()) == nullptr)
      out.push_back({value, param.getValue(),
                     std::string(kNoParam) + " (the action " + pmPrintableName(action.getId()) +
                         ")"});
  }
}

void pmFindDirParentRefs(const pmPackageConf& conf, pmUndefinedRefs& out) {
  for (size_t i = 0; i < conf.getNoOfDirs(); ++i) {
    const pmPackageConfDir& dir = *conf.getDir(i);
    const std::string field = std::string(pmPackageConf::s_pszDirectoryTag) + " " +
                              pmPrintableName(dir.getId()) + " " +
                              pmPackageConf::s_pszParentAttrib;
    std::vector<std::string> loop;
    if (dir.getParentValueType() != pmPackageConfDir::cPARENT_DIR) {
      if (conf.getParams().lookup(dir.getParentValue()) == nullptr)
        out.push_back({field, dir.getParentValue(), kNoParam});
    } else if (conf.lookupDir(dir.getParentValue()) == nullptr) {
      out.push_back({field, dir.getParentValue(), kNoDir});
    } else if (comesBack(conf, dir, loop)) {
      std::string chain;
      for (const std::string& id : loop) chain += (chain.empty() ? "" : ", ") + pmPrintableName(id);
      out.push_back({field, dir.getParentValue(),
                     "leads back to " + pmPrintableName(dir.getId()) + " (" + chain + ")"});
    }
  }
}
