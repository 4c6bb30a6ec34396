// Helpers of the HTTP engine tests: the scripted peer of
// support/http_script_peer.py as a child process, a JSON writer for its
// scripts, and a loop that drives connections and continuation stacks by
// waiting in poll as the client's operation does.
#ifndef TAVI_TESTS_HTTP_ENGINE_TESTUTIL_H
#define TAVI_TESTS_HTTP_ENGINE_TESTUTIL_H

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pal/asyncprotocol.h"
#include "pal/inetconn.h"
#include "support/testutil.h"

extern char** environ;

namespace httptest {

using tavi::pal::inet::inetStreamConn;
using tavi::pal::inet::async::asyncProcessor;
using tavi::pal::inet::async::eRequest;
namespace async = tavi::pal::inet::async;

// A JSON string holding the bytes of text; the peer reads it as latin-1.
inline std::string js(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

inline std::string fromHex(const std::string& hex) {
  auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1]));
  return out;
}

// The peer as a child: its port from the first line, then its reports.
class ScriptPeer {
 public:
  // connections: one JSON array of steps per connection the peer serves.
  explicit ScriptPeer(const std::vector<std::string>& connections) {
    std::string script = "{\"limit\": 20, \"connections\": [";
    for (size_t i = 0; i < connections.size(); ++i)
      script += (i ? "," : "") + connections[i];
    script += "]}";
    m_Script = m_Dir / "script.json";
    tavitest::writeFile(m_Script, script);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> args = {
        "python3", TAVI_SOURCE_DIR "/tests/support/http_script_peer.py", m_Script};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    if (posix_spawnp(&m_Pid, "python3", &fa, nullptr, argv.data(), environ) != 0) m_Pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    m_Out = out[0];
    const std::string first = readLine();
    port = first.empty() ? std::string() : first;
  }
  ~ScriptPeer() {
    if (m_Pid > 0) {
      ::kill(m_Pid, SIGTERM);
      ::waitpid(m_Pid, nullptr, 0);
    }
    if (m_Out != -1) ::close(m_Out);
  }
  ScriptPeer(const ScriptPeer&) = delete;
  ScriptPeer& operator=(const ScriptPeer&) = delete;

  // The next report line; empty when none comes within 10 seconds.
  std::string readLine() {
    for (;;) {
      const size_t nl = m_Pending.find('\n');
      if (nl != std::string::npos) {
        std::string line = m_Pending.substr(0, nl);
        m_Pending.erase(0, nl + 1);
        return line;
      }
      pollfd p{m_Out, POLLIN, 0};
      if (::poll(&p, 1, 10000) != 1) return std::string();
      char buf[65536];
      const ssize_t n = ::read(m_Out, buf, sizeof buf);
      if (n <= 0) return std::string();
      m_Pending.append(buf, static_cast<size_t>(n));
    }
  }

  // The next report; its tag must be tag. Hex payloads come back decoded.
  std::string expect(const std::string& tag) {
    const std::string line = readLine();
    EXPECT_EQ(line.substr(0, line.find(' ')), tag) << "report: " << line;
    const size_t sp = line.find(' ');
    const std::string payload = sp == std::string::npos ? std::string() : line.substr(sp + 1);
    if (tag == "REQ" || tag == "BODY" || tag == "EOF") return fromHex(payload);
    return payload;
  }

  std::string port;

 private:
  tavitest::TempDir m_Dir;
  std::string m_Script;
  pid_t m_Pid = -1;
  int m_Out = -1;
  std::string m_Pending;
};

// Waits until the connection's socket is ready for what r asks.
inline bool waitFor(inetStreamConn& conn, eRequest r) {
  short events = POLLPRI;
  if (r == async::cReqRead) events |= POLLIN;
  if (r == async::cReqWrite) events |= POLLOUT;
  pollfd p{conn.getSocket().getDescriptor(), events, 0};
  return ::poll(&p, 1, 10000) == 1;
}

// Runs the processor, waiting whenever a step asks to, until a step ends the
// run with another result; cReqTimeout when a wait ran out.
inline eRequest drive(asyncProcessor& processor, inetStreamConn& conn, eRequest first) {
  eRequest r = first;
  for (;;) {
    if (r == async::cReqRead || r == async::cReqWrite) {
      if (!waitFor(conn, r)) return async::cReqTimeout;
    } else if (r != async::cReqDone) {
      return r;
    }
    if (processor.empty()) return async::cReqFinished;
    r = processor.run();
  }
}

inline void openConn(inetStreamConn& conn) {
  conn.asyncInit();
  eRequest r;
  while ((r = conn.asyncOpen()) != async::cReqDone) ASSERT_TRUE(waitFor(conn, r));
}

}  // namespace httptest

#endif  // TAVI_TESTS_HTTP_ENGINE_TESTUTIL_H
