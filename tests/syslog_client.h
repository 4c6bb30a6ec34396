/* A client of the system log written in plain C, through the handle tables. */
#ifndef TAVI_TESTS_SYSLOG_CLIENT_H
#define TAVI_TESTS_SYSLOG_CLIENT_H

#include "ovureuse/ovureuse.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SLT_MAX_ENTRIES 16

typedef struct sltEntry {
  int64_t time;
  int32_t type;
  char server[128];
  char appl[128];
  char text[2048];
  char textAgain[2048]; /* a second getMessageAPI call for the same entry */
} sltEntry;

typedef struct sltQueryResult {
  uint64_t count;
  uint64_t total;
  int32_t pastEndCode; /* getMessageAPI at index count */
  sltEntry entries[SLT_MAX_ENTRIES];
} sltQueryResult;

/* Appends one entry through a writer and a variable list of its own. */
int32_t sltAppend(const char* path, const char* server, const char* appl, const char* resource,
                  const char* stringId, const char* const* vars, unsigned nvars, int32_t type);

/* Queries through a reader of its own; the reader is destroyed before the
 * result is read, and the result released at the end. */
int32_t sltQuery(const char* path, const char* language, const char* server, const char* appl,
                 int32_t typeMask, uint32_t maxCount, uint32_t skip, sltQueryResult* out);

#ifdef __cplusplus
}
#endif

#endif /* TAVI_TESTS_SYSLOG_CLIENT_H */
