// Adding files to an archive: one file, a folder tree or the matches of a
// wildcard pattern, each file checked against what the archive now holds.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <unordered_set>

#include "pal/fileadmin.h"
#include "pal/zipffcb.h"

namespace tavi {
namespace pal {
namespace utils {

namespace {

typedef zipArchive::zipArchiveNotify Notify;
const zipArchive::eArchiveMode kKeepMode = static_cast<zipArchive::eArchiveMode>(0);

[[noreturn]] void fail(eError code, uint32_t os = cNoOSError) { throw zipException(code, os); }

bool isWildcard(char c) { return c == '*' || c == '?'; }

// A pipe, socket or device would block or never end: such entries of a walk
// are reported through warn (97020) and skipped. Answers as the walk wants.
bool skipSpecialFile(const Notify* notify, const char* base, const char* relativePath) {
  return notify != nullptr && !notify->warn(Notify::cACTIVITY_ADD, base, relativePath, cERR_ZIP_SOURCE);
}

bool isPattern(const std::string& component) {
  bool any = false;
  for (size_t i = 0; i < component.size(); ++i) {
    if (!isWildcard(component[i])) continue;
    if (i > 0 && isWildcard(component[i - 1])) return false;
    any = true;
  }
  return any;
}

// Reads up to n bytes, fewer only at the end of the file; -1 on a read error.
ssize_t readFull(int fd, unsigned char* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t r = read(fd, buf + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(done);
}

int readEntryFull(zipEntryData& data, unsigned char* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    const int r = data.read(buf + done, static_cast<unsigned>(n - done));
    if (r < 0) return r;
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<int>(done);
}

// Compares the open entry with the source, block by block.
bool sameContent(zipEntryData& data, int source, zipArchive& archive) {
  for (;;) {
    const int fromEntry = readEntryFull(data, archive.entryBuffer(), zipArchive::cBlockSize);
    if (fromEntry < 0) fail(cERR_ZIP_READENTRY, 0);
    const ssize_t fromFile = readFull(source, archive.fileBuffer(), zipArchive::cBlockSize);
    if (fromFile < 0 || fromFile != fromEntry) return false;
    if (std::memcmp(archive.entryBuffer(), archive.fileBuffer(), static_cast<size_t>(fromEntry)))
      return false;
    if (fromEntry == 0) return true;
  }
}

}  // namespace

bool zipArchive::ffCB::found(const fileadmin::fsFileInfo& info, const char* relativePath) {
  return process(m_Base.c_str(), m_ArchivePath.c_str(), m_Notify, info, relativePath);
}

bool zipArchive::ffCB::error(const char* dir, palException& e) {
  if (m_Notify == nullptr) return false;
  return !m_Notify->error(Notify::cACTIVITY_ADD, "", dir, e.error, e.osError);
}

bool zipArchive::ffCB::warn(const char* dir, palException& e) {
  if (m_Notify == nullptr) return false;
  return !m_Notify->warn(Notify::cACTIVITY_ADD, "", dir, e.error);
}

bool zipArchive::ffCB::process(const char* base, const char* archivePath,
                               const zipArchiveNotify* notify, const fileadmin::fsFileInfo& info,
                               const char* relativePath) {
  if (info.isDotOrDotDot() || info.isDirectory()) return false;
  if (info.type != fileadmin::fsFileInfo::cTypeFile)
    return skipSpecialFile(notify, base, relativePath);
  bool self = false;
  try {
    self = fileadmin::isSame(archivePath, info.fullPath.c_str());
  } catch (const palException&) {
    self = false;  // the archive does not exist yet
  }
  if (self) {
    if (notify == nullptr) return false;
    return !notify->warn(Notify::cACTIVITY_ADD, base, relativePath, cERR_ZIP_ADDSELF);
  }
  if (notify && !notify->notify(Notify::cACTIVITY_ADD, base, relativePath, nullptr)) return true;
  try {
    {
      zipArchive writer(archivePath, cARCHIVE_WRITE);
      writer.open(nullptr, kKeepMode, false);
      writer.add(relativePath, base);
      writer.close();
    }
    verifyEntry(base, archivePath, relativePath);
  } catch (const zipException& e) {
    if (notify == nullptr) throw;
    if (!notify->error(Notify::cACTIVITY_ADD, base, relativePath, e.error, e.osError)) throw;
  }
  return false;
}

// Reads the stored entry back and compares it with its source: a missing or
// different entry is an error (97019).
void zipArchive::ffCB::verifyEntry(const char* base, const char* archivePath,
                                   const char* relativePath) {
  if (relativePath == nullptr || base == nullptr) fail(cERR_ZIP_CHECKPARAM);
  zipArchive archive(archivePath, cARCHIVE_READ);
  archive.open(nullptr, kKeepMode, false);
  if (!archive.isOpenForReading()) fail(cERR_ZIP_NOTOPEN);
  if (unzLocateFile(archive.reader(), relativePath, 1) != UNZ_OK) fail(cERR_ZIP_CHECKSOURCE);
  verifyCurrentEntry(archive, base);
}

void zipArchive::ffCB::verifyCurrentEntry(zipArchive& archive, const char* base) {
  zipEntryRecord entry;
  int rc = zipReadEntryRecord(archive.reader(), archive.directFd(), entry);
  if (rc != UNZ_OK) fail(cERR_ZIP_ENTRYINFO, static_cast<uint32_t>(rc));
  zipEntryData data(archive.reader(), archive.directFd(), entry);
  rc = data.open(nullptr, false);
  if (rc != UNZ_OK) fail(cERR_ZIP_OPENENTRY, static_cast<uint32_t>(rc));
  std::string sourcePath;
  fileadmin::appendPath(base, entry.name.c_str(), sourcePath);
  const int source = ::open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (source < 0) return;  // the source went away: nothing to compare with
  struct stat st;
  if (fstat(source, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(source);
    fail(cERR_ZIP_CHECKSOURCE);  // no longer the file that was added
  }
  bool same = false;
  try {
    same = sameContent(data, source, archive);
  } catch (...) {
    ::close(source);
    throw;
  }
  ::close(source);
  rc = data.close();
  if (same && rc != UNZ_OK) fail(cERR_ZIP_READENTRY, static_cast<uint32_t>(rc));
  if (!same) fail(cERR_ZIP_CHECKSOURCE);
}

namespace {

// Adds the files of one walk through a single writer and checks every added
// entry in one pass when the walk ends. Answers the notifier as ffCB does.
class addSession : public fileadmin::findFileCB {
 public:
  addSession(const Notify* notify, const char* archivePath, const char* base)
      : m_Notify(notify), m_ArchivePath(archivePath), m_Base(base),
        m_Writer(archivePath, zipArchive::cARCHIVE_WRITE) {
    loadNames();
  }

  bool found(const fileadmin::fsFileInfo& info, const char* relativePath) override;
  bool error(const char* dir, palException& e) override {
    return m_Notify != nullptr && !m_Notify->error(Notify::cACTIVITY_ADD, "", dir, e.error, e.osError);
  }
  bool warn(const char* dir, palException& e) override {
    return m_Notify != nullptr && !m_Notify->warn(Notify::cACTIVITY_ADD, "", dir, e.error);
  }

  // Publishes the archive and reads back every entry this session added.
  void finish();

 private:
  void loadNames();
  void addOne(const char* relativePath);
  bool failed(const char* relativePath, const zipException& e);

  const Notify* m_Notify;
  std::string m_ArchivePath;
  std::string m_Base;
  zipArchive m_Writer;
  std::unordered_set<std::string> m_Names;  // entries the archive holds
  std::unordered_set<std::string> m_Added;  // entries to read back
};

void addSession::loadNames() {
  try {
    zipArchiveEnumerator e(m_ArchivePath.c_str());
    for (bool more = e.getFirst(); more; more = e.getNext()) m_Names.insert(e.getFileName());
  } catch (const palException&) {
    // not an archive yet: nothing to replace
  }
}

bool addSession::found(const fileadmin::fsFileInfo& info, const char* relativePath) {
  if (info.isDotOrDotDot() || info.isDirectory()) return false;
  if (info.type != fileadmin::fsFileInfo::cTypeFile)
    return skipSpecialFile(m_Notify, m_Base.c_str(), relativePath);
  bool self = false;
  try {
    self = fileadmin::isSame(m_ArchivePath.c_str(), info.fullPath.c_str());
  } catch (const palException&) {
  }
  if (self) {
    if (m_Notify == nullptr) return false;
    return !m_Notify->warn(Notify::cACTIVITY_ADD, m_Base.c_str(), relativePath, cERR_ZIP_ADDSELF);
  }
  if (m_Notify && !m_Notify->notify(Notify::cACTIVITY_ADD, m_Base.c_str(), relativePath, nullptr))
    return true;
  try {
    addOne(relativePath);
  } catch (const zipException& e) {
    if (!failed(relativePath, e)) throw;
  }
  return false;
}

void addSession::addOne(const char* relativePath) {
  if (!m_Writer.isOpenForWriting()) m_Writer.open(nullptr, kKeepMode, false);
  if (m_Names.count(relativePath) != 0) {
    m_Writer.add(relativePath, m_Base.c_str());  // replaces through a rewrite
  } else {
    m_Writer.addNew(relativePath, m_Base.c_str());
    m_Names.insert(relativePath);
  }
  m_Added.insert(relativePath);
}

// true: the notifier skips the file; false: the error ends the walk.
bool addSession::failed(const char* relativePath, const zipException& e) {
  m_Added.erase(relativePath);
  return m_Notify != nullptr &&
         m_Notify->error(Notify::cACTIVITY_ADD, m_Base.c_str(), relativePath, e.error, e.osError);
}

void addSession::finish() {
  m_Writer.close();
  if (m_Added.empty()) return;
  zipArchiveEnumerator e(m_ArchivePath.c_str());
  for (bool more = e.getFirst(); more; more = e.getNext()) {
    const std::string name = e.getFileName();
    if (m_Added.count(name) == 0) continue;
    try {
      zipArchive::ffCB::verifyCurrentEntry(e.archive(), m_Base.c_str());
    } catch (const zipException& ex) {
      if (!failed(name.c_str(), ex)) throw;
    }
    m_Added.erase(name);
  }
  for (const std::string& missing : m_Added) {
    zipException ex(cERR_ZIP_CHECKSOURCE);
    if (!failed(missing.c_str(), ex)) throw ex;
  }
}

}  // namespace

bool zipArchive::createArchive(const char* source, const char* archive,
                               const zipArchiveNotify* notify) {
  std::string directory, pattern = "*";
  const std::string src = source ? source : "";
  if (!src.empty()) {
    std::string last;
    fileadmin::getFileName(src.c_str(), last);
    if (isPattern(last)) {
      pattern = last;
      fileadmin::getFilePath(src.c_str(), directory);
    } else {
      directory = src;
      fileadmin::fsFileInfo info;
      if (!fileadmin::fsFileInfo::getFileInfo(src.c_str(), info)) fail(cERR_ZIP_SOURCE);
      if (!info.isDirectory()) {
        std::string folder;
        fileadmin::getFilePath(src.c_str(), folder);
        return ffCB::process(folder.c_str(), archive, notify, info, info.fileName.c_str());
      }
    }
  }
  std::string base = directory;
  if (!base.empty() && !fileadmin::isPathSeparator(base.back())) base += '/';
  fileadmin::findFileOptions options;
  options.recursive = true;         // descend into folders
  options.directoriesOnly = false;  // and report the files in them
  try {
    addSession session(notify, archive, base.c_str());
    bool stopped = false;
    try {
      stopped = fileadmin::findFile(directory.c_str(), directory.c_str(), pattern.c_str(), options,
                                    session);
    } catch (...) {
      session.finish();  // what was added stays readable
      throw;
    }
    session.finish();
    return stopped;
  } catch (const zipException&) {
    throw;  // the archive's own failure, with its OS error (a full disk)
  } catch (const palException& e) {
    throw zipException(cERR_ZIP_SEARCH, static_cast<uint32_t>(e.error));
  }
}

}  // namespace utils
}  // namespace pal
}  // namespace tavi
