// The zip tool's client: evaluates the command line, sets up tracing and
// signals, and runs one archive operation, printing its progress.
#ifndef TAVI_TAVIFLATE_FLATECLIENT_H
#define TAVI_TAVIFLATE_FLATECLIENT_H

#include <signal.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "pal/cmdargs.h"
#include "pal/sigmgr.h"
#include "pal/tracesetup.h"
#include "pal/ziparchive.h"

class flateClient : public tavi::pal::sigmgr::sigHandlerIf {
 public:
  typedef tavi::pal::utils::zipArchive::zipArchiveNotify zipArchiveNotify;

  // Prints what the archive operations report; remembers what went wrong.
  class flateClientNotifier : public zipArchiveNotify {
   public:
    explicit flateClientNotifier(std::ostream& out) : m_Out(&out) {}

    bool notify(eActivity activity, const char* path, const char* name,
                const tavi::pal::utils::zipArchiveEnumerator* entry) const override;
    bool error(eActivity activity, const char* path, const char* name,
               tavi::pal::eError error, unsigned osError) const override;
    bool warn(eActivity activity, const char* path, const char* name,
              tavi::pal::eError error) const override;
    // A signal asked to stop: the work ends in the middle of a file.
    bool stopped() const override;

    void shutdown() { m_Stop = 1; }
    uint32_t getRetCode() const { return m_RetCode; }
    // How many files and folders were announced for adding.
    uint32_t getAdded() const { return m_Added; }
    static void displayError(std::ostream& out, eActivity activity, const char* path,
                             const char* name, tavi::pal::eError code, unsigned osError);
    static void printListLine(std::ostream& out, const tavi::pal::utils::zipArchiveEnumerator& e);

   private:
    volatile sig_atomic_t m_Stop = 0;  // set from the signal handler
    std::ostream* m_Out;
    mutable uint32_t m_RetCode = 0;
    mutable uint32_t m_Added = 0;
  };

  static const char* const s_pszParamCmd;
  static const char* const s_pszParamDest;
  static const char* const s_pszParamAll;
  static const char* const s_pszOptOverwrite;
  static const char* const s_pszOptNoExpand;
  static const char* const s_pszOptVerbose;
  static const char* const s_pszOptTraceFile;
  static const char* const s_pszOptTraceLevel;
  static const char* const s_pszCmdHelp;
  static const char* const s_pszCmdZip;
  static const char* const s_pszCmdUnzip;
  static const char* const s_pszCmdList;

  explicit flateClient(std::ostream& out);

  uint32_t evaluateArgs(int argc, const char** argv, const char** envp);
  uint32_t run();
  uint32_t release();
  void helpOnCmd(std::ostream& out, const char* argv0, const char* command);
  bool process(tavi::pal::signal::eSignal sig) override;
  uint32_t setupTrace(std::ostream& out) { return m_Trace.setup(m_Args, out); }

  // The process exit status of a result: its low byte, but never 0 for a failure.
  static int exitStatus(uint32_t result);

 private:
  enum eCommand { cCmdZip = 0, cCmdUnzip = 1, cCmdList = 2 };

  void initArgs();
  uint32_t runCommand();
  uint32_t runZip();

  tavi::pal::trace::programTrace m_Trace;
  std::string m_Version;
  tavi::pal::util::CmdArgs m_Args;
  int m_Argc = 0;
  const char** m_Argv = nullptr;
  const char** m_Envp = nullptr;
  std::ostream* m_Out;
  std::string m_Archive;
  int m_Command = cCmdZip;
  flateClientNotifier m_Notifier;
};

#endif  // TAVI_TAVIFLATE_FLATECLIENT_H
