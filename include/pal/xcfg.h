// Reads an XML configuration file into a DOM document and merges the files
// it includes in place of their include elements.
#ifndef TAVI_PAL_XCFG_H
#define TAVI_PAL_XCFG_H

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>

#include <memory>
#include <string>
#include <vector>

#include "pal/trace.h"
#include "pal/xercesglue.h"
#include "pal/xmlinstance.h"

namespace tavi {
namespace pal {
namespace util {

class xCfg {
 public:
  // Which files an include element may name.
  enum eIncludeRule {
    // Any file: absolute, relative to the including file, or as it stands.
    cIncludeAny = 0,
    // Only files inside the folder tree of the file read: for files that
    // come from a repository or a package. No absolute path, no "..", no
    // URL, and nothing that leads out of the tree through a link.
    cIncludeConfined = 1,
  };

  // Holds one use of the XML platform for its whole life.
  xCfg(const char* sectionName, const char* includeName);
  ~xCfg();
  xCfg(const xCfg&) = delete;
  xCfg& operator=(const xCfg&) = delete;

  // Reads the file and resolves its includes; 0 on success, the parser's
  // code or -1 on failure. Reads one file in the life of the object.
  int readConfigFile(const char* path, eIncludeRule rule = cIncludeAny);

  // Parses one file; the caller owns the document handed out. A file nested
  // deeper than cXmlMaxDepth levels or declaring entities is refused (-1),
  // as is one that cannot be opened. path means what the system makes of
  // it (a link followed by ".." included); only a URL is the parser's.
  int parseFile(const char* path, xercesc::DOMDocument** out);

  // Resolves every include element of document by the rule of any file;
  // 0 or -1.
  int processIncludes(const char* baseDir, xercesc::DOMDocument* document);

  // The document read, owned by this object; null until a read succeeded.
  xercesc::DOMDocument* getDocument() const { return m_Document; }

  // Why an include failed the read, in words ("the include a.xml does not
  // exist"); empty when none did.
  const std::string& getIncludeFailure() const { return m_IncludeFailure; }

  // Where the first file that could not be parsed (the file read or an
  // include) fails, as the parser reports it: "a.xml, line 3, column 9:
  // expected end of tag 'B'"; empty when every file parsed.
  const std::string& getParseFailure() const { return m_ParseFailure; }

  // Every element read from now on notes its file and line
  // (xmlPlaceOf); the places live as long as this object.
  void recordPlaces();

 private:
  struct IncludeState;

  int processIncludes(const std::string& baseDir, xercesc::DOMDocument* document,
                      IncludeState& state);
  int includeOne(const std::string& baseDir, xercesc::DOMElement* include,
                 IncludeState& state, trace::Trace& trc);
  bool resolveInclude(const std::string& baseDir, const std::string& value,
                      const IncludeState& state, std::string& filePath, std::string& realPath,
                      trace::Trace& trc);
  bool mergeFits(xercesc::DOMDocument* included, xercesc::DOMElement* include) const;
  void mergeSections(xercesc::DOMDocument* included, xercesc::DOMElement* include);
  // Keeps the first failure: the innermost include is the one to name.
  void failInclude(const std::string& why);

  xercesc::DOMDocument* m_Document = nullptr;
  std::string m_SectionName;
  std::string m_IncludeName;
  std::string m_IncludeFailure;
  std::string m_ParseFailure;
  xmlPlatformUse m_Platform;
  std::unique_ptr<xmlConfinedParser> m_Parser;
  xmlErrorHandler m_ErrorHandler;
};

}  // namespace util
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_XCFG_H
