// Message resource files and the process-wide manager that loads each file
// once and renders its texts.
#ifndef OVUREUSE_MESSAGERES_H
#define OVUREUSE_MESSAGERES_H

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMNode.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "ovureuse/ovureuse.h"
#include "pal/threadmutex.h"

// One loaded resource file: string id -> language -> text.
class ovuRUMsgFileResource {
 public:
  typedef std::map<std::string, std::string> tTexts;

  // A null default language gives "ENG".
  ovuRUMsgFileResource(const char* path, const char* defaultLanguage);

  // Parses the file; 0 or a failure code.
  int32_t load();

  // Looks up and renders one string: 0, 60864 when neither the language nor
  // the default has a text, or the substitution's code.
  int32_t loadString(const char* stringId, const char* language,
                     const taviOVUREUSE_MsgVar* variables, std::string& text) const;

  // Substitutes "%%" and "%N" into text: 0; 60852 for a placeholder below 1
  // or without a variable; -1 for a "%" followed by anything else, so a cut
  // text never passes for a whole one. text keeps what came before the
  // failure.
  static int32_t replaceVar(const std::string& raw, const taviOVUREUSE_MsgVar* variables,
                            std::string& text);

  const std::string& getPath() const { return m_Path; }

 private:
  void parse(xercesc::DOMDocument* document);
  void parseStrings(xercesc::DOMNode* group);
  void parseTexts(xercesc::DOMNode* string, tTexts& texts);

  std::string m_Path;
  std::string m_DefaultLanguage;
  std::map<std::string, tTexts> m_Strings;
};

// The process-wide table of loaded resource files.
class ovuRUMsgResMgr {
 public:
  static ovuRUMsgResMgr& getResourceMgr();

  // Holds one use of the XML platform until destroyed. A null default
  // language gives "ENG".
  explicit ovuRUMsgResMgr(const char* defaultLanguage = nullptr);
  ~ovuRUMsgResMgr();
  ovuRUMsgResMgr(const ovuRUMsgResMgr&) = delete;
  ovuRUMsgResMgr& operator=(const ovuRUMsgResMgr&) = delete;

  // Renders a string of a resource file into text (passed empty). When the
  // file or the string is not available, text says so.
  int32_t loadString(const char* resource, const char* stringId, const char* language,
                     const taviOVUREUSE_MsgVar* variables, std::string& text);

 private:
  ovuRUMsgFileResource* findOrLoad(const std::string& path, int32_t& rc);

  tavi::pal::ipc::ThreadMutex m_Mutex;
  std::string m_DefaultLanguage;
  std::map<std::string, std::unique_ptr<ovuRUMsgFileResource>> m_Resources;
  bool m_XmlHeld;
};

#endif  // OVUREUSE_MESSAGERES_H
