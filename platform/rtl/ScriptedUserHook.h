// A user hook for tests: answers come from queues the test fills, and every
// call is recorded in `Log` as one line ("confirm: <text>"). A question with
// no queued answer fails the test by throwing, so an unexpected dialog never
// passes unnoticed. Installs itself for its lifetime.
#pragma once

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/rtl/UserHook.h"

namespace rtl {

class ScriptedUserHook : public UserHook {
 public:
  ScriptedUserHook() : previous_(SetUserHook(this)) {}
  ~ScriptedUserHook() override { SetUserHook(previous_); }
  ScriptedUserHook(const ScriptedUserHook&) = delete;
  ScriptedUserHook& operator=(const ScriptedUserHook&) = delete;

  std::deque<std::string> Passwords;  // empty string entry: cancel
  std::deque<bool> Confirmations;
  std::deque<std::string> Choices;    // the caption of the button to choose
  bool StopProgressAt = false;        // true: answer stop at the next Progress
  std::vector<std::string> Log;

  bool AskPassword(const std::string& caption, const std::string& prompt,
                   std::string& password) override {
    Log.push_back("password: " + caption + ": " + prompt);
    if (Passwords.empty()) throw std::logic_error("unexpected password prompt: " + prompt);
    password = Passwords.front();
    Passwords.pop_front();
    return !password.empty();
  }
  bool Confirm(const std::string& text, bool) override {
    Log.push_back("confirm: " + text);
    if (Confirmations.empty()) throw std::logic_error("unexpected question: " + text);
    bool answer = Confirmations.front();
    Confirmations.pop_front();
    return answer;
  }
  int Choose(const std::string& text, const std::vector<std::string>& buttons, int) override {
    Log.push_back("choose: " + text);
    if (Choices.empty()) throw std::logic_error("unexpected question: " + text);
    std::string answer = Choices.front();
    Choices.pop_front();
    for (std::size_t i = 0; i < buttons.size(); ++i)
      if (buttons[i] == answer) return static_cast<int>(i);
    throw std::logic_error("no button \"" + answer + "\" for: " + text);
  }
  void Inform(const std::string& text) override { Log.push_back("inform: " + text); }
  void Progress(const std::string& caption, int percentDone, bool& continueWork) override {
    Log.push_back("progress: " + caption + " " + std::to_string(percentDone));
    if (StopProgressAt) continueWork = false;
  }
  void ShowProgressNow() override { Log.push_back("show progress now"); }
  void ProcessPendingEvents() override { ++PendingEventCalls; }
  void HandleException(const std::exception& e) override {
    Log.push_back(std::string("exception: ") + e.what());
  }

  int PendingEventCalls = 0;

 private:
  UserHook* previous_;
};

}  // namespace rtl
