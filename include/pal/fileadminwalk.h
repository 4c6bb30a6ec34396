// The engine behind findFile and the tree removal: a depth-first walk that
// reports each directory after its contents. It either follows links to
// directories (the search) or never does (the removal, which must not be
// led out of its tree by a planted link).
#ifndef TAVI_PAL_FILEADMINWALK_H
#define TAVI_PAL_FILEADMINWALK_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pal/fileadminfind.h"

namespace tavi {
namespace pal {
namespace fileadmin {

class treeWalker {
 public:
  treeWalker(const char* pattern, const findFileOptions& options, findFileCB& cb,
             bool followLinks);

  // The whole walk of findFile once the pattern has been checked.
  bool run(const char* base, const char* dir);

  // The directory whose entry is being reported to found (-1 when the walk
  // reports dir itself), so that a callback can act relative to it.
  int currentDirFd() const { return m_CurrentDirFd; }

 private:
  using identity = std::pair<std::string, uint64_t>;

  bool reportTop(const std::string& base, const fsFileInfo& info);
  bool walkLevel(const std::string& base, fsDirEnum& dirEnum);
  bool openLevel(fsDirEnum& dirEnum, const std::string& dir, const fsDirEnum* parent,
                 const std::string& name);
  bool readEntry(fsDirEnum& dirEnum, fsFileInfo& info, bool first);
  bool isDangling(const fsDirEnum& dirEnum, const fsFileInfo& info) const;
  bool isOnPath(const fsFileInfo& info) const;
  bool enterSubdirectory(const std::string& base, const fsDirEnum& parent,
                         const fsFileInfo& info);
  bool report(const fsDirEnum& dirEnum, const fsFileInfo& info, const std::string& base);
  bool matches(const fsFileInfo& info) const;
  void askToSkip(bool isError, const std::string& path, palException& e);

  std::string m_Pattern;
  findFileOptions m_Options;
  findFileCB& m_CB;
  bool m_FollowLinks;
  int m_CurrentDirFd = -1;
  // The directories from the top down to the one being listed.
  std::vector<identity> m_Path;
};

// The path of fullPath relative to base (base with its trailing separator).
std::string relativeTo(const std::string& base, const fsFileInfo& info);

}  // namespace fileadmin
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_FILEADMINWALK_H
