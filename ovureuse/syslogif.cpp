/*
 * Fills a table of function pointers so that callers reach the system log through plain functions.
 * Each function casts the interface pointer back to the one class behind it and calls the matching
 * method. Creating a writer or a reader opens a fresh resource for the path and gives out one of
 * its two handles. The handle carries a reference, which the matching destroy call gives up.
 */
#include "syslogif.h"

#include "pal/palexception.h"
#include "syslog.h"

namespace {

// The downcasts here hold because only the constructor below puts these functions into the table,
// so self is an ovuRUSysLogIf.
int32_t ovuRUSysLogIf__getIntfAPI(taviOVUREUSE_IF* self, taviOVUREUSE_eIntf* kind) {
  return static_cast<ovuRUSysLogIf*>(self)->getIntfAPI(kind);
}
int32_t ovuRUSysLogIf__CreateWriterAPI(taviOVUREUSE_SyslogIf* self, const char* path,
                                       taviOVUREUSE_SyslogWriter** writer) {
  return static_cast<ovuRUSysLogIf*>(self)->createWriterAPI(path, writer);
}
int32_t ovuRUSysLogIf__DestroyWriterAPI(taviOVUREUSE_SyslogIf* self,
                                        taviOVUREUSE_SyslogWriter* writer) {
  return static_cast<ovuRUSysLogIf*>(self)->destroyWriterAPI(writer);
}
int32_t ovuRUSysLogIf__CreateReaderAPI(taviOVUREUSE_SyslogIf* self, const char* path,
                                       taviOVUREUSE_SyslogReader** reader) {
  return static_cast<ovuRUSysLogIf*>(self)->createReaderAPI(path, reader);
}
int32_t ovuRUSysLogIf__DestroyReaderAPI(taviOVUREUSE_SyslogIf* self,
                                        taviOVUREUSE_SyslogReader* reader) {
  return static_cast<ovuRUSysLogIf*>(self)->destroyReaderAPI(reader);
}

// The two overloads let openResource pick writer or reader by the handle's type alone.
void giveOut(ovuRUSyslogResource& resource, taviOVUREUSE_SyslogWriter** handle) {
  resource.getWriter(handle);
}
void giveOut(ovuRUSyslogResource& resource, taviOVUREUSE_SyslogReader** handle) {
  resource.getReader(handle);
}

// Opens a new resource for path; on success the handle holds its only
// reference. Nothing is given out on failure.
template <class Handle>
int32_t openResource(const char* path, bool writable, Handle** handle) {
  if (path == nullptr || handle == nullptr) return tavi::pal::cERR_MISSINGARG;
  ovuRUSyslogResource* resource = new ovuRUSyslogResource(path);
  // Held during open and giveOut, so the resource cannot go away before the handle has its own
  // reference.
  resource->addRef();
  const int32_t rc = resource->open(writable);
  if (rc == 0) giveOut(*resource, handle);
  // Runs on both paths: after a failed open it drops the reference taken above, and after success
  // the handle's remains.
  resource->removeRef();
  return rc;
}

}  // namespace

ovuRUSysLogIf& ovuRUSysLogIf::getSysLogIf() {
  static ovuRUSysLogIf s_SysLogIf;
  return s_SysLogIf;
}

ovuRUSysLogIf::ovuRUSysLogIf() {
  // The base class is named because the methods of the same names hide the inherited pointers.
  taviOVUREUSE_IF::getIntfAPI = &ovuRUSysLogIf__getIntfAPI;
  taviOVUREUSE_SyslogIf::createWriterAPI = &ovuRUSysLogIf__CreateWriterAPI;
  taviOVUREUSE_SyslogIf::destroyWriterAPI = &ovuRUSysLogIf__DestroyWriterAPI;
  taviOVUREUSE_SyslogIf::createReaderAPI = &ovuRUSysLogIf__CreateReaderAPI;
  taviOVUREUSE_SyslogIf::destroyReaderAPI = &ovuRUSysLogIf__DestroyReaderAPI;
}

int32_t ovuRUSysLogIf::getIntfAPI(taviOVUREUSE_eIntf* kind) {
  if (kind == nullptr) return tavi::pal::cERR_FILE_MISSINGPATH;
  *kind = taviOVUREUSE::cIntfSysLog;
  return 0;
}

int32_t ovuRUSysLogIf::createWriterAPI(const char* path, taviOVUREUSE_SyslogWriter** writer) {
  return openResource(path, true, writer);
}

int32_t ovuRUSysLogIf::destroyWriterAPI(taviOVUREUSE_SyslogWriter* writer) {
  // Null is accepted and counts as success.
  if (writer != nullptr) static_cast<ovuRUSyslogWriter*>(writer)->removeRef();
  return 0;
}

int32_t ovuRUSysLogIf::createReaderAPI(const char* path, taviOVUREUSE_SyslogReader** reader) {
  return openResource(path, false, reader);
}

int32_t ovuRUSysLogIf::destroyReaderAPI(taviOVUREUSE_SyslogReader* reader) {
  if (reader != nullptr) static_cast<ovuRUSyslogReader*>(reader)->removeRef();
  return 0;
}
