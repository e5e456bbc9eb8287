// An FTP client that reaches no server, for tests and benchmarks that run
// the update check without a network: Connect fails at once with
// LastErrorText "No update server in this test.", and every other call
// answers as a client without a connection does.
//
// Threads: the caller's. Failure: none raised.
#pragma once

#include <string>

#include "platform/net/FtpClient.h"

namespace kv58test {

class OfflineFtp : public net::FtpClient {
 public:
  int Connect() override { return 0; }
  int ChangeRemoteDir(const std::string&) override { return 0; }
  void ClearDirCache() override {}
  int NumFilesAndDirs() override { return -1; }
  int GetIsDirectory(int) override { return -1; }
  std::string GetFilename(int) override { return {}; }
  int GetFile(const std::string&, const std::string&) override { return 0; }
  void Disconnect() override {}
  std::string LastErrorText() const override { return "No update server in this test."; }
};

}  // namespace kv58test
