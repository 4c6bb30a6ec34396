// The entries one system log query found, newest first, each rendered on
// demand in the query's language.
#ifndef OVUREUSE_SYSLOGRESULT_H
#define OVUREUSE_SYSLOGRESULT_H

#include <cstdint>
#include <string>
#include <vector>

#include "message.h"
#include "ovureuse/ovureuse.h"
#include "pal/refcount.h"

class ovuRUSyslogResult final : public taviOVUREUSE_SyslogResult {
 public:
  class ovuRUSysLogEntry {
   public:
    // Null texts give empty ones, null variables an empty list.
    ovuRUSysLogEntry(int64_t creationTime, const char* serverContext, const char* applContext,
                     const char* logText, const char* resource, const char* stringId,
                     const taviOVUREUSE_MsgVar* variables, taviOVUREUSE_Msg::eType type);
    // Copies leave the rendered text behind.
    ovuRUSysLogEntry(const ovuRUSysLogEntry& other);
    ovuRUSysLogEntry& operator=(const ovuRUSysLogEntry& other);

    const std::string& getServerContext() const { return m_ServerContext; }
    const std::string& getApplContext() const { return m_ApplContext; }
    const std::string& getLogText() const { return m_LogText; }
    taviOVUREUSE_Msg::eType getType() const { return m_Type; }
    int64_t getCreationTime() const { return m_CreationTime; }
    // The stored text for "eng"; otherwise rendered anew, falling back to
    // the stored text when the resource cannot render it.
    const std::string& getText(const std::string& language) const;

   private:
    std::string m_ServerContext;
    std::string m_ApplContext;
    std::string m_LogText;
    mutable std::string m_RenderedText;
    std::string m_Resource;
    std::string m_StringId;
    ovuRUMsgVar m_Variables;
    taviOVUREUSE_Msg::eType m_Type;
    int64_t m_CreationTime;
  };

  // A null language gives the empty one.
  explicit ovuRUSyslogResult(const char* language);
  ovuRUSyslogResult(const ovuRUSyslogResult&) = delete;
  ovuRUSyslogResult& operator=(const ovuRUSyslogResult&) = delete;
  ~ovuRUSyslogResult() = default;

  virtual int32_t getNoOfMessagesAPI(uint64_t* count) const;
  virtual int32_t getNoOfEntriesAPI(uint64_t* count) const;
  virtual int32_t getMessageAPI(uint64_t index, int64_t* time, const char** serverContext,
                                const char** applContext, const char** text,
                                taviOVUREUSE_Msg::eType* type) const;

  void addMessage(int64_t creationTime, const char* serverContext, const char* applContext,
                  const char* text, const char* resource, const char* stringId,
                  const taviOVUREUSE_MsgVar* variables, taviOVUREUSE_Msg::eType type);
  void setCount(uint64_t total) { m_Total = total; }

  void addRef() { m_RefCount.addRef(); }
  // The last reference deletes the result.
  void removeRef() const { m_RefCount.removeRef(); }

 private:
  tavi::pal::ipc::refCount<ovuRUSyslogResult> m_RefCount;
  std::string m_Language;
  std::vector<ovuRUSysLogEntry> m_Entries;
  uint64_t m_Total;
};

#endif  // OVUREUSE_SYSLOGRESULT_H
