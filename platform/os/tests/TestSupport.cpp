#include "platform/os/tests/TestSupport.h"

#include <dirent.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ostest {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "os_tests.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> ListFolder(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

Peer::Peer(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  process_.Start(OS_TEST_PEER, args, {}, env);
  if (!process_.ReadLine(reply_, 10000)) reply_ = "(no reply)";
}

void Peer::Kill() {
  process_.Kill();
  process_.Wait(-1);
}

int Peer::Finish() {
  process_.Wait(10000);
  return process_.ExitCode();
}

const char* AccessName(os::Access access) {
  switch (access) {
    case os::Access::Read: return "r";
    case os::Access::Write: return "w";
    default: return "rw";
  }
}

const char* ShareName(os::Share share) {
  switch (share) {
    case os::Share::Exclusive: return "exclusive";
    case os::Share::DenyWrite: return "denywrite";
    case os::Share::DenyRead: return "denyread";
    default: return "denynone";
  }
}

}  // namespace ostest
