// Reading and writing a package configuration as XML.

#include <cerrno>
#include <sstream>
#include <string_view>
#include <unordered_set>

#include "domutil.h"
#include "packageconf.h"
#include "pal/palexception.h"
#include "pal/trace.h"
#include "pal/xercesglue.h"
#include "pal/xmlinstance.h"
#include "pal/xmlwriter.h"

using xercesc::DOMDocument;
using xercesc::DOMElement;
using xercesc::DOMNode;

const char* const pmPackageConf::s_pszPMConfTag = "TAVIPMCONF";
const char* const pmPackageConf::s_pszProductTag = "PRODUCT";
const char* const pmPackageConf::s_pszNameTag = "NAME";
const char* const pmPackageConf::s_pszPlatformTag = "PLATFORM";
const char* const pmPackageConf::s_pszConfigurationTag = "CONFIGURATION";
const char* const pmPackageConf::s_pszVersionTag = "VERSION";
const char* const pmPackageConf::s_pszDependenciesTag = "DEPENDENCIES";
const char* const pmPackageConf::s_pszDependencyTag = "DEPENDENCY";
const char* const pmPackageConf::s_pszParamsTag = "PARAMS";
const char* const pmPackageConf::s_pszParamTag = "PARAM";
const char* const pmPackageConf::s_pszTextsTag = "TEXTS";
const char* const pmPackageConf::s_pszDirectoriesTag = "DIRECTORIES";
const char* const pmPackageConf::s_pszDirectoryTag = "DIRECTORY";
const char* const pmPackageConf::s_pszFilesTag = "FILES";
const char* const pmPackageConf::s_pszFileTag = "FILE";
const char* const pmPackageConf::s_pszActionsTag = "ACTIONS";
const char* const pmPackageConf::s_pszInstallTag = "INSTALL";
const char* const pmPackageConf::s_pszUpdateTag = "UPDATE";
const char* const pmPackageConf::s_pszRepairTag = "REPAIR";
const char* const pmPackageConf::s_pszRemoveTag = "REMOVE";
const char* const pmPackageConf::s_pszExecTag = "EXEC";
const char* const pmPackageConf::s_pszVersionAttrib = "VERSION";
const char* const pmPackageConf::s_pszIdAttrib = "ID";
const char* const pmPackageConf::s_pszVerAttrib = "VER";
const char* const pmPackageConf::s_pszRelAttrib = "REL";
const char* const pmPackageConf::s_pszBuildAttrib = "BUILD";
const char* const pmPackageConf::s_pszTypeAttrib = "TYPE";
const char* const pmPackageConf::s_pszInstallerAttrib = "INSTALLER";
const char* const pmPackageConf::s_pszShortTextAttrib = "SHORTTEXT";
const char* const pmPackageConf::s_pszLongTextAttrib = "LONGTEXT";
const char* const pmPackageConf::s_pszFixedValueAttrib = "FIXEDVALUE";
const char* const pmPackageConf::s_pszDirAttrib = "DIR";
const char* const pmPackageConf::s_pszParentAttrib = "PARENT";
const char* const pmPackageConf::s_pszPortAttrib = "PORT";
const char* const pmPackageConf::s_pszOsProgramDirAttrib = "OSPROGRAMDIR";
const char* const pmPackageConf::s_pszOsDataDirAttrib = "OSDATADIR";
const char* const pmPackageConf::s_pszOsHostNameAttrib = "OSHOSTNAME";
const char* const pmPackageConf::s_pszOsDomainAttrib = "OSDOMAIN";
const char* const pmPackageConf::s_pszStepAttrib = "STEP";
const char* const pmPackageConf::s_pszInitialParamsAttrib = "INITIALPARAMS";
const char* const pmPackageConf::s_pszBeforeCopyAttrib = "BEFORECOPY";
const char* const pmPackageConf::s_pszCopyFilesAttrib = "COPYFILES";
const char* const pmPackageConf::s_pszPostCopyAttrib = "POSTCOPY";
const char* const pmPackageConf::s_pszValueAttrib = "VALUE";
const char* const pmPackageConf::s_pszIsModifyableAttrib = "ISMODIFYABLE";
const char* const pmPackageConf::s_pszNoValue = "no";
const char* const pmPackageConf::s_pszSourceAttrib = "SOURCE";
const char* const pmPackageConf::s_pszTargetAttrib = "TARGET";
const char* const pmPackageConf::s_pszCrcAttrib = "CRC";
const char* const pmPackageConf::s_pszFileSizeAttrib = "FILESIZE";
const char* const pmPackageConf::s_pszStorageRefAttrib = "STORAGEREF";
const char* const pmPackageConf::s_pszCmdAttrib = "CMD";
const char* const pmPackageConf::s_pszOptAttrib = "OPT";
const char* const pmPackageConf::s_pszAppendAttrib = "APPEND";
const char* const pmPackageConf::s_pszIgnoreAttrib = "IGNORE";
const char* const pmPackageConf::s_pszFileAttrib = "FILE";
const char* const pmPackageConf::s_pszFoldersTag = "FOLDERS";
const char* const pmPackageConf::s_pszFolderTag = "FOLDER";
const char* const pmPackageConf::s_pszPathAttrib = "PATH";

namespace {

const char kFinalParams[] = "FINALPARAMS";
const char kParamParentType[] = "PARAM";
// Written for a modifiable parameter; the reader takes anything but "no".
const char kYesValue[] = "yes";
const unsigned kFailed = 0xFFFFFFFFu;

// A signed 64-bit number, leading white space skipped and trailing text
// ignored; 0 when there is none.
long long readFileSize(DOMNode* item) {
  std::string text;
  pmdom::getAttribute(item, pmPackageConf::s_pszFileSizeAttrib, text);
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  long long size = 0;
  if (!(in >> size)) return 0;
  return size;
}

unsigned readNumberOrZero(DOMNode* item, const char* name) {
  unsigned value = 0;
  pmdom::getNumber(item, name, value);
  return value;
}

// True when the attribute is missing or holds a plain decimal number of
// 32 bits. A stream reads "0x10" as 0 and gives up on 4294967296, which
// both read back as 0: no version at all.
bool isPlainNumberOrAbsent(DOMNode* item, const char* name) {
  std::string text;
  if (!pmdom::getAttribute(item, name, text)) return true;
  if (text.empty() || text.size() > 10) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return std::stoull(text) <= 0xFFFFFFFFull;
}

// Package parameters know the first four steps; anything else is 1.
pmLibPackageStep paramStep(const std::string& text) {
  if (text == pmPackageConf::s_pszInitialParamsAttrib) return cPMLIB_STEP_INITIALPARAMS;
  if (text == pmPackageConf::s_pszBeforeCopyAttrib) return cPMLIB_STEP_BEFORECOPY;
  if (text == pmPackageConf::s_pszCopyFilesAttrib) return cPMLIB_STEP_COPYFILES;
  if (text == pmPackageConf::s_pszPostCopyAttrib) return cPMLIB_STEP_POSTCOPY;
  return cPMLIB_STEP_INITIALPARAMS;
}

// Actions know all five steps; anything else is no step.
pmLibPackageStep execStep(const std::string& text) {
  if (text == pmPackageConf::s_pszInitialParamsAttrib) return cPMLIB_STEP_INITIALPARAMS;
  if (text == pmPackageConf::s_pszBeforeCopyAttrib) return cPMLIB_STEP_BEFORECOPY;
  if (text == pmPackageConf::s_pszCopyFilesAttrib) return cPMLIB_STEP_COPYFILES;
  if (text == pmPackageConf::s_pszPostCopyAttrib) return cPMLIB_STEP_POSTCOPY;
  if (text == kFinalParams) return cPMLIB_STEP_FINALPARAMS;
  return cPMLIB_STEP_NONE;
}

const char* stepKeyword(pmLibPackageStep step) {
  switch (step) {
    case cPMLIB_STEP_INITIALPARAMS: return pmPackageConf::s_pszInitialParamsAttrib;
    case cPMLIB_STEP_BEFORECOPY: return pmPackageConf::s_pszBeforeCopyAttrib;
    case cPMLIB_STEP_COPYFILES: return pmPackageConf::s_pszCopyFilesAttrib;
    case cPMLIB_STEP_POSTCOPY: return pmPackageConf::s_pszPostCopyAttrib;
    case cPMLIB_STEP_FINALPARAMS: return kFinalParams;
    default: return "";
  }
}

pmLibParamType paramType(const std::string& text) {
  if (pmdom::equalsNoCase(text, pmPackageConf::s_pszDirAttrib)) return cPMLIB_PARAM_DIR;
  if (pmdom::equalsNoCase(text, pmPackageConf::s_pszPortAttrib)) return cPMLIB_PARAM_PORT;
  return cPMLIB_PARAM_VALUE;
}

pmPackageConfParam::eFixedValueType fixedValue(const std::string& text) {
  if (pmdom::equalsNoCase(text, pmPackageConf::s_pszOsProgramDirAttrib))
    return pmPackageConfParam::cFIXED_OSPROGRAMDIR;
  if (pmdom::equalsNoCase(text, pmPackageConf::s_pszOsDataDirAttrib))
    return pmPackageConfParam::cFIXED_OSDATADIR;
  if (pmdom::equalsNoCase(text, pmPackageConf::s_pszOsHostNameAttrib))
    return pmPackageConfParam::cFIXED_OSHOSTNAME;
  if (pmdom::equalsNoCase(text, pmPackageConf::s_pszOsDomainAttrib))
    return pmPackageConfParam::cFIXED_OSDOMAIN;
  return pmPackageConfParam::cFIXED_NONE;
}

const char* fixedValueKeyword(pmPackageConfParam::eFixedValueType type) {
  switch (type) {
    case pmPackageConfParam::cFIXED_OSPROGRAMDIR: return pmPackageConf::s_pszOsProgramDirAttrib;
    case pmPackageConfParam::cFIXED_OSDATADIR: return pmPackageConf::s_pszOsDataDirAttrib;
    case pmPackageConfParam::cFIXED_OSHOSTNAME: return pmPackageConf::s_pszOsHostNameAttrib;
    case pmPackageConfParam::cFIXED_OSDOMAIN: return pmPackageConf::s_pszOsDomainAttrib;
    default: return "";
  }
}

// Command-line parameters compare their type exactly.
pmPackageConfExecParam::eType execParamType(const std::string& text) {
  if (text == pmPackageConf::s_pszDirAttrib) return pmPackageConfExecParam::cTYPE_DIR;
  if (text == pmPackageConf::s_pszPortAttrib || text == pmPackageConf::s_pszValueAttrib)
    return pmPackageConfExecParam::cTYPE_PARAM;
  return pmPackageConfExecParam::cTYPE_VALUE;
}

std::string asciiLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}


}  // namespace

// ---- reading ---------------------------------------------------------------

unsigned pmPackageConf::parse(const char* path, pmPackageConf& conf, bool confineIncludes,
                              std::string* includeFailure) {
  TAVI_TRACE(trc, "pmPackageConf", "parse");
  pmdom::readOptions options;
  options.confineIncludes = confineIncludes;
  options.includeFailure = includeFailure;
  return pmdom::readFile(path, s_pszPMConfTag, options,
                         [&conf](DOMDocument* document) { return parse(document, conf); });
}

unsigned pmPackageConf::parseWritten(const char* path, pmPackageConf& conf,
                                     std::string& failure) {
  TAVI_TRACE(trc, "pmPackageConf", "parseWritten");
  std::string includeFailure, parseFailure;
  pmdom::readOptions options;
  options.confineIncludes = false;  // the publisher names this file
  options.recordPlaces = true;
  options.includeFailure = &includeFailure;
  options.parseFailure = &parseFailure;
  const unsigned rc = pmdom::readFile(path, s_pszPMConfTag, options, [&conf](DOMDocument* document) {
    const unsigned parsed = parse(document, conf);
    if (parsed == 0) findStrayElements(pmdom::findRoot(document, s_pszPMConfTag), conf);
    return parsed;
  });
  failure = !includeFailure.empty() ? includeFailure : parseFailure;
  return rc;
}

unsigned pmPackageConf::parse(DOMDocument* document, pmPackageConf& conf) {
  DOMElement* root = pmdom::findRoot(document, s_pszPMConfTag);
  if (root == nullptr) return kFailed;
  unsigned rc = 0;
  for (DOMNode* child = root->getFirstChild(); child; child = child->getNextSibling()) {
    if (pmdom::isElement(child, s_pszProductTag))
      rc |= parseProduct(child, conf);
    else if (pmdom::isElement(child, s_pszDependenciesTag))
      rc |= parseDependencies(child, conf);
    else if (pmdom::isElement(child, s_pszParamsTag))
      rc |= parseParams(child, conf);
    else if (pmdom::isElement(child, s_pszDirectoriesTag))
      rc |= parseDirectories(child, conf);
    else if (pmdom::isElement(child, s_pszFilesTag))
      rc |= parseFiles(child, conf);
    else if (pmdom::isElement(child, s_pszFoldersTag))
      rc |= parseFolders(child, conf);
    else if (pmdom::isElement(child, s_pszActionsTag))
      rc |= parseActions(child, conf);
  }
  return rc;
}

// Every PRODUCT sets the whole identity; a number that cannot be read keeps
// the value of an earlier VERSION of the same PRODUCT.
unsigned pmPackageConf::parseProduct(DOMNode* product, pmPackageConf& conf) {
  std::string name, platform, configuration, text;
  unsigned version = 0, release = 0, build = 0;
  for (DOMNode* child = product->getFirstChild(); child; child = child->getNextSibling()) {
    if (pmdom::isElement(child, s_pszNameTag)) {
      if (pmdom::getAttribute(child, s_pszIdAttrib, text)) name = text;
    } else if (pmdom::isElement(child, s_pszPlatformTag)) {
      if (pmdom::getAttribute(child, s_pszIdAttrib, text)) platform = text;
    } else if (pmdom::isElement(child, s_pszConfigurationTag)) {
      if (pmdom::getAttribute(child, s_pszIdAttrib, text)) configuration = text;
    } else if (pmdom::isElement(child, s_pszVersionTag)) {
      for (const char* attrib : {s_pszVerAttrib, s_pszRelAttrib, s_pszBuildAttrib}) {
        if (isPlainNumberOrAbsent(child, attrib)) continue;
        pmdom::getAttribute(child, attrib, text);
        conf.m_MalformedVersion.emplace_back(std::string(s_pszVersionTag) + " " + attrib, text);
      }
      pmdom::getNumber(child, s_pszVerAttrib, version);
      pmdom::getNumber(child, s_pszRelAttrib, release);
      pmdom::getNumber(child, s_pszBuildAttrib, build);
    }
  }
  conf.setProduct(name.c_str(), platform.c_str(), configuration.c_str(), version, release, build);
  return 0;
}

namespace {

typedef unsigned (*tItemReader)(DOMNode*, pmPackageConf&);

unsigned parseSection(DOMNode* section, const char* itemName, tItemReader reader,
                      pmPackageConf& conf) {
  unsigned rc = 0;
  for (DOMNode* child = section->getFirstChild(); child; child = child->getNextSibling())
    if (pmdom::isElement(child, itemName)) rc = reader(child, conf);
  return rc;
}

}  // namespace

unsigned pmPackageConf::parseDependencies(DOMNode* section, pmPackageConf& conf) {
  return parseSection(section, s_pszDependencyTag, &pmPackageConf::parseDependency, conf);
}

unsigned pmPackageConf::parseParams(DOMNode* section, pmPackageConf& conf) {
  return parseSection(section, s_pszParamTag, &pmPackageConf::parseParam, conf);
}

unsigned pmPackageConf::parseDirectories(DOMNode* section, pmPackageConf& conf) {
  return parseSection(section, s_pszDirectoryTag, &pmPackageConf::parseDirectory, conf);
}

unsigned pmPackageConf::parseFiles(DOMNode* section, pmPackageConf& conf) {
  // The list is sized once: grown by doubling, it would hold twice the
  // room for a moment while the whole document is still in memory.
  size_t count = conf.getNoOfFiles();
  for (DOMNode* child = section->getFirstChild(); child; child = child->getNextSibling())
    if (child->getNodeType() == DOMNode::ELEMENT_NODE) ++count;
  conf.reserveFiles(count);
  return parseSection(section, s_pszFileTag, &pmPackageConf::parseFile, conf);
}

unsigned pmPackageConf::parseDependency(DOMNode* item, pmPackageConf& conf) {
  std::string id, type;
  if (!pmdom::getAttribute(item, s_pszIdAttrib, id)) return 0;
  pmdom::getAttribute(item, s_pszTypeAttrib, type);
  const pmPackageConfDep::eDepType depType = pmdom::equalsNoCase(type, s_pszInstallerAttrib)
                                                 ? pmPackageConfDep::cDEP_INSTALLER
                                                 : pmPackageConfDep::cDEP_PACKAGE;
  const bool readable = isPlainNumberOrAbsent(item, s_pszVerAttrib) &&
                        isPlainNumberOrAbsent(item, s_pszRelAttrib) &&
                        isPlainNumberOrAbsent(item, s_pszBuildAttrib);
  conf.addDep(pmPackageConfDep(depType, id.c_str(), readNumberOrZero(item, s_pszVerAttrib),
                               readNumberOrZero(item, s_pszRelAttrib),
                               readNumberOrZero(item, s_pszBuildAttrib), readable));
  return 0;
}

unsigned pmPackageConf::parseParam(DOMNode* item, pmPackageConf& conf) {
  std::string id, type, fixed, step, value, modifiable;
  if (!pmdom::getAttribute(item, s_pszIdAttrib, id)) return 0;
  if (!pmdom::getAttribute(item, s_pszTypeAttrib, type)) return 0;
  pmdom::getAttribute(item, s_pszFixedValueAttrib, fixed);
  pmdom::getAttribute(item, s_pszStepAttrib, step);
  pmdom::getAttribute(item, s_pszValueAttrib, value);
  pmdom::getAttribute(item, s_pszIsModifyableAttrib, modifiable);
  tavi::pal::palLanguTexts texts;
  parseTexts(item, &texts);
  conf.addParam(pmPackageConfParam(id.c_str(), paramType(type), fixedValue(fixed),
                                   paramStep(step), value.c_str(),
                                   !pmdom::equalsNoCase(modifiable, s_pszNoValue), texts));
  return 0;
}

unsigned pmPackageConf::parseDirectory(DOMNode* item, pmPackageConf& conf) {
  std::string id, parent, dir, type;
  if (!pmdom::getAttribute(item, s_pszIdAttrib, id) ||
      !pmdom::getAttribute(item, s_pszParentAttrib, parent) ||
      !pmdom::getAttribute(item, s_pszDirAttrib, dir))
    return 0;
  pmdom::getAttribute(item, s_pszTypeAttrib, type);
  const pmPackageConfDir::eParentValueType parentType =
      pmdom::equalsNoCase(type, s_pszDirAttrib) ? pmPackageConfDir::cPARENT_DIR
                                                : pmPackageConfDir::cPARENT_PARAM;
  conf.addDir(pmPackageConfDir(id.c_str(), parent.c_str(), parentType, dir.c_str()));
  return 0;
}

unsigned pmPackageConf::parseFile(DOMNode* item, pmPackageConf& conf) {
  std::string source, target, storageRef;
  if (!pmdom::getAttribute(item, s_pszSourceAttrib, source) ||
      !pmdom::getAttribute(item, s_pszTargetAttrib, target))
    return 0;
  const unsigned crc = readNumberOrZero(item, s_pszCrcAttrib);
  const long long size = readFileSize(item);
  pmdom::getAttribute(item, s_pszStorageRefAttrib, storageRef);
  pmPackageConfFile file(source.c_str(), target.c_str(), crc, size, storageRef.c_str());
  std::string given;
  file.setGiven(pmdom::getAttribute(item, s_pszCrcAttrib, given),
                pmdom::getAttribute(item, s_pszFileSizeAttrib, given));
  conf.addFile(file);
  return 0;
}

unsigned pmPackageConf::parseFolders(DOMNode* section, pmPackageConf& conf) {
  conf.recordFolders();
  std::string path;
  for (DOMNode* item = section->getFirstChild(); item; item = item->getNextSibling())
    if (pmdom::isElement(item, s_pszFolderTag) && pmdom::getAttribute(item, s_pszPathAttrib, path) &&
        !path.empty())
      conf.addFolder(path);
  return 0;
}

unsigned pmPackageConf::parseActions(DOMNode* actions, pmPackageConf& conf) {
  unsigned rc = 0;
  for (DOMNode* child = actions->getFirstChild(); child; child = child->getNextSibling()) {
    if (pmdom::isElement(child, s_pszInstallTag))
      rc = parseInstall(child, conf);
    else if (pmdom::isElement(child, s_pszRepairTag))
      rc = parseRepair(child, conf);
    else if (pmdom::isElement(child, s_pszUpdateTag))
      rc = parseUpdate(child, conf);
    else if (pmdom::isElement(child, s_pszRemoveTag))
      rc = parseRemove(child, conf);
  }
  return rc;
}

unsigned pmPackageConf::parseOperation(DOMNode* element, pmPackageConf& conf,
                                       int (pmPackageConf::*setExecs)(const tExecList&)) {
  tExecList execs;
  const unsigned rc = parseExecs(element, execs);
  if (rc == 0) (conf.*setExecs)(execs);
  return rc;
}

unsigned pmPackageConf::parseInstall(DOMNode* element, pmPackageConf& conf) {
  return parseOperation(element, conf, &pmPackageConf::setInstallExecs);
}

unsigned pmPackageConf::parseUpdate(DOMNode* element, pmPackageConf& conf) {
  return parseOperation(element, conf, &pmPackageConf::setUpdateExecs);
}

unsigned pmPackageConf::parseRepair(DOMNode* element, pmPackageConf& conf) {
  return parseOperation(element, conf, &pmPackageConf::setRepairExecs);
}

unsigned pmPackageConf::parseRemove(DOMNode* element, pmPackageConf& conf) {
  return parseOperation(element, conf, &pmPackageConf::setRemoveExecs);
}

unsigned pmPackageConf::parseExecs(DOMNode* element, tExecList& execs) {
  for (DOMNode* child = element->getFirstChild(); child; child = child->getNextSibling()) {
    if (!pmdom::isElement(child, s_pszExecTag)) continue;
    std::string dir, file, step, ignore;
    pmdom::getAttribute(child, s_pszDirAttrib, dir);
    pmdom::getAttribute(child, s_pszFileAttrib, file);
    pmdom::getAttribute(child, s_pszStepAttrib, step);
    pmdom::getAttribute(child, s_pszIgnoreAttrib, ignore);
    pmPackageConfExec action(dir.c_str(), file.c_str(), execStep(step), ignore.c_str());
    parseExecParams(child, action);
    execs.push_back(action);
  }
  return 0;
}

unsigned pmPackageConf::parseExecParams(DOMNode* exec, pmPackageConfExec& action) {
  for (DOMNode* child = exec->getFirstChild(); child; child = child->getNextSibling()) {
    if (pmdom::isElement(child, s_pszParamTag)) {
      std::string cmd, opt, type, value, append;
      pmdom::getAttribute(child, s_pszCmdAttrib, cmd);
      pmdom::getAttribute(child, s_pszOptAttrib, opt);
      pmdom::getAttribute(child, s_pszTypeAttrib, type);
      pmdom::getAttribute(child, s_pszValueAttrib, value);
      pmdom::getAttribute(child, s_pszAppendAttrib, append);
      action.add(pmPackageConfExecParam(cmd.c_str(), opt.c_str(), execParamType(type),
                                        value.c_str(), append.c_str()));
    } else if (pmdom::isElement(child, s_pszTextsTag)) {
      parseText(child, &action.getLanguTexts());
    }
  }
  return 0;
}

unsigned pmPackageConf::parseTexts(DOMNode* parent, tavi::pal::palLanguTexts* texts) {
  for (DOMNode* child = parent->getFirstChild(); child; child = child->getNextSibling())
    if (pmdom::isElement(child, s_pszTextsTag)) parseText(child, texts);
  return 1;
}

// Languages are lower-cased by ASCII rules, whatever the process locale.
unsigned pmPackageConf::parseText(DOMNode* textsElement, tavi::pal::palLanguTexts* texts) {
  for (DOMNode* child = textsElement->getFirstChild(); child; child = child->getNextSibling()) {
    const bool isShort = pmdom::isElement(child, s_pszShortTextAttrib);
    if (!isShort && !pmdom::isElement(child, s_pszLongTextAttrib)) continue;
    std::string language;
    pmdom::getAttribute(child, s_pszIdAttrib, language);
    language = asciiLower(language);
    const std::string text = pmdom::firstChildValue(child);
    if (isShort)
      texts->setText(language.c_str(), text.c_str());
    else
      texts->setLongText(language.c_str(), text.c_str());
  }
  return 1;
}

// ---- the elements a configuration has ------------------------------------

namespace {

// One element of the format and the elements it holds. The packages and
// entries already written are read leniently; only a publisher's
// configuration is held against this.
struct tElementKind {
  const char* name;
  std::vector<const tElementKind*> children;
};

const tElementKind* configurationKind() {
  typedef pmPackageConf C;
  static const tElementKind name{C::s_pszNameTag, {}}, platform{C::s_pszPlatformTag, {}},
      configuration{C::s_pszConfigurationTag, {}}, version{C::s_pszVersionTag, {}},
      product{C::s_pszProductTag, {&name, &platform, &configuration, &version}},
      dependency{C::s_pszDependencyTag, {}}, dependencies{C::s_pszDependenciesTag, {&dependency}},
      shortText{C::s_pszShortTextAttrib, {}}, longText{C::s_pszLongTextAttrib, {}},
      texts{C::s_pszTextsTag, {&shortText, &longText}}, param{C::s_pszParamTag, {&texts}},
      params{C::s_pszParamsTag, {&param}}, directory{C::s_pszDirectoryTag, {}},
      directories{C::s_pszDirectoriesTag, {&directory}}, file{C::s_pszFileTag, {}},
      files{C::s_pszFilesTag, {&file}}, execParam{C::s_pszParamTag, {}},
      exec{C::s_pszExecTag, {&texts, &execParam}}, install{C::s_pszInstallTag, {&exec}},
      repair{C::s_pszRepairTag, {&exec}}, update{C::s_pszUpdateTag, {&exec}},
      remove{C::s_pszRemoveTag, {&exec}},
      actions{C::s_pszActionsTag, {&install, &repair, &update, &remove}},
      root{C::s_pszPMConfTag,
           {&product, &dependencies, &params, &directories, &files, &actions}};
  return &root;
}

}  // namespace

// The walk descends only into known elements, so it goes no deeper than
// the format does.
void pmPackageConf::findStrayElements(DOMNode* root, pmPackageConf& conf) {
  struct walker {
    pmPackageConf& conf;
    void walk(DOMNode* element, const tElementKind& kind, const std::string& path) {
      for (DOMNode* child = element->getFirstChild(); child; child = child->getNextSibling()) {
        if (child->getNodeType() != DOMNode::ELEMENT_NODE) continue;
        const tElementKind* found = nullptr;
        for (const tElementKind* known : kind.children)
          if (pmdom::isElement(child, known->name)) found = known;
        if (found != nullptr) {
          walk(child, *found, path == s_pszPMConfTag ? found->name : path + " " + found->name);
          continue;
        }
        tStrayElement stray;
        stray.parent = path;
        tavi::pal::safeXMLCHToTSTR(child->getNodeName(), stray.name);
        const tavi::pal::xmlPlace* place = tavi::pal::xmlPlaceOf(child);
        stray.line = place != nullptr ? place->line : 0;
        if (place != nullptr) stray.file = *place->file;
        for (const tElementKind* known : kind.children)
          stray.allowed += (stray.allowed.empty() ? "" : ", ") + std::string(known->name);
        conf.m_StrayElements.push_back(stray);
      }
    }
  } w{conf};
  if (root != nullptr) w.walk(root, *configurationKind(), s_pszPMConfTag);
}

// ---- writing ---------------------------------------------------------------

namespace {

typedef tavi::pal::xmlStreamWriter tWriter;

// An element with its attributes, closed at once.
void emptyElement(tWriter& out, const char* name,
                  std::initializer_list<std::pair<const char*, std::string>> attributes) {
  out.open(name);
  for (const auto& attribute : attributes) out.attribute(attribute.first, attribute.second);
  out.close();
}

void writeVersion(tWriter& out, unsigned version, unsigned release, unsigned build) {
  out.attribute(pmPackageConf::s_pszVerAttrib, std::to_string(version));
  out.attribute(pmPackageConf::s_pszRelAttrib, std::to_string(release));
  out.attribute(pmPackageConf::s_pszBuildAttrib, std::to_string(build));
}

// The files of an entry written from several lists, merged as a copy of
// the first takes in the files of each other in turn: a file whose path an
// earlier one has is left out; a file that goes in brings the directories
// its own list gives it, up its chain, that none before has.
class mergedFiles {
 public:
  mergedFiles(const pmPackageConf& head, const pmPackageConf::tFileLists& lists)
      : m_Head(head), m_Lists(lists) {}

  // Calls take(file) for each file that goes in, and brings(dir) for each
  // directory its list adds, in the order a merge adds them.
  template <class Take, class Brings>
  void walk(Take take, Brings brings) const {
    std::unordered_set<std::string_view> sources, dirs;
    for (const pmPackageConf::tFileList& list : m_Lists) {
      const size_t count = list.files ? list.files->size() : list.conf->getNoOfFiles();
      sources.reserve(sources.size() + count);
      const bool first = &list == &m_Lists.front();
      for (size_t i = 0; i < count; ++i) {
        const pmPackageConfFile* file = list.files ? (*list.files)[i] : list.conf->getFile(i);
        if (!sources.insert(file->getSource()).second && !first) continue;
        take(*file);
        if (first) continue;
        for (const pmPackageConfDir* dir = list.conf->lookupDir(file->getTargetDir());
             dir != nullptr && m_Head.lookupDir(dir->getId()) == nullptr &&
             dirs.insert(dir->getId()).second;
             dir = dir->getParentValueType() == pmPackageConfDir::cPARENT_DIR
                       ? list.conf->lookupDir(dir->getParentValue())
                       : nullptr)
          brings(*dir);
      }
    }
  }

 private:
  const pmPackageConf& m_Head;
  const pmPackageConf::tFileLists& m_Lists;
};

}  // namespace

unsigned pmPackageConf::write(const char* path) const { return writeDocument(path, false, nullptr); }

unsigned pmPackageConf::writeFiles(const char* path) const {
  return writeDocument(path, true, nullptr);
}

unsigned pmPackageConf::writeMerged(const char* path, const tFileLists& lists) const {
  return writeDocument(path, false, &lists);
}

// A text that is not UTF-8 or cannot be carried fails the write and leaves
// the file at path as it was; so does a failing write, whose OS error is
// returned. The document is streamed, never built: an entry of many
// thousand files costs no tree of them.
unsigned pmPackageConf::writeDocument(const char* path, bool filesOnly,
                                      const tFileLists* lists) const {
  TAVI_TRACE(trc, "pmPackageConf", filesOnly ? "writeFiles" : "write");
  // Held for the write itself, so a caller without a use of its own is safe.
  tavi::pal::xmlPlatformUse platform;
  if (!platform.held()) return kFailed;
  const int rc = tavi::pal::xmlWriteStream(
      path, [&](tWriter& out) { return writeBody(out, filesOnly, lists); });
  if (rc == 0) return 0;
  const int err = errno;
  trc << tavi::pal::trace::error << "Writing " << (path ? path : "") << " failed";
  trc.insertEndSection();
  return err > 0 ? static_cast<unsigned>(err) : kFailed;
}

unsigned pmPackageConf::writeFiles(int fd) const { return writeDocument(fd, true, nullptr); }

unsigned pmPackageConf::writeDocument(int fd, bool filesOnly, const tFileLists* lists) const {
  TAVI_TRACE(trc, "pmPackageConf", "writeFiles");
  tavi::pal::xmlPlatformUse platform;
  if (!platform.held()) return kFailed;
  const int rc = tavi::pal::xmlWriteStreamTo(
      fd, [&](tWriter& out) { return writeBody(out, filesOnly, lists); });
  return rc > 0 ? static_cast<unsigned>(rc) : rc == 0 ? 0 : kFailed;
}

bool pmPackageConf::writeBody(tWriter& out, bool filesOnly, const tFileLists* lists) const {
  out.open(s_pszPMConfTag);
  out.attribute(s_pszVersionAttrib, "1.0");
  if (filesOnly)
    writeFileItems(out, m_Files, nullptr);
  else
    writeSections(out, lists);
  out.close();
  return !out.failed();
}

void pmPackageConf::writeSections(tWriter& out, const tFileLists* lists) const {
  writeProduct(out);
  writeDependencies(out);
  writeParams(out);
  std::vector<const pmPackageConfDir*> broughtDirs;
  if (lists != nullptr)
    mergedFiles(*this, *lists)
        .walk([](const pmPackageConfFile&) {},
              [&](const pmPackageConfDir& dir) { broughtDirs.push_back(&dir); });
  writeDirectories(out, broughtDirs);
  out.open(s_pszFilesTag);
  writeFileItems(out, m_Files, lists);
  out.close();
  writeFolders(out, lists);
  writeActions(out);
}

void pmPackageConf::writeFolders(tWriter& out, const tFileLists* lists) const {
  if (!m_RecordsFolders) return;
  out.open(s_pszFoldersTag);
  if (lists == nullptr) {
    for (const std::string& path : m_Folders) emptyElement(out, s_pszFolderTag, {{s_pszPathAttrib, path}});
  } else {
    std::unordered_set<std::string_view> seen;
    for (const tFileList& list : *lists)
      for (const std::string& path : list.conf->getFolders())
        if (seen.insert(path).second) emptyElement(out, s_pszFolderTag, {{s_pszPathAttrib, path}});
  }
  out.close();
}

void pmPackageConf::writeProduct(tWriter& out) const {
  out.open(s_pszProductTag);
  emptyElement(out, s_pszNameTag, {{s_pszIdAttrib, m_ProductName}});
  emptyElement(out, s_pszPlatformTag, {{s_pszIdAttrib, m_Platform}});
  emptyElement(out, s_pszConfigurationTag, {{s_pszIdAttrib, m_Configuration}});
  out.open(s_pszVersionTag);
  writeVersion(out, m_Version, m_Release, m_Build);
  out.close();
  out.close();
}

void pmPackageConf::writeDependencies(tWriter& out) const {
  out.open(s_pszDependenciesTag);
  for (size_t i = 0; i < m_Deps.size(); ++i) {
    const pmPackageConfDep& dep = m_Deps[i];
    out.open(s_pszDependencyTag);
    out.attribute(s_pszIdAttrib, dep.getId());
    out.attribute(s_pszTypeAttrib,
                  dep.getType() == pmPackageConfDep::cDEP_INSTALLER ? s_pszInstallerAttrib : "");
    unsigned version = 0, release = 0, build = 0;
    dep.getVersion(&version, &release, &build);
    writeVersion(out, version, release, build);
    out.close();
  }
  out.close();
}

// STEP and ISMODIFYABLE are written so that a parameter reads back as it
// was. Only the steps a parameter can be read with have a keyword; others
// are left out and read back as the first step.
void pmPackageConf::writeParams(tWriter& out) const {
  out.open(s_pszParamsTag);
  for (size_t i = 0; i < m_Params.size(); ++i) {
    const pmPackageConfParam& param = m_Params[i];
    out.open(s_pszParamTag);
    out.attribute(s_pszIdAttrib, param.getId());
    const pmLibParamType type = param.getParamType();
    out.attribute(s_pszTypeAttrib, type == cPMLIB_PARAM_DIR    ? s_pszDirAttrib
                                   : type == cPMLIB_PARAM_PORT ? s_pszPortAttrib
                                                               : "");
    out.attribute(s_pszFixedValueAttrib, fixedValueKeyword(param.getFixedValueType()));
    out.attribute(s_pszValueAttrib, param.getValue());
    if (param.getStep() >= cPMLIB_STEP_INITIALPARAMS && param.getStep() <= cPMLIB_STEP_POSTCOPY)
      out.attribute(s_pszStepAttrib, stepKeyword(param.getStep()));
    out.attribute(s_pszIsModifyableAttrib, param.isModifyable() ? kYesValue : s_pszNoValue);
    writeTexts(out, param.getLanguTexts());
    out.close();
  }
  out.close();
}

void pmPackageConf::writeDirectories(tWriter& out,
                                     const std::vector<const pmPackageConfDir*>& brought) const {
  out.open(s_pszDirectoriesTag);
  auto item = [&](const pmPackageConfDir& dir) {
    const pmPackageConfDir::eParentValueType type = dir.getParentValueType();
    emptyElement(out, s_pszDirectoryTag,
                 {{s_pszIdAttrib, dir.getId()},
                  {s_pszParentAttrib, dir.getParentValue()},
                  {s_pszTypeAttrib, type == pmPackageConfDir::cPARENT_PARAM ? kParamParentType
                                    : type == pmPackageConfDir::cPARENT_DIR ? s_pszDirAttrib
                                                                            : ""},
                  {s_pszDirAttrib, dir.getDir()}});
  };
  for (size_t i = 0; i < m_Dirs.size(); ++i) item(m_Dirs[i]);
  for (const pmPackageConfDir* dir : brought) item(*dir);
  out.close();
}

void pmPackageConf::writeFileItems(tWriter& out,
                                   const tavi::pal::vectorIndex<pmPackageConfFile>& own,
                                   const tFileLists* lists) {
  auto item = [&](const pmPackageConfFile& file) {
    emptyElement(out, s_pszFileTag,
                 {{s_pszSourceAttrib, file.getSource()},
                  {s_pszTargetAttrib, file.getTargetDir()},
                  {s_pszCrcAttrib, std::to_string(file.getCRC())},
                  {s_pszFileSizeAttrib, std::to_string(file.getFileSize())},
                  {s_pszStorageRefAttrib, file.getStorageRef()}});
  };
  if (lists == nullptr) {
    for (size_t i = 0; i < own.size(); ++i) item(own[i]);
    return;
  }
  // The head itself stands for no file list here: only the lists do.
  pmPackageConf none;
  mergedFiles(none, *lists).walk(item, [](const pmPackageConfDir&) {});
}

void pmPackageConf::writeActions(tWriter& out) const {
  out.open(s_pszActionsTag);
  writeActions(out, s_pszInstallTag, m_InstallExecs);
  writeActions(out, s_pszRepairTag, m_RepairExecs);
  writeActions(out, s_pszUpdateTag, m_UpdateExecs);
  writeActions(out, s_pszRemoveTag, m_RemoveExecs);
  out.close();
}

void pmPackageConf::writeActions(tWriter& out, const char* operation, const tExecList& execs) {
  out.open(operation);
  for (const pmPackageConfExec& action : execs) {
    out.open(s_pszExecTag);
    out.attribute(s_pszDirAttrib, action.getDir());
    out.attribute(s_pszFileAttrib, action.getExecFile());
    out.attribute(s_pszStepAttrib, stepKeyword(action.getStep()));
    std::string ignore;
    action.getIgnoreCodes(ignore);
    out.attribute(s_pszIgnoreAttrib, ignore);
    writeTexts(out, action.getLanguTexts());
    writeActionParams(out, action);
    out.close();
  }
  out.close();
}

void pmPackageConf::writeActionParams(tWriter& out, const pmPackageConfExec& action) {
  for (size_t i = 0; i < action.size(); ++i) {
    const pmPackageConfExecParam* param = action.get(i);
    const pmPackageConfExecParam::eType type = param->getType();
    emptyElement(out, s_pszParamTag,
                 {{s_pszCmdAttrib, param->getCmd()},
                  {s_pszOptAttrib, param->getOpt()},
                  {s_pszTypeAttrib, type == pmPackageConfExecParam::cTYPE_DIR     ? s_pszDirAttrib
                                    : type == pmPackageConfExecParam::cTYPE_PARAM ? s_pszValueAttrib
                                                                                  : ""},
                  {s_pszValueAttrib, param->getValue()},
                  {s_pszAppendAttrib, param->getAppend()}});
  }
}

void pmPackageConf::writeTexts(tWriter& out, const tavi::pal::palLanguTexts& texts) {
  out.open(s_pszTextsTag);
  for (const auto& entry : texts.getTexts()) {
    out.open(s_pszShortTextAttrib);
    out.attribute(s_pszIdAttrib, entry.first);
    out.text(entry.second);
    out.close();
  }
  for (const auto& entry : texts.getLongTexts()) {
    out.open(s_pszLongTextAttrib);
    out.attribute(s_pszIdAttrib, entry.first);
    out.text(entry.second);
    out.close();
  }
  out.close();
}
