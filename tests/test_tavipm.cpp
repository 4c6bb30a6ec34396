// The package manager client: the built program driven as a user would
// (help texts, argument errors, privileges, trace, dialogues), and the client
// code driven in this process against the library's own operation table.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grp.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "callbackrequest.h"
#include "pal/sigmgr.h"
#include "pmcallback.h"
#include "pmclient.h"
#include "tavipmlib.h"
#include "testutil.h"

using tavitest::readFile;
using tavitest::TempDir;
using tavitest::writeFile;

namespace {

// TAVI_BIN_DIR and TAVI_SOURCE_DIR are macros that expand to string literals, so the compiler
// joins them with the text beside them. The tests therefore run the binary and read the golden
// files at fixed absolute or build-relative paths, whatever the shell's PATH holds.
const std::string kProgram = TAVI_BIN_DIR "/tavipm";
const std::string kGolden = TAVI_SOURCE_DIR "/tests/data/tavipm_help/";
const uid_t kNobody = 65534;
// The value (uid_t)-1 marks "do not change the user". It cannot clash with a real account, because
// the set*id calls reserve it.
const uid_t kSameUser = static_cast<uid_t>(-1);

// The program as a child process: input through a pipe, output (standard
// output and error together) read back, signals sent while it runs.
class Child {
 public:
  // Forks and runs the program with two pipes, one for its input and one that takes both standard
  // output and standard error. The child reports its own setup failures through exit statuses: 120
  // when the user could not be changed, 121 when execv failed. A test that sees one of these has
  // not run the program at all.
  explicit Child(const std::vector<std::string>& args, uid_t uid = kSameUser,
                 const std::string& program = kProgram) {
    ::signal(SIGPIPE, SIG_IGN);  // a child that ends early must not end the test
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) std::abort();
    m_Pid = fork();
    if (m_Pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(out[1], 2);
      // After dup2 the original descriptors must go. If the child kept in[1], it would hold a
      // writer on its own input and would never see the end of it when the parent closes its side.
      close(in[0]), close(in[1]), close(out[0]), close(out[1]);
      // The order matters: the supplementary groups and the group are dropped while the process is
      // still privileged, and the user last, since after setuid neither group call would be
      // permitted.
      if (uid != kSameUser && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0))
        _exit(120);
      // The pointers borrow the strings of args and program, which live until execv replaces the
      // process image. The const_cast only satisfies execv's signature. The closing null pointer
      // marks the end of the list.
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(program.c_str()));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      // Reached only when execv fails. _exit skips the exit handlers and the flushing of stdio
      // buffers copied from the test process, which would otherwise run or print a second time.
      _exit(121);
    }
    // The parent gives up the child's ends. As long as it held out[1] open, reading m_Out would
    // never reach the end of the output and wait() would block for good.
    close(in[0]);
    close(out[1]);
    m_In = in[1];
    m_Out = out[0];
  }
  // Cleans up when a test leaves early, for instance through a failed ASSERT. The check m_Pid > 0
  // skips a child that wait() has already collected and a failed fork; both leave -1, and kill
  // with -1 would address every process the test may signal.
  ~Child() {
    if (m_Pid > 0) {
      kill(m_Pid, SIGKILL);
      wait();
    }
  }

  // A failed ASSERT leaves only this method, not the calling test. With SIGPIPE ignored, writing
  // to a child that has closed its input returns -1 and fails here instead of ending the test
  // program. An empty text must write exactly 0 bytes.
  void write(const std::string& text) {
    ASSERT_EQ(::write(m_In, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // May be called repeatedly: m_In becomes -1 after the first close, so wait() can call it again
  // without closing a descriptor number that has been reused meanwhile.
  void closeInput() {
    if (m_In >= 0) close(m_In);
    m_In = -1;
  }
  // To be called before wait(), which resets m_Pid to -1.
  void signal(int sig) { kill(m_Pid, sig); }
  pid_t pid() const { return m_Pid; }

  // Reads output until done(out) holds; false after the time-out or at its end.
  bool waitUntil(const std::function<bool(const std::string&)>& done, int timeoutMs = 60000) {
    // The deadline is fixed once, on a clock that system time changes do not move. Output
    // trickling in does not extend the time-out.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is tested before any reading, so text that an earlier call already collected
    // in out is found without waiting for more.
    while (!done(out)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      // The remaining time is checked before it goes to poll, where a negative value would mean
      // waiting without limit.
      if (left.count() <= 0 || !readSome(static_cast<int>(left.count()))) return false;
    }
    return true;
  }
  // Searches everything read since the start of the child, so a text that appeared earlier
  // satisfies it at once. A test that needs a second occurrence uses waitUntil with a start
  // position instead.
  bool waitFor(const std::string& text, int timeoutMs = 60000) {
    return waitUntil([&](const std::string& o) { return o.find(text) != std::string::npos; },
                     timeoutMs);
  }

  // Ends the input, reads everything and returns the exit status (-1: killed by a signal).
  int wait() {
    // Closing the input first lets a child that waits for an answer see the end of input. The
    // output is then drained to its end before waitpid, because a child blocked on a full pipe
    // would never exit.
    closeInput();
    while (readSome(-1)) {
    }
    int rc = 0;
    waitpid(m_Pid, &rc, 0);
    // Marks the child as collected, so the destructor neither signals nor waits for a process
    // number that may already belong to another process.
    m_Pid = -1;
    close(m_Out);
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }

  // Grows with every read and is never cut, so a position found in it stays valid for later
  // searches.
  std::string out;

 private:
  // Appends at most 4096 bytes per call. False stands for a time-out, an error and the end of the
  // output alike; at the end poll reports the closed pipe as ready and read returns 0. A time-out
  // of -1 blocks until something happens.
  bool readSome(int timeoutMs) {
    pollfd p{m_Out, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char buf[4096];
    const ssize_t n = read(m_Out, buf, sizeof buf);
    if (n <= 0) return false;
    out.append(buf, static_cast<size_t>(n));
    return true;
  }

  pid_t m_Pid = -1;
  int m_In = -1;
  int m_Out = -1;
};

// What a finished run leaves: standard output and error as one text, and the exit status as wait()
// gives it, -1 for death by a signal.
struct Result {
  std::string out;
  int status;
};

// The built program as another user can run it: a copy, with the libraries
// beside it and the resource file, in a folder everyone may enter. The build
// itself may lie below a folder only its owner can enter (a 0700 home).
const std::string& programForOthers() {
  // Both statics are made at the first call and kept until the test program exits. folder is
  // declared first because the initialiser of program uses it, and reverse destruction keeps it
  // alive longer than the path that points into it.
  static TempDir folder;
  static const std::string program = [] {
    chmod(folder.path().c_str(), 0755);
    int status = -1;
    tavitest::run("cp '" TAVI_BIN_DIR "/tavipm' '" TAVI_BIN_DIR "/tavipmlib.ovures' '" TAVI_BIN_DIR
                  "'/lib*.so '" + folder.path() + "/'",
                  &status);
    // A failed copy yields an empty path, which is then kept for all later calls, since the
    // initialiser runs only once.
    return status == 0 ? folder / "tavipm" : std::string();
  }();
  return program;
}

// Runs the program; as another user, its copy for others.
Result tavipm(const std::vector<std::string>& args, const std::string& input = "",
              uid_t uid = kSameUser) {
  // The whole input is written before any output is read, which works because the inputs here are
  // a few short lines that fit into the pipe's buffer. c.wait() then closes the input, so a
  // program that asks for more answers than given meets the end of input.
  Child c(args, uid, uid == kSameUser ? kProgram : programForOthers());
  c.write(input);
  Result r;
  r.status = c.wait();
  r.out = c.out;
  return r;
}

// ---- the client in this process, against the library's own table ------------------

// Every call that reached a slot, as "slot(arg,arg,...)"; null shows as "-".
std::vector<std::string> g_Calls;
// The value record() returns while g_SlotAction is empty. A set action takes precedence and
// supplies the result itself.
uint32_t g_SlotResult = 0;
// Lets a test act as the library operation: it receives the client's callback record, so it can
// send reports, raise signals or throw in the middle of a command.
std::function<uint32_t(pmLibCallback*)> g_SlotAction;

// Keeps null and an empty string apart: null gives "-", while "" gives nothing between the commas.
// A literal "-" argument would look like null.
std::string show(const char* s) { return s ? s : "-"; }

// The call is noted before the action runs, so it is on the list even when the action throws.
uint32_t record(pmLibCallback* cb, const std::string& call) {
  g_Calls.push_back(call);
  return g_SlotAction ? g_SlotAction(cb) : g_SlotResult;
}

// Replaces every slot of the library's table with a recorder for the
// lifetime of the object: what the client passes is seen exactly.
class SlotSpy {
 public:
  // The table is patched in place because the client looks its slots up in this same table.
  // getInterface() hands it out as const, hence the cast.
  SlotSpy() : m_Table(const_cast<pmLibInterface*>(taviPMLib::getImpl()->getInterface())) {
    // A full copy of the table is taken before the first slot is replaced; it is what the
    // destructor puts back. The globals are reset next, so calls, results and actions of an
    // earlier test cannot leak into this one.
    m_Saved = *m_Table;
    g_Calls.clear();
    g_SlotResult = 0;
    g_SlotAction = nullptr;
    typedef const char* S;
    // The slots are plain function pointers, so the lambdas may capture nothing. This is why the
    // recorded calls and the prepared result live in globals and not in the object.
    m_Table->selfInit = [](S db, pmLibCallback* cb) { return record(cb, "selfInit(" + show(db) + ")"); };
    m_Table->install = [](S n, S v, S c, S r, S u, S p, S d, pmLibCallback* cb) {
      return record(cb, "install(" + show(n) + "," + show(v) + "," + show(c) + "," + show(r) + "," +
                            show(u) + "," + show(p) + "," + show(d) + ")");
    };
    m_Table->update = [](S n, S v, S c, S r, S u, S p, S d, pmLibCallback* cb) {
      return record(cb, "update(" + show(n) + "," + show(v) + "," + show(c) + "," + show(r) + "," +
                            show(u) + "," + show(p) + "," + show(d) + ")");
    };
    m_Table->patch = [](S n, S v, S c, S r, S u, S p, S d, pmLibCallback* cb) {
      return record(cb, "patch(" + show(n) + "," + show(v) + "," + show(c) + "," + show(r) + "," +
                            show(u) + "," + show(p) + "," + show(d) + ")");
    };
    m_Table->repair = [](S n, S c, S r, S u, S p, S d, pmLibCallback* cb) {
      return record(cb, "repair(" + show(n) + "," + show(c) + "," + show(r) + "," + show(u) + "," +
                            show(p) + "," + show(d) + ")");
    };
    m_Table->remove = [](S n, S c, S d, pmLibCallback* cb) {
      return record(cb, "remove(" + show(n) + "," + show(c) + "," + show(d) + ")");
    };
    // The slot takes the source before the target, while the command line names the target first:
    // "create c.pmconf /target /src" has to arrive as create(c.pmconf,/src,/target,-). Recording
    // in slot order makes a swap visible.
    m_Table->create = [](S conf, S src, S target, S build, pmLibCallback* cb) {
      return record(cb, "create(" + show(conf) + "," + show(src) + "," + show(target) + "," +
                            show(build) + ")");
    };
    m_Table->scanFiles = [](S src, S conf, pmLibCallback* cb) {
      return record(cb, "scanFiles(" + show(src) + "," + show(conf) + ")");
    };
    m_Table->scanRepo = [](S dir, pmLibCallback* cb) { return record(cb, "scanRepo(" + show(dir) + ")"); };
    m_Table->listInstalled = [](S pat, S db, pmLibCallback* cb) {
      return record(cb, "listInstalled(" + show(pat) + "," + show(db) + ")");
    };
    m_Table->listAvailable = [](S pat, S c, S r, S u, S p, pmLibCallback* cb) {
      return record(cb, "listAvailable(" + show(pat) + "," + show(c) + "," + show(r) + "," +
                            show(u) + "," + show(p) + ")");
    };
    m_Table->createDHParamFiles = [](S dir, pmLibCallback* cb) {
      return record(cb, "createDHParamFiles(" + show(dir) + ")");
    };
    // The last number is the validity in seconds, as the client has already converted it from
    // days, so 30 days show up as 2592000.
    m_Table->createSSCert = [](S dir, S file, S co, S st, S ci, S o, S un, S em, S h, S dom,
                               int64_t v, pmLibCallback* cb) {
      return record(cb, "createSSCert(" + show(dir) + "," + show(file) + "," + show(co) + "," +
                            show(st) + "," + show(ci) + "," + show(o) + "," + show(un) + "," +
                            show(em) + "," + show(h) + "," + show(dom) + "," + std::to_string(v) + ")");
    };
    m_Table->createCACert = [](S dir, S co, S st, S ci, S o, S un, S em, int64_t v, pmLibCallback* cb) {
      return record(cb, "createCACert(" + show(dir) + "," + show(co) + "," + show(st) + "," +
                            show(ci) + "," + show(o) + "," + show(un) + "," + show(em) + "," +
                            std::to_string(v) + ")");
    };
    m_Table->createCertByCA = [](S dir, S caCert, S caKey, S co, S st, S ci, S o, S un, S em, S h,
                                 S dom, int64_t v, pmLibCallback* cb) {
      return record(cb, "createCertByCA(" + show(dir) + "," + show(caCert) + "," + show(caKey) + "," +
                            show(co) + "," + show(st) + "," + show(ci) + "," + show(o) + "," +
                            show(un) + "," + show(em) + "," + show(h) + "," + show(dom) + "," +
                            std::to_string(v) + ")");
    };
    m_Table->createCertByCAReq = [](S dir, S caCert, S caKey, S req, int64_t v, pmLibCallback* cb) {
      return record(cb, "createCertByCAReq(" + show(dir) + "," + show(caCert) + "," + show(caKey) +
                            "," + show(req) + "," + std::to_string(v) + ")");
    };
  }
  // Restores the table on every way out of a test, a failed ASSERT or an exception included;
  // otherwise later tests would call recorders instead of the library. Dropping the action also
  // releases whatever its lambda captured.
  ~SlotSpy() {
    *m_Table = m_Saved;
    g_SlotAction = nullptr;
  }

 private:
  // Points into the library's live table and owns nothing; m_Saved holds the original slots by
  // value.
  pmLibInterface* m_Table;
  pmLibInterface m_Saved;
};

struct InProcess {
  std::string out;
  uint32_t result;
};

// One pass as main runs it: evaluate, run, release.
InProcess runClient(std::vector<const char*> args, const std::string& input = "") {
  // args is taken by value so that the program path can go in front as argv[0]. Positions in the
  // client's error messages therefore count from 1 for the first real argument.
  args.insert(args.begin(), "/usr/local/bin/tavipm");
  std::ostringstream out;
  std::istringstream in(input);
  pmClient client(out, in);
  InProcess r;
  r.result = client.evaluateArgs(static_cast<int>(args.size()), args.data(), nullptr);
  // A result other than 0 from evaluateArgs, be it help or an argument error, is the result of the
  // whole pass and no command runs. If run() throws, release() below is skipped and only the
  // client's destructor follows.
  if (r.result == 0) r.result = client.run();
  client.release();
  r.out = out.str();
  return r;
}

// The effective user decides. Tests of root-only commands use it either to skip or to expect the
// refusal.
bool isRoot() { return geteuid() == 0; }

}  // namespace

// ---- help texts ---------------------------------------------------------------------

TEST(TavipmHelp, EveryHelpTextMatchesItsGoldenFile) {
  // One command line, the golden file its output must equal, and an optional line expected in
  // front of it. Cases that leave out missing get an empty string, so the comparison needs no
  // special branch.
  struct Case {
    std::vector<std::string> args;
    const char* golden;
    // What a cert sub-command says it lacks, before the help.
    std::string missing;
  };
  // The command word is matched in any case, so "HELP install" works, but a help topic is matched
  // as typed: "help INSTALL" and a bare "INSTALL" both end in the unknown-INSTALL text. In the
  // cert cases the echoed sub-command also keeps the user's spelling, as in CREATE_SC.
  const Case cases[] = {
      {{}, "general"},
      {{"help"}, "general"},
      {{"HELP", "install"}, "install"},
      {{"help", "help"}, "help"},
      {{"help", "update"}, "update"},
      {{"help", "patch"}, "patch"},
      {{"help", "remove"}, "remove"},
      {{"help", "list"}, "list"},
      {{"help", "avail"}, "avail"},
      {{"help", "scan"}, "scan"},
      {{"help", "create"}, "create"},
      {{"help", "repo"}, "repo"},
      {{"help", "repair"}, "repair"},
      {{"help", "cert"}, "cert"},
      {{"help", "INSTALL"}, "unknown-INSTALL"},
      {{"help", "self-init"}, "unknown-self-init"},
      // A command lacking its mandatory parameter shows its own help.
      {{"install"}, "install"},
      {{"INSTALL"}, "unknown-INSTALL"},
      {{"remove", "-db", "/tmp/x"}, "remove"},
      {{"create", "pkg.pmconf"}, "create"},
      {{"scan", "src"}, "scan"},
      {{"repo"}, "repo"},
      {{"repair"}, "repair"},
      {{"cert"}, "cert"},
      {{"cert", "create_ca", "dir"}, "cert",  // no -org
       "cert create_ca DIR -org ORG: -org is missing.\n"},
      {{"cert", "create_ss", "dir", "-org", "\"\""}, "cert",  // empty -org
       "cert create_ss DIR -org ORG: -org is missing.\n"},
      {{"cert", "create_sc", "dir", "ca.crt"}, "cert",
       "cert create_sc BASE CACERT CAKEY: CAKEY is missing.\n"},
      {{"cert", "CREATE_SC", "-org", "O", "-host", "h"}, "cert",
       "cert CREATE_SC BASE CACERT CAKEY: BASE, CACERT and CAKEY are missing.\n"},
      {{"cert", "sign_req", "dir", "ca.crt", "ca.key"}, "cert",
       "cert sign_req CERTFILE CACERT CAKEY REQUEST: REQUEST is missing.\n"},
      {{"cert", "create_dhparams"}, "cert", "cert create_dhparams DIR: DIR is missing.\n"},
      {{"cert", "renew", "dir"}, "cert"},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    Result r = tavipm(c.args);
    // Help exits with 255 whether it was asked for or shown because a parameter was lacking. The
    // output is compared as a whole, standard error included, so a stray extra line fails the case
    // too.
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, c.missing + readFile(kGolden + c.golden + ".txt"));
  }
}

TEST(TavipmHelp, UnknownCommandNamesItBeforeTheGeneralHelp) {
  Result r = tavipm({"frobnicate", "x"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "Command frobnicate unknown!\n\n" + readFile(kGolden + "general.txt"));
}

TEST(TavipmHelp, ProgramNameIsTakenFromArgvWithoutItsFolder) {
  pmClient client(std::cout);
  // Both kinds of slash end the folder part, so the Windows-style path also gives plain "tavipm".
  // rfind(text, 0) == 0 below is a test for "starts with". The help goes to the stream passed to
  // helpOnCmd, not to the one the client was built with.
  for (const char* path : {"/opt/x/bin/tavipm", "tavipm", "C:\\bin\\tavipm"}) {
    std::ostringstream out;
    client.helpOnCmd(out, path, "repo");
    EXPECT_EQ(out.str().rfind("tavipm repo REPODIR\n", 0), 0u) << path;
  }
  std::ostringstream none;
  // A null program name is allowed and prints as nothing, which leaves the line starting with the
  // blank that follows the name.
  client.helpOnCmd(none, nullptr, "repo");
  EXPECT_EQ(none.str().rfind(" repo REPODIR\n", 0), 0u);
}

// The README's command list: every command is described with an example
// that the program accepts as written.
TEST(TavipmHelp, TheReadmeShowsAnAcceptedExampleOfEveryCommand) {
  const std::string readme = readFile(TAVI_SOURCE_DIR "/README.md");
  const size_t from = readme.find("\n## tavipm commands\n");
  ASSERT_NE(from, std::string::npos);
  // Cuts out the text from this heading to the next one of the same level. If it is the last
  // section, find returns npos and the length is merely huge; substr then stops at the end of the
  // file.
  const std::string section = readme.substr(from, readme.find("\n## ", from + 1) - from);
  std::set<std::string> shown;
  for (size_t at = section.find("`tavipm "); at != std::string::npos;
       at = section.find("`tavipm ", at + 1)) {
    // at is the position of the opening backtick, so the example starts at at + 1 and runs to the
    // character before the closing backtick.
    const std::string example = section.substr(at + 1, section.find('`', at + 1) - at - 1);
    std::istringstream words(example);
    std::vector<std::string> args;
    // Words are split at blanks only; quotes have no meaning here as they would in a shell. The
    // first word is "tavipm" itself and serves as argv[0], so the command is args[1].
    for (std::string w; words >> w;) args.push_back(w);
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out;
    pmClient client(out);
    // Only the arguments are evaluated and run() is never called, so no example from the README is
    // executed, not even one that would install or remove something.
    const uint32_t rc = client.evaluateArgs(static_cast<int>(argv.size()), argv.data(), nullptr);
    const std::string word = args.size() > 1 ? args[1] : "";
    if (word == "help") {
      // A help example shows a help text of its own, not the list of commands.
      if (out.str().find("unknown") == std::string::npos) shown.insert(word);
    } else if (rc == 0) {
      shown.insert(word);
    }
  }
  // The set holds the command words as the README writes them, so an example counts only when its
  // spelling equals the client's constant exactly.
  for (const char* command :
       {pmClient::s_pszCmdHelp, pmClient::s_pszCmdSelfInit, pmClient::s_pszCmdSelfRepair,
        pmClient::s_pszCmdSelfUpdate, pmClient::s_pszCmdInstall, pmClient::s_pszCmdUpdate,
        pmClient::s_pszCmdPatch, pmClient::s_pszCmdRemove, pmClient::s_pszCmdRepair,
        pmClient::s_pszCmdCreate, pmClient::s_pszCmdScan, pmClient::s_pszCmdRepo,
        pmClient::s_pszCmdList, pmClient::s_pszCmdAvail, pmClient::s_pszCmdCert})
    EXPECT_EQ(shown.count(command), 1u) << command << " has no accepted example in the README";
}

// ---- argument errors, privileges, trace ---------------------------------------------

TEST(TavipmArgs, ArgumentErrorsPrintTheirLineAndExitWithTheCodesLowByte) {
  // The exit status is the low byte of the error number printed: 60502 is 236 * 256 + 86, hence
  // 86, and 60503 gives 87. The position in the message counts all arguments from 1, so in the
  // last case the command is number 1 and "f" number 7.
  Result unknown = tavipm({"-x", "list"});
  EXPECT_EQ(unknown.status, 86);
  EXPECT_EQ(unknown.out, "\nError: 60502\nThe option 1 -x is unknown!\n");

  // Option names are case-sensitive.
  Result upper = tavipm({"list", "-DB", "/tmp"});
  EXPECT_EQ(upper.status, 86);
  EXPECT_EQ(upper.out, "\nError: 60502\nThe option 2 -DB is unknown!\n");

  Result surplus = tavipm({"install", "a", "b", "c", "d", "e", "f"});
  EXPECT_EQ(surplus.status, 87);
  EXPECT_EQ(surplus.out, "\nError: 60503\nThe parameter 7 f is unknown!\n");
}

TEST(TavipmArgs, SystemChangingCommandsNeedRoot) {
  if (!isRoot()) GTEST_SKIP() << "dropping privileges needs root";
  // Checked beforehand, because a copy that the other user cannot reach would end with the child's
  // own status 121 and look like a wrong result of the program.
  if (!tavitest::reachableBy(kNobody, programForOthers()))
    GTEST_SKIP() << "user " << kNobody << " cannot run a copy of the program in the temporary "
                 << "folder '" << programForOthers() << "'";
  TempDir db;
  // Includes "Install" in mixed case: the privilege check has to recognise a command in any
  // spelling that the client would go on to run.
  const std::vector<std::vector<std::string>> rootOnly = {
      {"self-init", "-db", db.path()}, {"self-repair"},   {"self-update"},
      {"install", "pkg", "-db", db.path()}, {"update", "pkg"}, {"patch", "pkg"},
      {"remove", "pkg"},               {"repair", "pkg"}, {"Install", "pkg"}};
  for (const auto& args : rootOnly) {
    SCOPED_TRACE(args[0]);
    Result r = tavipm(args, "", kNobody);
    EXPECT_EQ(r.status, 13);
    EXPECT_EQ(r.out, "The program requires administrator privileges to execute this action!\n");
  }
  // The others reach the library without root.
  chmod(db.path().c_str(), 0755);
  // An empty database folder is a valid one: the listing succeeds and shows its heading alone.
  Result list = tavipm({"list", "-db", db.path()}, "", kNobody);
  EXPECT_EQ(list.status, 0) << list.out;
  EXPECT_EQ(list.out, "Installed packages:\n");
  // These commands may well fail as this user, for example on a file that does not exist or a
  // folder that cannot be written. The test therefore looks only for the absence of the privilege
  // message and leaves the status alone.
  const std::vector<std::vector<std::string>> anyone = {
      {"avail", "-repo", db.path()}, {"repo", db.path()},
      {"scan", db.path(), db / "x.pmconf"}, {"create", db / "x.pmconf", db.path()},
      {"cert", "create_dhparams", db / "no/such/dir"}};
  for (const auto& args : anyone) {
    SCOPED_TRACE(args[0]);
    Result r = tavipm(args, "", kNobody);
    EXPECT_EQ(r.out.find("administrator privileges"), std::string::npos) << r.out;
  }
}

TEST(TavipmArgs, TraceGoesToTheNamedFileAndNeverShowsThePassword) {
  TempDir d;
  const std::string trace = d / "pm.trc";
  // An existing file shows that the trace replaces what was there and does not append. It is
  // written anew at the end of each pass, so the second repository is tested under the same
  // conditions.
  writeFile(trace, "old contents\n");
  for (const std::string& repo : {d / "repo", std::string("http://127.0.0.1:1/repository")}) {
    SCOPED_TRACE(repo);
    Result r = tavipm({"-t", "2047", "-trc", trace, "avail", "-repo", repo, "-repousr",
                       "alice:sesame4711", "-proxy", "127.0.0.1:1"});
    const std::string records = readFile(trace);
    EXPECT_EQ(records.find("old contents"), std::string::npos);
    // Proves that the trace recorded the call at all; without this the following check for the
    // password would also pass on an empty file.
    EXPECT_NE(records.find("listAvailable"), std::string::npos) << records.substr(0, 400);
    EXPECT_EQ(records.find("sesame4711"), std::string::npos);
    EXPECT_EQ(r.out.find("sesame4711"), std::string::npos) << r.out;
    // Nothing of the trace reaches the console, not even at the process's exit.
    EXPECT_EQ(r.out.find("@"), std::string::npos) << r.out;
    writeFile(trace, "old contents\n");
  }

  // A trace file that cannot be opened ends the program before the command runs: the message is
  // the entire output and no package list follows.
  Result bad = tavipm({"-trc", d / "no/such/dir/pm.trc", "list"});
  EXPECT_EQ(bad.status, 255);
  EXPECT_EQ(bad.out, "Opening the trace file " + (d / "no/such/dir/pm.trc") +
                         " failed with OS error: 2 (no such file or directory)\n");
}

// A trace file in a folder that another user controls: that user could
// rename it, or a folder on the way, and put a link in its place between
// the removal of the old file and the making of the new, so root writes
// no trace there.
TEST(TavipmArgs, TraceInAFolderAnotherUserControlsIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
  TempDir d;
  const std::string theirs = d / "theirs";
  ASSERT_EQ(mkdir(theirs.c_str(), 0755), 0);
  // The folder is given away while its parent still belongs to root, so the refusal has to come
  // from the owner of the folder that directly holds the trace file.
  ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
  Result r = tavipm({"-trc", theirs + "/pm.trc", "list", "-db", d / "db"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "Opening the trace file " + theirs + "/pm.trc failed: " + theirs +
                       " is owned by uid 65534, so another user could redirect it\n");
  // The refusal must come before anything is created, so the folder is still empty.
  EXPECT_EQ(tavitest::run("ls -A '" + theirs + "'"), "");
}

// ---- routing: every command reaches its slot with its arguments -----------------------

TEST(TavipmRouting, EveryCommandCallsItsSlotWithItsArguments) {
  SlotSpy spy;
  struct Case {
    std::vector<const char*> args;
    const char* call;
    bool root;
  };
  // The expected strings pin down several rules. Surrounding quotes are stripped, so "\"my pkg\""
  // arrives as my pkg, and an argument of just two quotes arrives as null. Options may stand
  // before the command. remove takes -repo without complaint but passes it to no slot. An unusable
  // -validity such as "abc" gives the default 3650 * 86400 = 315360000, while "-2" is a number and
  // gives -172800.
  const Case cases[] = {
      {{"self-init", "-db", "/d"}, "selfInit(/d)", true},
      {{"self-repair"}, "selfInit(-)", true},
      {{"SELF-UPDATE", "-db", "/d"}, "selfInit(/d)", true},
      {{"install", "pkg", "V1R2B3", "-config", "PRE", "-repo", "/r", "-repousr", "u:pw", "-proxy",
        "h:8", "-db", "/d"},
       "install(pkg,V1R2B3,PRE,/r,u:pw,h:8,/d)", true},
      {{"-db", "/d", "INSTALL", "\"my pkg\""}, "install(my pkg,-,-,-,-,-,/d)", true},
      {{"update", "pkg", "-repo", "http://h/r"}, "update(pkg,-,-,http://h/r,-,-,-)", true},
      {{"patch", "pkg", "V1R0B2", "-db", "\"\""}, "patch(pkg,V1R0B2,-,-,-,-,-)", true},
      {{"remove", "pkg", "-config", "PRE", "-db", "/d", "-repo", "/ignored"},
       "remove(pkg,PRE,/d)", true},
      {{"repair", "pkg", "-repo", "/r", "-repousr", "u:pw", "-proxy", "h:8", "-db", "/d"},
       "repair(pkg,-,/r,u:pw,h:8,/d)", true},
      {{"create", "c.pmconf", "/target", "/src", "/build"}, "create(c.pmconf,/src,/target,/build)",
       false},
      {{"create", "c.pmconf", "/target"}, "create(c.pmconf,-,/target,-)", false},
      {{"scan", "/src", "c.pmconf"}, "scanFiles(/src,c.pmconf)", false},
      {{"repo", "/r"}, "scanRepo(/r)", false},
      {{"list"}, "listInstalled(-,-)", false},
      {{"list", "ab*", "-db", "/d"}, "listInstalled(ab*,/d)", false},
      {{"avail", "ab*", "-config", "PRE", "-repo", "/r", "-repousr", "u:pw", "-proxy", "h:8"},
       "listAvailable(ab*,PRE,/r,u:pw,h:8)", false},
      {{"cert", "create_ss", "/c", "-org", "O", "-certfile", "srv", "-country", "DE", "-state", "BY",
        "-city", "M", "-unit", "U", "-email", "e@x", "-host", "h", "-domain", "x.org", "-validity",
        "30"},
       "createSSCert(/c,srv,DE,BY,M,O,U,e@x,h,x.org,2592000)", false},
      {{"cert", "CREATE_CA", "/c", "-org", "O"}, "createCACert(/c,-,-,-,O,-,-,315360000)", false},
      {{"cert", "create_sc", "/c", "ca.crt", "ca.key", "-validity", "abc", "-host", "h"},
       "createCertByCA(/c,ca.crt,ca.key,-,-,-,-,-,-,h,-,315360000)", false},
      {{"cert", "sign_req", "/c", "ca.crt", "ca.key", "r.csr", "-validity", "-2"},
       "createCertByCAReq(/c,ca.crt,ca.key,r.csr,-172800)", false},
      {{"cert", "create_dhparams", "/c"}, "createDHParamFiles(/c)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    g_Calls.clear();
    InProcess r = runClient(c.args);
    // Without root the same table checks the refusal instead: result 13, and the slot must not
    // have been reached.
    if (c.root && !isRoot()) {
      EXPECT_EQ(r.result, 13u);
      EXPECT_TRUE(g_Calls.empty());
      continue;
    }
    EXPECT_EQ(r.result, 0u) << r.out;
    // ASSERT and not EXPECT, since the next line reads g_Calls[0], which does not exist when
    // nothing was called. More than one call fails as well.
    ASSERT_EQ(g_Calls.size(), 1u);
    EXPECT_EQ(g_Calls[0], c.call);
  }
}

TEST(TavipmRouting, HelpAndErrorsCallNoSlot) {
  SlotSpy spy;
  for (std::vector<const char*> args :
       std::vector<std::vector<const char*>>{{}, {"help", "install"}, {"install"}, {"bogus"},
                                             {"-bogus"}, {"cert", "create_ss", "/c"}}) {
    // evaluateArgs answers each of these with a result other than 0, so run() is not entered. This
    // includes a help text that was explicitly requested.
    InProcess r = runClient(args);
    EXPECT_NE(r.result, 0u);
    EXPECT_TRUE(g_Calls.empty());
  }
}

// The low byte of the result, never 0 for a failure, and never the status
// that a broken output has of its own (141).
TEST(TavipmRouting, TheSlotsResultBecomesTheExitStatusAndNeverReadsAsSuccess) {
  SlotSpy spy;
  struct Case {
    uint32_t slot;
    int status;
  };
  // Worked through: 60502 has the low byte 86 and exits so. 0x100 and 0x10000 have the low byte 0,
  // which would read as success, and become 1. 0x18D has the low byte 0x8D = 141, the status
  // reserved for a broken output, and becomes 1 just like a plain 141.
  for (Case c : {Case{0, 0}, Case{5, 5}, Case{0xFFFFFFFFu, 255}, Case{0x100, 1}, Case{0x10000, 1},
                 Case{60502, 86}, Case{2, 2}, Case{141, 1}, Case{0x18D, 1}}) {
    g_SlotResult = c.slot;
    InProcess r = runClient({"list"});
    // The client hands the slot's full 32-bit result on unchanged; only exitStatus() narrows it.
    EXPECT_EQ(r.result, c.slot);
    EXPECT_EQ(pmClient::exitStatus(r.result), c.status) << c.slot;
  }
}

TEST(TavipmRouting, AnExceptionLeavingACommandEndsTheRunWithAFailure) {
  SlotSpy spy;
  g_SlotAction = [](pmLibCallback*) -> uint32_t {
    throw tavi::pal::palException(tavi::pal::cERR_CONVERSION);
  };
  EXPECT_THROW(runClient({"list"}), tavi::pal::palException);
  // The exception passes over runClient's call of release(), so this checks that the signal
  // handler is unregistered without that call. A handler left behind would point to a client that
  // no longer exists.
  EXPECT_EQ(tavi::pal::sigmgr::sigMgrInst::getSigMgrInst().handler(), nullptr);

  const char* argv[] = {"tavipm", "list"};
  std::ostringstream out;
  std::istringstream in;
  // tavipmMain catches what runClient let through and turns the error code into the status: 60701
  // & 0xFF is 29. The OS error in the text is the "none" value of an exception made without one,
  // printed unsigned.
  EXPECT_EQ(tavipmMain(2, argv, nullptr, out, in), 60701 & 0xFF);
  EXPECT_EQ(out.str(), "Programm terminated with pal exception: 60701OS Error: 4294967295\n");

  g_SlotAction = [](pmLibCallback*) -> uint32_t { throw 7; };
  std::ostringstream other;
  EXPECT_EQ(tavipmMain(2, argv, nullptr, other, in), 1);
  EXPECT_EQ(other.str(), "Programm terminated with unknown exception: \n");
  // An error code whose low byte is 0 still fails.
  g_SlotAction = [](pmLibCallback*) -> uint32_t { throw tavi::pal::palException(static_cast<tavi::pal::eError>(60672)); };
  // 60672 is 237 * 256, so its low byte is 0 and the status falls back to 1.
  EXPECT_EQ(tavipmMain(2, argv, nullptr, other, in), 1);
}

// What a command prints is its result for a script: output that could not
// be written is a failure, even when the operation itself succeeded.
TEST(TavipmRouting, OutputThatCannotBeWrittenIsAFailure) {
  TempDir db;
  struct Case {
    const char* to;
    bool fails;
  };
  for (Case c : {Case{"/dev/null", false}, Case{"/dev/full", true}}) {
    int status = -1;
    // /dev/full accepts being opened but fails every write for lack of space, while /dev/null
    // takes everything. The same successful listing must therefore end with 0 in one case and with
    // a failure in the other.
    tavitest::run("'" + kProgram + "' list -db '" + db.path() + "' >" + c.to + " 2>&1", &status);
    EXPECT_EQ(status != 0, c.fails) << c.to << " status " << status;
  }
  SlotSpy spy;
  std::ostringstream out;
  // With badbit set, each insertion into the stream fails quietly, the in-process counterpart of
  // the full device. The slot returns 0 and is called once, so the 1 can only come from the state
  // of the output.
  out.setstate(std::ios::badbit);
  std::istringstream in;
  const char* argv[] = {"tavipm", "list"};
  EXPECT_EQ(tavipmMain(2, argv, nullptr, out, in), 1);
  EXPECT_EQ(g_Calls.size(), 1u);
}

TEST(TavipmRouting, ValidityInDaysBecomesSeconds) {
  struct Case {
    const char* days;
    int64_t seconds;
  };
  // Leading blanks and trailing text are tolerated, so "  7days" is 7 * 86400 = 604800. Zero and
  // negative numbers are converted and not replaced. The default applies to null, to text without
  // a number and to overflow: 200000000000000000 days fit into 64 bits, but times 86400 they
  // exceed the limit of about 9.2 * 10^18.
  for (Case c : {Case{nullptr, 315360000}, Case{"30", 2592000}, Case{"  7days", 604800},
                 Case{"abc", 315360000}, Case{"-1", -86400}, Case{"0", 0},
                 Case{"99999999999999999999", 315360000},
                 // Days that fit 64 bits but not as seconds: the default, never a wrapped value.
                 Case{"200000000000000000", 315360000}})
    EXPECT_EQ(pmClient::validitySeconds(c.days), c.seconds) << (c.days ? c.days : "null");
}

TEST(TavipmRouting, TextToNumber) {
  EXPECT_EQ(tavi::pal::TSTRToLong("12abc"), 12);
  EXPECT_EQ(tavi::pal::TSTRToLong(" \t-42"), -42);
  EXPECT_EQ(tavi::pal::TSTRToLong("9223372036854775807"), 9223372036854775807LL);
  // The last text is one above the largest 64-bit value. All four must throw; ADD_FAILURE is
  // reached only when the conversion returns, and it does not throw itself, so the catch block
  // cannot hide it.
  for (const char* bad : {"abc", "", "-", "9223372036854775808"}) {
    try {
      tavi::pal::TSTRToLong(bad);
      ADD_FAILURE() << bad;
    } catch (const tavi::pal::palException& e) {
      EXPECT_EQ(e.error, 60701);
      EXPECT_EQ(e.osError, tavi::pal::cNoOSError);
    }
  }
}

TEST(TavipmSignals, OnlyInterruptQuitTerminateAndStopAreRecorded) {
  struct Case {
    int32_t sig;
    bool kept;
  };
  // The signal values are single bits, yet they are compared as whole values: 3, which is 1 and 2
  // together, is refused like 8 and 128. A refused signal leaves the pending value at 0. Each case
  // gets a new client so that no earlier signal remains.
  for (Case c : {Case{1, true}, Case{2, true}, Case{4, true}, Case{16, true}, Case{8, false},
                 Case{128, false}, Case{3, false}}) {
    pmClient client(std::cout);
    EXPECT_EQ(client.process(static_cast<tavi::pal::signal::eSignal>(c.sig)), c.kept) << c.sig;
    EXPECT_EQ(client.getPendingSignal(), c.kept ? c.sig : 0) << c.sig;
  }
}

// ---- messages ---------------------------------------------------------------------------

namespace {

// A callback wrapper with its surroundings: scripted answers in in, everything printed in out, and
// optionally a signal that is already pending when the first callback arrives.
struct Console {
  explicit Console(const std::string& input = "", int32_t pending = 0)
      : in(input), signal(pending), cb(signal, out, in) {}
  std::ostringstream out;
  std::istringstream in;
  pmPendingSignal signal;
  // Declared last because members are initialised in the order of their declaration and this one
  // is built from the other three.
  pmClientCallbackWrapper cb;
};

taviPMLib* lib() { return taviPMLib::getImpl(); }

// A message of any type, sent through the record as the library sends it.
uint32_t sendInfo(pmLibCallback* cb, const char* id, taviOVUREUSE_Msg::eType type,
                  const char* var = "x") {
  // The message is built on the stack and lent to the callback through its handle for the duration
  // of the call. The type is passed as given, which allows values that no regular report uses.
  ovuReuseMsgVar vars;
  vars.add(var);
  ovuReuseMsg msg(lib()->getResourcePath(), id, vars, type);
  return cb->info(cb, msg.handle());
}

}  // namespace

TEST(TavipmMessages, InfoPrintsTheFourReportTypesOnly) {
  // Eight messages go in and four lines come out. 3 is the sum of two printable types but not one
  // of them, so it prints nothing, as do 0, 16 and 32.
  Console c;
  for (int type : {1, 2, 4, 8, 0, 3, 16, 32})
    sendInfo(c.cb.record(), "CopyingFiles", static_cast<taviOVUREUSE_Msg::eType>(type));
  EXPECT_EQ(c.out.str(), "Copying files...\nCopying files...\nCopying files...\nCopying files...\n");
  Console r;
  lib()->report(r.cb.record(), "CreatingPackageSuccess", {"pkg.zip"});
  EXPECT_EQ(r.out.str(), "Package pkg.zip created.\n");
}

TEST(TavipmMessages, VerboseKeepsOneStatusLine) {
  Console c;
  EXPECT_EQ(lib()->reportVerbose(c.cb.record(), "CreateServerCert", {"h"}), 0u);
  const std::string shortText = "Creating the server certificate for h...";
  // The status line is padded with blanks to 79 characters and ends in a carriage return without a
  // line feed, so the next one overwrites it completely, even a longer predecessor. Here the text
  // has 40 characters and 39 blanks follow.
  EXPECT_EQ(c.out.str(), shortText + std::string(79 - shortText.size(), ' ') + "\r");

  Console w;
  // With 100 characters of host name the text is longer than 79; it is then neither padded nor
  // cut.
  const std::string host(100, 'h');
  lib()->reportVerbose(w.cb.record(), "CreateServerCert", {host});
  EXPECT_EQ(w.out.str(), "Creating the server certificate for " + host + "...\r");
}

// ---- parameter dialogue -------------------------------------------------------------------

namespace {

pmPackageParamValue paramValue(const char* id, const char* text, const char* longText,
                               const char* value,
                               pmLibPackageStep step = cPMLIB_STEP_INITIALPARAMS) {
  // Texts are set for "eng" only. An empty value means that the parameter has no default, which
  // makes the dialogue insist on an answer.
  tavi::pal::palLanguTexts texts;
  texts.setText("eng", text);
  texts.setLongText("eng", longText);
  pmPackageConfParam param(id, cPMLIB_PARAM_VALUE, pmPackageConfParam::cFIXED_NONE, step, "",
                           true, texts);
  return pmPackageParamValue(param, value);
}

// Install folder (with a default) and port (without one), both at the first step.
struct TwoParams {
  // The order of adding is the order of the questions and the index for value(): 0 is the folder,
  // 1 the port.
  TwoParams() {
    request.add(cPMLIB_STEP_INITIALPARAMS,
                paramValue("DIR", "Install folder", "Where the program goes.", "/opt/a"));
    request.add(cPMLIB_STEP_INITIALPARAMS,
                paramValue("PORT", "Port", "The TCP port the service listens on.", ""));
  }
  // Goes through the callback record as the library would. The tests expect 0 for confirmed or
  // nothing to ask, 1 for cancelled and 0xFFFFFFFF for a step that is refused.
  uint32_t ask(Console& c, pmLibPackageStep step = cPMLIB_STEP_INITIALPARAMS) {
    pmLibCallback* cb = c.cb.record();
    return cb->request(cb, step, request.getCallbackRequest());
  }
  std::string value(size_t i) {
    return request.getParamValues(cPMLIB_STEP_INITIALPARAMS)[i].getValueAPI();
  }
  pmPackageCallbackRequest request;
};

// Compared character by character, including the blank between the question mark and the line
// feed.
const std::string kEnter =
    "\nPlease enter the following required parameters. You can request details about a "
    "parameter by entering ? \n";
const std::string kConfirm = "\nConfirm the parameters with Yes or No to repeat the input: ";

}  // namespace

TEST(TavipmDialogue, DefaultKeptHelpShownValueTakenAndConfirmed) {
  TwoParams p;
  // The lines are used up in order: the empty one keeps /opt/a, "?" prints the long text and
  // repeats the question, "abc" becomes the port, and YES confirms in any case of letters. The
  // port is not checked for being a number.
  Console c("\n?\nabc\nYES\n");
  EXPECT_EQ(p.ask(c), 0u);
  EXPECT_EQ(p.value(0), "/opt/a");
  EXPECT_EQ(p.value(1), "abc");
  // Typed answers come from a string stream and are not echoed, so in the expected text one prompt
  // directly follows the other.
  EXPECT_EQ(c.out.str(), kEnter +
                             "Install folder [/opt/a]? Port []? \nThe TCP port the service "
                             "listens on.\nPort []? "
                             "\nThe following parameters will be used: \n"
                             "Install folder: /opt/a\nPort: abc\n" +
                             kConfirm);
}

TEST(TavipmDialogue, AParameterWithoutValueIsAskedUntilOneIsGiven) {
  TwoParams p;
  // Here the folder is replaced, two empty lines each bring the reminder for the port, and " 8080
  // " is stored with its blanks. The next empty line falls on the confirmation, which has no
  // default and is simply asked again, hence kConfirm twice.
  Console c("/srv/b\n\n\n 8080 \n\nyes\n");
  EXPECT_EQ(p.ask(c), 0u);
  EXPECT_EQ(p.value(0), "/srv/b");
  EXPECT_EQ(p.value(1), " 8080 ");  // as typed
  const std::string again = "Port []? This question needs an answer.\n";
  EXPECT_EQ(c.out.str(), kEnter + "Install folder [/opt/a]? " + again + again + "Port []? " +
                             "\nThe following parameters will be used: \n"
                             "Install folder: /srv/b\nPort:  8080 \n" +
                             kConfirm + kConfirm);
}

TEST(TavipmDialogue, NoAtTheConfirmationAsksEverythingAgainWithTheValuesGiven) {
  TwoParams p;
  // In the first round the folder keeps its default and the port becomes 1. After "no" the prompt
  // shows [1], because answers are stored as they are given. The second round changes the folder
  // and keeps the port with an empty line.
  Console c("\n1\nno\n/x\n\nYes\n");
  EXPECT_EQ(p.ask(c), 0u);
  EXPECT_EQ(p.value(0), "/x");
  EXPECT_EQ(p.value(1), "1");
  const std::string out = c.out.str();
  EXPECT_NE(out.find(kConfirm + kEnter + "Install folder [/opt/a]? Port [1]? "), std::string::npos)
      << out;
  EXPECT_NE(out.find("Install folder: /x\nPort: 1\n"), std::string::npos) << out;
}

TEST(TavipmDialogue, EndOfInputCancels) {
  // The three inputs run dry at different places: at the first question, at the second, which has
  // no default, and at the confirmation. Each must cancel with 1 and never count as consent.
  for (const char* input : {"", "\n", "\n5\n"}) {
    TwoParams p;
    Console c(input);
    EXPECT_EQ(p.ask(c), 1u) << input;
    // 51 is the length of the expected message with both of its line feeds, so this compares the
    // very end of the output.
    EXPECT_EQ(c.out.str().substr(c.out.str().size() - 51),
              "\nThe input ended before the question was answered.\n")
        << input;
  }
}

TEST(TavipmDialogue, AStepWithoutValuesAsksNothingAndAnUnknownStepIsRefused) {
  TwoParams p;
  Console c;
  // A known step without parameters succeeds silently. The values 6 and cPMLIB_STEP_NONE name no
  // step with a dialogue and are refused, likewise without printing.
  EXPECT_EQ(p.ask(c, cPMLIB_STEP_FINALPARAMS), 0u);
  EXPECT_EQ(p.ask(c, static_cast<pmLibPackageStep>(6)), 0xFFFFFFFFu);
  EXPECT_EQ(p.ask(c, cPMLIB_STEP_NONE), 0xFFFFFFFFu);
  EXPECT_EQ(c.out.str(), "");
}

// Package texts and values reach the terminal with their control
// characters masked: no escape sequence retitles the window or clears the
// screen, in the dialogue or in a message that carries them.
TEST(TavipmDialogue, ControlCharactersOfPackageTextsAreMasked) {
  pmPackageCallbackRequest request;
  request.add(cPMLIB_STEP_INITIALPARAMS,
              paramValue("DIR", "Folder\x1b]0;owned\x07", "Long\x1b[2J\x7f text", "/opt\x1b[1m"));
  // A typed answer with a control character cannot be recorded: the
  // library refuses it and the question comes again.
  Console c("?\n\x1b[31mred\nred\nyes\n");
  pmLibCallback* cb = c.cb.record();
  EXPECT_EQ(cb->request(cb, cPMLIB_STEP_INITIALPARAMS, request.getCallbackRequest()), 0u);
  EXPECT_EQ(std::string(request.getParamValues(cPMLIB_STEP_INITIALPARAMS)[0].getValueAPI()),
            "red");
  // Each control character becomes one question mark, so the escape, bell and delete characters
  // vanish while the printable rest of each sequence stays. Names, defaults and long texts are all
  // treated this way.
  EXPECT_EQ(c.out.str(), kEnter +
                             "Folder?]0;owned? [/opt?[1m]? \nLong?[2J? text\n"
                             "Folder?]0;owned? [/opt?[1m]? "
                             "Folder?]0;owned? [/opt?[1m]? "
                             "\nThe following parameters will be used: \n"
                             "Folder?]0;owned?: red\n" +
                             kConfirm);

  Console m;
  // Ends in a bell and a carriage return, which turn into two question marks. Unmasked, the
  // carriage return would move the cursor to the start of the line and let the following text
  // cover it.
  sendInfo(m.cb.record(), "InstallingPackage", taviOVUREUSE_Msg::cInfo, "app\x1b]2;x\x07\r");
  EXPECT_EQ(m.out.str(), "Installing package app?]2;x??...\n");
}

// ---- interrupts ----------------------------------------------------------------------------

namespace {
const std::string kQuestion =
    "\nControl-C - do you really want to stop processing here? Please confirm with Yes to "
    "interrupt or any other response to continue: ";
}

TEST(TavipmInterrupt, AnyOtherAnswerGoesOnAndAsksOncePerInterrupt) {
  // The first report finds the pending interrupt, asks, reads "no" and clears it, so the second
  // report prints without asking. The empty line that remains answers the second interrupt.
  Console c("no\n\n", tavi::pal::signal::cSigInt);
  lib()->report(c.cb.record(), "CopyingFiles");
  lib()->report(c.cb.record(), "CopyingFiles");
  EXPECT_EQ(c.out.str(), kQuestion + "Copying files...\nCopying files...\n");
  // A second Ctrl-C asks again; an empty answer goes on as well.
  c.signal.store(tavi::pal::signal::cSigInt);
  EXPECT_EQ(lib()->reportVerbose(c.cb.record(), "CopyingFiles"), 0u);
  EXPECT_EQ(c.out.str(), kQuestion + "Copying files...\nCopying files...\n" + kQuestion +
                             "Copying files..." + std::string(79 - 16, ' ') + "\r");
}

TEST(TavipmInterrupt, AConfirmedInterruptStopsAtTheNextCallbackThatCanCancel) {
  TwoParams p;
  // A single "yes" must suffice: the stop is remembered, and the later callbacks answer 1 without
  // reading further input. The dialogue prints no question and the verbose step no status line
  // once stopped.
  Console c("yes\n", tavi::pal::signal::cSigInt);
  lib()->report(c.cb.record(), "CopyingFiles");  // info cannot stop the operation
  lib()->report(c.cb.record(), "CreatingPackage");
  EXPECT_EQ(p.ask(c), 1u);
  EXPECT_EQ(lib()->reportVerbose(c.cb.record(), "CopyingFiles"), 1u);
  // Asked once; the operation's reports stay visible until it ends.
  EXPECT_EQ(c.out.str(),
            kQuestion + "Interrupted by user\nCopying files...\nCreating the package...\n");
  EXPECT_TRUE(c.cb.stopped());
}

TEST(TavipmInterrupt, EndOfInputAtTheQuestionCountsAsConfirmed) {
  Console c("", tavi::pal::signal::cSigInt);
  // With nobody left to answer, going on would mean ignoring the interrupt, so the result is 1 as
  // after "yes". Compare the parameter dialogue, where the end of input cancels as well but with
  // its own message.
  EXPECT_EQ(lib()->reportVerbose(c.cb.record(), "CopyingFiles"), 1u);
  EXPECT_EQ(c.out.str(), kQuestion + "Interrupted by user\n");
}

TEST(TavipmInterrupt, QuitAndTerminateStopSilently) {
  // Unlike the interrupt, these values ask nothing: the prepared "yes" stays unread. Reports are
  // suppressed too, so even the ordinary info text leaves no trace in the output.
  for (int32_t sig : {2, 4, 16}) {  // quit, terminate and the stop value
    TwoParams p;
    Console c("yes\n", sig);
    lib()->report(c.cb.record(), "CopyingFiles");
    EXPECT_EQ(lib()->reportVerbose(c.cb.record(), "CopyingFiles"), 1u);
    EXPECT_EQ(p.ask(c), 1u);
    EXPECT_EQ(c.out.str(), "") << sig;
  }
}

// A real Ctrl-C during an operation: the client's handler records it and
// the next verbose step asks.
TEST(TavipmInterrupt, ARealSignalDuringAnOperationIsConfirmedAtTheNextStep) {
  // Remembers how SIGINT was handled before any client existed, to compare it at the end.
  struct sigaction before {};
  sigaction(SIGINT, nullptr, &before);
  SlotSpy spy;
  for (const char* answer : {"yes\n", "no\n"}) {
    g_SlotAction = [](pmLibCallback* cb) -> uint32_t {
      lib()->report(cb, "CreateRootCAKey");
      // raise returns only after the handler has run in this thread, so the interrupt is already
      // recorded when the verbose step on the next line looks for it.
      raise(SIGINT);
      // The callback's answer becomes the slot's result, and through run() the result of the
      // command: 1 after "yes", 0 after "no".
      return lib()->reportVerbose(cb, "CreateRootCA");
    };
    InProcess r = runClient({"cert", "create_ca", "/c", "-org", "O"}, answer);
    const bool yes = answer[0] == 'y';
    EXPECT_EQ(r.result, yes ? 1u : 0u) << r.out;
    // Position 0 means that the output begins with this text: the report made before the signal,
    // then the question, with nothing in between.
    EXPECT_EQ(r.out.find("Creating the root CA key...\n" + kQuestion), 0u) << r.out;
    EXPECT_EQ(r.out.find("Interrupted by user") != std::string::npos, yes) << r.out;
  }
  struct sigaction after {};
  sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);  // restored after the command
}

// Ctrl-C at the console while the program makes DH parameter files: the
// question comes at the next progress step, once per Ctrl-C; YES stops the
// operation there and the program exits with 1.
TEST(TavipmInterrupt, CtrlCDuringAnOperationIsAskedOnceAndYesStopsIt) {
  TempDir d;
  Child c({"cert", "create_dhparams", d.path()});
  // The signal is held back until output proves that the operation is under way. Sent too early,
  // it could meet the program before its handler is in place and simply kill it.
  ASSERT_TRUE(c.waitFor("Generating DH parameters of 512 bits...")) << c.out;
  c.signal(SIGINT);
  ASSERT_TRUE(c.waitFor(kQuestion, 60000)) << c.out;
  // All later searches start from this position, so that neither a status line printed before the
  // question nor the first question itself is mistaken for a new one.
  const size_t first = c.out.find(kQuestion);
  c.write("no\n");
  // The operation goes on with the status line it stopped at; a second Ctrl-C asks again.
  ASSERT_TRUE(c.waitUntil([&](const std::string& o) { return o.find('\r', first) != std::string::npos; }))
      << c.out;
  c.signal(SIGINT);
  ASSERT_TRUE(c.waitUntil(
      [&](const std::string& o) { return o.find(kQuestion, first + 1) != std::string::npos; }))
      << c.out;
  c.write("YES\n");
  EXPECT_EQ(c.wait(), 1) << c.out;
  const size_t second = c.out.find(kQuestion, first + 1);
  // No third question may follow the two signals, and after the second one the closing line must
  // be the last output.
  EXPECT_EQ(c.out.find(kQuestion, second + 1), std::string::npos) << c.out;
  EXPECT_EQ(c.out.substr(second), kQuestion + "Interrupted by user\n");
  EXPECT_TRUE(readFile(d / "dh4096.pem").empty());
}

// Ctrl-C while a DH search runs is asked about at once, while the search
// goes on; YES ends it and leaves the folder as the question found it, with
// no part of the file being made. The program runs on two cores here and
// searches with one thread on each.
TEST(TavipmInterrupt, CtrlCDuringADHSearchEndsItAndLeavesNoPartialFile) {
  // Remembers the cores this process may use. The restriction below is inherited by the child at
  // the fork, and the full set is restored right afterwards, before a check can leave the test.
  cpu_set_t own, two;
  ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
  CPU_ZERO(&two);
  // Takes the first two cores from those allowed, not simply 0 and 1, which a container may
  // exclude. With only one core available the set holds one, and the thread count further down
  // follows it.
  for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&two) < 2; ++cpu)
    if (CPU_ISSET(cpu, &own)) CPU_SET(cpu, &two);
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
  TempDir d;
  Child c({"cert", "create_dhparams", d.path()});  // inherits the two cores
  sched_setaffinity(0, sizeof own, &own);
  const std::string searching2048 = "Generating DH parameters of 2048 bits...";
  // The step announced a second time, or the next search begun: a search runs.
  ASSERT_TRUE(c.waitUntil([&](const std::string& o) {
    // The first announcement alone does not prove that the search has begun. Its repetition does,
    // and so does the 4096-bit step, in case the 2048-bit search ended before its text was
    // repeated.
    const size_t first = o.find(searching2048);
    return (first != std::string::npos && o.find(searching2048, first + 1) != std::string::npos) ||
           o.find("of 4096 bits") != std::string::npos;
  })) << c.out;
  c.signal(SIGINT);
  ASSERT_TRUE(c.waitFor(kQuestion)) << c.out;
  // /proc/PID/task has one entry per thread. Expected are the main thread, which asks the
  // question, and one search thread per core, so 3 on two cores.
  const size_t threads = tavitest::entries("/proc/" + std::to_string(c.pid()) + "/task").size();
  EXPECT_EQ(threads, 1u + CPU_COUNT(&two)) << "the searches were not running at the question";
  // Taken while the question stands open, as the reference for the state after YES.
  const std::string atQuestion = tavitest::tree(d.path());
  c.write("YES\n");
  EXPECT_EQ(c.wait(), 1) << c.out;
  EXPECT_EQ(c.out.substr(c.out.find(kQuestion)), kQuestion + "Interrupted by user\n");
  EXPECT_EQ(tavitest::tree(d.path()), atQuestion);
  // Which searches were complete at the question depends on luck, so each finished file may exist
  // or not. Any other name, such as a temporary one, fails.
  for (const std::string& name : tavitest::entries(d.path()))
    EXPECT_TRUE(name == "dh512.pem" || name == "dh1024.pem" || name == "dh2048.pem") << name;
}

// ---- the installed products --------------------------------------------------------------

// Entries written as an install leaves them; list finds them by product
// name with the wildcards avail uses.
TEST(TavipmList, APatternListsOnlyTheProductsItMatches) {
  TempDir db;
  std::string platform;
  // The entry's file name contains the platform, so it is determined at run time to let the test
  // pass on other systems too.
  taviPMLib::determineOSPlatform(platform);
  for (const char* name : {"hello", "helper", "zebra"}) {
    pmPackageConf conf;
    conf.setProduct(name, platform.c_str(), "RELEASE", 1, 0, 2);
    const std::string dir = db / name;
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(conf.write((dir + "/" + name + "_" + platform + ".tpm-install").c_str()), 0u);
  }
  // Runs list against the prepared folder and reduces the output to product names: each line is
  // cut at its first underscore, so hello_RELEASE_... becomes hello. The set sorts the names and
  // drops duplicates, which makes the joined text independent of the order listed.
  auto listed = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "list");
    args.insert(args.end(), {"-db", db.path()});
    Result r = tavipm(args);
    EXPECT_EQ(r.status, 0) << r.out;
    std::istringstream lines(r.out);
    std::set<std::string> names;
    for (std::string line; std::getline(lines, line);)
      if (line != "Installed packages:") names.insert(line.substr(0, line.find('_')));
    std::string joined;
    for (const std::string& n : names) joined += n + " ";
    return joined;
  };
  EXPECT_EQ(listed({}), "hello helper zebra ");
  EXPECT_EQ(listed({"hel*"}), "hello helper ");
  EXPECT_EQ(listed({"hello"}), "hello ");
  EXPECT_EQ(listed({"?ebra"}), "zebra ");
  EXPECT_EQ(listed({"zz*"}), "");
  EXPECT_EQ(listed({"nomatch"}), "");
}

// ---- certificates, checked with the openssl command ------------------------------------------

TEST(TavipmCert, CertificatesCarryTheSubjectAndTheValidityGivenInDays) {
  TempDir d;
  Result ca = tavipm(
      {"cert", "create_ca", d.path(), "-org", "Example", "-country", "DE", "-validity", "30"});
  ASSERT_EQ(ca.status, 0) << ca.out;
  const std::string caCrt = d / "taviCA-Example.crt";
  const std::string caKey = d / "taviCA-Example-key.pem";
  auto validFor = [](const std::string& crt, int days) {
    int status = -1;
    // openssl's -checkend succeeds when the certificate is still valid after the given number of
    // seconds. Asking for one day less and one day more than the validity pins it down without
    // depending on the exact time of creation.
    tavitest::run("openssl x509 -in '" + crt + "' -noout -checkend " +
                      std::to_string(days * 86400) + " >/dev/null 2>&1",
                  &status);
    return status == 0;
  };
  EXPECT_TRUE(validFor(caCrt, 29));
  EXPECT_FALSE(validFor(caCrt, 31));
  EXPECT_NE(tavitest::run("openssl x509 -in '" + caCrt + "' -noout -subject").find("O = Example"),
            std::string::npos);

  // Signed by that CA, with the default validity of 3650 days.
  Result sc = tavipm({"cert", "create_sc", d / "server", caCrt, caKey, "-host", "repo", "-domain",
                      "example.com", "-org", "Example"});
  // The first parameter of create_sc is a base path and not a folder: ".../server" leads to
  // server.crt beside it.
  ASSERT_EQ(sc.status, 0) << sc.out;
  EXPECT_TRUE(validFor(d / "server.crt", 3649));
  EXPECT_FALSE(validFor(d / "server.crt", 3651));
  // The path operator appends the whole rest, so the expected text is the certificate's path
  // followed by ": OK" and a line feed.
  EXPECT_EQ(tavitest::run("openssl verify -CAfile '" + caCrt + "' '" + (d / "server.crt") + "'"),
            d / "server.crt: OK\n");
}

// ---- the whole road, as the demo walks it ----------------------------------------------------

namespace {

const std::string kPackage = "hello_RELEASE_LIN64_V1R0B1";

// The demo's example package in a fresh folder, with its repository built by
// tavipm itself: scan, create, index.
class TavipmRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string machine = tavitest::run("uname -m");
    if (machine != "x86_64\n") GTEST_SKIP() << "the example package is built for LIN64";
    // Works on a copy, since the scan writes files.pmconf into the example's folder and one test
    // adds a script and edits its configuration.
    tavitest::run("cp -R '" TAVI_SOURCE_DIR "/examples/hello' '" + w.path() + "/hello'");
    // The programs' temporary folders stay inside the test's own.
    mkdir((w / "tmp").c_str(), 0700);
    const char* old = std::getenv("TMPDIR");
    // The value is copied into a string because setenv below may invalidate the pointer that
    // getenv returned.
    m_OldTmp = old ? old : "";
    // Kept separately from the value, so that an unset TMPDIR is later removed again and not
    // restored as an empty one.
    m_HadTmp = old != nullptr;
    setenv("TMPDIR", (w / "tmp").c_str(), 1);
  }
  void TearDown() override {
    if (m_HadTmp)
      setenv("TMPDIR", m_OldTmp.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }

  // The steps build on each other: scan writes the file list, create packs the product into
  // repo/hello, repo makes the index, and avail must then find the package by pattern. A failed
  // ASSERT ends only this helper, and the calling test goes on with an incomplete repository.
  void buildRepository() {
    Result scan = tavipm({"scan", w / "hello/src", w / "hello/files.pmconf"});
    ASSERT_EQ(scan.status, 0) << scan.out;
    const std::string files = readFile(w / "hello/files.pmconf");
    EXPECT_NE(files.find("SOURCE=\"bin/hello\""), std::string::npos) << files;
    EXPECT_NE(files.find("TARGET=\"SHARE\""), std::string::npos) << files;

    mkdir((w / "repo").c_str(), 0755);
    mkdir((w / "repo/hello").c_str(), 0755);
    Result create =
        tavipm({"create", w / "hello/hello.pmconf", w / "repo/hello", w / "hello/src"});
    ASSERT_EQ(create.status, 0) << create.out;
    // The package as another zip reader sees it.
    const std::string names = tavitest::python(
        "import zipfile\nprint(' '.join(sorted(zipfile.ZipFile('" +
        (w / "repo/hello/") + kPackage + ".tpmz').namelist())))\n");
    // The sorted names show the layout inside the package: targets by folder name, such as BIN and
    // SHARE, plus the product's description file.
    EXPECT_EQ(names, "BIN/hello SHARE/hello/greeting.txt hello.tpm-info\n");

    Result repo = tavipm({"repo", w / "repo"});
    ASSERT_EQ(repo.status, 0) << repo.out;
    Result avail = tavipm({"avail", "he*", "-repo", w / "repo"});
    EXPECT_EQ(avail.status, 0) << avail.out;
    EXPECT_NE(avail.out.find(kPackage + ".tpmz\n"), std::string::npos) << avail.out;
  }

  // Lists the test's own database under w, never the one of the machine.
  Result list() { return tavipm({"list", "-db", w / "db"}); }

  TempDir w;
  std::string m_OldTmp;
  bool m_HadTmp = false;
};

}  // namespace

TEST_F(TavipmRoad, ScanCreateIndexInstallListRemove) {
  if (!isRoot()) GTEST_SKIP() << "installing needs root";
  buildRepository();
  const std::string root = w / "root";
  // "?" shows the long text, a path is taken, No asks again with it, an
  // empty answer keeps it, yes confirms.
  Result install = tavipm({"install", "hello", "-repo", w / "repo", "-db", w / "db"},
                          "?\n" + root + "\nno\n\nyes\n");
  ASSERT_EQ(install.status, 0) << install.out;
  EXPECT_NE(install.out.find("Installation folder [/opt/hello]? \nThe folder that receives "
                             "bin/hello and share/hello.\nInstallation folder [/opt/hello]? "),
            std::string::npos)
      << install.out;
  // The path typed in the first round has become the default in the second one, which the empty
  // answer then keeps.
  EXPECT_NE(install.out.find("Installation folder [" + root + "]? "), std::string::npos)
      << install.out;
  EXPECT_EQ(tavitest::run("'" + root + "/bin/hello'"), "Hello from a package installed by tavipm.\n");

  Result listed = list();
  EXPECT_EQ(listed.status, 0);
  EXPECT_NE(listed.out.find(kPackage + "\n"), std::string::npos) << listed.out;

  // Installed once only: refused, exit status 255.
  Result again = tavipm({"install", "hello", "-repo", w / "repo", "-db", w / "db"});
  // This run gets no input. Had it reached the dialogue, it would end with 1 as a cancelled
  // install does; 255 shows that the installed product itself was the reason.
  EXPECT_EQ(again.status, 255) << again.out;

  Result remove = tavipm({"remove", "hello", "-db", w / "db"});
  EXPECT_EQ(remove.status, 0) << remove.out;
  // The test relies on readFile giving an empty text for a file that is gone.
  EXPECT_TRUE(readFile(root + "/bin/hello").empty());
  EXPECT_EQ(list().out.find(kPackage), std::string::npos);
}

TEST_F(TavipmRoad, InputEndingInTheDialogueCancelsTheInstall) {
  if (!isRoot()) GTEST_SKIP() << "installing needs root";
  buildRepository();
  // No answers at all, as from /dev/null, or fewer than the questions.
  for (const char* input : {"", "\n"}) {
    Result install = tavipm({"install", "hello", "-repo", w / "repo", "-db", w / "db"}, input);
    // Cancelled, not refused: 1 is what the dialogue returns at the end of input. The message for
    // a user's interrupt must not appear in addition.
    EXPECT_EQ(install.status, 1) << install.out;
    EXPECT_NE(install.out.find("\nThe input ended before the question was answered.\n"),
              std::string::npos)
        << install.out;
    EXPECT_EQ(install.out.find("Interrupted by user"), std::string::npos) << install.out;
    EXPECT_EQ(list().out.find(kPackage), std::string::npos);
    // /opt/hello is the package's default folder, which the second input accepts with its empty
    // line before the answers run out. Nothing may have been copied there.
    EXPECT_TRUE(readFile("/opt/hello/bin/hello").empty());
  }
}

// What stood at a product path and is no file of the product, a file or a
// link of the user's, is kept as FILE-tpm-backup, and install says so.
TEST_F(TavipmRoad, InstallSaysWhereWhatWasNotTheProductsIsKept) {
  if (!isRoot()) GTEST_SKIP() << "installing needs root";
  buildRepository();
  const std::string root = w / "root";
  // The link points to a name that does not exist, so it can only be kept as a link; following it
  // would find no file.
  tavitest::run("mkdir -p '" + root + "/bin' '" + root + "/share/hello' && ln -s elsewhere '" +
                root + "/share/hello/greeting.txt'");
  writeFile(root + "/bin/hello", "mine\n", 0755);
  Result install = tavipm({"install", "hello", "-repo", w / "repo", "-db", w / "db"},
                          root + "\nyes\n");
  ASSERT_EQ(install.status, 0) << install.out;
  for (const char* path : {"/bin/hello", "/share/hello/greeting.txt"})
    EXPECT_NE(install.out.find("\n" + root + path + " is not a file of the product; it is kept as " +
                               root + path + "-tpm-backup.\n"),
              std::string::npos)
        << path << install.out;
  EXPECT_EQ(readFile(root + "/bin/hello-tpm-backup"), "mine\n");
  // readlink shows that the link itself was moved under the new name with its target unchanged.
  EXPECT_EQ(tavitest::run("readlink '" + root + "/share/hello/greeting.txt-tpm-backup'"),
            "elsewhere\n");
}

// Where the backup's name is taken (by what stood there before the product
// first came), what stands at a product path is still the user's: install
// says where it is kept, the backup when it holds the same bytes, else the
// first free kept copy's name, in the same words.
TEST_F(TavipmRoad, InstallSaysWhereTheUsersFileIsKeptWhenTheBackupNameIsTaken) {
  if (!isRoot()) GTEST_SKIP() << "installing needs root";
  buildRepository();
  const std::string root = w / "root", hello = root + "/bin/hello",
                    greeting = root + "/share/hello/greeting.txt";
  tavitest::run("mkdir -p '" + root + "/bin' '" + root + "/share/hello' && ln -s elsewhere '" +
                greeting + "'");
  writeFile(hello, "mine\n", 0755);
  auto install = [&] {
    return tavipm({"install", "hello", "-repo", w / "repo", "-db", w / "db"}, root + "\nyes\n");
  };
  auto kept = [](const std::string& path, const std::string& as) {
    return "\n" + path + " is not a file of the product; it is kept as " + as + ".\n";
  };
  // The first install occupies both backup names. remove then takes the product's files away but
  // leaves the backups, which the next steps rely on.
  ASSERT_EQ(install().status, 0);
  ASSERT_EQ(tavipm({"remove", "hello", "-db", w / "db"}).status, 0);

  // The user's file put back from its backup, and another link.
  tavitest::run("cp -p '" + hello + "-tpm-backup' '" + hello + "' && ln -s other '" + greeting +
                "'");
  Result again = install();
  ASSERT_EQ(again.status, 0) << again.out;
  // The restored file has the bytes the backup already holds, so install names the backup and
  // makes no further copy. The link differs from its backup and goes to the -tpm-changed name
  // instead.
  EXPECT_NE(again.out.find(kept(hello, hello + "-tpm-backup")), std::string::npos) << again.out;
  EXPECT_NE(again.out.find(kept(greeting, greeting + "-tpm-changed")), std::string::npos)
      << again.out;
  EXPECT_EQ(again.out.find("was changed"), std::string::npos) << again.out;
  EXPECT_EQ(readFile(hello + "-tpm-backup"), "mine\n");
  EXPECT_FALSE(tavitest::exists(hello + "-tpm-changed"));
  EXPECT_EQ(tavitest::run("readlink '" + greeting + "-tpm-changed'"), "other\n");
  ASSERT_EQ(tavipm({"remove", "hello", "-db", w / "db"}).status, 0);

  // Other bytes of the user's go to a free name.
  writeFile(hello, "mine too\n", 0755);
  // Now the bytes differ from the backup, and -tpm-changed is still free for this file because the
  // round before did not use it. The backup keeps the oldest contents.
  again = install();
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_NE(again.out.find(kept(hello, hello + "-tpm-changed")), std::string::npos) << again.out;
  EXPECT_EQ(again.out.find("was changed"), std::string::npos) << again.out;
  EXPECT_EQ(readFile(hello + "-tpm-changed"), "mine too\n");
  EXPECT_EQ(readFile(hello + "-tpm-backup"), "mine\n");
}

// Output into a pipe whose reader is gone (an operator's `| tee log` ended
// by Ctrl-C): the status is the broken output's own, also when an action
// that wrote there ended by SIGPIPE and so failed the install. repair and
// remove then work as after any failed install.
TEST_F(TavipmRoad, ABrokenOutputHasAStatusOfItsOwnAndTheProductStaysRepairable) {
  if (!isRoot()) GTEST_SKIP() << "installing needs root";
  const std::string hello = w / "hello";
  // Without an action, then with one that writes to the output.
  for (const char* action : {"", "echo 'The action says hello.'"}) {
    SCOPED_TRACE(action);
    // Second round only: adds the script to the sources, enters it in the package description as a
    // step after copying, and drops the old repository so that the package is built again with the
    // action in it.
    if (*action != '\0') {
      writeFile(hello + "/src/bin/act.sh", std::string("#!/bin/sh\n") + action + "\n", 0755);
      tavitest::run("sed -i 's|<ACTIONS/>|<ACTIONS><INSTALL><EXEC DIR=\"BIN\" FILE=\"act.sh\" "
                    "STEP=\"POSTCOPY\"><TEXTS><SHORTTEXT ID=\"eng\">Saying hello</SHORTTEXT>"
                    "</TEXTS></EXEC></INSTALL></ACTIONS>|' '" + hello + "/hello.pmconf'");
      tavitest::run("rm -rf '" + w / "repo" + "'");
    }
    mkdir((w / "repo").c_str(), 0755);
    mkdir((w / "repo/hello").c_str(), 0755);
    for (const std::vector<std::string>& step :
         {std::vector<std::string>{"scan", hello + "/src", hello + "/files.pmconf"},
          {"create", hello + "/hello.pmconf", w / "repo/hello", hello + "/src"},
          {"repo", w / "repo"}}) {
      Result r = tavipm(step);
      ASSERT_EQ(r.status, 0) << r.out;
    }
    // Python makes a pipe and closes its reading end before the program starts, so the first write
    // to the output already fails. Its subprocess module reports death by a signal as a negative
    // number, so a printed 141 is a real exit status of the program.
    const std::string status = tavitest::python(
        "import os, subprocess\n"
        "r, w = os.pipe()\nos.close(r)\n"
        "p = subprocess.run(['" + kProgram + "', 'install', 'hello', '-repo', '" + (w / "repo") +
        "', '-db', '" + (w / "db") + "'], input=b'" + (w / "root") + "\\nyes\\n', stdout=w, "
        "stderr=w)\nprint(p.returncode)\n");
    EXPECT_EQ(status, "141\n");
    // In both rounds the product stays listed in the database, which is what gives repair and
    // remove something to work on.
    EXPECT_NE(list().out.find(kPackage), std::string::npos);
    Result repair = tavipm({"repair", "hello", "-repo", w / "repo", "-db", w / "db"});
    EXPECT_EQ(repair.status, 0) << repair.out;
    EXPECT_EQ(tavitest::run("'" + w / "root/bin/hello" + "'"),
              "Hello from a package installed by tavipm.\n");
    Result remove = tavipm({"remove", "hello", "-db", w / "db"});
    EXPECT_EQ(remove.status, 0) << remove.out;
    // Nothing may remain in the target folder, neither the action's script nor an empty subfolder,
    // so that the second round starts from the same state.
    EXPECT_TRUE(tavitest::entries(w / "root").empty());
    EXPECT_EQ(list().out.find(kPackage), std::string::npos);
  }
}
