// Body decoders and encoders over real connections to a scripted peer, and
// the in-memory compressors, checked against python's gzip and zlib.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http_engine_testutil.h"
#include "inet_testutil.h"
#include "pal/httpdecoders.h"
#include "pal/httpencoders.h"
#include "pal/memcompress.h"
#include "pal/palexception.h"

using namespace tavi::pal;
using namespace tavi::pal::inet;
using httptest::js;
using httptest::ScriptPeer;

namespace {

// Text that compresses, but not to nothing.
std::string sampleData(size_t size) {
  // The generator is seeded with a constant and its unsigned arithmetic wraps modulo 2^32, so a
  // given size yields the same bytes on every run, and a shorter sample is the start of a longer
  // one.
  std::string s;
  uint32_t x = 12345;
  while (s.size() < size) {
    x = x * 1103515245u + 12345u;
    s += "line " + std::to_string(x % 1000) + " of the sample body\n";
  }
  // The loop adds whole lines and may overshoot, so the last line is cut to give exactly size
  // bytes. A size of 0 skips the loop.
  s.resize(size);
  return s;
}

// Runs python on data; the script reads standard input into d.
std::string python(const std::string& expr, const std::string& data) {
  // Input and result travel through files, because packed data can hold NUL bytes that a command
  // line cannot carry. The expression lands inside a single-quoted shell word, so it must contain
  // no single quote itself.
  tavitest::TempDir dir;
  tavitest::writeFile(dir / "in", data);
  int status = -1;
  const std::string outPath = dir / "out";
  tavitest::run("python3 -c 'import sys,gzip,zlib; d=open(sys.argv[1],\"rb\").read(); "
                "open(sys.argv[2],\"wb\").write(" + expr + ")' " + (dir / "in") + " " + outPath,
                &status);
  // A fatal assertion needs a function that returns void, so this one only records the failure and
  // the output file is read regardless.
  EXPECT_EQ(status, 0);
  return tavitest::readFile(outPath);
}

// Reads the element to the end of its body in blocks.
std::string readAll(asyncHttpIStreamProtocolIf& head, inetStreamConn& conn, int block = 1000) {
  std::string out;
  std::vector<unsigned char> buf(static_cast<size_t>(block));
  for (;;) {
    // len goes in as the room and comes back as the bytes delivered, so it is set anew on each
    // round.
    int len = block;
    const async::eRequest r = head.asyncRead(buf.data(), &len);
    if (r == async::cReqDone) {
      // A finished request with no bytes marks the end of the body. A finished request with fewer
      // bytes than asked for is just a short read.
      if (len == 0) return out;
      out.append(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(len));
    } else if (r == async::cReqRead || r == async::cReqWrite) {
      // A wait that runs out becomes an exception, so what was collected so far is lost to the
      // caller. A test that needs the bytes before a fault runs its own loop.
      if (!httptest::waitFor(conn, r)) throw palException(cERR_INET_TIMEDOUT);
    } else {
      return out;
    }
  }
}

// Writes all of data through the element, waiting when it asks to.
void writeAll(asyncHttpOStreamProtocolIf& head, inetStreamConn& conn, const std::string& data,
              size_t block) {
  // done moves only when a request finishes. After a wait the same bytes are therefore offered
  // again from the same position and with the same length, which the encoders rely on to resume a
  // block.
  size_t done = 0;
  while (done < data.size()) {
    int len = static_cast<int>(std::min(block, data.size() - done));
    const async::eRequest r = head.asyncWrite(data.data() + done, &len);
    if (r == async::cReqDone)
      done += static_cast<size_t>(len);
    else
      ASSERT_TRUE(httptest::waitFor(conn, r));
  }
}

// A null buffer with length 0 is the finish signal, repeated until the element has written out its
// ending. A failed wait leaves only this helper, not the test that called it.
void finishAll(asyncHttpOStreamProtocolIf& head, inetStreamConn& conn) {
  for (;;) {
    int len = 0;
    const async::eRequest r = head.asyncWrite(nullptr, &len);
    if (r == async::cReqDone) return;
    ASSERT_TRUE(httptest::waitFor(conn, r));
  }
}

// A chain over a connection to the peer; frees its elements at the end.
struct Chain {
  // The connection is opened before the base element is put on it. Further elements are stacked by
  // add, so the last one added is the one to read from.
  explicit Chain(ScriptPeer& peer) : conn("127.0.0.1", peer.port.c_str(), false, nullptr) {
    httptest::openConn(conn);
    elements.emplace_back(new asyncHttpIStreamProtocol(&conn));
  }
  // The new element reads from the one that was last until now, so the order of the calls is the
  // order of decoding. The reference stays good when the vector grows, since the vector holds
  // pointers and not the elements.
  template <class T, class... A>
  T& add(A... args) {
    T* e = new T(elements.back().get(), args...);
    elements.emplace_back(e);
    return *e;
  }
  asyncHttpIStreamProtocolIf& head() { return *elements.back(); }
  // Declared before elements on purpose: members are destroyed in reverse order, so the connection
  // outlives the decoders that point to it.
  inetStreamConn conn;
  std::vector<std::unique_ptr<asyncHttpIStreamProtocolIf>> elements;
};

// Turns an outcome into a comparable value: the code of a palException, or cERR_OK when nothing
// was thrown. Other exceptions pass through. What the callable changed by reference before the
// throw remains visible to the test.
eError codeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const palException& e) {
    return e.error;
  }
  return cERR_OK;
}

}  // namespace

// Checks the size-line parser alone, without a connection. Sizes are hexadecimal, so 1a is 16 + 10
// = 26. Sixteen digits f just fill 64 bits, while a 1 followed by sixteen zeros is 2^64 and must
// be refused rather than wrap to 0.
TEST(ChunkGrammar, SizeLines) {
  struct Case {
    const char* line;
    bool valid;
    uint64_t size;
    const char* extension;
  } cases[] = {
      {"1a", true, 26, ""},
      {"1A;name=value", true, 26, ";name=value"},
      {"1a  ", true, 26, ""},
      {"  1a ; x", true, 26, "; x"},
      {"0", true, 0, ""},
      {"0x1a", false, 0, ""},  // no prefix: the digits alone make the size
      {"0xd7", false, 0, ""},
      {"1a x", false, 0, ""},   // after blanks only an extension may follow
      {"1az", false, 0, ""},
      {"1a\t;x", true, 26, ";x"},
      {"ffffffffffffffff", true, 0xffffffffffffffffull, ""},
      {"1-a", false, 0, ""},
      {";ext", false, 0, ""},  // no digit at all
      {"g", false, 0, ""},
      {"", false, 0, ""},
      {"10000000000000000", false, 0, ""},  // beyond 64 bits
  };
  for (const Case& c : cases) {
    // Both outputs start with stale values, so a valid line without an extension must clear the
    // text and not merely leave it alone. After a refused line they are not looked at.
    uint64_t size = 77;
    std::string ext = "old";
    EXPECT_EQ(asyncHttpIChunkProtocol::parseChunkHeader(c.line, size, ext), c.valid) << c.line;
    if (c.valid) {
      EXPECT_EQ(size, c.size) << c.line;
      EXPECT_EQ(ext, c.extension) << c.line;
    }
  }
}

TEST(ChunkDecoder, ExtensionsTrailersAndTheNextResponseUntouched) {
  const std::string data = sampleData(26);
  // Five line breaks follow hello: the first closes the chunk and the other four are empty lines
  // the decoder has to tolerate. One more is refused, as the fault cases show.
  ScriptPeer peer({"[{\"send\": " +
                   js("1a;name=value\r\n" + data + "\r\n5  \r\nhello\r\n\r\n\r\n\r\n\r\n" +
                      "3\r\nxyz\r\n0\r\nX-Checksum: 1\r\nX-Other: 2\r\n\r\nNEXT") +
                   "}, {\"eof\": true}]"});
  Chain chain(peer);
  auto& chunks = chain.add<asyncHttpIChunkProtocol>();
  // Blocks of 7 do not divide the chunk of 26 bytes, so a chunk has to be continued over several
  // reads.
  EXPECT_EQ(readAll(chunks, chain.conn, 7), data + "hello" + "xyz");
  EXPECT_EQ(chunks.getState(), asyncHttpIChunkProtocol::cDone);
  // The trailers were read to the empty line: the next bytes are the peer's.
  unsigned char next[4];
  int len = 4;
  // This reads from the connection beneath the decoder. Had the decoder consumed anything past the
  // empty line after the trailers, the start of NEXT would be missing here.
  while (chain.conn.asyncRead(next, &len) == async::cReqRead) {
    ASSERT_TRUE(httptest::waitFor(chain.conn, async::cReqRead));
    len = 4;
  }
  EXPECT_EQ(std::string(reinterpret_cast<char*>(next), static_cast<size_t>(len)), "NEXT");
}

TEST(ChunkDecoder, FaultsGiveCodes) {
  struct Case {
    std::string bytes;
    eError code;
    // The bytes that must have been handed on before the fault is reported.
    std::string delivered;
  } cases[] = {
      {"5\r\nhel", cERR_HTTP_PREMATURECLOSE, "hel"},             // cut inside a chunk
      {"5\r\nhello\r\n", cERR_HTTP_PREMATURECLOSE, "hello"},     // cut before the last chunk
      {"5\r\nhello\r\n\r\n\r\n\r\n\r\n\r\n3\r\nabc\r\n0\r\n\r\n", cERR_HTTP_INVALIDCHUNK,
       "hello"},                                                  // six empty lines
      {"1-a\r\n", cERR_HTTP_INVALIDCHUNK, ""},
      {"zz\r\n", cERR_HTTP_INVALIDCHUNK, ""},
      {std::string(5000, '1') + "\r\n", cERR_HTTP_INVALIDCHUNK, ""},  // line too long
  };
  for (const Case& c : cases) {
    ScriptPeer peer({"[{\"send\": " + js(c.bytes) + "}]"});
    Chain chain(peer);
    auto& chunks = chain.add<asyncHttpIChunkProtocol>();
    std::string got;
    // The loop is written out instead of using readAll, because got has to survive the exception.
    // A wait that fails returns normally and gives cERR_OK, which matches none of the expected
    // codes.
    const eError e = codeOf([&] {
      std::vector<unsigned char> buf(100);
      for (;;) {
        int len = 100;
        const async::eRequest r = chunks.asyncRead(buf.data(), &len);
        if (r == async::cReqDone && len == 0) return;
        if (r == async::cReqDone)
          got.append(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(len));
        else if (!httptest::waitFor(chain.conn, r))
          return;
      }
    });
    // Only the first 40 characters are shown, as one of the cases is a line of 5000 digits.
    EXPECT_EQ(e, c.code) << c.bytes.substr(0, 40);
    EXPECT_EQ(got, c.delivered) << c.bytes.substr(0, 40);
  }
}

// The framing is taken from the connection's buffer in place: a size line,
// an extension or the break after a chunk that arrives in two receives is
// joined, and a chunk whose data ends exactly where the received bytes end
// goes on with the next receive. The bytes after the body stay unread.
TEST(ChunkDecoder, FramingSplitAcrossReceives) {
  // The lengths must agree with the size lines below: 1a is 26, 2bc is 2*256 + 11*16 + 12 = 700,
  // and 3 is 3.
  const std::string a = sampleData(26), b = sampleData(700), c = sampleData(3);
  const std::vector<std::string> framing = {"1a\r\n", "\r\n2bc;x=1\r\n", "\r\n3\r\n",
                                            "\r\n0\r\nT: 1\r\n\r\n"};
  const std::string body = framing[0] + a + framing[1] + b + framing[2] + c + framing[3];
  // Every cut inside or at the edge of a piece of framing.
  std::vector<size_t> cuts;
  // at is the offset of the current framing piece in body. The first piece has 4 bytes and its
  // data 26, so the second starts at 30 and, being 11 long, gives the cuts 30 to 41.
  size_t at = 0;
  const std::vector<std::string> data = {a, b, c, ""};
  for (size_t i = 0; i < framing.size(); ++i) {
    // k runs up to and including the size, so that the cut right after a piece is tried too. Cuts
    // at 0 and at the body's end are left out, as they would not split the body.
    for (size_t k = 0; k <= framing[i].size(); ++k)
      if (at + k > 0 && at + k < body.size()) cuts.push_back(at + k);
    at += framing[i].size() + data[i].size();
  }
  // 64-byte reads go through the buffer; 4096-byte ones end at the chunk end.
  for (int block : {64, 4096}) {
    for (size_t cut : cuts) {
      SCOPED_TRACE("block " + std::to_string(block) + ", cut at " + std::to_string(cut));
      // Each cut gets its own peer and connection, so no buffered bytes or byte counts carry over
      // from the one before.
      inettest::Peer peer;
      inetStreamConn conn("127.0.0.1", peer.portText().c_str(), false, nullptr);
      httptest::openConn(conn);
      ASSERT_NE(peer.acceptOne(), -1);
      asyncHttpIStreamProtocol base(&conn);
      asyncHttpIChunkProtocol chunks(&base);
      std::string got;
      std::vector<unsigned char> buf(static_cast<size_t>(block));
      // The bytes after the body travel with the second part, so they can already be in the
      // connection's buffer when the decoder reaches the end.
      const std::string parts[] = {body.substr(0, cut), body.substr(cut) + "NEXT"};
      uint64_t sent = 0;
      bool ended = false;
      for (const std::string& part : parts) {
        ASSERT_EQ(::send(peer.conn, part.data(), part.size(), 0),
                  static_cast<ssize_t>(part.size()));
        sent += part.size();
        // Everything sent so far is read before the next part goes out.
        while (!ended) {
          int len = block;
          const async::eRequest r = chunks.asyncRead(buf.data(), &len);
          if (r == async::cReqDone && len == 0) {
            ended = true;
          } else if (r == async::cReqDone) {
            got.append(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(len));
          } else {
            ASSERT_EQ(r, async::cReqRead);
            // A request to read alone does not prove that the part has arrived. Only when the
            // connection has counted all sent bytes and its buffer is empty may the next part go
            // out; sent earlier, the two could come in one receive and the cut would not be
            // tested.
            if (conn.getBytesIn() == sent && conn.bufferedInput() == 0) break;
            ASSERT_TRUE(httptest::waitFor(conn, r));
          }
        }
      }
      // The end can only be seen after the second part, since every cut lies before the last byte
      // of the body.
      ASSERT_TRUE(ended);
      EXPECT_TRUE(got == a + b + c);
      EXPECT_EQ(chunks.getState(), asyncHttpIChunkProtocol::cDone);
      // The second size line carried an extension and the closing one has none, so the value must
      // follow the latest size line.
      EXPECT_EQ(chunks.getExtension(), "");
      std::string next;
      // The decoder is bypassed again. The four bytes may come in pieces, so each read asks only
      // for what is still lacking.
      while (next.size() < 4) {
        unsigned char more[4];
        int len = static_cast<int>(4 - next.size());
        const async::eRequest r = conn.asyncRead(more, &len);
        if (r == async::cReqDone)
          next.append(reinterpret_cast<char*>(more), static_cast<size_t>(len));
        else
          ASSERT_TRUE(httptest::waitFor(conn, r));
      }
      EXPECT_EQ(next, "NEXT");
    }
  }
}

TEST(LengthDecoder, DeliversExactlyTheLengthAndRefusesACut) {
  {
    ScriptPeer peer({"[{\"send\": " + js("0123456789MORE") + "}, {\"eof\": true}]"});
    Chain chain(peer);
    // The element is given the declared length of 10, so the four bytes sent after it must not
    // appear in the result.
    auto& length = chain.add<asyncHttpIStreamLengthProtocol>(static_cast<int64_t>(10));
    EXPECT_EQ(readAll(length, chain.conn, 4), "0123456789");
    // This is the length as declared, not what remains, which would be 0 by now.
    EXPECT_EQ(length.getLength(), 10);
  }
  {
    ScriptPeer peer({"[{\"send\": " + js("01234") + "}]"});
    Chain chain(peer);
    auto& length = chain.add<asyncHttpIStreamLengthProtocol>(static_cast<int64_t>(10));
    std::string got;
    // readAll throws before it returns, so the assignment to got never happens and only the code
    // is checked.
    EXPECT_EQ(codeOf([&] { got = readAll(length, chain.conn); }), cERR_HTTP_PREMATURECLOSE);
    // The first read delivered the five bytes that came.
  }
}

TEST(InflateDecoder, GzipZlibAndRawDeflateFromPython) {
  const std::string data = sampleData(150000);
  // The three inputs are a gzip stream, a zlib stream and a raw deflate stream, which the negative
  // window size asks for. The last two go through the same decoder, which has to cope with a zlib
  // header as well as with none.
  struct Case {
    const char* expr;
    bool gzip;
  } cases[] = {{"gzip.compress(d)", true},
               {"zlib.compress(d)", false},
               {"(lambda c: c.compress(d)+c.flush())(zlib.compressobj(9, zlib.DEFLATED, -15))",
                false}};
  for (const Case& c : cases) {
    const std::string packed = python(c.expr, data);
    ScriptPeer peer({"[{\"send\": " + js(packed) + "}]"});
    Chain chain(peer);
    // The inflating element is stacked on a length element, so the compressed body ends after
    // exactly packed.size() bytes.
    auto& length = chain.add<asyncHttpIStreamLengthProtocol>(static_cast<int64_t>(packed.size()));
    (void)length;
    asyncHttpIStreamProtocolIf* head;
    if (c.gzip)
      head = &chain.add<asyncHttpIStreamUnzipProtocol>();
    else
      head = &chain.add<asyncHttpIStreamDeflateProtocol>();
    EXPECT_EQ(readAll(*head, chain.conn, 8192), data) << c.expr;
  }
}

TEST(InflateDecoder, AStreamCutBeforeItsEndIsAnError) {
  const std::string data = sampleData(50000);
  const std::string packed = python("gzip.compress(d)", data);
  // A gzip stream ends with 8 bytes, the checksum and the length. Dropping 6 leaves the compressed
  // data complete but its trailer cut, so the fault shows only at the very end.
  ScriptPeer peer({"[{\"send\": " + js(packed.substr(0, packed.size() - 6)) + "}]"});
  Chain chain(peer);
  auto& gz = chain.add<asyncHttpIStreamUnzipProtocol>();
  std::string got;
  EXPECT_EQ(codeOf([&] {
              std::vector<unsigned char> buf(8192);
              for (;;) {
                int len = 8192;
                const async::eRequest r = gz.asyncRead(buf.data(), &len);
                if (r == async::cReqDone && len == 0) return;
                if (r == async::cReqDone)
                  got.append(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(len));
                else if (!httptest::waitFor(chain.conn, r))
                  return;
              }
            }),
            cERR_HTTP_PREMATURECLOSE);
  // What was inflated before the cut was handed on first.
  EXPECT_EQ(got, data.substr(0, got.size()));
  // The comparison before this would also hold for an empty result, so a lower bound is needed to
  // prove that data was delivered.
  EXPECT_GT(got.size(), 40000u);
}

TEST(ChunkEncoder, FramesBlocksAndTheLastChunk) {
  ScriptPeer peer({"[{\"eof\": true}]"});
  inetStreamConn conn("127.0.0.1", peer.port.c_str(), false, nullptr);
  httptest::openConn(conn);
  asyncHttpOStreamProtocol out(&conn);
  asyncHttpOStreamChunkProtocol chunks(&out);
  const std::string data = "abcdefghijklmnopqrstuvwxyz";
  // The 26 bytes are offered in one call and so make one chunk, whose size line is 1a.
  writeAll(chunks, conn, data, data.size());
  finishAll(chunks, conn);
  // A finish without a length word ends a second body the same way.
  writeAll(chunks, conn, "xyz", 3);
  EXPECT_EQ(chunks.asyncWrite(nullptr, nullptr), async::cReqDone);
  // The connection is closed before the EOF report is asked for, since that report holds all the
  // peer received up to the end of the stream.
  conn.close();
  EXPECT_EQ(peer.expect("CONN"), "0");
  EXPECT_EQ(peer.expect("EOF"), "1a\r\n" + data + "\r\n0\r\n\r\n3\r\nxyz\r\n0\r\n\r\n");
}

TEST(ChunkEncoder, ABlockedPeerMakesItResumeWhereItStopped) {
  // The peer reads nothing until released and both socket buffers are
  // small: the block cannot go out whole, so the socket fills in its middle
  // and the same block is offered again until it is taken.
  ScriptPeer peer({"[{\"stall\": true}, {\"eof\": true}]"}, "127.0.0.1", 4096);
  inetStreamConn conn("127.0.0.1", peer.port.c_str(), false, nullptr);
  httptest::openConn(conn);
  const int small = 4096;
  ASSERT_EQ(::setsockopt(conn.getSocket().getDescriptor(), SOL_SOCKET, SO_SNDBUF, &small,
                         sizeof small),
            0);
  asyncHttpOStreamProtocol out(&conn);
  asyncHttpOStreamChunkProtocol chunks(&out);
  // 256 * 1024 is 262144, or 40000 in hexadecimal, the size line expected at the end.
  const std::string data = sampleData(256 * 1024);
  int waits = 0;
  int len = static_cast<int>(data.size());
  async::eRequest r;
  while ((r = chunks.asyncWrite(data.data(), &len)) != async::cReqDone) {
    // While the block is incomplete the encoder reports 0 bytes taken, even if part of it is
    // already on the wire. The caller must offer the same block again in full, which is why len is
    // restored after the wait.
    EXPECT_EQ(len, 0);
    // The peer is released only after the first block, so the encoder is certain to have been
    // interrupted.
    if (waits++ == 0) peer.release();
    ASSERT_TRUE(httptest::waitFor(conn, r));
    len = static_cast<int>(data.size());
  }
  EXPECT_EQ(len, static_cast<int>(data.size()));
  EXPECT_GT(waits, 0);
  // If the write never had to wait, the peer is still stalled. Releasing it here lets the test end
  // with its failure instead of waiting for the EOF report.
  if (waits == 0) peer.release();
  finishAll(chunks, conn);
  conn.close();
  peer.expect("CONN");
  // One size line for the whole block shows that no new chunk was begun on resuming. The plain
  // truth check keeps a quarter of a megabyte out of a failure message.
  EXPECT_TRUE(peer.expect("EOF") == "40000\r\n" + data + "\r\n0\r\n\r\n");
}

TEST(LengthEncoder, TakesTheDeclaredLengthOnly) {
  ScriptPeer peer({"[{\"eof\": true}]"});
  inetStreamConn conn("127.0.0.1", peer.port.c_str(), false, nullptr);
  httptest::openConn(conn);
  asyncHttpOStreamProtocol out(&conn);
  asyncHttpOStreamLengthProtocol length(&out, 10);
  writeAll(length, conn, "0123", 4);
  // A second encoder on the same output counts its own bytes. It stops at 2 of 10, so both forms
  // of the finish must be refused, while the first encoder goes on from 4 to 10.
  asyncHttpOStreamLengthProtocol shortOne(&out, 10);
  writeAll(shortOne, conn, "ab", 2);
  EXPECT_EQ(codeOf([&] {
              int zero = 0;
              shortOne.asyncWrite(nullptr, &zero);
            }),
            cERR_HTTP_LENGTHNOTREACHED);
  EXPECT_EQ(codeOf([&] { shortOne.asyncWrite(nullptr, nullptr); }), cERR_HTTP_LENGTHNOTREACHED);
  writeAll(length, conn, "456789", 6);
  // With all 10 bytes taken, a single one more is refused. The refusal must not spoil the count,
  // because the finish after it has to succeed.
  EXPECT_EQ(codeOf([&] {
              int one = 1;
              length.asyncWrite("x", &one);
            }),
            cERR_HTTP_LENGTHEXCEEDED);
  finishAll(length, conn);
  asyncHttpOStreamNullProtocol sink(&conn);
  int offered = 12345;
  EXPECT_EQ(sink.asyncWrite("ignored", &offered), async::cReqDone);
  // The sink accepts everything by leaving the offered length as it is, and the bytes the peer
  // reports show that none of it was sent.
  EXPECT_EQ(offered, 12345);
  conn.close();
  peer.expect("CONN");
  EXPECT_EQ(peer.expect("EOF"), "0123ab456789");
}

TEST(CompressEncoder, GzipAndDeflateReadBackByPython) {
  const std::string data = sampleData(300000);
  for (const bool zip : {true, false}) {
    ScriptPeer peer({"[{\"eof\": true}]"});
    inetStreamConn conn("127.0.0.1", peer.port.c_str(), false, nullptr);
    httptest::openConn(conn);
    asyncHttpOStreamProtocol out(&conn);
    std::unique_ptr<asyncHttpOStreamProtocolIf> enc;
    if (zip)
      enc.reset(new asyncHttpOStreamZipProtocol(&out));
    else
      enc.reset(new asyncHttpOStreamDeflateProtocol(&out));
    writeAll(*enc, conn, data, 777);
    // The finish without a length word: nothing is written through it.
    async::eRequest r;
    while ((r = enc->asyncWrite(nullptr, nullptr)) != async::cReqDone)
      ASSERT_TRUE(httptest::waitFor(conn, r));
    // A finished compressor takes no more data, unlike the chunk encoder, which can start another
    // body.
    EXPECT_EQ(codeOf([&] {
                int one = 1;
                enc->asyncWrite("x", &one);
              }),
              cERR_COMPRESS_SETUP);
    conn.close();
    peer.expect("CONN");
    const std::string packed = peer.expect("EOF");
    // Data passed on unpacked would fail here, before python is asked to unpack it.
    EXPECT_LT(packed.size(), data.size() / 2);
    EXPECT_TRUE(python(zip ? "gzip.decompress(d)" : "zlib.decompress(d, -15)", packed) == data)
        << (zip ? "gzip" : "deflate");
  }
}

TEST(MemCompressors, SmallOutputBuffersAndBadArguments) {
  const std::string data = sampleData(20000);
  for (const bool zip : {true, false}) {
    utils::memDeflate deflater;
    utils::memZip zipper;
    std::string packed;
    size_t pos = 0;
    bool ended = false;
    while (!ended) {
      // Seven bytes are fewer than the 10 of a gzip header, so even the header has to be spread
      // over several calls.
      unsigned char out[7];
      // in goes in as the bytes left and comes back as the bytes consumed, which moves pos.
      // Finishing is requested on every call, and the loop goes on after the input is used up
      // until the call reports the end of the stream.
      size_t in = data.size() - pos;
      size_t outLen = sizeof out;
      const auto* src = reinterpret_cast<const unsigned char*>(data.data()) + pos;
      ended = zip ? zipper.zip(src, &in, out, &outLen, true)
                  : deflater.deflate(src, &in, out, &outLen, true);
      pos += in;
      packed.append(reinterpret_cast<char*>(out), outLen);
    }
    EXPECT_EQ(pos, data.size());
    EXPECT_TRUE(python(zip ? "gzip.decompress(d)" : "zlib.decompress(d, -15)", packed) == data);
    // No output room is refused before zlib is called.
    size_t in = 1, outLen = 0;
    unsigned char out[1];
    EXPECT_EQ(codeOf([&] { deflater.deflate(out, &in, out, &outLen); }), cERR_COMPRESS_NOBUFFER);
    EXPECT_EQ(codeOf([&] { zipper.zip(out, &in, nullptr, nullptr); }), cERR_COMPRESS_NOBUFFER);
  }
  // A level zlib refuses leaves a stream that reports its set-up result.
  utils::memDeflate broken(42);
  EXPECT_NE(broken.getResult(), Z_OK);
  size_t in = 1, outLen = 8;
  unsigned char buf[8] = {0};
  // codeOf would keep only the error code, and the zlib result carried in osError is to be checked
  // as well.
  try {
    broken.deflate(buf, &in, buf, &outLen);
    ADD_FAILURE() << "a broken stream compressed";
  } catch (const palException& e) {
    EXPECT_EQ(e.error, cERR_COMPRESS_SETUP);
    EXPECT_EQ(static_cast<int>(e.osError), Z_STREAM_ERROR);
  }
}

TEST(PipeStream, ReadsItsBufferAndMirrorsThePosition) {
  const unsigned char data[] = {'a', 'b', 'c', 'd', 'e'};
  // Starts at a value no read can produce, so the check for 3 proves that the pipe writes the
  // position back.
  int32_t position = -1;
  asyncHttpIStreamPipe pipe(data, 5, &position, "memory");
  EXPECT_STREQ(pipe.getIPeerInfo(), "memory");
  EXPECT_EQ(pipe.getBaseIStream(), nullptr);
  unsigned char buf[3];
  int len = 3;
  EXPECT_EQ(pipe.asyncRead(buf, &len), async::cReqDone);
  EXPECT_EQ(len, 3);
  EXPECT_EQ(position, 3);
  len = 3;
  EXPECT_EQ(pipe.asyncRead(buf, &len), async::cReqDone);
  EXPECT_EQ(len, 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 2), "de");
  len = 3;
  // A drained pipe asks for more input instead of reporting a finished read of 0 bytes, which is
  // how the body decoders signal their end.
  EXPECT_EQ(pipe.asyncRead(buf, &len), async::cReqRead);
  EXPECT_EQ(len, 0);
  // A read without room is refused even though the pipe is already empty, so the argument check
  // comes before the request for more input.
  len = 0;
  EXPECT_EQ(codeOf([&] { pipe.asyncRead(buf, &len); }), cERR_HTTP_NOBUFFER);
  EXPECT_EQ(codeOf([&] { pipe.asyncRead(nullptr, &len); }), cERR_HTTP_NOBUFFER);
}
