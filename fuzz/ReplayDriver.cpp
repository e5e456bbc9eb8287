// The driver `make test` links each fuzz target with (GCC, no libFuzzer):
//
//   fuzz_<target> [--runs N] [--seconds S] [--max-rss-mb M] [--timeout T] PATH...
//
// Replays every file of the PATHs (files or folders: seeds and kept
// regressions), then up to N mutations (default 1000000) of them made from a
// fixed random seed, stopping early after S seconds (default 3), so a run
// is repeatable and short. Mutations flip bits, set bytes and 1/2/4-byte
// little-endian integers to border values, insert, delete, repeat and cut
// byte runs, and splice two inputs. After each input the process's peak
// resident memory must stay under M MiB (default 1024): a size read from
// the input that allocates far more than the input holds is a fault even
// when the allocation succeeds. Each input must end within T seconds
// (default 20, libFuzzer's -timeout of fuzz/run-fuzz): one that runs longer
// is a fault (an endless loop, work far beyond the input's size).
//
// Prints one line: the inputs replayed, the mutations run and executions
// per second. Exit 0; a fault aborts (the target's checks) or exits 1 (the
// memory bound), naming the input: a replayed file by its path, a mutation
// by its number (the same number gives the same bytes). On a crash or an
// abort (or a time-out) the input is also written to "crash-<target>" in the
// folder the driver started in, ready to be kept in
// fuzz/regressions/<target>/.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kMaxInput = 1 << 20;

// The input being run, for the crash handler.
const Bytes* gCurrent = nullptr;
char gCrashPath[4096] = "crash-input";

void OnCrash(int sig) {
  if (sig == SIGALRM) {
    const char note[] = "the input ran longer than the time limit\n";
    if (write(2, note, sizeof note - 1) < 0) {
    }
  }
  if (gCurrent) {
    const int fd = open(gCrashPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      if (write(fd, gCurrent->data(), gCurrent->size()) < 0) {
      }
      close(fd);
    }
    const char note[] = "the input was written to ";
    if (write(2, note, sizeof note - 1) < 0 || write(2, gCrashPath, strlen(gCrashPath)) < 0 || write(2, "\n", 1) < 0) {
    }
  }
  // A time-out ends as an abort, as the targets' failed checks do.
  if (sig == SIGALRM) sig = SIGABRT;
  signal(sig, SIG_DFL);
  raise(sig);
}

long PeakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void Mutate(Bytes& b, const std::vector<Bytes>& corpus, std::mt19937_64& rng) {
  auto below = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
  static const std::uint32_t borders[] = {0, 1, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFF0u,
                                          0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 64, 4096};
  const int steps = 1 + static_cast<int>(below(4));
  for (int s = 0; s < steps; ++s) {
    switch (below(8)) {
      case 0:
        if (!b.empty()) b[below(b.size())] ^= static_cast<std::uint8_t>(1u << below(8));
        break;
      case 1:
        if (!b.empty()) b[below(b.size())] = static_cast<std::uint8_t>(rng());
        break;
      case 2: {
        const std::size_t width = std::size_t{1} << below(3);
        if (b.size() < width) break;
        const std::size_t at = below(b.size() - width + 1);
        std::uint32_t v = borders[below(std::size(borders))];
        for (std::size_t i = 0; i < width; ++i, v >>= 8) b[at + i] = static_cast<std::uint8_t>(v);
        break;
      }
      case 3:
        if (b.size() < kMaxInput) b.insert(b.begin() + static_cast<long>(below(b.size() + 1)), 1 + below(8),
                                           static_cast<std::uint8_t>(rng()));
        break;
      case 4:
        if (!b.empty()) {
          const std::size_t at = below(b.size()), n = 1 + below(std::min<std::size_t>(b.size() - at, 64));
          b.erase(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
        }
        break;
      case 5:
        if (!b.empty() && b.size() < kMaxInput) {
          const std::size_t at = below(b.size()), n = 1 + below(std::min<std::size_t>(b.size() - at, 64));
          const Bytes run(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
          b.insert(b.begin() + static_cast<long>(below(b.size() + 1)), run.begin(), run.end());
        }
        break;
      case 6:
        b.resize(below(b.size() + 1));
        break;
      default:
        if (!corpus.empty()) {
          const Bytes& other = corpus[below(corpus.size())];
          const std::size_t keep = below(b.size() + 1), from = below(other.size() + 1);
          b.resize(keep);
          b.insert(b.end(), other.begin() + static_cast<long>(from), other.end());
          if (b.size() > kMaxInput) b.resize(kMaxInput);
        }
        break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 1000000, maxRssMiB = 1024;
  unsigned timeout = 20;
  double seconds = 3;
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) runs = std::atol(argv[++i]);
    else if (arg == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
    else if (arg == "--max-rss-mb" && i + 1 < argc) maxRssMiB = std::atol(argv[++i]);
    else if (arg == "--timeout" && i + 1 < argc) timeout = static_cast<unsigned>(std::atol(argv[++i]));
    else if (fs::is_directory(arg)) {
      for (const fs::directory_entry& e : fs::recursive_directory_iterator(arg))
        if (e.is_regular_file()) files.push_back(e.path());
    } else if (fs::is_regular_file(arg)) {
      files.push_back(arg);
    } else {
      std::fprintf(stderr, "%s: no such file or folder: %s\n", argv[0], arg.c_str());
      return 2;
    }
  }
  std::sort(files.begin(), files.end());
  const std::string name = fs::path(argv[0]).filename().string();
  // Absolute: a target may change the current folder while it runs.
  std::snprintf(gCrashPath, sizeof gCrashPath, "%s/crash-%s", fs::current_path().c_str(), name.c_str());
  for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGALRM}) signal(sig, OnCrash);
  auto run = [&](const Bytes& input) {
    gCurrent = &input;
    alarm(timeout);
    LLVMFuzzerTestOneInput(input.data(), input.size());
    alarm(0);
  };
  auto checkMemory = [&](const std::string& input) {
    if (PeakRssMiB() > maxRssMiB) {
      std::fprintf(stderr, "%s: %s took the peak resident memory to %ld MiB (bound %ld MiB)\n", name.c_str(),
                   input.c_str(), PeakRssMiB(), maxRssMiB);
      std::exit(1);
    }
  };

  const auto start = std::chrono::steady_clock::now();
  std::vector<Bytes> corpus;
  for (const fs::path& file : files) {
    Bytes input = ReadFile(file);
    std::fprintf(stderr, "replaying %s\n", file.c_str());
    run(input);
    checkMemory(file.string());
    if (input.size() <= kMaxInput) corpus.push_back(std::move(input));
  }
  std::mt19937_64 rng(0x6b763538);
  long done = 0;
  for (; done < runs; ++done) {
    if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > seconds) break;
    Bytes input = corpus.empty() ? Bytes{} : corpus[static_cast<std::size_t>(rng() % corpus.size())];
    Mutate(input, corpus, rng);
    run(input);
    checkMemory("mutation " + std::to_string(done));
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s: %zu inputs replayed, %ld mutations, %.0f exec/s\n", name.c_str(), files.size(), done,
              (static_cast<double>(files.size()) + static_cast<double>(done)) / std::max(elapsed, 1e-6));
  return 0;
}
