// DOM helpers shared by the readers and writers of the package
// configuration and repository index files.
#ifndef TAVIPM_DOMUTIL_H
#define TAVIPM_DOMUTIL_H

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNode.hpp>

#include <functional>
#include <memory>
#include <string>

namespace pmdom {

// Releases a document built by createDocument.
struct DocumentRelease {
  void operator()(xercesc::DOMDocument* document) const;
};
typedef std::unique_ptr<xercesc::DOMDocument, DocumentRelease> tDocumentPtr;

// A writer met a text that has no XML form (not UTF-8).
struct conversionError {};

// ASCII case-insensitive equality; other bytes compare exactly.
bool equalsNoCase(const std::string& text, const char* name);

// True when node is an element whose name equals name ignoring ASCII case.
bool isElement(const xercesc::DOMNode* node, const char* name);

// The first element named exactly name in document order, at any depth.
xercesc::DOMElement* findRoot(xercesc::DOMDocument* document, const char* name);

// value starts empty and takes the attribute's value; false when the
// element has no attribute of exactly that name.
bool getAttribute(xercesc::DOMNode* element, const char* name, std::string& value);

// The attribute read as an unsigned number (trailing text ignored); false,
// number unchanged, when it is absent or holds no number.
bool getNumber(xercesc::DOMNode* element, const char* name, unsigned& number);

// The value of the element's first child node; empty when it has none.
std::string firstChildValue(xercesc::DOMNode* element);

// An empty document of the core DOM implementation with a root element
// carrying the attribute VERSION "1.0".
tDocumentPtr createDocument(const char* rootName, xercesc::DOMElement** root);

// Creates an element and appends it to parent. Names are the format's
// constants; values and texts are UTF-8 and throw conversionError otherwise.
xercesc::DOMElement* appendElement(xercesc::DOMDocument* document, xercesc::DOMNode* parent,
                                   const char* name);
void setAttribute(xercesc::DOMElement* element, const char* name, const std::string& value);
void setText(xercesc::DOMElement* element, const std::string& text);

// What a read does besides reading the file, and what it tells of a failure.
struct readOptions {
  // Includes only inside the file's own folder tree: for files that come
  // from a repository or a package.
  bool confineIncludes = true;
  // Each element notes the file and line it was read from
  // (tavi::pal::xmlPlaceOf) for as long as the read lasts.
  bool recordPlaces = false;
  // When given: why an include failed the read, and where a file that
  // could not be parsed fails, in words ("" when nothing of the kind).
  std::string* includeFailure = nullptr;
  std::string* parseFailure = nullptr;
};

// Reads the file at path and hands the document whose root is rootTag to
// parse; returns the reader's failure code, or what parse returns.
unsigned readFile(const char* path, const char* rootTag, const readOptions& options,
                  const std::function<unsigned(xercesc::DOMDocument*)>& parse);

// Builds a document with the root rootTag through build, which returns null
// or why it failed, and writes it to path; 0 or 0xFFFFFFFF. A failed write
// leaves the file at path as it was.
unsigned writeFile(const char* path, const char* rootTag,
                   const std::function<const char*(xercesc::DOMDocument*, xercesc::DOMElement*)>& build);
// As writeFile, into fd, a file the caller made and puts in place itself.
unsigned writeFile(int fd, const char* rootTag,
                   const std::function<const char*(xercesc::DOMDocument*, xercesc::DOMElement*)>& build);

}  // namespace pmdom

#endif  // TAVIPM_DOMUTIL_H
