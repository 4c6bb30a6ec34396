// A callback record for tests of the package manager library: it renders and
// keeps every message, answers verbose and request as told, and can change
// parameter values at a request.
#ifndef TAVI_TESTS_PMTESTUTIL_H
#define TAVI_TESTS_PMTESTUTIL_H

#include <functional>
#include <string>
#include <vector>

#include "tavipm/pmlib.h"

namespace tavitest {

struct RecordedMsg {
  std::string channel;  // "info" or "verbose"
  int type;
  std::string text;     // rendered in "eng"
};

class RecordingCallback {
 public:
  RecordingCallback() {
    m_Record.cb.info = &RecordingCallback::onInfo;
    m_Record.cb.verbose = &RecordingCallback::onVerbose;
    m_Record.cb.request = &RecordingCallback::onRequest;
    m_Record.self = this;
  }
  RecordingCallback(const RecordingCallback&) = delete;
  RecordingCallback& operator=(const RecordingCallback&) = delete;

  pmLibCallback* cb() { return &m_Record.cb; }

  std::vector<RecordedMsg> messages;
  unsigned verboseAnswer = 0;  // returned by every verbose call
  // When set, answers verbose from the rendered text instead.
  std::function<unsigned(const std::string&)> onVerboseFn;
  // Called at each request; its result is the callback's answer.
  std::function<unsigned(pmLibPackageStep, pmLibCallbackRequest*)> onRequestFn;
  std::vector<pmLibPackageStep> requestSteps;

  // True when some message's text holds the fragment.
  bool has(const std::string& fragment) const {
    for (const RecordedMsg& m : messages)
      if (m.text.find(fragment) != std::string::npos) return true;
    return false;
  }
  // Every text, one per line, for failure output.
  std::string dump() const {
    std::string out;
    for (const RecordedMsg& m : messages)
      out += m.channel + "[" + std::to_string(m.type) + "] " + m.text + "\n";
    return out;
  }

 private:
  struct tRecord {
    pmLibCallback cb;
    RecordingCallback* self;
  };

  static RecordingCallback* from(pmLibCallback* cb) {
    return reinterpret_cast<tRecord*>(cb)->self;
  }
  static void keep(pmLibCallback* cb, const char* channel, const taviOVUREUSE_Msg* msg) {
    char text[8192] = {0};
    msg->getMessageAPI(msg, "eng", text, sizeof text);
    taviOVUREUSE_Msg_eType type = taviOVUREUSE_Msg::cInfo;
    msg->getTypeAPI(msg, &type);
    from(cb)->messages.push_back({channel, static_cast<int>(type), text});
  }
  static uint32_t onInfo(pmLibCallback* cb, const taviOVUREUSE_Msg* msg) {
    keep(cb, "info", msg);
    return 0;
  }
  static uint32_t onVerbose(pmLibCallback* cb, const taviOVUREUSE_Msg* msg) {
    keep(cb, "verbose", msg);
    RecordingCallback* self = from(cb);
    return self->onVerboseFn ? self->onVerboseFn(self->messages.back().text) : self->verboseAnswer;
  }
  static uint32_t onRequest(pmLibCallback* cb, pmLibPackageStep step,
                            pmLibCallbackRequest* request) {
    RecordingCallback* self = from(cb);
    self->requestSteps.push_back(step);
    return self->onRequestFn ? self->onRequestFn(step, request) : 0;
  }

  tRecord m_Record;
};

}  // namespace tavitest

#endif  // TAVI_TESTS_PMTESTUTIL_H
