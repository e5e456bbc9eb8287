// Shared fixtures of the os tests: a scratch folder, small file helpers, and
// the peer program that holds files and locks from another process.
#pragma once

#include <string>
#include <vector>

#include "platform/os/File.h"
#include "platform/os/Process.h"
#include "platform/testing/TestSupport.h"

namespace ostest {

using kv58test::TempDir;
// Plain writes and reads, outside the file layer under test.
inline void WriteText(const std::string& path, const std::string& text) { kv58test::WriteFile(path, text); }
inline std::string ReadText(const std::string& path) { return kv58test::ReadFile(path); }
std::vector<std::string> ListFolder(const std::string& path);

// The peer program (tests/TestPeer.cpp) started with `args`; Reply() is the
// first line it prints. It stays alive, holding what it opened, until Kill()
// or destruction.
class Peer {
 public:
  explicit Peer(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
  const std::string& Reply() const { return reply_; }
  void Kill();
  // Waits for the peer to end by itself; returns its exit code (-1: signal).
  int Finish();
  os::Process& GetProcess() { return process_; }

 private:
  os::Process process_;
  std::string reply_;
};

const char* AccessName(os::Access access);
const char* ShareName(os::Share share);

}  // namespace ostest
