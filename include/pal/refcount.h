// A reference count embedded in a shared object; the last release deletes
// the owner after the lock is dropped, so the owner may destroy the count.
#ifndef TAVI_PAL_REFCOUNT_H
#define TAVI_PAL_REFCOUNT_H

#include <cstdint>

#include "pal/threadmutex.h"

namespace tavi {
namespace pal {
namespace ipc {

template <class T>
class refCount {
 public:
  explicit refCount(T* owner) : m_Owner(owner), m_Count(0) {}
  refCount(const refCount&) = delete;
  refCount& operator=(const refCount&) = delete;

  void addRef() {
    ScopedLock lock(m_Mutex);
    ++m_Count;
  }

  void removeRef() const {
    m_Mutex.lock();
    if (--m_Count == 0) {
      T* owner = m_Owner;
      m_Mutex.unlock();
      delete owner;
      return;
    }
    m_Mutex.unlock();
  }

  int32_t count() const {
    ScopedLock lock(m_Mutex);
    return m_Count;
  }

 private:
  T* m_Owner;
  mutable int32_t m_Count;
  mutable ThreadMutex m_Mutex;
};

}  // namespace ipc
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_REFCOUNT_H
