/*
 * Moves text between byte strings and the UTF-16 of a Xerces-C DOM, and wraps the reading and
 * writing of a whole XML file around a caller's function. A read loads the file through xCfg and
 * hands its document to parse. A write makes a document with createDocument, lets build fill it,
 * then passes it to a writer for a path or a descriptor. Both writeFile forms go through
 * buildAndWrite, which turns conversion and Xerces exceptions into a traced message and
 * 0xFFFFFFFF.
 */
#include "domutil.h"

#include <xercesc/dom/DOMImplementation.hpp>
#include <xercesc/dom/DOMImplementationRegistry.hpp>
#include <xercesc/dom/DOMNodeList.hpp>
#include <xercesc/dom/DOMException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>

#include "pal/palexception.h"
#include "pal/palutils.h"
#include "pal/trace.h"
#include "pal/xcfg.h"
#include "pal/xercesglue.h"
#include "pal/xmlinstance.h"
#include "pal/xmlwriter.h"

namespace pmdom {

namespace {

// Works on the byte alone, without the locale, so the bytes of a multi-byte UTF-8 character pass
// through unchanged.
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// For element and attribute names: unlike wideValue it doesn't check the result, so text from
// outside belongs in wideValue.
std::u16string wide(const char* name) {
  std::u16string out;
  tavi::pal::safeTSTRToXMLCH(name, out);
  return out;
}

// A non-empty text that converts to nothing was not UTF-8: writing it
// empty would lose it without notice.
std::u16string wideValue(const std::string& text) {
  std::u16string out;
  tavi::pal::safeTSTRToXMLCH(text.c_str(), out);
  if (out.empty() && !text.empty()) throw conversionError();
  return out;
}

}  // namespace

// A Xerces document is given back with release(), not delete; this also frees the nodes it owns,
// so element pointers into it end here.
void DocumentRelease::operator()(xercesc::DOMDocument* document) const {
  if (document != nullptr) document->release();
}

bool equalsNoCase(const std::string& text, const char* name) {
  size_t i = 0;
  // The loop runs over name, so a text that is too short fails inside it. A longer one fails at
  // the final test: "ROOTS" against "ROOT" leaves i at 4 while the size is 5.
  for (; name[i] != '\0'; ++i)
    if (i >= text.size() || asciiLower(text[i]) != asciiLower(name[i])) return false;
  return i == text.size();
}

bool isElement(const xercesc::DOMNode* node, const char* name) {
  if (node == nullptr || node->getNodeType() != xercesc::DOMNode::ELEMENT_NODE) return false;
  std::string nodeName;
  tavi::pal::safeXMLCHToTSTR(node->getNodeName(), nodeName);
  return equalsNoCase(nodeName, name);
}

xercesc::DOMElement* findRoot(xercesc::DOMDocument* document, const char* name) {
  if (document == nullptr) return nullptr;
  // The DOM lookup is case-sensitive, unlike isElement: a root spelled in another case is not
  // found here.
  xercesc::DOMNodeList* found = document->getElementsByTagName(wide(name).c_str());
  if (found == nullptr || found->getLength() == 0) return nullptr;
  return static_cast<xercesc::DOMElement*>(found->item(0));
}

bool getAttribute(xercesc::DOMNode* element, const char* name, std::string& value) {
  value.clear();
  return tavi::pal::xmlExtractAttribute(element, name, value);
}

bool getNumber(xercesc::DOMNode* element, const char* name, unsigned& number) {
  std::string text;
  if (!getAttribute(element, name, text)) return false;
  try {
    // TSTRToInt throws before the assignment takes place, which is what keeps number unchanged on
    // a failure.
    number = tavi::pal::TSTRToInt(text.c_str());
    return true;
  } catch (const tavi::pal::palException&) {
    return false;
  }
}

// Only the first child counts: in an element holding "a", a nested element and "b", the result is
// "a". The element itself must not be null.
std::string firstChildValue(xercesc::DOMNode* element) {
  std::string text;
  xercesc::DOMNode* child = element->getFirstChild();
  if (child != nullptr) tavi::pal::safeXMLCHToTSTR(child->getNodeValue(), text);
  return text;
}

// *root is set only on success and belongs to the returned document, so it must not be used after
// that pointer is gone. Should a step throw, the smart pointer releases the half-built document.
tDocumentPtr createDocument(const char* rootName, xercesc::DOMElement** root) {
  xercesc::DOMImplementation* impl =
      xercesc::DOMImplementationRegistry::getDOMImplementation(wide("core").c_str());
  if (impl == nullptr) return tDocumentPtr();
  tDocumentPtr document(impl->createDocument(xercesc::XMLPlatformUtils::fgMemoryManager));
  xercesc::DOMElement* element = document->createElement(wide(rootName).c_str());
  setAttribute(element, "VERSION", "1.0");
  document->appendChild(element);
  *root = element;
  return document;
}

// The new element is owned by document, which must also be the one parent belongs to: the DOM
// refuses to append a node across documents with an exception.
xercesc::DOMElement* appendElement(xercesc::DOMDocument* document, xercesc::DOMNode* parent,
                                   const char* name) {
  xercesc::DOMElement* element = document->createElement(wide(name).c_str());
  parent->appendChild(element);
  return element;
}

void setAttribute(xercesc::DOMElement* element, const char* name, const std::string& value) {
  element->setAttribute(wide(name).c_str(), wideValue(value).c_str());
}

void setText(xercesc::DOMElement* element, const std::string& text) {
  // Setting the text content replaces all children the element has, so child elements must be
  // appended after this call.
  element->setTextContent(wideValue(text).c_str());
}

namespace {

const char kIncludeTag[] = "TAVIPMINCLUDE";

std::string xmlMessage(const XMLCh* message) {
  std::string text;
  tavi::pal::safeXMLCHToTSTR(message, text);
  return text;
}

}  // namespace

unsigned readFile(const char* path, const char* rootTag, const readOptions& options,
                  const std::function<unsigned(xercesc::DOMDocument*)>& parse) {
  TAVI_TRACE(trc, "pmdom", "readFile");
  tavi::pal::util::xCfg cfg(rootTag, kIncludeTag);
  // Has to come before readConfigFile, since places are noted while the elements are being read.
  if (options.recordPlaces) cfg.recordPlaces();
  const int rc = cfg.readConfigFile(path, options.confineIncludes
                                              ? tavi::pal::util::xCfg::cIncludeConfined
                                              : tavi::pal::util::xCfg::cIncludeAny);
  // Both texts are copied out before rc is tested, so the caller gets them for a failed read as
  // well; cfg is gone after the return.
  if (options.includeFailure != nullptr) *options.includeFailure = cfg.getIncludeFailure();
  if (options.parseFailure != nullptr) *options.parseFailure = cfg.getParseFailure();
  if (rc != 0) {
    trc << tavi::pal::trace::error << "Reading " << (path ? path : "") << " failed: " << rc;
    trc.insertEndSection();
    // A negative code wraps in the cast: -1 reaches the caller as 0xFFFFFFFF.
    return static_cast<unsigned>(rc);
  }
  // parse runs while cfg is still alive, and its result is returned as it is, so a caller can't
  // tell it from a reader's code of the same value.
  return parse(cfg.getDocument());
}

namespace {

// Builds the document and hands it to put, which writes it: 0, or -1.
unsigned buildAndWrite(const std::string& where, const char* rootTag,
                       const std::function<const char*(xercesc::DOMDocument*, xercesc::DOMElement*)>& build,
                       const std::function<int(xercesc::DOMDocument*)>& put) {
  TAVI_TRACE(trc, "pmdom", "writeFile");
  // Held for the write itself, so a caller without a use of its own is safe.
  tavi::pal::xmlPlatformUse platform;
  if (!platform.held()) return 0xFFFFFFFFu;
  std::string failure;
  try {
    xercesc::DOMElement* root = nullptr;
    // Declared inside the try and after platform, so the document is released before the handlers
    // run and before the platform use ends, on success and on an exception alike.
    tDocumentPtr document = createDocument(rootTag, &root);
    // A reason from build skips put, so nothing is written from a partly filled document. The
    // reason is copied into failure while the document still exists.
    const char* why = document ? build(document.get(), root) : "no DOM implementation";
    if (why != nullptr)
      failure = why;
    else if (put(document.get()) != 0)
      failure = "serialising failed";
    else
      return 0;
  } catch (const conversionError&) {
    // The handlers are separate because these types share no base class. Exceptions of other types
    // pass through to the caller.
    failure = "a text is not UTF-8";
  } catch (const xercesc::DOMException& e) {
    failure = xmlMessage(e.getMessage());
  } catch (const xercesc::XMLException& e) {
    failure = xmlMessage(e.getMessage());
  } catch (const xercesc::OutOfMemoryException&) {
    failure = "out of memory";
  }
  trc << tavi::pal::trace::error << "Writing " << where << " failed: " << failure;
  trc.insertEndSection();
  return 0xFFFFFFFFu;
}

}  // namespace

unsigned writeFile(const char* path, const char* rootTag,
                   const std::function<const char*(xercesc::DOMDocument*, xercesc::DOMElement*)>& build) {
  return buildAndWrite(path ? path : "", rootTag, build, [path](xercesc::DOMDocument* document) {
    return tavi::pal::xmlWriteDocument(document, path);
  });
}

unsigned writeFile(int fd, const char* rootTag,
                   const std::function<const char*(xercesc::DOMDocument*, xercesc::DOMElement*)>& build) {
  // The text only names the target in the trace; the write itself uses the descriptor.
  return buildAndWrite("descriptor " + std::to_string(fd), rootTag, build,
                       [fd](xercesc::DOMDocument* document) {
                         return tavi::pal::xmlWriteDocumentTo(document, fd);
                       });
}

}  // namespace pmdom
