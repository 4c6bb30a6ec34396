/*
 * Runs a command line tool that packs, unpacks and lists zip archives. evaluateArgs must succeed
 * first, since it sets the command and archive that run works on; run then sets up tracing and
 * signal handling and calls the archive library. The library reports progress, warnings and errors
 * to the notifier, which prints them and gathers a result value. A signal reaches process, which
 * tells the notifier to shut down, and the notifier's answers then turn to false. exitStatus
 * finally squeezes the result into what a process can return.
 */
#include "flateclient.h"

#include <errno.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstring>
#include <iomanip>
#include <vector>

#include "pal/fileadminpath.h"
#include "pal/palutils.h"
#include "pal/trace.h"
#include "pal/ziplayout.h"

using tavi::pal::eError;
using tavi::pal::palException;
using tavi::pal::utils::zipArchive;
using tavi::pal::utils::zipArchiveEnumerator;

// These names are the keys for both registering and reading arguments, and the command names are
// compared after lowering the case, so they must stay in lower case.
const char* const flateClient::s_pszParamCmd = "CMD";
const char* const flateClient::s_pszParamDest = "DEST";
const char* const flateClient::s_pszParamAll = "*";
const char* const flateClient::s_pszOptOverwrite = "o";
const char* const flateClient::s_pszOptNoExpand = "n";
const char* const flateClient::s_pszOptVerbose = "verbose";
const char* const flateClient::s_pszOptTraceFile = "trc";
const char* const flateClient::s_pszOptTraceLevel = "t";
const char* const flateClient::s_pszCmdHelp = "help";
const char* const flateClient::s_pszCmdZip = "zip";
const char* const flateClient::s_pszCmdUnzip = "unzip";
const char* const flateClient::s_pszCmdList = "list";

namespace {

std::string joined(const char* path, const char* name) {
  std::string out;
  tavi::pal::fileadmin::appendPath(path, name, out);
  return out;
}

// The message of each code; the cause follows it.
const char* errorText(eError code) {
  // A code without a case here gives null, and displayError then prints it as an unknown error
  // with its number.
  switch (code) {
    case 97000: return "Error opening zip file in read mode";
    case 97001: return "Error opening zip file in append mode";
    case 97002: return "Error opening zip file in create mode";
    case 97003: return "Error enumerating on invalid file handle";
    case 97004: return "Error reading global archive information";
    case 97005: return "Error reading archive entry information";
    case 97006: return "Error reading next archive entry information";
    case 97007: return "Error reading entry information";
    case 97008: return "Error reading file data";
    case 97009: return "Error creating directory";
    case 97010: return "Error reading archive";
    case 97011: return "Error creating temporary directory";
    case 97012: return "Error copying temporary archive to original archive";
    case 97013: return "Error extracting the file as it already exists";
    case 97014: return "Error writing to target file";
    case 97015: return "Error creating the target file";
    case 97016: return "Error invalid parameters";
    case 97017: return "Error invalid compression parameters";
    case 97018: return "Error invalid verify parameters";
    case 97019: return "Error verifying the file";
    case 97020: return "Error opening source file";
    case 97021: return "Error creating file entry in archive";
    case 97022: return "Error reading source file";
    case 97023: return "Error writing to archive";
    case 97024: return "Error closing compressed file";
    case 97025: return "Error backing up file";
    case 97026: return "Error searching directory";
    case 97027: return "Error the entry is a link or device, not extracted";
    case 60850: return "Error opening folder";
    case 60853: return "Error reading folder";
    default: return nullptr;
  }
}

// The codes whose value is the system's error number when it is one
// (minizip's results are negative, "none" is all bits set).
bool carriesErrno(eError code) {
  // A code left out of this list never shows its value as a system error; the value is read as a
  // library result instead.
  switch (code) {
    case 97002: case 97009: case 97012: case 97014: case 97015: case 97020: case 97021:
    case 97022: case 97023: case 97024: case 97031: case 60850: case 60853:
      return true;
    default:
      return false;
  }
}

// What disagrees in an archive refused as damaged, in words; null for
// another value.
const char* layoutFaultText(uint32_t value) {
  switch (value) {
    case tavi::pal::utils::cZIPFAULT_COUNTS:
      return "its end records count its entries differently";
    case tavi::pal::utils::cZIPFAULT_COUNT:
      return "its end record's count of entries is not the number of records in its central directory";
    case tavi::pal::utils::cZIPFAULT_SIZE:
      return "its end record's size of the central directory is not that of the records there";
    case tavi::pal::utils::cZIPFAULT_ZIP64:
      return "its end record and its zip64 end record give its central directory another size or place";
    case tavi::pal::utils::cZIPFAULT_ENTRY:
      return "an entry is not where its central record says, or lies over another entry";
    default:
      return nullptr;
  }
}

// What is not done when an archive is refused as damaged, by what was to be done.
const char* notDoneText(zipArchive::zipArchiveNotify::eActivity activity) {
  // The default covers adding, where the existing archive is what stays unchanged.
  switch (activity) {
    case zipArchive::zipArchiveNotify::cACTIVITY_EXTRACT: return "nothing is extracted";
    case zipArchive::zipArchiveNotify::cACTIVITY_LIST: return "nothing is listed";
    default: return "it is left as it is";
  }
}

// What a negative result of minizip or zlib says, in words; null when unknown.
const char* libraryResultText(int32_t result) {
  // The layout faults share the value range with the library's results, so a number not known here
  // is tried there before giving null.
  switch (result) {
    case -1: return "the archive could not be read or written";
    case -2: case -3: case -5: return "the entry's compressed data is damaged";
    case -4: return "there is not enough memory";
    case -100: return "the archive holds no entry";
    case -102: return "the zip library was given invalid parameters";
    case -103: return "the archive is damaged or is no zip archive";
    case -104: return "the zip library failed internally";
    case -105: return "the entry's checksum (CRC) does not match";
    case -106: return "the password is wrong";
    default: return layoutFaultText(static_cast<uint32_t>(result));
  }
}

// " - OS Error: 28 (no space left on device)" when value is the system's
// error number; "" otherwise.
std::string osErrorText(eError code, unsigned value) {
  // Linux error numbers lie between 1 and 4095. A minizip result such as -103 arrives as
  // 4294967193 when unsigned and so fails the bound, even for a code that can carry an error
  // number.
  if (!carriesErrno(code) || value == 0 || value > 4095) return "";
  return " - OS Error: " + tavi::pal::osErrorWords(value);
}

// ": words" for a result of minizip or zlib, " (code N)" for any other
// value that is no error number; "" for none. Never shown as an OS error.
std::string otherResultText(eError code, unsigned value) {
  // A value osErrorText has already shown is skipped here, so a message never explains it twice.
  // With code 97010, the value -105 gives the checksum words and 7 gives " (code 7)"; with code
  // 97020, the value 2 gives nothing, being a system error.
  if (!osErrorText(code, value).empty() || value == 0 || value == tavi::pal::cNoOSError) return "";
  if (const char* words = libraryResultText(static_cast<int32_t>(value)))
    return std::string(": ") + words;
  return " (code " + std::to_string(static_cast<int32_t>(value)) + ")";
}

// Serves the message about an unreadable method. Stored (0) and deflate (8) have no name here and
// would read as unknown.
const char* methodName(unsigned method) {
  switch (method) {
    case 1: return "shrunk";
    case 6: return "imploded";
    case 9: return "deflate64";
    case 12: return "bzip2";
    case 14: return "LZMA";
    case 93: return "zstd";
    case 95: return "xz";
    case 98: return "PPMd";
    case 99: return "AES-encrypted";
    default: return "unknown";
  }
}

// "user nobody (65534)", or "user 65534" when the user has no name.
std::string userText(unsigned uid) {
  // The reentrant lookup writes its strings into the local buffer, so the name is copied into the
  // result before returning. A failed lookup, also one for which the buffer is too small, falls
  // back to the bare number.
  struct passwd pw, *found = nullptr;
  char buffer[1024];
  if (getpwuid_r(static_cast<uid_t>(uid), &pw, buffer, sizeof buffer, &found) == 0 && found)
    return "user " + std::string(found->pw_name) + " (" + std::to_string(uid) + ")";
  return "user " + std::to_string(uid);
}

// What a name holds that is no file, from its S_IFMT bits.
std::string fileTypeText(unsigned type) {
  switch (type & S_IFMT) {
    case S_IFIFO: return "a FIFO";
    case S_IFDIR: return "a folder";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFSOCK: return "a socket";
    case S_IFLNK: return "a link";
    default: return "of an unknown type";
  }
}

// What is not done when a link is refused, by what was to be done.
const char* notFollowedText(zipArchive::zipArchiveNotify::eActivity activity) {
  switch (activity) {
    case zipArchive::zipArchiveNotify::cACTIVITY_EXTRACT: return "nothing is extracted";
    case zipArchive::zipArchiveNotify::cACTIVITY_LIST: return "nothing is listed";
    default: return "nothing is written";
  }
}

// Why an entry of a folder walk could not be examined, in words.
std::string unexaminedText(const std::string& path) {
  struct stat st;
  // The path is examined again, as the warning brings no reason with it. If it can be examined by
  // now, there is nothing to explain and the text is empty.
  if (::stat(path.c_str(), &st) == 0) return "";
  // Saved at once, because the lstat below may overwrite errno.
  const int err = errno;
  // stat follows links and lstat does not: when the first finds nothing but the second finds a
  // link, the link itself exists and its target is missing.
  if (err == ENOENT && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return ": the link leads nowhere; it is passed over";
  return ": it cannot be examined - OS Error: " + tavi::pal::osErrorWords(static_cast<unsigned>(err)) +
         "; it is passed over";
}

// SIGHUP (a closed session) and SIGQUIT (Ctrl-\) stop the work as SIGTERM
// does, through the signal manager's handler: the manager itself leaves
// them alone, as tavipm wants. One that was ignored when the program
// started (nohup, a script's background job) stays ignored. Put back as
// they were when the work ends.
class hangupAndQuitStop {
 public:
  // 0, or errno when an action cannot be set (those set are put back).
  int install() {
    for (size_t i = 0; i < kCount; ++i) {
      struct sigaction now = {};
      if (sigaction(kSignals[i], nullptr, &now) != 0) return errno;
      // sa_handler and sa_sigaction may share storage, so sa_handler is read only when SA_SIGINFO
      // is not set.
      if ((now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_IGN) continue;
      struct sigaction act = {};
      act.sa_sigaction = tavi::pal::sigmgr::uxControlHandler;
      // SA_RESTART lets many interrupted system calls go on, so the work stops at the notifier's
      // next check and not through a failing read or write.
      act.sa_flags = SA_SIGINFO | SA_RESTART;
      sigemptyset(&act.sa_mask);
      if (sigaction(kSignals[i], &act, nullptr) != 0) return errno;
      // Recorded only after the change took effect, so the destructor puts back just the signals
      // that were really changed, also when the second one fails.
      m_Saved[i] = now;
      m_Set[i] = true;
    }
    return 0;
  }
  ~hangupAndQuitStop() {
    for (size_t i = 0; i < kCount; ++i)
      if (m_Set[i]) sigaction(kSignals[i], &m_Saved[i], nullptr);
  }

 private:
  static constexpr size_t kCount = 2;
  static constexpr int kSignals[kCount] = {SIGHUP, SIGQUIT};
  struct sigaction m_Saved[kCount] = {};
  bool m_Set[kCount] = {};
};

// A failure must never read as success, even when it carries no OS value.
uint32_t failureValue(const palException& e) {
  // The system value comes first because it says more; a value of 0 with code 97010 gives 97010.
  return e.osError != 0 ? e.osError : static_cast<uint32_t>(e.error);
}

}  // namespace

// ---- notifier ----------------------------------------------------------------

bool flateClient::flateClientNotifier::notify(eActivity activity, const char* path,
                                              const char* name,
                                              const zipArchiveEnumerator* entry) const {
  // Prints one line for each step and returns whether to go on. A list call without an entry
  // prints nothing.
  if (activity == cACTIVITY_ADD) {
    *m_Out << "Adding file: " << joined(path, name) << std::endl;
    // runZip relies on this count to tell that no source was found.
    ++m_Added;
  }
  else if (activity == cACTIVITY_LIST && entry != nullptr)
    printListLine(*m_Out, *entry);
  else if (activity == cACTIVITY_EXTRACT)
    *m_Out << "Extracting file: " << (path ? path : "") << std::endl;
  // Tested after the line is printed, so the step at which the stop is noticed still appears in
  // the output. Bit 2 makes an interrupted run end with a result other than zero.
  if (m_Stop) {
    m_RetCode |= 2;
    return false;
  }
  return true;
}

// Returns false in every case. Codes are combined by OR, so several errors can merge into another
// number: 97013 and 97014 give 97015. The gathered value tells success from failure but does not
// reliably name the error.
bool flateClient::flateClientNotifier::error(eActivity activity, const char* path,
                                             const char* name, eError error,
                                             unsigned osError) const {
  displayError(*m_Out, activity, path, name, error, osError);
  m_RetCode |= static_cast<uint32_t>(error);
  return false;
}

bool flateClient::flateClientNotifier::warn(eActivity activity, const char* path,
                                            const char* name, eError error) const {
  // Warnings for other activities are dropped without output or effect on the result. Those
  // printed do change the result, yet the answer stays true, so a run can go through to its end
  // and still not return 0.
  if (activity == cACTIVITY_EXTRACT || activity == cACTIVITY_ADD || activity == cACTIVITY_LIST) {
    const std::string where = joined(path, name);
    *m_Out << "Warning " << error << " on " << where
           << (error == tavi::pal::cERR_DIR_STAT ? unexaminedText(where) : "") << std::endl;
    m_RetCode |= static_cast<uint32_t>(error);
  }
  return true;
}

// Lets the stop be asked about between steps. It sets the same bit as notify, so the result is the
// same whichever of them sees the stop first.
bool flateClient::flateClientNotifier::stopped() const {
  if (m_Stop == 0) return false;
  m_RetCode |= 2;
  return true;
}

// The meaning of osError depends on the code: a compression method, a user id, file type bits, a
// system error number or a library result. The special cases must therefore come before the
// general wording, which would read a method or a user id as an error.
void flateClient::flateClientNotifier::displayError(std::ostream& out, eActivity activity, const char* path,
                                                    const char* name, eError code,
                                                    unsigned osError) {
  const std::string where = joined(path, name);
  if (code == tavi::pal::cERR_ZIP_METHOD) {
    out << "Error the entry is compressed with method " << osError << " (" << methodName(osError)
        << "), which cannot be read, not extracted on " << where << std::endl;
    return;
  }
  if (code == tavi::pal::cERR_ZIP_FILEEXISTS) {
    out << "Error " << where << " exists; -o replaces it" << std::endl;
    return;
  }
  if (code == tavi::pal::cERR_ZIP_FOREIGNLINK) {
    out << "Error the link " << where << " belongs to " << userText(osError)
        << " in a sticky folder that others may write: it is not followed and "
        << notFollowedText(activity) << std::endl;
    return;
  }
  if (code == tavi::pal::cERR_ZIP_NOTAFILE) {
    out << "Error " << where << " is " << fileTypeText(osError)
        << ", not a file: it is not used as the archive" << std::endl;
    return;
  }
  // An empty name means that the archive itself failed and not an entry in it.
  if (code == tavi::pal::cERR_ZIP_OPENAPPEND && (name == nullptr || *name == '\0')) {
    if (osError == tavi::pal::cNoOSError) {
      out << "Error opening zip file in append mode on " << where
          << ": it is no zip archive; it is left as it is" << std::endl;
      return;
    }
    // minizip's results are negative, so the unsigned value is turned back before comparing.
    if (static_cast<int32_t>(osError) == UNZ_BADZIPFILE) {
      out << "Error opening zip file in append mode on " << where
          << ": its end record or central directory is damaged; it is left as it is" << std::endl;
      return;
    }
  }
  // An archive whose records disagree, refused before anything is done.
  if ((code == tavi::pal::cERR_ZIP_OPENAPPEND || code == tavi::pal::cERR_ZIP_OPENREAD) &&
      (name == nullptr || *name == '\0')) {
    const char* fault = layoutFaultText(osError);
    // The same damage on opening for append was already answered above, so only reading needs the
    // words here.
    if (fault == nullptr && code == tavi::pal::cERR_ZIP_OPENREAD &&
        static_cast<int32_t>(osError) == UNZ_BADZIPFILE)
      fault = "its end record or central directory is damaged";
    // Without a known fault the general message at the end is used.
    if (fault != nullptr) {
      out << errorText(code) << " on " << where << ": " << fault << "; " << notDoneText(activity)
          << std::endl;
      return;
    }
  }
  // Here the system error number is replaced by plain words, as it means that a folder has the
  // target's name.
  if (code == tavi::pal::cERR_ZIP_CREATEFILE && osError == EISDIR) {
    out << "Error a folder stands at " << where << "; it is not replaced by the file" << std::endl;
    return;
  }
  // At most one of cause and other holds text. The cause stands before the path and the other
  // words after it.
  const std::string cause = osErrorText(code, osError);
  if (code == tavi::pal::cERR_ZIP_REPLACEKEPT) {
    // name: the complete new archive, kept beside the damaged one.
    out << errorText(tavi::pal::cERR_ZIP_REPLACE) << cause << " on " << (path ? path : "")
        << ": it is left part new, part old; the complete new archive is kept as "
        << (name ? name : "") << std::endl;
    return;
  }
  std::string other = otherResultText(code, osError);
  // otherResultText is empty for this value, so the reason is supplied here.
  if (code == tavi::pal::cERR_ZIP_REPLACE && osError == tavi::pal::cNoOSError)
    other = ": the archive or its copy was replaced by another file meanwhile";
  if (code == tavi::pal::cERR_ZIP_CREATE && (name == nullptr || *name == '\0')) {
    // The staged copy cannot be made in the archive's folder.
    out << "Error making the archive's copy in the folder " << where << cause << other << std::endl;
    return;
  }
  // Code 97010 with -103 reads "Error reading archive on", the path, then ": the archive is
  // damaged or is no zip archive". Code 97020 with 2 puts " - OS Error: 2" and its words before "
  // on" and the path.
  const char* text = errorText(code);
  if (text != nullptr)
    out << text << cause << " on " << where << other << std::endl;
  else
    out << "Unknown Error " << code << cause << " on " << where << other << std::endl;
}

void flateClient::flateClientNotifier::printListLine(std::ostream& out,
                                                     const zipArchiveEnumerator& e) {
  // setw holds for one field only and is repeated, while the fill and the alignment last until
  // changed. Day 5 prints as "05" and a ratio of 7 as "  7% ". The name is padded to 57 columns,
  // but a longer one is not cut. Alignment goes back to right at the end, so the stream's next
  // numbers line up again.
  out << std::setfill('0') << std::setw(2) << e.getDay() << "." << std::setw(2) << e.getMonth()
      << "." << std::setw(2) << e.getYear() << "-" << std::setw(2) << e.getHour() << ":"
      << std::setw(2) << e.getMin() << " " << std::setfill(' ') << std::setw(3)
      << e.getCompressionRatio() << "% " << std::left << std::setw(57) << e.getFileName()
      << std::right << " " << std::endl;
}

// ---- client ------------------------------------------------------------------

flateClient::flateClient(std::ostream& out)
    : m_Version(std::string("LIN") + "64x86" + "V" + std::to_string(0) + "R" + std::to_string(8) +
                "B" + std::to_string(4057)),
      m_Out(&out),
      m_Notifier(out) {}

// Must run before parseArgs, which needs the names. The parameters are registered in the order of
// the help line: command, archive, then the sources or the destination.
void flateClient::initArgs() {
  m_Args.registerParameter(s_pszParamCmd);
  m_Args.registerParameter(s_pszParamDest);
  m_Args.registerParameter(s_pszParamAll);
  m_Args.registerOption(s_pszOptOverwrite, false);
  m_Args.registerOption(s_pszOptNoExpand, false);
  m_Args.registerOption(s_pszOptVerbose, false);
  m_Args.registerOption(s_pszOptTraceFile, true);
  m_Args.registerOption(s_pszOptTraceLevel, true);
}

// Returns 0 when the command line is usable, the parser's result when it cannot be parsed, and all
// bits set when something is missing or the command is unknown. m_Command and m_Archive are set
// only in the first case.
uint32_t flateClient::evaluateArgs(int argc, const char** argv, const char** envp) {
  initArgs();
  m_Argc = argc;
  m_Argv = argv;
  m_Envp = envp;
  try {
    m_Args.parseArgs(argc, argv, false, true);
  } catch (const palException& e) {
    return tavi::pal::util::printParseError(*m_Out, e);
  }
  const char* cmd = m_Args.getParameter(s_pszParamCmd, 0);
  const char* source = m_Args.getParameter(s_pszParamAll, 0);
  const char* archive = m_Args.getParameter(s_pszParamDest, 0);
  const char* argv0 = argc > 0 ? argv[0] : "";
  // The help command needs no case of its own: alone it lacks an archive and ends here, and with a
  // word after it, it matches no command below. Both ways print the help text.
  if (cmd == nullptr || archive == nullptr) {
    helpOnCmd(*m_Out, argv0, nullptr);
    return 0xFFFFFFFFu;
  }
  std::string command;
  tavi::pal::toLowerCase(cmd, command);
  if (command == s_pszCmdZip || command == s_pszCmdUnzip) {
    // For zip this is the first source, for unzip the destination folder; list needs neither.
    if (source == nullptr) {
      if (command == s_pszCmdUnzip)
        *m_Out << "Error the destination folder to extract " << archive << " into is missing"
               << std::endl;
      helpOnCmd(*m_Out, argv0, command.c_str());
      return 0xFFFFFFFFu;
    }
    m_Command = command == s_pszCmdZip ? cCmdZip : cCmdUnzip;
  } else if (command == s_pszCmdList) {
    m_Command = cCmdList;
  } else {
    helpOnCmd(*m_Out, argv0, nullptr);
    return 0xFFFFFFFFu;
  }
  m_Archive = archive;
  return 0;
}

uint32_t flateClient::run() {
  // Tracing comes first, so that it is ready for the work; if it cannot be set up, no command is
  // run.
  const uint32_t rc = setupTrace(*m_Out);
  if (rc != 0) return rc;
  // A terminated zip must not leave its staged archive behind: SIGTERM,
  // SIGHUP and SIGQUIT stop the work like an interrupt.
  const auto mask = static_cast<tavi::pal::signal::eSignal>(
      tavi::pal::signal::cSigInt | tavi::pal::signal::cSigQuit | tavi::pal::signal::cSigTerm |
      tavi::pal::signal::cSigPipe);
  // Passing this makes the client the receiver of signals, through process, while the lambda does
  // the work.
  return tavi::pal::sigmgr::runWithSignalHandler(
      this, *m_Out,
      [this]() -> uint32_t {
        // Lives inside the lambda, so both signals are put back as soon as the command ends, and
        // also when install fails halfway.
        hangupAndQuitStop stops;
        if (const int err = stops.install()) {
          *m_Out << "installing signal handler failed with error " << err << std::endl;
          return static_cast<uint32_t>(err);
        }
        return runCommand();
      },
      mask);
}

uint32_t flateClient::runCommand() {
  // Failures arrive in two ways: as an exception, whose value becomes the result, or through the
  // notifier, whose gathered value is returned when nothing was thrown.
  try {
    if (m_Command == cCmdZip) {
      return runZip();
    } else if (m_Command == cCmdUnzip) {
      zipArchive::extractArchive(m_Archive.c_str(), m_Args.getParameter(s_pszParamAll, 0),
                                 m_Args.isOptionSet(s_pszOptOverwrite), nullptr, &m_Notifier);
    } else {
      zipArchive::enumArchive(m_Archive.c_str(), &m_Notifier);
    }
  } catch (const palException& e) {
    return failureValue(e);
  }
  return m_Notifier.getRetCode();
}

// All sources go into the archive as one change: it is replaced only when
// every one was added, and a failure or an interrupt leaves it as it was.
uint32_t flateClient::runZip() {
  std::vector<std::string> sources;
  for (size_t i = 0;; ++i) {
    const char* source = m_Args.getParameter(s_pszParamAll, i);
    // The first missing or empty argument ends the list.
    if (source == nullptr || *source == '\0') break;
    sources.push_back(source);
  }
  if (zipArchive::createArchive(sources, m_Archive.c_str(), &m_Notifier))
    return m_Notifier.getRetCode();
  if (m_Notifier.getAdded() == 0) {
    *m_Out << "Error nothing to add to " << m_Archive << ": no file or folder was found"
           << std::endl;
    // The code is added by OR, so the result is not zero even if the notifier recorded nothing.
    return m_Notifier.getRetCode() | tavi::pal::cERR_ZIP_SOURCE;
  }
  return m_Notifier.getRetCode();
}

// A process can return only the low 8 bits. 97010 gives 242 and all bits set gives 255, but 97024
// has a low byte of 0 and would look like success, so it becomes 1.
int flateClient::exitStatus(uint32_t result) {
  if (result == 0) return 0;
  const int low = static_cast<int>(result & 0xFFu);
  return low != 0 ? low : 1;
}

// Gives up the trace that run set up, so it belongs after run.
uint32_t flateClient::release() {
  m_Trace.release();
  return 0;
}

bool flateClient::process(tavi::pal::signal::eSignal sig) {
  // SIGHUP is accepted although the mask in run does not name it, because hangupAndQuitStop sends
  // it through the same handler. SIGPIPE is in the mask but is not taken as a request to stop, so
  // the answer is false.
  if (sig != tavi::pal::signal::cSigInt && sig != tavi::pal::signal::cSigQuit &&
      sig != tavi::pal::signal::cSigTerm && sig != tavi::pal::signal::cSigHup)
    return false;
  // Nothing is cut off here: the work ends once the notifier's false answer reaches it, which
  // leaves the archive code time to clean up.
  m_Notifier.shutdown();
  return true;
}

void flateClient::helpOnCmd(std::ostream& out, const char* argv0, const char* command) {
  if (command != nullptr) return;  // no command has help texts of its own
  std::string prog = argv0 ? argv0 : "";
  // Keeps only the part after the last slash or backslash, so "/usr/bin/tool" shows as "tool"; a
  // name without either stays whole.
  const size_t sep = prog.find_last_of("/\\");
  if (sep != std::string::npos) prog.erase(0, sep + 1);
  out << prog << " [COMMAND] [PARAMETER] [ARCHIVE] [DIR/FILE...]" << std::endl
      << "Version: " << m_Version << std::endl
      << std::endl
      << "[COMMAND]" << std::endl
      << "    help     display help." << std::endl
      << "    zip      compresses the specified source to an zip file." << std::endl
      << "    unzip    uncompresses the specified zip file to the specified destination."
      << std::endl
      << "    list     lists the entries of the specified zip file." << std::endl
      << std::endl
      << "[ARCHIVE]" << std::endl
      << "    The archive to add the files to or extract the files from." << std::endl
      << std::endl
      << "[DIR/FILE]" << std::endl
      << "    The target directory for extraction or the source directory or files to compress."
      << std::endl
      << std::endl
      << "[PARAMETER]" << std::endl
      << "    -o       extract overwrite target file" << std::endl
      << "    -n       extract dont expand directories" << std::endl
      << std::endl
      << std::endl
      << prog << " help [COMMAND] gives details on the specified command" << std::endl
      << std::endl
      << std::endl;
}
