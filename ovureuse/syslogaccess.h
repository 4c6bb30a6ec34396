// The writer and reader handles of one system log resource. Both live
// inside their resource; each handle given out holds one reference of it.
#ifndef OVUREUSE_SYSLOGACCESS_H
#define OVUREUSE_SYSLOGACCESS_H

#include <cstdint>

#include "ovureuse/ovureuse.h"

// Gives callers plain function tables for logging and querying: each class derives from its table
// and adds members of the same names, which forward to the resource. Keep a handle no longer than
// its reference.
class ovuRUSyslogResource;

class ovuRUSyslogWriter final : public taviOVUREUSE_SyslogWriter {
 public:
  explicit ovuRUSyslogWriter(ovuRUSyslogResource& resource);
  // A copy would live outside the resource and point to it without holding a reference.
  ovuRUSyslogWriter(const ovuRUSyslogWriter&) = delete;
  ovuRUSyslogWriter& operator=(const ovuRUSyslogWriter&) = delete;

  virtual int32_t addMessageAPI(const char* serverContext, const char* applContext,
                                const char* resource, const char* stringId,
                                const taviOVUREUSE_MsgVar* variables, taviOVUREUSE_Msg::eType type);

  void addRef();
  void removeRef();

 private:
  ovuRUSyslogResource& m_Resource;
};

class ovuRUSyslogReader final : public taviOVUREUSE_SyslogReader {
 public:
  explicit ovuRUSyslogReader(ovuRUSyslogResource& resource);
  ovuRUSyslogReader(const ovuRUSyslogReader&) = delete;
  ovuRUSyslogReader& operator=(const ovuRUSyslogReader&) = delete;

  virtual int32_t queryMessagesAPI(const char* language, const char* serverContext,
                                   const char* applContext, taviOVUREUSE_Msg::eType typeMask,
                                   uint32_t maxCount, uint32_t skip,
                                   taviOVUREUSE_SyslogResult** result) const;
  // Takes a result that queryMessagesAPI handed out; any other implementation of the table would
  // be cast wrongly.
  virtual int32_t releaseResultAPI(taviOVUREUSE_SyslogResult* result) const;

  void addRef();
  void removeRef();

 private:
  // Not owned: the resource contains this handle and so outlives it.
  ovuRUSyslogResource& m_Resource;
};

#endif  // OVUREUSE_SYSLOGACCESS_H
