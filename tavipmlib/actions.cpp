// Package actions: programs a package names for fixed steps of its four
// operations, each run as a child process with arguments built from the
// action's parameters and the operation's parameter values, and judged by
// its exit value.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pal/fileadminpath.h"
#include "pal/filedescriptor.h"
#include "pal/palexception.h"
#include "pal/palutils.h"
#include "pal/process.h"
#include "pal/trace.h"
#include "pmutil.h"
#include "tavipmlib.h"

using tavi::pal::palException;
namespace trace = tavi::pal::trace;

namespace {

const unsigned cFailed = 0xFFFFFFFF;
// How long an action the user stopped gets to end on SIGTERM before SIGKILL.
const unsigned cEndGraceMs = 3000;

// The arguments of an action twice: as the one text reports show, and as
// the words the program receives. A value the text puts in quotes is one
// word without the quotes, blanks and all; the other pieces are split at
// blanks as the text would be.
struct actionArgs {
  std::string text;
  std::vector<std::string> words;

  void plain(const std::string& piece) {
    text += piece + " ";
    size_t start = 0;
    while (start < piece.size()) {
      size_t end = piece.find(' ', start);
      if (end == std::string::npos) end = piece.size();
      if (end > start) words.push_back(piece.substr(start, end - start));
      start = end + 1;
    }
  }
  void quoted(const std::string& value) {
    text += "\"" + value + "\" ";
    words.push_back(value);
  }
};

// The folder of the program that loaded the library, with its final "/".
std::string programFolder() {
  std::string program, folder;
  tavi::pal::ipc::getProcessFileName(program);
  tavi::pal::fileadmin::getFilePath(program.c_str(), folder);
  return folder;
}

// True when program is a file of conf: one an entry records (by its path)
// or one the package places (by where it goes).
bool isFileOf(const taviPMLib& lib, const taviPMLib::tParamValues& values,
              const pmPackageConf& conf, const std::string& program) {
  for (size_t i = 0; i < conf.getNoOfFiles(); ++i) {
    const pmPackageConfFile* file = conf.getFile(i);
    std::string target = file->getSource();
    if (target.empty() || target[0] != '/') {
      if (lib.evalFileTarget(values, conf, *file, target, nullptr) != 0) continue;
    }
    if (!target.empty() && pmUtil::absolutePath(target) == program) return true;
  }
  return false;
}

// A program that is the product's own file and is gone: an operation that
// puts it back (repair) or takes the product away (remove) must not stop
// at it, or the product could never be repaired or removed.
bool ownProgramMissing(const taviPMLib& lib, const taviPMLib::tParamValues& values,
                       const pmPackageConf& conf, const pmPackageConf* entry,
                       const std::string& program) {
  struct stat st;
  if (::lstat(program.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) return false;
  const std::string path = pmUtil::absolutePath(program);
  return isFileOf(lib, values, conf, path) ||
         (entry != nullptr && isFileOf(lib, values, *entry, path));
}

// The interpreter the "#!" line of program names when program exists and
// that interpreter does not; else empty.
std::string missingInterpreter(const std::string& program) {
  tavi::pal::fileadmin::fileDescriptor fd(::open(program.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd.isOpen()) return "";
  char line[256];
  const ssize_t n = ::read(fd.get(), line, sizeof line - 1);
  if (n < 3 || line[0] != '#' || line[1] != '!') return "";
  line[n] = '\0';
  const char* p = line + 2;
  while (*p == ' ' || *p == '\t') ++p;
  const char* end = p;
  while (*end != '\0' && *end != ' ' && *end != '\t' && *end != '\n') ++end;
  const std::string interpreter(p, end - p);
  struct stat st;
  if (interpreter.empty() || ::stat(interpreter.c_str(), &st) == 0) return "";
  return interpreter;
}

// Adds one action parameter's piece; 0, or 0xFFFFFFFF after a report.
unsigned addPiece(const taviPMLib& lib, const taviPMLib::tParamValues& values,
                  const pmPackageConf& conf, const pmPackageConfExecParam& param,
                  actionArgs& args, pmLibCallback* cb) {
  const std::string opt = param.getOpt();
  const pmPackageConfExecParam::eType type = param.getType();
  std::string value;
  if (param.namesDir()) {
    unsigned rc = lib.evalInstallDir(values, conf, param.getValue(), value, cb);
    if (rc != 0) return rc;
    value += param.getAppend();
  } else if (type == pmPackageConfExecParam::cTYPE_PARAM && !opt.empty()) {
    // No value is made up for a parameter the operation does not have.
    const pmPackageParamValue* found = values.lookup(param.getValue());
    if (found == nullptr) {
      lib.report(cb, "ErrorRetrievingVar", {param.getValue()});
      return cFailed;
    }
    value = found->getValueAPI();
  } else {
    value = param.getValue();
  }
  if (!opt.empty()) {
    args.plain("-" + opt);
    args.quoted(value);
  } else if (*param.getCmd()) {
    args.plain(param.getCmd());
  } else {
    args.quoted(value);
  }
  return 0;
}

unsigned runActions(taviPMLib& lib, const pmPackageConf::tExecSelection& actions,
                    const taviPMLib::tParamValues& values, const pmPackageConf& conf,
                    const pmPackageConf* entry, pmLibCallback* cb) {
  for (const pmPackageConfExec* action : actions) {
    unsigned rc = lib.execAction(values, conf, *action, cb, entry);
    if (rc != 0) return rc;
  }
  return 0;
}

// The actions a selector picks from one operation's list, run in order.
unsigned runSelected(taviPMLib& lib,
                     size_t (*select)(const pmPackageConf::tExecList&,
                                      pmPackageConf::tExecSelection&),
                     const pmPackageConf::tExecList& list, const taviPMLib::tParamValues& values,
                     const pmPackageConf& conf, pmLibCallback* cb,
                     const pmPackageConf* entry = nullptr) {
  pmPackageConf::tExecSelection actions;
  select(list, actions);
  return runActions(lib, actions, values, conf, entry, cb);
}

}  // namespace

unsigned taviPMLib::notStarted(pmLibCallback* cb, const pmPackageConfExec& action,
                               const std::string& program, const std::string& arguments,
                               int startError) {
  TAVI_TRACE(trc, "taviPMLib", "notStarted");
  const unsigned error = static_cast<unsigned>(startError);
  // A script whose interpreter is missing fails as if the script were.
  const std::string interpreter = error == ENOENT ? missingInterpreter(program) : "";
  const std::string why = interpreter.empty()
                              ? "error " + pmOsErrorText(error)
                              : "its interpreter " + interpreter + " does not exist";
  if (action.is2Ignore(error)) {
    report(cb, "IgnoreStartFailure", {program, why});
    return 0;
  }
  if (interpreter.empty()) {
    report(cb, "ErrorExecutingFile", {pmOsErrorText(error), program, arguments});
  } else {
    report(cb, "ErrorInterpreterMissing", {program, interpreter});
  }
  trc << trace::error << "Error " << error << " starting " << program << " " << arguments;
  trc.insertEndSection();
  return error;
}

unsigned taviPMLib::execAction(const tParamValues& values, const pmPackageConf& conf,
                               const pmPackageConfExec& action, pmLibCallback* cb,
                               const pmPackageConf* entry) {
  TAVI_TRACE(trc, "taviPMLib", "execAction");
  const std::string text = action.getLanguTexts().getText("eng");
  report(cb, "PackageStep", {text});

  std::string folder;
  if (*action.getDir()) {
    unsigned rc = evalInstallDir(values, conf, action.getDir(), folder, cb);
    if (rc != 0) return rc;
  } else {
    folder = programFolder();
  }
  std::string program;
  tavi::pal::fileadmin::appendPath(folder.c_str(), action.getExecFile(), program);

  actionArgs args;
  for (size_t i = 0; i < action.size(); ++i) {
    unsigned rc = addPiece(*this, values, conf, *action.get(i), args, cb);
    if (rc != 0) return rc;
  }

  if (ownProgramMissing(*this, values, conf, entry, program)) {
    // An action without a text is named by its program's file name.
    report(cb, "WarnActionProgramMissing",
           {text.empty() ? std::string(action.getExecFile()) : text, program});
    trc << trace::warn << "Own program " << program << " of action " << text
        << " is missing; passed over";
    trc.insertEndSection();
    return 0;
  }

  // A program the child cannot run is reported as not started, with the
  // reason; its error number is judged like an exit value, so a package
  // may tolerate an optional tool that is absent. A signal is judged by
  // its number. Only a failure to fork or wait leaves no value the child
  // gave.
  unsigned code = 0;
  int startError = 0;
  uint32_t stopped = 0;
  bool signalled = false;
  try {
    tavi::pal::ipc::Process child;
    child.setCloseOtherDescriptors(true);  // none of the caller's files
    // Ctrl-C at the terminal goes to the caller, who decides whether the
    // action and all it started end; the action runs on meanwhile.
    child.setInterruptible(true);
    child.createSuspended(program.c_str(), args.words);
    startError = child.getStartError();
    code = static_cast<unsigned>(child.waitForExit(
        [&] {
          signalled = true;
          stopped = reportVerbose(cb, "ActionRunning", {program}, PMLIB_FIELD_ACTION_RUNNING);
          return stopped != 0;
        },
        cEndGraceMs));
    // A Ctrl-C that came only as the action ended is asked about the same way.
    signalled = signalled || child.signalAtEnd();
    if (child.endedBySignal()) {
      trc << trace::warn << "Signal " << code << " ended " << program;
      trc.insertEndSection();
    }
  } catch (const palException& e) {
    const unsigned error = e.osError != 0 ? e.osError : cFailed;
    report(cb, "ErrorExecutingFile", {pmFailureText(e), program, args.text});
    trc << trace::error << "Error " << error << " executing " << program << " " << args.text;
    trc.insertEndSection();
    return error;
  }
  if (stopped != 0) {
    report(cb, "ErrorActionStopped", {program});
    trc << trace::error << "Action " << program << " ended: the operation was interrupted";
    trc.insertEndSection();
    return stopped;
  }
  if (signalled) {
    // The caller let the action run to its end; now it may stop here.
    const unsigned answer = reportVerbose(cb, "ActionEnded", {program}, PMLIB_FIELD_ACTION_ENDED);
    if (answer != 0) {
      trc << trace::error << "Operation interrupted after " << program << " ended";
      trc.insertEndSection();
      return answer;
    }
  }
  if (startError != 0) return notStarted(cb, action, program, args.text, startError);
  if (code == 0) return 0;
  if (action.is2Ignore(code)) {
    report(cb, "IgnoreErroronousExecution", {code});
    return 0;
  }
  report(cb, "ErroronousExecution", {code, program, args.text});
  trc << trace::error << "Exit code " << code << " from " << program << " " << args.text;
  trc.insertEndSection();
  return code;
}

unsigned taviPMLib::installExecAfterCopy(const tParamValues& values, const pmPackageConf& conf,
                                         pmLibCallback* cb) {
  TAVI_TRACE(trc, "taviPMLib", "installExecAfterCopy");
  return runSelected(*this, &pmPackageConf::getPostCopyExecs, conf.getInstallExecs(), values, conf, cb);
}

unsigned taviPMLib::installExecAfterFinalization(const tParamValues& values,
                                                 const pmPackageConf& conf, pmLibCallback* cb) {
  TAVI_TRACE(trc, "taviPMLib", "installExecAfterFinalization");
  return runSelected(*this, &pmPackageConf::getFinalizationExecs, conf.getInstallExecs(), values, conf, cb);
}

unsigned taviPMLib::updateExecBeforeCopy(const tParamValues& values, const pmPackageConf& conf,
                                         pmLibCallback* cb, const pmPackageConf* entry) {
  TAVI_TRACE(trc, "taviPMLib", "updateExecBeforeCopy");
  return runSelected(*this, &pmPackageConf::getBeforeCopyExecs, conf.getUpdateExecs(),
                     values, conf, cb, entry);
}

unsigned taviPMLib::updateExecAfterCopy(const tParamValues& values, const pmPackageConf& conf,
                                        pmLibCallback* cb, const pmPackageConf* entry) {
  TAVI_TRACE(trc, "taviPMLib", "updateExecAfterCopy");
  return runSelected(*this, &pmPackageConf::getPostCopyExecs, conf.getUpdateExecs(),
                     values, conf, cb, entry);
}

unsigned taviPMLib::updateExecAfterFinalization(const tParamValues& values,
                                                const pmPackageConf& conf, pmLibCallback* cb,
                                                const pmPackageConf* entry) {
  TAVI_TRACE(trc, "taviPMLib", "updateExecAfterFinalization");
  return runSelected(*this, &pmPackageConf::getFinalizationExecs, conf.getUpdateExecs(),
                     values, conf, cb, entry);
}

unsigned taviPMLib::repairExecBeforeCopy(const tParamValues& values, const pmPackageConf& conf,
                                         pmLibCallback* cb, const pmPackageConf* entry) {
  TAVI_TRACE(trc, "taviPMLib", "repairExecBeforeCopy");
  return runSelected(*this, &pmPackageConf::getBeforeCopyExecs, conf.getRepairExecs(),
                     values, conf, cb, entry);
}

unsigned taviPMLib::repairExecAfterCopy(const tParamValues& values, const pmPackageConf& conf,
                                        pmLibCallback* cb, const pmPackageConf* entry) {
  TAVI_TRACE(trc, "taviPMLib", "repairExecAfterCopy");
  return runSelected(*this, &pmPackageConf::getPostCopyExecs, conf.getRepairExecs(),
                     values, conf, cb, entry);
}

unsigned taviPMLib::repairExecAfterFinalization(const tParamValues& values,
                                                const pmPackageConf& conf, pmLibCallback* cb,
                                                const pmPackageConf* entry) {
  TAVI_TRACE(trc, "taviPMLib", "repairExecAfterFinalization");
  return runSelected(*this, &pmPackageConf::getFinalizationExecs, conf.getRepairExecs(),
                     values, conf, cb, entry);
}

unsigned taviPMLib::removeExecBeforeCopy(const tParamValues& values, const pmPackageConf& conf,
                                         pmLibCallback* cb) {
  TAVI_TRACE(trc, "taviPMLib", "removeExecBeforeCopy");
  return runSelected(*this, &pmPackageConf::getBeforeCopyExecs, conf.getRemoveExecs(), values, conf, cb);
}
