#include "pmmessage.h"

#include <netdb.h>
#include <string.h>
#include <sys/stat.h>

#include <cstring>
#include <sstream>
#include <string>

#include "pal/httperror.h"
#include "pal/palutils.h"
#include "pal/xmlinstance.h"
#include "pal/xmlwriter.h"

namespace {

struct tMessageId {
  const char* m_Id;
  unsigned m_Type;
};

// Every identifier the library sends, with its one fixed type.
const tMessageId s_Messages[] = {
    {"CertValErr", 1},
    {"CopyingFiles", 1},
    {"CreateRootCA", 1},
    {"CreateRootCAFailed", 4},
    {"CreateRootCAKey", 1},
    {"CreateRootCAKeyFailed", 4},
    {"CreateServerCert", 1},
    {"CreateServerCertByReq", 1},
    {"CreateServerCertByReqFailed", 4},
    {"CreateServerCertFailed", 4},
    {"CreateServerCertKey", 1},
    {"CreateServerCertKeyFailed", 4},
    {"CreatingPackage", 1},
    {"CreatingPackageSuccess", 8},
    {"CurrentVersionDetermined", 1},
    {"DeterminationLocalHostFailed", 4},
    {"DeterminingLocalHost", 1},
    {"DownloadingPackage", 1},
    {"DownloadingRepo", 1},
    {"ErrorCopyingFile", 4},
    {"ErrorCreatingArchive", 4},
    {"ErrorCreatingBuildDir", 4},
    {"ErrorCreatingCRC", 4},
    {"ErrorCreatingDBDir", 4},
    {"ErrorCreatingPackage", 4},
    {"ErrorCreatingTarget", 4},
    {"ErrorCreatingTargetDir", 4},
    {"ErrorCreatingTempDir", 4},
    {"ErrorDatabaseLocked", 4},
    {"ErrorDownloadingPackage", 4},
    {"ErrorDownloadingRepo", 4},
    {"ErrorExecutingFile", 4},
    {"ErrorExtractingPackage", 4},
    {"ErrorInstallingPackage", 4},
    {"ErrorLoadingCA", 4},
    {"ErrorLookupDir", 4},
    {"ErrorParsingConfFile", 4},
    {"ErrorPatchingPackage", 4},
    {"ErrorRemovingDir", 2},
    {"ErrorRemovingPackage", 4},
    {"ErrorRemovingTempDir", 2},
    {"ErrorRemovingInstallInfo", 4},
    {"ErrorRepairingPackage", 4},
    {"ErrorRetrievingVar", 4},
    {"ErrorScanDBDir", 4},
    {"ErrorScanRepoDir", 4},
    // A folder, file or link on the way that another user controls:
    // path, why ("owned by uid 65534", "a link owned by uid 65534", ...).
    {"ErrorUntrustedPath", 4},
    {"ErrorUpdateIncomplete", 4},
    {"ErrorUpdatingPackage", 4},
    {"ErrorWritingTarget", 4},
    {"ErroronousExecution", 4},
    {"ExtractingPackage", 1},
    {"GenerateDHKey", 1},
    {"GenerateDHKeyFailed", 4},
    {"IgnoreErroronousExecution", 8},
    {"InstalledVersionDetermined", 1},
    {"InstallerVersionInsufficient", 4},
    {"InstallingPackage", 1},
    {"InstallingPackageSuccess", 8},
    {"LoadCertReq", 1},
    {"LoadCertReqFailed", 4},
    {"LoadRootCA", 1},
    {"LoadRootCAFailed", 4},
    {"LoadRootCAKey", 1},
    {"LoadRootCAKeyFailed", 4},
    {"NoPackageVersionFound", 4},
    {"PackageAlreadyInstalled", 4},
    {"PackageInfo", 1},
    {"PackageInstalledNewer", 4},
    {"PackageInstalledNewerStr", 4},
    {"PackageInstalledNoMatch", 4},
    {"PackageNameMismatch", 4},
    {"PackageNotInstalled", 4},
    {"PackageStep", 1},
    {"ParsingPackageConfig", 1},
    {"PatchingPackageSuccess", 8},
    {"PepairingPackageSuccess", 8},
    {"ProxyTextRefused", 4},
    {"RemovingPackage", 1},
    {"RemovingPackageSuccess", 8},
    {"RepairingPackage", 1},
    {"RetrievingPackage", 1},
    {"RetrievingRepo", 1},
    {"SaveDHKey", 1},
    {"SaveDHKeyFailed", 4},
    {"SaveRootCA", 1},
    {"SaveRootCAFailed", 4},
    {"SaveRootCAKeyFailed", 4},
    {"SaveServerCert", 1},
    {"SaveServerCertFailed", 4},
    {"SaveServerCertKey", 1},
    {"SaveServerCertKeyFailed", 4},
    {"ScaningFiles", 1},
    {"ScaningRepo", 1},
    {"ScanningInstalled", 1},
    {"ServerAuthorization", 1},
    {"SignRootCA", 1},
    {"SignRootCAFailed", 4},
    {"SignServerCert", 1},
    {"SignServerCertFailed", 4},
    {"UpdatingPackage", 1},
    {"UpdatingPackageSuccess", 8},
    {"WarnNotRemovingChangedFile", 2},
    // Reported when an operation fails in a way no step names (an unexpected
    // exception, an operation this build does not offer): operation, reason.
    {"ErrorOperationFailed", 4},
    // A changed file about to be replaced, kept under another name: file,
    // kept copy.
    {"WarnKeepingChangedFile", 2},
    {"WarnKeepingDir", 2},
    {"WarnPartlyInstalled", 2},
    {"WarnPartlyUpdated", 2},
    // A source tree that could not be walked: folder, failure.
    {"ErrorScanFiles", 4},
    // A file whose path in a package is outside it or taken twice: package
    // path, source file.
    {"ErrorPackagePath", 4},
    // A repository folder that does not exist: folder.
    {"ErrorRepoNotFound", 4},
    // A repository folder without an index: folder, index file name.
    {"ErrorRepoNoIndex", 4},
    // A package file the repository folder does not hold: repository,
    // package name, package file name.
    {"ErrorPackageNotInRepo", 4},
    // An installation database folder that does not exist: folder.
    {"ErrorDBNotFound", 4},
    // An output folder that does not exist, or is no folder: folder.
    {"ErrorOutputDirMissing", 4},
    {"ErrorOutputNotDir", 4},
    // A proxy that cannot be resolved or reached: proxy, failure, URL.
    {"ErrorProxyUnreachable", 4},
    // An installation database path that is no folder: path.
    {"ErrorDBNotDir", 4},
    // A name an XML file cannot record: the name as shown, the reason.
    {"ErrorUnrecordableName", 4},
    // An action passed over because its program, a file of the product,
    // is missing: the action's text, the program.
    {"WarnActionProgramMissing", 2},
    // Progress while an action runs, sent when a signal came: program.
    {"ActionRunning", 1},
    // An action ended because the user stopped the operation: program.
    {"ErrorActionStopped", 4},
    // A file of the user's where the package needs a folder, set aside:
    // path, the name it is kept under.
    {"WarnSetAside", 2},
    // A folder of the user's where the package puts a file: path.
    {"ErrorPathTakenByFolder", 4},
    // A parameter answer an entry cannot record: the answer as shown, the
    // parameter's text, the reason.
    {"ErrorUnrecordableAnswer", 4},
    // A configuration value create refuses: configuration file, field,
    // value as shown, why.
    {"ErrorConfValueRefused", 4},
    // An element of a configuration that create finds where the format
    // has none of its name: configuration file, where it stands, the
    // element as written with its place, what the format has there.
    {"ErrorConfElementUnknown", 4},
    // A value of a package's configuration that names nothing it defines,
    // found before install places anything: package file, field, value as
    // shown, why.
    {"ErrorPackageRefUndefined", 4},
    // A package file that create replaces: path.
    {"WarnReplacingPackage", 2},
    // A source of a package that is no regular file: path, what it is.
    {"ErrorSourceNotRegular", 4},
    // An entry a walk leaves out: path, why.
    {"WarnPassingOver", 2},
    // An unpacked file that differs from the package's record: path, how.
    {"ErrorPackageFileMismatch", 4},
    // A file of the product the user changed, replaced by the operation:
    // path, where the user's version now is.
    {"WarnChangedFileKeptAs", 2},
    // What stood at a product path and is no file of the product, kept:
    // path, the name it is kept under.
    {"WarnNotOwnFileKeptAs", 2},
    // Progress once an action ended that ran on after an interrupt: program.
    {"ActionEnded", 1},
    // An action whose program could not be started, tolerated by its
    // ignore codes: program, why.
    {"IgnoreStartFailure", 8},
    // A script whose "#!" interpreter does not exist: program, interpreter.
    {"ErrorInterpreterMissing", 4},
};

const char* const* makeIdList() {
  static const char* s_Ids[sizeof(s_Messages) / sizeof(s_Messages[0]) + 1];
  size_t i = 0;
  for (const tMessageId& m : s_Messages) s_Ids[i++] = m.m_Id;
  s_Ids[i] = nullptr;
  return s_Ids;
}

}  // namespace

unsigned pmMessageType(const char* id) {
  if (!id) return 0;
  for (const tMessageId& m : s_Messages)
    if (std::strcmp(m.m_Id, id) == 0) return m.m_Type;
  return 0;
}

const char* const* pmMessageIds() {
  static const char* const* s_List = makeIdList();
  return s_List;
}

ovuReuseMsgVar::ovuReuseMsgVar() {
  void* handle = nullptr;
  if (OVUREUSE_createInterface(taviOVUREUSE::cIntfMsgVar, &handle) == OVUREUSE_OK)
    m_Handle = static_cast<taviOVUREUSE_MsgVar*>(handle);
}

ovuReuseMsgVar::~ovuReuseMsgVar() {
  if (m_Handle) OVUREUSE_destroyInterface(m_Handle);
}

void ovuReuseMsgVar::add(const char* text) {
  if (m_Handle) m_Handle->addAPI(m_Handle, text ? text : "");
}

void ovuReuseMsgVar::add(unsigned value) {
  std::ostringstream text;
  text << value;
  add(text.str().c_str());
}

ovuReuseMsg::ovuReuseMsg(const char* resource, const char* id, const ovuReuseMsgVar& vars,
                         taviOVUREUSE_Msg::eType type, unsigned long line, const char* field) {
  void* handle = nullptr;
  OVUREUSE_createInterface(taviOVUREUSE::cIntfMsg, &handle);
  m_Handle = static_cast<taviOVUREUSE_Msg*>(handle);
  if (m_Handle) m_Handle->setMessageAPI(m_Handle, resource, id, vars.handle(), type, line, field);
}

ovuReuseMsg::~ovuReuseMsg() {
  if (m_Handle) OVUREUSE_destroyInterface(m_Handle);
}

namespace {

// Short texts of the codes outside the HTTP block that reach a message
// without an operating-system error.
struct tCodeText {
  tavi::pal::eError m_Code;
  const char* m_Text;
};

const tCodeText s_CodeTexts[] = {
    {tavi::pal::cERR_FILE_NOTFOUND, "the file or directory does not exist"},
    {tavi::pal::cERR_FILE_OPENREAD, "the file cannot be opened for reading"},
    {tavi::pal::cERR_FILE_OPENWRITE, "the file cannot be opened for writing"},
    {tavi::pal::cERR_FILE_READ, "reading the file failed"},
    {tavi::pal::cERR_FILE_WRITE, "writing the file failed"},
    {tavi::pal::cERR_DIR_OPEN, "the directory cannot be opened"},
    {tavi::pal::cERR_DIR_CREATE, "the directory cannot be created"},
    {tavi::pal::cERR_DIR_READ, "reading the directory failed"},
    {tavi::pal::cERR_FILE_MISSINGPATH, "no path was given"},
    {tavi::pal::cERR_FILE_ATTRIBUTES, "the permission bits cannot be read or set"},
    {tavi::pal::cERR_FILE_REMOVE, "the file cannot be removed"},
    {tavi::pal::cERR_PROC_FORK, "the process cannot be started"},
    {tavi::pal::cERR_PROC_PIPE, "no pipe for the process can be made"},
    {tavi::pal::cERR_PROC_WAIT, "waiting for the process failed"},
    {tavi::pal::cERR_PROC_TOOMANY, "too many arguments or environment entries"},
    {tavi::pal::cERR_ZIP_OPENREAD, "the archive cannot be opened"},
    {tavi::pal::cERR_ZIP_CREATE, "the archive cannot be created"},
    {tavi::pal::cERR_ZIP_ENTRYINFO, "an entry of the archive cannot be read"},
    {tavi::pal::cERR_ZIP_READENTRY, "reading an entry failed (damaged archive)"},
    {tavi::pal::cERR_ZIP_CREATEFILE, "a file of the archive cannot be created"},
    {tavi::pal::cERR_ZIP_INVALIDPARAM, "an entry name or the target folder is not valid"},
    {tavi::pal::cERR_ZIP_ENTRYTYPE, "an entry is a link or device"},
    {tavi::pal::cERR_ZIP_SOURCE, "the source does not exist"},
    {tavi::pal::cERR_ZIP_METHOD, "an entry is compressed with a method that cannot be read"},
};

const char* codeText(tavi::pal::eError code) {
  if (const char* http = tavi::pal::inet::getHttpErrorText(code)) return http;
  for (const tCodeText& c : s_CodeTexts)
    if (c.m_Code == code) return c.m_Text;
  return nullptr;
}

}  // namespace

unsigned pmFailureCode(const tavi::pal::palException& e) {
  return e.osError != tavi::pal::cNoOSError ? e.osError : static_cast<unsigned>(e.error);
}

namespace {

using tavi::pal::inSentence;

// The resolver's codes are negative: they travel as the exception's OS
// error of a failed name look-up.
bool isResolverFailure(const tavi::pal::palException& e) {
  const int value = static_cast<int>(e.osError);
  if (value >= 0) return false;
  switch (e.error) {
    case tavi::pal::cERR_INET_HOST_NOT_FOUND:
    case tavi::pal::cERR_INET_TRY_AGAIN:
    case tavi::pal::cERR_INET_NO_RECOVERY:
    case tavi::pal::cERR_INET_TYPE_NOT_FOUND:
    case tavi::pal::cERR_INET_AFNOSUPPORT:
    case tavi::pal::cERR_INET_SOCKTNOSUPPORT:
    case tavi::pal::cERR_INET_INVAL:
    case tavi::pal::cERR_INET_UNKNOWN:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string pmOsErrorText(unsigned err) {
  // Beyond the system's numbers (an OpenSSL code, say): the number alone,
  // the report gives the reason its own way.
  return tavi::pal::osErrorWords(err);
}

std::string pmFailureText(const tavi::pal::palException& e) {
  if (isResolverFailure(e)) {
    const int value = static_cast<int>(e.osError);
    return std::to_string(value) + " (" + inSentence(gai_strerror(value)) + ")";
  }
  if (e.osError != tavi::pal::cNoOSError) return pmOsErrorText(e.osError);
  std::string text = std::to_string(static_cast<int>(e.error));
  if (const char* what = codeText(e.error)) text += std::string(" (") + what + ")";
  return text;
}

std::string pmParseFailureText(const char* path, unsigned parsed) {
  if (parsed != 0xFFFFFFFFu) return "XML error " + std::to_string(parsed);
  struct stat st;
  if (path == nullptr || ::stat(path, &st) != 0) return "the file does not exist";
  return "it is not a package configuration, or a file it includes cannot be read";
}

std::string pmUnrecordableReason(const std::string& text) {
  tavi::pal::xmlPlatformUse platform;
  switch (tavi::pal::xmlTextCheck(text)) {
    case tavi::pal::xmlTextFault::none: return "";
    case tavi::pal::xmlTextFault::notUtf8: return "is not UTF-8";
    case tavi::pal::xmlTextFault::uncarriedCharacter: break;
  }
  return "holds a control character or a non-character (U+FFFE, U+FFFF)";
}

// The length of the UTF-8 sequence at text[i] when it is one of a printable
// character, else 0.
static size_t printableSequence(const std::string& text, size_t i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  if (c < 0x20 || c == 0x7F) return 0;
  if (c < 0x80) return 1;
  size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  if (length == 0 || i + length > text.size()) return 0;
  unsigned long code = c & (0x3F >> (length - 1));
  for (size_t k = 1; k < length; ++k) {
    const unsigned char next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  if (code < 0xA0 || code == 0xFFFE || code == 0xFFFF) return 0;  // C1 controls, non-characters
  return length;
}

std::string pmPrintableName(const std::string& name) {
  static const char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    if (const size_t length = printableSequence(name, i)) {
      shown.append(name, i, length);
      i += length;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(name[i++]);
    shown += "\\x";
    shown += kHex[c >> 4];
    shown += kHex[c & 0xF];
  }
  return shown;
}
