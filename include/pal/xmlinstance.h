// The process-wide use count of the XML platform (Xerces-C). Every user
// goes through acquire()/release() so the platform is initialised by the
// first user and terminated by the last.
#ifndef TAVI_PAL_XMLINSTANCE_H
#define TAVI_PAL_XMLINSTANCE_H

#include <cstdint>

#include "pal/palexport.h"
#include "pal/threadmutex.h"

namespace tavi {
namespace pal {

class xmlInstance {
 public:
  struct tXmlInstance {
    ipc::ThreadMutex m_Mutex;
    int32_t m_UseCount = 0;
  };

  PAL_EXPORT static tXmlInstance* getXmlInstance();

  // Initialises the platform for the first user; false when that fails
  // (the count then stays 0 and the next acquire tries again).
  static bool acquire();
  // Terminates the platform when the last user leaves; never below 0.
  static void release();
};

// Holds one use of the XML platform for the life of a block or object.
class xmlPlatformUse {
 public:
  xmlPlatformUse() : m_Held(xmlInstance::acquire()) {}
  ~xmlPlatformUse() {
    if (m_Held) xmlInstance::release();
  }
  xmlPlatformUse(const xmlPlatformUse&) = delete;
  xmlPlatformUse& operator=(const xmlPlatformUse&) = delete;
  bool held() const { return m_Held; }

 private:
  bool m_Held;
};

}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_XMLINSTANCE_H
