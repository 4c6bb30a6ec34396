/*
 * Connects the function tables that callers hold to the resource that does the work. Each
 * constructor puts the addresses of free functions into its table; a call through such an entry
 * casts the table back to its handle and reaches the member function, which forwards to the
 * resource. The handles keep no state but that reference, and their addRef and removeRef count
 * references of the resource, not of the handle.
 */
#include "syslogaccess.h"

#include "syslog.h"
#include "syslogresult.h"

namespace {

// self must be the table inside an ovuRUSyslogWriter. The static_cast also corrects the address
// when the table does not start the object.
int32_t ovuRUSyslogWriter__addMessageAPI(taviOVUREUSE_SyslogWriter* self,
                                         const char* serverContext, const char* applContext,
                                         const char* resource, const char* stringId,
                                         const taviOVUREUSE_MsgVar* variables,
                                         taviOVUREUSE_Msg::eType type) {
  return static_cast<ovuRUSyslogWriter*>(self)->addMessageAPI(serverContext, applContext,
                                                              resource, stringId, variables, type);
}

int32_t ovuRUSyslogReader__queryMessagesAPI(const taviOVUREUSE_SyslogReader* self,
                                            const char* language, const char* serverContext,
                                            const char* applContext,
                                            taviOVUREUSE_Msg::eType typeMask, uint32_t maxCount,
                                            uint32_t skip, taviOVUREUSE_SyslogResult** result) {
  return static_cast<const ovuRUSyslogReader*>(self)->queryMessagesAPI(
      language, serverContext, applContext, typeMask, maxCount, skip, result);
}

int32_t ovuRUSyslogReader__releaseResultAPI(const taviOVUREUSE_SyslogReader* self,
                                            taviOVUREUSE_SyslogResult* result) {
  return static_cast<const ovuRUSyslogReader*>(self)->releaseResultAPI(result);
}

}  // namespace

ovuRUSyslogWriter::ovuRUSyslogWriter(ovuRUSyslogResource& resource) : m_Resource(resource) {
  // The qualified name is needed: the member function of the same name hides the table entry.
  taviOVUREUSE_SyslogWriter::addMessageAPI = &ovuRUSyslogWriter__addMessageAPI;
}

int32_t ovuRUSyslogWriter::addMessageAPI(const char* serverContext, const char* applContext,
                                         const char* resource, const char* stringId,
                                         const taviOVUREUSE_MsgVar* variables,
                                         taviOVUREUSE_Msg::eType type) {
  return m_Resource.addMessage(serverContext, applContext, resource, stringId, variables, type);
}

void ovuRUSyslogWriter::addRef() { m_Resource.addRef(); }
// The last reference deletes the resource and this handle with it, so nothing may touch the handle
// afterwards.
void ovuRUSyslogWriter::removeRef() { m_Resource.removeRef(); }

ovuRUSyslogReader::ovuRUSyslogReader(ovuRUSyslogResource& resource) : m_Resource(resource) {
  taviOVUREUSE_SyslogReader::queryMessagesAPI = &ovuRUSyslogReader__queryMessagesAPI;
  taviOVUREUSE_SyslogReader::releaseResultAPI = &ovuRUSyslogReader__releaseResultAPI;
}

// Can be const although a query moves the file position, because m_Resource is a reference to a
// non-const resource.
int32_t ovuRUSyslogReader::queryMessagesAPI(const char* language, const char* serverContext,
                                            const char* applContext,
                                            taviOVUREUSE_Msg::eType typeMask, uint32_t maxCount,
                                            uint32_t skip,
                                            taviOVUREUSE_SyslogResult** result) const {
  return m_Resource.queryMessages(language, serverContext, applContext, typeMask, maxCount, skip,
                                  result);
}

int32_t ovuRUSyslogReader::releaseResultAPI(taviOVUREUSE_SyslogResult* result) const {
  // Drops one reference, so call it once per successful query. Null is accepted and ignored.
  if (result != nullptr) static_cast<const ovuRUSyslogResult*>(result)->removeRef();
  return 0;
}

void ovuRUSyslogReader::addRef() { m_Resource.addRef(); }
void ovuRUSyslogReader::removeRef() { m_Resource.removeRef(); }
