// A fake home folder for the tests of the program's start-up: HOME points
// into a scratch folder with a Documents folder, the XDG variables that
// would lead elsewhere are unset, and the folder globals are cleared again
// afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "app/core/PCommon.h"
#include "platform/data/ClientDataSet.h"
#include "lib/util/ACommon.h"
#include "platform/testing/TestSupport.h"

namespace apptest {

class FakeHome {
 public:
  explicit FakeHome(bool withDocuments = true) {
    const char* home = ::getenv("HOME");
    oldHome_ = home ? home : "";
    ::setenv("HOME", dir_.Path().c_str(), 1);
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DOCUMENTS_DIR", "XDG_PUBLICSHARE_DIR"})
      ::unsetenv(var);
    if (withDocuments) std::filesystem::create_directory(dir_ / "Documents");
  }
  ~FakeHome() {
    ::setenv("HOME", oldHome_.c_str(), 1);
    AppDir = SysDir = DataDir = ProgDir = ZUQTemp = ZUQMusic = ZUQExport = "";
    Dealer = false;
    DealerCode = "0000000000";
    USBDrive = '.';
  }
  const std::string& Path() const { return dir_.Path(); }
  std::string operator/(const std::string& name) const { return dir_ / name; }
  // The data folder GetSetupInfo makes.
  std::string Data() const { return dir_ / "Documents/ZUQ Vorlix/KV-58 DU3 Rorevur/Database"; }

 private:
  kv58test::TempDir dir_;
  std::string oldHome_;
};

// The dealer code that setup1.xml holds, read without changing the one in
// use.
inline std::string SavedDealerCode() {
  TClientDataSet setup;
  std::string err;
  const std::string keep = DealerCode;
  EXPECT_TRUE(LoadSetup(setup, err)) << err;
  std::string saved = DealerCode;
  DealerCode = keep;
  return saved;
}

}  // namespace apptest
