// Writes a DOM document to a file so that a failed write never replaces a
// good file with a truncated or empty one.
#ifndef TAVI_PAL_XMLWRITER_H
#define TAVI_PAL_XMLWRITER_H

#include <xercesc/dom/DOMDocument.hpp>

namespace tavi {
namespace pal {

// Serialises document pretty-printed in UTF-8 into a temporary file beside
// path, syncs it and renames it over path. Returns 0 on success and -1 on
// any failure (then path is as it was and no temporary file is left). Xerces
// errors are caught. The caller holds a use of the XML platform.
int xmlWriteDocument(xercesc::DOMDocument* document, const char* path);

}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_XMLWRITER_H
