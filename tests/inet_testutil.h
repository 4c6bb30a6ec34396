// Helpers of the network transport tests: a listening peer on 127.0.0.1, a
// repeating timer signal without SA_RESTART, and a trace file to read back.
#ifndef TAVI_TESTS_INET_TESTUTIL_H
#define TAVI_TESTS_INET_TESTUTIL_H

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "pal/palexception.h"
#include "pal/trace.h"

namespace inettest {

// Runs stmt and checks that it throws palException with the code and OS result.
#define EXPECT_PAL_ERROR(stmt, code, os)                                      \
  do {                                                                        \
    try {                                                                     \
      stmt;                                                                   \
      ADD_FAILURE() << #stmt " did not throw";                                \
    } catch (const tavi::pal::palException& e) {                              \
      EXPECT_EQ(e.error, (code)) << #stmt;                                    \
      EXPECT_EQ(e.osError, static_cast<uint32_t>(os)) << #stmt;               \
    }                                                                         \
  } while (0)

// A TCP socket bound to 127.0.0.1 on a free port; listening unless asked not to.
class Peer {
 public:
  explicit Peer(bool listening = true) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    if (listening) {
      EXPECT_EQ(::listen(fd, 8), 0);
    }
  }
  ~Peer() {
    if (conn != -1) ::close(conn);
    ::close(fd);
  }
  // Takes the pending connection (blocking).
  int acceptOne() {
    conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    return conn;
  }
  // Closes the accepted connection with a reset instead of an orderly end.
  void reset() {
    linger l{1, 0};
    ::setsockopt(conn, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(conn);
    conn = -1;
  }
  std::string portText() const { return std::to_string(port); }

  int fd = -1;
  int conn = -1;
  unsigned short port = 0;
};

// Interrupts this thread every 20 ms with SIGALRM; the handler is installed
// without SA_RESTART so that waiting calls fail with EINTR.
class TimerSignal {
 public:
  TimerSignal() {
    struct sigaction sa {};
    sa.sa_handler = [](int) {};
    sa.sa_flags = 0;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, &m_Old);
    sigevent ev{};
    ev.sigev_notify = SIGEV_THREAD_ID;
    ev.sigev_signo = SIGALRM;
    ev._sigev_un._tid = gettid();
    EXPECT_EQ(timer_create(CLOCK_MONOTONIC, &ev, &m_Timer), 0);
    itimerspec its{};
    its.it_value.tv_nsec = 20 * 1000 * 1000;
    its.it_interval.tv_nsec = 20 * 1000 * 1000;
    EXPECT_EQ(timer_settime(m_Timer, 0, &its, nullptr), 0);
  }
  ~TimerSignal() {
    timer_delete(m_Timer);
    sigaction(SIGALRM, &m_Old, nullptr);
  }

 private:
  struct sigaction m_Old;
  timer_t m_Timer;
};

// Makes a trace file current with a mask for the life of the object.
class TraceCapture {
 public:
  explicit TraceCapture(uint32_t mask) {
    using namespace tavi::pal::trace;
    char tmpl[] = "/tmp/tavi-inet-XXXXXX";
    m_Dir = mkdtemp(tmpl);
    m_Path = m_Dir + "/trace.log";
    m_Mgr = TraceWriterMgr::getTraceWriterMgr();
    m_SavedMask = m_Mgr->m_Mask;
    m_Writer = new TraceWriterFileTS(TraceWriterFileTS::openTarget(m_Path.c_str()));
    m_Writer->addRef();
    m_Mgr->m_CurrentWriter = m_Writer;
    m_Mgr->m_Mask = mask;
  }
  ~TraceCapture() {
    stop();
    unlink(m_Path.c_str());
    rmdir(m_Dir.c_str());
  }
  // Ends the capture and gives the text written.
  std::string text() {
    stop();
    std::ifstream in(m_Path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  void stop() {
    if (m_Writer == nullptr) return;
    m_Mgr->m_Mask = m_SavedMask;
    tavi::pal::trace::TraceWriterBase::release(m_Writer);
    m_Writer = nullptr;
  }

  std::string m_Dir, m_Path;
  tavi::pal::trace::TraceWriterMgr* m_Mgr;
  uint32_t m_SavedMask;
  tavi::pal::trace::TraceWriterFileTS* m_Writer;
};

}  // namespace inettest

#endif  // TAVI_TESTS_INET_TESTUTIL_H
