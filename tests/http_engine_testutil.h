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
#include "support/peerprocess.h"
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
  // bind: the address the peer listens on. rcvbuf: when not 0, the size of
  // each connection's receive buffer.
  explicit ScriptPeer(const std::vector<std::string>& connections,
                      const std::string& bind = "127.0.0.1", int rcvbuf = 0)
      : m_Script(writeScript(m_Dir, connections, bind, rcvbuf)),
        m_Peer({"python3", TAVI_SOURCE_DIR "/tests/support/http_script_peer.py", m_Script},
               true) {
    port = readLine();
  }

  // The next report line; empty when none comes within the helper wait.
  std::string readLine() { return m_Peer.readLine(); }
  // Lets a peer stalled by a {"stall": true} step go on.
  void release() { EXPECT_TRUE(m_Peer.write("go\n")); }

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
  static std::string writeScript(const tavitest::TempDir& dir,
                                 const std::vector<std::string>& connections,
                                 const std::string& bind, int rcvbuf) {
    // The limit only ends a peer whose test has gone: the test ends it first.
    std::string script = "{\"limit\": 300, \"bind\": " + js(bind) + ", ";
    if (rcvbuf != 0) script += "\"rcvbuf\": " + std::to_string(rcvbuf) + ", ";
    script += "\"connections\": [";
    for (size_t i = 0; i < connections.size(); ++i)
      script += (i ? "," : "") + connections[i];
    script += "]}";
    const std::string path = dir / "script.json";
    tavitest::writeFile(path, script);
    return path;
  }

  tavitest::TempDir m_Dir;
  std::string m_Script;
  tavitest::PeerProcess m_Peer;
};

// Waits until the connection's socket is ready for what r asks.
inline bool waitFor(inetStreamConn& conn, eRequest r) {
  short events = POLLPRI;
  if (r == async::cReqRead) events |= POLLIN;
  if (r == async::cReqWrite) events |= POLLOUT;
  pollfd p{conn.getSocket().getDescriptor(), events, 0};
  return ::poll(&p, 1, tavitest::kHelperWaitMs) == 1;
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
