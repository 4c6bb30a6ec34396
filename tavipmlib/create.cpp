// Package building: the files a configuration lists are copied into a build
// folder under the layout installation expects (identical contents stored
// once), the package's own configuration is written beside them, and the
// folder is packed into the package file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "pal/crc32.h"
#include "pal/fileadminops.h"
#include "pal/fileadminpath.h"
#include "pal/fileadminremove.h"
#include "pal/filedescriptor.h"
#include "pal/palexception.h"
#include "pal/trace.h"
#include "pal/ziparchive.h"
#include "confrefs.h"
#include "pmutil.h"
#include "tavipmlib.h"
#include "trustedfile.h"

using tavi::pal::palException;
namespace fa = tavi::pal::fileadmin;

namespace {

const char s_pszInfoExt[] = ".tpm-info";
const char s_pszPackageExt[] = ".tpmz";

// The path of a file inside the package: its target folder id, then its
// source path without the first component.
std::string packagePath(const pmPackageConfFile& file) {
  std::string source(file.getSource());
  size_t sep = source.find_first_of("/\\");
  std::string rest = sep == std::string::npos ? source : source.substr(sep + 1);
  return std::string(file.getTargetDir()) + "/" + rest;
}

// Refuses one value of the configuration that cannot be published as it
// is written; always PMLIB_REFUSED.
uint32_t refuseValue(const taviPMLib& lib, pmLibCallback* cb, const char* confFile,
                     const std::string& field, const std::string& value, const char* why) {
  lib.report(cb, "ErrorConfValueRefused", {confFile, field, pmPrintableName(value), why});
  return PMLIB_REFUSED;
}

// The identity becomes the package file name, whose parts "_" separates:
// a name holding one would be indexed as another product or version, and a
// version read leniently ("1.5" as 1) would replace a published package.
uint32_t checkIdentity(const taviPMLib& lib, pmLibCallback* cb, const char* confFile,
                       const pmPackageConf& conf) {
  uint32_t rc = 0;
  for (const auto& malformed : conf.getMalformedVersion())
    rc = refuseValue(lib, cb, confFile, malformed.first, malformed.second,
                     "is no plain decimal number below 4294967296");
  const std::pair<const char*, const char*> names[] = {
      {"NAME ID", conf.getProductName()},
      {"PLATFORM ID", conf.getPlatform()},
      {"CONFIGURATION ID", conf.getConfiguration()}};
  for (const auto& name : names) {
    // An empty part leaves the package file name one that no install asks for.
    if (*name.second == '\0')
      rc = refuseValue(lib, cb, confFile, name.first, name.second, "is empty");
    else if (std::strchr(name.second, '_') != nullptr)
      rc = refuseValue(lib, cb, confFile, name.first, name.second,
                       "holds \"_\", which separates the parts of a package file name");
  }
  return rc;
}

// Every directory an action runs in or passes on is one the configuration
// defines, and every answer it passes one of a parameter the configuration
// declares: otherwise install would copy every file and fail at the action.
// So is every directory's parent, or install would fail at the directory.
uint32_t checkReferences(const taviPMLib& lib, pmLibCallback* cb, const char* confFile,
                         const pmPackageConf& conf) {
  const std::pair<const char*, const pmPackageConf::tExecList*> lists[] = {
      {pmPackageConf::s_pszInstallTag, &conf.getInstallExecs()},
      {pmPackageConf::s_pszUpdateTag, &conf.getUpdateExecs()},
      {pmPackageConf::s_pszRepairTag, &conf.getRepairExecs()},
      {pmPackageConf::s_pszRemoveTag, &conf.getRemoveExecs()}};
  pmUndefinedRefs undefined;
  pmFindDirRefs(conf, undefined);
  for (const auto& list : lists)
    for (const pmPackageConfExec& action : *list.second)
      pmFindActionRefs(conf, list.first, action, undefined);
  uint32_t rc = 0;
  for (const pmUndefinedRef& ref : undefined)
    rc = refuseValue(lib, cb, confFile, ref.field, ref.value, ref.why.c_str());
  return rc;
}

// An element the format does not have is a misspelling: read leniently it
// would drop a file, a version or a whole section without a word.
uint32_t checkStrayElements(const taviPMLib& lib, pmLibCallback* cb, const char* confFile,
                            const pmPackageConf& conf) {
  uint32_t rc = 0;
  for (const pmPackageConf::tStrayElement& stray : conf.getStrayElements()) {
    std::string element = pmPrintableName(stray.name);
    if (stray.line != 0) {
      element += " at line " + std::to_string(stray.line);
      if (stray.file != confFile) element += " of " + pmPrintableName(stray.file);
    }
    lib.report(cb, "ErrorConfElementUnknown",
               {confFile, stray.parent, element,
                stray.allowed.empty() ? std::string("no element") : stray.allowed});
    rc = PMLIB_REFUSED;
  }
  return rc;
}

// Every file goes to a directory the configuration defines: install could
// place it nowhere else.
uint32_t checkFileTargets(const taviPMLib& lib, pmLibCallback* cb, const char* confFile,
                          const pmPackageConf& conf) {
  uint32_t rc = 0;
  for (size_t i = 0; i < conf.getNoOfFiles(); ++i) {
    const pmPackageConfFile& file = *conf.getFile(i);
    if (conf.lookupDir(file.getTargetDir()) == nullptr)
      rc = refuseValue(lib, cb, confFile, "FILE TARGET", file.getTargetDir(),
                       "is no directory the configuration defines");
  }
  return rc;
}

// What a source of another type is, for the refusal.
const char* fileTypeText(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "no regular file";
}

// Opens a source for the copy: a regular file only. Opened without waiting
// and checked on the descriptor, so that a FIFO or device neither blocks
// nor is read forever. -1 with why set when refused, -2 (errno set) when it
// cannot be opened.
int openSource(const std::string& path, const char*& why) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    why = fileTypeText(st.st_mode);
    return -1;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -2;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = fileTypeText(st.st_mode);
    ::close(fd);
    return -1;
  }
  return fd;
}

// Empties a build folder completely or fails: an entry left behind would
// end up in the package.
class emptyBuildDirCB : public fa::removeCB {
 public:
  void beforeRemove(const fa::fsFileInfo&, const char*) override {}
  bool confirmRemove(const fa::fsFileInfo&) override { return true; }
  bool removed(const fa::fsFileInfo&) override { return true; }
  bool removeFailed(const fa::fsFileInfo&) override { return true; }
};

}  // namespace

uint32_t taviPMLib::createAPI(const char* confFile, const char* sourceDir, const char* targetDir,
                              const char* buildDir, pmLibCallback* cb) {
  uint32_t rc = performCreate(confFile, sourceDir, targetDir, buildDir, cb);
  if (rc != 0) report(cb, "ErrorCreatingPackage", {confFile});
  return rc;
}

uint32_t taviPMLib::performCreate(const char* confFile, const char* sourceDir,
                                  const char* targetDir, const char* buildDir,
                                  pmLibCallback* cb) {
  tavi::pal::trace::Trace trc("taviPMLib", "performCreate", __FILE__, __LINE__);
  report(cb, "ParsingPackageConfig", {confFile});
  pmPackageConf source;
  // The operator names this file: its includes may lead anywhere.
  std::string failure;
  unsigned parsed = pmPackageConf::parseWritten(confFile, source, failure);
  if (parsed != 0) {
    report(cb, "ErrorParsingConfFile",
           {failure.empty() ? pmParseFailureText(confFile, parsed) : failure, confFile});
    trc << tavi::pal::trace::error << "Error parsing configuration file " << confFile;
    return parsed;
  }
  // Nothing is written for a configuration that cannot be published.
  const uint32_t refused = checkStrayElements(*this, cb, confFile, source) |
                           checkIdentity(*this, cb, confFile, source) |
                           checkFileTargets(*this, cb, confFile, source) |
                           checkReferences(*this, cb, confFile, source);
  if (refused != 0) return refused;
  if (!pmUtil::isSinglePathComponent(source.getPackageName()) ||
      !pmUtil::isSinglePathComponent(source.getProductName())) {
    report(cb, "ErrorOperationFailed",
           {"create", std::string("the package or product name of ") + confFile +
                          " is not a single file name"});
    return PMLIB_REFUSED;
  }
  // The package goes where no other user can redirect it.
  std::string packageFile;
  fa::appendPath(pmUtil::isAbsent(targetDir) ? "" : targetDir,
                 (std::string(source.getPackageName()) + s_pszPackageExt).c_str(), packageFile);
  uint32_t rc = checkTrusted(packageFile, cb);
  if (rc != 0) return rc;
  pmPackageConf package;
  package.initFrom(source);
  std::string srcDir;
  determineSourceDir(confFile, sourceDir, srcDir);

  std::string build;
  rc = createBuildDir(source, buildDir, build, cb);
  if (rc != 0) {
    trc << tavi::pal::trace::error << "Error creating build directory " << build;
    return rc;
  }
  rc = copyFiles2Package(source, srcDir.c_str(), build.c_str(), package, cb);
  if (rc == 0) rc = writeAndPack(source, package, build, targetDir, cb);
  removeBuildDir(build, pmUtil::isAbsent(buildDir), cb);
  return rc;
}

uint32_t taviPMLib::writeAndPack(const pmPackageConf& source, const pmPackageConf& package,
                                 const std::string& build, const char* targetDir,
                                 pmLibCallback* cb) {
  uint32_t rc = 0;
  std::string info;
  fa::appendPath(build.c_str(), (std::string(source.getProductName()) + s_pszInfoExt).c_str(),
                 info);
  if (const unsigned written = package.write(info.c_str())) rc = reportWriteFailed(cb, info, written);
  if (rc == 0) {
    std::string packageFile;
    fa::appendPath(targetDir, (std::string(source.getPackageName()) + s_pszPackageExt).c_str(),
                   packageFile);
    rc = createPackage(build.c_str(), packageFile.c_str(), cb);
    if (rc == 0) report(cb, "CreatingPackageSuccess", {packageFile});
  }
  return rc;
}

void taviPMLib::removeBuildDir(const std::string& build, bool temporary, pmLibCallback* cb) {
  try {
    // An entry left behind is told, not passed over in silence.
    emptyBuildDirCB strict;
    fa::remove(build.c_str(), "*", true, &strict);
  } catch (const palException& e) {
    report(cb, "ErrorRemovingTempDir", {pmFailureText(e), build});
    return;
  }
  // The folder named after the package is this build's own, and so is a
  // temporary folder made for it: neither outlives the build.
  ::rmdir(build.c_str());
  if (temporary) {
    std::string base;
    fa::getFilePath(build.c_str(), base);
    ::rmdir(base.c_str());
  }
}

int taviPMLib::determineSourceDir(const char* configFile, const char* sourceDir,
                                  std::string& out) {
  // "" is no folder either: it would read the files from wherever the
  // caller happens to be.
  if (!pmUtil::isAbsent(sourceDir))
    out = sourceDir;
  else
    fa::getFilePath(configFile, out);
  return 0;
}

uint32_t taviPMLib::createBuildDir(const pmPackageConf& conf, const char* buildDir,
                                   std::string& out, pmLibCallback* cb) {
  const bool temporary = pmUtil::isAbsent(buildDir);
  std::string base(temporary ? "" : buildDir);
  uint32_t rc = temporary ? createTempDir(base, cb) : claimBuildBase(buildDir, cb);
  if (rc != 0) return rc;
  fa::appendPath(base.c_str(), conf.getPackageName(), out);
  try {
    rc = claimBuildDir(out, cb);
  } catch (const palException& e) {
    report(cb, "ErrorCreatingBuildDir", {pmFailureText(e), out});
    tavi::pal::trace::Trace trc("taviPMLib", "createBuildDir", __FILE__, __LINE__);
    trc << tavi::pal::trace::error << "Error " << e.osError << " creating build directory "
        << out;
    rc = pmFailureCode(e);
  }
  if (rc != 0 && temporary) ::rmdir(base.c_str());  // made for this build alone
  return rc;
}

uint32_t taviPMLib::claimBuildBase(const char* buildDir, pmLibCallback* cb) {
  // Checked before its missing folders are made, and again after: one of
  // them may have been made by someone else in between.
  uint32_t rc = checkTrusted(buildDir, cb);
  if (rc != 0) return rc;
  try {
    fa::createDirectory(buildDir);
  } catch (const palException& e) {
    report(cb, "ErrorCreatingBuildDir", {pmFailureText(e), buildDir});
    return pmFailureCode(e);
  }
  return checkTrusted(buildDir, cb);
}

uint32_t taviPMLib::claimBuildDir(const std::string& build, pmLibCallback* cb) {
  // Made fresh, it is this build's alone.
  if (::mkdir(build.c_str(), 0700) == 0) return 0;
  if (errno != EEXIST)
    throw palException(tavi::pal::cERR_DIR_CREATE, static_cast<uint32_t>(errno));
  // An earlier build's folder is used only when no other user controls it:
  // a link or a folder of theirs would have root empty, or pack, whatever
  // they choose.
  // It must be a folder the walk reaches and passes: one that someone else
  // removed meanwhile, and may put back as theirs, is not taken.
  tavi::pal::fileadmin::fileDescriptor folder;
  unsigned err = 0;
  const pmPathTrust trust = openTrustedFolder(build, err, folder);
  if (!trust.trusted()) return reportUntrusted(trust, cb);
  if (err != 0) throw palException(tavi::pal::cERR_DIR_CREATE, err);
  struct stat st;
  if (::lstat(build.c_str(), &st) != 0)
    throw palException(tavi::pal::cERR_DIR_CREATE, static_cast<uint32_t>(errno));
  if (!S_ISDIR(st.st_mode)) throw palException(tavi::pal::cERR_DIR_CREATE, ENOTDIR);
  // The build writes its files there by name: a sticky folder that others
  // may add names to would let them plant links among them.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    pmPathTrust open;
    open.code = (st.st_mode & S_IWOTH) != 0 ? pmPathTrust::cOthersWritable
                                            : pmPathTrust::cGroupWritable;
    open.path = pmUtil::absolutePath(build);
    return reportUntrusted(open, cb);
  }
  // Files of an earlier build must never reach this package.
  emptyBuildDirCB strict;
  fa::remove(build.c_str(), "*", true, &strict);
  return 0;
}

uint32_t taviPMLib::copyFiles2Package(const pmPackageConf& source, const char* sourceDir,
                                      const char* buildDir, pmPackageConf& package,
                                      pmLibCallback* cb) {
  tavi::pal::trace::Trace trc("taviPMLib", "copyFiles2Package", __FILE__, __LINE__);
  report(cb, "CopyingFiles");
  uint32_t rc = 0;
  std::set<std::string> packagePaths;
  for (size_t i = 0; i < source.getNoOfFiles(); ++i) {
    const pmPackageConfFile& entry = *source.getFile(i);
    std::string src, dest, destDir, inPackage = packagePath(entry);
    fa::appendPath(sourceDir, entry.getSource(), src);
    // The package path must stay inside the build folder and be unique:
    // two sources on one path would silently lose one of them.
    if (!pmUtil::isConfinedRelativePath(inPackage.c_str()) ||
        !packagePaths.insert(inPackage).second) {
      report(cb, "ErrorPackagePath", {inPackage, src});
      rc |= PMLIB_REFUSED;
      continue;
    }
    fa::appendPath(buildDir, inPackage.c_str(), dest);
    fa::getFilePath(dest.c_str(), destDir);
    try {
      fa::createDirectory(destDir.c_str());
    } catch (const palException& e) {
      report(cb, "ErrorCreatingBuildDir", {pmFailureText(e), destDir});
      trc << tavi::pal::trace::error << "Error " << e.osError << " creating build target directory "
          << destDir;
      rc |= pmFailureCode(e);
      continue;
    }
    uint32_t crc = 0;
    uint64_t size = 0;
    const uint32_t stored = storeSource(src, dest, crc, size, cb);
    if (stored != 0) {
      rc |= stored;
      continue;
    }
    std::string reference;
    // The copy is compared, not the source: the source is read once.
    if (isDuplicate(package, buildDir, dest.c_str(), size, crc, reference))
      fa::removeFile(dest.c_str());
    package.addFile(pmPackageConfFile(inPackage.c_str(), entry.getTargetDir(), crc,
                                      static_cast<long long>(size), reference.c_str()));
  }
  return rc;
}

uint32_t taviPMLib::storeSource(const std::string& src, const std::string& dest, uint32_t& crc,
                                uint64_t& size, pmLibCallback* cb) {
  tavi::pal::trace::Trace trc("taviPMLib", "storeSource", __FILE__, __LINE__);
  const char* why = nullptr;
  tavi::pal::fileadmin::fileDescriptor in(openSource(src, why));
  if (why != nullptr) {
    report(cb, "ErrorSourceNotRegular", {src, why});
    return PMLIB_REFUSED;
  }
  try {
    if (!in.isOpen())
      throw palException(tavi::pal::cERR_FILE_OPENREAD, static_cast<uint32_t>(errno));
    // Copied from the file just opened and checked; without /proc, by name.
    const std::string pinned = "/proc/self/fd/" + std::to_string(in.get());
    struct stat seen, opened;
    const bool viaFd = ::stat(pinned.c_str(), &seen) == 0 && ::fstat(in.get(), &opened) == 0 &&
                       seen.st_dev == opened.st_dev && seen.st_ino == opened.st_ino;
    // The record is of the bytes stored, read back from the build folder,
    // which only this build writes: a source that changes meanwhile cannot
    // make the two differ.
    size = static_cast<uint64_t>(fa::copyFile(viaFd ? pinned.c_str() : src.c_str(), dest.c_str(),
                                              true, true));
    crc = tavi::pal::algo::createCRC32(dest.c_str());
  } catch (const palException& e) {
    report(cb, "ErrorCopyingFile", {pmFailureText(e), src, dest});
    trc << tavi::pal::trace::error << "Error " << e.osError << " copying file " << src
        << " to target " << dest;
    return pmFailureCode(e);
  }
  return 0;
}

bool taviPMLib::isDuplicate(const pmPackageConf& package, const char* buildDir,
                            const char* sourceFile, uint64_t size, uint32_t crc,
                            std::string& reference) const {
  reference.clear();
  auto range = package.getCrcIdx().equal_range(crc);
  for (auto it = range.first; it != range.second; ++it) {
    const pmPackageConfFile& stored = *package.getFile(it->second);
    // Only files kept under their own path can be referred to.
    if (*stored.getStorageRef() != '\0' || static_cast<uint64_t>(stored.getFileSize()) != size)
      continue;
    std::string storedPath;
    fa::appendPath(buildDir, stored.getSource(), storedPath);
    try {
      if (fa::cmpFile(sourceFile, storedPath.c_str(), true) == 0) {
        reference = stored.getSource();
        return true;
      }
    } catch (const palException& e) {
      tavi::pal::trace::Trace trc("taviPMLib", "isDuplicate", __FILE__, __LINE__);
      trc << tavi::pal::trace::error << "Error " << e.osError << " comparing source " << sourceFile
          << " with existing " << storedPath;
    }
  }
  return false;
}

uint32_t taviPMLib::createPackage(const char* buildDir, const char* packageFile,
                                  pmLibCallback* cb) {
  tavi::pal::trace::Trace trc("taviPMLib", "createPackage", __FILE__, __LINE__);
  report(cb, "CreatingPackage");
  // Packed into a fresh archive beside the target and moved over it only when
  // complete: entries of an older package never mix into the new one, and a
  // failed build leaves the old package as it was. The target's folder is
  // held by its descriptor from the walk that checked it, now that it must
  // exist: the packing folder is made in it, and the package renamed within
  // it, so that no one who may add names there redirects either.
  std::string dir, stagingDir, staging;
  fa::getFilePath(packageFile, dir);
  std::string base(packageFile);
  size_t sep = base.find_last_of("/\\");
  base = base.substr(sep == std::string::npos ? 0 : sep + 1);
  tavi::pal::fileadmin::fileDescriptor folder;
  unsigned err = 0;
  const pmPathTrust trust = openTrustedFolder(dir.empty() ? "." : dir, err, folder);
  if (!trust.trusted()) return reportUntrusted(trust, cb);
  if (err == 0) err = makePrivateFolderAt(folder.get(), ".tpm-create-", stagingDir);
  if (err != 0) {
    // The archive could not be created where it belongs: the archive
    // layer's own code, as when it fails to open the file there.
    report(cb, "ErrorCreatingArchive", {pmOsErrorText(err), packageFile});
    trc << tavi::pal::trace::error << "Error " << err << " creating archive " << packageFile;
    return tavi::pal::cERR_ZIP_CREATE;
  }
  // Below the folder just checked, in one of this build's own.
  fa::appendPath((dir.empty() ? std::string("./") : dir).append(stagingDir).c_str(), base.c_str(),
                 staging);
  const std::string stagedName = stagingDir + "/" + base;
  uint32_t rc = 0;
  // The notifier keeps a reference: a caller without callback gets an empty one.
  pmLibCallback none = {nullptr, nullptr, nullptr};
  flateClientNotifier notifier(cb != nullptr ? *cb : none);
  try {
    // With its trailing separator the folder is packed as a folder even
    // when its name holds "*" or "?", which would make it a search pattern.
    std::string folderText(buildDir);
    if (!folderText.empty() && !fa::isPathSeparator(folderText.back())) folderText += '/';
    tavi::pal::utils::zipArchive::createArchive(folderText.c_str(), staging.c_str(), &notifier);
    if (notifier.getRetCode() != 0)
      throw tavi::pal::utils::zipException(tavi::pal::cERR_ZIP_WRITEENTRY, notifier.getRetCode());
    // A package published under this name is replaced: the publisher is told.
    struct stat st;
    const bool replacing = ::fstatat(folder.get(), base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (::renameat(folder.get(), stagedName.c_str(), folder.get(), base.c_str()) != 0)
      throw tavi::pal::utils::zipException(tavi::pal::cERR_ZIP_CREATE,
                                           static_cast<uint32_t>(errno));
    if (replacing) report(cb, "WarnReplacingPackage", {packageFile});
  } catch (const palException& e) {
    report(cb, "ErrorCreatingArchive", {pmFailureText(e), packageFile});
    rc = static_cast<uint32_t>(e.error);
  }
  ::unlinkat(folder.get(), stagedName.c_str(), 0);
  ::unlinkat(folder.get(), stagingDir.c_str(), AT_REMOVEDIR);
  return rc;
}
