#include "pal/xercesglue.h"

#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/framework/XMLValidator.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/sax/Locator.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLException.hpp>

#include <cstring>

#include "pal/trace.h"

namespace tavi {
namespace pal {

namespace {

// The system's texts are UTF-8 whatever the locale says, so every
// conversion names the encoding instead of using the local code page.
const char kUTF8[] = "UTF-8";

// Far above anything a configuration file needs, far below what an
// exponential entity definition ("billion laughs") would produce.
const XMLSize_t kEntityExpansionLimit = 10000;

// Shared by every parser; it is only read once set up.
xercesc::SecurityManager* sharedSecurityManager() {
  static xercesc::SecurityManager manager;
  static const bool configured = [] {
    manager.setEntityExpansionLimit(kEntityExpansionLimit);
    return true;
  }();
  (void)configured;
  return &manager;
}

// The key of an element's place among its user data.
const char16_t kPlaceKey[] = u"tavi-place";

const XMLCh* placeKey() { return reinterpret_cast<const XMLCh*>(kPlaceKey); }

std::string messageOf(const xercesc::XMLException& e) {
  std::string text;
  safeXMLCHToTSTR(e.getMessage(), text);
  return text;
}

}  // namespace

void xmlErrorHandler::warning(const xercesc::SAXParseException&) {}

void xmlErrorHandler::error(const xercesc::SAXParseException& e) { throw e; }

void xmlErrorHandler::fatalError(const xercesc::SAXParseException& e) { throw e; }

void safeTSTRToXMLCH(const char* text, std::u16string& out) {
  if (text == nullptr) return;
  const XMLSize_t length = std::strlen(text);
  if (length == 0) {
    out.clear();
    return;
  }
  try {
    xercesc::TranscodeFromStr wide(reinterpret_cast<const XMLByte*>(text), length, kUTF8);
    out.assign(wide.str(), wide.length());
  } catch (const xercesc::XMLException& e) {
    TAVI_TRACE(trc, "xercesglue", "safeTSTRToXMLCH");
    trc << trace::exception << "xercesc::XMLString::transcode failed with exception: "
        << messageOf(e) << " for transforming string " << text;
    trc.insertEndSection();
  }
}

void safeXMLCHToTSTR(const char16_t* text, std::string& out) {
  if (text == nullptr) return;
  if (*text == 0) {
    out.clear();
    return;
  }
  try {
    xercesc::TranscodeToStr narrow(text, kUTF8);
    out.assign(reinterpret_cast<const char*>(narrow.str()), narrow.length());
  } catch (const xercesc::XMLException& e) {
    TAVI_TRACE(trc, "xercesglue", "safeXMLCHToTSTR");
    trc << trace::exception << "xercesc::XMLString::transcode failed with exception: "
        << messageOf(e);
    trc.insertEndSection();
  }
}

bool xmlExtractAttribute(xercesc::DOMNode* element, const char* name, std::string& value) {
  if (element == nullptr || name == nullptr ||
      element->getNodeType() != xercesc::DOMNode::ELEMENT_NODE)
    return false;
  std::u16string wideName;
  safeTSTRToXMLCH(name, wideName);
  const xercesc::DOMAttr* attr =
      static_cast<xercesc::DOMElement*>(element)->getAttributeNode(wideName.c_str());
  if (attr == nullptr || attr->getValue() == nullptr) return false;
  std::string text;
  safeXMLCHToTSTR(attr->getValue(), text);
  value = text;
  return true;
}

void xmlConfigureParser(xercesc::XercesDOMParser& parser) {
  parser.setValidationScheme(xercesc::XercesDOMParser::Val_Never);
  parser.setDoSchema(false);
  parser.setLoadSchema(false);
  parser.setLoadExternalDTD(false);
  // Without an entity resolver, this keeps the parser from opening any
  // external entity (a local file or a URL) named in a DOCTYPE.
  parser.setDisableDefaultEntityResolution(true);
  parser.setSecurityManager(sharedSecurityManager());
  // Entity content becomes ordinary nodes, which an include merge can edit.
  parser.setCreateEntityReferenceNodes(false);
}

size_t xmlNodeDepth(const xercesc::DOMNode* node) {
  if (node == nullptr) return 0;
  const bool isDocument = node->getNodeType() == xercesc::DOMNode::DOCUMENT_NODE;
  size_t level = isDocument ? 0 : 1;
  size_t deepest = level;
  const xercesc::DOMNode* at = node;
  for (;;) {
    if (const xercesc::DOMNode* child = at->getFirstChild()) {
      at = child;
      if (++level > deepest) deepest = level;
      continue;
    }
    // Up to the first ancestor with a next sibling, never above node.
    while (at != node && at->getNextSibling() == nullptr) {
      at = at->getParentNode();
      --level;
    }
    if (at == node) return deepest;
    at = at->getNextSibling();
  }
}

xmlConfinedParser::xmlConfinedParser() { xmlConfigureParser(*this); }

const xmlPlace* xmlPlaceOf(const xercesc::DOMNode* node) {
  if (node == nullptr || node->getNodeType() != xercesc::DOMNode::ELEMENT_NODE) return nullptr;
  return static_cast<const xmlPlace*>(node->getUserData(placeKey()));
}

void xmlCopyPlaces(const xercesc::DOMNode* from, xercesc::DOMNode* to) {
  if (from == nullptr || to == nullptr) return;
  const xercesc::DOMNode* at = from;
  xercesc::DOMNode* copy = to;
  for (;;) {
    if (const xmlPlace* place = xmlPlaceOf(at))
      copy->setUserData(placeKey(), const_cast<xmlPlace*>(place), nullptr);
    if (at->getFirstChild() != nullptr && copy->getFirstChild() != nullptr) {
      at = at->getFirstChild();
      copy = copy->getFirstChild();
      continue;
    }
    // Up to the first ancestor with a next sibling, never above from.
    while (at != from && (at->getNextSibling() == nullptr || copy->getNextSibling() == nullptr)) {
      at = at->getParentNode();
      copy = copy->getParentNode();
    }
    if (at == from) return;
    at = at->getNextSibling();
    copy = copy->getNextSibling();
  }
}

void xmlConfinedParser::setPlaceFile(const std::string& file) {
  if (m_RecordPlaces) m_PlaceFiles.push_back(file);
}

void xmlConfinedParser::refuse(const char* reason) const {
  std::u16string message;
  safeTSTRToXMLCH(reason, message);
  const xercesc::Locator* where = getScanner()->getLocator();
  throw xercesc::SAXParseException(message.c_str(), where->getPublicId(), where->getSystemId(),
                                   where->getLineNumber(), where->getColumnNumber());
}

void xmlConfinedParser::entityDecl(const xercesc::DTDEntityDecl&, const bool, const bool) {
  refuse("entity declarations are not allowed in this file");
}

void xmlConfinedParser::checkLeafDepth() const {
  if (m_OpenElements + 1 > cXmlMaxDepth)
    refuse(("the file is nested deeper than " + std::to_string(cXmlMaxDepth) + " levels").c_str());
}

void xmlConfinedParser::startDocument() {
  // A parse that was ended by an error leaves elements counted as open.
  m_OpenElements = 0;
  m_LastLine = 1;
  XercesDOMParser::startDocument();
}

void xmlConfinedParser::noteEnd() { m_LastLine = getScanner()->getLocator()->getLineNumber(); }

void xmlConfinedParser::startElement(const xercesc::XMLElementDecl& elemDecl,
                                     const unsigned int urlId, const XMLCh* const elemPrefix,
                                     const xercesc::RefVectorOf<xercesc::XMLAttr>& attrList,
                                     const XMLSize_t attrCount, const bool isEmpty,
                                     const bool isRoot) {
  checkLeafDepth();
  // The scanner stands at the end of the start tag now, which may be lines
  // below its "<". Between elements every text, comment and tag end is
  // reported, so the last report ended where this tag begins.
  const uint64_t startLine = m_LastLine;
  // Open from here: for an empty element, the base class itself calls
  // endElement, which closes it again.
  ++m_OpenElements;
  XercesDOMParser::startElement(elemDecl, urlId, elemPrefix, attrList, attrCount, isEmpty, isRoot);
  // The element just made is the current node, also when it is empty.
  xercesc::DOMNode* element = getCurrentNode();
  if (m_RecordPlaces && element != nullptr &&
      element->getNodeType() == xercesc::DOMNode::ELEMENT_NODE) {
    if (m_PlaceFiles.empty()) m_PlaceFiles.emplace_back();
    m_Places.push_back({&m_PlaceFiles.back(), startLine});
    element->setUserData(placeKey(), &m_Places.back(), nullptr);
  }
  noteEnd();
}

void xmlConfinedParser::endElement(const xercesc::XMLElementDecl& elemDecl,
                                   const unsigned int urlId, const bool isRoot,
                                   const XMLCh* const elemPrefix) {
  if (m_OpenElements > 0) --m_OpenElements;
  XercesDOMParser::endElement(elemDecl, urlId, isRoot, elemPrefix);
  noteEnd();
}

void xmlConfinedParser::docCharacters(const XMLCh* const chars, const XMLSize_t length,
                                      const bool cdataSection) {
  checkLeafDepth();
  XercesDOMParser::docCharacters(chars, length, cdataSection);
  noteEnd();
}

void xmlConfinedParser::ignorableWhitespace(const XMLCh* const chars, const XMLSize_t length,
                                            const bool cdataSection) {
  checkLeafDepth();
  XercesDOMParser::ignorableWhitespace(chars, length, cdataSection);
  noteEnd();
}

void xmlConfinedParser::docComment(const XMLCh* const comment) {
  checkLeafDepth();
  XercesDOMParser::docComment(comment);
  noteEnd();
}

void xmlConfinedParser::docPI(const XMLCh* const target, const XMLCh* const data) {
  checkLeafDepth();
  XercesDOMParser::docPI(target, data);
  noteEnd();
}

}  // namespace pal
}  // namespace tavi
