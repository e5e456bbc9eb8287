// The engine's memory manager, key order and LIKE against their peers. Each
// pair runs the same work; the ratios (ours / peer) are printed at the end
// with the limit each should stay under.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "db/core/ORVMemory.h"
#include "db/core/ORVTypesRoutines.h"
#include "db/core/ORVVariant.h"

namespace {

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
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}
BENCHMARK(BM_GetMemFreeMem)->RangeMultiplier(4)->Range(16, 4096);
BENCHMARK(BM_MallocFree)->RangeMultiplier(4)->Range(16, 4096);

// --- Key order -------------------------------------------------------------------

constexpr int kKeys = 1000000;

const std::vector<std::int32_t>& Integers() {
  static const std::vector<std::int32_t> keys = [] {
    std::mt19937 rng(1);
    std::vector<std::int32_t> v(kKeys);
    for (auto& k : v) k = static_cast<std::int32_t>(rng());
    return v;
  }();
  return keys;
}

// Random texts of 8 to 24 characters: ASCII letters, or with one in four
// characters from outside ASCII.
const std::vector<std::string>& Texts(bool utf8) {
  static std::map<bool, std::vector<std::string>> cache;
  auto& v = cache[utf8];
  if (v.empty()) {
    std::mt19937 rng(utf8 ? 3 : 2);
    const char* wide[] = {"é", "Ä", "ß", "ж", "日", "ő"};
    for (int i = 0; i < kKeys; ++i) {
      std::string s;
      for (int n = 8 + static_cast<int>(rng() % 17); n > 0; --n) {
        if (utf8 && rng() % 4 == 0) s += wide[rng() % 6];
        else s += static_cast<char>((rng() % 2 ? 'a' : 'A') + rng() % 26);
      }
      v.push_back(std::move(s));
    }
  }
  return v;
}

std::vector<const char*> Pointers(const std::vector<std::string>& texts) {
  std::vector<const char*> p;
  p.reserve(texts.size());
  for (auto& t : texts) p.push_back(t.c_str());
  return p;
}

void BM_SortI32Ours(benchmark::State& state) {
  for (auto _ : state) {
    auto v = Integers();
    std::sort(v.begin(), v.end(), [](const std::int32_t& a, const std::int32_t& b) {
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
      return (CaseInsensitive ? strcasecmp(a, b) : std::strcmp(a, b)) < 0;
    });
    benchmark::DoNotOptimize(v.data());
  }
}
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
    for (const char* t : texts) hits += sqlite3_strlike(pattern, t, 0) == 0;
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_LikeOurs)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_LikePeer)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(20);

// Keeps each run's time per iteration by name for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) times[run.benchmark_name()] = run.GetAdjustedRealTime();
  }
  std::map<std::string, double> times;
};

void PrintRatio(const RatioReporter& r, const std::string& ours, const std::string& peer, const char* limit) {
  auto a = r.times.find(ours), b = r.times.find(peer);
  if (a == r.times.end() || b == r.times.end() || b->second <= 0) return;
  std::printf("%-32s / %-32s %6.2f   (%s)\n", ours.c_str(), peer.c_str(), a->second / b->second, limit);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatios, ours / peer:\n");
  for (int size = 16; size <= 4096; size *= 4)
    PrintRatio(reporter, "BM_GetMemFreeMem/" + std::to_string(size), "BM_MallocFree/" + std::to_string(size),
               "at most 1.5");
  PrintRatio(reporter, "BM_SortI32Ours/iterations:3", "BM_SortI32Peer/iterations:3", "at most 3");
  for (const char* kind : {"Ascii", "AsciiNoCase", "Utf8", "Utf8NoCase"})
    PrintRatio(reporter, std::string("BM_Sort") + kind + "Ours/iterations:3",
               std::string("BM_Sort") + kind + "Peer/iterations:3",
               std::string(kind).rfind("Ascii", 0) == 0 ? "at most 3" : "reported");
  for (int p = 0; p < 3; ++p)
    PrintRatio(reporter, "BM_LikeOurs/" + std::to_string(p) + "/iterations:20",
               "BM_LikePeer/" + std::to_string(p) + "/iterations:20", "at most 1");
  benchmark::Shutdown();
  return 0;
}
