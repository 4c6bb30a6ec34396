/*
 * Turns a command line into one call of the package library and its result into a process exit
 * status. tavipmMain creates the client and lets evaluateArgs check the words and store a command
 * code; run then sets up tracing and dispatches through runCommand, or runCert for certificates,
 * under the signal handler. Each command method builds a callback wrapper on its stack and passes
 * its record to the library. The wrapper shares m_PendingSignal with process, which is how a
 * signal reaches a running operation. run depends on the parsed arguments and the code that
 * evaluateArgs leaves behind.
 */
#include "pmclient.h"

#include <errno.h>
#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "pal/trace.h"
#include "pal/tracewriter.h"
#include "pmcallback.h"
#include "tavipm/pmlib.h"
#include "trustedpath.h"

using tavi::pal::palException;

const char* const pmClient::s_pszCmdHelp = "help";
const char* const pmClient::s_pszCmdSelfInit = "self-init";
const char* const pmClient::s_pszCmdSelfRepair = "self-repair";
const char* const pmClient::s_pszCmdSelfUpdate = "self-update";
const char* const pmClient::s_pszCmdInstall = "install";
const char* const pmClient::s_pszCmdUpdate = "update";
const char* const pmClient::s_pszCmdPatch = "patch";
const char* const pmClient::s_pszCmdRemove = "remove";
const char* const pmClient::s_pszCmdRepair = "repair";
const char* const pmClient::s_pszCmdCreate = "create";
const char* const pmClient::s_pszCmdScan = "scan";
// The same text is also an option name below. The two do not clash: this one is compared with the
// value of CMD, the other is looked up as an option.
const char* const pmClient::s_pszCmdRepo = "repo";
const char* const pmClient::s_pszCmdList = "list";
const char* const pmClient::s_pszCmdAvail = "avail";
const char* const pmClient::s_pszCmdCert = "cert";
const char* const pmClient::s_pszCmdCertSelfSigned = "create_ss";
const char* const pmClient::s_pszCmdCertCA = "create_ca";
const char* const pmClient::s_pszCmdCertCert = "create_sc";
const char* const pmClient::s_pszCmdCertReq = "sign_req";
const char* const pmClient::s_pszCmdCertDHParms = "create_dhparams";
// Names under which the positional arguments are registered and looked up; the user types the
// values, not these names.
const char* const pmClient::s_pszCmdParamCommand = "CMD";
const char* const pmClient::s_pszCmd2ndParam = "P2";
const char* const pmClient::s_pszCmd3rdParam = "P3";
const char* const pmClient::s_pszCmd4thParam = "P4";
const char* const pmClient::s_pszCmd5thParam = "P5";
const char* const pmClient::s_pszCmd6thParam = "P6";
const char* const pmClient::s_pszCmdOptionRepository = "repo";
const char* const pmClient::s_pszCmdOptionRepositoryUser = "repousr";
const char* const pmClient::s_pszCmdOptionProxy = "proxy";
const char* const pmClient::s_pszCmdOptionDatabase = "db";
const char* const pmClient::s_pszCmdOptionConfig = "config";
const char* const pmClient::s_pszCmdOptionTrcFile = "trc";
const char* const pmClient::s_pszCmdOptionTrcLevel = "t";
const char* const pmClient::s_pszCertOptionCountry = "country";
const char* const pmClient::s_pszCertOptionState = "state";
const char* const pmClient::s_pszCertOptionCity = "city";
const char* const pmClient::s_pszCertOptionOrg = "org";
const char* const pmClient::s_pszCertOptionOrgUnit = "unit";
const char* const pmClient::s_pszCertOptionEmail = "email";
const char* const pmClient::s_pszCertOptionHost = "host";
const char* const pmClient::s_pszCertOptionDomain = "domain";
const char* const pmClient::s_pszCertOptionValidity = "validity";
const char* const pmClient::s_pszCertOptionCertFile = "certfile";

namespace {

// Returned by evaluateArgs when it shows help instead of starting a command, so even a plain help
// request ends with a nonzero exit status.
const uint32_t s_nRefused = 0xFFFFFFFFu;
const uint32_t s_nNoPrivileges = 13;
const int64_t s_nDefaultValidityDays = 3650;
const int64_t s_nSecondsPerDay = 86400;

// Ignores case, so "Install" matches "install". Neither text may be null.
bool same(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// An empty argument counts as missing here, whereas the P2 and P3 check in evaluateArgs tests for
// null alone.
bool given(const char* text) { return text != nullptr && *text != '\0'; }

// The library's operation table; the library owns it for the whole process.
const pmLibInterface* library() {
  void* table = nullptr;
  PMLIBDLL_QueryInterface(&table, 0);
  return static_cast<const pmLibInterface*>(table);
}

// The trace file's folder, reached by the trusted walk: root writes no
// trace through a folder or link that another user controls.
int openTraceFolder(const std::string& folder, std::string& refusal) {
  unsigned osError = 0;
  tavi::pal::fileadmin::fileDescriptor held;
  const pmPathTrust trust = openTrustedFolder(folder, osError, held);
  // A refused path is reported before osError is looked at: refusal gets the explanation and errno
  // a plain EPERM. An ordinary failure leaves refusal untouched and speaks through errno, so the
  // caller can tell the two apart.
  if (!trust.trusted()) {
    refusal = trust.path + " is " + trust.reason() + ", so another user could redirect it";
    errno = EPERM;
    return -1;
  }
  if (osError != 0) {
    errno = static_cast<int>(osError);
    return -1;
  }
  // The caller receives a bare descriptor and becomes its owner, so held has to give it up before
  // it goes out of scope.
  return held.release();
}

}  // namespace

// Reads the trace options from m_Args, so the arguments must have been parsed. openTraceFolder is
// handed over as the way to open the folder.
uint32_t pmClient::setupTrace(std::ostream& out) { return m_Trace.setup(m_Args, out, openTraceFolder); }

namespace tavi {
namespace pal {

// Reads a leading decimal number and ignores what follows: "30days" gives 30. Null, empty or
// non-numeric text and a value too large for long long set the stream's fail state and end in the
// exception.
long long TSTRToLong(const char* text) {
  std::istringstream in(text ? text : "");
  long long value = 0;
  in >> value;
  if (in.fail() || in.bad()) throw palException(cERR_CONVERSION);
  return value;
}

}  // namespace pal
}  // namespace tavi

int tavipmMain(int argc, const char** argv, const char** envp, std::ostream& out,
               std::istream& in) {
  TAVI_TRACE(trc, "tavipm", "taviMain");
  uint32_t result = 0;
  // Declared outside the try block because release and outputBroken are still needed after an
  // exception.
  pmClient client(out, in);
  try {
    result = client.evaluateArgs(argc, argv, envp);
    if (result == 0) result = client.run();
  } catch (const palException& e) {
    out << "Programm terminated with pal exception: " << e.error << "OS Error: " << e.osError
        << std::endl;
    // An exception carrying error 0 would otherwise look like success.
    result = e.error != 0 ? static_cast<uint32_t>(e.error) : 1;
  } catch (...) {
    out << "Programm terminated with unknown exception: " << std::endl;
    result = 1;
  }
  // Runs after success and failure alike, and before the final flush decides on the status. The
  // destructor calls release once more, so it has to bear a second call.
  client.release();
  // A listing that never reached its reader is no success (full disk, closed pipe).
  if (result == 0 && !out.flush()) result = 1;
  // Whoever reads the status learns that the messages were lost, also
  // those of a failure, whose own code could mean anything.
  if (client.outputBroken()) return pmClient::s_nBrokenOutput;
  // Reached when no broken pipe was recorded; that case has its own status and overrides the
  // result, even a success.
  return pmClient::exitStatus(result);
}

// The stream is recognised by its address. With an input other than std::cin, m_Console stays null
// and the callback wrapper reads its answers from m_In instead.
pmClient::pmClient(std::ostream& out, std::istream& in) : m_Out(&out), m_In(&in) {
  // The program's own input is read from its descriptor, so that a signal
  // can end the wait for an answer.
  if (&in == &std::cin) m_Console.reset(new consoleInput(STDIN_FILENO));
  // The pieces join to "LIN64x86V0R8B4057".
  std::ostringstream version;
  version << "LIN" << "64x86" << "V" << 0 << "R" << 8 << "B" << 4057;
  m_Version = version.str();
}

pmClient::~pmClient() { release(); }

// Must run before parseArgs, which is given no other description of the names. The positional
// names are registered in the order in which the words are expected: the command first, then P2 to
// P6.
void pmClient::initArgs() {
  for (const char* name : {s_pszCmdParamCommand, s_pszCmd2ndParam, s_pszCmd3rdParam,
                           s_pszCmd4thParam, s_pszCmd5thParam, s_pszCmd6thParam})
    m_Args.registerParameter(name);
  for (const char* name :
       {s_pszCmdOptionRepository, s_pszCmdOptionRepositoryUser, s_pszCmdOptionProxy,
        s_pszCmdOptionDatabase, s_pszCmdOptionConfig, s_pszCmdOptionTrcFile,
        s_pszCmdOptionTrcLevel, s_pszCertOptionCountry, s_pszCertOptionState,
        s_pszCertOptionCity, s_pszCertOptionOrg, s_pszCertOptionOrgUnit, s_pszCertOptionEmail,
        s_pszCertOptionHost, s_pszCertOptionDomain, s_pszCertOptionValidity,
        s_pszCertOptionCertFile})
    m_Args.registerOption(name, true);
}

// The texts each cert sub-command cannot do without; false for an unknown one.
bool pmClient::certArgsComplete(const char* sub) const {
  // The check for a known word is needed because certArgsMissing returns an empty text both for a
  // complete sub-command and for an unknown one.
  const bool known = same(sub, s_pszCmdCertSelfSigned) || same(sub, s_pszCmdCertCA) ||
                     same(sub, s_pszCmdCertCert) || same(sub, s_pszCmdCertReq) ||
                     same(sub, s_pszCmdCertDHParms);
  return known && certArgsMissing(sub).empty();
}

// Builds one line with the full syntax and the absent texts, or an empty string when none is
// absent. For create_sc with just BASE given it returns "cert create_sc BASE CACERT CAKEY: CACERT
// and CAKEY are missing." The word sub must not be null.
std::string pmClient::certArgsMissing(const char* sub) const {
  struct tText {
    const char* name;
    const char* value;
  };
  std::vector<tText> texts;
  const char* p3 = param(s_pszCmd3rdParam);
  const char* p4 = param(s_pszCmd4thParam);
  const char* p5 = param(s_pszCmd5thParam);
  // Each branch lists the texts in the order of the command line, since the same list produces the
  // syntax. An unknown word matches no branch and leaves the list empty.
  if (same(sub, s_pszCmdCertSelfSigned) || same(sub, s_pszCmdCertCA))
    texts = {{"DIR", p3}, {"-org ORG", option(s_pszCertOptionOrg)}};
  else if (same(sub, s_pszCmdCertCert))
    texts = {{"BASE", p3}, {"CACERT", p4}, {"CAKEY", p5}};
  else if (same(sub, s_pszCmdCertReq))
    texts = {{"CERTFILE", p3}, {"CACERT", p4}, {"CAKEY", p5},
             {"REQUEST", param(s_pszCmd6thParam)}};
  else if (same(sub, s_pszCmdCertDHParms))
    texts = {{"DIR", p3}};
  std::string syntax, missing;
  size_t count = 0, shown = 0;
  // Counted in a pass of its own, because the separators below depend on knowing which missing
  // text is the last.
  for (const tText& t : texts) count += given(t.value) ? 0 : 1;
  for (const tText& t : texts) {
    // Added before the test, so that the syntax shows the given texts as well.
    syntax += std::string(" ") + t.name;
    if (given(t.value)) continue;
    ++shown;
    // "-org ORG" is missing as "-org".
    const std::string name(t.name, std::strcspn(t.name, " "));
    // The first missing name gets no separator, the last one " and ", those between a comma: with
    // three missing, "BASE, CACERT and CAKEY". Testing for the first name first keeps a single one
    // free of " and ".
    missing += (shown == 1 ? "" : shown == count ? " and " : ", ") + name;
  }
  if (count == 0) return "";
  return std::string(s_pszCmdCert) + " " + sub + syntax + ": " + missing +
         (count == 1 ? " is missing." : " are missing.");
}

// Returns 0 just when m_Command holds a command whose required words are present, which is what
// run relies on. On the other paths something has been printed for the user and nothing should be
// run.
uint32_t pmClient::evaluateArgs(int argc, const char** argv, const char** envp) {
  TAVI_TRACE(trc, "pmClient", "evaluateArgs");
  initArgs();
  m_Argc = argc;
  m_Argv = argv;
  m_Envp = envp;
  try {
    m_Args.parseArgs(argc, argv, false, true);
  } catch (const palException& e) {
    return tavi::pal::util::printParseError(*m_Out, e);
  }
  // A process can be started with no arguments at all, so argv[0] is read after checking that it
  // exists.
  const char* program = argc > 0 && argv != nullptr ? argv[0] : nullptr;
  const char* cmd = param(s_pszCmdParamCommand);
  const char* p2 = param(s_pszCmd2ndParam);
  const char* p3 = param(s_pszCmd3rdParam);
  if (cmd == nullptr) {
    helpOnCmd(*m_Out, program, nullptr);
    return s_nRefused;
  }
  // Handled ahead of the table because it starts no operation; P2 may name the command to explain
  // and is null for general help.
  if (same(cmd, s_pszCmdHelp)) {
    helpOnCmd(*m_Out, program, p2);
    return s_nRefused;
  }
  struct tCommand {
    const char* word;
    uint32_t code;
    int mandatory;  // how many of P2, P3 must be present
  };
  // Rows pair a word with its code and the number of required words after it. "install NAME" is
  // enough because the version in P3 is optional, while "scan DIR" without P3 gets help. For cert
  // the count covers the sub-command alone; its further words are checked separately. Words needed
  // beyond P3 are not expressed here.
  static const tCommand s_Commands[] = {
      {s_pszCmdSelfInit, cCmdSelfInit, 0}, {s_pszCmdSelfRepair, cCmdSelfRepair, 0},
      {s_pszCmdSelfUpdate, cCmdSelfUpdate, 0}, {s_pszCmdInstall, cCmdInstall, 1},
      {s_pszCmdUpdate, cCmdUpdate, 1},     {s_pszCmdPatch, cCmdPatch, 1},
      {s_pszCmdRemove, cCmdRemove, 1},     {s_pszCmdRepair, cCmdRepair, 1},
      {s_pszCmdCreate, cCmdCreate, 2},     {s_pszCmdScan, cCmdScan, 2},
      {s_pszCmdRepo, cCmdRepo, 1},         {s_pszCmdList, cCmdList, 0},
      {s_pszCmdAvail, cCmdAvail, 0},       {s_pszCmdCert, cCmdCert, 1}};
  for (const tCommand& c : s_Commands) {
    if (!same(cmd, c.word)) continue;
    // Each half passes at once when the count does not reach it: with 1, P2 must be present and P3
    // is not looked at.
    bool ready = (c.mandatory < 1 || p2 != nullptr) && (c.mandatory < 2 || p3 != nullptr);
    // The test of ready comes first because the cert checks compare P2 as text and cannot take
    // null.
    if (ready && c.code == cCmdCert) {
      ready = certArgsComplete(p2);
      // Which of its texts a known sub-command lacks, before its help.
      const std::string missing = certArgsMissing(p2);
      if (!missing.empty()) *m_Out << missing << std::endl;
    }
    if (!ready) {
      helpOnCmd(*m_Out, program, cmd);
      return s_nRefused;
    }
    // Stored after the last check, so a refused command leaves the member unchanged.
    m_Command = c.code;
    return 0;
  }
  *m_Out << "Command " << cmd << " unknown!" << std::endl << std::endl;
  helpOnCmd(*m_Out, program, nullptr);
  return s_nRefused;
}

// Tracing comes first, and a failure there returns its code before any command starts. The command
// then runs inside runWithSignalHandler with this object as the handler, so that process can
// record signals while the library works.
uint32_t pmClient::run() {
  TAVI_TRACE(trc, "pmClient", "run");
  const uint32_t rc = setupTrace(*m_Out);
  if (rc != 0) return rc;
  return tavi::pal::sigmgr::runWithSignalHandler(this, *m_Out, [this] { return runCommand(); });
}

uint32_t pmClient::runCommand() {
  // The range test leans on the numeric order of the command codes: a new code placed between
  // these two ends would require root as well. cCmdRepair is tested by itself. The remaining
  // commands, such as create, list and cert, go on without this check.
  const bool needsRoot = (m_Command >= cCmdSelfInit && m_Command <= cCmdRemove) ||
                         m_Command == cCmdRepair;
  // The effective user decides, which is also the one the system checks for file access.
  if (needsRoot && geteuid() != 0) {
    *m_Out << "The program requires administrator privileges to execute this action!"
           << std::endl;
    return s_nNoPrivileges;
  }
  // Fetched once for all commands; the meaning of a position depends on the command, so P3 is a
  // version for install but a target folder for create.
  const char* p2 = param(s_pszCmd2ndParam);
  const char* p3 = param(s_pszCmd3rdParam);
  const char* p4 = param(s_pszCmd4thParam);
  const char* p5 = param(s_pszCmd5thParam);
  const char* config = option(s_pszCmdOptionConfig);
  const char* repo = option(s_pszCmdOptionRepository);
  const char* repoUser = option(s_pszCmdOptionRepositoryUser);
  const char* proxy = option(s_pszCmdOptionProxy);
  const char* db = option(s_pszCmdOptionDatabase);
  switch (m_Command) {
    // The three words share one operation, and the library is not told which was typed.
    case cCmdSelfInit:
    case cCmdSelfRepair:
    case cCmdSelfUpdate:
      return selfInit(db);
    case cCmdInstall:
      return installPackage(p2, p3, config, repo, repoUser, proxy, db);
    case cCmdUpdate:
      return updatePackage(p2, p3, config, repo, repoUser, proxy, db);
    case cCmdPatch:
      return patchPackage(p2, p3, config, repo, repoUser, proxy, db);
    case cCmdRemove:
      return removePackage(p2, config, db);
    case cCmdCreate:
      // On the command line the target folder (P3) comes before the source folder (P4), but
      // createPackage takes the source first, hence the swapped order.
      return createPackage(p2, p4, p3, p5);
    case cCmdScan:
      return scanFiles(p2, p3);
    case cCmdRepo:
      return scanRepo(p2);
    case cCmdRepair:
      return repairPackage(p2, config, repo, repoUser, proxy, db);
    case cCmdList:
      return listInstalled(p2, db);
    case cCmdAvail:
      return listAvailable(p2, config, repo, repoUser, proxy);
    case cCmdCert:
      return runCert();
    default:
      return 0;
  }
}

// Picks the certificate operation by the word in P2. evaluateArgs has already checked the texts
// each one needs; the subject options are passed on as they were given.
uint32_t pmClient::runCert() {
  const char* sub = param(s_pszCmd2ndParam);
  if (sub == nullptr) return 0;
  // P3 is called dir throughout, but certArgsMissing names it by its role: DIR for most
  // sub-commands, BASE for create_sc and CERTFILE for sign_req.
  const char* dir = param(s_pszCmd3rdParam);
  const char* p4 = param(s_pszCmd4thParam);
  const char* p5 = param(s_pszCmd5thParam);
  // Converted here once, so the create methods below receive seconds, not days.
  const int64_t validity = validitySeconds(option(s_pszCertOptionValidity));
  const char* country = option(s_pszCertOptionCountry);
  const char* state = option(s_pszCertOptionState);
  const char* city = option(s_pszCertOptionCity);
  const char* org = option(s_pszCertOptionOrg);
  const char* unit = option(s_pszCertOptionOrgUnit);
  const char* email = option(s_pszCertOptionEmail);
  const char* host = option(s_pszCertOptionHost);
  const char* domain = option(s_pszCertOptionDomain);
  if (same(sub, s_pszCmdCertSelfSigned))
    return createSSCerts(dir, option(s_pszCertOptionCertFile), country, state, city, org, unit,
                         email, host, domain, validity);
  if (same(sub, s_pszCmdCertCA))
    return createCACert(dir, country, state, city, org, unit, email, validity);
  if (same(sub, s_pszCmdCertCert))
    return createCertByCA(dir, p4, p5, country, state, city, org, unit, email, host, domain,
                          validity);
  if (same(sub, s_pszCmdCertReq))
    return createCertByCAReq(dir, p4, p5, param(s_pszCmd6thParam), validity);
  if (same(sub, s_pszCmdCertDHParms)) return createDHParamFiles(dir);
  return 0;
}

// Converts days to seconds: "30" gives 2592000. A missing or unreadable text falls back to 3650
// days, which is 315360000 seconds, without telling the user.
int64_t pmClient::validitySeconds(const char* daysText) {
  int64_t days = s_nDefaultValidityDays;
  if (daysText != nullptr) {
    try {
      days = tavi::pal::TSTRToLong(daysText);
    } catch (const palException&) {
      days = s_nDefaultValidityDays;
    }
  }
  int64_t seconds = 0;
  // The builtin reports a product that does not fit in 64 bits, which happens above
  // 106751991167300 days. The wrapped value is then replaced by the default period.
  if (__builtin_mul_overflow(days, s_nSecondsPerDay, &seconds))
    seconds = s_nDefaultValidityDays * s_nSecondsPerDay;
  return seconds;
}

// A process status keeps 8 bits, so a result of 256 would read as success; its low byte is 0 and
// it becomes 1. A low byte equal to s_nBrokenOutput becomes 1 too, which reserves that status for
// lost output.
int pmClient::exitStatus(uint32_t result) {
  if (result == 0) return 0;
  const int low = static_cast<int>(result & 0xFFu);
  return low != 0 && low != s_nBrokenOutput ? low : 1;
}

int pmClient::release() {
  // Asked before the release, since afterwards the writer may no longer tell whether a file was in
  // use.
  const bool toFile = m_Trace.writer() != nullptr;
  m_Trace.release();
  // Records asked for in a file must not spill onto the console (our output)
  // once the file is closed, as those of the process's exit would.
  if (toFile) tavi::pal::trace::TraceWriterMgr::getTraceWriterMgr()->m_Mask = 0;
  return 0;
}

// Called by the signal manager for a caught signal. It just stores into atomics and prints
// nothing, because a signal can arrive in the middle of other output; questions and messages are
// left to the callback wrapper. The return value tells whether the signal was recorded as pending.
bool pmClient::process(tavi::pal::signal::eSignal sig) {
  switch (static_cast<int32_t>(sig)) {
    case tavi::pal::signal::cSigPipe:
      // Not pending: the operation goes on as before; only the status tells.
      m_OutputBroken.store(true);
      return false;
    case tavi::pal::signal::cSigInt:
    case tavi::pal::signal::cSigQuit:
    case tavi::pal::signal::cSigTerm:
    // The same value is part of the callback wrapper's stop mask, so it stops an operation without
    // a question, as cSigQuit does.
    case 16:
      // Replaces an earlier value rather than adding to it. The wrapper relies on this when it
      // compares the whole value with cSigInt to decide whether to ask the user.
      m_PendingSignal.store(sig);
      return true;
    default:
      return false;
  }
}

// ---- commands: one library slot each ----------------------------------------------

uint32_t pmClient::selfInit(const char* db) {
  TAVI_TRACE(trc, "pmClient", "selfInit");
  // The library works with the address of this object's record, so it must live until the call
  // returns. A new wrapper starts without a confirmed interrupt; the pending signal and console
  // are shared with the client.
  pmClientCallbackWrapper cb(m_PendingSignal, *m_Out, *m_In, m_Console.get());
  return library()->selfInit(db, cb.record());
}

uint32_t pmClient::installPackage(const char* name, const char* version, const char* config,
                                  const char* repo, const char* repoUser, const char* proxy,
                                  const char* db) {
  TAVI_TRACE(trc, "pmClient", "installPackage");
  pmClientCallbackWrapper cb(m_PendingSignal, *m_Out, *m_In, m_Console.get());
  // The library's result is returned unchanged and reaches tavipmMain, where exitStatus reduces
  // it. The same holds for the other commands.
  return library()->install(name, version, config, repo, repoUser, proxy, db, cb.record());
}

uint32_t pmClient::updatePackage(const char* name, const char* version, const char* config,
                                 const char* repo, const char* repoUser, const char* proxy,
                                 const char* db) {
  TAVI_TRACE(trc, "pmClient", "updatePackage");
  pmClientCallbackWrapper cb(m_PendingSignal, *m_Out, *m_In, m_Console.get());
  return library()->update(name, version, config, repo, repoUser, proxy, db, cb.record());
}

uint32_t pmClient::patchPackage(const char* name, const char* version, const char* config,
                                const char* repo, const char* repoUser, const char* proxy,
                                const char* db) {
  TAVI_TRACE(trc, "pmClient", "patchPackage");
  pmClientCallbackWrapper cb(m_PendingSignal, *m_Out, *m_In, m_Console.get());
  return library()->patch(name, version, config, repo, repoUser, proxy, db, cb.record());
}

// Takes no version, unlike install, update and patch; a P3 typed with repair is ignored.
uint32_t pmClient::repairPackage(const char* name, const char* config, const char* repo,
                                 const char* repoUser, const char* proxy, const char* db) {
  TAVI_TRACE(trc, "pmClient", "repairPackage");
  pmClientCallbackWrapper cb(m_PendingSignal, *m_Out, *m_In, m_Console.get());
  return library()->repair(name, config, repo, repoUser, proxy, db, cb.record());
}

// Needs no repository or proxy, so those options have no effect on a removal.
uint32_t pmClient::removePackage(const char* name, const char* config, const char* db) {
  TAVI_TRACE(trc, "pmClient", "removePackage");
  pmClientCallbackWrapper cb(m_PendingSignal, *m_Out, *m_In, m_Console.get());
  return library()->remove(name, config, db, cb.record());
}

// P4 and P5 are not checked by evaluateArgs, so sourceDir and buildDir can arrive here without
// having been given.
uint32_t pmClient::createPackage(const char* confFile, const char* sourceDir,
                                 const char* targetDir, const char* buildDir) {
  TAVI_TRACE(trc, "pmClient", "createPackage");
  pmClientCallbackWrapper cb(m_PendingSignal, *m_Out, *m_In, m_Console.get());
  return library()->create(confFile, sourceDir, targetDir, buildDir, cb.record());
}

uint32_t pmClient::scanFiles(const char* sourceDir, const char* confFile) {
  TAVI_TRACE(trc, "pmClient", "scanFiles");
  pmClientCallbackWrapper cb(m_PendingSignal, *m_Out, *m_In, m_Console.get());
  return library()->scanFiles(sourceDir, confFile, cb.record());
}

uint32_t pmClient::scanRepo(const char* repoDir) {
  TAVI_TRACE(trc, "pmClient", "scanRepo");
  pmClientCallbackWrapper cb(m_PendingSignal, *m_Out, *m_In, m_Console.get());
  return library()->scanRepo(repoDir, cb.record());
}

// The pattern is optional: list needs no further word.
uint32_t pmClient::listInstalled(const char* pattern, const char* db) {
  TAVI_TRACE(trc, "pmClient", "listInstalled");
  pmClientCallbackWrapper cb(m_PendingSignal, *m_Out, *m_In, m_Console.get());
  return library()->listInstalled(pattern, db, cb.record());
}

// Takes the repository settings but no database, the reverse of listInstalled.
uint32_t pmClient::listAvailable(const char* pattern, const char* config, const char* repo,
                                 const char* repoUser, const char* proxy) {
  TAVI_TRACE(trc, "pmClient", "listAvailable");
  pmClientCallbackWrapper cb(m_PendingSignal, *m_Out, *m_In, m_Console.get());
  return library()->listAvailable(pattern, config, repo, repoUser, proxy, cb.record());
}

uint32_t pmClient::createDHParamFiles(const char* dir) {
  TAVI_TRACE(trc, "pmClient", "createDHParamFiles");
  pmClientCallbackWrapper cb(m_PendingSignal, *m_Out, *m_In, m_Console.get());
  return library()->createDHParamFiles(dir, cb.record());
}

// The one certificate operation that is given the certfile option. evaluateArgs has made sure that
// dir and org are not empty; validity is in seconds.
uint32_t pmClient::createSSCerts(const char* dir, const char* certFile, const char* country,
                                 const char* state, const char* city, const char* org,
                                 const char* unit, const char* email, const char* host,
                                 const char* domain, int64_t validity) {
  TAVI_TRACE(trc, "pmClient", "createSSCerts");
  pmClientCallbackWrapper cb(m_PendingSignal, *m_Out, *m_In, m_Console.get());
  return library()->createSSCert(dir, certFile, country, state, city, org, unit, email, host,
                                 domain, validity, cb.record());
}

// Host, domain and certfile are not parameters here, so those options are ignored for create_ca.
uint32_t pmClient::createCACert(const char* dir, const char* country, const char* state,
                                const char* city, const char* org, const char* unit,
                                const char* email, int64_t validity) {
  TAVI_TRACE(trc, "pmClient", "createCACert");
  pmClientCallbackWrapper cb(m_PendingSignal, *m_Out, *m_In, m_Console.get());
  return library()->createCACert(dir, country, state, city, org, unit, email, validity,
                                 cb.record());
}

// The CA certificate and key come from P4 and P5, directly after the BASE text in dir.
uint32_t pmClient::createCertByCA(const char* dir, const char* caCert, const char* caKey,
                                  const char* country, const char* state, const char* city,
                                  const char* org, const char* unit, const char* email,
                                  const char* host, const char* domain, int64_t validity) {
  TAVI_TRACE(trc, "pmClient", "createCertByCA");
  pmClientCallbackWrapper cb(m_PendingSignal, *m_Out, *m_In, m_Console.get());
  return library()->createCertByCA(dir, caCert, caKey, country, state, city, org, unit, email,
                                   host, domain, validity, cb.record());
}

// Takes the request from P6 and none of the subject options: -org or -host typed with sign_req is
// not passed on. Here dir carries the CERTFILE text.
uint32_t pmClient::createCertByCAReq(const char* dir, const char* caCert, const char* caKey,
                                     const char* request, int64_t validity) {
  TAVI_TRACE(trc, "pmClient", "createCertByCAReq");
  pmClientCallbackWrapper cb(m_PendingSignal, *m_Out, *m_In, m_Console.get());
  return library()->createCertByCAReq(dir, caCert, caKey, request, validity, cb.record());
}
