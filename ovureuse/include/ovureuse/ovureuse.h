/* The message library's C interface: two exports and the handle tables.
 *
 * A handle is the address of a table of C function pointers inside an object
 * of the library. Every slot takes the handle it is called through as its
 * first argument and returns a 32-bit code, 0 on success. Strings are
 * NUL-terminated 8-bit texts; inputs are borrowed for the call, outputs
 * (const char**) stay valid until their object changes or is destroyed.
 * Plain C: the same header serves C and C++ callers. */
#ifndef OVUREUSE_OVUREUSE_H
#define OVUREUSE_OVUREUSE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of the interface besides the system log's own. */
#define OVUREUSE_OK 0
#define OVUREUSE_ERR_NULLARG 60852  /* null argument, index out of range */
#define OVUREUSE_ERR_UNKNOWN 60864  /* unknown kind, text not available */

/* Interface kinds handed to OVUREUSE_createInterface. */
#ifdef __cplusplus
namespace taviOVUREUSE {
enum eIntf : int32_t {
  cIntfMsg = 1,
  cIntfMsgColl = 2,
  cIntfMsgVar = 3,
  cIntfSysLog = 4
};
}  // namespace taviOVUREUSE
typedef taviOVUREUSE::eIntf taviOVUREUSE_eIntf;
#else
typedef int32_t taviOVUREUSE_eIntf;
enum {
  taviOVUREUSE_cIntfMsg = 1,
  taviOVUREUSE_cIntfMsgColl = 2,
  taviOVUREUSE_cIntfMsgVar = 3,
  taviOVUREUSE_cIntfSysLog = 4
};
#endif

/* Message types: single bits, so a set of types is a mask. */
#ifndef __cplusplus
typedef int32_t taviOVUREUSE_Msg_eType;
enum {
  taviOVUREUSE_Msg_cInfo = 1,
  taviOVUREUSE_Msg_cWarning = 2,
  taviOVUREUSE_Msg_cError = 4,
  taviOVUREUSE_Msg_cSuccess = 8
};
#endif

typedef struct taviOVUREUSE_IF taviOVUREUSE_IF;
typedef struct taviOVUREUSE_Msg taviOVUREUSE_Msg;
typedef struct taviOVUREUSE_MsgVar taviOVUREUSE_MsgVar;
typedef struct taviOVUREUSE_MsgColl taviOVUREUSE_MsgColl;
typedef struct taviOVUREUSE_SyslogIf taviOVUREUSE_SyslogIf;
typedef struct taviOVUREUSE_SyslogWriter taviOVUREUSE_SyslogWriter;
typedef struct taviOVUREUSE_SyslogReader taviOVUREUSE_SyslogReader;
typedef struct taviOVUREUSE_SyslogResult taviOVUREUSE_SyslogResult;

/* The common start of the four kind tables: it lets any handle tell its
 * kind. In C the kind tables repeat the slot as their first member; call it
 * with the handle cast to taviOVUREUSE_IF*. */
struct taviOVUREUSE_IF {
  int32_t (*getIntfAPI)(taviOVUREUSE_IF* self, taviOVUREUSE_eIntf* kind);
};

#ifdef __cplusplus
#define OVUREUSE_KIND_TABLE(name) struct name : taviOVUREUSE_IF
#define OVUREUSE_KIND_SLOT
#else
#define OVUREUSE_KIND_TABLE(name) struct name
#define OVUREUSE_KIND_SLOT \
  int32_t (*getIntfAPI)(taviOVUREUSE_IF* self, taviOVUREUSE_eIntf* kind);
#endif

/* Kind 1: a message, a text of a resource file with its variables. */
OVUREUSE_KIND_TABLE(taviOVUREUSE_Msg) {
#ifdef __cplusplus
  enum eType : int32_t { cInfo = 1, cWarning = 2, cError = 4, cSuccess = 8 };
#define OVUREUSE_MSGTYPE taviOVUREUSE_Msg::eType
#else
#define OVUREUSE_MSGTYPE taviOVUREUSE_Msg_eType
#endif
  OVUREUSE_KIND_SLOT
  int32_t (*getLineAPI)(const taviOVUREUSE_Msg* self, uint64_t* line);
  int32_t (*getFieldAPI)(const taviOVUREUSE_Msg* self, const char** field);
  int32_t (*getTypeAPI)(const taviOVUREUSE_Msg* self, OVUREUSE_MSGTYPE* type);
  /* Renders into buffer (size includes the NUL); a null buffer returns the
   * size the text needs. */
  int32_t (*getMessageAPI)(const taviOVUREUSE_Msg* self, const char* language, char* buffer,
                           uint64_t size);
  int32_t (*setMessageAPI)(taviOVUREUSE_Msg* self, const char* resource, const char* stringId,
                           const taviOVUREUSE_MsgVar* variables, OVUREUSE_MSGTYPE type,
                           uint64_t line, const char* field);
};

#ifdef __cplusplus
typedef taviOVUREUSE_Msg::eType taviOVUREUSE_Msg_eType;
#endif
#undef OVUREUSE_MSGTYPE

/* Kind 2: a collection of message copies. */
OVUREUSE_KIND_TABLE(taviOVUREUSE_MsgColl) {
  OVUREUSE_KIND_SLOT
  int32_t (*addMessageAPI)(taviOVUREUSE_MsgColl* self, const taviOVUREUSE_Msg* message);
  int32_t (*getNoOfMessagesAPI)(const taviOVUREUSE_MsgColl* self, uint64_t* count);
  int32_t (*getMessageAPI)(const taviOVUREUSE_MsgColl* self, uint64_t index,
                           const taviOVUREUSE_Msg** message);
  /* Any count pointer may be null. */
  int32_t (*getCountsAPI)(const taviOVUREUSE_MsgColl* self, uint64_t* errors, uint64_t* warnings,
                          uint64_t* informations, uint64_t* successes);
  int32_t (*clearAPI)(taviOVUREUSE_MsgColl* self);
};

/* Kind 3: the ordered variable texts of a message; index 0 is %1. */
OVUREUSE_KIND_TABLE(taviOVUREUSE_MsgVar) {
  OVUREUSE_KIND_SLOT
  int32_t (*addAPI)(taviOVUREUSE_MsgVar* self, const char* value);
  int32_t (*getNoOfVarsAPI)(const taviOVUREUSE_MsgVar* self, uint64_t* count);
  int32_t (*getVarAPI)(const taviOVUREUSE_MsgVar* self, uint64_t index, const char** value);
};

/* Kind 4: the process-wide system log interface; never destroyed. */
OVUREUSE_KIND_TABLE(taviOVUREUSE_SyslogIf) {
  OVUREUSE_KIND_SLOT
  int32_t (*createWriterAPI)(taviOVUREUSE_SyslogIf* self, const char* path,
                             taviOVUREUSE_SyslogWriter** writer);
  int32_t (*destroyWriterAPI)(taviOVUREUSE_SyslogIf* self, taviOVUREUSE_SyslogWriter* writer);
  int32_t (*createReaderAPI)(taviOVUREUSE_SyslogIf* self, const char* path,
                             taviOVUREUSE_SyslogReader** reader);
  int32_t (*destroyReaderAPI)(taviOVUREUSE_SyslogIf* self, taviOVUREUSE_SyslogReader* reader);
};

/* A writer of one system log file. */
struct taviOVUREUSE_SyslogWriter {
  int32_t (*addMessageAPI)(taviOVUREUSE_SyslogWriter* self, const char* serverContext,
                           const char* applContext, const char* resource, const char* stringId,
                           const taviOVUREUSE_MsgVar* variables, taviOVUREUSE_Msg_eType type);
};

/* A reader of one system log file; queries run newest first. */
struct taviOVUREUSE_SyslogReader {
  int32_t (*queryMessagesAPI)(const taviOVUREUSE_SyslogReader* self, const char* language,
                              const char* serverContext, const char* applContext,
                              taviOVUREUSE_Msg_eType typeMask, uint32_t maxCount, uint32_t skip,
                              taviOVUREUSE_SyslogResult** result);
  int32_t (*releaseResultAPI)(const taviOVUREUSE_SyslogReader* self,
                              taviOVUREUSE_SyslogResult* result);
};

/* The entries one query found. */
struct taviOVUREUSE_SyslogResult {
  int32_t (*getNoOfMessagesAPI)(const taviOVUREUSE_SyslogResult* self, uint64_t* count);
  int32_t (*getNoOfEntriesAPI)(const taviOVUREUSE_SyslogResult* self, uint64_t* count);
  int32_t (*getMessageAPI)(const taviOVUREUSE_SyslogResult* self, uint64_t index, int64_t* time,
                           const char** serverContext, const char** applContext,
                           const char** text, taviOVUREUSE_Msg_eType* type);
};

#undef OVUREUSE_KIND_TABLE
#undef OVUREUSE_KIND_SLOT

#if defined(__GNUC__)
#define OVUREUSE_EXPORT __attribute__((visibility("default")))
#else
#define OVUREUSE_EXPORT
#endif

/* Kinds 1 to 3 give a new object, kind 4 the process-wide system log
 * interface; any other kind gives a null handle and 60864. */
OVUREUSE_EXPORT int32_t OVUREUSE_createInterface(uint32_t kind, void** handle);

/* Destroys an object of kind 1 to 3; other kinds are left alone. A null
 * handle gives 60852. */
OVUREUSE_EXPORT int32_t OVUREUSE_destroyInterface(void* handle);

#ifdef __cplusplus
}
#endif

#endif /* OVUREUSE_OVUREUSE_H */
