// The objects behind the message, variable list and collection handles.
// Each derives from its C table and fills every slot with a static function
// that forwards to the virtual operation of the same name. None has a
// virtual destructor: each is destroyed through its own type, so all are
// final.
#ifndef OVUREUSE_MESSAGE_H
#define OVUREUSE_MESSAGE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ovureuse/ovureuse.h"

// The ordered variable texts of a message.
class ovuRUMsgVar final : public taviOVUREUSE_MsgVar {
 public:
  ovuRUMsgVar();
  ovuRUMsgVar(const ovuRUMsgVar& other);
  // A copy of the list behind a handle of this library.
  explicit ovuRUMsgVar(const taviOVUREUSE_MsgVar* handle);
  ovuRUMsgVar& operator=(const ovuRUMsgVar& other);
  ovuRUMsgVar& operator=(const taviOVUREUSE_MsgVar* handle);
  ~ovuRUMsgVar() = default;

  virtual int32_t getIntfAPI(taviOVUREUSE_eIntf* kind);
  virtual int32_t addAPI(const char* value);
  virtual int32_t getNoOfVarsAPI(uint64_t* count) const;
  virtual int32_t getVarAPI(uint64_t index, const char** value) const;

  // The object behind a handle of this library.
  static const ovuRUMsgVar* fromHandle(const taviOVUREUSE_MsgVar* handle);

 private:
  void fillTable();

  std::vector<std::string> m_Vars;
};

// A text of a resource file with its variables, type, line and field.
class ovuRUMsgImpl final : public taviOVUREUSE_Msg {
 public:
  ovuRUMsgImpl();
  ovuRUMsgImpl(const ovuRUMsgImpl& other);
  ovuRUMsgImpl& operator=(const ovuRUMsgImpl& other);
  ~ovuRUMsgImpl() = default;

  virtual int32_t getIntfAPI(taviOVUREUSE_eIntf* kind);
  virtual int32_t getLineAPI(uint64_t* line) const;
  virtual int32_t getFieldAPI(const char** field) const;
  virtual int32_t getTypeAPI(eType* type) const;
  virtual int32_t getMessageAPI(const char* language, char* buffer, uint64_t size) const;
  virtual int32_t setMessageAPI(const char* resource, const char* stringId,
                                const taviOVUREUSE_MsgVar* variables, eType type, uint64_t line,
                                const char* field);

  static const ovuRUMsgImpl* fromHandle(const taviOVUREUSE_Msg* handle);

 private:
  void fillTable();

  std::string m_Resource;
  std::string m_StringId;
  ovuRUMsgVar m_Variables;
  uint64_t m_Line = UINT64_MAX;
  std::string m_Field;
  eType m_Type = cInfo;
};

// Copies of messages, counted by type.
class ovuRUMsgCollImpl final : public taviOVUREUSE_MsgColl {
 public:
  ovuRUMsgCollImpl();
  ovuRUMsgCollImpl(const ovuRUMsgCollImpl& other);
  ovuRUMsgCollImpl& operator=(const ovuRUMsgCollImpl& other);
  ~ovuRUMsgCollImpl() = default;

  virtual int32_t getIntfAPI(taviOVUREUSE_eIntf* kind);
  virtual int32_t addMessageAPI(const taviOVUREUSE_Msg* message);
  virtual int32_t getNoOfMessagesAPI(uint64_t* count) const;
  virtual int32_t getMessageAPI(uint64_t index, const taviOVUREUSE_Msg** message) const;
  virtual int32_t getCountsAPI(uint64_t* errors, uint64_t* warnings, uint64_t* informations,
                               uint64_t* successes) const;
  virtual int32_t clearAPI();

 private:
  void fillTable();

  // Held by pointer: the handles given out point into these objects.
  std::vector<std::unique_ptr<ovuRUMsgImpl>> m_Messages;
};

#endif  // OVUREUSE_MESSAGE_H
