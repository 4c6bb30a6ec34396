/*
 * Turns errno values and getaddrinfo results into eError codes and throws them as palException.
 * map() works in two stages: the list of the failing call decides whether the errno is expected
 * there, and only then does the shared table supply the code. Resolver results take the separate
 * mapResolver() path because they are numbered independently of errno. raise() writes a trace
 * section before it throws and raiseQuiet() only throws; both keep the raw error number in the
 * exception.
 */
#include "pal/unix/uxineterror.h"

#include <netdb.h>

#include <algorithm>
#include <cerrno>

#include "pal/trace.h"

namespace tavi {
namespace pal {
namespace inet {
namespace base {
namespace inetError {

namespace {

// One row of the errno table. Each errno appears once, so the order of the rows does not matter.
struct Mapping {
  int err;
  eError code;
};

// The one table from errno to code.
const Mapping kTable[] = {
    {ENETDOWN, cERR_INET_NETDOWN},
    {EAFNOSUPPORT, cERR_INET_AFNOSUPPORT},
    {EINPROGRESS, cERR_INET_INPROGRESS},
    {EMFILE, cERR_INET_MFILE},
    {ENOBUFS, cERR_INET_NOBUFS},
    {EPROTONOSUPPORT, cERR_INET_PROTONOSUPPORT},
    {EPROTOTYPE, cERR_INET_PROTOTYPE},
    {ESOCKTNOSUPPORT, cERR_INET_SOCKTNOSUPPORT},
    {EINVAL, cERR_INET_INVAL},
    {EFAULT, cERR_INET_FAULT},
    {EACCES, cERR_INET_ACCES},
    {EADDRINUSE, cERR_INET_ADDRINUSE},
    {EADDRNOTAVAIL, cERR_INET_ADDRNOTAVAIL},
    {ENOTSOCK, cERR_INET_NOTSOCK},
    {EOPNOTSUPP, cERR_INET_OPNOTSUPP},
    {ECONNRESET, cERR_INET_CONNRESET},
    {EINTR, cERR_INET_INTR},
    {ECONNREFUSED, cERR_INET_CONNREFUSED},
    {ENETUNREACH, cERR_INET_NETUNREACH},
    {EHOSTUNREACH, cERR_INET_HOSTUNREACH},
    {ETIMEDOUT, cERR_INET_TIMEDOUT},
    {ENETRESET, cERR_INET_NETRESET},
    {ENOTCONN, cERR_INET_NOTCONN},
    {ESHUTDOWN, cERR_INET_SHUTDOWN},
    {EMSGSIZE, cERR_INET_MSGSIZE},
    {ECONNABORTED, cERR_INET_CONNABORTED},
    {EDESTADDRREQ, cERR_INET_DESTADDRREQ},
    {ENOPROTOOPT, cERR_INET_NOPROTOOPT},
};

// The array length is deduced from the argument, so the lists need neither a count nor an end
// marker.
template <size_t N>
bool contains(const int (&list)[N], int err) {
  return std::find(list, list + N, err) != list + N;
}

// The lists from here on only admit an errno; its code comes from kTable. An errno new to this
// code needs a row there as well, or map() still answers cERR_INET_UNKNOWN.
const int kSocket[] = {EMFILE,       EPROTOTYPE, EPROTONOSUPPORT, ESOCKTNOSUPPORT,
                       EAFNOSUPPORT, ENETDOWN,   ENOBUFS,         EINPROGRESS};
const int kNonBlock[] = {EFAULT, ENOTSOCK, ENETDOWN, EINPROGRESS};
// EINPROGRESS is not listed for connect, so map() gives cERR_INET_UNKNOWN for it here, unlike for
// socket or send.
const int kConnect[] = {EINTR,         EACCES,   EFAULT,      EINVAL,  ENOTSOCK,
                        EAFNOSUPPORT,  EADDRINUSE, EADDRNOTAVAIL, ENETDOWN, ENETUNREACH,
                        ENOBUFS,       ETIMEDOUT, ECONNREFUSED, EHOSTUNREACH};
// EAGAIN and EPIPE are in none of the lists, so they map to cERR_INET_UNKNOWN whatever the call.
const int kSend[] = {EINTR,      EACCES,     EFAULT,   EINVAL,    ENOTSOCK,  EMSGSIZE,
                     EOPNOTSUPP, ENETDOWN,   ENETRESET, ECONNABORTED, ECONNRESET, ENOBUFS,
                     ENOTCONN,   ESHUTDOWN,  ETIMEDOUT, EHOSTUNREACH, EINPROGRESS};
// The send list without EACCES, ENOBUFS and EHOSTUNREACH.
const int kRecv[] = {EINTR,     EFAULT,    EINVAL,      ENOTSOCK,   EMSGSIZE,
                     EOPNOTSUPP, ENETDOWN, ENETRESET,   ECONNABORTED, ECONNRESET,
                     ENOTCONN,  ESHUTDOWN, ETIMEDOUT,   EINPROGRESS};
// The send list and the errors of an explicit address.
const int kSendTo[] = {EINTR,        EACCES,     EFAULT,       EINVAL,        ENOTSOCK,
                       EMSGSIZE,     EOPNOTSUPP, ENETDOWN,     ENETRESET,     ECONNABORTED,
                       ECONNRESET,   ENOBUFS,    ENOTCONN,     ESHUTDOWN,     ETIMEDOUT,
                       EHOSTUNREACH, EINPROGRESS, EDESTADDRREQ, EAFNOSUPPORT, EADDRNOTAVAIL,
                       ENETUNREACH};
const int kAccept[] = {EINTR,      EFAULT,   EINVAL,     EMFILE,  ENOTSOCK,
                       EOPNOTSUPP, ENETDOWN, ECONNRESET, ENOBUFS, EINPROGRESS};
// Serves two calls, cCallKeepAlive and cCallPending.
const int kKeepAlive[] = {EFAULT,   EINVAL,    ENOTSOCK, ENOPROTOOPT,
                          ENETDOWN, ENETRESET, ENOTCONN, EINPROGRESS};
const int kShutdown[] = {EINVAL, ENOTSOCK, ENETDOWN, ENOTCONN, EINPROGRESS};
const int kSockName[] = {EFAULT, ENOTSOCK, ENETDOWN, ENOTCONN, EINPROGRESS};
// The keep-alive list without ENETRESET and ENOTCONN.
const int kGetSockOpt[] = {EFAULT, EINVAL, ENOTSOCK, ENOPROTOOPT, ENETDOWN, EINPROGRESS};
const int kNtop[] = {EFAULT, EINVAL, ENOBUFS};
// ENETDOWN is left out because map() answers it for this call before any list is searched.
const int kHostname[] = {EINPROGRESS, EFAULT};
const int kPoll[] = {EFAULT, EINVAL, EINTR};

// The switch has no default, so compilers can warn when an enumerator is not handled; a value
// outside the cases ends in false and thus in cERR_INET_UNKNOWN.
bool inList(eCall call, int err) {
  switch (call) {
    case cCallSocket:
      return contains(kSocket, err);
    case cCallNonBlock:
      return contains(kNonBlock, err);
    case cCallConnect:
      return contains(kConnect, err);
    case cCallSend:
      return contains(kSend, err);
    case cCallRecv:
      return contains(kRecv, err);
    case cCallSendTo:
      return contains(kSendTo, err);
    case cCallAccept:
      return contains(kAccept, err);
    case cCallKeepAlive:
    case cCallPending:
      return contains(kKeepAlive, err);
    case cCallShutdown:
      return contains(kShutdown, err);
    case cCallSockName:
      return contains(kSockName, err);
    case cCallGetSockOpt:
      return contains(kGetSockOpt, err);
    case cCallNtop:
      return contains(kNtop, err);
    case cCallHostname:
      return contains(kHostname, err);
    case cCallPoll:
      return contains(kPoll, err);
  }
  return false;
}

// Holds more codes than kTable: cERR_INET_TRY_AGAIN and cERR_INET_HOST_NOT_FOUND, for instance,
// come only from mapResolver(). A code without a row here is traced under the name of the unknown
// one.
const struct {
  eError code;
  const char* name;
} kNames[] = {
    {cERR_INET_UNKNOWN, "cERR_INET_UNKNOWN"},
    {cERR_INET_NOTINITIALISED, "cERR_INET_NOTINITIALISED"},
    {cERR_INET_NETDOWN, "cERR_INET_NETDOWN"},
    {cERR_INET_AFNOSUPPORT, "cERR_INET_AFNOSUPPORT"},
    {cERR_INET_INPROGRESS, "cERR_INET_INPROGRESS"},
    {cERR_INET_MFILE, "cERR_INET_MFILE"},
    {cERR_INET_NOBUFS, "cERR_INET_NOBUFS"},
    {cERR_INET_PROTONOSUPPORT, "cERR_INET_PROTONOSUPPORT"},
    {cERR_INET_PROTOTYPE, "cERR_INET_PROTOTYPE"},
    {cERR_INET_SOCKTNOSUPPORT, "cERR_INET_SOCKTNOSUPPORT"},
    {cERR_INET_TRY_AGAIN, "cERR_INET_TRY_AGAIN"},
    {cERR_INET_INVAL, "cERR_INET_INVAL"},
    {cERR_INET_NO_RECOVERY, "cERR_INET_NO_RECOVERY"},
    {cERR_INET_HOST_NOT_FOUND, "cERR_INET_HOST_NOT_FOUND"},
    {cERR_INET_TYPE_NOT_FOUND, "cERR_INET_TYPE_NOT_FOUND"},
    {cERR_INET_FAULT, "cERR_INET_FAULT"},
    {cERR_INET_ACCES, "cERR_INET_ACCES"},
    {cERR_INET_ADDRINUSE, "cERR_INET_ADDRINUSE"},
    {cERR_INET_ADDRNOTAVAIL, "cERR_INET_ADDRNOTAVAIL"},
    {cERR_INET_NOTSOCK, "cERR_INET_NOTSOCK"},
    {cERR_INET_OPNOTSUPP, "cERR_INET_OPNOTSUPP"},
    {cERR_INET_CONNRESET, "cERR_INET_CONNRESET"},
    {cERR_INET_INTR, "cERR_INET_INTR"},
    {cERR_INET_CONNREFUSED, "cERR_INET_CONNREFUSED"},
    {cERR_INET_NETUNREACH, "cERR_INET_NETUNREACH"},
    {cERR_INET_HOSTUNREACH, "cERR_INET_HOSTUNREACH"},
    {cERR_INET_TIMEDOUT, "cERR_INET_TIMEDOUT"},
    {cERR_INET_NETRESET, "cERR_INET_NETRESET"},
    {cERR_INET_NOTCONN, "cERR_INET_NOTCONN"},
    {cERR_INET_SHUTDOWN, "cERR_INET_SHUTDOWN"},
    {cERR_INET_MSGSIZE, "cERR_INET_MSGSIZE"},
    {cERR_INET_CONNABORTED, "cERR_INET_CONNABORTED"},
    {cERR_INET_DESTADDRREQ, "cERR_INET_DESTADDRREQ"},
    {cERR_INET_NOPROTOOPT, "cERR_INET_NOPROTOOPT"},
};

}  // namespace

eError map(eCall call, int err) {
  // The host-name query reports a network that is down as "not initialised".
  if (call == cCallHostname && err == ENETDOWN) return cERR_INET_NOTINITIALISED;
  // The same errno can map differently by call: EACCES gives cERR_INET_ACCES for cCallSend, but
  // cERR_INET_UNKNOWN for cCallRecv, whose list lacks it.
  if (!inList(call, err)) return cERR_INET_UNKNOWN;
  for (const Mapping& m : kTable)
    if (m.err == err) return m.code;
  // Reached only by an errno that a list admits but kTable lacks; at present every listed one has
  // a row.
  return cERR_INET_UNKNOWN;
}

eError mapResolver(int result) {
  switch (result) {
    case EAI_MEMORY:
    case EAI_FAMILY:
      return cERR_INET_AFNOSUPPORT;
    case EAI_SERVICE:
      return cERR_INET_TYPE_NOT_FOUND;
    case EAI_SOCKTYPE:
      return cERR_INET_SOCKTNOSUPPORT;
    case EAI_FAIL:
      return cERR_INET_NO_RECOVERY;
    case EAI_AGAIN:
      return cERR_INET_TRY_AGAIN;
    case EAI_NONAME:
      return cERR_INET_HOST_NOT_FOUND;
    case EAI_BADFLAGS:
      return cERR_INET_INVAL;
    // EAI_SYSTEM, which leaves its cause in errno, also ends here.
    default:
      return cERR_INET_UNKNOWN;
  }
}

// Never returns null, so the result can be streamed directly; it points to a string literal and
// needs no freeing.
const char* name(eError code) {
  for (const auto& n : kNames)
    if (n.code == code) return n.name;
  return "cERR_INET_UNKNOWN";
}

// Never returns. The error comes in as a parameter, so a caller has to copy errno before it
// creates the trace object it passes, as getIP() does.
void raise(trace::Trace& trc, const char* text, eCall call, int err) {
  const eError code = map(call, err);
  trc << trace::exception << text << err << trace::endl
      << "mapped to pal Exception tavi::pal::" << name(code);
  // The section is closed before the throw, because nothing after the throw runs in this function.
  trc.insertEndSection();
  throw palException(code, static_cast<uint32_t>(err));
}

// Throws the same code and number as raise() would, for callers without a trace object.
void raiseQuiet(eCall call, int err) {
  throw palException(map(call, err), static_cast<uint32_t>(err));
}

bool debugTracing() {
  // Compares the mask as a number, not by bits: 512 and 1024 both give true, 511 gives false.
  return trace::TraceWriterMgr::getTraceWriterMgr()->m_Mask >= trace::cDEBUG;
}

}  // namespace inetError
}  // namespace base
}  // namespace inet
}  // namespace pal
}  // namespace tavi
