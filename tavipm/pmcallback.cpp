#include "pmcallback.h"

#include <string.h>
#include <strings.h>

#include <string>

#include "pal/palutils.h"
#include "pal/sigmgr.h"

namespace {

const char s_szLanguage[] = "eng";
// Produced by no signal, but accepted by the client's handler: stops like quit.
const int32_t s_nStopRequest = 16;
// Said at a Ctrl-C during an action: a program in it that handles Ctrl-C
// itself may have ended by it.
const char s_szStillReceives[] =
    "The action was started with Control-C ignored; a program in it that sets its own handling "
    "of Control-C still receives it.";

// A package's text or value as it may be printed: its control characters
// are masked, so that escape sequences in it never reach the terminal.
std::string text(const char* t) {
  std::string shown = t ? t : "";
  tavi::pal::maskControlChars(shown);
  return shown;
}

}  // namespace

// ---- C record ------------------------------------------------------------------

extern "C" {

static uint32_t pmPackageInfoAPI(pmLibCallback* self, const taviOVUREUSE_Msg* msg) {
  return static_cast<const pmPackageCallback*>(self)->vInfo(msg);
}

static uint32_t pmPackageVerboseAPI(pmLibCallback* self, const taviOVUREUSE_Msg* msg) {
  return static_cast<const pmPackageCallback*>(self)->vVerbose(msg);
}

static uint32_t pmPackageRequestAPI(pmLibCallback* self, pmLibPackageStep step,
                                    pmLibCallbackRequest* request) {
  return static_cast<const pmPackageCallback*>(self)->vRequest(step, request);
}

}  // extern "C"

pmPackageCallback::pmPackageCallback() : pmLibCallback() {
  info = pmPackageInfoAPI;
  verbose = pmPackageVerboseAPI;
  request = pmPackageRequestAPI;
}

// ---- console wrapper -------------------------------------------------------------

pmClientCallbackWrapper::pmClientCallbackWrapper(pmPendingSignal& pending, std::ostream& out,
                                                 std::istream& in, consoleInput* console)
    : m_Pending(&pending), m_Out(&out), m_In(&in), m_Console(console) {}

bool pmClientCallbackWrapper::render(const taviOVUREUSE_Msg* msg, std::string& out) {
  char buffer[2048];
  buffer[0] = '\0';
  msg->getMessageAPI(msg, s_szLanguage, buffer, sizeof buffer - 1);
  buffer[sizeof buffer - 1] = '\0';
  taviOVUREUSE_Msg_eType type = static_cast<taviOVUREUSE_Msg_eType>(0);
  msg->getTypeAPI(msg, &type);
  // Messages carry package texts and paths in their variables.
  out = buffer;
  tavi::pal::maskControlChars(out);
  return type == taviOVUREUSE_Msg::cInfo || type == taviOVUREUSE_Msg::cWarning ||
         type == taviOVUREUSE_Msg::cError || type == taviOVUREUSE_Msg::cSuccess;
}

consoleInput::eRead pmClientCallbackWrapper::readLine(std::string& line) const {
  line.clear();
  if (m_Console != nullptr) return m_Console->readLine(line, *m_Pending);
  if (m_Pending->load() != 0) return consoleInput::cSignal;
  if (std::getline(*m_In, line)) return consoleInput::cLine;
  return consoleInput::cEnd;
}

uint32_t pmClientCallbackWrapper::inputEnded() const {
  m_In->clear();
  *m_Out << std::endl << "The input ended before the question was answered." << std::endl;
  return 1;
}

uint32_t pmClientCallbackWrapper::actionInterrupted() const {
  if (m_Stopped) return 1;
  const int32_t pending = m_Pending->load();
  const int32_t stopMask = tavi::pal::signal::cSigQuit | tavi::pal::signal::cSigTerm |
                           tavi::pal::signal::cSigHup | s_nStopRequest;
  if ((pending & stopMask) != 0) return 1;
  if (pending != tavi::pal::signal::cSigInt) return 0;
  if (!m_ActionWaiting) {
    // The Ctrl-C stays pending: it is asked about once the action ended.
    m_ActionWaiting = true;
    *m_Out << std::endl
           << "Control-C - waiting for the running action to end; you will then be asked "
              "whether to stop. Press Control-C again to end the action now."
           << std::endl
           << s_szStillReceives << std::endl;
    return 0;
  }
  *m_Out << std::endl << "Interrupted by user" << std::endl;
  m_Stopped = true;
  return 1;
}

uint32_t pmClientCallbackWrapper::actionEnded() const {
  if (!m_Stopped && !m_ActionWaiting && m_Pending->load() == tavi::pal::signal::cSigInt) {
    *m_Out << std::endl
           << "Control-C - the action has already ended." << std::endl
           << s_szStillReceives << std::endl;
  }
  return handleSignalMask();
}

// True when the user wants to stop; also when no answer can come any more.
bool pmClientCallbackWrapper::confirmInterrupt() const {
  std::string answer;
  for (;;) {
    m_In->clear();
    answer.clear();
    *m_Out << std::endl << std::flush;
    *m_Out << "Control-C - do you really want to stop processing here? Please confirm with Yes "
              "to interrupt or any other response to continue: "
           << std::flush;
    if (m_Console != nullptr) {
      // Another Ctrl-C, a termination or a hang-up at this question: stop.
      const consoleInput::eRead got = m_Console->readLine(answer, *m_Pending);
      if (got != consoleInput::cLine) {
        if (got == consoleInput::cSignal) *m_Out << std::endl;
        return true;
      }
      break;
    }
    if (std::getline(*m_In, answer)) break;
    if (m_In->eof() || m_In->bad()) return true;
  }
  return strcasecmp(answer.c_str(), "YES") == 0;
}

uint32_t pmClientCallbackWrapper::handleSignalMask() const {
  // A confirmed interrupt holds until the operation can be stopped.
  if (m_Stopped) return 1;
  const int32_t pending = m_Pending->load();
  if (pending == tavi::pal::signal::cSigInt) {
    // One question per interrupt: a later Ctrl-C asks again, later messages do not.
    int32_t expected = tavi::pal::signal::cSigInt;
    m_Pending->compare_exchange_strong(expected, 0);
    m_ActionWaiting = false;
    bool stop = false;
    {
      heldTermination held(m_Console != nullptr, *m_Pending);
      stop = confirmInterrupt();
    }
    if (!stop) return handleSignalMask();
    *m_Out << "Interrupted by user" << std::endl;
    m_Stopped = true;
    return 1;
  }
  const int32_t stopMask = tavi::pal::signal::cSigQuit | tavi::pal::signal::cSigTerm |
                           tavi::pal::signal::cSigHup | s_nStopRequest;
  return (pending & stopMask) != 0 ? 1 : 0;
}

uint32_t pmClientCallbackWrapper::stopAtQuestion() const {
  // The user's Ctrl-C left the cursor behind the question.
  if (m_Pending->load() == tavi::pal::signal::cSigInt) *m_Out << std::endl;
  return handleSignalMask();
}

uint32_t pmClientCallbackWrapper::vInfo(const taviOVUREUSE_Msg* msg) const {
  const uint32_t r = handleSignalMask();
  // After a confirmed interrupt the operation's reports stay visible: info
  // cannot stop it, and the user should see where it ends.
  if (r != 0 && !m_Stopped) return r;
  std::string line;
  if (render(msg, line)) *m_Out << line << std::endl;
  return r;
}

uint32_t pmClientCallbackWrapper::vVerbose(const taviOVUREUSE_Msg* msg) const {
  const char* field = nullptr;
  if (msg->getFieldAPI(msg, &field) != 0 || field == nullptr) field = "";
  if (strcmp(field, PMLIB_FIELD_ACTION_RUNNING) == 0) return actionInterrupted();
  // Only the moment to ask: the line would stand over the action's output.
  if (strcmp(field, PMLIB_FIELD_ACTION_ENDED) == 0) return actionEnded();
  const uint32_t r = handleSignalMask();
  if (r != 0) return r;
  std::string line;
  if (render(msg, line)) {
    // A status line: the next one overwrites it.
    if (line.size() < 79) line.append(79 - line.size(), ' ');
    *m_Out << line << '\r' << std::flush;
  }
  return 0;
}

uint32_t pmClientCallbackWrapper::vRequest(pmLibPackageStep step,
                                           pmLibCallbackRequest* request) const {
  const uint32_t r = handleSignalMask();
  if (r != 0) return r;
  if (step < cPMLIB_STEP_INITIALPARAMS || step > cPMLIB_STEP_FINALPARAMS) return 0xFFFFFFFFu;
  uint32_t answered = 0;
  {
    heldTermination held(m_Console != nullptr, *m_Pending);
    answered = requestParams(step, request);
  }
  // A signal in the dialogue's last moment still stops before the next step.
  return answered != 0 ? answered : handleSignalMask();
}

uint32_t pmClientCallbackWrapper::requestParams(pmLibPackageStep step,
                                                pmLibCallbackRequest* request) const {
  const size_t n = request->sizeAPI(request, step);
  if (n == 0) return 0;
  std::string answer;
  for (;;) {
    *m_Out << std::endl
           << "Please enter the following required parameters. You can request details about "
              "a parameter by entering ? "
           << std::endl;
    for (size_t i = 0; i < n;) {
      pmLibCallbackParam* p = request->getAPI(request, step, i);
      if (p == nullptr) {
        ++i;
        continue;
      }
      *m_Out << text(p->getParamTextAPI(p, s_szLanguage)) << " ["
             << text(p->getParamValueAPI(p)) << "]? " << std::flush;
      const consoleInput::eRead got = readLine(answer);
      if (got == consoleInput::cEnd) return inputEnded();
      if (got == consoleInput::cSignal) {
        // A stop asked for at a question is asked about now, before
        // anything is placed; going on asks the same question again.
        const uint32_t stop = stopAtQuestion();
        if (stop != 0) return stop;
        continue;
      }
      if (answer == "?") {
        *m_Out << std::endl << text(p->getParamLongTextAPI(p, s_szLanguage)) << std::endl;
        continue;
      }
      // An empty answer keeps the value shown, taken as if typed: a folder
      // given relative is the same absolute folder in the summary. A
      // parameter without one is asked again, saying why, or the next line
      // would answer it unawares.
      const char* value = p->getParamValueAPI(p);
      if (answer.empty() && (value == nullptr || *value == '\0')) {
        *m_Out << "This question needs an answer." << std::endl;
        continue;
      }
      if (answer.empty()) answer = value;
      // An answer the library refuses was reported with the reason: ask again.
      if (request->setAPI(request, step, i, answer.c_str()) == 0) ++i;
    }
    *m_Out << std::endl << "The following parameters will be used: " << std::endl;
    for (size_t i = 0; i < n; ++i) {
      pmLibCallbackParam* p = request->getAPI(request, step, i);
      if (p == nullptr) continue;
      *m_Out << text(p->getParamTextAPI(p, s_szLanguage)) << ": "
             << text(p->getParamValueAPI(p)) << std::endl;
    }
    do {
      *m_Out << std::endl
             << "Confirm the parameters with Yes or No to repeat the input: " << std::flush;
      const consoleInput::eRead got = readLine(answer);
      if (got == consoleInput::cEnd) return inputEnded();
      if (got == consoleInput::cSignal) {
        const uint32_t stop = stopAtQuestion();
        if (stop != 0) return stop;
        answer.clear();
      }
    } while (answer.empty());
    if (strcasecmp(answer.c_str(), "yes") == 0) return 0;
  }
}
