// Texts of a package parameter or action in several languages, looked up
// by lower-cased code with a fall-back to "eng".
#ifndef TAVI_PAL_LANGUTEXTS_H
#define TAVI_PAL_LANGUTEXTS_H

#include <map>
#include <set>
#include <string>

namespace tavi {
namespace pal {

class palLanguTexts {
 public:
  typedef std::map<std::string, std::string> TextMap;

  void setText(const char* langu, const char* text);
  void setLongText(const char* langu, const char* text);
  const std::string& getText(const char* langu) const;
  const std::string& getLongText(const char* langu) const;
  const std::set<std::string>& getLanguages() const { return m_Languages; }
  // The texts as stored, by lower-cased language, without fall-back.
  const TextMap& getTexts() const { return m_Texts; }
  const TextMap& getLongTexts() const { return m_LongTexts; }

  static const std::string& getEmptyString();

  bool operator==(const palLanguTexts& o) const {
    return m_Languages == o.m_Languages && m_Texts == o.m_Texts && m_LongTexts == o.m_LongTexts;
  }
  bool operator!=(const palLanguTexts& o) const { return !(*this == o); }

 private:
  void set(TextMap& map, const char* langu, const char* text);
  static const std::string& lookup(const TextMap& map, const char* langu);

  std::set<std::string> m_Languages;
  TextMap m_Texts;
  TextMap m_LongTexts;
};

}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_LANGUTEXTS_H
