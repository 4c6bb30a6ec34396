/*
 * Keeps the entries of a query in the order addMessage receives them and serves them by index
 * through function pointers set in the constructor. getMessageAPI copies no text: it hands out
 * pointers into the entry's own strings, so they last no longer than the result. Rendering happens
 * inside the entry on each request, in the language fixed at construction. The total is set apart
 * from the entries through setCount, so the two counts can differ.
 */
#include "syslogresult.h"

#include "messageres.h"
#include "pal/palexception.h"
#include "pal/trace.h"

namespace trace = tavi::pal::trace;

namespace {

// Building a std::string from a null pointer is undefined, so null becomes the empty string here.
std::string orEmpty(const char* text) { return text != nullptr ? text : ""; }

int32_t ovuRUSyslogResult__getNoOfMessagesAPI(const taviOVUREUSE_SyslogResult* self,
                                              uint64_t* count) {
  return static_cast<const ovuRUSyslogResult*>(self)->getNoOfMessagesAPI(count);
}
int32_t ovuRUSyslogResult__getNoOfEntriesAPI(const taviOVUREUSE_SyslogResult* self,
                                             uint64_t* count) {
  return static_cast<const ovuRUSyslogResult*>(self)->getNoOfEntriesAPI(count);
}
int32_t ovuRUSyslogResult__getMessageAPI(const taviOVUREUSE_SyslogResult* self, uint64_t index,
                                         int64_t* time, const char** serverContext,
                                         const char** applContext, const char** text,
                                         taviOVUREUSE_Msg::eType* type) {
  return static_cast<const ovuRUSyslogResult*>(self)->getMessageAPI(index, time, serverContext,
                                                                    applContext, text, type);
}

}  // namespace

// --- ovuRUSyslogResult::ovuRUSysLogEntry -------------------------------------

ovuRUSyslogResult::ovuRUSysLogEntry::ovuRUSysLogEntry(int64_t creationTime,
                                                      const char* serverContext,
                                                      const char* applContext,
                                                      const char* logText, const char* resource,
                                                      const char* stringId,
                                                      const taviOVUREUSE_MsgVar* variables,
                                                      taviOVUREUSE_Msg::eType type)
    : m_ServerContext(orEmpty(serverContext)),
      m_ApplContext(orEmpty(applContext)),
      m_LogText(orEmpty(logText)),
      m_Resource(orEmpty(resource)),
      m_StringId(orEmpty(stringId)),
      m_Variables(variables),
      m_Type(type),
      m_CreationTime(creationTime) {}

// The rendered text can be left out because getText builds it anew. Declaring this copy
// constructor also means there is no implicit move, so the vector copies its entries when it
// grows.
ovuRUSyslogResult::ovuRUSysLogEntry::ovuRUSysLogEntry(const ovuRUSysLogEntry& other)
    : m_ServerContext(other.m_ServerContext),
      m_ApplContext(other.m_ApplContext),
      m_LogText(other.m_LogText),
      m_Resource(other.m_Resource),
      m_StringId(other.m_StringId),
      m_Variables(other.m_Variables),
      m_Type(other.m_Type),
      m_CreationTime(other.m_CreationTime) {}

ovuRUSyslogResult::ovuRUSysLogEntry& ovuRUSyslogResult::ovuRUSysLogEntry::operator=(
    const ovuRUSysLogEntry& other) {
  // The target keeps its own old rendered text, which does no harm, since getText clears it before
  // each rendering.
  if (this == &other) return *this;
  m_ServerContext = other.m_ServerContext;
  m_ApplContext = other.m_ApplContext;
  m_LogText = other.m_LogText;
  m_Resource = other.m_Resource;
  m_StringId = other.m_StringId;
  m_Variables = other.m_Variables;
  m_Type = other.m_Type;
  m_CreationTime = other.m_CreationTime;
  return *this;
}

const std::string& ovuRUSyslogResult::ovuRUSysLogEntry::getText(
    const std::string& language) const {
  // The match is exact: "ENG" or an empty language goes to the string resource instead.
  if (language == "eng") return m_LogText;
  // Rendering reuses one buffer for each entry, although the method is const. A pointer got
  // earlier for the same entry's rendered text must not be used after this, and two threads must
  // not render one entry at once.
  m_RenderedText.clear();
  const int32_t rc = ovuRUMsgResMgr::getResourceMgr().loadString(
      m_Resource.c_str(), m_StringId.c_str(), language.c_str(), &m_Variables, m_RenderedText);
  if (rc == 0) return m_RenderedText;
  // The failure goes to the trace only; the caller still gets a text and no error.
  TAVI_TRACE(trc, "ovuRUSysLogEntry", "getText");
  trc << trace::error << "Error loading string resource " << m_StringId << " from " << m_Resource;
  trc.insertEndSection();
  return m_LogText;
}

// --- ovuRUSyslogResult -------------------------------------------------------

ovuRUSyslogResult::ovuRUSyslogResult(const char* language)
    : m_RefCount(this), m_Language(orEmpty(language)), m_Total(0) {
  taviOVUREUSE_SyslogResult::getNoOfMessagesAPI = &ovuRUSyslogResult__getNoOfMessagesAPI;
  taviOVUREUSE_SyslogResult::getNoOfEntriesAPI = &ovuRUSyslogResult__getNoOfEntriesAPI;
  taviOVUREUSE_SyslogResult::getMessageAPI = &ovuRUSyslogResult__getMessageAPI;
}

// Counts the entries held here, which is also the bound for getMessageAPI's index.
int32_t ovuRUSyslogResult::getNoOfMessagesAPI(uint64_t* count) const {
  if (count == nullptr) return tavi::pal::cERR_MISSINGARG;
  *count = m_Entries.size();
  return 0;
}

// Gives the number last passed to setCount, or 0 before that.
int32_t ovuRUSyslogResult::getNoOfEntriesAPI(uint64_t* count) const {
  if (count == nullptr) return tavi::pal::cERR_MISSINGARG;
  *count = m_Total;
  return 0;
}

int32_t ovuRUSyslogResult::getMessageAPI(uint64_t index, int64_t* time,
                                         const char** serverContext, const char** applContext,
                                         const char** text, taviOVUREUSE_Msg::eType* type) const {
  // With three entries, indexes 0 to 2 pass and 3 is refused; an empty result refuses every index.
  if (index >= m_Entries.size()) return tavi::pal::cERR_MISSINGARG;
  // Checked before the first write, so a refused call leaves all the caller's variables untouched.
  if (time == nullptr || serverContext == nullptr || applContext == nullptr || text == nullptr ||
      type == nullptr) {
    return tavi::pal::cERR_MISSINGARG;
  }
  const ovuRUSysLogEntry& entry = m_Entries[index];
  *serverContext = entry.getServerContext().c_str();
  *applContext = entry.getApplContext().c_str();
  *text = entry.getText(m_Language).c_str();
  *type = entry.getType();
  *time = entry.getCreationTime();
  return 0;
}

void ovuRUSyslogResult::addMessage(int64_t creationTime, const char* serverContext,
                                   const char* applContext, const char* text,
                                   const char* resource, const char* stringId,
                                   const taviOVUREUSE_MsgVar* variables,
                                   taviOVUREUSE_Msg::eType type) {
  // Growth may move the vector's storage, so pointers handed out by getMessageAPI must not be used
  // after another entry is added.
  m_Entries.emplace_back(creationTime, serverContext, applContext, text, resource, stringId,
                         variables, type);
}
