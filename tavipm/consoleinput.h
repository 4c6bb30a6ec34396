// Answers typed at the console, read from its descriptor so that a signal
// ends the wait: a read of std::cin resumes after each caught signal, and
// Ctrl-C, a closed terminal or a termination would go unnoticed until the
// user had answered.
#ifndef TAVI_TAVIPM_CONSOLEINPUT_H
#define TAVI_TAVIPM_CONSOLEINPUT_H

#include <signal.h>

#include <cstdint>
#include <string>

#include "pmclient.h"

class consoleInput {
 public:
  enum eRead { cLine, cEnd, cSignal };

  explicit consoleInput(int fd) : m_Fd(fd) {}
  consoleInput(const consoleInput&) = delete;
  consoleInput& operator=(const consoleInput&) = delete;

  // One line without its end. cSignal when a signal is pending in pending
  // or arrives while waiting: SIGTERM and SIGHUP, which otherwise end the
  // process at once, are taken while waiting only and stored there as the
  // signal manager's values. cEnd at the end of input or on a read error.
  eRead readLine(std::string& line, pmPendingSignal& pending);

 private:
  // Waits until the descriptor can be read; false with pending set when a
  // signal came first.
  bool waitReadable(pmPendingSignal& pending, bool& ended);
  bool takeLine(std::string& line);

  int m_Fd;
  std::string m_Buffer;
};

// Holds termination and hang-up back while a dialogue runs, so that they
// end the wait for an answer rather than the process even when they come
// while a question is being written. One that came and was not taken by a
// wait is stored in pending when the dialogue ends.
class heldTermination {
 public:
  heldTermination(bool active, pmPendingSignal& pending);
  ~heldTermination();
  heldTermination(const heldTermination&) = delete;
  heldTermination& operator=(const heldTermination&) = delete;

 private:
  bool m_Active;
  pmPendingSignal& m_Pending;
  sigset_t m_Before;
};

#endif  // TAVI_TAVIPM_CONSOLEINPUT_H
