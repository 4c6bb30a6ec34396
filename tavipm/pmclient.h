// The package manager's command-line client: parses one command with its
// parameters and options, refuses the commands that change the system unless
// run as root, and calls exactly one operation of the library's table. All
// package work is the library's; the client only parses, prints and asks.
#ifndef TAVI_TAVIPM_PMCLIENT_H
#define TAVI_TAVIPM_PMCLIENT_H

#include <atomic>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>

#include "pal/cmdargs.h"
#include "pal/palexception.h"
#include "pal/sigmgr.h"
#include "pal/tracesetup.h"

namespace tavi {
namespace pal {
// Reads a signed decimal number from the start of a text (after white space);
// throws palException 60701 when there is none or it does not fit 64 bits.
long long TSTRToLong(const char* text);
}  // namespace pal
}  // namespace tavi

// Written by the signal handler, read by the callbacks between library steps:
// it must be lock-free to be safe in signal context.
typedef std::atomic<int32_t> pmPendingSignal;
static_assert(pmPendingSignal::is_always_lock_free, "the signal handler writes it");

// One run of the program: evaluate, run one command, release; the process
// exit status. Any failure, an escaping exception or unwritable output too, exits nonzero.
int tavipmMain(int argc, const char** argv, const char** envp, std::ostream& out,
               std::istream& in);

class consoleInput;

class pmClient : public tavi::pal::sigmgr::sigHandlerIf {
 public:
  // Command codes; 14 is not used, 0 means no command.
  enum eCommand : uint32_t {
    cCmdNone = 0,
    cCmdSelfInit = 1,
    cCmdSelfRepair = 2,
    cCmdSelfUpdate = 3,
    cCmdInstall = 4,
    cCmdUpdate = 5,
    cCmdPatch = 6,
    cCmdRemove = 7,
    cCmdCreate = 8,
    cCmdScan = 9,
    cCmdRepo = 10,
    cCmdRepair = 11,
    cCmdList = 12,
    cCmdAvail = 13,
    cCmdCert = 15
  };

  static const char* const s_pszCmdHelp;
  static const char* const s_pszCmdSelfInit;
  static const char* const s_pszCmdSelfRepair;
  static const char* const s_pszCmdSelfUpdate;
  static const char* const s_pszCmdInstall;
  static const char* const s_pszCmdUpdate;
  static const char* const s_pszCmdPatch;
  static const char* const s_pszCmdRemove;
  static const char* const s_pszCmdRepair;
  static const char* const s_pszCmdCreate;
  static const char* const s_pszCmdScan;
  static const char* const s_pszCmdRepo;
  static const char* const s_pszCmdList;
  static const char* const s_pszCmdAvail;
  static const char* const s_pszCmdCert;
  static const char* const s_pszCmdCertSelfSigned;
  static const char* const s_pszCmdCertCA;
  static const char* const s_pszCmdCertCert;
  static const char* const s_pszCmdCertReq;
  static const char* const s_pszCmdCertDHParms;
  static const char* const s_pszCmdParamCommand;
  static const char* const s_pszCmd2ndParam;
  static const char* const s_pszCmd3rdParam;
  static const char* const s_pszCmd4thParam;
  static const char* const s_pszCmd5thParam;
  static const char* const s_pszCmd6thParam;
  static const char* const s_pszCmdOptionRepository;
  static const char* const s_pszCmdOptionRepositoryUser;
  static const char* const s_pszCmdOptionProxy;
  static const char* const s_pszCmdOptionDatabase;
  static const char* const s_pszCmdOptionConfig;
  static const char* const s_pszCmdOptionTrcFile;
  static const char* const s_pszCmdOptionTrcLevel;
  static const char* const s_pszCertOptionCountry;
  static const char* const s_pszCertOptionState;
  static const char* const s_pszCertOptionCity;
  static const char* const s_pszCertOptionOrg;
  static const char* const s_pszCertOptionOrgUnit;
  static const char* const s_pszCertOptionEmail;
  static const char* const s_pszCertOptionHost;
  static const char* const s_pszCertOptionDomain;
  static const char* const s_pszCertOptionValidity;
  static const char* const s_pszCertOptionCertFile;

  // Messages and dialogues go to out; answers are read from in.
  explicit pmClient(std::ostream& out, std::istream& in = std::cin);
  ~pmClient() override;
  pmClient(const pmClient&) = delete;
  pmClient& operator=(const pmClient&) = delete;

  void initArgs();
  // 0 when a command is ready to run; otherwise the result to exit with.
  uint32_t evaluateArgs(int argc, const char** argv, const char** envp);
  // Runs the command evaluateArgs selected; the library's result.
  uint32_t run();
  // Drops the trace file writer; returns 0.
  int release();
  // Signal context: only records the signal.
  bool process(tavi::pal::signal::eSignal sig) override;
  // The trace set-up; the folder of a trace file must pass the trusted walk.
  uint32_t setupTrace(std::ostream& out);

  // Help texts (pmhelp.cpp).
  void helpOnCmd(std::ostream& out, const char* programPath, const char* command) const;
  void helpOnOptions(std::ostream& out) const;
  void helpOnDBConfigOptions(std::ostream& out) const;

  // One library operation each; the slot's result unchanged.
  uint32_t selfInit(const char* db);
  uint32_t installPackage(const char* name, const char* version, const char* config,
                          const char* repo, const char* repoUser, const char* proxy,
                          const char* db);
  uint32_t updatePackage(const char* name, const char* version, const char* config,
                         const char* repo, const char* repoUser, const char* proxy,
                         const char* db);
  uint32_t patchPackage(const char* name, const char* version, const char* config,
                        const char* repo, const char* repoUser, const char* proxy,
                        const char* db);
  uint32_t repairPackage(const char* name, const char* config, const char* repo,
                         const char* repoUser, const char* proxy, const char* db);
  uint32_t removePackage(const char* name, const char* config, const char* db);
  uint32_t createPackage(const char* confFile, const char* sourceDir, const char* targetDir,
                         const char* buildDir);
  uint32_t scanFiles(const char* sourceDir, const char* confFile);
  uint32_t scanRepo(const char* repoDir);
  uint32_t listInstalled(const char* pattern, const char* db);
  uint32_t listAvailable(const char* pattern, const char* config, const char* repo,
                         const char* repoUser, const char* proxy);
  uint32_t createDHParamFiles(const char* dir);
  uint32_t createSSCerts(const char* dir, const char* certFile, const char* country,
                         const char* state, const char* city, const char* org, const char* unit,
                         const char* email, const char* host, const char* domain,
                         int64_t validity);
  uint32_t createCACert(const char* dir, const char* country, const char* state,
                        const char* city, const char* org, const char* unit, const char* email,
                        int64_t validity);
  uint32_t createCertByCA(const char* dir, const char* caCert, const char* caKey,
                          const char* country, const char* state, const char* city,
                          const char* org, const char* unit, const char* email, const char* host,
                          const char* domain, int64_t validity);
  uint32_t createCertByCAReq(const char* dir, const char* caCert, const char* caKey,
                             const char* request, int64_t validity);

  uint32_t getCommand() const { return m_Command; }
  const std::string& getVersion() const { return m_Version; }
  int32_t getPendingSignal() const { return m_PendingSignal.load(); }
  // True once a write to our output found no reader (a closed pipe).
  bool outputBroken() const { return m_OutputBroken.load(); }

  // The process exit status of a result: its low byte, but never 0 for a
  // failure and never the status of a broken output.
  static int exitStatus(uint32_t result);
  // The exit status once the output found no reader, whatever the result.
  static const int s_nBrokenOutput = 141;
  // Seconds of the -validity option (days); 3650 days when absent, unreadable
  // or too large to count in seconds.
  static int64_t validitySeconds(const char* days);

 private:
  bool certArgsComplete(const char* subCommand) const;
  // The texts a known cert sub-command lacks, as the line that names them
  // ("cert create_sc BASE CACERT CAKEY: CAKEY is missing."); empty when none
  // is missing or the sub-command is unknown.
  std::string certArgsMissing(const char* subCommand) const;
  uint32_t runCommand();
  uint32_t runCert();
  const char* param(const char* name) const { return m_Args.getParameter(name, 0); }
  const char* option(const char* name) const { return m_Args.getOptionParameter(name); }

  tavi::pal::trace::programTrace m_Trace;  // owns the -trc writer
  std::string m_Version;
  tavi::pal::util::CmdArgs m_Args;
  int m_Argc = 0;
  const char** m_Argv = nullptr;
  const char** m_Envp = nullptr;
  std::ostream* m_Out;
  std::istream* m_In;
  std::unique_ptr<consoleInput> m_Console;
  pmPendingSignal m_PendingSignal{0};
  std::atomic<bool> m_OutputBroken{false};
  static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler writes it");
  uint32_t m_Command = cCmdNone;
};

#endif  // TAVI_TAVIPM_PMCLIENT_H
