// The continuation model of the non-blocking protocols. A protocol object's
// steps are member functions that take the processor and return an
// eRequest. A step that cannot go on without waiting pushes the record of the
// step that must run next and returns what it waits for; the driver waits
// on the socket and runs the processor again. Records run in the reverse
// order of pushing.
#ifndef TAVI_PAL_ASYNCPROTOCOL_H
#define TAVI_PAL_ASYNCPROTOCOL_H

#include <deque>

#include "pal/inetrequest.h"

namespace tavi {
namespace pal {
namespace inet {
namespace async {

class asyncProcessor;

class asyncProtocol {
 public:
  virtual eRequest onInit(asyncProcessor* processor) = 0;
  virtual ~asyncProtocol() = default;
};

// A step of any protocol, called on its target.
typedef eRequest (asyncProtocol::*tStep)(asyncProcessor*);

class asyncProcessor {
 public:
  struct cbInfo {
    asyncProtocol* target;
    tStep step;
  };

  void push(asyncProtocol* target, tStep step) { m_Stack.push_back(cbInfo{target, step}); }

  // Pushes a step of a class derived from asyncProtocol.
  template <class T>
  void push(T* target, eRequest (T::*step)(asyncProcessor*)) {
    push(static_cast<asyncProtocol*>(target), static_cast<tStep>(step));
  }

  bool empty() const { return m_Stack.empty(); }
  size_t size() const { return m_Stack.size(); }
  void clear() { m_Stack.clear(); }

  // Runs the record on top, and the next, as long as each answers cReqDone.
  // The first other answer ends the run; an empty stack ends it with
  // cReqFinished. Exceptions of a step pass to the caller.
  eRequest run() {
    while (!m_Stack.empty()) {
      const cbInfo top = m_Stack.back();
      m_Stack.pop_back();
      const eRequest r = (top.target->*top.step)(this);
      if (r != cReqDone) return r;
    }
    return cReqFinished;
  }

 private:
  std::deque<cbInfo> m_Stack;
};

}  // namespace async
}  // namespace inet
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_ASYNCPROTOCOL_H
