// The process-wide system log interface (kind 4): opens log files and hands
// out writers and readers, each over a resource of its own.
#ifndef OVUREUSE_SYSLOGIF_H
#define OVUREUSE_SYSLOGIF_H

#include <cstdint>

#include "ovureuse/ovureuse.h"

class ovuRUSysLogIf final : public taviOVUREUSE_SyslogIf {
 public:
  // Created on the first call, destroyed at process exit.
  static ovuRUSysLogIf& getSysLogIf();

  ovuRUSysLogIf();
  ovuRUSysLogIf(const ovuRUSysLogIf&) = delete;
  ovuRUSysLogIf& operator=(const ovuRUSysLogIf&) = delete;

  virtual int32_t getIntfAPI(taviOVUREUSE_eIntf* kind);
  virtual int32_t createWriterAPI(const char* path, taviOVUREUSE_SyslogWriter** writer);
  virtual int32_t destroyWriterAPI(taviOVUREUSE_SyslogWriter* writer);
  virtual int32_t createReaderAPI(const char* path, taviOVUREUSE_SyslogReader** reader);
  virtual int32_t destroyReaderAPI(taviOVUREUSE_SyslogReader* reader);
};

#endif  // OVUREUSE_SYSLOGIF_H
