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
  // (60504-60510)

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
  // (60868-60871: system log file)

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
  cERR_FILE_TEMPNAME = 63501,      // no temporary file name could be made
  cERR_FILE_ATTRIBUTES = 63502,    // reading or setting permission bits failed
  cERR_FILE_REMOVE = 63503,        // removing a file failed

  // Certificates, keys, DH parameters.
  // (64500-64517)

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
