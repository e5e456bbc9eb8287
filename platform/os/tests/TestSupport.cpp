/*
 * Helpers that list folders and run the peer program, turning share modes into the words it
 * understands.
 */
#include "platform/os/tests/TestSupport.h"

#include <dirent.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ostest {

std::vector<std::string> ListFolder(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) names.push_back(entry.path().filename());
  // Directory order is unspecified; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

Peer::Peer(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  process_.Start(OS_TEST_PEER, args, {}, env);
  // The placeholder matches no real reply, so a silent peer fails the caller's comparison.
  if (!process_.ReadLine(reply_, 10000)) reply_ = "(no reply)";
}

void Peer::Kill() {
  process_.Kill();
  // Waits until the process has ended, so callers can rely on its files being released.
  process_.Wait(-1);
}

int Peer::Finish() {
  // Must precede ExitCode(), which is meaningful only after the end.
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
