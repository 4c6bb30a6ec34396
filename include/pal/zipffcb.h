// The directory-walk callback that adds every file it is given to an
// archive, with notification and a read-back check of the stored entry.
#ifndef TAVI_PAL_ZIPFFCB_H
#define TAVI_PAL_ZIPFFCB_H

#include <string>

#include "pal/fileadminfind.h"
#include "pal/ziparchive.h"

namespace tavi {
namespace pal {
namespace utils {

class zipArchive::ffCB : public fileadmin::findFileCB {
 public:
  ffCB(const zipArchiveNotify* notify, const char* archivePath, const char* base)
      : m_Notify(notify), m_ArchivePath(archivePath ? archivePath : ""), m_Base(base ? base : "") {}

  bool found(const fileadmin::fsFileInfo& info, const char* relativePath) override;
  bool error(const char* dir, palException& e) override;
  bool warn(const char* dir, palException& e) override;

  // Adds one file; true asks the walk to stop.
  static bool process(const char* base, const char* archivePath, const zipArchiveNotify* notify,
                      const fileadmin::fsFileInfo& info, const char* relativePath);
  // Compares the stored entry with its source; throws 97019 when it is
  // missing or differs. archiveFd as for zipArchive.
  static void verifyEntry(const char* base, const char* archivePath, const char* relativePath,
                          int archiveFd = -1);
  // The same check for the entry an open reader stands on.
  static void verifyCurrentEntry(zipArchive& archive, const char* base);

 private:

  const zipArchiveNotify* m_Notify;
  std::string m_ArchivePath;
  std::string m_Base;
};

}  // namespace utils
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_ZIPFFCB_H
