// Prints our capture throughput against Python's
// subprocess.run(capture_output=True), as a ratio, in one run: the child is
// `cat` of 100 MB of base64 text lines (76 characters each).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>
#include <string>

#include "bench/BenchTime.h"
#include "lib/util/AShell.h"
#include "platform/os/Process.h"

namespace {

constexpr size_t kBytes = 100'000'000;

using bench::BestOfThree;

}  // namespace

int main() {
  const std::string dir = std::filesystem::exists("/dev/shm") ? "/dev/shm/kv58-bench-util" : "/tmp/kv58-bench-util";
  std::filesystem::create_directories(dir);
  const std::string file = dir + "/text.b64";
  {
    const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string line(77, '\n');
    std::ofstream out(file, std::ios::binary);
    unsigned seed = 1;
    for (size_t written = 0; written < kBytes; written += line.size()) {
      for (size_t i = 0; i < 76; ++i) line[i] = digits[(seed = seed * 1103515245 + 12345) >> 26];
      out << line;
    }
  }
  const double mb = static_cast<double>(std::filesystem::file_size(file)) / 1e6;

  int lines = 0;
  TAShell shell;
  shell.SetShellFileName("/bin/cat");
  shell.SetCommandLine(file);
  const double ours = BestOfThree([&] {
    // Freeing the captured lines is not part of capturing them (Python's
    // timing leaves its result alive too).
    static std::vector<std::unique_ptr<TStringList>> kept;
    kept.push_back(std::make_unique<TStringList>());
    if (!shell.ShellOut(nullptr, *kept.back())) std::printf("CAPTURE FAILED\n");
    lines = kept.back()->Count();
  });

  // Python measures its own call, so its interpreter's start is not counted.
  std::string output;
  const std::string script =
      "import subprocess,sys,time\n"
      "best=1e9\n"
      "for _ in range(3):\n"
      "  t=time.perf_counter(); r=subprocess.run(['/bin/cat',sys.argv[1]],capture_output=True)\n"
      "  best=min(best,time.perf_counter()-t)\n"
      "print(best, r.stdout.count(b'\\n'))\n";
  os::RunProcess("/usr/bin/python3", {"-c", script, file}, output);
  double theirs = 0;
  int theirLines = 0;
  if (std::sscanf(output.c_str(), "%lf %d", &theirs, &theirLines) != 2) std::printf("PYTHON FAILED: %s\n", output.c_str());
  if (lines != theirLines) std::printf("LINE COUNTS DIFFER: %d against %d\n", lines, theirLines);
  std::printf("%-52s ours %8.1f  peer %8.1f MB/s  ratio %.3f  (Python subprocess; 1 thread each)\n",
              "capture 100 MB of cat output (lines in a list)",
              mb / ours, mb / theirs, theirs / ours);
  std::filesystem::remove_all(dir);
  return 0;
}
