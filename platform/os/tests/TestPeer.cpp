// A peer process for the os tests. Commands:
//   hold PATH ACCESS SHARE      open the file (access r|w|rw, share
//                               exclusive|denywrite|denyread|denynone),
//                               print "held" or "refused <errno>", then wait
//   lock PATH OFFSET LENGTH     open read-write, lock the range, print
//                               "locked" or "busy", then wait
//   safewrite PATH TEXT         save TEXT safely to PATH, print "saved"
// It waits for its end by signal; KV58_FAULT applies as in any process.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/os/File.h"
#include "platform/os/SafeWrite.h"
#include "platform/rtl/Exceptions.h"

namespace {

[[noreturn]] void WaitForever() {
  std::fflush(stdout);
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string command = argv[1];
  try {
    if (command == "hold" && argc == 5) {
      std::string a = argv[3], s = argv[4];
      os::Access access = a == "r" ? os::Access::Read : a == "w" ? os::Access::Write : os::Access::ReadWrite;
      os::Share share = s == "exclusive"   ? os::Share::Exclusive
                        : s == "denywrite" ? os::Share::DenyWrite
                        : s == "denyread"  ? os::Share::DenyRead
                                           : os::Share::DenyNone;
      std::unique_ptr<os::File> file;
      try {
        file = std::make_unique<os::File>(argv[2], access, share);
        std::printf("held\n");
      } catch (const EInOutError& e) {
        std::printf("refused %d\n", e.ErrorCode());
      }
      WaitForever();
    }
    if (command == "lock" && argc == 5) {
      os::File file(argv[2], os::Access::ReadWrite, os::Share::DenyNone);
      bool locked = file.LockRange(std::atoll(argv[3]), std::atoll(argv[4]));
      std::printf(locked ? "locked\n" : "busy\n");
      WaitForever();
    }
    if (command == "safewrite" && argc == 4) {
      os::SaveBytesToFileSafely(argv[2], argv[3]);
      std::printf("saved\n");
      return 0;
    }
  } catch (const std::exception& e) {
    std::printf("error %s\n", e.what());
    return 1;
  }
  return 2;
}
