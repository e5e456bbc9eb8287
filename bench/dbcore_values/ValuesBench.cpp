// The engine's memory manager, key order and LIKE against their peers. Each
// pair runs the same work on one thread; the ratios (peer CPU time / ours,
// above 1: we are faster) are printed at the end beside their targets.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "db/core/ORVMemory.h"
#include "db/core/ORVTypesRoutines.h"
#include "db/core/ORVVariant.h"

namespace {

// --- Paired rounds -------------------------------------------------------------

// The calling thread's CPU time in seconds.
double ThreadSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Runs `ours` and `peer` in alternating rounds (which goes first alternates
// too) and prints the median of the rounds' ratios (peer time / our time)
// with their range: on a busy machine both sides of a round see the same
// load.
void PrintPaired(const std::string& what, const char* peerName, const std::function<void()>& ours,
                 const std::function<void()>& peer, const char* target, int rounds = 9) {
  std::vector<double> ratios;
  for (int r = 0; r < rounds; ++r) {
    double t[2];
    for (int k = 0; k < 2; ++k) {
      // Round 0 runs ours then peer, round 1 peer then ours, so neither side always gains from
      // what the other left in the cache.
      const bool oursNow = (r + k) % 2 == 0;
      const double start = ThreadSeconds();
      (oursNow ? ours : peer)();
      t[oursNow ? 0 : 1] = ThreadSeconds() - start;
    }
    ratios.push_back(t[1] / t[0]);
  }
  // Once sorted, the ends are the range and the middle element is the median: index 4 of 9 rounds,
  // 7 of 15. The number of rounds must be at least 1, since front and back need an element.
  std::sort(ratios.begin(), ratios.end());
  std::printf("%-36s %s (1 thread) / ours %6.2f  median of %d rounds, range %.2f-%.2f  (%s; CPU time)\n",
              what.c_str(), peerName, ratios[ratios.size() / 2], rounds, ratios.front(), ratios.back(), target);
}

// --- Memory ----------------------------------------------------------------

void BM_GetMemFreeMem(benchmark::State& state) {
  const auto size = state.range(0);
  for (auto _ : state) {
    void* p = MemoryManager->GetMem(size);
    benchmark::DoNotOptimize(p);
    MemoryManager->FreeMem(p);
  }
}
void BM_MallocFree(benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* p = std::malloc(size);
    // Without this the compiler may drop a malloc and free pair whose pointer is never used; both
    // loops do the same so that the cost is equal.
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
  state.SetLabel("glibc malloc, 1 thread");
}
BENCHMARK(BM_GetMemFreeMem)->RangeMultiplier(4)->Range(16, 4096);
BENCHMARK(BM_MallocFree)->RangeMultiplier(4)->Range(16, 4096);

// Measures apart from the registered benchmarks: each round makes 2,000,000 allocations per side,
// so the two clock readings hardly count, and the target of 0.67 is 1 / 1.5.
void PairedMemory() {
  constexpr int kCalls = 2000000;
  for (std::int64_t size = 16; size <= 4096; size *= 4) {
    PrintPaired(
        "GetMem + FreeMem of " + std::to_string(size) + " bytes", "malloc + free",
        [&] {
          for (int i = 0; i < kCalls; ++i) {
            void* p = MemoryManager->GetMem(size);
            benchmark::DoNotOptimize(p);
            MemoryManager->FreeMem(p);
          }
        },
        [&] {
          for (int i = 0; i < kCalls; ++i) {
            void* p = std::malloc(static_cast<size_t>(size));
            benchmark::DoNotOptimize(p);
            std::free(p);
          }
        },
        "target >= 0.67: at most 1.5 times malloc's time");
  }
}

// --- Key order -------------------------------------------------------------------

constexpr int kKeys = 1000000;

// Built on the first call from a fixed seed and then shared, so both sorts get the same keys in
// the same order. Callers copy the vector before they sort it.
const std::vector<std::int32_t>& Integers() {
  static const std::vector<std::int32_t> keys = [] {
    std::mt19937 rng(1);
    std::vector<std::int32_t> v(kKeys);
    // The generator returns unsigned 32-bit numbers; the cast turns the upper half negative
    // (4294967295 becomes -1), so the keys cover both signs.
    for (auto& k : v) k = static_cast<std::int32_t>(rng());
    return v;
  }();
  return keys;
}

// Random texts of 8 to 24 characters: ASCII letters, or with one in four
// characters from outside ASCII.
const std::vector<std::string>& Texts(bool utf8) {
  // One list per flag. A std::map does not move its elements on insertion, so building the second
  // list leaves references and character pointers into the first valid.
  static std::map<bool, std::vector<std::string>> cache;
  auto& v = cache[utf8];
  if (v.empty()) {
    std::mt19937 rng(utf8 ? 3 : 2);
    const char* wide[] = {"é", "Ä", "ß", "ж", "日", "ő"};
    for (int i = 0; i < kKeys; ++i) {
      std::string s;
      // rng() % 17 is 0 to 16, which gives 8 to 24 characters. Characters are counted, not bytes:
      // those from the wide list take two or three bytes each in UTF-8.
      for (int n = 8 + static_cast<int>(rng() % 17); n > 0; --n) {
        if (utf8 && rng() % 4 == 0) s += wide[rng() % 6];
        else s += static_cast<char>((rng() % 2 ? 'a' : 'A') + rng() % 26);
      }
      v.push_back(std::move(s));
    }
  }
  return v;
}

// The pointers refer into the given strings, which must outlive the result unchanged; the lists of
// Texts do, as they last until the program ends.
std::vector<const char*> Pointers(const std::vector<std::string>& texts) {
  std::vector<const char*> p;
  p.reserve(texts.size());
  for (auto& t : texts) p.push_back(t.c_str());
  return p;
}

void BM_SortI32Ours(benchmark::State& state) {
  for (auto _ : state) {
    // std::sort works in place, so each iteration takes a fresh copy; otherwise the second would
    // get sorted input. The peer copies inside its loop too.
    auto v = Integers();
    std::sort(v.begin(), v.end(), [](const std::int32_t& a, const std::int32_t& b) {
      // As with strcmp, a negative result puts a first; testing < 0 gives std::sort the strict
      // order it needs, with equal keys reported as not less.
      return CompareValueBuffersForOrder(&a, &b, bftSignedInt32, bftSignedInt32, false, false, -1, false) < 0;
    });
    benchmark::DoNotOptimize(v.data());
  }
}
void BM_SortI32Peer(benchmark::State& state) {
  for (auto _ : state) {
    auto v = Integers();
    std::sort(v.begin(), v.end(), std::less<>());
    benchmark::DoNotOptimize(v.data());
  }
  state.SetLabel("std::sort, 1 thread");
}

template <bool Utf8, bool CaseInsensitive>
void BM_SortTextOurs(benchmark::State& state) {
  for (auto _ : state) {
    auto v = Pointers(Texts(Utf8));
    std::sort(v.begin(), v.end(), [](const char* a, const char* b) {
      return CompareValueBuffersForOrder(a, b, bftVarchar, bftVarchar, false, false, -1, CaseInsensitive) < 0;
    });
    benchmark::DoNotOptimize(v.data());
  }
}
template <bool Utf8, bool CaseInsensitive>
void BM_SortTextPeer(benchmark::State& state) {
  for (auto _ : state) {
    auto v = Pointers(Texts(Utf8));
    std::sort(v.begin(), v.end(), [](const char* a, const char* b) {
      // strcmp orders by unsigned bytes, and strcasecmp in the C locale a program starts in folds
      // ASCII letters only, so ä and Ä stay different here.
      return (CaseInsensitive ? strcasecmp(a, b) : std::strcmp(a, b)) < 0;
    });
    benchmark::DoNotOptimize(v.data());
  }
  state.SetLabel(CaseInsensitive ? "std::sort with strcasecmp, 1 thread" : "std::sort with strcmp, 1 thread");
}
// The fixed count becomes part of the reported name (/iterations:3), which main spells out to find
// the results; change both together.
BENCHMARK(BM_SortI32Ours)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortI32Peer)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortTextOurs<false, false>)->Name("BM_SortAsciiOurs")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortTextPeer<false, false>)->Name("BM_SortAsciiPeer")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortTextOurs<false, true>)->Name("BM_SortAsciiNoCaseOurs")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortTextPeer<false, true>)->Name("BM_SortAsciiNoCasePeer")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortTextOurs<true, false>)->Name("BM_SortUtf8Ours")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortTextPeer<true, false>)->Name("BM_SortUtf8Peer")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortTextOurs<true, true>)->Name("BM_SortUtf8NoCaseOurs")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortTextPeer<true, true>)->Name("BM_SortUtf8NoCasePeer")->Unit(benchmark::kMillisecond)->Iterations(3);

// --- LIKE --------------------------------------------------------------------------

const char* const kPatterns[] = {"%abc%", "a%b_c%", "%xyz"};

void BM_LikeOurs(benchmark::State& state) {
  const auto texts = Pointers(Texts(false));
  const char* pattern = kPatterns[state.range(0)];
  for (auto _ : state) {
    int hits = 0;
    for (const char* t : texts) hits += IsStrMatchPattern(t, pattern, false, 0, true);
    benchmark::DoNotOptimize(hits);
  }
}
void BM_LikePeer(benchmark::State& state) {
  const auto texts = Pointers(Texts(false));
  const char* pattern = kPatterns[state.range(0)];
  for (auto _ : state) {
    int hits = 0;
    // sqlite3_strlike takes the pattern first and returns 0 for a match, hence the comparison; the
    // last argument 0 means no escape character.
    for (const char* t : texts) hits += sqlite3_strlike(pattern, t, 0) == 0;
    benchmark::DoNotOptimize(hits);
  }
  state.SetLabel("sqlite3_strlike, 1 thread");
}
// The arguments 0 to 2 index kPatterns, so a new pattern needs a higher end here; PairedLike picks
// it up by itself.
BENCHMARK(BM_LikeOurs)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_LikePeer)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(20);

void PairedLike() {
  const auto texts = Pointers(Texts(false));
  for (const char* pattern : kPatterns) {
    PrintPaired(
        std::string("LIKE '") + pattern + "' on 1,000,000 texts", "sqlite3_strlike",
        [&] {
          int hits = 0;
          for (const char* t : texts) hits += IsStrMatchPattern(t, pattern, false, 0, true);
          benchmark::DoNotOptimize(hits);
        },
        [&] {
          int hits = 0;
          for (const char* t : texts) hits += sqlite3_strlike(pattern, t, 0) == 0;
          benchmark::DoNotOptimize(hits);
        },
        "target >= 1.0", 15);
  }
}

// Keeps each run's CPU time per iteration by name for the ratios: both
// sides run on this one thread, and on a busy machine CPU time leaves out
// the time the thread waited for a core.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // Times come in the unit of the run, so two benchmarks must share a unit before their ratio
    // means something.
    for (const auto& run : runs) times[run.benchmark_name()] = run.GetAdjustedCPUTime();
  }
  std::map<std::string, double> times;
};

void PrintRatio(const RatioReporter& r, const std::string& ours, const std::string& peer, const char* limit) {
  auto a = r.times.find(ours), b = r.times.find(peer);
  // A benchmark left out by a filter on the command line has no entry, and its ratio is then
  // skipped silently.
  if (a == r.times.end() || b == r.times.end() || b->second <= 0) return;
  std::printf("%-32s / %-32s %6.2f   (%s; both 1 thread, CPU time)\n", peer.c_str(), ours.c_str(),
              b->second / a->second, limit);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  // Fills reporter.times, so it must come before the PrintRatio calls; the paired functions take
  // their own measurements.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatios, peer time / our time (above 1: we are faster):\n");
  PairedMemory();
  PrintRatio(reporter, "BM_SortI32Ours/iterations:3", "BM_SortI32Peer/iterations:3", "target >= 0.33: at most 3 times");
  // rfind with position 0 tests for a prefix: Ascii and AsciiNoCase carry the target, the two Utf8
  // kinds are printed without one.
  for (const char* kind : {"Ascii", "AsciiNoCase", "Utf8", "Utf8NoCase"})
    PrintRatio(reporter, std::string("BM_Sort") + kind + "Ours/iterations:3",
               std::string("BM_Sort") + kind + "Peer/iterations:3",
               std::string(kind).rfind("Ascii", 0) == 0 ? "target >= 0.33: at most 3 times" : "reported");
  PairedLike();
  benchmark::Shutdown();
  return 0;
}
