/*
 * Builds, copies and queries the in-memory model of a package. The element constructors turn null
 * texts into empty strings, and the ids of files and actions are derived from a directory and a
 * name rather than passed in. Directories name their parent by id, and the chain is followed only
 * when evalPackageDir is asked for a path. Files are kept together with an index from checksum to
 * position, so the two must change together. Actions are stored in one list per operation, and a
 * selection for one step points into such a list instead of copying it.
 */
#include "packageconf.h"

#include "pal/fileadminpath.h"
#include "pal/palexception.h"
#include "pal/palutils.h"

namespace {

// Constructing a std::string from a null pointer is undefined, so null becomes empty here; callers
// cannot tell the two apart afterwards.
std::string fromText(const char* text) { return text ? std::string(text) : std::string(); }

std::string joinPath(const std::string& dir, const std::string& name) {
  std::string out;
  tavi::pal::fileadmin::appendPath(dir.c_str(), name.c_str(), out);
  return out;
}

}  // namespace

// ---- elements --------------------------------------------------------------

pmPackageConfParam::pmPackageConfParam(const char* id, pmLibParamType type,
                                       eFixedValueType fixedValueType, pmLibPackageStep step,
                                       const char* value, bool modifiable,
                                       const tavi::pal::palLanguTexts& texts)
    : m_Id(fromText(id)),
      m_Type(type),
      m_FixedValueType(fixedValueType),
      m_Step(step),
      m_Value(fromText(value)),
      m_Modifiable(modifiable),
      m_Texts(texts) {}

// The parent is stored as text and not looked up, so a directory may be created before its parent
// exists.
pmPackageConfDir::pmPackageConfDir(const char* id, const char* parentValue,
                                   eParentValueType parentValueType, const char* dir)
    : m_Id(fromText(id)),
      m_ParentValue(fromText(parentValue)),
      m_ParentValueType(parentValueType),
      m_Dir(fromText(dir)) {}

pmPackageConfFile::pmPackageConfFile(const char* source, const char* targetDir, unsigned crc,
                                     long long size, const char* storageRef)
    : m_Source(fromText(source)),
      m_TargetDir(fromText(targetDir)),
      m_StorageRef(fromText(storageRef)),
      m_CRC(crc),
      m_Size(size) {
  // Joined in the body because m_Id is declared before the two strings it needs: in the
  // initializer list it would read them before they are constructed.
  m_Id = joinPath(m_TargetDir, m_Source);
}

pmPackageConfDep::pmPackageConfDep(eDepType type, const char* id, unsigned version,
                                   unsigned release, unsigned build, bool readable)
    : m_Type(type),
      m_Id(fromText(id)),
      m_Version(version),
      m_Release(release),
      m_Build(build),
      m_Readable(readable) {}

// The numbers are written even when the result is false, so a caller must check the result before
// comparing them.
bool pmPackageConfDep::getVersion(unsigned* version, unsigned* release, unsigned* build) const {
  if (version) *version = m_Version;
  if (release) *release = m_Release;
  if (build) *build = m_Build;
  return m_Readable;
}

pmPackageConfExecParam::pmPackageConfExecParam(const char* cmd, const char* opt, eType type,
                                               const char* value, const char* append)
    : m_Cmd(fromText(cmd)),
      m_Opt(fromText(opt)),
      m_Type(type),
      m_Value(fromText(value)),
      m_Append(fromText(append)) {}

// ---- actions ---------------------------------------------------------------

pmPackageConfExec::pmPackageConfExec(const char* dir, const char* file, pmLibPackageStep step,
                                     const char* ignore)
    : m_Dir(fromText(dir)), m_ExecFile(fromText(file)), m_Step(step) {
  makeId();
  // Runs once, at construction: the codes are kept as numbers and the original text is dropped.
  parseIgnoreCodes(ignore);
}

pmPackageConfExec::pmPackageConfExec(const pmPackageConfExec& other)
    : tavi::pal::palLanguTexts(other),
      m_Dir(other.m_Dir),
      m_ExecFile(other.m_ExecFile),
      m_Params(other.m_Params),
      m_Step(other.m_Step),
      m_IgnoreCodes(other.m_IgnoreCodes) {
  // The id depends only on the directory and the file name, so it is derived again instead of
  // copied.
  makeId();
}

pmPackageConfExec& pmPackageConfExec::operator=(const pmPackageConfExec& other) {
  if (this == &other) return *this;
  // The language texts live in the base class; a hand-written assignment has to copy them
  // explicitly or the target would keep its old ones.
  tavi::pal::palLanguTexts::operator=(other);
  m_Dir = other.m_Dir;
  m_ExecFile = other.m_ExecFile;
  m_Params = other.m_Params;
  m_Step = other.m_Step;
  m_IgnoreCodes = other.m_IgnoreCodes;
  makeId();
  return *this;
}

void pmPackageConfExec::makeId() { m_Id = joinPath(m_Dir, m_ExecFile); }

// Pieces that are no number or are 0 are skipped without error: a package
// must not fail to load over its ignore list.
void pmPackageConfExec::parseIgnoreCodes(const char* text) {
  if (text == nullptr) return;
  std::string all(text);
  size_t begin = 0;
  for (;;) {
    // For "3010,,1641" the commas are found at 4 and 5, giving "3010", an empty piece and "1641";
    // the empty one is skipped below. A trailing comma leaves begin equal to the length, which
    // substr still accepts.
    size_t end = all.find(',', begin);
    std::string piece = all.substr(begin, end == std::string::npos ? end : end - begin);
    size_t first = piece.find_first_not_of(" \t");
    if (first != std::string::npos) {
      try {
        uint32_t code = tavi::pal::TSTRToInt(piece.c_str() + first);
        // 0 is left out because is2Ignore accepts it without the list.
        if (code != 0) m_IgnoreCodes.push_back(code);
      } catch (const tavi::pal::palException&) {
      }
    }
    if (end == std::string::npos) break;
    begin = end + 1;
  }
}

// The pointer refers into the vector, so a later add may invalidate it.
const pmPackageConfExecParam* pmPackageConfExec::get(size_t i) const {
  return i < m_Params.size() ? &m_Params[i] : nullptr;
}

bool pmPackageConfExec::add(const pmPackageConfExecParam& param) {
  m_Params.push_back(param);
  return true;
}

bool pmPackageConfExec::is2Ignore(unsigned code) const {
  if (code == 0) return true;
  for (uint32_t c : m_IgnoreCodes)
    if (c == code) return true;
  return false;
}

// Rebuilt from the parsed numbers, so the text can differ from the one given: "3010, 0, 5" comes
// back as "3010,5".
void pmPackageConfExec::getIgnoreCodes(std::string& out) const {
  out.clear();
  for (size_t i = 0; i < m_IgnoreCodes.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(m_IgnoreCodes[i]);
  }
}

// ---- configuration ---------------------------------------------------------

pmPackageConf::pmPackageConf() : m_Version(0), m_Release(0), m_Build(0) {}

// The default constructor runs first so that the members have defined values before the assignment
// replaces them.
pmPackageConf::pmPackageConf(const pmPackageConf& other) : pmPackageConf() { *this = other; }

pmPackageConf& pmPackageConf::operator=(const pmPackageConf& other) {
  if (this == &other) return *this;
  // initFrom leaves out the files, the checksum index and the folder record, so those are copied
  // here. A new member must be added to one of the two methods, or copies will lose it.
  initFrom(other);
  m_Files = other.m_Files;
  // Copied as it stands: it holds positions, not pointers, and these fit the copied file list.
  m_CrcIdx = other.m_CrcIdx;
  m_RecordsFolders = other.m_RecordsFolders;
  m_Folders = other.m_Folders;
  m_FolderSet = other.m_FolderSet;
  return *this;
}

void pmPackageConf::addFolder(const std::string& path) {
  // The set decides whether the path is new, while the vector keeps the order of first insertion.
  // Paths are compared as exact text, so "a/b" and "a/b/" are two entries.
  if (m_FolderSet.insert(path).second) m_Folders.push_back(path);
}

bool pmPackageConf::initFrom(const pmPackageConf& other) {
  if (this == &other) return true;
  m_ProductName = other.m_ProductName;
  m_Platform = other.m_Platform;
  m_Configuration = other.m_Configuration;
  m_Version = other.m_Version;
  m_Release = other.m_Release;
  m_Build = other.m_Build;
  m_PackageName = other.m_PackageName;
  m_MalformedVersion = other.m_MalformedVersion;
  m_StrayElements = other.m_StrayElements;
  m_Params = other.m_Params;
  m_Dirs = other.m_Dirs;
  m_Deps = other.m_Deps;
  m_InstallExecs = other.m_InstallExecs;
  m_UpdateExecs = other.m_UpdateExecs;
  m_RepairExecs = other.m_RepairExecs;
  m_RemoveExecs = other.m_RemoveExecs;
  return true;
}

bool pmPackageConf::setProduct(const char* name, const char* platform, const char* configuration,
                               unsigned version, unsigned release, unsigned build) {
  if (name) m_ProductName = name;
  if (platform) m_Platform = platform;
  if (configuration) m_Configuration = configuration;
  m_Version = version;
  m_Release = release;
  m_Build = build;
  // Uses the stored members, not the arguments, so a text passed as null still takes part with its
  // earlier value. "App", "x64", "Release" and 1, 2, 3 give "App_Release_x64_V1R2B3".
  m_PackageName = m_ProductName + "_" + m_Configuration + "_" + m_Platform + "_V" +
                  std::to_string(m_Version) + "R" + std::to_string(m_Release) + "B" +
                  std::to_string(m_Build);
  return true;
}

unsigned pmPackageConf::evalPackageDir(const char* id, std::string& out) const {
  return evalPackageDir(id, out, 0);
}

// depth counts the parents followed so far: a chain longer than the number
// of directories has come back to itself and fails.
unsigned pmPackageConf::evalPackageDir(const char* id, std::string& out, size_t depth) const {
  const pmPackageConfDir* dir = lookupDir(id);
  // With two directories that name each other, depths 0, 1 and 2 are followed and depth 3 exceeds
  // the count of 2, which ends the recursion.
  if (dir == nullptr || depth > m_Dirs.size()) return 0xFFFFFFFF;
  switch (dir->getParentValueType()) {
    case pmPackageConfDir::cPARENT_DIR: {
      // The parent's path goes into a local string, so a failure further up leaves the caller's
      // out unchanged.
      std::string parent;
      unsigned rc = evalPackageDir(dir->getParentValue(), parent, depth + 1);
      if (rc != 0) return rc;
      out = joinPath(parent, dir->getDir());
      return 0;
    }
    case pmPackageConfDir::cPARENT_PARAM:
      // The chain ends here with the directory's own id standing for its location. A child with
      // the relative directory "bin" below "INSTDIR" thus gets "INSTDIR" joined with "bin".
      out = dir->getId();
      return 0;
    default:
      return 0;
  }
}

size_t pmPackageConf::addFile(const pmPackageConfFile& file) {
  size_t pos = m_Files.add(file);
  // The index is a multimap, so files with equal checksums each keep an entry. The checksum is
  // entered without regard to givesCRC().
  m_CrcIdx.emplace(file.getCRC(), pos);
  return pos;
}

void pmPackageConf::reserveFiles(size_t count) {
  m_Files.reserve(count);
  m_CrcIdx.reserve(count);
}

// Replaces the whole list, so pointers selected earlier from getInstallExecs() must not be used
// afterwards; the same holds for the other three setters and their lists.
int pmPackageConf::setInstallExecs(const tExecList& execs) {
  m_InstallExecs = execs;
  return 0;
}

int pmPackageConf::setUpdateExecs(const tExecList& execs) {
  m_UpdateExecs = execs;
  return 0;
}

int pmPackageConf::setRepairExecs(const tExecList& execs) {
  m_RepairExecs = execs;
  return 0;
}

int pmPackageConf::setRemoveExecs(const tExecList& execs) {
  m_RemoveExecs = execs;
  return 0;
}

// The results point into list, which must outlive out and stay unchanged while out is in use. If
// out already holds one entry and two actions match, the result is 3, not 2.
size_t pmPackageConf::selectExecs(const tExecList& list, pmLibPackageStep step,
                                  tExecSelection& out) {
  for (const pmPackageConfExec& exec : list)
    if (exec.getStep() == step) out.push_back(&exec);
  return out.size();
}

size_t pmPackageConf::getBeforeCopyExecs(const tExecList& list, tExecSelection& out) {
  return selectExecs(list, cPMLIB_STEP_BEFORECOPY, out);
}

// Passing the out already filled by getBeforeCopyExecs puts these actions behind the earlier ones;
// clear it first to get this step alone.
size_t pmPackageConf::getPostCopyExecs(const tExecList& list, tExecSelection& out) {
  return selectExecs(list, cPMLIB_STEP_POSTCOPY, out);
}

size_t pmPackageConf::getFinalizationExecs(const tExecList& list, tExecSelection& out) {
  return selectExecs(list, cPMLIB_STEP_FINALPARAMS, out);
}
