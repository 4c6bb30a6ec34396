// Adding files to an archive: one file, a folder tree or the matches of a
// wildcard pattern, each file checked against what the archive now holds,
// all on a copy that replaces the archive only when everything succeeded.
#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pal/fileadmin.h"
#include "pal/zipffcb.h"
#include "pal/zipstaged.h"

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
    archive.checkStop();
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
    zipStagedArchive staged(archivePath);
    {
      zipArchive writer(staged.path().c_str(), cARCHIVE_WRITE, staged.fd());
      writer.setFolder(staged.folderFd());
      writer.open(nullptr, kKeepMode, false);
      writer.add(relativePath, base);
      writer.close();
    }
    verifyEntry(base, staged.path().c_str(), relativePath, staged.fd());
    staged.commit();
  } catch (const zipException& e) {
    if (notify == nullptr) throw;
    if (const char* kept = zipKeptCopy(e)) {
      notify->error(Notify::cACTIVITY_ADD, archivePath, kept, e.error, e.osError);
      throw;
    }
    if (!notify->error(Notify::cACTIVITY_ADD, base, relativePath, e.error, e.osError)) throw;
  }
  return false;
}

// Reads the stored entry back and compares it with its source: a missing or
// different entry is an error (97019).
void zipArchive::ffCB::verifyEntry(const char* base, const char* archivePath,
                                   const char* relativePath, int archiveFd) {
  if (relativePath == nullptr || base == nullptr) fail(cERR_ZIP_CHECKPARAM);
  zipArchive archive(archivePath, cARCHIVE_READ, archiveFd);
  archive.open(nullptr, kKeepMode, false);
  if (!archive.isOpenForReading()) fail(cERR_ZIP_NOTOPEN);
  if (!zipLocateEntry(archive.reader(), relativePath)) fail(cERR_ZIP_CHECKSOURCE);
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

// Adds the files of one or more walks to a staged copy of the archive
// through a single writer; at the end it reads every added entry back and
// only then puts the copy in place of the archive. Dropped unfinished (a
// failure, a stop), it leaves the archive as it was. Answers the notifier as
// ffCB does.
class addSession : public fileadmin::findFileCB {
 public:
  addSession(const Notify* notify, const char* archivePath)
      : m_Notify(notify), m_ArchivePath(archivePath), m_Staged(archivePath),
        m_Writer("", zipArchive::cARCHIVE_WRITE) {
    m_Writer.watchStop(notify);
    m_Staged.watchStop(notify);
    loadNames();
  }

  // The folder the next walk's relative paths start from; wholeTree stores
  // the folders in which nothing else was stored, as Info-ZIP does.
  void startWalk(const std::string& base, bool wholeTree) {
    m_Base = base;
    m_WholeTree = wholeTree;
    m_Filled.clear();
  }

  bool found(const fileadmin::fsFileInfo& info, const char* relativePath) override;
  bool error(const char* dir, palException& e) override {
    return m_Notify != nullptr && !m_Notify->error(Notify::cACTIVITY_ADD, "", dir, e.error, e.osError);
  }
  bool warn(const char* dir, palException& e) override {
    return m_Notify != nullptr && !m_Notify->warn(Notify::cACTIVITY_ADD, "", dir, e.error);
  }

  // Completes the copy, reads back every entry this session added and puts
  // the copy in place of the archive.
  void finish();
  // Replaces the archive with the checked copy; its failure is reported.
  void commit();

 private:
  void loadNames();
  void stage();
  void reportStagingFailure(const zipException& e);
  void reportArchiveFailure(const zipException& e) const;
  bool isArchive(const fileadmin::fsFileInfo& info, const char* relativePath, bool& stop);
  bool addFolder(const std::string& relativePath);
  void addOne(const std::string& name, bool check);
  void markParents(const std::string& name);
  bool failed(const char* relativePath, const zipException& e);

  const Notify* m_Notify;
  std::string m_ArchivePath;
  std::string m_Base;
  bool m_WholeTree = false;
  zipStagedArchive m_Staged;  // declared before the writer: removed after it is closed
  zipArchive m_Writer;
  std::unordered_set<std::string> m_Names;  // entries the archive holds
  std::unordered_map<std::string, std::string> m_Added;  // entry to read back -> its base
  std::unordered_set<std::string> m_Filled;  // folders of this walk with something stored below
};

// Read from the archive as found: its name is not looked up again.
void addSession::loadNames() {
  const int archive = m_Staged.original();
  if (archive < 0) return;  // nothing to replace; why not is said when it is staged
  try {
    zipArchiveEnumerator e(m_ArchivePath.c_str(), archive);
    for (bool more = e.getFirst(); more; more = e.getNext()) m_Names.insert(e.getFileName());
  } catch (const palException&) {
    // not an archive yet: nothing to replace
  }
}

// The archive itself, or its staged copy, when a walk meets it; stop is
// what the notifier answered to the archive's warning.
bool addSession::isArchive(const fileadmin::fsFileInfo& info, const char* relativePath, bool& stop) {
  stop = false;
  const char* full = info.fullPath.c_str();
  if (m_Staged.holds(full)) return true;
  if (!m_Staged.isArchive(full)) return false;
  if (m_Notify != nullptr)
    stop = !m_Notify->warn(Notify::cACTIVITY_ADD, m_Base.c_str(), relativePath, cERR_ZIP_ADDSELF);
  return true;
}

bool addSession::found(const fileadmin::fsFileInfo& info, const char* relativePath) {
  if (info.isDotOrDotDot()) return false;
  if (info.isDirectory()) return m_WholeTree && addFolder(relativePath);
  if (info.type != fileadmin::fsFileInfo::cTypeFile)
    return skipSpecialFile(m_Notify, m_Base.c_str(), relativePath);
  bool stop = false;
  if (isArchive(info, relativePath, stop)) return stop;
  if (m_Notify && !m_Notify->notify(Notify::cACTIVITY_ADD, m_Base.c_str(), relativePath, nullptr))
    return true;
  stage();
  try {
    addOne(relativePath, true);
  } catch (const zipException& e) {
    if (!failed(relativePath, e)) throw;
  }
  return false;
}

// A walk reports each folder after everything in it: one in which nothing
// was stored gets an entry of its own, so that extraction makes it again.
bool addSession::addFolder(const std::string& relativePath) {
  std::string folder = relativePath;
  while (!folder.empty() && fileadmin::isPathSeparator(folder.back())) folder.pop_back();
  if (folder.empty() || m_Filled.count(folder) != 0) return false;
  const std::string name = folder + "/";
  markParents(name);
  if (m_Names.count(name) != 0) return false;  // the archive holds it already
  if (m_Notify && !m_Notify->notify(Notify::cACTIVITY_ADD, m_Base.c_str(), name.c_str(), nullptr))
    return true;
  stage();
  try {
    addOne(name, false);
  } catch (const zipException& e) {
    if (!failed(name.c_str(), e)) throw;
  }
  return false;
}

// Makes the staged copy before the first entry; a copy that cannot be made
// is the failure of the archive's folder, whatever file was to be added.
void addSession::stage() {
  if (m_Staged.started()) return;
  try {
    m_Writer.setDescriptor(m_Staged.fd());
    m_Writer.setFolder(m_Staged.folderFd());
  } catch (const zipException& e) {
    if (m_Notify != nullptr) reportStagingFailure(e);
    throw;
  }
}

// A refused link is named with its owner, a name that holds no file with
// what it holds; a file that is no archive by the archive's name; any other
// failure is the folder's.
void addSession::reportStagingFailure(const zipException& e) {
  if (zipReportRefusal(e, Notify::cACTIVITY_ADD, m_Notify)) return;
  if (e.error == cERR_ZIP_OPENAPPEND) {
    reportArchiveFailure(e);
  } else {
    m_Notify->error(Notify::cACTIVITY_ADD, m_Staged.folder().c_str(), nullptr, e.error, e.osError);
  }
}

// A failure of the archive itself is named by the archive's name, and by
// the copy kept when it was left part written.
void addSession::reportArchiveFailure(const zipException& e) const {
  if (m_Notify != nullptr)
    m_Notify->error(Notify::cACTIVITY_ADD, m_ArchivePath.c_str(), zipKeptCopy(e), e.error, e.osError);
}

void addSession::addOne(const std::string& name, bool check) {
  if (!m_Writer.isOpenForWriting()) m_Writer.open(m_Staged.path().c_str(), kKeepMode, false);
  try {
    if (m_Names.count(name) != 0) {
      m_Writer.add(name.c_str(), m_Base.c_str());  // replaces through a rewrite
    } else {
      m_Writer.addNew(name.c_str(), m_Base.c_str());
      m_Names.insert(name);
    }
  } catch (const zipException&) {
    throw;
  } catch (const palException& e) {
    // A file the walk found that is gone (or cannot be looked at) by now:
    // said on its name, as a file that cannot be opened is.
    if (e.error != cERR_FILE_ATTRIBUTES) throw;
    throw zipException(cERR_ZIP_SOURCE, e.osError);
  }
  markParents(name);
  if (check) m_Added[name] = m_Base;
}

void addSession::markParents(const std::string& name) {
  for (size_t i = name.find('/'); i != std::string::npos && i + 1 < name.size();
       i = name.find('/', i + 1))
    m_Filled.insert(name.substr(0, i));
}

// true: the notifier skips the file; false: the error ends the walk.
bool addSession::failed(const char* relativePath, const zipException& e) {
  m_Added.erase(relativePath);
  return m_Notify != nullptr &&
         m_Notify->error(Notify::cACTIVITY_ADD, m_Base.c_str(), relativePath, e.error, e.osError);
}

void addSession::finish() {
  if (!m_Staged.started()) return;  // nothing was added: the archive stays as it is
  try {
    m_Writer.close();
  } catch (const zipException& e) {
    // The archive's own failure (a full disk): it is named with its cause.
    reportArchiveFailure(e);
    throw;
  }
  if (m_Added.empty()) return;
  zipArchiveEnumerator e(m_Staged.path().c_str(), m_Staged.fd());
  e.archive().watchStop(m_Notify);
  for (bool more = e.getFirst(); more; more = e.getNext()) {
    const std::string name = e.getFileName();
    const auto added = m_Added.find(name);
    if (added == m_Added.end()) continue;
    m_Base = added->second;
    try {
      zipArchive::ffCB::verifyCurrentEntry(e.archive(), m_Base.c_str());
    } catch (const zipException& ex) {
      if (!failed(name.c_str(), ex)) throw;
    }
    m_Added.erase(name);
  }
  for (const auto& missing : m_Added) {
    m_Base = missing.second;
    zipException ex(cERR_ZIP_CHECKSOURCE);
    if (!failed(missing.first.c_str(), ex)) throw ex;
  }
}

void addSession::commit() {
  try {
    m_Staged.commit();
  } catch (const zipException& e) {
    reportArchiveFailure(e);
    throw;
  }
}

// Walks one source into the session; true when the notifier stopped it.
bool walkSource(const char* source, addSession& session) {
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
        session.startWalk(folder, false);
        return session.found(info, info.fileName.c_str());
      }
    }
  }
  std::string base = directory;
  if (!base.empty() && !fileadmin::isPathSeparator(base.back())) base += '/';
  session.startWalk(base, pattern == "*");
  fileadmin::findFileOptions options;
  options.recursive = true;         // descend into folders
  options.directoriesOnly = false;  // and report the files in them
  try {
    return fileadmin::findFile(directory.c_str(), directory.c_str(), pattern.c_str(), options,
                               session);
  } catch (const zipException&) {
    throw;  // the archive's own failure, with its OS error (a full disk)
  } catch (const palException& e) {
    throw zipException(cERR_ZIP_SEARCH, static_cast<uint32_t>(e.error));
  }
}

// Each entry's compressor takes some 270 KB and frees it again. glibc would
// hand that back to the kernel after every entry, which then zeroes it anew
// for the next: a zip of many small files spent most of its time so.
void keepFreedMemory() {
  static const bool kept = mallopt(M_TRIM_THRESHOLD, 8 << 20) == 1;
  (void)kept;
}

}  // namespace

bool zipArchive::createArchive(const char* source, const char* archive,
                               const zipArchiveNotify* notify) {
  return createArchive(std::vector<std::string>{source ? source : ""}, archive, notify);
}

bool zipArchive::createArchive(const std::vector<std::string>& sources, const char* archive,
                               const zipArchiveNotify* notify) {
  keepFreedMemory();
  try {
    addSession session(notify, archive);
    for (const std::string& source : sources)
      if (walkSource(source.c_str(), session)) return true;  // stopped: the archive stays as it was
    try {
      session.finish();
    } catch (const zipException&) {
      throw;  // the archive's own failure, with its OS error (a full disk)
    } catch (const palException& e) {
      throw zipException(cERR_ZIP_SEARCH, static_cast<uint32_t>(e.error));
    }
    session.commit();
  } catch (const zipStopped&) {
    return true;  // stopped in the middle of a file: the session dropped the copy
  }
  return false;
}

}  // namespace utils
}  // namespace pal
}  // namespace tavi
