// TAShell: runs a console program and either captures its standard output
// and error into a string list while the user interface keeps running, or
// waits for it, or hands back a handle to it.
//
// The program is ShellFileName; CommandLine is split into further arguments
// by the Windows command-line rules (blanks separate, double quotes group,
// backslashes escape quotes only) and the program is executed directly, never
// through a shell, so $, `, ; and the like stay literal. The child runs in a
// new session (no controlling terminal) in ShellDirectory, with /dev/null as
// its input. Captured output is UTF-8: a line cut by a read is joined again,
// and bytes that are not UTF-8 become U+FFFD. Lines end at LF, CR LF or CR.
//
// While it waits, ShellOut lets pending events run through the user hook
// every 100 ms; a second ShellOut on the same object meanwhile is refused
// (false, with the busy text). A program still running when the silence
// time-out ends the capture is left running (and reaped when it ends), and
// ShellOut returns false with a text saying so.
//
// Ownership: a TProcessHandle owns nothing the caller must free; dropping
// the last copy of a running process's handle leaves the process running
// (it is reaped when it ends). Threads: the user-interface thread. Errors:
// reported through the result and the texts, never by exceptions, except
// those that are not of the run-time library's Exception class.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Component.h"
#include "platform/rtl/StringList.h"

namespace os {
class Process;
}

// The show state asked for the new console window; stored only.
enum TVisibility {
  viHide, viMax, viMin, viRestore, viShow, viShowDef, viShowMax, viShowMin, viShowMinInactive,
  viShowInactive, viShowNormNoActivate, viShowNorm
};

// A started process, as the non-capturing ShellOut hands it back.
class TProcessHandle {
 public:
  TProcessHandle() = default;
  explicit operator bool() const { return process_ != nullptr; }
  int Pid() const;
  void Reset() { process_.reset(); }

 private:
  friend class TAShell;
  std::shared_ptr<os::Process> process_;
};

// Threads of another process have no handle here: always empty.
struct TThreadHandle {
  explicit operator bool() const { return false; }
};

class TAShell : public TComponent {
 public:
  explicit TAShell(TComponent* owner = nullptr);
  ~TAShell() override;

  bool CaptureStrings() const { return captureStrings_; }
  void SetCaptureStrings(bool value) { captureStrings_ = value; }
  const std::string& CommandLine() const { return commandLine_; }
  void SetCommandLine(const std::string& value);  // leading blanks removed
  const std::string& ShellDirectory() const { return shellDirectory_; }
  void SetShellDirectory(const std::string& value);  // empty ignored; '/' appended
  // Kept unchanged unless the name part holds only ASCII letters, digits,
  // blanks and ! # $ % & ( ) + - . = ^ _ ~ @, the path holds no double quote
  // and names an existing file; trailing blanks and '/' are removed, and a
  // name holding a blank is enclosed in double quotes.
  const std::string& ShellFileName() const { return shellFileName_; }
  void SetShellFileName(const std::string& value);
  int TimeOutMS() const { return timeOutMS_; }
  void SetTimeOutMS(int value) { timeOutMS_ = value < 0 ? 0 : value; }
  TVisibility Visibility() const { return visibility_; }
  void SetVisibility(TVisibility value) { visibility_ = value; }
  bool DOSor16BitApp() const { return dosOr16BitApp_; }
  void SetDOSor16BitApp(bool value) { dosOr16BitApp_ = value; }
  bool WaitNoCapture() const { return waitNoCapture_; }
  void SetWaitNoCapture(bool value) { waitNoCapture_ = value; }

  // Runs the program and captures its output into `captureStrings` (cleared
  // first; error texts are added at its end, wrapped at 60 characters). With
  // `CustEnv` holding lines, they are the child's whole environment;
  // otherwise it gets ours. True when the program ended and its exit code
  // could be read, whatever the code.
  bool ShellOut(const TStrings* CustEnv, TStrings& captureStrings);
  // Runs the program without capturing. With WaitNoCapture it waits for the
  // end; otherwise `ProcID` receives the running process for CheckState and
  // CloseShell. True when the exit code (or the running state) could be read.
  bool ShellOut(const TStrings* CustEnv, TProcessHandle& ProcID, std::string& ErrStr);
  bool ShellOut(const TStrings* CustEnv, TProcessHandle& ProcID, std::string& ErrStr, TThreadHandle& ThreadID);
  // The capturing form with a list of its own when CaptureStrings is set,
  // else the second form; the outputs are dropped.
  bool ShellOut(const TStrings* CustEnv);

  // True when `ProcID` is given and its process has ended (waits up to 100 ms).
  bool CheckState(TProcessHandle& ProcID);
  // False for an empty handle; otherwise releases the handle and returns
  // true (the exit code could be read). A process still running goes on.
  bool CloseShell(TProcessHandle& ProcID, TThreadHandle& ThreadID, std::string& ErrStr);

 private:
  bool Capture(const TStrings* CustEnv, TStrings& list, std::string& errorText);
  std::shared_ptr<os::Process> Start(const TStrings* CustEnv, bool capture);

  bool captureStrings_ = true;
  std::string commandLine_;
  std::string shellDirectory_;
  std::string shellFileName_;
  int timeOutMS_ = 30000;
  TVisibility visibility_ = viShow;
  bool dosOr16BitApp_ = true;
  bool waitNoCapture_ = true;
  bool busy_ = false;
  // Cleared by the destructor, so a wait loop notices when an event handler
  // destroyed this object.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// `s` with "%1" replaced by `Var1` and "%2" by `Var2` when all three are
// non-empty; otherwise `s` unchanged.
std::string ReplaceVars(const std::string& s, const std::string& Var1, const std::string& Var2);
// `s` wrapped at blanks into lines of at most `Width` characters, joined by
// "\r\n"; a word longer than `Width` is cut. `Width` below 1: `s` unchanged.
std::string SizeString(const std::string& s, int Width);
// The lines of SizeString added to `list` (nothing for an empty `s`).
void SizeStrings(const std::string& s, TStrings& list, int Width);

namespace util {
// Splits a command line as the Windows C run-time does: arguments are
// separated by blanks or tabs outside double quotes; 2n backslashes before a
// quote give n backslashes and the quote groups, 2n+1 give n and a literal
// quote; "" inside quotes is a literal quote; other backslashes are literal.
// The first argument (the program) ends at the next blank, or at the closing
// quote when it starts with one, and knows no escapes.
std::vector<std::string> CommandLineToArgs(std::string_view commandLine);
}  // namespace util
