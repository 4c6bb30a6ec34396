#include "messageres.h"

#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMException.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/XMLException.hpp>

#include "pal/palexception.h"
#include "pal/trace.h"
#include "pal/xercesglue.h"
#include "pal/xmlinstance.h"

namespace trace = tavi::pal::trace;
using tavi::pal::cERR_FILE_MISSINGPATH;
using tavi::pal::cERR_FILE_NOTFOUND;

namespace {

const char* const cDefaultLanguage = "ENG";

std::string toText(const XMLCh* text) {
  std::string out;
  tavi::pal::safeXMLCHToTSTR(text, out);
  return out;
}

char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equalsIgnoreCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    if (asciiUpper(a[i]) != asciiUpper(b[i])) return false;
  }
  return i == a.size() && b[i] == '\0';
}

// True for an element whose name is name, ignoring ASCII case.
bool isElementNamed(xercesc::DOMNode* node, const char* name) {
  return node->getNodeType() == xercesc::DOMNode::ELEMENT_NODE &&
         equalsIgnoreCase(toText(node->getNodeName()), name);
}

std::string upperCased(const char* text) {
  std::string out = text != nullptr ? text : "";
  for (char& c : out) c = asciiUpper(c);
  return out;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the digits at text[pos...] as a placeholder number; pos ends after
// them. A number too large for any list is capped so it fails as missing.
uint64_t readNumber(const std::string& text, size_t& pos) {
  uint64_t number = 0;
  for (; pos < text.size() && isDigit(text[pos]); ++pos) {
    if (number < UINT32_MAX) number = number * 10 + static_cast<uint64_t>(text[pos] - '0');
  }
  return number;
}

// Appends variable number (from 1) of variables to text; false when absent.
bool appendVariable(const taviOVUREUSE_MsgVar* variables, uint64_t number, std::string& text) {
  if (variables == nullptr || number < 1) return false;
  const char* value = nullptr;
  if (variables->getVarAPI(variables, number - 1, &value) != 0 || value == nullptr) return false;
  text += value;
  return true;
}

}  // namespace

// --- ovuRUMsgFileResource --------------------------------------------------

ovuRUMsgFileResource::ovuRUMsgFileResource(const char* path, const char* defaultLanguage)
    : m_Path(path != nullptr ? path : ""),
      m_DefaultLanguage(defaultLanguage != nullptr ? defaultLanguage : cDefaultLanguage) {}

int32_t ovuRUMsgFileResource::load() {
  TAVI_TRACE(trc, "ovuRUMsgFileResource", "load");
  int32_t rc = 0;
  try {
    xercesc::XercesDOMParser parser;
    tavi::pal::xmlConfigureParser(parser);
    tavi::pal::xmlErrorHandler handler;
    parser.setErrorHandler(&handler);
    std::u16string widePath;
    tavi::pal::safeTSTRToXMLCH(m_Path.c_str(), widePath);
    parser.parse(widePath.c_str());
    if (parser.getDocument() != nullptr) parse(parser.getDocument());
  } catch (const xercesc::SAXParseException& e) {
    trc << trace::exception << "XML Parse Error: " << toText(e.getMessage()) << " of file "
        << m_Path << " at line " << e.getLineNumber() << " column " << e.getColumnNumber();
    rc = -1;
  } catch (const xercesc::XMLException& e) {
    trc << trace::exception << "XML Parse Error: " << toText(e.getMessage()) << " of file "
        << m_Path;
    rc = e.getCode() != 0 ? e.getCode() : -1;
  } catch (const xercesc::DOMException& e) {
    trc << trace::exception << "XML DOM Parse Error: " << toText(e.getMessage()) << " of file "
        << m_Path;
    rc = e.code;
  } catch (...) {
    trc << trace::exception << "XML Parse Error - unknown exception parsing file " << m_Path;
    rc = -1;
  }
  if (rc != 0) {
    trc.insertEndSection();
    m_Strings.clear();
  }
  return rc;
}

void ovuRUMsgFileResource::parse(xercesc::DOMDocument* document) {
  xercesc::DOMElement* root = document->getDocumentElement();
  if (root == nullptr) return;
  for (xercesc::DOMNode* child = root->getFirstChild(); child != nullptr;
       child = child->getNextSibling()) {
    if (isElementNamed(child, "STRINGS")) parseStrings(child);
  }
}

void ovuRUMsgFileResource::parseStrings(xercesc::DOMNode* group) {
  for (xercesc::DOMNode* child = group->getFirstChild(); child != nullptr;
       child = child->getNextSibling()) {
    std::string id;
    if (!isElementNamed(child, "STRING") || !tavi::pal::xmlExtractAttribute(child, "ID", id)) {
      continue;
    }
    // A repeated identifier replaces all texts read for it before.
    tTexts texts;
    parseTexts(child, texts);
    m_Strings[id] = std::move(texts);
  }
}

void ovuRUMsgFileResource::parseTexts(xercesc::DOMNode* string, tTexts& texts) {
  for (xercesc::DOMNode* child = string->getFirstChild(); child != nullptr;
       child = child->getNextSibling()) {
    std::string language;
    if (!isElementNamed(child, "TEXT") ||
        !tavi::pal::xmlExtractAttribute(child, "ID", language)) {
      continue;
    }
    std::string text;
    xercesc::DOMNode* first = child->getFirstChild();
    if (first != nullptr) tavi::pal::safeXMLCHToTSTR(first->getNodeValue(), text);
    texts[language] = text;
  }
}

int32_t ovuRUMsgFileResource::loadString(const char* stringId, const char* language,
                                         const taviOVUREUSE_MsgVar* variables,
                                         std::string& text) const {
  TAVI_TRACE(trc, "ovuRUMsgFileResource", "loadString");
  const auto string = m_Strings.find(stringId != nullptr ? stringId : "");
  if (string == m_Strings.end()) return cERR_FILE_NOTFOUND;
  const tTexts& texts = string->second;
  auto found = texts.find(upperCased(language));
  if (found == texts.end()) found = texts.find(m_DefaultLanguage);
  if (found == texts.end()) return cERR_FILE_NOTFOUND;

  const int32_t rc = replaceVar(found->second, variables, text);
  if (rc != 0) {
    trc << trace::exception << "Replacing text variable: " << found->second
        << " failed with error code: " << rc;
    trc.insertEndSection();
  }
  return rc;
}

int32_t ovuRUMsgFileResource::replaceVar(const std::string& raw,
                                         const taviOVUREUSE_MsgVar* variables,
                                         std::string& text) {
  size_t pos = 0;
  while (pos < raw.size()) {
    const char c = raw[pos];
    if (c != '%' || pos + 1 == raw.size()) {
      text += c;
      ++pos;
    } else if (raw[pos + 1] == '%') {
      text += '%';
      pos += 2;
    } else if (isDigit(raw[pos + 1])) {
      ++pos;
      if (!appendVariable(variables, readNumber(raw, pos), text)) return cERR_FILE_MISSINGPATH;
    } else {
      return -1;
    }
  }
  return 0;
}

// --- ovuRUMsgResMgr --------------------------------------------------------

ovuRUMsgResMgr& ovuRUMsgResMgr::getResourceMgr() {
  static ovuRUMsgResMgr ResMgr;
  return ResMgr;
}

ovuRUMsgResMgr::ovuRUMsgResMgr(const char* defaultLanguage)
    : m_DefaultLanguage(defaultLanguage != nullptr ? defaultLanguage : cDefaultLanguage),
      m_XmlHeld(tavi::pal::xmlInstance::acquire()) {}

ovuRUMsgResMgr::~ovuRUMsgResMgr() {
  {
    tavi::pal::ipc::ScopedLock lock(m_Mutex);
    m_Resources.clear();
  }
  if (m_XmlHeld) tavi::pal::xmlInstance::release();
}

int32_t ovuRUMsgResMgr::loadString(const char* resource, const char* stringId,
                                   const char* language, const taviOVUREUSE_MsgVar* variables,
                                   std::string& text) {
  TAVI_TRACE(trc, "ovuRUMsgResMgr", "loadString");
  tavi::pal::ipc::ScopedLock lock(m_Mutex);
  const std::string path = resource != nullptr ? resource : "";
  const std::string id = stringId != nullptr ? stringId : "";
  int32_t rc = 0;
  ovuRUMsgFileResource* file = findOrLoad(path, rc);
  if (file == nullptr) {
    text = "Resource " + path + " not available!";
    trc << trace::error << "Loading resource " << path << " failed with error code: " << rc;
    trc.insertEndSection();
    return rc;
  }
  rc = file->loadString(id.c_str(), language, variables, text);
  if (rc == cERR_FILE_NOTFOUND) text = "Resource " + path + " String " + id + " not available!";
  return rc;
}

// A file that fails to load is not kept, so the next request tries again.
ovuRUMsgFileResource* ovuRUMsgResMgr::findOrLoad(const std::string& path, int32_t& rc) {
  const auto found = m_Resources.find(path);
  if (found != m_Resources.end()) return found->second.get();
  if (!m_XmlHeld) m_XmlHeld = tavi::pal::xmlInstance::acquire();
  std::unique_ptr<ovuRUMsgFileResource> file(
      new ovuRUMsgFileResource(path.c_str(), m_DefaultLanguage.c_str()));
  rc = m_XmlHeld ? file->load() : -1;
  if (rc != 0) return nullptr;
  ovuRUMsgFileResource* loaded = file.get();
  m_Resources.emplace(path, std::move(file));
  return loaded;
}
