/*
 * Wraps a pthread mutex that its owning thread may lock again, releasing it after as many unlocks;
 * a non-zero result from init, lock or unlock ends the process through check.
 */
#include "pal/threadmutex.h"

#include <cstdlib>

namespace tavi {
namespace pal {
namespace ipc {

namespace {
void check(int rc) {
  if (rc != 0) std::exit(rc);
}
}  // namespace

void initRecursiveMutex(pthread_mutex_t* m) {
  pthread_mutexattr_t attr;
  check(pthread_mutexattr_init(&attr));
  check(pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE));
  check(pthread_mutex_init(m, &attr));
  // An initialised mutex no longer depends on its attributes.
  pthread_mutexattr_destroy(&attr);
}

ThreadMutex::ThreadMutex() { initRecursiveMutex(&m_Mutex); }

ThreadMutex::~ThreadMutex() { pthread_mutex_destroy(&m_Mutex); }

int ThreadMutex::lock() {
  check(pthread_mutex_lock(&m_Mutex));
  return 0;
}

int ThreadMutex::unlock() {
  check(pthread_mutex_unlock(&m_Mutex));
  return 0;
}

}  // namespace ipc
}  // namespace pal
}  // namespace tavi
