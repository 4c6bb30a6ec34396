// The resumable line reader shared by every input stream.
#include "pal/inetstreamif.h"

#include "pal/palexception.h"
#include "pal/trace.h"

namespace tavi {
namespace pal {
namespace inet {
namespace base {

async::eRequest inetAsyncIStreamIf::asyncRecvLine(std::string& line, const size_t* maxLength) {
  for (;;) {
    // The limit is tested before each read. With a limit of 4, "abc" and its LF pass, but "abcd"
    // throws on the next pass, before its LF is read.
    if (maxLength != nullptr && line.size() >= *maxLength) {
      TAVI_TRACE(trc, "inetAsyncIStreamIf", "asyncRecvLine");
      trc << trace::exception << "{type:inetAsyncIStreamIf:" << static_cast<const void*>(this)
          << "}" << trace::endl
          << "reading line exceeded max. of " << *maxLength;
      trc.insertEndSection();
      throw palException(cERR_INET_LINETOOLONG, cNoOSError);
    }
    unsigned char byte = 0;
    int n = 1;
    const async::eRequest r = asyncRead(&byte, &n);
    // Nothing was added to line in this pass. The function never clears line, so the caller must
    // empty it before starting a new one.
    if (r != async::cReqDone) return r;
    if (byte == '\n') return async::cReqDone;
    if (byte != '\r') line.push_back(static_cast<char>(byte));
  }
}

}  // namespace base
}  // namespace inet
}  // namespace pal
}  // namespace tavi
