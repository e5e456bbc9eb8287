/*
 * Runs real programs through TAShell and checks what comes back: captured lines, return values,
 * messages and handles. Sh wraps a shell script for the capturing form of ShellOut, which fills a
 * list and processes the user hook's pending events while the program runs. The other form fills a
 * process handle and a message, and waits or returns at once depending on SetWaitNoCapture; a
 * handle still open goes through CheckState and then CloseShell. HookWithAction uses the event
 * processing to act in the middle of a run.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/testing/TestSupport.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "lib/util/AShell.h"
#include "platform/os/Process.h"
#include "platform/rtl/ScriptedUserHook.h"

namespace fs = std::filesystem;

namespace {

std::string Lines(const TStrings& list) {
  std::string out;
  for (int i = 0; i < list.Count(); ++i) out += list.Strings(i) + "\n";
  return out;
}

using kv58test::TempDir;

// A runner of `sh -c script`.
struct Sh {
  TAShell shell;
  // script must not hold a double quotation mark or end in a backslash, or the argument would not
  // end where it should. Other backslashes pass unchanged, which lets printf see its escapes.
  explicit Sh(const std::string& script, int timeOutMs = 10000) {
    shell.SetShellFileName("/bin/sh");
    // Single quotes mean nothing to the command-line rules: the script is
    // one double-quoted argument.
    shell.SetCommandLine("-c \"" + script + "\"");
    shell.SetTimeOutMS(timeOutMs);
  }
  bool Run(TStringList& out) { return shell.ShellOut(nullptr, out); }
};

// A user hook whose event processing runs `action` once.
struct HookWithAction : rtl::ScriptedUserHook {
  std::function<void()> action;
  void ProcessPendingEvents() override {
    ScriptedUserHook::ProcessPendingEvents();
    if (auto a = std::move(action)) a();
  }
};

TEST(AShellTest, CapturesBothStreamsExitCodesAndAProgramThatEndsAtOnce) {
  // CR LF, a lone CR and a lone LF each end one line, and a last line without a break is still
  // listed.
  struct Case {
    const char* script;
    const char* lines;
  } cases[] = {
      {"echo out; echo err >&2; exit 3", "out\nerr\n"},
      {"printf 'no line break'", "no line break\n"},
      {"printf 'a\\r\\nb\\rc\\n\\n'", "a\nb\nc\n\n"},
      {"exit 0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Sh sh(c.script);
    TStringList out;
    EXPECT_TRUE(sh.Run(out));  // the exit code could be read, whatever it is
    EXPECT_EQ(c.lines, Lines(out));
  }
}

TEST(AShellTest, ACharacterAndALineCutByReadsAreJoined) {
  // The pauses make the output arrive in separate reads. The octal bytes 303 and 244 together are
  // ä, and a CR at the end of one read with an LF at the start of the next counts as one line
  // break.
  struct Case {
    const char* script;
    const char* lines;
  } cases[] = {
      {"printf 'ab\\303'; sleep 0.3; printf '\\244cd\\r'; sleep 0.3; printf '\\nef'", "abäcd\nef\n"},
      {"printf 'x\\r'; sleep 0.3; printf 'y\\n'", "x\ny\n"},
      {"printf 'a'; sleep 0.3; printf 'b\\r\\nc'; sleep 0.3; printf 'd\\n\\ne'", "ab\ncd\n\ne\n"},
  };
  for (const Case& c : cases) {
    Sh sh(c.script);
    TStringList out;
    EXPECT_TRUE(sh.Run(out));
    EXPECT_EQ(c.lines, Lines(out)) << c.script;
  }
}

TEST(AShellTest, InvalidBytesAndNulsAreKeptSafely) {
  Sh sh("printf 'a\\000b\\377c\\n'");
  TStringList out;
  EXPECT_TRUE(sh.Run(out));
  ASSERT_EQ(1, out.Count());
  // The byte 0xFF is not valid UTF-8 and becomes U+FFFD, the three bytes EF BF BD. The length 7 is
  // given because the text holds a zero, and the literal is split so that c is not read as part of
  // the hex escape.
  EXPECT_EQ(std::string("a\0b\xEF\xBF\xBD" "c", 7), out.Strings(0));
}

TEST(AShellTest, LargeOutputIsCapturedExactlyAsPythonSeesIt) {
  TempDir dir;
  const std::string input = dir / "random";
  {
    std::ifstream urandom("/dev/urandom", std::ios::binary);
    std::string bytes(7500000, '\0');
    urandom.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::ofstream(input, std::ios::binary) << bytes;
  }
  struct Case {
    // The output is about ten million characters for base64 and 588895 for seq, more than a pipe
    // holds, so the program would stall if it were not read while running.
    std::string program, commandLine;
    std::vector<std::string> python;
  } cases[] = {
      {"/usr/bin/base64", input, {"base64", input}},
      {"/usr/bin/seq", "100000", {"seq", "100000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    std::string expected;
    std::string script = "import subprocess,sys; sys.stdout.buffer.write(subprocess.run(sys.argv[1:], "
                         "capture_output=True).stdout)";
    std::vector<std::string> args{"-c", script};
    args.insert(args.end(), c.python.begin(), c.python.end());
    ASSERT_EQ(0, os::RunProcess("/usr/bin/python3", args, expected));
    TAShell shell;
    shell.SetShellFileName(c.program);
    shell.SetCommandLine(c.commandLine);
    TStringList out;
    ASSERT_TRUE(shell.ShellOut(nullptr, out));
    EXPECT_GT(expected.size(), 500000u);
    // EXPECT_EQ would print both texts, megabytes long, on a failure; the sizes are enough.
    EXPECT_TRUE(Lines(out) == expected) << "captured " << Lines(out).size() << " of " << expected.size();
  }
}

TEST(AShellTest, SilenceTimeOutLeavesTheProgramRunningAndReportsIt) {
  TStringList out;
  Sh sh("echo $$; sleep 30", 500);
  EXPECT_FALSE(sh.Run(out));
  ASSERT_GE(out.Count(), 2);
  const pid_t pid = static_cast<pid_t>(std::strtol(out.Strings(0).c_str(), nullptr, 10));
  ASSERT_GT(pid, 0);
  EXPECT_EQ(0, ::kill(pid, 0));  // still running
  EXPECT_NE(std::string::npos, Lines(out).find("still running after 500 ms"));
  // When it ends it is reaped: no zombie stays.
  ::kill(pid, SIGTERM);
  // A zombie would still answer kill(pid, 0) with 0, so the check after this wait of about 5 s at
  // most shows that the process was collected.
  for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i) ::usleep(50000);
  EXPECT_NE(0, ::kill(pid, 0));

  // TimeOutMS 0 looks once, after the first 100 ms poll.
  Sh once("sleep 1", 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(once.Run(out));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_EQ("The process is still running; it was left running.\n", Lines(out));
}

TEST(AShellTest, ArgumentsFollowTheCommandLineRulesAndStayLiteral) {
  TAShell shell;
  shell.SetShellFileName("/usr/bin/printf");
  // printf repeats its format for each argument, so the brackets show where each one begins and
  // ends. No shell is involved: $HOME, the backquotes and * arrive as written. Three backslashes
  // before a quotation mark give one backslash and a literal mark; backslashes not followed by a
  // mark stay as they are.
  shell.SetCommandLine("  \"[%s]\\n\" $HOME ';' `id` \"a b\" a\\\\\\\"b \"x\"\"y\" c\\\\d *");
  EXPECT_EQ("\"[%s]\\n\" $HOME ';' `id` \"a b\" a\\\\\\\"b \"x\"\"y\" c\\\\d *", shell.CommandLine());
  TStringList out;
  EXPECT_TRUE(shell.ShellOut(nullptr, out));
  EXPECT_EQ("[$HOME]\n[';']\n[`id`]\n[a b]\n[a\\\"b]\n[x\"y]\n[c\\\\d]\n[*]\n", Lines(out));

  struct Case {
    const char* line;
    std::vector<std::string> args;
  } cases[] = {
      {"prog", {"prog"}},
      {"\"C:\\a b\\p.exe\" x", {"C:\\a b\\p.exe", "x"}},
      {"p a\\\\\"b c\" d", {"p", "a\\b c", "d"}},
      {"p \"unterminated arg", {"p", "unterminated arg"}},
      {"p\t\"\"  e", {"p", "", "e"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.args, util::CommandLineToArgs(c.line)) << c.line;
}

TEST(AShellTest, EnvironmentFolderAndTheNonCapturingForms) {
  TempDir dir;
  TAShell shell;
  shell.SetShellFileName("/usr/bin/env");
  shell.SetShellDirectory(dir.Path());
  EXPECT_EQ(dir.Path() + "/", shell.ShellDirectory());
  TStringList env, out;
  // The list replaces the whole environment, as env prints nothing else. An = inside a value is
  // kept, but an entry without one makes the start fail.
  env.Add("A=1");
  env.Add("B=x=y");
  EXPECT_TRUE(shell.ShellOut(&env, out));
  EXPECT_EQ("A=1\nB=x=y\n", Lines(out));
  env.Add("novalue");
  EXPECT_FALSE(shell.ShellOut(&env, out));
  EXPECT_NE(std::string::npos, Lines(out).find("The process failed to start with>"));

  shell.SetShellFileName("/bin/sh");
  shell.SetCommandLine("-c \"pwd > out.txt; exit 3\"");
  TProcessHandle proc;
  std::string err;
  EXPECT_TRUE(shell.ShellOut(nullptr, proc, err));  // waits
  EXPECT_FALSE(proc);
  EXPECT_EQ("", err);
  std::ifstream written(fs::path(dir.Path()) / "out.txt");
  std::string pwd;
  std::getline(written, pwd);
  EXPECT_EQ(dir.Path(), pwd);

  shell.SetWaitNoCapture(false);
  shell.SetCommandLine("-c \"sleep 0.4\"");
  TThreadHandle thread;
  ASSERT_TRUE(shell.ShellOut(nullptr, proc, err, thread));
  ASSERT_TRUE(proc);
  EXPECT_FALSE(thread);
  EXPECT_FALSE(shell.CheckState(proc));
  bool ended = false;
  // The loop has no pause of its own, so CheckState itself has to wait a little on each call for
  // 100 calls to outlast the 0.4 s.
  for (int i = 0; i < 100 && !ended; ++i) ended = shell.CheckState(proc);
  EXPECT_TRUE(ended);
  EXPECT_TRUE(shell.CloseShell(proc, thread, err));
  EXPECT_FALSE(proc);
  EXPECT_FALSE(shell.CloseShell(proc, thread, err));
  EXPECT_FALSE(shell.CheckState(proc));
}

TEST(AShellTest, StartFailuresAndPropertyRefusals) {
  TempDir dir;
  TAShell shell;
  TStringList out;
  EXPECT_FALSE(shell.ShellOut(nullptr, out));
  EXPECT_EQ("The file name was not specified!\n", Lines(out));
  TProcessHandle proc;
  std::string err;
  EXPECT_FALSE(shell.ShellOut(nullptr, proc, err));
  EXPECT_EQ("No file name Specified!", err);

  // A file that exists but cannot be executed.
  const fs::path plain = fs::path(dir.Path()) / "plain file.txt";
  std::ofstream(plain) << "x";
  shell.SetShellFileName(plain.string() + "  ");
  EXPECT_EQ("\"" + plain.string() + "\"", shell.ShellFileName());  // quoted, blanks cut
  EXPECT_FALSE(shell.ShellOut(nullptr, out));
  EXPECT_EQ("The process failed to start with>  Permission denied\n", Lines(out));
  EXPECT_FALSE(shell.ShellOut(nullptr, proc, err));
  EXPECT_EQ("The process failed to start with>  Permission denied", err);

  // These two files exist, so they are refused for their names, one for the * and one for the
  // letter outside ASCII. A refused name changes nothing: the property keeps the quoted path set
  // before.
  std::ofstream(fs::path(dir.Path()) / "bad*name") << "x";
  std::ofstream(fs::path(dir.Path()) / "na\xC3\xAFve") << "x";
  for (const std::string& refused : {dir.Path() + "/missing", dir.Path() + "/bad*name",
                                     dir.Path() + "/na\xC3\xAFve", dir.Path(), std::string()}) {
    shell.SetShellFileName(refused);
    EXPECT_EQ("\"" + plain.string() + "\"", shell.ShellFileName()) << refused;
  }
  shell.SetShellDirectory("");
  EXPECT_FALSE(shell.ShellDirectory().empty());
  shell.SetTimeOutMS(-5);
  EXPECT_EQ(0, shell.TimeOutMS());
  // The stored-only properties.
  shell.SetVisibility(viHide);
  shell.SetDOSor16BitApp(false);
  EXPECT_EQ(viHide, shell.Visibility());
  EXPECT_FALSE(shell.DOSor16BitApp());
}

TEST(AShellTest, ASecondRunWhileOneRunsIsRefusedAndDestructionInTheLoopIsSafe) {
  HookWithAction hook;
  auto* shell = new Sh("sleep 0.3; echo done");
  TStringList inner;
  std::string innerErr;
  TProcessHandle proc;
  bool innerResult = true, innerWait = true;
  // Called from the event processing inside shell->Run, while the program is still going. Both
  // forms must refuse and leave the outer capture intact.
  hook.action = [&] {
    innerResult = shell->shell.ShellOut(nullptr, inner);
    innerWait = shell->shell.ShellOut(nullptr, proc, innerErr);
  };
  TStringList out;
  EXPECT_TRUE(shell->Run(out));
  EXPECT_EQ("done\n", Lines(out));
  EXPECT_FALSE(innerResult);
  EXPECT_NE(std::string::npos, Lines(inner).find("still running"));
  EXPECT_FALSE(innerWait);
  EXPECT_NE(std::string::npos, innerErr.find("still running"));
  EXPECT_GT(hook.PendingEventCalls, 1);

  // After the deletion ShellOut must return false without touching its object again, and Sh::Run
  // must use no member after that call.
  hook.action = [&] { delete shell; };
  EXPECT_FALSE(shell->Run(out));
}

TEST(AShellTest, SizeStringAndReplaceVars) {
  const std::string seventy = std::string(49, 'a') + " " + std::string(20, 'b');
  // Width counts characters, not bytes: ääää ööö has 8, and its blank is the fifth. With Width 6
  // the line breaks there and the blank is dropped; with 5 it is cut after five characters and the
  // blank stays.
  struct Case {
    std::string s;
    int Width;
    std::string wrapped;
  } cases[] = {
      {seventy, 60, std::string(49, 'a') + "\r\n" + std::string(20, 'b')},
      {"short", 60, "short"},
      {std::string(60, 'x'), 60, std::string(60, 'x')},
      {std::string(130, 'x'), 60, std::string(60, 'x') + "\r\n" + std::string(60, 'x') + "\r\n" + std::string(10, 'x')},
      {"ääää ööö", 6, "ääää\r\nööö"},
      {"ääää ööö", 5, "ääää \r\nööö"},  // a blank at the Width itself is not used
      {"abc", 0, "abc"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.wrapped, SizeString(c.s, c.Width)) << c.s;
  TStringList list;
  SizeStrings("", list, 60);
  EXPECT_EQ(0, list.Count());
  SizeStrings(seventy, list, 60);
  EXPECT_EQ(std::string(49, 'a') + "\n" + std::string(20, 'b') + "\n", Lines(list));

  EXPECT_EQ("copy x to y", ReplaceVars("copy %1 to %2", "x", "y"));
  // The inserted %2 is not taken for the second placeholder: values put in are not searched again.
  EXPECT_EQ("copy %2 to y", ReplaceVars("copy %1 to %2", "%2", "y"));
  EXPECT_EQ("copy %1 to %2", ReplaceVars("copy %1 to %2", "", "y"));
}

}  // namespace
