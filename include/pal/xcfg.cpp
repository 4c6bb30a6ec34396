#include "pal/xcfg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMException.hpp>
#include <xercesc/dom/DOMNodeList.hpp>
#include <xercesc/sax/InputSource.hpp>
#include <xercesc/util/BinInputStream.hpp>
#include <xercesc/util/XMLException.hpp>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "pal/fileadminpath.h"
#include "pal/palexception.h"
#include "pal/trace.h"

namespace tavi {
namespace pal {
namespace util {

namespace {

using fileadmin::isPathSeparator;

std::string directoryOf(const std::string& path) {
  std::string out;
  fileadmin::getFilePath(path.c_str(), out);
  return out;
}

std::string joinPath(const std::string& dir, const std::string& name) {
  std::string out;
  fileadmin::appendPath(dir.c_str(), name.c_str(), out);
  return out;
}

// An include value taken as it stands rather than relative to the includer.
bool isAbsoluteInclude(const std::string& value) {
  return value.empty() || isPathSeparator(value[0]) || value.find(':') != std::string::npos;
}

bool hasParentStep(const std::string& value) {
  size_t start = 0;
  while (start <= value.size()) {
    size_t end = start;
    while (end < value.size() && !isPathSeparator(value[end])) ++end;
    if (value.compare(start, end - start, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

bool realPathOf(const std::string& path, std::string& out) {
  char buffer[PATH_MAX];
  if (::realpath(path.empty() ? "." : path.c_str(), buffer) == nullptr) return false;
  out = buffer;
  return true;
}

bool isInsideTree(const std::string& root, const std::string& path) {
  if (root == "/") return path.size() > 1 && path[0] == '/';
  return path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 &&
         path[root.size()] == '/';
}

std::string toText(const XMLCh* text) {
  std::string out;
  safeXMLCHToTSTR(text, out);
  return out;
}

std::u16string toWide(const std::string& text) {
  std::u16string out;
  safeTSTRToXMLCH(text.c_str(), out);
  return out;
}

// A file the system opened, read by the parser: the parser then reads what
// the system finds at the path ("link/.." where the link leads, a name in
// any bytes), never a path it rewrote itself.
class fdInputStream : public xercesc::BinInputStream {
 public:
  explicit fdInputStream(int fd) : m_Fd(fd) {}
  ~fdInputStream() override { ::close(m_Fd); }
  XMLFilePos curPos() const override { return m_Pos; }
  XMLSize_t readBytes(XMLByte* const toFill, const XMLSize_t maxToRead) override {
    for (;;) {
      const ssize_t n = ::read(m_Fd, toFill, maxToRead);
      if (n < 0 && errno == EINTR) continue;
      // A failing read ends the document early: the parse fails on it.
      if (n <= 0) return 0;
      m_Pos += static_cast<XMLFilePos>(n);
      return static_cast<XMLSize_t>(n);
    }
  }
  const XMLCh* getContentType() const override { return nullptr; }

 private:
  int m_Fd;
  XMLFilePos m_Pos = 0;
};

class fdInputSource : public xercesc::InputSource {
 public:
  fdInputSource(int fd, const std::u16string& systemId) : m_Fd(fd) {
    if (!systemId.empty()) setSystemId(reinterpret_cast<const XMLCh*>(systemId.c_str()));
  }
  ~fdInputSource() override {
    if (m_Fd >= 0) ::close(m_Fd);
  }
  // The parser makes one stream of a source.
  xercesc::BinInputStream* makeStream() const override {
    if (m_Fd < 0) return nullptr;
    const int fd = m_Fd;
    m_Fd = -1;
    return new fdInputStream(fd);
  }

 private:
  mutable int m_Fd;
};

// A path that names a URL ("file://..."), which the parser resolves itself.
bool isUrl(const std::string& path) {
  const size_t colon = path.find("://");
  if (colon == std::string::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i)
    if (!std::isalnum(static_cast<unsigned char>(path[i])) && path[i] != '+' && path[i] != '-' &&
        path[i] != '.')
      return false;
  return true;
}

}  // namespace

// What the includes of one read share: the rule, the tree a confined read
// stays in, and the files being included right now (to end a cycle).
struct xCfg::IncludeState {
  eIncludeRule rule = cIncludeAny;
  std::string root;
  std::vector<std::string> chain;
  // Bounds on the work one read may cause: includes that repeat a file side
  // by side are allowed, so nesting alone could grow without end.
  size_t depth = 0;
  size_t count = 0;
};

namespace {
const size_t cMaxIncludeDepth = 32;
const size_t cMaxIncludes = 256;

// Releases a parsed document at the end of a scope.
struct DocumentRelease {
  void operator()(xercesc::DOMDocument* d) const {
    if (d != nullptr) d->release();
  }
};
typedef std::unique_ptr<xercesc::DOMDocument, DocumentRelease> tDocumentPtr;
}  // namespace

xCfg::xCfg(const char* sectionName, const char* includeName)
    : m_SectionName(sectionName ? sectionName : ""), m_IncludeName(includeName ? includeName : "") {
  if (!m_Platform.held()) return;
  m_Parser.reset(new xmlConfinedParser());
  m_Parser->setErrorHandler(&m_ErrorHandler);
}

xCfg::~xCfg() {
  if (m_Document != nullptr) m_Document->release();
  m_Parser.reset();
}

int xCfg::readConfigFile(const char* path, eIncludeRule rule) {
  TAVI_TRACE(trc, "xCfg", "readConfigFile");
  if (m_Document != nullptr) return -1;
  xercesc::DOMDocument* document = nullptr;
  const int rc = parseFile(path, &document);
  if (rc != 0) return rc;

  const std::string filePath = path ? path : "";
  const std::string baseDir = directoryOf(filePath);
  IncludeState state;
  state.rule = rule;
  std::string real;
  if (realPathOf(filePath, real)) state.chain.push_back(real);
  if (rule == cIncludeConfined && !realPathOf(baseDir, state.root)) {
    trc << trace::exception << "Cannot resolve the folder of " << filePath;
    trc.insertEndSection();
    document->release();
    return -1;
  }
  tDocumentPtr owned(document);
  try {
    if (processIncludes(baseDir, document, state) != 0) return -1;
  } catch (const xercesc::DOMException& e) {
    trc << trace::exception << "XML DOM Error while merging includes: " << toText(e.getMessage());
    trc.insertEndSection();
    return -1;
  } catch (const xercesc::XMLException& e) {
    trc << trace::exception << "XML Error while merging includes: " << toText(e.getMessage());
    trc.insertEndSection();
    return -1;
  }
  m_Document = owned.release();
  return 0;
}

void xCfg::recordPlaces() {
  if (m_Parser) m_Parser->recordPlaces();
}

int xCfg::parseFile(const char* path, xercesc::DOMDocument** out) {
  TAVI_TRACE(trc, "xCfg", "parseFile");
  if (out == nullptr) return cERR_MISSINGARG;
  if (!m_Parser) return -1;
  const std::string file = path ? path : "";
  m_Parser->setPlaceFile(file);
  try {
    if (isUrl(file)) {
      m_Parser->parse(file.c_str());
    } else {
      const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        trc << trace::exception << "Cannot open " << file << ": " << std::strerror(errno);
        trc.insertEndSection();
        return -1;
      }
      fdInputSource source(fd, toWide(file));
      m_Parser->parse(source);
    }
    tDocumentPtr document(m_Parser->adoptDocument());
    // The parser has refused a file nested deeper than cXmlMaxDepth levels.
    if (document == nullptr) return -1;
    *out = document.release();
    return 0;
  } catch (const xercesc::XMLException& e) {
    trc << trace::exception << "XML Parse Error: " << toText(e.getMessage());
    trc.insertEndSection();
    return e.getCode();
  } catch (const xercesc::DOMException& e) {
    trc << trace::exception << "XML DOM Parse Error: " << toText(e.getMessage());
    trc.insertEndSection();
    return e.code;
  } catch (const xercesc::SAXParseException& e) {
    trc << trace::exception << "XML Parse Error: " << toText(e.getMessage()) << " at line "
        << e.getLineNumber() << " column " << e.getColumnNumber();
    trc.insertEndSection();
    // The first failure is the one to name: an include's comes before the
    // includer gives up.
    if (m_ParseFailure.empty())
      m_ParseFailure = file + ", line " + std::to_string(e.getLineNumber()) + ", column " +
                       std::to_string(e.getColumnNumber()) + ": " + toText(e.getMessage());
    return -1;
  } catch (...) {
    trc << trace::exception << "XML Parse Error - unknown exception ";
    trc.insertEndSection();
    return -1;
  }
}

int xCfg::processIncludes(const char* baseDir, xercesc::DOMDocument* document) {
  IncludeState state;
  return processIncludes(baseDir ? baseDir : "", document, state);
}

int xCfg::processIncludes(const std::string& baseDir, xercesc::DOMDocument* document,
                          IncludeState& state) {
  TAVI_TRACE(trc, "xCfg", "processIncludes");
  if (document == nullptr) return -1;
  const std::u16string includeName = toWide(m_IncludeName);
  // A live list: each merged or removed include drops out of it.
  xercesc::DOMNodeList* includes = document->getElementsByTagName(includeName.c_str());
  XMLSize_t skipped = 0;
  while (includes->getLength() > skipped) {
    auto* include = static_cast<xercesc::DOMElement*>(includes->item(skipped));
    if (include->getParentNode() == nullptr) {
      trc << trace::warn << "KORINCLUDE does not have a parent and is ignored!";
      trc.insertEndSection();
      ++skipped;
      continue;
    }
    if (includeOne(baseDir, include, state, trc) != 0) return -1;
  }
  return 0;
}

// Merges one include element in place, or removes it when it names no file.
int xCfg::includeOne(const std::string& baseDir, xercesc::DOMElement* include,
                     IncludeState& state, trace::Trace& trc) {
  // Only an element can take the merged nodes in the include's place.
  if (include->getParentNode()->getNodeType() != xercesc::DOMNode::ELEMENT_NODE) {
    trc << trace::exception << "Include element outside a configuration section";
    trc.insertEndSection();
    return -1;
  }
  if (state.depth >= cMaxIncludeDepth || ++state.count > cMaxIncludes) {
    failInclude("the includes are too many or nest too deeply");
    trc << trace::exception << "Too many or too deeply nested include files";
    trc.insertEndSection();
    return -1;
  }
  std::string value;
  if (!xmlExtractAttribute(include, "FILE", value)) {
    trc << trace::error << "KORINCLUDE does not have a file attribute and will therefore be ignored!";
    trc.insertEndSection();
    include->getParentNode()->removeChild(include)->release();
    return 0;
  }
  std::string filePath, realPath;
  if (!resolveInclude(baseDir, value, state, filePath, realPath, trc)) return -1;

  xercesc::DOMDocument* parsed = nullptr;
  if (parseFile(filePath.c_str(), &parsed) != 0 || parsed == nullptr) {
    struct stat st;
    const bool missing = ::stat(filePath.c_str(), &st) != 0;
    failInclude("the include " + value +
                (missing              ? " does not exist"
                 : m_ParseFailure.empty() ? " cannot be read as XML"
                                          : " cannot be read as XML: " + m_ParseFailure));
    trc << trace::exception << "Failed to parse include file: " << filePath;
    trc.insertEndSection();
    return -1;
  }
  tDocumentPtr included(parsed);
  if (!realPath.empty()) state.chain.push_back(realPath);
  ++state.depth;
  int rc = -1;
  try {
    rc = processIncludes(directoryOf(filePath), included.get(), state);
  } catch (...) {
    --state.depth;
    if (!realPath.empty()) state.chain.pop_back();
    throw;
  }
  --state.depth;
  if (!realPath.empty()) state.chain.pop_back();
  if (rc != 0) {
    trc << trace::exception << "Processing include file: " << value << " failed!";
    trc.insertEndSection();
    return -1;
  }
  if (!mergeFits(included.get(), include)) {
    trc << trace::exception << "Include file " << filePath << " would nest the configuration deeper than "
        << cXmlMaxDepth << " levels";
    trc.insertEndSection();
    return -1;
  }
  mergeSections(included.get(), include);
  trc << trace::info << "Merged file " << filePath << " into configuration";
  trc.insertEndSection();
  include->getParentNode()->removeChild(include)->release();
  return 0;
}

// Finds the file an include value names under the read's rule; false (with
// a trace) when the rule refuses it or it is already being included.
bool xCfg::resolveInclude(const std::string& baseDir, const std::string& value,
                          const IncludeState& state, std::string& filePath,
                          std::string& realPath, trace::Trace& trc) {
  if (state.rule == cIncludeConfined) {
    if (isAbsoluteInclude(value) || hasParentStep(value) ||
        !realPathOf(joinPath(baseDir, value), realPath) || !isInsideTree(state.root, realPath)) {
      failInclude("the include " + value + " is no file inside the folder of the configuration");
      trc << trace::exception << "Include file " << value
          << " is refused: it is not a file inside the folder of the configuration";
      trc.insertEndSection();
      return false;
    }
    // Read what was checked, not a path that could change meanwhile.
    filePath = realPath;
  } else {
    filePath = isAbsoluteInclude(value) ? value : joinPath(baseDir, value);
    if (!realPathOf(filePath, realPath)) realPath.clear();
  }
  for (const std::string& open : state.chain) {
    if (!realPath.empty() && open == realPath) {
      failInclude("the include " + value + " includes itself");
      trc << trace::exception << "Include file " << filePath << " includes itself";
      trc.insertEndSection();
      return false;
    }
  }
  return true;
}

void xCfg::failInclude(const std::string& why) {
  if (m_IncludeFailure.empty()) m_IncludeFailure = why;
}

// Whether the content mergeSections would copy keeps the document within
// cXmlMaxDepth levels once it stands in the include element's place.
bool xCfg::mergeFits(xercesc::DOMDocument* included, xercesc::DOMElement* include) const {
  size_t level = 0;  // levels above the include element's place
  for (xercesc::DOMNode* up = include->getParentNode();
       up != nullptr && up->getNodeType() != xercesc::DOMNode::DOCUMENT_NODE;
       up = up->getParentNode())
    ++level;
  const std::u16string sectionName = toWide(m_SectionName);
  xercesc::DOMNodeList* sections = included->getElementsByTagName(sectionName.c_str());
  for (XMLSize_t i = 0; i < sections->getLength(); ++i) {
    for (xercesc::DOMNode* child = sections->item(i)->getFirstChild(); child != nullptr;
         child = child->getNextSibling())
      if (level + xmlNodeDepth(child) > cXmlMaxDepth) return false;
  }
  return true;
}

// Copies the children of every section element of included before include.
void xCfg::mergeSections(xercesc::DOMDocument* included, xercesc::DOMElement* include) {
  const std::u16string sectionName = toWide(m_SectionName);
  xercesc::DOMNodeList* sections = included->getElementsByTagName(sectionName.c_str());
  xercesc::DOMNode* parent = include->getParentNode();
  xercesc::DOMDocument* document = include->getOwnerDocument();
  for (XMLSize_t i = 0; i < sections->getLength(); ++i) {
    for (xercesc::DOMNode* child = sections->item(i)->getFirstChild(); child != nullptr;
         child = child->getNextSibling()) {
      xercesc::DOMNode* copy = document->importNode(child, true);
      xmlCopyPlaces(child, copy);
      parent->insertBefore(copy, include);
    }
  }
}

}  // namespace util
}  // namespace pal
}  // namespace tavi
