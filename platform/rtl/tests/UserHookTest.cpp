/*
 * Checks the hook through which code asks the user for passwords, confirmations and choices. The
 * default hook answers at once with the default it is given, and cancels passwords. A
 * ScriptedUserHook replaces it for as long as the object lives and plays back prepared answers.
 */
#include "platform/rtl/ScriptedUserHook.h"

#include <gtest/gtest.h>

namespace {

TEST(UserHook, SilentDefaultAnswersWithDefaultsAndCancelsPasswords) {
  rtl::UserHook& hook = rtl::GetUserHook();
  // Cancelling must also clear the caller's string, so it starts out filled.
  std::string password = "leftover";
  EXPECT_FALSE(hook.AskPassword("Database", "Password:", password));
  EXPECT_TRUE(password.empty());
  EXPECT_TRUE(hook.Confirm("Replace?", true));
  EXPECT_FALSE(hook.Confirm("Replace?", false));
  bool go = true;
  hook.Progress("Copying", 50, go);
  EXPECT_TRUE(go);
  EXPECT_EQ(hook.Choose("Overwrite?", {"Yes", "No", "No to All"}, 2), 2);
}

TEST(UserHook, ScriptedHookAnswersInOrderAndRestoresPrevious) {
  rtl::UserHook* before = &rtl::GetUserHook();
  {
    rtl::ScriptedUserHook script;
    script.Confirmations = {true, false};
    script.Passwords = {"secret", ""};
    EXPECT_EQ(&rtl::GetUserHook(), &script);
    EXPECT_TRUE(rtl::GetUserHook().Confirm("a", false));
    EXPECT_FALSE(rtl::GetUserHook().Confirm("b", true));
    std::string pw;
    EXPECT_TRUE(rtl::GetUserHook().AskPassword("c", "p", pw));
    EXPECT_EQ(pw, "secret");
    // An empty scripted password stands for Cancel.
    EXPECT_FALSE(rtl::GetUserHook().AskPassword("c", "p", pw));
    EXPECT_THROW(rtl::GetUserHook().Confirm("unexpected", true), std::logic_error);
    // Two confirmations, two passwords and the unexpected question make five: a question is logged
    // even when no answer is left for it.
    ASSERT_EQ(script.Log.size(), 5u);
    EXPECT_EQ(script.Log[0], "confirm: a");
    // Choices are given by text and returned as an index: "Retry" is 1 in the first list, and
    // "Later" is not offered in the second, which raises.
    script.Choices = {"Retry", "Later"};
    EXPECT_EQ(rtl::GetUserHook().Choose("Failed", {"Abort", "Retry", "Ignore"}, 0), 1);
    EXPECT_THROW(rtl::GetUserHook().Choose("Failed", {"Abort"}, 0), std::logic_error);
  }
  EXPECT_EQ(&rtl::GetUserHook(), before);
}

}  // namespace
