// A child process started with fork and exec, and waited for by its owner.
#ifndef TAVI_PAL_PROCESS_H
#define TAVI_PAL_PROCESS_H

#include <signal.h>

#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tavi {
namespace pal {
namespace ipc {

class Process {
 public:
  // Which of the child's standard streams go into new pipes.
  enum eRedirect {
    cRedirectNone = 0,
    cRedirectStdErr = 1,  // the Process keeps the read end as error pipe
    cRedirectStdOut = 2,  // the Process keeps the read end as output pipe
    cRedirectStdIn = 4,   // the Process keeps the write end as input pipe
    cRedirectMerged = 8,  // output and error share the output pipe; bit 1 is then ignored
  };

  // Accepted by createSuspended for interface compatibility; never called.
  class SuspendedCB {
   public:
    virtual ~SuspendedCB() = default;
  };

  // Exit code of a child that could not take on its user and has no error
  // number to report (unknown user). Above every errno value, never 0.
  static constexpr int cSetupFailedExit = 255;

  Process() = default;
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts program (by path, no search) with the argument text split at
  // blanks; returns as soon as the child exists. environment, workingDirectory
  // and userName may be null; a descriptor of -1 leaves that stream inherited.
  // Throws palException 60504, 60505, 60506 or 60510.
  void createSuspended(const char* program, const char* arguments,
                       std::unordered_map<std::string, std::string>* environment = nullptr,
                       const char* workingDirectory = nullptr, const char* userName = nullptr,
                       const char* reserved = nullptr, eRedirect redirect = cRedirectNone,
                       int outDescriptor = -1, int errDescriptor = -1, int inDescriptor = -1,
                       SuspendedCB* callback = nullptr);

  // As above, but each element of arguments reaches the program as one
  // argument exactly as given: no splitting at blanks, no quote handling.
  // At most 126 arguments after the program's name (60510).
  void createSuspended(const char* program, const std::vector<std::string>& arguments,
                       std::unordered_map<std::string, std::string>* environment = nullptr,
                       const char* workingDirectory = nullptr, const char* userName = nullptr,
                       const char* reserved = nullptr, eRedirect redirect = cRedirectNone,
                       int outDescriptor = -1, int errDescriptor = -1, int inDescriptor = -1,
                       SuspendedCB* callback = nullptr);

  // For the starts that follow: the child keeps no descriptor but its three
  // standard streams, not even one its parent left without close-on-exec.
  void setCloseOtherDescriptors(bool on) { m_CloseOthers = on; }

  // For the starts that follow: the child starts with SIGINT ignored, so a
  // Ctrl-C at the terminal reaches only its parent, which decides; and the
  // signals a parent reacts to (SIGINT, SIGQUIT, SIGTERM, SIGHUP) are held
  // from before the fork until the wait below takes them, so none that
  // comes meanwhile goes unnoticed. Until that wait ends, the parent is the
  // subreaper of what the child starts, so that ending the child can end
  // all of it, also what outlived the process that started it; what our
  // other children started, also when it comes to us meanwhile, is left
  // alone, and so is what runs in a session or process group of theirs
  // that is not ours.
  void setInterruptible(bool on) { m_Interruptible = on; }

  // After a start: the error number with which the child failed to run the
  // program (exec, working directory, user), or 0 once the program runs.
  // Such a child still ends with that number as its exit status.
  int getStartError() const { return m_StartError; }

  // Closes the input pipe first (the child sees end-of-file), then blocks
  // until the child has ended; returns its exit status, or the signal number
  // that ended it. Throws 60509 when there is no child or the wait fails.
  int waitForExit();
  // As waitForExit, for a child started interruptible: each signal the
  // parent catches while the child runs calls interrupted (with the signals still
  // held: one that comes during the call calls it again once it returned);
  // its true ends the child and every process it
  // started that still runs, SIGTERM first and SIGKILL to what has not
  // ended after graceMs. A SIGTERM or SIGHUP the parent does not block ends
  // them the same way and is then delivered to the parent. What the child
  // leaves running when it ends by itself is not touched. Without a process
  // descriptor (an old kernel) it waits as waitForExit.
  int waitForExit(const std::function<bool()>& interrupted, unsigned graceMs);

  int getInputPipe() const { return m_InPipe; }
  int getOutputPipe() const { return m_OutPipe; }
  int getErrorPipe() const { return m_ErrPipe; }
  int getProcessId() const { return m_Pid; }
  int getExitCode() const { return m_ExitCode; }
  bool isRunning() const { return m_Pid != -1; }
  // After the wait: true when a signal ended the child; the exit code is
  // then the signal's number.
  bool endedBySignal() const { return m_Signaled; }
  // After an interruptible wait: true when a held signal came only as the
  // child ended, too late to ask interrupted; the parent's handler has it
  // once the wait returned.
  bool signalAtEnd() const { return m_SignalAtEnd; }

 private:
  // The start behind both forms, once the arguments are words.
  void start(const char* program, const std::vector<std::string>& words,
             std::unordered_map<std::string, std::string>* environment,
             const char* workingDirectory, const char* userName, eRedirect redirect,
             int outDescriptor, int errDescriptor, int inDescriptor);
  void closePipes();
  // Gives back the signals held since the start.
  void releaseSignals();
  // SIGTERM to the child's tree, then SIGKILL to what of it still runs
  // once graceMs passed.
  void endTree(unsigned graceMs);
  // The processes of the child's tree that have not ended: the child, its
  // descendants and what of the child's was handed to us as subreaper,
  // never what ran below another of our children.
  std::vector<int> liveTree();
  // Records what runs below our other children now.
  void noteOthersNow();
  // Waits for the handed-over processes that ended (never for the child,
  // nor for a child of ours that was not the child's).
  void reapHandedOver() const;
  // Ends the subreaper role taken at the start.
  void dropReaper();

  int m_InPipe = -1;
  int m_OutPipe = -1;
  int m_ErrPipe = -1;
  int m_Pid = -1;
  bool m_Ended = false;  // when set, a failing wait counts as the child's end
  int m_ExitCode = 0;
  int m_StartError = 0;
  bool m_Signaled = false;
  bool m_SignalAtEnd = false;
  bool m_CloseOthers = false;
  bool m_Interruptible = false;
  bool m_Held = false;  // the signals below are held since the start
  sigset_t m_Before;    // the signal mask before the start
  bool m_Reaper = false;       // we took the subreaper role at the start
  int m_ReaperBefore = 0;      // the role as it was before
  std::vector<int> m_Others;   // our children that are not the child's
  // Our other children and all seen below them, by number and start time.
  std::unordered_map<int, unsigned long long> m_OthersTrees;
  // The sessions and process groups of those, ours left out.
  std::unordered_set<int> m_OthersGroups;
  unsigned long long m_Started = 0;  // the child's start time
};

inline Process::eRedirect operator|(Process::eRedirect a, Process::eRedirect b) {
  return static_cast<Process::eRedirect>(static_cast<int>(a) | static_cast<int>(b));
}

}  // namespace ipc
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_PROCESS_H
