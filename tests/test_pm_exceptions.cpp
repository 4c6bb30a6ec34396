// Exceptions of any type that escape an operation of the library's table,
// here thrown by the caller's own callback: each becomes a report and a
// nonzero result, and the process goes on.
#include <gtest/gtest.h>
#include <xercesc/dom/DOMException.hpp>
#include <xercesc/util/RuntimeException.hpp>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pal/palexception.h"
#include "pmlibtestutil.h"
#include "tavipmlib.h"
#include "testutil.h"

namespace {

using tavitest::TempDir;

using tavitest::lib;

// A callback record whose info and verbose throw what thrower throws, for
// the first `throws` calls (all of them when negative); later calls are kept.
class ThrowingCallback {
 public:
  ThrowingCallback(std::function<void()> thrower, int throws)
      : m_Thrower(std::move(thrower)), m_Throws(throws) {
    m_Record.cb = {&ThrowingCallback::onMessage, &ThrowingCallback::onMessage, nullptr};
    m_Record.self = this;
  }
  pmLibCallback* cb() { return &m_Record.cb; }
  std::vector<std::string> texts;

 private:
  struct tRecord {
    pmLibCallback cb;
    ThrowingCallback* self;
  };
  static uint32_t onMessage(pmLibCallback* cb, const taviOVUREUSE_Msg* msg) {
    ThrowingCallback* self = reinterpret_cast<tRecord*>(cb)->self;
    if (self->m_Throws != 0) {
      if (self->m_Throws > 0) --self->m_Throws;
      self->m_Thrower();
    }
    char text[4096] = {0};
    msg->getMessageAPI(msg, "eng", text, sizeof text);
    self->texts.push_back(text);
    return 0;
  }
  std::function<void()> m_Thrower;
  int m_Throws;
  tRecord m_Record;
};

struct ThrowCase {
  const char* what;
  std::function<void()> thrower;
  uint32_t result;
  const char* reason;  // in the text of ErrorOperationFailed
};

std::vector<ThrowCase> throwCases() {
  return {
      {"palException", [] { throw tavi::pal::palException(tavi::pal::cERR_CERT_MISSING); },
       tavi::pal::cERR_CERT_MISSING, "error 64500"},
      {"XMLException",
       [] {
         throw xercesc::RuntimeException(__FILE__, __LINE__, xercesc::XMLExcepts::Gen_ParseInProgress);
       },
       PMLIB_REFUSED, "XML error"},
      {"DOMException",
       [] { throw xercesc::DOMException(xercesc::DOMException::NOT_FOUND_ERR); }, PMLIB_REFUSED,
       "XML document error"},
      {"std::exception", [] { throw std::runtime_error("callback broke"); }, PMLIB_REFUSED,
       "callback broke"},
      {"anything", [] { throw 7; }, PMLIB_REFUSED, "unexpected failure"},
  };
}

// An exception of any type that escapes an operation (here from the caller's
// own callback) becomes ErrorOperationFailed and a nonzero result.
TEST(PmEscapingExceptions, EscapingExceptionsBecomeAnErrorMessage) {
  TempDir t;
  tavitest::writeFile(t / "file", "x");
  const std::string blocked = t / "file/db";  // selfInit reports ErrorCreatingDBDir
  for (const ThrowCase& c : throwCases()) {
    ThrowingCallback cb(c.thrower, 1);
    EXPECT_EQ(lib().getInterface()->selfInit(blocked.c_str(), cb.cb()), c.result) << c.what;
    ASSERT_EQ(cb.texts.size(), 1u) << c.what;
    EXPECT_NE(cb.texts[0].find("selfInit"), std::string::npos) << cb.texts[0];
    EXPECT_NE(cb.texts[0].find(c.reason), std::string::npos) << cb.texts[0];
  }
}

// A callback that throws at every call, also at the report of the escaped
// exception: the slot still returns instead of ending the process.
TEST(PmEscapingExceptions, ACallbackThatAlwaysThrowsDoesNotEndTheProcess) {
  TempDir t;
  tavitest::writeFile(t / "file", "x");
  const std::string blocked = t / "file/db";
  for (const ThrowCase& c : throwCases()) {
    ThrowingCallback cb(c.thrower, -1);
    EXPECT_EQ(lib().getInterface()->selfInit(blocked.c_str(), cb.cb()), c.result) << c.what;
    EXPECT_EQ(lib().getInterface()->createCACert(t.path().c_str(), "DE", "", "", "ACME", "", "",
                                                  86400, cb.cb()),
              c.result)
        << c.what;
    EXPECT_TRUE(cb.texts.empty());
  }
}

}  // namespace
