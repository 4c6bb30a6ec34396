/* Compiled as C: the public header and the tables must serve a C caller. */
#include "syslog_client.h"

#include <stddef.h>
#include <string.h>

/* The interface comes back through an untyped handle and is cast here. NULL means it could not be
   created; both callers turn that into -100. */
static taviOVUREUSE_SyslogIf* sysLog(void) {
  void* handle = NULL;
  if (OVUREUSE_createInterface(taviOVUREUSE_cIntfSysLog, &handle) != 0) return NULL;
  return (taviOVUREUSE_SyslogIf*)handle;
}

/* strncpy writes no terminator when text fills the space, so the last byte is set by hand: a
   200-character name in server[128] keeps 127 characters. NULL becomes an empty string. size must
   be at least 1, since size - 1 would wrap at 0. */
static void copyText(char* out, size_t size, const char* text) {
  strncpy(out, text != NULL ? text : "", size - 1);
  out[size - 1] = '\0';
}

int32_t sltAppend(const char* path, const char* server, const char* appl, const char* resource,
                  const char* stringId, const char* const* vars, unsigned nvars, int32_t type) {
  taviOVUREUSE_SyslogIf* log = sysLog();
  taviOVUREUSE_SyslogWriter* writer = NULL;
  taviOVUREUSE_MsgVar* list = NULL;
  void* handle = NULL;
  int32_t rc;
  unsigned k;
  if (log == NULL) return -100;
  rc = log->createWriterAPI(log, path, &writer);
  if (rc != 0) return rc;
  /* From here on an error no longer returns at once. A nonzero rc skips the remaining calls
     instead, so control still reaches the release of the list and the writer. */
  rc = OVUREUSE_createInterface(taviOVUREUSE_cIntfMsgVar, &handle);
  list = (taviOVUREUSE_MsgVar*)handle;
  /* Testing rc first keeps list from being used when it was not created, and stops at the first
     variable refused. */
  for (k = 0; rc == 0 && k < nvars; ++k) rc = list->addAPI(list, vars[k]);
  if (rc == 0) rc = writer->addMessageAPI(writer, server, appl, resource, stringId, list, type);
  if (list != NULL) OVUREUSE_destroyInterface(list);
  log->destroyWriterAPI(log, writer);
  return rc;
}

/* Reads the same index twice. The first text is copied out before the second call, so a caller can
   compare text with textAgain whatever the second call does to the earlier pointers. */
static int32_t readEntry(const taviOVUREUSE_SyslogResult* result, uint64_t index, sltEntry* e) {
  const char* server = NULL;
  const char* appl = NULL;
  const char* text = NULL;
  taviOVUREUSE_Msg_eType type = 0;
  int32_t rc = result->getMessageAPI(result, index, &e->time, &server, &appl, &text, &type);
  if (rc != 0) return rc;
  e->type = type;
  copyText(e->server, sizeof e->server, server);
  copyText(e->appl, sizeof e->appl, appl);
  copyText(e->text, sizeof e->text, text);
  rc = result->getMessageAPI(result, index, &e->time, &server, &appl, &text, &type);
  if (rc == 0) copyText(e->textAgain, sizeof e->textAgain, text);
  return rc;
}

int32_t sltQuery(const char* path, const char* language, const char* server, const char* appl,
                 int32_t typeMask, uint32_t maxCount, uint32_t skip, sltQueryResult* out) {
  taviOVUREUSE_SyslogIf* log = sysLog();
  taviOVUREUSE_SyslogReader* reader = NULL;
  taviOVUREUSE_SyslogResult* result = NULL;
  int64_t time = 0;
  const char* s = NULL;
  taviOVUREUSE_Msg_eType type = 0;
  uint64_t k;
  int32_t rc;
  /* Cleared before anything can fail, so after an early return the caller finds zero counts and
     empty strings. */
  memset(out, 0, sizeof *out);
  if (log == NULL) return -100;
  rc = log->createReaderAPI(log, path, &reader);
  if (rc != 0) return rc;
  rc = reader->queryMessagesAPI(reader, language, server, appl, typeMask, maxCount, skip, &result);
  if (rc != 0) {
    log->destroyReaderAPI(log, reader);
    return rc;
  }
  /* The result outlives its reader, but is released through a reader. */
  log->destroyReaderAPI(log, reader);
  result->getNoOfMessagesAPI(result, &out->count);
  result->getNoOfEntriesAPI(result, &out->total);
  /* count may exceed the array: with 20 messages, entries 0 to 15 are filled and out->count stays
     20. */
  for (k = 0; rc == 0 && k < out->count && k < SLT_MAX_ENTRIES; ++k) {
    rc = readEntry(result, k, &out->entries[k]);
  }
  /* Indexes start at 0, so count is the first one past the end. The three strings share s because
     their values are not used. */
  out->pastEndCode = result->getMessageAPI(result, out->count, &time, &s, &s, &s, &type);
  /* This second reader exists just to release the result. Its own return code is not passed on, so
     rc still tells how the reading went. */
  if (log->createReaderAPI(log, path, &reader) == 0) {
    reader->releaseResultAPI(reader, result);
    log->destroyReaderAPI(log, reader);
  }
  return rc;
}
