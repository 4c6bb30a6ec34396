// The header fields of one message: for every field name, its bodies in the
// order they were added. Names compare without regard to case; no name or
// body may carry CR or LF, so no header line can be split through a field.
#ifndef TAVI_PAL_INETHEADERFIELDS_H
#define TAVI_PAL_INETHEADERFIELDS_H

#include <list>
#include <map>
#include <sstream>
#include <string>

namespace tavi {
namespace pal {
namespace inet {
namespace base {

class inetHeaderFields {
 public:
  // a < b exactly when strcasecmp(a, b) is negative (C locale).
  struct tHeaderFieldsLesser {
    bool operator()(const std::string& a, const std::string& b) const;
  };
  typedef std::list<std::string> tBodies;
  typedef std::map<std::string, tBodies, tHeaderFieldsLesser> tFields;
  typedef tBodies::const_iterator tBodyPos;

  // False, changing nothing, when name or body holds CR or LF, or name is
  // null. Otherwise appends body (null as "") to the field; a new field is
  // keyed with name as given.
  bool addField(const char* name, const char* body);
  // Erases the field with all its bodies; nothing when it is absent.
  void removeField(const char* name);
  void clearFields() { m_Fields.clear(); }

  // Reading all bodies of a field: getFirstFieldBody once, then
  // getNextFieldBody until it answers false; the first call of
  // getNextFieldBody delivers the first body. A position stays valid while
  // bodies are appended to its field; removeField invalidates it.
  bool getFirstFieldBody(const char* name, tBodyPos& pos) const;
  bool getNextFieldBody(const char* name, tBodyPos& pos, std::string& body) const;

  bool hasField(const char* name) const;
  // The map itself, for callers that walk it or use its case-insensitive find.
  const tFields& getFields() const { return m_Fields; }

  // One line "[name]:[body]" per body, fields in map order, then one more
  // line feed.
  void traceDump(std::ostringstream& out) const;

  // Working storage of the response-header reader: the field line up to its
  // colon while it is read, the name of the last field line (for its
  // continuation lines) and the body being assembled.
  std::string& lineScratch() { return m_LineScratch; }
  std::string& fieldNameScratch() { return m_FieldNameScratch; }
  std::string& fieldBodyScratch() { return m_FieldBodyScratch; }

 protected:
  tFields m_Fields;
  std::string m_LineScratch;
  std::string m_FieldNameScratch;
  std::string m_FieldBodyScratch;
};

}  // namespace base
}  // namespace inet
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_INETHEADERFIELDS_H
