// The one way the libraries below the user interface (database engine, ZIP
// library) reach the user: ask for a password, confirm, inform, show
// progress, let pending events run, report an exception. The application
// installs a hook that shows Qt dialogs; without one, a silent hook answers
// every question with its default and shows nothing. Tests install a
// `ScriptedUserHook` (platform/rtl/ScriptedUserHook.h).
//
// Threads: the hook is process-wide and called on the user-interface thread
// only. SetUserHook() does not take ownership; the caller keeps the hook
// alive until it installs another one or nullptr.
#pragma once

#include <exception>
#include <string>
#include <vector>

namespace rtl {

class UserHook {
 public:
  virtual ~UserHook() = default;

  // Asks for a password. Returns false when the user cancels; `password`
  // holds the answer otherwise. Silent default: cancel.
  virtual bool AskPassword(const std::string& caption, const std::string& prompt,
                           std::string& password);

  // Asks a yes/no question. Silent default: `defaultAnswer`.
  virtual bool Confirm(const std::string& text, bool defaultAnswer);

  // Asks a question with several answers (`buttons`, such as "Yes", "No",
  // "Yes to All") and returns the index of the chosen one. Silent default:
  // `defaultButton`.
  virtual int Choose(const std::string& text, const std::vector<std::string>& buttons, int defaultButton);

  // Tells the user something that needs no answer. Silent default: nothing.
  virtual void Inform(const std::string& text);

  // Shows how far a long operation is (0..100). Setting `continueWork` to
  // false asks the operation to stop. `caption` empty ends the display.
  virtual void Progress(const std::string& caption, int percentDone, bool& continueWork);

  // Makes the display that Progress started visible now instead of after
  // its usual delay, for an operation the user must see from its first
  // moment (a repair). Silent default: nothing.
  virtual void ShowProgressNow();

  // Lets the user interface process pending events during a long operation.
  virtual void ProcessPendingEvents();

  // Reports an exception that a handler did not catch. Silent default:
  // nothing (the exception was already handled by the caller).
  virtual void HandleException(const std::exception& e);
};

// The hook in force; never null (the silent hook when none is installed).
UserHook& GetUserHook();

// Installs `hook`, or the silent hook for nullptr. Returns the previous one
// (nullptr when that was the silent hook).
UserHook* SetUserHook(UserHook* hook);

}  // namespace rtl
