// Glue between the system's 8-bit UTF-8 strings and Xerces-C: the error
// handler that turns parser errors into exceptions, the string conversions,
// attribute extraction, and the one place where a DOM parser is configured.
#ifndef TAVI_PAL_XERCESGLUE_H
#define TAVI_PAL_XERCESGLUE_H

#include <xercesc/dom/DOMNode.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace tavi {
namespace pal {

// Errors and fatal errors end the parse with a copy of the parser's
// exception; warnings are dropped.
class xmlErrorHandler : public xercesc::ErrorHandler {
 public:
  xmlErrorHandler() = default;
  ~xmlErrorHandler() override = default;
  void warning(const xercesc::SAXParseException& e) override;
  void error(const xercesc::SAXParseException& e) override;
  void fatalError(const xercesc::SAXParseException& e) override;
  void resetErrors() override {}
};

// UTF-8 text to the parser's UTF-16 string, independent of the process
// locale. A null text leaves out unchanged; an empty text empties it. Invalid
// UTF-8 is traced and leaves out unchanged; nothing is thrown.
void safeTSTRToXMLCH(const char* text, std::u16string& out);

// The parser's UTF-16 string to UTF-8 text. A null text leaves out
// unchanged; an empty text empties it.
void safeXMLCHToTSTR(const char16_t* text, std::string& out);

// When element is an element with an attribute called name, value becomes
// the attribute's value (empty for an empty attribute) and the result is
// true; otherwise the result is false and value is unchanged.
bool xmlExtractAttribute(xercesc::DOMNode* element, const char* name, std::string& value);

// Sets up a DOM parser for files that may come from a repository or a
// package and are read as root: no validation, no external DTD, no external
// entity resolved, entity expansion limited. Every DOM parse uses it.
void xmlConfigureParser(xercesc::XercesDOMParser& parser);

// Deeper files are refused: a tree walked by recursion (a deep import, a
// merge) must not run out of stack. Real files stay a few levels deep.
const size_t cXmlMaxDepth = 256;

// The number of node levels of the tree below and including node; for a
// document, the levels below it. Walks without recursion.
size_t xmlNodeDepth(const xercesc::DOMNode* node);

// Where an element was read from: the file and the line of its start tag.
struct xmlPlace {
  const std::string* file;
  uint64_t line;
};

// The place of an element parsed by a parser that records places; null
// for any other node.
const xmlPlace* xmlPlaceOf(const xercesc::DOMNode* node);

// Gives the nodes of to, a copy of from (an import), the places of theirs.
void xmlCopyPlaces(const xercesc::DOMNode* from, xercesc::DOMNode* to);

// The DOM parser for files that may come from a repository or a package:
// configured as xmlConfigureParser does, and refusing, through a parse
// error, any entity declaration. Expanding one internal entity thousands of
// times costs memory quadratic in the file size, which no limit on the
// number of expansions catches.
// It also refuses, through a parse error, a node that would stand deeper
// than cXmlMaxDepth levels (as xmlNodeDepth counts them) as soon as the
// scanner reaches it: a small file of a million nested elements would
// otherwise cost hundreds of megabytes of DOM before any check could run.
class xmlConfinedParser : public xercesc::XercesDOMParser {
 public:
  xmlConfinedParser();

  // From now on every element parsed notes its place (xmlPlaceOf), under
  // the file name given for each parse. The places live as long as the
  // parser: the documents read must not outlive it.
  void recordPlaces() { m_RecordPlaces = true; }
  void setPlaceFile(const std::string& file);

  void entityDecl(const xercesc::DTDEntityDecl& decl, const bool isPEDecl,
                  const bool isIgnored) override;

  void startDocument() override;
  void startElement(const xercesc::XMLElementDecl& elemDecl, const unsigned int urlId,
                    const XMLCh* const elemPrefix,
                    const xercesc::RefVectorOf<xercesc::XMLAttr>& attrList,
                    const XMLSize_t attrCount, const bool isEmpty, const bool isRoot) override;
  void endElement(const xercesc::XMLElementDecl& elemDecl, const unsigned int urlId,
                  const bool isRoot, const XMLCh* const elemPrefix) override;
  void docCharacters(const XMLCh* const chars, const XMLSize_t length,
                     const bool cdataSection) override;
  void ignorableWhitespace(const XMLCh* const chars, const XMLSize_t length,
                           const bool cdataSection) override;
  void docComment(const XMLCh* const comment) override;
  void docPI(const XMLCh* const target, const XMLCh* const data) override;

 private:
  // Throws the parse error that ends the parse at the scanner's position.
  [[noreturn]] void refuse(const char* reason) const;
  // Refuses a node placed one level below the open elements when that is
  // too deep.
  void checkLeafDepth() const;
  // Notes the line the scanner stands on after a reported part of the file.
  void noteEnd();

  // Elements open at the scanner's position.
  size_t m_OpenElements = 0;
  // The line where the last reported part of the file ended.
  uint64_t m_LastLine = 1;
  bool m_RecordPlaces = false;
  std::deque<std::string> m_PlaceFiles;
  std::deque<xmlPlace> m_Places;
};

}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_XERCESGLUE_H
