#include "confrefs.h"

#include <set>

#include "pal/fileadminpath.h"
#include "pmmessage.h"
#include "pmutil.h"

namespace {

const char kNoDir[] = "is no directory the configuration defines";
const char kNoParam[] = "is no parameter the configuration declares";
const char kLeadsOut[] = "leads out of its parent";

// How the chain of parent directories from dir ends.
enum eChain { cChainEnds, cChainComesBack, cChainTooLong };

// Walks the chain as an installation evaluates it; loop receives the
// chain, dir first (and last, when it comes back to dir).
eChain walkChain(const pmPackageConf& conf, const pmPackageConfDir& dir,
                 std::vector<std::string>& loop) {
  std::set<std::string> seen;
  loop.assign(1, dir.getId());
  const pmPackageConfDir* at = &dir;
  while (at->getParentValueType() == pmPackageConfDir::cPARENT_DIR) {
    at = conf.lookupDir(at->getParentValue());
    if (at == nullptr) return cChainEnds;
    if (loop.size() >= pmMaxDirChain) return cChainTooLong;
    loop.push_back(at->getId());
    if (at == &dir) return cChainComesBack;
    // A loop further up, which its own directories report.
    if (!seen.insert(at->getId()).second) return cChainEnds;
  }
  return cChainEnds;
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

void pmFindDirRefs(const pmPackageConf& conf, pmUndefinedRefs& out) {
  std::set<std::string> tooLong;
  std::vector<const pmPackageConfDir*> longOnes;
  for (size_t i = 0; i < conf.getNoOfDirs(); ++i) {
    const pmPackageConfDir& dir = *conf.getDir(i);
    const std::string named = std::string(pmPackageConf::s_pszDirectoryTag) + " " +
                              pmPrintableName(dir.getId()) + " ";
    const std::string field = named + pmPackageConf::s_pszParentAttrib;
    std::vector<std::string> loop;
    std::string relative;
    if (!pmDirTextBelow(dir.getDir(), relative))
      out.push_back({named + pmPackageConf::s_pszDirAttrib, dir.getDir(), kLeadsOut});
    if (dir.getParentValueType() != pmPackageConfDir::cPARENT_DIR) {
      // An empty name is no name: no parameter is looked up by it.
      if (*dir.getParentValue() == '\0' || conf.getParams().lookup(dir.getParentValue()) == nullptr)
        out.push_back({field, dir.getParentValue(), kNoParam});
    } else if (conf.lookupDir(dir.getParentValue()) == nullptr) {
      out.push_back({field, dir.getParentValue(), kNoDir});
    } else {
      const eChain chain = walkChain(conf, dir, loop);
      if (chain == cChainComesBack) {
        std::string ids;
        for (const std::string& id : loop) ids += (ids.empty() ? "" : ", ") + pmPrintableName(id);
        out.push_back({field, dir.getParentValue(),
                       "leads back to " + pmPrintableName(dir.getId()) + " (" + ids + ")"});
      } else if (chain == cChainTooLong) {
        tooLong.insert(dir.getId());
        longOnes.push_back(&dir);
      }
    }
  }
  // Named once, at the first directory beyond the limit, whose parent's
  // chain still holds; in a loop longer than the limit there is none.
  std::vector<const pmPackageConfDir*> named;
  for (const pmPackageConfDir* dir : longOnes)
    if (tooLong.count(dir->getParentValue()) == 0) named.push_back(dir);
  if (named.empty() && !longOnes.empty()) named.push_back(longOnes.front());
  for (const pmPackageConfDir* dir : named)
    out.push_back({std::string(pmPackageConf::s_pszDirectoryTag) + " " +
                       pmPrintableName(dir->getId()) + " " + pmPackageConf::s_pszParentAttrib,
                   dir->getParentValue(),
                   "makes a chain of parent directories longer than " +
                       std::to_string(pmMaxDirChain)});
}

bool pmDirTextBelow(const char* text, std::string& relative) {
  std::string rest = text;
  if (!rest.empty() && tavi::pal::fileadmin::isPathSeparator(rest[0])) rest.erase(0, 1);
  relative.clear();
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find('/', start);
    if (end == std::string::npos) end = rest.size();
    const std::string part = rest.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (!pmUtil::isSinglePathComponent(part.c_str())) return false;
    if (!relative.empty()) relative += '/';
    relative += part;
  }
  return true;
}
