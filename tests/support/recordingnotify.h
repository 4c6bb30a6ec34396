// A zipArchiveNotify that records every call and answers as told.
#ifndef TAVI_TESTS_RECORDINGNOTIFY_H
#define TAVI_TESTS_RECORDINGNOTIFY_H

#include <string>
#include <vector>

#include "pal/ziparchive.h"

namespace tavitest {

// Logs each notify, error and warn call as one line of text and returns a preset answer, so a test
// can steer an archive operation and then compare the calls it made. The overrides are const,
// hence the mutable log and answer queue.
class RecordingNotify : public tavi::pal::utils::zipArchive::zipArchiveNotify {
 public:
  bool notify(eActivity a, const char* dir, const char* name,
              const tavi::pal::utils::zipArchiveEnumerator*) const override {
    calls.push_back("notify " + std::to_string(a) + " " + text(dir) + "|" + text(name));
    return notifyAnswers.empty() ? true : take(notifyAnswers);
  }
  bool error(eActivity a, const char* dir, const char* name, tavi::pal::eError e,
             unsigned os) const override {
    // Activity 1, folder "d", a null name, error 2 and system code 3 give "error 1 d|(null) 2 3".
    calls.push_back("error " + std::to_string(a) + " " + text(dir) + "|" + text(name) + " " +
                    std::to_string(e) + " " + std::to_string(os));
    return errorAnswer;
  }
  bool warn(eActivity a, const char* dir, const char* name,
            tavi::pal::eError e) const override {
    calls.push_back("warn " + std::to_string(a) + " " + text(dir) + "|" + text(name) + " " +
                    std::to_string(e));
    return warnAnswer;
  }

  mutable std::vector<std::string> calls;
  // With {true, false}, the second notify is refused and the third accepted.
  mutable std::vector<bool> notifyAnswers;  // consumed front to back; then true
  bool errorAnswer = true;
  bool warnAnswer = true;

 private:
  static std::string text(const char* s) { return s ? s : "(null)"; }
  // Needs a nonempty queue, which notify() checks first.
  static bool take(std::vector<bool>& v) {
    bool b = v.front();
    v.erase(v.begin());
    return b;
  }
};

}  // namespace tavitest

#endif  // TAVI_TESTS_RECORDINGNOTIFY_H
