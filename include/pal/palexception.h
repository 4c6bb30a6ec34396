// The system's one exception type and its numbering of errors.
#ifndef TAVI_PAL_PALEXCEPTION_H
#define TAVI_PAL_PALEXCEPTION_H

#include <cstdint>
#include <string>
#include <vector>

namespace tavi {
namespace qel {

// Empty base of every exception the system throws.
class Exception {};

}  // namespace qel

namespace pal {

// Decimal error codes, grouped by component. Numbers of one family are never
// reused by another. Each component adds its codes to its own block below.
enum eError : int32_t {
  cERR_OK = 0,

  // A required output or name argument is missing.
  cERR_MISSINGARG = 50010,

  // Signal manager.
  cERR_SIG_INSTALL = 60050,
  cERR_SIG_NOHANDLER = 60051,
  cERR_SIG_INSTALLED = 60052,
  cERR_SIG_REMOVE = 60053,

  // Trace file could not be opened, or its descriptor is -1.
  cERR_TRACEFILE = 60304,

  // Command-line parser.
  cERR_CMD_NOVALUE = 60501,
  cERR_CMD_UNKNOWNOPTION = 60502,
  cERR_CMD_UNEXPECTEDPARAM = 60503,

  // Child processes.
  cERR_PROC_FORK = 60504,         // fork failed
  cERR_PROC_RUNNING = 60505,      // a child is still recorded
  cERR_PROC_PIPE = 60506,         // a pipe could not be created
  cERR_PROC_WAIT = 60509,         // waiting failed, or no child to wait for
  cERR_PROC_TOOMANY = 60510,      // too many argument words or environment entries

  // A text is not a valid unsigned number.
  cERR_CONVERSION = 60701,

  // Files and directories, system log file.
  cERR_DIR_OPEN = 60850,           // a directory cannot be opened
  cERR_DIR_NOTOPEN = 60851,        // the directory enumerator is not open
  cERR_FILE_MISSINGPATH = 60852,   // a required path argument is missing
  cERR_DIR_READ = 60853,           // reading the next directory entry failed
  cERR_DIR_STAT = 60854,           // stat of a directory entry failed
  cERR_DIR_CREATE = 60855,         // a directory cannot be created
  cERR_FILE_WRITE = 60856,         // writing a file failed
  cERR_FILE_OPENREAD = 60857,      // a file cannot be opened for reading, or stat failed
  cERR_FILE_READ = 60858,          // reading a file failed
  cERR_FILE_OPENWRITE = 60859,     // a file cannot be opened for writing
  cERR_FILE_PATTERN = 60863,       // two wildcards stand next to each other
  cERR_FILE_NOTFOUND = 60864,      // the directory or file to search does not exist
  cERR_FILE_REMOVESTOPPED = 60867, // a tree removal was stopped by its callback
  cERR_SYSLOG_ALREADYOPEN = 60868, // the system log resource has a file open
  cERR_SYSLOG_LOCK = 60869,        // locking or unlocking the system log file failed
  cERR_FILE_SEEK = 60871,          // positioning in a file failed

  // Sockets and name resolution; each mapped from the failing call's errno
  // or resolver result, which the exception carries as its OS result.
  cERR_INET_UNKNOWN = 60900,
  cERR_INET_NOTINITIALISED = 60901,
  cERR_INET_NETDOWN = 60902,
  cERR_INET_AFNOSUPPORT = 60903,
  cERR_INET_INPROGRESS = 60904,
  cERR_INET_MFILE = 60905,
  cERR_INET_NOBUFS = 60906,
  cERR_INET_PROTONOSUPPORT = 60907,
  cERR_INET_PROTOTYPE = 60908,
  cERR_INET_SOCKTNOSUPPORT = 60909,
  cERR_INET_TRY_AGAIN = 60910,
  cERR_INET_INVAL = 60911,
  cERR_INET_NO_RECOVERY = 60912,
  cERR_INET_HOST_NOT_FOUND = 60914,
  cERR_INET_TYPE_NOT_FOUND = 60915,
  cERR_INET_FAULT = 60919,
  cERR_INET_ACCES = 60920,
  cERR_INET_ADDRINUSE = 60921,
  cERR_INET_ADDRNOTAVAIL = 60922,
  cERR_INET_NOTSOCK = 60923,
  cERR_INET_OPNOTSUPP = 60925,
  cERR_INET_CONNRESET = 60926,
  cERR_INET_INTR = 60927,
  cERR_INET_CONNREFUSED = 60929,
  cERR_INET_NETUNREACH = 60930,
  cERR_INET_HOSTUNREACH = 60931,
  cERR_INET_TIMEDOUT = 60932,
  cERR_INET_NETRESET = 60933,
  cERR_INET_NOTCONN = 60934,
  cERR_INET_SHUTDOWN = 60935,
  cERR_INET_MSGSIZE = 60936,
  cERR_INET_CONNABORTED = 60937,
  cERR_INET_DESTADDRREQ = 60938,
  cERR_INET_NOPROTOOPT = 60939,

  // TLS, line reading, multiplexers, local interfaces.
  cERR_INET_SSLCONNECT = 60940,
  cERR_INET_SSLNOTSUPPORTED = 60941,
  cERR_INET_SSLLOADCA = 60942,
  cERR_INET_SSLNEW = 60943,
  cERR_INET_SSLSETFD = 60944,
  cERR_INET_SSLWRITE = 60945,
  cERR_INET_SSLREAD = 60946,
  cERR_INET_SSLNOSOCKET = 60947,
  cERR_INET_SSLNOTINITIALISED = 60948,
  cERR_INET_SSLNOCONTEXT = 60952,
  cERR_INET_LINETOOLONG = 60953,
  cERR_INET_MUXADD = 60971,
  cERR_INET_MUXMODIFY = 60973,
  cERR_INET_MUXWAIT = 60975,
  cERR_INET_GETIFADDRS = 60977,
  cERR_INET_SSLSETSNI = 60979,

  // HTTP protocol and client; texts in pal/httperror.h.
  cERR_HTTP_INVALIDURL = 62000,           // the request URL does not parse
  cERR_HTTP_NOHOST = 62001,               // no usable host or port in the URL
  cERR_HTTP_UNSUPPORTEDSCHEME = 62002,    // a scheme other than http or https
  cERR_HTTP_NOBUFFER = 62003,
  cERR_HTTP_TOOMANYEMPTYLINES = 62006,
  cERR_HTTP_INVALIDCHUNK = 62011,
  cERR_HTTP_ENCODINGNOTSUPPORTED = 62012,
  cERR_HTTP_CERTVERIFICATION = 62014,
  cERR_HTTP_LINETOOLONG = 62015,
  cERR_HTTP_CONNECTIONFAILED = 62016,
  cERR_HTTP_HEADERTOOLONG = 62017,
  cERR_HTTP_INVALIDREQUESTLINE = 62018,
  cERR_HTTP_INVALIDHEADERLINE = 62019,
  cERR_HTTP_INVALIDSTATE = 62020,
  cERR_HTTP_LENGTHNOTREACHED = 62021,
  cERR_HTTP_NOCONNECTION = 62023,
  cERR_HTTP_PREMATURECLOSE = 62027,
  cERR_HTTP_LENGTHEXCEEDED = 62029,

  // Compression streams; each carries zlib's result as OS result.
  cERR_COMPRESS_SETUP = 63100,     // the stream could not be set up, or is no longer usable
  cERR_COMPRESS_NOBUFFER = 63101,  // no output buffer was given
  cERR_COMPRESS_STREAM = 63102,    // zlib reported an error in the stream

  // A file to be added to an archive is the archive itself.
  cERR_ZIP_ADDSELF = 63200,

  // File copy, attributes, removal.
  cERR_FILE_TEMPNAME = 63501,      // no temporary file name could be made
  cERR_FILE_ATTRIBUTES = 63502,    // reading or setting permission bits failed
  cERR_FILE_REMOVE = 63503,        // removing a file failed

  // Certificates, keys, DH parameters.
  cERR_CERT_MISSING = 64500,      // required input missing (certificate, host, CA)
  cERR_CERT_CREATE = 64501,       // an OpenSSL object or extension could not be made
  cERR_CERT_VERSION = 64502,
  cERR_CERT_SERIAL = 64503,
  cERR_CERT_PUBKEY = 64504,
  cERR_CERT_ISSUER = 64505,
  cERR_CERT_VALIDITY = 64506,
  cERR_CERT_SUBJECT = 64507,      // the subject, or one of its entries, was refused
  cERR_CERT_EXPONENT = 64508,     // the public exponent could not be set
  cERR_CERT_KEYGEN = 64509,       // key generation failed
  cERR_CERT_KEYATTACH = 64510,    // the key could not be attached to the key object
  cERR_CERT_PEMWRITE = 64511,
  cERR_CERT_FILEOPEN = 64512,     // the output file could not be opened for writing
  cERR_CERT_FILEREAD = 64513,     // an input file could not be opened for reading
  cERR_CERT_PEMREAD = 64514,      // no readable PEM object of the expected kind
  cERR_CERT_DHGEN = 64515,        // DH parameter generation failed
  cERR_CERT_DHCHECK = 64516,      // the DH parameter check could not be run
  cERR_CERT_DHNOTSAFE = 64517,    // no parameters passed the check in six attempts

  // Zip archive operations.
  cERR_ZIP_OPENREAD = 97000,
  cERR_ZIP_OPENAPPEND = 97001,
  cERR_ZIP_CREATE = 97002,
  cERR_ZIP_NOTOPEN = 97003,
  cERR_ZIP_GLOBALINFO = 97004,
  cERR_ZIP_ENTRYINFO = 97005,
  cERR_ZIP_NEXTENTRY = 97006,
  cERR_ZIP_NOENTRYINFO = 97007,
  cERR_ZIP_OPENENTRY = 97008,
  cERR_ZIP_MKDIR = 97009,
  cERR_ZIP_READENTRY = 97010,
  cERR_ZIP_TEMPDIR = 97011,
  cERR_ZIP_REPLACE = 97012,
  cERR_ZIP_FILEEXISTS = 97013,
  cERR_ZIP_WRITEFILE = 97014,
  cERR_ZIP_CREATEFILE = 97015,
  cERR_ZIP_INVALIDPARAM = 97016,
  cERR_ZIP_ADDPARAM = 97017,
  cERR_ZIP_CHECKPARAM = 97018,
  cERR_ZIP_CHECKSOURCE = 97019,
  cERR_ZIP_SOURCE = 97020,
  cERR_ZIP_NEWENTRY = 97021,
  cERR_ZIP_READSOURCE = 97022,
  cERR_ZIP_WRITEENTRY = 97023,
  cERR_ZIP_CLOSEENTRY = 97024,
  cERR_ZIP_BACKUP = 97025,
  cERR_ZIP_SEARCH = 97026,
  cERR_ZIP_ENTRYTYPE = 97027,  // an entry that is neither a file nor a folder (a link)
  cERR_ZIP_METHOD = 97028,     // an entry compressed by a method that cannot be read
  // A link on the way to the archive that the kernel's rule for sticky
  // folders would not follow (details: the link, its owner's uid).
  cERR_ZIP_FOREIGNLINK = 97029,
  // The archive's name holds no regular file: a FIFO, a folder, a device
  // (details: its path, its type bits).
  cERR_ZIP_NOTAFILE = 97030,
  // A hard-linked archive was written over in part, then the copy failed:
  // its complete new content is kept beside it (details: the kept copy).
  cERR_ZIP_REPLACEKEPT = 97031,
};

// Marks an error without an operating-system or library result.
constexpr uint32_t cNoOSError = 0xFFFFFFFFu;

class palException : public qel::Exception {
 public:
  struct Details {
    Details(const char* n, const char* v) : name(n ? n : ""), value(v ? v : "") {}
    std::string name;
    std::string value;
  };

  explicit palException(eError err, uint32_t os = cNoOSError,
                        const std::vector<Details>* det = nullptr)
      : error(err), osError(os) {
    if (det != nullptr) details = *det;
  }

  // Convenience for the common single-detail throw.
  palException(eError err, uint32_t os, const char* name, const char* value)
      : error(err), osError(os) {
    details.emplace_back(name, value);
  }

  eError error;
  uint32_t osError;
  std::vector<Details> details;
};

namespace utils {

// Thrown by the zip archive; caught by any handler for palException.
class zipException : public palException {
 public:
  using palException::palException;
};

}  // namespace utils
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_PALEXCEPTION_H
