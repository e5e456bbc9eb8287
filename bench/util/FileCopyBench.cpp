// Prints a verified FileCopy (full byte compare) of a 100 MB file against
// `cp` followed by `cmp`, as a ratio, in one run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "lib/util/ACommon.h"
#include "bench/BenchTime.h"
#include "bench/SyncCount.h"
#include "platform/os/Process.h"

namespace {

constexpr size_t kBytes = 100'000'000;

using bench::BestOfThree;

}  // namespace

int main() {
  // /dev/shm is memory-backed on Linux, so disk speed stays out of both timings where it exists.
  const std::string dir = std::filesystem::exists("/dev/shm") ? "/dev/shm/kv58-bench-copy" : "/tmp/kv58-bench-copy";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string source = dir + "/source.bin";
  {
    std::string block(1 << 20, '\0');
    unsigned seed = 7;
    // The stream closes at the end of this block, which flushes the whole source before a copy
    // reads it.
    std::ofstream out(source, std::ios::binary);
    for (size_t written = 0; written < kBytes; written += block.size()) {
      for (char& c : block) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 24);
      // The last write is trimmed: 95 full blocks make 99,614,720 bytes, so the 96th pass writes
      // 385,280.
      out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), kBytes - written)));
    }
  }
  const long syncsBefore = bench::syncCalls;
  const double ours = BestOfThree([&] {
    std::string err;
    if (FileCopy(source, dir + "/ours.bin", false, false, true, true, err) != 0) std::printf("COPY FAILED\n");
  });
  const double peer = BestOfThree([&] {
    std::string out;
    // sh -c takes the two paths as $0 and $1, so they need no escaping; && makes the exit status
    // cover both the copy and the compare.
    if (os::RunProcess("/bin/sh", {"-c", "cp \"$0\" \"$1\" && cmp \"$0\" \"$1\"", source, dir + "/peer.bin"}, out) != 0)
      std::printf("CP/CMP FAILED: %s\n", out.c_str());
  });
  // Times are in seconds, hence the 1e3; the sync difference spans all our runs, hence the 3.
  std::printf("%-52s ours %8.1f  peer %8.1f ms  ratio peer/ours %.2f  (1 thread each; ours %ld syncs per copy, "
              "peer 0 syncs)\n",
              "verified copy of 100 MB (cp then cmp)", ours * 1e3, peer * 1e3, peer / ours,
              (bench::syncCalls - syncsBefore) / 3);
  std::filesystem::remove_all(dir);
  return 0;
}
