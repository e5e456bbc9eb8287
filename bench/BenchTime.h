// Timing for the benchmarks that print ratios against a peer in one run.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <sys/resource.h>

namespace bench {

// Runs a peer's command through the shell; a failure ends the benchmark.
inline void Run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

// Runs this program again with `args` (a fresh process, for a figure that
// must not carry this one's state) and returns what it printed; a failure
// ends the benchmark.
inline std::string RunSelf(const std::string& args) {
  std::string command = "'";
  command += std::filesystem::read_symlink("/proc/self/exe").string();
  command += "' ";
  command += args;
  std::string out;
  FILE* child = ::popen(command.c_str(), "r");
  char buffer[256];
  while (child && std::fgets(buffer, sizeof buffer, child)) out += buffer;
  if (!child || ::pclose(child) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
  return out;
}

// CPU seconds that `f` costs this process and the children it waits for
// (a peer run as a process): on a busy machine the time either side waited
// for a core stays out.
inline double CpuSeconds(const std::function<void()>& f) {
  auto cpu = [] {
    double total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
      rusage u{};
      getrusage(who, &u);
      total += static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
    }
    return total;
  };
  const double start = cpu();
  f();
  return cpu() - start;
}

// The best of three runs of `f`, in seconds.
inline double BestOfThree(const std::function<void()>& f) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

// `size` bytes of half-compressible data: runs of words with noise blocks
// between them, so deflate has real work. The same seed gives the same bytes.
inline std::string SampleFileBytes(std::size_t size, std::uint32_t& seed) {
  static const char* words[] = {"track ", "stick ", "player ", "dealer ", "music ", "folder ", "hold ", "zip "};
  std::string block;
  block.reserve(size + 8);
  std::uint32_t x = seed;
  while (block.size() < size) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    if ((block.size() / 8192) % 3 == 2)
      block += static_cast<char>(x >> 24);
    else
      block += words[x % 8];
  }
  block.resize(size);
  seed = x;
  return block;
}

}  // namespace bench
