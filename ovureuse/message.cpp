#include "message.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "messageres.h"
#include "pal/palexception.h"

using tavi::pal::cERR_FILE_MISSINGPATH;

// --- ovuRUMsgVar -----------------------------------------------------------

namespace {

int32_t ovuRUMsgVar__getIntfAPI(taviOVUREUSE_IF* self, taviOVUREUSE_eIntf* kind) {
  return static_cast<ovuRUMsgVar*>(self)->getIntfAPI(kind);
}
int32_t ovuRUMsgVar__addAPI(taviOVUREUSE_MsgVar* self, const char* value) {
  return static_cast<ovuRUMsgVar*>(self)->addAPI(value);
}
int32_t ovuRUMsgVar__getNoOfVarsAPI(const taviOVUREUSE_MsgVar* self, uint64_t* count) {
  return static_cast<const ovuRUMsgVar*>(self)->getNoOfVarsAPI(count);
}
int32_t ovuRUMsgVar__getVarAPI(const taviOVUREUSE_MsgVar* self, uint64_t index,
                               const char** value) {
  return static_cast<const ovuRUMsgVar*>(self)->getVarAPI(index, value);
}

}  // namespace

ovuRUMsgVar::ovuRUMsgVar() { fillTable(); }

ovuRUMsgVar::ovuRUMsgVar(const ovuRUMsgVar& other)
    : taviOVUREUSE_MsgVar(), m_Vars(other.m_Vars) {
  fillTable();
}

ovuRUMsgVar::ovuRUMsgVar(const taviOVUREUSE_MsgVar* handle) {
  fillTable();
  if (handle != nullptr) m_Vars = fromHandle(handle)->m_Vars;
}

ovuRUMsgVar& ovuRUMsgVar::operator=(const ovuRUMsgVar& other) {
  if (this != &other) m_Vars = other.m_Vars;
  return *this;
}

ovuRUMsgVar& ovuRUMsgVar::operator=(const taviOVUREUSE_MsgVar* handle) {
  if (handle != nullptr) *this = *fromHandle(handle);
  return *this;
}

void ovuRUMsgVar::fillTable() {
  taviOVUREUSE_IF::getIntfAPI = &ovuRUMsgVar__getIntfAPI;
  taviOVUREUSE_MsgVar::addAPI = &ovuRUMsgVar__addAPI;
  taviOVUREUSE_MsgVar::getNoOfVarsAPI = &ovuRUMsgVar__getNoOfVarsAPI;
  taviOVUREUSE_MsgVar::getVarAPI = &ovuRUMsgVar__getVarAPI;
}

const ovuRUMsgVar* ovuRUMsgVar::fromHandle(const taviOVUREUSE_MsgVar* handle) {
  return static_cast<const ovuRUMsgVar*>(handle);
}

int32_t ovuRUMsgVar::getIntfAPI(taviOVUREUSE_eIntf* kind) {
  if (kind == nullptr) return cERR_FILE_MISSINGPATH;
  *kind = taviOVUREUSE::cIntfMsgVar;
  return 0;
}

int32_t ovuRUMsgVar::addAPI(const char* value) {
  if (value == nullptr) return cERR_FILE_MISSINGPATH;
  m_Vars.emplace_back(value);
  return 0;
}

int32_t ovuRUMsgVar::getNoOfVarsAPI(uint64_t* count) const {
  if (count == nullptr) return cERR_FILE_MISSINGPATH;
  *count = m_Vars.size();
  return 0;
}

int32_t ovuRUMsgVar::getVarAPI(uint64_t index, const char** value) const {
  if (value == nullptr || index >= m_Vars.size()) return cERR_FILE_MISSINGPATH;
  *value = m_Vars[index].c_str();
  return 0;
}

// --- ovuRUMsgImpl ----------------------------------------------------------

namespace {

int32_t ovuRUMsgImpl__getIntfAPI(taviOVUREUSE_IF* self, taviOVUREUSE_eIntf* kind) {
  return static_cast<ovuRUMsgImpl*>(self)->getIntfAPI(kind);
}
int32_t ovuRUMsgImpl__getLineAPI(const taviOVUREUSE_Msg* self, uint64_t* line) {
  return static_cast<const ovuRUMsgImpl*>(self)->getLineAPI(line);
}
int32_t ovuRUMsgImpl__getFieldAPI(const taviOVUREUSE_Msg* self, const char** field) {
  return static_cast<const ovuRUMsgImpl*>(self)->getFieldAPI(field);
}
int32_t ovuRUMsgImpl__getTypeAPI(const taviOVUREUSE_Msg* self, taviOVUREUSE_Msg::eType* type) {
  return static_cast<const ovuRUMsgImpl*>(self)->getTypeAPI(type);
}
int32_t ovuRUMsgImpl__getMessageAPI(const taviOVUREUSE_Msg* self, const char* language,
                                    char* buffer, uint64_t size) {
  return static_cast<const ovuRUMsgImpl*>(self)->getMessageAPI(language, buffer, size);
}
int32_t ovuRUMsgImpl__setMessageAPI(taviOVUREUSE_Msg* self, const char* resource,
                                    const char* stringId, const taviOVUREUSE_MsgVar* variables,
                                    taviOVUREUSE_Msg::eType type, uint64_t line,
                                    const char* field) {
  return static_cast<ovuRUMsgImpl*>(self)->setMessageAPI(resource, stringId, variables, type,
                                                         line, field);
}

}  // namespace

ovuRUMsgImpl::ovuRUMsgImpl() { fillTable(); }

ovuRUMsgImpl::ovuRUMsgImpl(const ovuRUMsgImpl& other)
    : taviOVUREUSE_Msg(),
      m_Resource(other.m_Resource),
      m_StringId(other.m_StringId),
      m_Variables(other.m_Variables),
      m_Line(other.m_Line),
      m_Field(other.m_Field),
      m_Type(other.m_Type) {
  fillTable();
}

ovuRUMsgImpl& ovuRUMsgImpl::operator=(const ovuRUMsgImpl& other) {
  if (this == &other) return *this;
  m_Resource = other.m_Resource;
  m_StringId = other.m_StringId;
  m_Variables = other.m_Variables;
  m_Line = other.m_Line;
  m_Field = other.m_Field;
  m_Type = other.m_Type;
  return *this;
}

void ovuRUMsgImpl::fillTable() {
  taviOVUREUSE_IF::getIntfAPI = &ovuRUMsgImpl__getIntfAPI;
  taviOVUREUSE_Msg::getLineAPI = &ovuRUMsgImpl__getLineAPI;
  taviOVUREUSE_Msg::getFieldAPI = &ovuRUMsgImpl__getFieldAPI;
  taviOVUREUSE_Msg::getTypeAPI = &ovuRUMsgImpl__getTypeAPI;
  taviOVUREUSE_Msg::getMessageAPI = &ovuRUMsgImpl__getMessageAPI;
  taviOVUREUSE_Msg::setMessageAPI = &ovuRUMsgImpl__setMessageAPI;
}

const ovuRUMsgImpl* ovuRUMsgImpl::fromHandle(const taviOVUREUSE_Msg* handle) {
  return static_cast<const ovuRUMsgImpl*>(handle);
}

int32_t ovuRUMsgImpl::getIntfAPI(taviOVUREUSE_eIntf* kind) {
  if (kind == nullptr) return cERR_FILE_MISSINGPATH;
  *kind = taviOVUREUSE::cIntfMsg;
  return 0;
}

int32_t ovuRUMsgImpl::getLineAPI(uint64_t* line) const {
  if (line == nullptr) return cERR_FILE_MISSINGPATH;
  *line = m_Line;
  return 0;
}

int32_t ovuRUMsgImpl::getFieldAPI(const char** field) const {
  if (field == nullptr) return cERR_FILE_MISSINGPATH;
  *field = m_Field.c_str();
  return 0;
}

int32_t ovuRUMsgImpl::getTypeAPI(eType* type) const {
  if (type == nullptr) return cERR_FILE_MISSINGPATH;
  *type = m_Type;
  return 0;
}

// The rendering's own code is not passed on: on failure the text names what
// is missing, and that is what the caller shows.
int32_t ovuRUMsgImpl::getMessageAPI(const char* language, char* buffer, uint64_t size) const {
  std::string text;
  ovuRUMsgResMgr::getResourceMgr().loadString(m_Resource.c_str(), m_StringId.c_str(), language,
                                              &m_Variables, text);
  if (buffer == nullptr) {
    return static_cast<int32_t>(std::min<uint64_t>(text.size() + 1, INT32_MAX));
  }
  if (size == 0) return cERR_FILE_MISSINGPATH;
  const uint64_t room = size - 1;
  const uint64_t copied = std::min<uint64_t>(text.size(), room);
  std::memcpy(buffer, text.data(), copied);
  std::memset(buffer + copied, 0, room - copied + 1);
  return 0;
}

int32_t ovuRUMsgImpl::setMessageAPI(const char* resource, const char* stringId,
                                    const taviOVUREUSE_MsgVar* variables, eType type,
                                    uint64_t line, const char* field) {
  if (resource == nullptr || stringId == nullptr) return cERR_FILE_MISSINGPATH;
  m_Resource = resource;
  m_StringId = stringId;
  if (variables != nullptr) m_Variables = variables;
  m_Line = line;
  if (field != nullptr) m_Field = field;
  m_Type = type;
  return 0;
}

// --- ovuRUMsgCollImpl ------------------------------------------------------

namespace {

int32_t ovuRUMsgCollImpl__getIntfAPI(taviOVUREUSE_IF* self, taviOVUREUSE_eIntf* kind) {
  return static_cast<ovuRUMsgCollImpl*>(self)->getIntfAPI(kind);
}
int32_t ovuRUMsgCollImpl__addMessageAPI(taviOVUREUSE_MsgColl* self,
                                        const taviOVUREUSE_Msg* message) {
  return static_cast<ovuRUMsgCollImpl*>(self)->addMessageAPI(message);
}
int32_t ovuRUMsgCollImpl__getNoOfMessagesAPI(const taviOVUREUSE_MsgColl* self, uint64_t* count) {
  return static_cast<const ovuRUMsgCollImpl*>(self)->getNoOfMessagesAPI(count);
}
int32_t ovuRUMsgCollImpl__getMessageAPI(const taviOVUREUSE_MsgColl* self, uint64_t index,
                                        const taviOVUREUSE_Msg** message) {
  return static_cast<const ovuRUMsgCollImpl*>(self)->getMessageAPI(index, message);
}
int32_t ovuRUMsgCollImpl__getCountsAPI(const taviOVUREUSE_MsgColl* self, uint64_t* errors,
                                       uint64_t* warnings, uint64_t* informations,
                                       uint64_t* successes) {
  return static_cast<const ovuRUMsgCollImpl*>(self)->getCountsAPI(errors, warnings,
                                                                  informations, successes);
}
int32_t ovuRUMsgCollImpl__clearAPI(taviOVUREUSE_MsgColl* self) {
  return static_cast<ovuRUMsgCollImpl*>(self)->clearAPI();
}

void countOne(uint64_t* counter) {
  if (counter != nullptr) ++*counter;
}

}  // namespace

ovuRUMsgCollImpl::ovuRUMsgCollImpl() { fillTable(); }

ovuRUMsgCollImpl::ovuRUMsgCollImpl(const ovuRUMsgCollImpl& other) : taviOVUREUSE_MsgColl() {
  fillTable();
  *this = other;
}

ovuRUMsgCollImpl& ovuRUMsgCollImpl::operator=(const ovuRUMsgCollImpl& other) {
  if (this == &other) return *this;
  std::vector<std::unique_ptr<ovuRUMsgImpl>> copies;
  copies.reserve(other.m_Messages.size());
  for (const auto& message : other.m_Messages) copies.emplace_back(new ovuRUMsgImpl(*message));
  m_Messages.swap(copies);
  return *this;
}

void ovuRUMsgCollImpl::fillTable() {
  taviOVUREUSE_IF::getIntfAPI = &ovuRUMsgCollImpl__getIntfAPI;
  taviOVUREUSE_MsgColl::addMessageAPI = &ovuRUMsgCollImpl__addMessageAPI;
  taviOVUREUSE_MsgColl::getNoOfMessagesAPI = &ovuRUMsgCollImpl__getNoOfMessagesAPI;
  taviOVUREUSE_MsgColl::getMessageAPI = &ovuRUMsgCollImpl__getMessageAPI;
  taviOVUREUSE_MsgColl::getCountsAPI = &ovuRUMsgCollImpl__getCountsAPI;
  taviOVUREUSE_MsgColl::clearAPI = &ovuRUMsgCollImpl__clearAPI;
}

int32_t ovuRUMsgCollImpl::getIntfAPI(taviOVUREUSE_eIntf* kind) {
  if (kind == nullptr) return cERR_FILE_MISSINGPATH;
  *kind = taviOVUREUSE::cIntfMsgColl;
  return 0;
}

int32_t ovuRUMsgCollImpl::addMessageAPI(const taviOVUREUSE_Msg* message) {
  if (message == nullptr) return cERR_FILE_MISSINGPATH;
  m_Messages.emplace_back(new ovuRUMsgImpl(*ovuRUMsgImpl::fromHandle(message)));
  return 0;
}

int32_t ovuRUMsgCollImpl::getNoOfMessagesAPI(uint64_t* count) const {
  if (count == nullptr) return cERR_FILE_MISSINGPATH;
  *count = m_Messages.size();
  return 0;
}

int32_t ovuRUMsgCollImpl::getMessageAPI(uint64_t index, const taviOVUREUSE_Msg** message) const {
  if (message == nullptr || index >= m_Messages.size()) return cERR_FILE_MISSINGPATH;
  *message = m_Messages[index].get();
  return 0;
}

int32_t ovuRUMsgCollImpl::getCountsAPI(uint64_t* errors, uint64_t* warnings,
                                       uint64_t* informations, uint64_t* successes) const {
  for (uint64_t* counter : {errors, warnings, informations, successes}) {
    if (counter != nullptr) *counter = 0;
  }
  for (const auto& message : m_Messages) {
    taviOVUREUSE_Msg::eType type = taviOVUREUSE_Msg::cInfo;
    message->getTypeAPI(&type);
    switch (type) {
      case taviOVUREUSE_Msg::cError: countOne(errors); break;
      case taviOVUREUSE_Msg::cWarning: countOne(warnings); break;
      case taviOVUREUSE_Msg::cInfo: countOne(informations); break;
      case taviOVUREUSE_Msg::cSuccess: countOne(successes); break;
      default: break;  // a combination of bits counts nowhere
    }
  }
  return 0;
}

int32_t ovuRUMsgCollImpl::clearAPI() {
  m_Messages.clear();
  return 0;
}
