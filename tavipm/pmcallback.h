// The client's side of the library's callback record: prints the library's
// messages, keeps a status line for verbose progress, asks for parameter
// values and confirms an interrupt before the operation is stopped.
#ifndef TAVI_TAVIPM_PMCALLBACK_H
#define TAVI_TAVIPM_PMCALLBACK_H

#include <cstdint>
#include <iostream>
#include <string>

#include "consoleinput.h"
#include "pmclient.h"
#include "tavipm/pmlib.h"

// Turns the three C functions of the record into virtual operations: the
// library hands back the record's address, which leads to the object.
class pmPackageCallback : public pmLibCallback {
 public:
  virtual uint32_t vInfo(const taviOVUREUSE_Msg* msg) const = 0;
  virtual uint32_t vVerbose(const taviOVUREUSE_Msg* msg) const = 0;
  virtual uint32_t vRequest(pmLibPackageStep step, pmLibCallbackRequest* request) const = 0;

  pmLibCallback* record() { return this; }

 protected:
  pmPackageCallback();
  ~pmPackageCallback() = default;  // never destroyed through the base
  pmPackageCallback(const pmPackageCallback&) = delete;
  pmPackageCallback& operator=(const pmPackageCallback&) = delete;
};

class pmClientCallbackWrapper : public pmPackageCallback {
 public:
  // Answers come from console when one is given (a terminal or the
  // program's standard input), else from in.
  explicit pmClientCallbackWrapper(pmPendingSignal& pending, std::ostream& out = std::cout,
                                   std::istream& in = std::cin, consoleInput* console = nullptr);

  uint32_t vInfo(const taviOVUREUSE_Msg* msg) const override;
  uint32_t vVerbose(const taviOVUREUSE_Msg* msg) const override;
  uint32_t vRequest(pmLibPackageStep step, pmLibCallbackRequest* request) const override;

  // 0 = go on; nonzero = stop the operation at this callback.
  uint32_t handleSignalMask() const;
  // 0 when the user confirmed the values, 1 when the input ended.
  uint32_t requestParams(pmLibPackageStep step, pmLibCallbackRequest* request) const;

  // True once the user confirmed an interrupt.
  bool stopped() const { return m_Stopped; }

 private:
  // Renders a message in "eng"; false for a type the console does not show.
  static bool render(const taviOVUREUSE_Msg* msg, std::string& text);
  // One line of input; cEnd at the end of input (or a broken stream),
  // cSignal when a signal came while waiting for it.
  consoleInput::eRead readLine(std::string& line) const;
  bool confirmInterrupt() const;
  // A signal came while a question waited: 0 to ask it again, else the
  // value that stops the operation.
  uint32_t stopAtQuestion() const;
  // The answers ended at a question: the operation stops as interrupted.
  uint32_t inputEnded() const;
  // A signal came while an action runs, which keeps the terminal: nothing
  // is asked or read then. The first Ctrl-C only says that the question
  // comes once the action ended; 0 lets it run on, nonzero ends it.
  uint32_t actionInterrupted() const;
  // An action ended: a Ctrl-C that came only as it ended is said to have
  // found it ended, then asked about like any other.
  uint32_t actionEnded() const;

  pmPendingSignal* m_Pending;
  std::ostream* m_Out;
  std::istream* m_In;
  consoleInput* m_Console;
  mutable bool m_Stopped = false;
  // A Ctrl-C came while an action runs; its question waits for the action's end.
  mutable bool m_ActionWaiting = false;
};

#endif  // TAVI_TAVIPM_PMCALLBACK_H
