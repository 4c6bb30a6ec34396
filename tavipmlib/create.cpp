// Package building: the files a configuration lists are copied into a build
// folder under the layout installation expects (identical contents stored
// once), the package's own configuration is written beside them, and the
// folder is packed into the package file.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "pal/crc32.h"
#include "pal/fileadminops.h"
#include "pal/fileadminpath.h"
#include "pal/fileadminremove.h"
#include "pal/palexception.h"
#include "pal/trace.h"
#include "pal/ziparchive.h"
#include "pmutil.h"
#include "tavipmlib.h"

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
  unsigned parsed = pmPackageConf::parse(confFile, source, false);
  if (parsed != 0) {
    report(cb, "ErrorParsingConfFile", {pmParseFailureText(confFile, parsed), confFile});
    trc << tavi::pal::trace::error << "Error parsing configuration file " << confFile;
    return parsed;
  }
  if (!pmUtil::isSinglePathComponent(source.getPackageName()) ||
      !pmUtil::isSinglePathComponent(source.getProductName())) {
    report(cb, "ErrorOperationFailed",
           {"create", std::string("the package or product name of ") + confFile +
                          " is not a single file name"});
    return PMLIB_REFUSED;
  }
  pmPackageConf package;
  package.initFrom(source);
  std::string srcDir;
  determineSourceDir(confFile, sourceDir, srcDir);

  std::string build;
  uint32_t rc = createBuildDir(source, buildDir, build, cb);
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
  if (package.write(info.c_str()) != 0) rc = reportWriteFailed(cb, info);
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
  std::string base;
  if (!pmUtil::isAbsent(buildDir)) {
    base = buildDir;
  } else {
    uint32_t rc = createTempDir(base, cb);
    if (rc != 0) return rc;
  }
  fa::appendPath(base.c_str(), conf.getPackageName(), out);
  try {
    fa::createDirectory(out.c_str());
    // A fresh folder: files of an earlier build must never reach this package.
    emptyBuildDirCB strict;
    fa::remove(out.c_str(), "*", true, &strict);
  } catch (const palException& e) {
    report(cb, "ErrorCreatingBuildDir", {pmFailureText(e), out});
    if (pmUtil::isAbsent(buildDir)) ::rmdir(base.c_str());  // made for this build alone
    tavi::pal::trace::Trace trc("taviPMLib", "createBuildDir", __FILE__, __LINE__);
    trc << tavi::pal::trace::error << "Error " << e.osError << " creating build directory "
        << out;
    return pmFailureCode(e);
  }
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
    }
    uint32_t crc = 0;
    try {
      crc = tavi::pal::algo::createCRC32(src.c_str());
    } catch (const palException& e) {
      report(cb, "ErrorCreatingCRC", {pmFailureText(e), src});
      trc << tavi::pal::trace::error << "Error " << e.osError << " creating checksum " << src;
      rc |= pmFailureCode(e);
    }
    struct stat st;
    uint64_t size = ::stat(src.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    std::string reference;
    if (!isDuplicate(package, buildDir, src.c_str(), size, crc, reference)) {
      try {
        fa::copyFile(src.c_str(), dest.c_str(), true, true);
      } catch (const palException& e) {
        report(cb, "ErrorCopyingFile", {pmFailureText(e), src, dest});
        trc << tavi::pal::trace::error << "Error " << e.osError << " copying file " << src
            << " to target " << dest;
        rc |= pmFailureCode(e);
      }
    }
    package.addFile(pmPackageConfFile(inPackage.c_str(), entry.getTargetDir(), crc,
                                      static_cast<long long>(size), reference.c_str()));
  }
  return rc;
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
  // failed build leaves the old package as it was.
  std::string dir, name, staging;
  fa::getFilePath(packageFile, dir);
  std::string tmpl = (dir.empty() ? std::string("./") : dir) + ".tpm-create-XXXXXX";
  if (mkdtemp(&tmpl[0]) == nullptr) {
    // The archive could not be created where it belongs: the archive
    // layer's own code, as when it fails to open the file there.
    uint32_t err = static_cast<uint32_t>(errno);
    report(cb, "ErrorCreatingArchive", {err, packageFile});
    trc << tavi::pal::trace::error << "Error " << err << " creating archive " << packageFile;
    return tavi::pal::cERR_ZIP_CREATE;
  }
  std::string base(packageFile);
  size_t sep = base.find_last_of("/\\");
  fa::appendPath(tmpl.c_str(), base.substr(sep == std::string::npos ? 0 : sep + 1).c_str(),
                 staging);
  uint32_t rc = 0;
  // The notifier keeps a reference: a caller without callback gets an empty one.
  pmLibCallback none = {nullptr, nullptr, nullptr};
  flateClientNotifier notifier(cb != nullptr ? *cb : none);
  try {
    // With its trailing separator the folder is packed as a folder even
    // when its name holds "*" or "?", which would make it a search pattern.
    std::string folder(buildDir);
    if (!folder.empty() && !fa::isPathSeparator(folder.back())) folder += '/';
    tavi::pal::utils::zipArchive::createArchive(folder.c_str(), staging.c_str(), &notifier);
    if (notifier.getRetCode() != 0)
      throw tavi::pal::utils::zipException(tavi::pal::cERR_ZIP_WRITEENTRY, notifier.getRetCode());
    if (::rename(staging.c_str(), packageFile) != 0)
      throw tavi::pal::utils::zipException(tavi::pal::cERR_ZIP_CREATE,
                                           static_cast<uint32_t>(errno));
  } catch (const palException& e) {
    report(cb, "ErrorCreatingArchive", {pmFailureText(e), packageFile});
    rc = static_cast<uint32_t>(e.error);
  }
  ::unlink(staging.c_str());
  ::rmdir(tmpl.c_str());
  return rc;
}
