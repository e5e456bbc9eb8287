/*
 * Helpers for tests: temporary folders, whole-file reading and writing, shell and Python runs, and
 * a child process that holds a resource. Python builds on the others: it writes the script into a
 * TempDir, quotes the arguments and runs the command through Shell, which relies on RunCommand.
 * Failures are mostly raised as std::runtime_error, so a test stops at the step that went wrong.
 */
#include "platform/testing/TestSupport.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace kv58test {

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "kv58test.XXXXXX").string();
  // mkdtemp overwrites the X characters in place, so pattern holds the real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Every call here takes an error code, because an exception leaving a destructor would end the
  // program.
  std::error_code ec;
  // Read-only folders left by a test would stop the removal.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  // A folder is opened only when the iterator moves on, so the rights added in the loop body come
  // in time for the descent. Links are skipped, or the rights of their targets outside the folder
  // would change.
  for (auto it = fs::recursive_directory_iterator(path_, ec); it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string RunCommand(const std::string& command, int* status) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run: " + command);
  std::string out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  int rc = ::pclose(pipe);
  // -1 stands for an end without an exit code, such as a signal.
  if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

std::string Shell(const std::string& command, bool mayFail) {
  int status = 0;
  // Error output joins the normal output, so it also appears in the exception text.
  std::string out = RunCommand(command + " 2>&1", &status);
  if (!mayFail && status != 0) throw std::runtime_error("failed: " + command + "\n" + out);
  return out;
}

std::string Python(const std::string& script, const std::vector<std::string>& args) {
  // The folder is removed when the function returns, which is after Shell has waited for the
  // script.
  TempDir dir;
  const std::string path = dir / "script.py";
  WriteFile(path, script);
  std::string command = "/usr/bin/python3 " + ShellQuote(path);
  for (const std::string& a : args) command += " " + ShellQuote(a);
  return Shell(command);
}

std::string ShellQuote(const std::string& word) {
  std::string out = "'";
  // Inside single quotes the shell has no escape, so a quote closes the string, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'.
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string SourceDir() {
  const char* dir = std::getenv("KV58_SOURCE_DIR");
  if (dir == nullptr || *dir == '\0') throw std::runtime_error("KV58_SOURCE_DIR is not set: run the tests through ctest");
  return dir;
}

// An empty result means that nothing was thrown. Exceptions not derived from std::exception pass
// through.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

HeldByChild::HeldByChild(const std::function<void()>& hold) {
  if (pipe(ready_) != 0 || pipe(done_) != 0) return;
  child_ = fork();
  if (child_ == 0) {
    int code = 1;
    try {
      hold();
      char c = 'r';
      // The byte tells the parent that hold() succeeded. The read then blocks, which keeps the
      // resource held until the destructor sends its byte.
      if (write(ready_[1], &c, 1) == 1 && read(done_[0], &c, 1) >= 0) code = 0;
    } catch (...) {
    }
    _exit(code);
  }
  // The parent must give up its own write end: if hold() throws, the child exits without a byte,
  // and only then does the read below see the end of the pipe and leave held_ false.
  close(ready_[1]);
  close(done_[0]);
  char c = 0;
  held_ = read(ready_[0], &c, 1) == 1;
}

// The release byte has to go out before waitpid, since the child exits only after its read
// returns; waiting first would block both.
HeldByChild::~HeldByChild() {
  char c = 'd';
  if (write(done_[1], &c, 1) != 1) {
    // The child is gone already; waitpid below reaps it.
  }
  close(done_[1]);
  close(ready_[0]);
  int status = 0;
  if (child_ > 0) waitpid(child_, &status, 0);
}

}  // namespace kv58test
