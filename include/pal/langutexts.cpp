/*
 * Keeps short and long texts in separate maps under lower-cased codes, while one shared language
 * set records a code as soon as either kind is stored.
 */
#include "pal/langutexts.h"

#include "pal/palutils.h"

namespace tavi {
namespace pal {

void palLanguTexts::set(TextMap& map, const char* langu, const char* text) {
  std::string code;
  toLowerCase(langu, code);
  map[code] = text ? text : "";
  m_Languages.insert(code);
}

const std::string& palLanguTexts::lookup(const TextMap& map, const char* langu) {
  std::string code;
  toLowerCase(langu, code);
  auto it = map.find(code);
  // A null langu becomes an empty code and normally ends up here too. A stored empty text counts
  // as found and does not fall back.
  if (it == map.end()) it = map.find("eng");
  return it == map.end() ? getEmptyString() : it->second;
}

void palLanguTexts::setText(const char* langu, const char* text) { set(m_Texts, langu, text); }

void palLanguTexts::setLongText(const char* langu, const char* text) {
  set(m_LongTexts, langu, text);
}

const std::string& palLanguTexts::getText(const char* langu) const {
  return lookup(m_Texts, langu);
}

const std::string& palLanguTexts::getLongText(const char* langu) const {
  return lookup(m_LongTexts, langu);
}

const std::string& palLanguTexts::getEmptyString() {
  // Static because lookup returns a reference that must outlive the call.
  static const std::string m_Empty;
  return m_Empty;
}

}  // namespace pal
}  // namespace tavi
