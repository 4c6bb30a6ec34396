// The package configuration model: a product's identity, parameters,
// directories, files with their CRC-32, dependencies and the actions of the
// four operations. Plain values; every copy is deep.
#ifndef TAVIPM_PACKAGECONF_H
#define TAVIPM_PACKAGECONF_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <xercesc/util/XercesDefs.hpp>

#include "pal/langutexts.h"
#include "pal/vectorindex.h"
#include "pal/xmlwriter.h"
#include "tavipm/pmlibparam.h"

XERCES_CPP_NAMESPACE_BEGIN
class DOMDocument;
class DOMNode;
XERCES_CPP_NAMESPACE_END

// One installation parameter as the configuration declares it.
class pmPackageConfParam {
 public:
  // Where the value comes from; 1 to 4 are found on the installing host.
  // Every enumeration of the model is a 32-bit value, any value of which is
  // defined even where the model has no name for it.
  enum eFixedValueType : int32_t {
    cFIXED_NONE = 0,
    cFIXED_OSPROGRAMDIR = 1,
    cFIXED_OSDATADIR = 2,
    cFIXED_OSHOSTNAME = 3,
    cFIXED_OSDOMAIN = 4
  };

  pmPackageConfParam(const char* id, pmLibParamType type, eFixedValueType fixedValueType,
                     pmLibPackageStep step, const char* value, bool modifiable,
                     const tavi::pal::palLanguTexts& texts);
  pmPackageConfParam(const pmPackageConfParam&) = default;
  pmPackageConfParam& operator=(const pmPackageConfParam&) = default;
  ~pmPackageConfParam() = default;

  const char* getId() const { return m_Id.c_str(); }
  pmLibParamType getParamType() const { return m_Type; }
  eFixedValueType getFixedValueType() const { return m_FixedValueType; }
  pmLibPackageStep getStep() const { return m_Step; }
  const char* getValue() const { return m_Value.c_str(); }
  bool isModifyable() const { return m_Modifiable; }
  const tavi::pal::palLanguTexts& getLanguTexts() const { return m_Texts; }

 private:
  std::string m_Id;
  pmLibParamType m_Type;
  eFixedValueType m_FixedValueType;
  pmLibPackageStep m_Step;
  std::string m_Value;
  bool m_Modifiable;
  tavi::pal::palLanguTexts m_Texts;
};

// One directory: a relative path below a parameter's value or below the
// resolved path of another directory.
class pmPackageConfDir {
 public:
  enum eParentValueType : int32_t { cPARENT_PARAM = 0, cPARENT_DIR = 1 };

  pmPackageConfDir(const char* id, const char* parentValue, eParentValueType parentValueType,
                   const char* dir);
  pmPackageConfDir(const pmPackageConfDir&) = default;
  pmPackageConfDir& operator=(const pmPackageConfDir&) = default;
  ~pmPackageConfDir() = default;

  const char* getId() const { return m_Id.c_str(); }
  const char* getParentValue() const { return m_ParentValue.c_str(); }
  eParentValueType getParentValueType() const { return m_ParentValueType; }
  const char* getDir() const { return m_Dir.c_str(); }

 private:
  std::string m_Id;
  std::string m_ParentValue;
  eParentValueType m_ParentValueType;
  std::string m_Dir;
};

// One file. The id joins target directory and source, so one source may be
// installed into several directories.
class pmPackageConfFile {
 public:
  pmPackageConfFile(const char* source, const char* targetDir, unsigned crc, long long size,
                    const char* storageRef);
  pmPackageConfFile(const pmPackageConfFile&) = default;
  pmPackageConfFile& operator=(const pmPackageConfFile&) = default;
  ~pmPackageConfFile() = default;

  const char* getId() const { return m_Id.c_str(); }
  const char* getSource() const { return m_Source.c_str(); }
  const char* getTargetDir() const { return m_TargetDir.c_str(); }
  // Empty when the content is stored under the file's own source path.
  const char* getStorageRef() const { return m_StorageRef.c_str(); }
  uint32_t getCRC() const { return m_CRC; }
  long long getFileSize() const { return m_Size; }
  // Whether the configuration gives the checksum and the size. A FILE
  // written by hand may give neither: the file is then held against
  // nothing. Every file create or an operation records gives both, an
  // empty file's 0 and 0 included.
  bool givesCRC() const { return m_GivesCRC; }
  bool givesFileSize() const { return m_GivesSize; }
  void setGiven(bool crc, bool size) {
    m_GivesCRC = crc;
    m_GivesSize = size;
  }

 private:
  std::string m_Id;
  std::string m_Source;
  std::string m_TargetDir;
  std::string m_StorageRef;
  uint32_t m_CRC;
  long long m_Size;
  bool m_GivesCRC = true;
  bool m_GivesSize = true;
};

// One dependency; only the one on the installer itself is evaluated.
class pmPackageConfDep {
 public:
  enum eDepType : int32_t { cDEP_PACKAGE = 0, cDEP_INSTALLER = 1 };

  // readable is false when a number of the version was given in the file
  // but could not be read as one: it is kept as 0.
  pmPackageConfDep(eDepType type, const char* id, unsigned version, unsigned release,
                   unsigned build, bool readable = true);
  pmPackageConfDep(const pmPackageConfDep&) = default;
  pmPackageConfDep& operator=(const pmPackageConfDep&) = default;
  ~pmPackageConfDep() = default;

  eDepType getType() const { return m_Type; }
  const char* getId() const { return m_Id.c_str(); }
  // Writes each number whose pointer is not null; false when the version
  // was not readable, so that no requirement is taken for a lower one.
  bool getVersion(unsigned* version, unsigned* release, unsigned* build) const;

 private:
  eDepType m_Type;
  std::string m_Id;
  uint32_t m_Version;
  uint32_t m_Release;
  uint32_t m_Build;
  bool m_Readable;
};

// One word, option or resolved value on an action's command line.
class pmPackageConfExecParam {
 public:
  // How the value is read: literally, as a directory id or as a parameter id.
  enum eType : int32_t { cTYPE_VALUE = 0, cTYPE_DIR = 1, cTYPE_PARAM = 2 };

  pmPackageConfExecParam(const char* cmd, const char* opt, eType type, const char* value,
                         const char* append);
  pmPackageConfExecParam(const pmPackageConfExecParam&) = default;
  pmPackageConfExecParam& operator=(const pmPackageConfExecParam&) = default;
  ~pmPackageConfExecParam() = default;

  const char* getCmd() const { return m_Cmd.c_str(); }
  const char* getOpt() const { return m_Opt.c_str(); }
  eType getType() const { return m_Type; }
  const char* getValue() const { return m_Value.c_str(); }
  const char* getAppend() const { return m_Append.c_str(); }
  // True when the piece this parameter adds is a directory's path: its
  // VALUE must name a directory. A CMD without OPT is written as it is.
  bool namesDir() const { return m_Type == cTYPE_DIR && (!m_Opt.empty() || m_Cmd.empty()); }
  // True when the piece is the answer to a parameter: its VALUE must name
  // one. Without OPT the VALUE is written as it is.
  bool namesParam() const { return m_Type == cTYPE_PARAM && !m_Opt.empty(); }

 private:
  std::string m_Cmd;
  std::string m_Opt;
  eType m_Type;
  std::string m_Value;
  std::string m_Append;
};

// One action: a program in one of the configuration's directories, run at
// one step. The action is its own language texts, which the file reader fills.
class pmPackageConfExec : public tavi::pal::palLanguTexts {
 public:
  // ignore: comma-separated exit codes that count as success besides 0.
  pmPackageConfExec(const char* dir, const char* file, pmLibPackageStep step, const char* ignore);
  pmPackageConfExec(const pmPackageConfExec& other);
  pmPackageConfExec& operator=(const pmPackageConfExec& other);
  ~pmPackageConfExec() = default;

  const char* getDir() const { return m_Dir.c_str(); }
  const char* getExecFile() const { return m_ExecFile.c_str(); }
  const char* getId() const { return m_Id.c_str(); }
  pmLibPackageStep getStep() const { return m_Step; }

  const tavi::pal::palLanguTexts& getLanguTexts() const { return *this; }
  tavi::pal::palLanguTexts& getLanguTexts() { return *this; }

  size_t size() const { return m_Params.size(); }
  // Null when i is not below size().
  const pmPackageConfExecParam* get(size_t i) const;
  bool add(const pmPackageConfExecParam& param);

  bool is2Ignore(unsigned code) const;
  // The codes as decimal numbers joined by ","; empty when there are none.
  void getIgnoreCodes(std::string& out) const;

 private:
  void parseIgnoreCodes(const char* text);
  void makeId();

  std::string m_Dir;
  std::string m_ExecFile;
  std::string m_Id;
  std::vector<pmPackageConfExecParam> m_Params;
  pmLibPackageStep m_Step;
  std::vector<uint32_t> m_IgnoreCodes;
};

class pmPackageConf {
 public:
  typedef std::unordered_multimap<uint32_t, size_t> tCrcIndex;
  typedef std::vector<pmPackageConfExec> tExecList;
  typedef std::vector<const pmPackageConfExec*> tExecSelection;

  pmPackageConf();
  pmPackageConf(const pmPackageConf& other);
  pmPackageConf& operator=(const pmPackageConf& other);
  // A list of many thousand files is handed on, not copied.
  pmPackageConf(pmPackageConf&& other) = default;
  pmPackageConf& operator=(pmPackageConf&& other) = default;
  ~pmPackageConf() = default;

  // Everything but the files and the CRC index, which stay as they are.
  bool initFrom(const pmPackageConf& other);

  // Null texts keep the stored ones; the package name is rebuilt.
  bool setProduct(const char* name, const char* platform, const char* configuration,
                  unsigned version, unsigned release, unsigned build);
  const char* getProductName() const { return m_ProductName.c_str(); }
  const char* getPlatform() const { return m_Platform.c_str(); }
  const char* getConfiguration() const { return m_Configuration.c_str(); }
  const char* getPackageName() const { return m_PackageName.c_str(); }
  unsigned getVersion() const { return m_Version; }
  unsigned getRelease() const { return m_Release; }
  unsigned getBuild() const { return m_Build; }
  // The version numbers the reader found written otherwise than as plain
  // decimal numbers below 2^32, as "field", "text" pairs ("VERSION VER",
  // "1.5"): read leniently they would stand for another version.
  typedef std::vector<std::pair<std::string, std::string>> tMalformed;
  const tMalformed& getMalformedVersion() const { return m_MalformedVersion; }

  // An element that stands where the format has no such element (a
  // misspelt name), as parseWritten finds it.
  struct tStrayElement {
    // Where it stands, by the format's names below the root: "TAVIPMCONF"
    // (the root), "PRODUCT", "ACTIONS INSTALL EXEC".
    std::string parent;
    std::string name;  // as written
    // The file and line it was read from; line 0 when not known.
    std::string file;
    uint64_t line;
    // The elements the format has there, joined by ", "; empty for none.
    std::string allowed;
  };
  typedef std::vector<tStrayElement> tStrayElements;
  const tStrayElements& getStrayElements() const { return m_StrayElements; }

  const tavi::pal::vectorIndex<pmPackageConfParam>& getParams() const { return m_Params; }
  size_t addParam(const pmPackageConfParam& param) { return m_Params.add(param); }

  size_t getNoOfDirs() const { return m_Dirs.size(); }
  const pmPackageConfDir* getDir(size_t i) const { return &m_Dirs[i]; }
  const pmPackageConfDir* lookupDir(const char* id) const { return m_Dirs.lookup(id); }
  size_t addDir(const pmPackageConfDir& dir) { return m_Dirs.add(dir); }
  // Path of a directory made of directory ids and relative directories
  // alone; 0, or 0xFFFFFFFF with out unchanged.
  unsigned evalPackageDir(const char* id, std::string& out) const;

  size_t getNoOfFiles() const { return m_Files.size(); }
  const pmPackageConfFile* getFile(size_t i) const { return &m_Files[i]; }
  size_t addFile(const pmPackageConfFile& file);
  // Room for count files: adding up to that many moves none of them.
  void reserveFiles(size_t count);
  const tCrcIndex& getCrcIdx() const { return m_CrcIdx; }

  // The folders an operation made for the product, recorded so that its
  // removal takes away those and no folder that was there before. An entry
  // written before folders were recorded has no record: recordsFolders()
  // is false, and removal falls back to the empty folders below the
  // product's directories.
  bool recordsFolders() const { return m_RecordsFolders; }
  void recordFolders() { m_RecordsFolders = true; }
  const std::vector<std::string>& getFolders() const { return m_Folders; }
  // A folder already listed is not added again. Written only while the
  // record is kept (recordFolders).
  void addFolder(const std::string& path);

  size_t getNoOfDeps() const { return m_Deps.size(); }
  const pmPackageConfDep* getDep(size_t i) const { return &m_Deps[i]; }
  size_t addDep(const pmPackageConfDep& dep) { return m_Deps.add(dep); }

  const tExecList& getInstallExecs() const { return m_InstallExecs; }
  const tExecList& getUpdateExecs() const { return m_UpdateExecs; }
  const tExecList& getRepairExecs() const { return m_RepairExecs; }
  const tExecList& getRemoveExecs() const { return m_RemoveExecs; }
  int setInstallExecs(const tExecList& execs);
  int setUpdateExecs(const tExecList& execs);
  int setRepairExecs(const tExecList& execs);
  int setRemoveExecs(const tExecList& execs);

  // Append the actions of one step to out, in list order; out is not
  // cleared. Result: the size of out afterwards.
  static size_t getBeforeCopyExecs(const tExecList& list, tExecSelection& out);
  static size_t getPostCopyExecs(const tExecList& list, tExecSelection& out);
  static size_t getFinalizationExecs(const tExecList& list, tExecSelection& out);

  // ---- the file format -----------------------------------------------------

  // Reads the file at path, its includes merged, into conf, which is not
  // cleared first. 0, the XML parser's code, or 0xFFFFFFFF (not parsed, an
  // include failed, no root); conf is untouched on failure. Files that come
  // from a repository or a package may include only files inside their own
  // folder tree; a file the operator names passes confineIncludes false.
  // includeFailure, when given, gets why an include failed the read.
  static unsigned parse(const char* path, pmPackageConf& conf, bool confineIncludes = true,
                        std::string* includeFailure = nullptr);
  // 0, or 0xFFFFFFFF when the document holds no root element.
  static unsigned parse(XERCES_CPP_NAMESPACE::DOMDocument* document, pmPackageConf& conf);
  // Reads a configuration as a publisher wrote it, to build a package from
  // it: as parse does with includes that may name any file, and besides
  // every element the format has no place for is recorded, with its file
  // and line (getStrayElements). failure gets why a read failed, in words:
  // the include that failed, or where the parser stopped and why.
  static unsigned parseWritten(const char* path, pmPackageConf& conf, std::string& failure);

  // Write the whole configuration, or only its files below the root (the
  // scan output), pretty-printed UTF-8. 0, or with the file at path left as
  // it was the OS error that failed the write, or 0xFFFFFFFF without one (a
  // text the file cannot carry).
  unsigned write(const char* path) const;
  unsigned writeFiles(const char* path) const;
  // The files alone into fd, a file the caller made and puts in place itself.
  unsigned writeFiles(int fd) const;

  // One list of files: conf's own, or files (whose directories and folders
  // are conf's) when given.
  struct tFileList {
    const pmPackageConf* conf;
    const std::vector<const pmPackageConfFile*>* files;
  };
  typedef std::vector<tFileList> tFileLists;
  // As write, with the files and folders of lists in place of this one's,
  // merged without copying them, as a copy of the first list (whose conf
  // this one is) takes in the others in turn: every file of the first goes
  // in; a file of a later list whose path (source) an earlier file has is
  // left out, and each that goes in brings the directories its list gives
  // it, up the chain, that none before has. The folders of every list
  // follow when this configuration records folders.
  unsigned writeMerged(const char* path, const tFileLists& lists) const;

  // Element and attribute names of the file format.
  static const char* const s_pszPMConfTag;
  static const char* const s_pszProductTag;
  static const char* const s_pszNameTag;
  static const char* const s_pszPlatformTag;
  static const char* const s_pszConfigurationTag;
  static const char* const s_pszVersionTag;
  static const char* const s_pszDependenciesTag;
  static const char* const s_pszDependencyTag;
  static const char* const s_pszParamsTag;
  static const char* const s_pszParamTag;
  static const char* const s_pszTextsTag;
  static const char* const s_pszDirectoriesTag;
  static const char* const s_pszDirectoryTag;
  static const char* const s_pszFilesTag;
  static const char* const s_pszFileTag;
  static const char* const s_pszActionsTag;
  static const char* const s_pszInstallTag;
  static const char* const s_pszUpdateTag;
  static const char* const s_pszRepairTag;
  static const char* const s_pszRemoveTag;
  static const char* const s_pszExecTag;
  static const char* const s_pszVersionAttrib;
  static const char* const s_pszIdAttrib;
  static const char* const s_pszVerAttrib;
  static const char* const s_pszRelAttrib;
  static const char* const s_pszBuildAttrib;
  static const char* const s_pszTypeAttrib;
  static const char* const s_pszInstallerAttrib;
  static const char* const s_pszShortTextAttrib;
  static const char* const s_pszLongTextAttrib;
  static const char* const s_pszFixedValueAttrib;
  static const char* const s_pszDirAttrib;
  static const char* const s_pszParentAttrib;
  static const char* const s_pszPortAttrib;
  static const char* const s_pszOsProgramDirAttrib;
  static const char* const s_pszOsDataDirAttrib;
  static const char* const s_pszOsHostNameAttrib;
  static const char* const s_pszOsDomainAttrib;
  static const char* const s_pszStepAttrib;
  static const char* const s_pszInitialParamsAttrib;
  static const char* const s_pszBeforeCopyAttrib;
  static const char* const s_pszCopyFilesAttrib;
  static const char* const s_pszPostCopyAttrib;
  static const char* const s_pszValueAttrib;
  static const char* const s_pszIsModifyableAttrib;
  static const char* const s_pszNoValue;
  static const char* const s_pszSourceAttrib;
  static const char* const s_pszTargetAttrib;
  static const char* const s_pszCrcAttrib;
  static const char* const s_pszFileSizeAttrib;
  static const char* const s_pszStorageRefAttrib;
  static const char* const s_pszCmdAttrib;
  static const char* const s_pszOptAttrib;
  static const char* const s_pszAppendAttrib;
  static const char* const s_pszIgnoreAttrib;
  static const char* const s_pszFileAttrib;
  static const char* const s_pszFoldersTag;
  static const char* const s_pszFolderTag;
  static const char* const s_pszPathAttrib;

 private:
  typedef XERCES_CPP_NAMESPACE::DOMNode tNode;

  // Readers of the sections and items; the results are those of the format.
  static unsigned parseProduct(tNode* product, pmPackageConf& conf);
  static unsigned parseDependencies(tNode* section, pmPackageConf& conf);
  static unsigned parseParams(tNode* section, pmPackageConf& conf);
  static unsigned parseDirectories(tNode* section, pmPackageConf& conf);
  static unsigned parseFiles(tNode* section, pmPackageConf& conf);
  static unsigned parseFolders(tNode* section, pmPackageConf& conf);
  static unsigned parseDependency(tNode* item, pmPackageConf& conf);
  static unsigned parseParam(tNode* item, pmPackageConf& conf);
  static unsigned parseDirectory(tNode* item, pmPackageConf& conf);
  static unsigned parseFile(tNode* item, pmPackageConf& conf);
  static unsigned parseActions(tNode* actions, pmPackageConf& conf);
  static unsigned parseInstall(tNode* element, pmPackageConf& conf);
  static unsigned parseUpdate(tNode* element, pmPackageConf& conf);
  static unsigned parseRepair(tNode* element, pmPackageConf& conf);
  static unsigned parseRemove(tNode* element, pmPackageConf& conf);
  static unsigned parseExecs(tNode* element, tExecList& execs);
  // Reads one operation's actions and stores them through setExecs.
  static unsigned parseOperation(tNode* element, pmPackageConf& conf,
                                 int (pmPackageConf::*setExecs)(const tExecList&));
  static unsigned parseExecParams(tNode* exec, pmPackageConfExec& action);
  static unsigned parseTexts(tNode* parent, tavi::pal::palLanguTexts* texts);
  static unsigned parseText(tNode* textsElement, tavi::pal::palLanguTexts* texts);
  // Records the elements below root that the format has no place for.
  static void findStrayElements(tNode* root, pmPackageConf& conf);

  // Writers of the sections; each writes its element, filled. lists, when
  // given, stand for the files and folders (see writeMerged).
  typedef tavi::pal::xmlStreamWriter tWriter;
  void writeSections(tWriter& out, const tFileLists* lists) const;
  void writeProduct(tWriter& out) const;
  void writeDependencies(tWriter& out) const;
  void writeParams(tWriter& out) const;
  void writeDirectories(tWriter& out, const std::vector<const pmPackageConfDir*>& brought) const;
  static void writeFileItems(tWriter& out, const tavi::pal::vectorIndex<pmPackageConfFile>& own,
                             const tFileLists* lists);
  void writeFolders(tWriter& out, const tFileLists* lists) const;
  void writeActions(tWriter& out) const;
  static void writeActions(tWriter& out, const char* operation, const tExecList& execs);
  static void writeActionParams(tWriter& out, const pmPackageConfExec& action);
  static void writeTexts(tWriter& out, const tavi::pal::palLanguTexts& texts);
  // Streams the document (root and, unless filesOnly, every section) into
  // a temporary file and renames it over path.
  unsigned writeDocument(const char* path, bool filesOnly, const tFileLists* lists) const;
  unsigned writeDocument(int fd, bool filesOnly, const tFileLists* lists) const;
  bool writeBody(tWriter& out, bool filesOnly, const tFileLists* lists) const;

  unsigned evalPackageDir(const char* id, std::string& out, size_t depth) const;
  static size_t selectExecs(const tExecList& list, pmLibPackageStep step, tExecSelection& out);

  std::string m_ProductName;
  std::string m_Platform;
  std::string m_Configuration;
  uint32_t m_Version;
  uint32_t m_Release;
  uint32_t m_Build;
  std::string m_PackageName;
  tMalformed m_MalformedVersion;
  tStrayElements m_StrayElements;
  tavi::pal::vectorIndex<pmPackageConfParam> m_Params;
  tavi::pal::vectorIndex<pmPackageConfDir> m_Dirs;
  tavi::pal::vectorIndex<pmPackageConfFile> m_Files;
  tCrcIndex m_CrcIdx;
  tavi::pal::vectorIndex<pmPackageConfDep> m_Deps;
  tExecList m_InstallExecs;
  tExecList m_UpdateExecs;
  tExecList m_RepairExecs;
  tExecList m_RemoveExecs;
  bool m_RecordsFolders = false;
  std::vector<std::string> m_Folders;
  std::unordered_set<std::string> m_FolderSet;
};

#endif  // TAVIPM_PACKAGECONF_H
