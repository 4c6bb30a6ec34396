// Reading and writing the repository directory file.
#include <xercesc/dom/DOMElement.hpp>

#include "domutil.h"
#include "pal/trace.h"
#include "pal/xercesglue.h"
#include "repodir.h"

using xercesc::DOMDocument;
using xercesc::DOMElement;
using xercesc::DOMNode;

// Shared by reading, writing and the message loadRepoDir reports for an unreadable index.
const char* const pmRepositoryDir::s_pszRootTag = "TAVIPMDIR";

namespace {

// Reader and writer use the same names. A changed tag would make parse pass over the elements of
// existing files and still return 0.
const char kPackageTag[] = "PACKAGE";
const char kVersionTag[] = "VERSION";
const char kIdAttrib[] = "ID";
const char kPlatformAttrib[] = "PLATFORM";
const char kConfigurationAttrib[] = "CONFIGURATION";
const char kVerAttrib[] = "VER";
const char kRelAttrib[] = "REL";
const char kBuildAttrib[] = "BUILD";
// indexFailureText tells this value from a parser code, so it must stay all ones.
const unsigned kFailed = 0xFFFFFFFFu;

}  // namespace

// ---- reading ---------------------------------------------------------------

unsigned pmRepositoryDir::parse(const char* path, pmRepositoryDir& dir, bool confineIncludes) {
  TAVI_TRACE(trc, "pmRepositoryDir", "parse");
  pmdom::readOptions options;
  options.confineIncludes = confineIncludes;
  return pmdom::readFile(path, s_pszRootTag, options,
                         [&dir](DOMDocument* document) { return parse(document, dir); });
}

unsigned pmRepositoryDir::parse(DOMDocument* document, pmRepositoryDir& dir) {
  // The root is looked up before dir is touched, which keeps dir unchanged when there is none.
  // Products already in dir stay unless the document names them again.
  DOMElement* root = pmdom::findRoot(document, s_pszRootTag);
  if (root == nullptr) return kFailed;
  for (DOMNode* child = root->getFirstChild(); child; child = child->getNextSibling()) {
    // Line breaks and comments between the elements are child nodes as well.
    if (!pmdom::isElement(child, kPackageTag)) continue;
    std::string id;
    pmdom::getAttribute(child, kIdAttrib, id);
    pmRepoPackage versions;
    parsePackage(child, versions);
    // Two PACKAGE elements with the same ID are not merged: the later one's versions replace the
    // earlier one's.
    dir.setPackage(id.c_str(), versions);
  }
  return 0;
}

// A number that is missing or unreadable keeps the value of the previous
// VERSION of the same PACKAGE. A key the model refuses ("_" in a text) is
// skipped.
unsigned pmRepositoryDir::parsePackage(DOMNode* package, pmRepoPackage& versions) {
  // Declared outside the loop to carry over: after VER 2, REL 3, BUILD 1, a VERSION with only
  // BUILD 2 is stored as V2R3B2. The first one starts from 0.
  unsigned version = 0, release = 0, build = 0;
  for (DOMNode* child = package->getFirstChild(); child; child = child->getNextSibling()) {
    if (!pmdom::isElement(child, kVersionTag)) continue;
    // Declared inside the loop, so the texts, unlike the numbers, do not carry over.
    std::string platform, configuration;
    pmdom::getAttribute(child, kPlatformAttrib, platform);
    pmdom::getAttribute(child, kConfigurationAttrib, configuration);
    pmdom::getNumber(child, kVerAttrib, version);
    pmdom::getNumber(child, kRelAttrib, release);
    pmdom::getNumber(child, kBuildAttrib, build);
    versions.setVersion(platform.c_str(), configuration.c_str(), version, release, build);
  }
  return 0;
}

// ---- writing ---------------------------------------------------------------

unsigned pmRepositoryDir::write(const char* path) const {
  TAVI_TRACE(trc, "pmRepositoryDir", "write");
  // The builder answers with null for a complete document or with the reason it could not be
  // built.
  return pmdom::writeFile(path, s_pszRootTag, [this](DOMDocument* document, DOMElement* root) {
    return writePackage(document, root) == 1 ? nullptr : "a version key cannot be decoded";
  });
}

unsigned pmRepositoryDir::write(int fd) const {
  TAVI_TRACE(trc, "pmRepositoryDir", "write");
  return pmdom::writeFile(fd, s_pszRootTag, [this](DOMDocument* document, DOMElement* root) {
    return writePackage(document, root) == 1 ? nullptr : "a version key cannot be decoded";
  });
}

unsigned pmRepositoryDir::writePackage(DOMDocument* document, DOMNode* root) const {
  // Products come in byte order of their names, so the order of the setPackage calls does not show
  // in the file.
  for (const auto& product : m_Packages) {
    DOMElement* package = pmdom::appendElement(document, root, kPackageTag);
    pmdom::setAttribute(package, kIdAttrib, product.first);
    if (writeVersions(document, package, product.second) != 1) return 0;
  }
  return 1;
}

unsigned pmRepositoryDir::writeVersions(DOMDocument* document, DOMNode* package,
                                        const pmRepoPackage& versions) {
  // Keys come in byte order too, which puts V1R10B0 before V1R9B0; a reader must not take the last
  // VERSION for the highest.
  for (const std::string& key : versions.getVersions()) {
    std::string platform, configuration;
    unsigned version, release, build;
    if (pmRepoPackage::getVersionInfo(key.c_str(), platform, configuration, version, release,
                                      build) != 1)
      return 0;
    DOMElement* element = pmdom::appendElement(document, package, kVersionTag);
    pmdom::setAttribute(element, kPlatformAttrib, platform);
    pmdom::setAttribute(element, kConfigurationAttrib, configuration);
    // All three numbers are written for every VERSION, so reading the file back never falls to the
    // carry-over in parsePackage. "RELEASE_LINUX_V1R10B0" becomes VER 1, REL 10, BUILD 0, and
    // setVersion builds the same key from them.
    pmdom::setAttribute(element, kVerAttrib, std::to_string(version));
    pmdom::setAttribute(element, kRelAttrib, std::to_string(release));
    pmdom::setAttribute(element, kBuildAttrib, std::to_string(build));
  }
  return 1;
}

