// Reading and writing the repository directory file.
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/XMLException.hpp>

#include "domutil.h"
#include "pal/trace.h"
#include "pal/xcfg.h"
#include "pal/xercesglue.h"
#include "pal/xmlinstance.h"
#include "pal/xmlwriter.h"
#include "repodir.h"

using xercesc::DOMDocument;
using xercesc::DOMElement;
using xercesc::DOMNode;

const char* const pmRepositoryDir::s_pszRootTag = "TAVIPMDIR";

namespace {

const char kIncludeTag[] = "TAVIPMINCLUDE";
const char kPackageTag[] = "PACKAGE";
const char kVersionTag[] = "VERSION";
const char kIdAttrib[] = "ID";
const char kPlatformAttrib[] = "PLATFORM";
const char kConfigurationAttrib[] = "CONFIGURATION";
const char kVerAttrib[] = "VER";
const char kRelAttrib[] = "REL";
const char kBuildAttrib[] = "BUILD";
const unsigned kFailed = 0xFFFFFFFFu;

std::string xmlMessage(const XMLCh* message) {
  std::string text;
  tavi::pal::safeXMLCHToTSTR(message, text);
  return text;
}

}  // namespace

// ---- reading ---------------------------------------------------------------

unsigned pmRepositoryDir::parse(const char* path, pmRepositoryDir& dir, bool confineIncludes) {
  TAVI_TRACE(trc, "pmRepositoryDir", "parse");
  tavi::pal::util::xCfg cfg(s_pszRootTag, kIncludeTag);
  const int rc = cfg.readConfigFile(path, confineIncludes
                                              ? tavi::pal::util::xCfg::cIncludeConfined
                                              : tavi::pal::util::xCfg::cIncludeAny);
  if (rc != 0) {
    trc << tavi::pal::trace::error << "Reading " << (path ? path : "") << " failed: " << rc;
    trc.insertEndSection();
    return static_cast<unsigned>(rc);
  }
  return parse(cfg.getDocument(), dir);
}

unsigned pmRepositoryDir::parse(DOMDocument* document, pmRepositoryDir& dir) {
  DOMElement* root = pmdom::findRoot(document, s_pszRootTag);
  if (root == nullptr) return kFailed;
  for (DOMNode* child = root->getFirstChild(); child; child = child->getNextSibling()) {
    if (!pmdom::isElement(child, kPackageTag)) continue;
    std::string id;
    pmdom::getAttribute(child, kIdAttrib, id);
    pmRepoPackage versions;
    parsePackage(child, versions);
    dir.setPackage(id.c_str(), versions);
  }
  return 0;
}

// A number that is missing or unreadable keeps the value of the previous
// VERSION of the same PACKAGE. A key the model refuses ("_" in a text) is
// skipped.
unsigned pmRepositoryDir::parsePackage(DOMNode* package, pmRepoPackage& versions) {
  unsigned version = 0, release = 0, build = 0;
  for (DOMNode* child = package->getFirstChild(); child; child = child->getNextSibling()) {
    if (!pmdom::isElement(child, kVersionTag)) continue;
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
  // Held for the write itself, so a caller without a use of its own is safe.
  tavi::pal::xmlPlatformUse platform;
  if (!platform.held()) return kFailed;
  std::string failure;
  try {
    DOMElement* root = nullptr;
    pmdom::tDocumentPtr document = pmdom::createDocument(s_pszRootTag, &root);
    if (!document)
      failure = "no DOM implementation";
    else if (writePackage(document.get(), root) != 1)
      failure = "a version key cannot be decoded";
    else if (createOutput(document.get(), path) != 0)
      failure = "serialising failed";
    else
      return 0;
  } catch (const pmdom::conversionError&) {
    failure = "a text is not UTF-8";
  } catch (const xercesc::DOMException& e) {
    failure = xmlMessage(e.getMessage());
  } catch (const xercesc::XMLException& e) {
    failure = xmlMessage(e.getMessage());
  } catch (const xercesc::OutOfMemoryException&) {
    failure = "out of memory";
  }
  trc << tavi::pal::trace::error << "Writing " << (path ? path : "") << " failed: " << failure;
  trc.insertEndSection();
  return kFailed;
}

unsigned pmRepositoryDir::writePackage(DOMDocument* document, DOMNode* root) const {
  for (const auto& product : m_Packages) {
    DOMElement* package = pmdom::appendElement(document, root, kPackageTag);
    pmdom::setAttribute(package, kIdAttrib, product.first);
    if (writeVersions(document, package, product.second) != 1) return 0;
  }
  return 1;
}

unsigned pmRepositoryDir::writeVersions(DOMDocument* document, DOMNode* package,
                                        const pmRepoPackage& versions) {
  for (const std::string& key : versions.getVersions()) {
    std::string platform, configuration;
    unsigned version, release, build;
    if (pmRepoPackage::getVersionInfo(key.c_str(), platform, configuration, version, release,
                                      build) != 1)
      return 0;
    DOMElement* element = pmdom::appendElement(document, package, kVersionTag);
    pmdom::setAttribute(element, kPlatformAttrib, platform);
    pmdom::setAttribute(element, kConfigurationAttrib, configuration);
    pmdom::setAttribute(element, kVerAttrib, std::to_string(version));
    pmdom::setAttribute(element, kRelAttrib, std::to_string(release));
    pmdom::setAttribute(element, kBuildAttrib, std::to_string(build));
  }
  return 1;
}

unsigned pmRepositoryDir::createOutput(DOMDocument* document, const char* path) {
  return tavi::pal::xmlWriteDocument(document, path) == 0 ? 0 : kFailed;
}
