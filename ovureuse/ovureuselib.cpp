// The library's two exports: create a handle by kind, destroy one by the
// kind it reports.
#include "ovureuse/ovureuse.h"

#include "message.h"
#include "pal/palexception.h"

namespace {

// Kind 4: the process-wide system log interface, null while the library is
// built without the system log; kind 4 is then refused like an unknown kind.
taviOVUREUSE_SyslogIf* sysLogInterface() { return nullptr; }

// Objects have no virtual destructor: each is deleted as what it is.
template <class T, class Table>
void destroyAs(Table* table) {
  delete static_cast<T*>(table);
}

}  // namespace

extern "C" int32_t OVUREUSE_createInterface(uint32_t kind, void** handle) {
  if (handle == nullptr) return tavi::pal::cERR_FILE_MISSINGPATH;
  *handle = nullptr;
  switch (kind) {
    case taviOVUREUSE::cIntfMsg:
      *handle = static_cast<taviOVUREUSE_Msg*>(new ovuRUMsgImpl());
      return 0;
    case taviOVUREUSE::cIntfMsgColl:
      *handle = static_cast<taviOVUREUSE_MsgColl*>(new ovuRUMsgCollImpl());
      return 0;
    case taviOVUREUSE::cIntfMsgVar:
      *handle = static_cast<taviOVUREUSE_MsgVar*>(new ovuRUMsgVar());
      return 0;
    case taviOVUREUSE::cIntfSysLog:
      *handle = sysLogInterface();
      return *handle != nullptr ? 0 : tavi::pal::cERR_FILE_NOTFOUND;
    default:
      return tavi::pal::cERR_FILE_NOTFOUND;
  }
}

extern "C" int32_t OVUREUSE_destroyInterface(void* handle) {
  if (handle == nullptr) return tavi::pal::cERR_FILE_MISSINGPATH;
  taviOVUREUSE_IF* table = static_cast<taviOVUREUSE_IF*>(handle);
  taviOVUREUSE_eIntf kind = static_cast<taviOVUREUSE_eIntf>(0);
  table->getIntfAPI(table, &kind);
  switch (kind) {
    case taviOVUREUSE::cIntfMsg:
      destroyAs<ovuRUMsgImpl>(static_cast<taviOVUREUSE_Msg*>(table));
      break;
    case taviOVUREUSE::cIntfMsgColl:
      destroyAs<ovuRUMsgCollImpl>(static_cast<taviOVUREUSE_MsgColl*>(table));
      break;
    case taviOVUREUSE::cIntfMsgVar:
      destroyAs<ovuRUMsgVar>(static_cast<taviOVUREUSE_MsgVar*>(table));
      break;
    default:
      break;  // the system log interface lives until the process ends
  }
  return 0;
}
