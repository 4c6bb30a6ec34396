// What the file system says about one file, and the directory enumerator
// that fills it entry by entry.
#ifndef TAVI_PAL_FILEADMININFO_H
#define TAVI_PAL_FILEADMININFO_H

#include <dirent.h>

#include <cstdint>
#include <string>

#include "pal/datetime.h"

namespace tavi {
namespace pal {
namespace fileadmin {

class fsFileInfo {
 public:
  // Type bits; exactly one is set once the record is filled.
  enum eType : uint32_t {
    cTypeNone = 0,
    cTypeFile = 1,
    cTypeDirectory = 2,
    cTypeCharDevice = 4,
    cTypeBlockDevice = 8,
    cTypePipe = 16,
    cTypeLink = 32,
    cTypeSocket = 64,
    cTypeOther = 1024
  };

  // Fills info from stat (links followed); false when stat fails, with only
  // the name fields filled. Never throws.
  static bool getFileInfo(const char* path, fsFileInfo& info);

  void clear();
  bool isDirectory() const { return type == cTypeDirectory; }
  bool isDotOrDotDot() const { return fileName == "." || fileName == ".."; }

  std::string fileName;
  std::string reservedName;
  std::string directory;
  std::string fullPath;
  uint32_t type = 0;
  uint64_t size = 0;
  std::string device;
  uint64_t inode = 0;
  uint64_t linkCount = 0;
  uint64_t blockSize = 0;
  uint64_t blockCount = 0;
  datetime::dateTime modificationTime;
  datetime::dateTime accessTime;
  datetime::dateTime statusChangeTime;
  datetime::dateTime reservedTime;
};

// Lists every entry of one directory in the system's order.
class fsDirEnum {
 public:
  fsDirEnum() = default;
  ~fsDirEnum() { close(); }
  fsDirEnum(const fsDirEnum&) = delete;
  fsDirEnum& operator=(const fsDirEnum&) = delete;

  // Opens path, following links. Throws 60852 for a null path, 60850 with
  // errno when the system cannot open it. With followEntryLinks false, entries
  // are described by lstat, so links are never taken for what they name.
  void open(const char* path, bool followEntryLinks = true);
  // Opens the entry name of the directory parentFd without following a
  // link in its place; path is the text reported as its directory. Entries
  // are described by lstat.
  void openNoFollow(int parentFd, const char* name, const std::string& path);

  // Reads the next entry into info; false (and closed) at the end. Throws
  // 60851 when not open, 60853 when the read fails, 60854 when stat fails.
  bool readEntry(fsFileInfo& info);

  void close();
  bool isOpen() const { return m_Dir != nullptr; }
  // Descriptor of the open directory, -1 when closed.
  int fd() const;
  const std::string& path() const { return m_Path; }

 private:
  void adopt(int fd, const char* path);

  DIR* m_Dir = nullptr;
  std::string m_Path;
  bool m_NoFollow = false;
};

}  // namespace fileadmin
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_FILEADMININFO_H
