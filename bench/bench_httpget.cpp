// Fetches one URL with httpGetRequest and drops the body; prints the bytes,
// the seconds and the peak resident set, so a script can set them beside
// curl's. Usage: bench_httpget URL CAFILE [BLOCK]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pal/httpclient.h"
#include "pal/secsock.h"
#include "pal/tracewriter.h"

using namespace tavi::pal;
using namespace tavi::pal::inet;

namespace {

// Both prompts answer false, so a request for credentials or a doubtful certificate gets a refusal
// instead of a question to a user. The cache manager lives inside the callback object, which main
// declares before the client so that it is destroyed after it.
class Refusing : public httpClientCBIf {
 public:
  bool promptAuthUserPasswd(const char*, const char*, std::string&, std::string&) override {
    return false;
  }
  bool promptCertError(const util::uri&, const cert::certX509*, cert::certVerifyError) override {
    return false;
  }
  httpClientCacheMgr* getCacheMgr() override { return &m_Cache; }

 private:
  httpClientCacheMgr m_Cache;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s URL CAFILE [BLOCK]\n", argv[0]);
    return 2;
  }
  // Only the figures go to standard output.
  trace::TraceWriterMgr::getTraceWriterMgr()->m_Mask = 0;
  const int block = argc > 3 ? std::atoi(argv[3]) : 8192;
  std::vector<unsigned char> buffer(static_cast<size_t>(block));
  base::SecContext* ctx = new base::SecContext;
  // This is main's own reference to the context. Each way out from here has to drop it: the wrong
  // status, the exception and the normal end.
  ctx->refCount().addRef();
  unsigned long long total = 0;
  // The clock starts before the CA file is loaded and is read after the try block, so the seconds
  // cover certificate loading, connecting and the tear-down of client and request.
  const auto start = std::chrono::steady_clock::now();
  try {
    ctx->loadCACertificate(argv[2], nullptr);
    Refusing cb;
    httpConfiguration config;
    httpClient client(config, cb, ctx, 10, base::INetMuxIf::cImplDefault, 10000);
    httpGetRequest request(client, argv[1], true);
    // Zero in both masks offers no coding, so the total counts body bytes as they were sent.
    request.setCEComp2Use(0);
    request.setTEComp2Use(0);
    client.executeRequest(request, httpOperation::cNoTimeout);
    if (request.getStatusCode() != 200) {
      std::fprintf(stderr, "status %u\n", request.getStatusCode());
      ctx->refCount().removeRef();
      return 1;
    }
    // A read of 0 bytes ends the body and the loop.
    while (int n = request.readResponseBody(buffer.data(), block, httpOperation::cNoTimeout))
      total += static_cast<unsigned>(n);
  } catch (const palException& e) {
    std::fprintf(stderr, "error %d (%u)\n", e.error, e.osError);
    ctx->refCount().removeRef();
    return 1;
  }
  ctx->refCount().removeRef();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%llu %.6f %ld\n", total, seconds, usage.ru_maxrss);
  return 0;
}
