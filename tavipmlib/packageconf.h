// The package configuration model: a product's identity, parameters,
// directories, files with their CRC-32, dependencies and the actions of the
// four operations. Plain values; every copy is deep.
#ifndef TAVIPM_PACKAGECONF_H
#define TAVIPM_PACKAGECONF_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "pal/langutexts.h"
#include "pal/vectorindex.h"
#include "tavipm/pmlibparam.h"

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

 private:
  std::string m_Id;
  std::string m_Source;
  std::string m_TargetDir;
  std::string m_StorageRef;
  uint32_t m_CRC;
  long long m_Size;
};

// One dependency; only the one on the installer itself is evaluated.
class pmPackageConfDep {
 public:
  enum eDepType : int32_t { cDEP_PACKAGE = 0, cDEP_INSTALLER = 1 };

  pmPackageConfDep(eDepType type, const char* id, unsigned version, unsigned release,
                   unsigned build);
  pmPackageConfDep(const pmPackageConfDep&) = default;
  pmPackageConfDep& operator=(const pmPackageConfDep&) = default;
  ~pmPackageConfDep() = default;

  eDepType getType() const { return m_Type; }
  const char* getId() const { return m_Id.c_str(); }
  // Writes each number whose pointer is not null; always true.
  bool getVersion(unsigned* version, unsigned* release, unsigned* build) const;

 private:
  eDepType m_Type;
  std::string m_Id;
  uint32_t m_Version;
  uint32_t m_Release;
  uint32_t m_Build;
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
  ~pmPackageConf() = default;

  // Everything but the files and the CRC index, which stay as they are.
  bool initFrom(const pmPackageConf& other);

  // Null texts keep the stored ones; the package name is rebuilt.
  bool setProduct(const char* name, const char* platform, const char* configuration,
                  unsigned version, unsigned release, unsigned build);
  const char* getProductName() const { return m_ProductName.c_str(); }
  const char* getPlatform() const { return m_Platform.c_str(); }
  const char* getPackageName() const { return m_PackageName.c_str(); }
  unsigned getVersion() const { return m_Version; }
  unsigned getRelease() const { return m_Release; }
  unsigned getBuild() const { return m_Build; }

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
  const tCrcIndex& getCrcIdx() const { return m_CrcIdx; }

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

 private:
  unsigned evalPackageDir(const char* id, std::string& out, size_t depth) const;
  static size_t selectExecs(const tExecList& list, pmLibPackageStep step, tExecSelection& out);

  std::string m_ProductName;
  std::string m_Platform;
  std::string m_Configuration;
  uint32_t m_Version;
  uint32_t m_Release;
  uint32_t m_Build;
  std::string m_PackageName;
  tavi::pal::vectorIndex<pmPackageConfParam> m_Params;
  tavi::pal::vectorIndex<pmPackageConfDir> m_Dirs;
  tavi::pal::vectorIndex<pmPackageConfFile> m_Files;
  tCrcIndex m_CrcIdx;
  tavi::pal::vectorIndex<pmPackageConfDep> m_Deps;
  tExecList m_InstallExecs;
  tExecList m_UpdateExecs;
  tExecList m_RepairExecs;
  tExecList m_RemoveExecs;
};

#endif  // TAVIPM_PACKAGECONF_H
