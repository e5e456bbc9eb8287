// Fixtures every test program shares: a scratch folder, whole-file reads and
// writes that bypass the code under test, and running the peer tools
// (python3, zip, 7z, cp, cmp, lame ...) that make fixtures and judge output.
// Linked into every test executable by kv58_tests; never into the program.
//
// Failures throw std::runtime_error with the command or path, which fails
// the test that called.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kv58test {

// A fresh folder under the system temp folder, removed with its contents
// (read-only folders a test left behind included).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

// Runs `command` through /bin/sh; returns its standard output and sets
// `status` to the exit code (-1: killed).
std::string RunCommand(const std::string& command, int* status = nullptr);
// Runs `command` with standard error joined to the output; a non-zero exit
// throws unless `mayFail`.
std::string Shell(const std::string& command, bool mayFail = false);
// Runs a Python 3 script with Debian's interpreter (/usr/bin/python3, which
// has the oracle modules) and `args`; returns its output, throws on failure.
std::string Python(const std::string& script, const std::vector<std::string>& args = {});
// The source tree, which CTest names in KV58_SOURCE_DIR (cmake/Kv58.cmake);
// throws when the test was started without it.
std::string SourceDir();
// What `f` raised (std::exception::what()), or "" when it returned.
std::string ErrorOf(const std::function<void()>& f);
// Quotes a word for the shell.
std::string ShellQuote(const std::string& word);

// A second process that holds something (a database file opened
// exclusively, a table) while the test goes on: `hold` runs in a forked
// child, the constructor returns once it has, and the child lets go and
// ends when the object goes. Held() is false when `hold` threw. What `hold`
// must keep open it allocates and never frees: the child ends by _exit.
class HeldByChild {
 public:
  explicit HeldByChild(const std::function<void()>& hold);
  ~HeldByChild();
  HeldByChild(const HeldByChild&) = delete;
  HeldByChild& operator=(const HeldByChild&) = delete;
  bool Held() const { return held_; }

 private:
  int ready_[2] = {-1, -1};
  int done_[2] = {-1, -1};
  int child_ = -1;
  bool held_ = false;
};

}  // namespace kv58test
