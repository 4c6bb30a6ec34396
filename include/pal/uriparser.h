// Turns a URI text into a uri. Lenient: any scheme, any port text and
// backslashes wherever a slash may stand are accepted; a text it cannot
// read gives false, never an exception.
#ifndef TAVI_PAL_URIPARSER_H
#define TAVI_PAL_URIPARSER_H

#include <string>

#include "pal/uri.h"

namespace tavi {
namespace pal {
namespace inet {
namespace util {

class uriParser {
 public:
  // Resets result and parses text into it; true when the whole text was
  // read. A null text gives an empty uri and true, an empty text false.
  // Each non-null position output is set to where its component begins in
  // text (the authority at its double slash, the query at "?", the fragment
  // at "#"), or null when the component was not read. After false, result
  // is partly filled and must not be used.
  static bool parseURI(const char* text, uri& result, const char** schemePos = nullptr,
                       const char** authorityPos = nullptr, const char** pathPos = nullptr,
                       const char** queryPos = nullptr, const char** fragmentPos = nullptr);

  // Parses a query part beginning at text ("?" first, or any first character
  // when anyIntroducer is set) up to "#" or the end. end, when not null,
  // receives where reading stopped. A name met again gets its further values
  // appended. False on a bad escape; the parameters finished before stay.
  static bool parseQuery(const char* text, uriQuery& query, const char** end = nullptr,
                         bool anyIntroducer = false);

  // Replaces out with the decoded text: "%XX" gives the byte XX and every
  // other byte is kept as it is, so UTF-8 stays UTF-8. With plusIsBlank a
  // literal "+" reads as a blank (the form rule of queries). The text ends at
  // a decoded zero byte. False, with out empty, on a bad escape. A null text
  // gives "" and true.
  static bool percentDecodeUrlComponent(const char* text, std::string& out,
                                        bool plusIsBlank = true);
  static bool percentDecodeUrlComponent(const std::string& text, std::string& out,
                                        bool plusIsBlank = true) {
    return percentDecodeUrlComponent(text.c_str(), out, plusIsBlank);
  }
};

}  // namespace util
}  // namespace inet
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_URIPARSER_H
