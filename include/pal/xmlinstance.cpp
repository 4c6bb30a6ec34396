/*
 * Changes the shared use count and starts or stops Xerces-C under one lock, so no other caller
 * holding it sees a count that disagrees with the platform's state.
 */
#include "pal/xmlinstance.h"

#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>

namespace tavi {
namespace pal {

bool xmlInstance::acquire() {
  tXmlInstance* inst = getXmlInstance();
  ipc::ScopedLock lock(inst->m_Mutex);
  if (inst->m_UseCount == 0) {
    try {
      xercesc::XMLPlatformUtils::Initialize();
    } catch (const xercesc::XMLException&) {
      return false;
    }
  }
  ++inst->m_UseCount;
  return true;
}

void xmlInstance::release() {
  tXmlInstance* inst = getXmlInstance();
  ipc::ScopedLock lock(inst->m_Mutex);
  if (inst->m_UseCount == 1) {
    try {
      xercesc::XMLPlatformUtils::Terminate();
    } catch (...) {
      // A failing termination changes nothing for the callers.
    }
  }
  // Drops to 0 even when Terminate threw, so the next acquire initialises again; a release without
  // a matching acquire changes nothing.
  if (inst->m_UseCount > 0) --inst->m_UseCount;
}

}  // namespace pal
}  // namespace tavi
