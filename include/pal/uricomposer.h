// Writes a parsed uri back as text: one append operation per component,
// the composer of whole and root URLs, and the percent-encoder behind them.
#ifndef TAVI_PAL_URICOMPOSER_H
#define TAVI_PAL_URICOMPOSER_H

#include <string>

#include "pal/uri.h"

namespace tavi {
namespace pal {
namespace inet {
namespace util {

class uriComposer {
 public:
  // Which characters a component keeps literally, beyond the letters, the
  // digits and - _ . ~ ! * ' ( ). Bits combine as the union of their sets.
  // A blank is written "%20" in a path segment and "+" elsewhere, where the
  // parser reads "+" as a blank; there a literal "+" is escaped, as are
  // "&" and "=" inside query names and values and ":" inside a user or
  // password, so each survives a parse.
  enum eComponents : unsigned {
    cEncBase = 0x00,
    cEncScheme = 0x01,       // "+"
    cEncUserInfo = 0x02,     // sub-delimiters
    cEncHost = 0x08,         // sub-delimiters and ":"
    cEncPathSegment = 0x20,  // sub-delimiters, ":" and "@"
    cEncQuery = 0x40,        // sub-delimiters, ":", "@", "/" and "?"
    cEncFragment = 0x80      // sub-delimiters, ":", "@", "/" and "?"
  };

  // What composeURI writes.
  enum eSelect : int {
    cSelScheme = 0x01,
    cSelAuthority = 0x02,
    cSelUserInfo = 0x04,  // with cSelAuthority: user and password too
    cSelPath = 0x08,
    cSelQuery = 0x10,
    cSelFragment = 0x20,
    // The root URL that keys the credential and certificate caches.
    cSelRoot = cSelScheme | cSelAuthority,
    // A whole URL without user information.
    cSelAll = cSelScheme | cSelAuthority | cSelPath | cSelQuery | cSelFragment
  };

  // Replaces out with the encoding of text (null gives ""). Bytes outside the
  // component's set become "%XX", each byte on its own: text is not recoded.
  static void percentEncodeUrlComponent(const char* text, std::string& out,
                                        unsigned components);
  static void percentEncodeUrlComponent(const std::string& text, std::string& out,
                                        unsigned components);

  // The append operations ignore their component's present flag; callers
  // decide from the flags what to write.
  // Encoded scheme name and ":".
  static void appendComposedScheme(const uriScheme& scheme, std::string& out);
  // "//", user information when asked for and the user is not empty, the
  // host (an IPv6 literal with its brackets), and ":" port unless the port is
  // the default of the present scheme.
  static void appendComposedAuthority(const uriScheme& scheme, const uriAuthority& authority,
                                      bool withUserInfo, std::string& out);
  // The path with "." and ".." resolved; nothing when it has no segments.
  static void appendComposedPath(const uriPath& path, std::string& out);
  // "?" and every value of every parameter in the order they were added.
  static void appendComposedQuery(const uriQuery& query, std::string& out);
  // "#" and the encoded fragment.
  static void appendComposedFragment(const uriFragment& fragment, std::string& out);

  // Replaces out with the selected components that are present, in URL
  // order; the path, when absent or not selected, is written "/". With
  // cSelRoot it gives the root URL, e.g. "https://host/" for
  // "https://user@HOST:443/dir/file?x#y". base is not used: no caller
  // resolves references against a base.
  static void composeURI(const uri& value, const uri* base, std::string& out,
                         int select = cSelRoot);
};

}  // namespace util
}  // namespace inet
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_URICOMPOSER_H
