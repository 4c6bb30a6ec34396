#include "pal/ziparchive.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "pal/datetime.h"
#include "pal/fileadmin.h"
#include "pal/filedescriptor.h"
#include "pal/trace.h"
#include "pal/zipcopy.h"
#include "pal/zipendrecords.h"
#include "pal/ziplayout.h"
#include "pal/zipreadio.h"
#include "pal/zipstaged.h"

namespace tavi {
namespace pal {
namespace utils {

namespace {

const uLong cMadeByUnix = (3u << 8) | 30u;  // host Unix, zip 3.0

[[noreturn]] void fail(eError code, uint32_t os = cNoOSError) { throw zipException(code, os); }

// The comment of the archive open as fd: minizip reads none from an archive
// with a zip64 end record, and would write the archive back without it.
std::string archiveComment(int fd) {
  zipLayout layout;
  if (zipReadLayout(fd, layout) != cZIPLAYOUT_SOUND) return "";
  return std::string(layout.end.begin() + 22, layout.end.end());
}

// The zip format holds years 1980 to 2107 only.
tm_zip zipDate(const datetime::dateTime& t) {
  tm_zip z = {};
  if (t.year() < 1980) {
    z.tm_year = 1980;
    z.tm_mon = 0;
    z.tm_mday = 1;
    return z;
  }
  if (t.year() > 2107) {
    z.tm_year = 2107;
    z.tm_mon = 11;
    z.tm_mday = 31;
    z.tm_hour = 23;
    z.tm_min = 59;
    z.tm_sec = 58;
    return z;
  }
  z.tm_year = static_cast<uInt>(t.year());
  z.tm_mon = static_cast<uInt>(t.month() - 1);
  z.tm_mday = static_cast<uInt>(t.day());
  z.tm_hour = static_cast<uInt>(t.hour());
  z.tm_min = static_cast<uInt>(t.minute());
  z.tm_sec = static_cast<uInt>(t.second());
  return z;
}

// The temporary file of a rewrite, removed on every path out unless it
// took the archive's place.
struct RewriteHandles {
  int outDir = AT_FDCWD;
  std::string outPath;
  int outFd = -1;
  ~RewriteHandles() {
    if (!outPath.empty()) zipRemoveOwn(outDir, outPath, outFd);
    if (outFd >= 0) ::close(outFd);
  }
};

}  // namespace

// ---- zipArchive -------------------------------------------------------------

zipArchive::zipArchive(const char* path, eArchiveMode mode, int fd)
    : m_Mode(mode),
      m_ArchivePath(path ? path : ""),
      m_Fd(fd),
      m_FileBuffer(new unsigned char[cBufferSize]),
      m_EntryBuffer(new unsigned char[cBufferSize]) {}

zipArchive::~zipArchive() { closeHandles(); }

uint32_t zipArchive::entryMode(uLong versionMadeBy, uLong externalAttributes) {
  const uint32_t high = static_cast<uint32_t>(externalAttributes >> 16) & 0xFFFFu;
  const uint32_t low = static_cast<uint32_t>(externalAttributes) & 0xFFFFu;
  if ((versionMadeBy >> 8) == 3 && high != 0) return high;
  if ((low & S_IFMT) != 0) return low;
  return S_IFREG | 0644;
}

void zipArchive::open(const char* path, eArchiveMode mode, bool backup) {
  close();
  if (mode != 0) m_Mode = mode;
  if (path != nullptr) m_ArchivePath = path;
  if (m_Mode & cARCHIVE_READ) {
    openReader();
  } else if (m_Mode & cARCHIVE_WRITE) {
    if (backup && access(m_ArchivePath.c_str(), R_OK) == 0) {
      backupOrigArchive();
      m_BackupMade = true;
    }
    openWriter();
  }
}

unzFile zipArchive::openCachedReader(const char* path) {
  zlib_filefunc64_def funcs;
  fillCachedReadFileFuncs(&funcs);
  return unzOpen2_64(path, &funcs);
}

unzFile zipArchive::openArchiveReader() const {
  if (m_Fd < 0) return openCachedReader(m_ArchivePath.c_str());
  zlib_filefunc64_def funcs;
  fillDescriptorFileFuncs(&funcs, &m_Fd);
  return unzOpen2_64(m_ArchivePath.c_str(), &funcs);
}

void zipArchive::openReader() {
  m_Reader = openArchiveReader();
  if (m_Reader == nullptr) fail(cERR_ZIP_OPENREAD);
}

void zipArchive::openWriter() {
  // An empty file is no archive to append to: a staged new archive starts so.
  struct stat st;
  if (m_Fd >= 0) {
    zlib_filefunc64_def funcs;
    fillDescriptorFileFuncs(&funcs, &m_Fd);
    const bool empty = fstat(m_Fd, &st) == 0 && st.st_size == 0;
    m_Writer = zipOpen2_64(m_ArchivePath.c_str(), empty ? APPEND_STATUS_CREATE : APPEND_STATUS_ADDINZIP,
                           nullptr, &funcs);
    if (m_Writer == nullptr) fail(empty ? cERR_ZIP_CREATE : cERR_ZIP_OPENAPPEND);
    if (!empty) m_Comment = archiveComment(m_Fd);
    return;
  }
  FILE* probe = std::fopen(m_ArchivePath.c_str(), "rb");
  const bool empty = probe != nullptr && fstat(fileno(probe), &st) == 0 && st.st_size == 0;
  if (probe != nullptr && !empty) {
    m_Comment = archiveComment(fileno(probe));
    std::fclose(probe);
    m_Writer = zipOpen64(m_ArchivePath.c_str(), APPEND_STATUS_ADDINZIP);
    if (m_Writer == nullptr) fail(cERR_ZIP_OPENAPPEND);
    return;
  }
  if (probe != nullptr) std::fclose(probe);
  m_Writer = zipOpen64(m_ArchivePath.c_str(), APPEND_STATUS_CREATE);
  if (m_Writer == nullptr) fail(cERR_ZIP_CREATE);
}

void zipArchive::close() {
  int err = 0;
  const int rc = closeHandles(&err);
  // The central directory is written here: without it the archive is lost.
  if (rc == ZIP_OK) return;
  fail(cERR_ZIP_WRITEENTRY, rc == ZIP_ERRNO && err > 0 ? static_cast<uint32_t>(err)
                                                       : static_cast<uint32_t>(rc));
}

int zipArchive::closeHandles(int* err) {
  if (m_DirectFd != -1) {
    ::close(m_DirectFd);
    m_DirectFd = -1;
  }
  if (m_Reader != nullptr) {
    unzClose(m_Reader);
    m_Reader = nullptr;
  }
  if (m_Writer == nullptr) return ZIP_OK;
  TAVI_TRACE(trc, "zipArchive", "close");
  errno = 0;
  // Always a comment of ours: minizip would otherwise write the one it read.
  int rc = zipClose(m_Writer, m_Comment.c_str());
  if (err != nullptr) *err = errno;  // before the trace or a clean-up sets another
  m_Writer = nullptr;
  if (rc == ZIP_OK) rc = completeEndRecords(err);
  m_Comment.clear();
  m_PendingEntries = false;
  if (rc == ZIP_OK) restoreMadeBy();
  m_WrittenMadeBy.clear();
  m_WroteZip64 = false;
  if (m_BackupMade) {
    m_BackupMade = false;
    try {
      fileadmin::removeFile(m_BackupPath.c_str());
    } catch (const palException& e) {
      trc << trace::warn << "Archive backup " << m_BackupPath
          << " could not be deleted - error code: " << e.osError;
      trc.insertEndSection();
    }
  }
  return rc;
}

// A count of 65,535 entries or more and a comment with a NUL byte are
// written as minizip cannot.
int zipArchive::completeEndRecords(int* err) {
  const size_t written = std::strlen(m_Comment.c_str());
  fileadmin::fileDescriptor own(m_Fd >= 0 ? -1 : ::open(m_ArchivePath.c_str(), O_RDWR | O_CLOEXEC));
  const int fd = m_Fd >= 0 ? m_Fd : own.get();
  errno = 0;
  const eZipEndRecords done = fd < 0 ? cZIPEND_FAILED : zipCompleteEndRecords(fd, written, m_Comment);
  if (done == cZIPEND_DONE) return ZIP_OK;
  if (done == cZIPEND_DAMAGED) return UNZ_BADZIPFILE;
  if (err != nullptr) *err = errno != 0 ? errno : EIO;
  return ZIP_ERRNO;
}

// minizip marks every entry of 4 GiB or more, and every entry beyond the
// first 4 GiB of the archive, as made by MS-DOS: Unix modes would be lost.
void zipArchive::restoreMadeBy() {
  struct stat st;
  const bool big = (m_Fd >= 0 ? fstat(m_Fd, &st) : stat(m_ArchivePath.c_str(), &st)) == 0 &&
                   st.st_size >= 0xFFFFFFFFLL;
  if (!m_WroteZip64 && !big) return;
  const bool kept = m_Fd >= 0 ? zipRestoreMadeBy(m_Fd, m_WrittenMadeBy)
                              : zipRestoreMadeBy(m_ArchivePath, m_WrittenMadeBy);
  if (!kept) {
    TAVI_TRACE(trc, "zipArchive", "restoreMadeBy");
    trc << trace::warn << "The file modes of the entries of " << m_ArchivePath
        << " could not be kept";
    trc.insertEndSection();
  }
}

int zipArchive::directFd() {
  if (m_DirectFd == -1)
    m_DirectFd = m_Fd >= 0 ? fcntl(m_Fd, F_DUPFD_CLOEXEC, 0)
                           : ::open(m_ArchivePath.c_str(), O_RDONLY | O_CLOEXEC);
  return m_DirectFd;
}

void zipArchive::backupOrigArchive() {
  std::string folder, stem, file;
  fileadmin::getFilePath(m_ArchivePath.c_str(), folder);
  fileadmin::getFileBasename(m_ArchivePath.c_str(), stem);
  fileadmin::getFileName(m_ArchivePath.c_str(), file);
  const size_t dot = file.find_last_of('.');
  const std::string ext = dot == std::string::npos ? std::string() : file.substr(dot + 1);
  datetime::dateTime now = datetime::dateTime::now();
  char moment[32];
  std::snprintf(moment, sizeof moment, "%04d%02d%02d%02d%02d%02d", now.year() % 10000,
                now.month(), now.day(), now.hour(), now.minute(), now.second());
  m_BackupPath = folder + stem + "-BACKUP-" + moment + "." + ext;

  const int64_t copied = fileadmin::copyFile(m_ArchivePath.c_str(), m_BackupPath.c_str(), true, false);
  if (copied == 0) fail(cERR_ZIP_BACKUP);
}

bool zipArchive::hasEntry(const char* name) const {
  try {
    zipArchiveEnumerator lookup(m_ArchivePath.c_str(), m_Fd);
    return lookup.locate(name);
  } catch (const palException&) {
    return false;  // not readable as an archive yet: nothing to replace
  }
}

void zipArchive::add(const char* name, const char* base) {
  TAVI_TRACE(trc, "zipArchive", "add");
  if (name == nullptr || *name == '\0') fail(cERR_ZIP_ADDPARAM);
  if (m_Writer == nullptr) fail(cERR_ZIP_NOTOPEN);
  if (m_PendingEntries) {
    // Publish what this writer added so the look-up and a rewrite see it.
    close();
    open(nullptr, static_cast<eArchiveMode>(0), false);
  }
  if (hasEntry(name)) rewriteWithout(name);
  std::string source;
  fileadmin::appendPath(base, name, source);
  addEntry(name, source);
}

void zipArchive::addNew(const char* name, const char* base) {
  TAVI_TRACE(trc, "zipArchive", "addNew");
  if (name == nullptr || *name == '\0') fail(cERR_ZIP_ADDPARAM);
  if (m_Writer == nullptr) fail(cERR_ZIP_NOTOPEN);
  std::string source;
  fileadmin::appendPath(base, name, source);
  addEntry(name, source);
}

// Copies every other entry, byte for byte, into a temporary archive in
// the same folder, which takes the archive's place only once it is complete:
// an archive worked on through its descriptor gets the new content, any
// other is replaced by it. Either way it keeps its owner and mode.
void zipArchive::rewriteWithout(const char* name) {
  TAVI_TRACE(trc, "zipArchive", "rewriteWithout");
  RewriteHandles h;
  // A linked archive is replaced where it really lies. One worked on
  // through its descriptor is a file of ours: a link at its name now was put
  // there by another and is not followed.
  const std::string target = m_Fd >= 0 ? m_ArchivePath
                                        : fileadmin::replacementTarget(m_ArchivePath.c_str());
  // Beside the archive, under a short name whatever the archive's name.
  std::string prefix = ".taviflate-rewrite-";
  if (m_Folder >= 0) {
    h.outDir = m_Folder;
  } else {
    std::string folder;
    fileadmin::getFilePath(target.c_str(), folder);
    prefix = folder + prefix;
  }
  h.outFd = zipCreateUnique(h.outDir, prefix, 0600, h.outPath);
  if (h.outFd < 0) {
    h.outPath.clear();
    fail(cERR_ZIP_CREATE, static_cast<uint32_t>(errno));
  }

  const int in = directFd();
  if (in < 0) fail(cERR_ZIP_OPENREAD);
  zipCopyWithout(in, h.outFd, name, m_EntryBuffer.get(), cBlockSize, *this);

  close();
  if (m_Fd >= 0) {
    zipReplaceContent(h.outFd, m_Fd, m_Watch);  // into the staged copy: a stop drops it
  } else {
    struct stat st;
    if (stat(target.c_str(), &st) != 0) fail(cERR_ZIP_REPLACE, static_cast<uint32_t>(errno));
    const int err = zipKeepOwnerAndMode(h.outFd, st);
    if (err != 0) fail(cERR_ZIP_REPLACE, static_cast<uint32_t>(err));
    try {
      zipReplaceArchive(h.outFd, h.outPath, target, &st);
    } catch (const zipException& e) {
      if (e.error != cERR_ZIP_REPLACEKEPT) throw;
      const std::string kept = h.outPath;
      h.outPath.clear();  // the archive is part written: the copy stays
      throw zipException(e.error, e.osError, "kept", kept.c_str());
    }
  }
  open(nullptr, static_cast<eArchiveMode>(0), false);
}

// A folder entry (the name ends in a separator) carries no data, is stored
// rather than deflated and has the MS-DOS folder bit, as Info-ZIP writes it.
// A file is opened before its entry is made: one that cannot be read leaves
// no entry behind.
void zipArchive::addEntry(const char* name, const std::string& source) {
  const bool folder = !source.empty() && fileadmin::isPathSeparator(source.back());
  (void)fileadmin::getFileAttributes(source.c_str());  // 63502 for a source that is not there
  fileadmin::fileDescriptor in(folder ? -1 : openSource(source));
  struct stat st;
  if (folder ? stat(source.c_str(), &st) != 0 : fstat(in.get(), &st) != 0)
    fail(cERR_ZIP_SOURCE, static_cast<uint32_t>(errno));
  zip_fileinfo zfi = {};
  zfi.tmz_date = zipDate(datetime::dateTime::fromUnix(st.st_mtime));
  zfi.external_fa = (static_cast<uLong>(st.st_mode) << 16) | (folder ? 0x10u : 0u);
  const int zip64 = (!folder && static_cast<uint64_t>(st.st_size) >= 0xFFFFFFFFu) ? 1 : 0;
  const int rc = zipOpenNewFileInZip4_64(m_Writer, name, &zfi, nullptr, 0, nullptr, 0, nullptr,
                                         folder ? 0 : Z_DEFLATED, folder ? 0 : 9, 0, -MAX_WBITS,
                                         DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                         cMadeByUnix, 0, zip64);
  if (rc != ZIP_OK) fail(cERR_ZIP_NEWENTRY, zipResult(rc));
  m_PendingEntries = true;
  m_WrittenMadeBy.push_back(static_cast<uint16_t>(cMadeByUnix));
  m_WroteZip64 = m_WroteZip64 || zip64 != 0;
  if (!folder) writeEntryData(in.get(), zip64 != 0);
  const int closed = zipCloseFileInZip(m_Writer);
  if (closed != ZIP_OK) fail(cERR_ZIP_CLOSEENTRY, zipResult(closed));
}

// Never waits on a pipe or a device: only a regular file is read.
int zipArchive::openSource(const std::string& source) {
  const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) fail(cERR_ZIP_SOURCE, static_cast<uint32_t>(errno));
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    fail(cERR_ZIP_SOURCE, static_cast<uint32_t>(EINVAL));
  }
  return fd;
}

void zipArchive::writeEntryData(int fd, bool zip64) {
  uint64_t total = 0;
  for (;;) {
    checkStop();
    ssize_t n = read(fd, m_FileBuffer.get(), cBlockSize);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      zipCloseFileInZip(m_Writer);
      fail(cERR_ZIP_READSOURCE, static_cast<uint32_t>(err));
    }
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    // A file that grew past the classic limit while being read would get wrong sizes.
    errno = 0;
    const int rc = (!zip64 && total >= 0xFFFFFFFFu)
                       ? ZIP_PARAMERROR
                       : zipWriteInFileInZip(m_Writer, m_FileBuffer.get(), static_cast<unsigned>(n));
    if (rc != ZIP_OK) {
      const uint32_t why = zipResult(rc);
      zipCloseFileInZip(m_Writer);
      fail(cERR_ZIP_WRITEENTRY, why);
    }
  }
}

// minizip's result, or the system's error number when minizip says that
// one holds the reason (a full disk, say).
uint32_t zipArchive::zipResult(int rc) {
  if (rc == ZIP_ERRNO && errno > 0) return static_cast<uint32_t>(errno);
  return static_cast<uint32_t>(rc);
}

// ---- zipArchiveFileInfo -----------------------------------------------------

void zipArchiveFileInfo::check() const {
  if (!m_Valid) fail(cERR_ZIP_NOENTRYINFO);
}

const std::string& zipArchiveFileInfo::getFileName() const { check(); return m_Entry.name; }
unsigned long zipArchiveFileInfo::getCompressionMethod() const {
  check();
  return m_Entry.info.compression_method;
}
uint64_t zipArchiveFileInfo::getCompressionRatio() const {
  check();
  if (m_Entry.info.uncompressed_size == 0) return 0;
  return static_cast<uint64_t>(m_Entry.info.compressed_size) * 100 / m_Entry.info.uncompressed_size;
}
int zipArchiveFileInfo::getYear() const { check(); return static_cast<int>(m_Entry.info.tmu_date.tm_year); }
int zipArchiveFileInfo::getMonth() const { check(); return static_cast<int>(m_Entry.info.tmu_date.tm_mon) + 1; }
int zipArchiveFileInfo::getDay() const { check(); return static_cast<int>(m_Entry.info.tmu_date.tm_mday); }
int zipArchiveFileInfo::getHour() const { check(); return static_cast<int>(m_Entry.info.tmu_date.tm_hour); }
int zipArchiveFileInfo::getMin() const { check(); return static_cast<int>(m_Entry.info.tmu_date.tm_min); }
int zipArchiveFileInfo::getSec() const { check(); return static_cast<int>(m_Entry.info.tmu_date.tm_sec); }
uint64_t zipArchiveFileInfo::getUncompressedSize() const { check(); return m_Entry.info.uncompressed_size; }
uint64_t zipArchiveFileInfo::getCompressedSize() const { check(); return m_Entry.info.compressed_size; }
uint32_t zipArchiveFileInfo::getMode() const {
  check();
  return zipArchive::entryMode(m_Entry.info.version, m_Entry.info.external_fa);
}
const unz_file_info64& zipArchiveFileInfo::getRecord() const { check(); return m_Entry.info; }
const zipEntryRecord& zipArchiveFileInfo::getEntry() const { check(); return m_Entry; }

// ---- zipArchiveEnumerator ---------------------------------------------------

zipArchiveEnumerator::zipArchiveEnumerator(const char* archivePath, int fd)
    : m_Archive(archivePath, zipArchive::cARCHIVE_READ, fd) {
  // The records first: minizip would take a count for the number of entries.
  const int direct = m_Archive.directFd();
  const eZipLayout layout = direct < 0 ? cZIPLAYOUT_UNREADABLE : zipReadLayout(direct, m_Layout);
  if (zipLayoutDamaged(layout)) fail(cERR_ZIP_OPENREAD, zipLayoutFault(layout));
  m_Archive.open(nullptr, static_cast<zipArchive::eArchiveMode>(0), false);
  if (layout != cZIPLAYOUT_SOUND) fail(cERR_ZIP_GLOBALINFO, static_cast<uint32_t>(UNZ_BADZIPFILE));
  m_GlobalValid = true;
}

zipArchiveEnumerator::~zipArchiveEnumerator() {
  m_Valid = false;
  m_GlobalValid = false;
}

void zipArchiveEnumerator::readCurrent() {
  m_Valid = false;
  if (m_Index >= m_Layout.records.size()) fail(cERR_ZIP_ENTRYINFO, static_cast<uint32_t>(UNZ_PARAMERROR));
  // The whole name, however long: cutting it could turn a file entry into
  // a folder entry. Extraction refuses names that are too long.
  const uint64_t at = m_Layout.centralAt + m_Layout.records[m_Index].at;
  const int rc = zipReadEntryRecord(m_Archive.reader(), m_Archive.directFd(), at, m_Entry);
  if (rc != UNZ_OK) fail(cERR_ZIP_ENTRYINFO, static_cast<uint32_t>(rc));
  m_Valid = true;
}

void zipArchiveEnumerator::moveTo(size_t index) {
  m_Valid = false;
  m_Index = index;
  // minizip counts the directory's place as the archive's offsets do.
  const uint64_t at = m_Layout.centralAt - m_Layout.offsetBase + m_Layout.records[index].at;
  const int rc = unzSetOffset64(m_Archive.reader(), at);
  if (rc != UNZ_OK) fail(cERR_ZIP_NEXTENTRY, static_cast<uint32_t>(rc));
  readCurrent();
}

bool zipArchiveEnumerator::getFirst() {
  if (!m_GlobalValid) fail(cERR_ZIP_NOENTRYINFO);
  m_Valid = false;
  if (m_Layout.records.empty()) return false;
  moveTo(0);
  return true;
}

bool zipArchiveEnumerator::getNext() {
  if (!m_GlobalValid) fail(cERR_ZIP_NOENTRYINFO);
  m_Valid = false;
  if (m_Index + 1 >= m_Layout.records.size()) return false;
  moveTo(m_Index + 1);
  return true;
}

bool zipArchiveEnumerator::locate(const char* name) {
  if (!m_GlobalValid || name == nullptr) return false;
  const size_t size = std::strlen(name);
  for (size_t i = 0; i < m_Layout.records.size(); ++i) {
    const std::string& candidate = m_Layout.records[i].name;
    if (candidate.size() == size && candidate.compare(0, size, name) == 0) {
      moveTo(i);
      return true;
    }
  }
  return false;
}

// minizip's own look-up compares the first 256 bytes of each name only.
bool zipLocateEntry(unzFile reader, const char* name) {
  const size_t length = std::strlen(name);
  std::vector<char> current(length + 1);
  unz_file_info64 info;
  for (int rc = unzGoToFirstFile(reader); rc == UNZ_OK; rc = unzGoToNextFile(reader)) {
    if (unzGetCurrentFileInfo64(reader, &info, current.data(), static_cast<uLong>(current.size()),
                                nullptr, 0, nullptr, 0) != UNZ_OK)
      return false;
    if (info.size_filename == length && std::memcmp(current.data(), name, length) == 0) return true;
  }
  return false;
}

}  // namespace utils
}  // namespace pal
}  // namespace tavi
