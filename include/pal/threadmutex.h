// Recursive mutex wrapper. A failing mutex call ends the process with the
// error number as exit status: no caller could recover from a broken lock.
#ifndef TAVI_PAL_THREADMUTEX_H
#define TAVI_PAL_THREADMUTEX_H

#include <pthread.h>

namespace tavi {
namespace pal {
namespace ipc {

// Initialises m as a recursive mutex, or ends the process.
void initRecursiveMutex(pthread_mutex_t* m);

class ThreadMutex {
 public:
  ThreadMutex();
  ~ThreadMutex();
  ThreadMutex(const ThreadMutex&) = delete;
  ThreadMutex& operator=(const ThreadMutex&) = delete;

  int lock();
  int unlock();

 private:
  pthread_mutex_t m_Mutex;
};

// Holds a ThreadMutex for the life of a block.
class ScopedLock {
 public:
  explicit ScopedLock(ThreadMutex& m) : m_Mutex(m) { m_Mutex.lock(); }
  ~ScopedLock() { m_Mutex.unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  ThreadMutex& m_Mutex;
};

}  // namespace ipc
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_THREADMUTEX_H
