// Writes a DOM document to a file so that a failed write never replaces a
// good file with a truncated or empty one.
#ifndef TAVI_PAL_XMLWRITER_H
#define TAVI_PAL_XMLWRITER_H

#include <xercesc/dom/DOMDocument.hpp>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tavi {
namespace pal {

// Serialises document pretty-printed in UTF-8 into a temporary file beside
// path, syncs it and renames it over path. Returns 0 on success and -1 on
// any failure (then path is as it was and no temporary file is left), with
// errno the OS error that failed it, 0 when none did. Xerces errors are
// caught. The caller holds a use of the XML platform.
int xmlWriteDocument(xercesc::DOMDocument* document, const char* path);

// Serialises document as xmlWriteDocument does into fd, a file the caller
// made and puts in place itself. 0, an OS error of a write, or -1.
int xmlWriteDocumentTo(xercesc::DOMDocument* document, int fd);

// Why a UTF-8 text cannot stand in an XML file, so a caller can refuse it
// by name before it writes anything.
enum class xmlTextFault {
  none,
  notUtf8,             // its bytes are no UTF-8
  uncarriedCharacter,  // a control character other than tab, CR and LF, a
                       // lone surrogate, U+FFFE or U+FFFF
};
xmlTextFault xmlTextCheck(const std::string& value);

// Writes a document element by element, byte for byte as xmlWriteDocument
// writes the same tree, without building it: a document of many thousand
// elements costs a buffer, not a tree. Handles the forms the system's files
// use: elements holding elements, or text alone. Attributes come before the
// element's first child and are written in name order, as the serialiser
// orders them. Values and texts are UTF-8; one that is not, or that holds
// a character XML cannot carry, fails the write.
class xmlStreamWriter {
 public:
  // out takes the bytes in pieces; false from it fails the write.
  explicit xmlStreamWriter(std::function<bool(const char*, size_t)> out);
  xmlStreamWriter(const xmlStreamWriter&) = delete;
  xmlStreamWriter& operator=(const xmlStreamWriter&) = delete;

  // Names are held until written: they must outlive the element's start
  // tag (the format's constants do).
  void open(const char* name);
  void attribute(const char* name, const std::string& value);
  void text(const std::string& value);
  void close();
  // Closes what is open and ends the document; false when any step failed.
  bool finish();
  bool failed() const { return m_Failed; }

 private:
  struct tOpen {
    const char* name;
    bool children;
    bool text;
  };
  void endStartTag(bool empty);
  void put(const char* data, size_t count);
  void put(const std::string& data) { put(data.data(), data.size()); }
  void putEscaped(const std::string& value, bool inAttribute);
  void putLineStart(size_t depth);

  std::function<bool(const char*, size_t)> m_Out;
  std::vector<tOpen> m_Open;
  std::vector<std::pair<const char*, std::string>> m_Attributes;
  bool m_StartTagOpen = false;
  bool m_Failed = false;
};

// Writes the document that write streams into the writer to path as
// xmlWriteDocument does: a temporary file beside it, synced and renamed
// over it. 0, or -1 with path as it was and errno as xmlWriteDocument sets
// it (write returning false, or the writer failing, fails it too).
int xmlWriteStream(const char* path, const std::function<bool(xmlStreamWriter&)>& write);

// The same document into fd, a file the caller made and puts in place
// itself. 0, an OS error of a write, or -1.
int xmlWriteStreamTo(int fd, const std::function<bool(xmlStreamWriter&)>& write);

}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_XMLWRITER_H
