/*
 * Gives the silent answers of the base hook and keeps the process-wide pointer to the installed
 * one; GetUserHook falls back to a static UserHook while that pointer is null.
 */
#include "platform/rtl/UserHook.h"

namespace rtl {

bool UserHook::AskPassword(const std::string&, const std::string&, std::string& password) {
  // Clears the caller's string so that a cancelled request leaves no earlier text in it.
  password.clear();
  return false;
}

bool UserHook::Confirm(const std::string&, bool defaultAnswer) { return defaultAnswer; }

int UserHook::Choose(const std::string&, const std::vector<std::string>&, int defaultButton) {
  return defaultButton;
}

void UserHook::Inform(const std::string&) {}

void UserHook::Progress(const std::string&, int, bool&) {}

void UserHook::ShowProgressNow() {}

void UserHook::ProcessPendingEvents() {}

void UserHook::HandleException(const std::exception&) {}

namespace {
UserHook silentHook;
UserHook* installed = nullptr;
}  // namespace

UserHook& GetUserHook() { return installed ? *installed : silentHook; }

UserHook* SetUserHook(UserHook* hook) {
  UserHook* previous = installed;
  installed = hook;
  return previous;
}

}  // namespace rtl
