// One zip archive file over minizip: open for reading or for creating and
// appending, add files (replacing an entry of the same name), enumerate.
#ifndef TAVI_PAL_ZIPARCHIVE_H
#define TAVI_PAL_ZIPARCHIVE_H

#include <minizip/unzip.h>
#include <minizip/zip.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pal/palexception.h"
#include "pal/zipentrydata.h"
#include "pal/ziplayout.h"

namespace tavi {
namespace pal {
namespace utils {

class zipArchiveEnumerator;

// Thrown when the notifier asked to stop in the middle of a piece of work;
// the operation that was asked ends as stopped. No error.
class zipStopped : public qel::Exception {};

class zipArchive {
 public:
  enum eArchiveMode : int32_t { cARCHIVE_READ = 1, cARCHIVE_WRITE = 2 };

  // The program's view of an archive operation. The answers steer it.
  class zipArchiveNotify {
   public:
    enum eActivity : int32_t { cACTIVITY_EXTRACT = 1, cACTIVITY_ADD = 2, cACTIVITY_LIST = 3 };
    // false stops the whole operation.
    virtual bool notify(eActivity activity, const char* dir, const char* name,
                        const zipArchiveEnumerator* entry) const = 0;
    // true skips the item and goes on; false raises the error.
    virtual bool error(eActivity activity, const char* dir, const char* name, eError error,
                       unsigned osError) const = 0;
    // true goes on; false stops.
    virtual bool warn(eActivity activity, const char* dir, const char* name,
                      eError error) const = 0;
    // Asked between the blocks of a long piece of work, such as one large
    // file: true ends the whole operation there, as a false notify does.
    virtual bool stopped() const { return false; }

   protected:
    ~zipArchiveNotify() = default;
  };

  // The findFileCB that adds the files of a walk (declared in zipffcb.h).
  class ffCB;

  static constexpr size_t cBufferSize = 0x200000;
  static constexpr size_t cBlockSize = cBufferSize - 1;

  // Whole-archive operations; each reports through notify (may be null).
  // createArchive returns true when the notifier stopped the work.
  // The archive changes only when every source was added and read back:
  // a failure or a stop leaves it as it was (see zipstaged.h).
  static bool createArchive(const char* source, const char* archive,
                            const zipArchiveNotify* notify);
  // All sources in one change of the archive.
  static bool createArchive(const std::vector<std::string>& sources, const char* archive,
                            const zipArchiveNotify* notify);
  static void extractArchive(const char* archive, const char* target, bool overwrite,
                             const char* password, const zipArchiveNotify* notify);
  static void enumArchive(const char* archive, const zipArchiveNotify* notify);
  // Writes the data of the entry named exactly name to the open file out,
  // its CRC and size checked; false when the archive holds no such entry.
  static bool extractEntry(const char* archive, const char* name, int out);

  // With fd, every access to the archive goes through that descriptor
  // (borrowed: it must stay open while the archive is used); path then only
  // names it and places the temporary file of a rewrite.
  zipArchive(const char* path, eArchiveMode mode, int fd = -1);
  ~zipArchive();
  zipArchive(const zipArchive&) = delete;
  zipArchive& operator=(const zipArchive&) = delete;

  void open(const char* path, eArchiveMode mode, bool backup);
  // Throws 97023 when the archive's central directory cannot be written.
  void close();
  // Adds appendPath(base, name) as entry name, replacing an entry of exactly that name.
  void add(const char* name, const char* base);
  // Adds an entry the caller knows the archive does not hold yet: no
  // look-up, so a run of new files costs no scan of the archive per file.
  void addNew(const char* name, const char* base);
  void backupOrigArchive();
  // Works on fd from the next open on, as the constructor's fd.
  void setDescriptor(int fd) { m_Fd = fd; }
  // The folder (a descriptor, borrowed) that holds the archive and the
  // temporary file of a rewrite; without it, the folder of the path.
  void setFolder(int dir) { m_Folder = dir; }
  // Asks notify's stopped() between the blocks of every entry written,
  // copied or read back, and throws zipStopped when it says so.
  void watchStop(const zipArchiveNotify* notify) { m_Watch = notify; }
  void checkStop() const {
    if (m_Watch != nullptr && m_Watch->stopped()) throw zipStopped();
  }

  bool isOpenForReading() const { return m_Reader != nullptr; }
  bool isOpenForWriting() const { return m_Writer != nullptr; }
  unzFile reader() const { return m_Reader; }
  // A descriptor of the archive file for what minizip cannot read (zip64
  // fields); -1 when it cannot be opened. Closed with the archive.
  int directFd();
  const std::string& getArchivePath() const { return m_ArchivePath; }
  unsigned char* fileBuffer() { return m_FileBuffer.get(); }
  unsigned char* entryBuffer() { return m_EntryBuffer.get(); }

  // The Unix mode of an entry: "made by" Unix keeps it in the high 16 bits;
  // older archives of ours kept it unshifted; anything else reads as 0644.
  static uint32_t entryMode(uLong versionMadeBy, uLong externalAttributes);
  // A minizip reader on path; null when it cannot be opened as an archive.
  static unzFile openCachedReader(const char* path);

 private:
  unzFile openArchiveReader() const;
  void openReader();
  void openWriter();
  bool hasEntry(const char* name) const;
  void rewriteWithout(const char* name);
  // Closes reader and writer; minizip's result of the writer's close, with
  // the errno it left in err.
  int closeHandles(int* err = nullptr);
  int completeEndRecords(int* err);
  void addEntry(const char* name, const std::string& source);
  static int openSource(const std::string& source);
  void writeEntryData(int fd, bool zip64);
  static uint32_t zipResult(int rc);
  void restoreMadeBy();

  zipFile m_Writer = nullptr;
  unzFile m_Reader = nullptr;
  eArchiveMode m_Mode;
  std::string m_ArchivePath;
  int m_Fd = -1;
  int m_Folder = -1;
  const zipArchiveNotify* m_Watch = nullptr;
  std::string m_BackupPath;
  bool m_BackupMade = false;
  // Entries added through the current writer are not in the file's central
  // directory until it is closed.
  bool m_PendingEntries = false;
  int m_DirectFd = -1;
  // The version-made-by of each entry written through the current writer,
  // in order, and whether one of them is a zip64 entry (see zipRestoreMadeBy).
  std::vector<uint16_t> m_WrittenMadeBy;
  std::string m_Comment;  // the comment of the archive appended to, written back at close
  bool m_WroteZip64 = false;
  std::unique_ptr<unsigned char[]> m_FileBuffer;
  std::unique_ptr<unsigned char[]> m_EntryBuffer;
};

// Information on one entry; every read throws 97007 when it holds none.
class zipArchiveFileInfo {
 public:
  zipArchiveFileInfo() = default;

  const std::string& getFileName() const;
  unsigned long getCompressionMethod() const;
  uint64_t getCompressionRatio() const;
  int getYear() const;
  int getMonth() const;  // 1-12
  int getDay() const;
  int getHour() const;
  int getMin() const;
  int getSec() const;
  uint64_t getUncompressedSize() const;
  uint64_t getCompressedSize() const;
  uint32_t getMode() const;  // see zipArchive::entryMode
  const unz_file_info64& getRecord() const;
  // The whole record: name, extra field, comment and where the data lies.
  const zipEntryRecord& getEntry() const;
  bool isValid() const { return m_Valid; }

 protected:
  void check() const;

  zipEntryRecord m_Entry;
  bool m_Valid = false;
};

// Walks the entries of an archive through its own reader, record by record
// as its central directory holds them (see zipReadLayout): whatever its end
// record counts, every entry is reached, and those of a copy are the same.
class zipArchiveEnumerator : public zipArchiveFileInfo {
 public:
  // Opens the archive (97000; with zipLayoutFault's value when its end
  // records and central directory disagree) and reads its global
  // information (97004); through fd when it is given (see zipArchive).
  explicit zipArchiveEnumerator(const char* archivePath, int fd = -1);
  ~zipArchiveEnumerator();

  // Reads the current entry (97005).
  void readCurrent();
  // Reads the first entry; false when the archive has none.
  bool getFirst();
  // Moves on and reads the next entry; false at the end of the list (97006, 97007).
  bool getNext();
  // Makes the first entry of exactly this name, compared whole, current;
  // false when absent.
  bool locate(const char* name);

  uint64_t getEntryCount() const { return m_Layout.records.size(); }
  zipArchive& archive() { return m_Archive; }

 private:
  // Makes the entry of the index-th central record current (97006).
  void moveTo(size_t index);

  zipArchive m_Archive;
  zipLayout m_Layout;
  size_t m_Index = 0;
  bool m_GlobalValid = false;
};

// Makes the entry named exactly name, however long, the reader's current
// one; false when the archive holds none.
bool zipLocateEntry(unzFile reader, const char* name);

}  // namespace utils
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_ZIPARCHIVE_H
