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
  // (60050-60053)

  // Trace file could not be opened, or its descriptor is -1.
  cERR_TRACEFILE = 60304,

  // Command-line parser.
  // (60501-60503)

  // Child processes.
  cERR_PROC_FORK = 60504,         // fork failed
  cERR_PROC_RUNNING = 60505,      // a child is still recorded
  cERR_PROC_PIPE = 60506,         // a pipe could not be created
  cERR_PROC_WAIT = 60509,         // waiting failed, or no child to wait for
  cERR_PROC_TOOMANY = 60510,      // too many argument words or environment entries

  // A text is not a valid unsigned number.
  cERR_CONVERSION = 60701,

  // Files and directories, system log file.
  // (60850-60871)

  // Sockets and name resolution.
  // (60900-60939)

  // TLS, line reading, multiplexers, local interfaces.
  // (60940-60979)

  // HTTP protocol and client.
  // (62000-62030)

  // Compression streams.
  // (63100-63102)

  // A file to be added to an archive is the archive itself.
  // (63200)

  // File copy, attributes, removal.
  // (63501-63503)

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
  // (64513-64517: key and parameter files)

  // Zip archive operations.
  // (97000-97026)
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
