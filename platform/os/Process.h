// Running a console program: its standard output and standard error come
// through one pipe, read as they arrive (line by line or in chunks); its
// standard input is /dev/null. The child inherits none of our descriptors
// (and so none of our file locks): it gets 0, 1 and 2 only.
//
// Ownership: a Process owns its child until it is reaped. Destroying a
// Process whose child still runs kills (SIGKILL) and reaps it, so no zombie
// or orphan outlives the object.
// Threads: one thread uses a Process at a time.
// Errors: Start raises EInOutError when the program cannot be started (not
// found, not executable: ErrorCode() is the errno). The other calls do not
// raise, except on a failed system call of the pipe (EInOutError).
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace os {

// How Start runs the child.
struct StartOptions {
  std::string WorkDir;             // empty: ours
  std::vector<std::string> Env;    // "NAME=value" entries
  bool ExactEnv = false;           // Env is the child's whole environment
  bool CaptureOutput = true;       // false: stdout and stderr go to /dev/null
  bool NewSession = false;         // setsid: no controlling terminal
};

class Process {
 public:
  Process() = default;
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts `program` (looked up by FindProgram when it holds no '/') with `args`
  // (not including the program's name). `workDir` empty keeps ours; `env`
  // entries "NAME=value" are added to (or replace those of) our environment.
  void Start(const std::string& program, const std::vector<std::string>& args,
             const std::string& workDir = {}, const std::vector<std::string>& env = {});
  void Start(const std::string& program, const std::vector<std::string>& args, const StartOptions& options);

  pid_t Pid() const { return pid_; }
  bool Running() const { return pid_ > 0 && !exited_; }

  // Waits up to `timeoutMs` (< 0: no limit) for the next line of output
  // (without its "\n" or "\r\n"). False at the end of the output or on
  // time-out; a last line without "\n" is returned at the end.
  bool ReadLine(std::string& line, int timeoutMs);

  // Waits up to `timeoutMs` (< 0: no limit) for the child to end, passing
  // each line of output to `onLine` as it comes (when given; otherwise the
  // output is kept for Output()). True when the child ended and was reaped.
  bool Wait(int timeoutMs, const std::function<void(const std::string& line)>& onLine = {});

  // Waits up to `timeoutMs` for output, then appends to `out` the bytes not
  // yet handed out and everything the pipe holds now (at most about 1 MiB per
  // call, so a caller's loop stays responsive). Returns the number of bytes
  // appended; 0 on time-out or at the end of the output.
  size_t ReadAvailable(std::string& out, int timeoutMs);
  // True when the output pipe is still open (its end not yet read).
  bool OutputOpen() const { return out_ >= 0; }

  // Reaps the child when it has ended, without waiting; true once it has.
  bool CheckExited();

  // Gives up the child without ending it: a background thread drains and
  // drops its output (so it never blocks on a full pipe) and reaps it when it
  // ends, so it never becomes a zombie. This object is empty afterwards.
  void Detach();

  // The output not yet handed out by ReadLine or Wait (everything, when Wait
  // had no callback).
  std::string Output() const { return buffer_; }

  // After Wait returned true: the exit code, or -1 when a signal ended the
  // child (then TermSignal() names it, else 0).
  int ExitCode() const { return exitCode_; }
  int TermSignal() const { return termSignal_; }

  // Sends SIGKILL (or `signal`) to a running child; Wait still reaps it.
  void Kill(int signal = 9);

 private:
  // Reads what the pipe holds, waiting up to `timeoutMs`; false at its end
  // or on time-out.
  bool Pump(int timeoutMs);
  bool TakeLine(std::string& line);
  void Reap(bool block);
  void CloseOutput();

  pid_t pid_ = -1;
  int out_ = -1;
  bool exited_ = false;
  int exitCode_ = 0;
  int termSignal_ = 0;
  std::string buffer_;
};

// The file `name` starts as a program: the first executable file of that
// name in the folders of PATH (empty entries skipped; PATH unset: /usr/bin and
// /bin), then in /usr/sbin and /sbin, where Debian keeps system tools such as
// mkfs.fat that a normal user's PATH leaves out. A name holding '/' is
// returned as it is. Empty when there is none. Process::Start looks bare names
// up through it.
std::string FindProgram(const std::string& name);

// Runs a program to its end (at most `timeoutMs`, < 0 for no limit; a child
// still running then is killed) and returns its exit code (-1 after a
// signal or a kill) with its combined output in `output`.
int RunProcess(const std::string& program, const std::vector<std::string>& args, std::string& output,
               int timeoutMs = -1, const std::string& workDir = {});

}  // namespace os
