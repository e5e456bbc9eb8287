// Extracting 2,000 deflated files (200 MiB), opening and listing 100,000
// items (with and without the check for overlapping items, in directory
// order and reversed), adding 2,000 incompressible files at clFastest, and deleting the
// first item of a 1 GiB archive, each against its peers in the same run;
// and the customer ZIP's pattern (40 files of 5 MiB, one transaction each)
// against one transaction for all. The ratios (peer time / our time, above
// 1 means we are faster) are printed at the end.
#include <benchmark/benchmark.h>

#include "bench/BenchTime.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <functional>
#include <map>
#include <string>

#include "platform/os/FileStream.h"
#include "zip/QBDirManager.h"
#include "zip/Quibex.h"

namespace {

namespace fs = std::filesystem;

fs::path Scratch() {
  static fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "kv58zipbench.XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    return fs::path(pattern);
  }();
  return dir;
}

void Run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::abort();
  }
}

// 2,000 files of 100 KiB: words and noise, deflated at level 6 by zip.
const std::string& ExtractArchive() {
  static std::string archive = [] {
    fs::path src = Scratch() / "src";
    fs::create_directories(src);
    uint32_t seed = 12345;
    for (int i = 0; i < 2000; ++i) {
      const std::string block = bench::SampleFileBytes(102400, seed);
      std::ofstream((src / ("f" + std::to_string(i) + ".dat")).string(), std::ios::binary) << block;
    }
    std::string path = (Scratch() / "files.zip").string();
    Run("cd " + src.string() + " && zip -q -6 -r " + path + " .");
    return path;
  }();
  return archive;
}

// 100,000 empty items; `reversed` lists them in the directory in the
// opposite order of their data, so the overlap check has to sort.
std::string MakeListArchive(const char* name, bool reversed) {
  std::string path = (Scratch() / name).string();
  Run(std::string("/usr/bin/python3 -c 'import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], \"w\") as z:\n"
                  "    [z.writestr(\"dir%03d/item%06d.mp3\" % (i % 500, i), \"\") for i in range(100000)]\n") +
      (reversed ? "    z.filelist.reverse()\n" : "") + "' " + path);
  return path;
}

const std::string& ListArchive() {
  static std::string archive = MakeListArchive("many.zip", false);
  return archive;
}

const std::string& ReversedListArchive() {
  static std::string archive = MakeListArchive("reversed.zip", true);
  return archive;
}

std::map<std::string, double> seconds;

// Incompressible bytes (xorshift), `count` files of `size` bytes in `folder`.
std::string NoiseFiles(const std::string& folder, int count, std::size_t size, uint32_t seed) {
  fs::path src = Scratch() / folder;
  if (fs::exists(src)) return src.string();
  fs::create_directories(src);
  std::string block(size, '\0');
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (int i = 0; i < count; ++i) {
    for (std::size_t j = 0; j + 8 <= size; j += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      std::memcpy(&block[j], &x, 8);
    }
    std::ofstream((src / ("f" + std::to_string(i) + ".dat")).string(), std::ios::binary) << block;
  }
  return src.string();
}


std::string Out(const char* name) {
  fs::path out = Scratch() / name;
  fs::remove_all(out);
  fs::create_directories(out);
  return out.string();
}

void Timed(benchmark::State& state, const std::string& name, const std::function<void()>& body,
           const std::function<void()>& prepare = {}) {
  double total = 0;
  for (auto _ : state) {
    if (prepare) {
      state.PauseTiming();
      prepare();
      state.ResumeTiming();
    }
    auto start = std::chrono::steady_clock::now();
    body();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  seconds[name] = total / static_cast<double>(state.iterations());
}

void BM_ExtractOurs(benchmark::State& state) {
  const std::string& archive = ExtractArchive();
  std::string out;
  Timed(
      state, "extract ours",
      [&] {
        TQuibex zip;
        zip.FileName = archive;
        zip.BaseDir = out;
        zip.OpenArchive(0);
        zip.ExtractFiles("*.*");
        zip.CloseArchive();
      },
      [&] { out = Out("ours"); });
}

void BM_ExtractUnzip(benchmark::State& state) {
  const std::string& archive = ExtractArchive();
  std::string out;
  Timed(
      state, "extract unzip", [&] { Run("unzip -o -q " + archive + " -d " + out); }, [&] { out = Out("unzip"); });
}

void BM_ExtractPython(benchmark::State& state) {
  const std::string& archive = ExtractArchive();
  std::string out;
  Timed(
      state, "extract python",
      [&] {
        Run("/usr/bin/python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' " +
            archive + " " + out);
      },
      [&] { out = Out("python"); });
}

// Lists the archive with and without the check for overlapping items, in
// turns within each iteration (the first of a pair alternating), so both
// see the same machine. Besides the means, the fastest run of each is kept
// ("<name> min"): on a busy machine the check's cost is read from those.
void ListWithAndWithoutCheck(benchmark::State& state, const std::string& archive, const std::string& with,
                             const std::string& without) {
  auto list = [&] {
    TQuibex zip;
    zip.FileName = archive;
    zip.OpenArchive(0);
    TQBArchiveItem f;
    int64_t total = 0;
    for (bool found = zip.FindFirst("*.*", f, QBAllAttributes); found; found = zip.FindNext(f))
      total += f.UncompressedSize + static_cast<int64_t>(f.FileName.size());
    benchmark::DoNotOptimize(total);
  };
  list();  // warm: the first reading of a new file pays for the page cache
  double total[2] = {0, 0};
  double fastest[2] = {1e9, 1e9};
  int64_t rounds = 0;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      int mode = static_cast<int>((rounds + k) % 2);  // 0: with the check
      QBCheckOverlappingItems = mode == 0;
      auto start = std::chrono::steady_clock::now();
      list();
      double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      total[mode] += took;
      fastest[mode] = std::min(fastest[mode], took);
    }
    ++rounds;
  }
  QBCheckOverlappingItems = true;
  seconds[with] = total[0] / static_cast<double>(rounds);
  seconds[without] = total[1] / static_cast<double>(rounds);
  seconds[with + " min"] = fastest[0];
  seconds[without + " min"] = fastest[1];
}

void BM_ListOurs(benchmark::State& state) {
  ListWithAndWithoutCheck(state, ListArchive(), "list ours", "list unchecked");
}
void BM_ListReversedOurs(benchmark::State& state) {
  ListWithAndWithoutCheck(state, ReversedListArchive(), "list rev ours", "list rev unchecked");
}
void BM_ListReversedUnzip(benchmark::State& state) {
  const std::string& archive = ReversedListArchive();
  Timed(state, "list rev unzip", [&] { Run("unzip -l " + archive + " > /dev/null"); });
}

void BM_ListUnzip(benchmark::State& state) {
  const std::string& archive = ListArchive();
  Timed(state, "list unzip", [&] { Run("unzip -l " + archive + " > /dev/null"); });
}

void BM_List7z(benchmark::State& state) {
  const std::string& archive = ListArchive();
  Timed(state, "list 7z", [&] { Run("7z l " + archive + " > /dev/null"); });
}

void BM_AddOurs(benchmark::State& state) {
  std::string src = NoiseFiles("noise", 2000, 102400, 1);
  std::string archive = (Scratch() / "add-ours.zip").string();
  Timed(
      state, "add ours",
      [&] {
        TQuibex zip;
        zip.FileName = archive;
        zip.BaseDir = src;
        zip.SetCompressionLevel(clFastest);
        zip.OpenArchive(fmCreate);
        zip.AddFiles("*.*");
        zip.CloseArchive();
      },
      [&] { fs::remove(archive); });
}

void BM_AddZip(benchmark::State& state) {
  std::string src = NoiseFiles("noise", 2000, 102400, 1);
  std::string archive = (Scratch() / "add-zip.zip").string();
  Timed(
      state, "add zip -1", [&] { Run("cd " + src + " && zip -q -r -1 " + archive + " . && sync"); },
      [&] { fs::remove(archive); });
}

void BM_Add7z(benchmark::State& state) {
  std::string src = NoiseFiles("noise", 2000, 102400, 1);
  std::string archive = (Scratch() / "add-7z.zip").string();
  Timed(
      state, "add 7z -mx=1", [&] { Run("cd " + src + " && 7z a -tzip -mx=1 -bd " + archive + " . >/dev/null"); },
      [&] { fs::remove(archive); });
}

// The customer ZIP: one AddFiles (one commit) per file, as the program does.
void CustomerZip(benchmark::State& state, const char* name, bool oneTransaction) {
  std::string src = NoiseFiles("customer", 40, 5 * 1048576, 2);
  std::string archive = (Scratch() / "customer.zip").string();
  Timed(
      state, name,
      [&] {
        TQuibex zip;
        zip.FileName = archive;
        zip.BaseDir = src;
        zip.OpenArchive(fmCreate);
        if (oneTransaction) zip.BeginUpdate();
        for (int i = 0; i < 40; ++i) zip.AddFiles(src + "/f" + std::to_string(i) + ".dat", 0x28BF);
        if (oneTransaction) zip.EndUpdate();
        zip.CloseArchive();
      },
      [&] { fs::remove(archive); });
}

void BM_CustomerEach(benchmark::State& state) { CustomerZip(state, "customer each", false); }
void BM_CustomerOnce(benchmark::State& state) { CustomerZip(state, "customer once", true); }

// 1 GiB of stored noise in 128 items; the first one is deleted.
const std::string& BigArchive() {
  static std::string archive = [] {
    std::string src = NoiseFiles("big", 128, 8 * 1048576, 3);
    std::string path = (Scratch() / "big.zip").string();
    Run("cd " + src + " && zip -q -0 -r " + path + " .");
    return path;
  }();
  return archive;
}

void BM_DeleteOurs(benchmark::State& state) {
  std::string copy = (Scratch() / "delete-ours.zip").string();
  Timed(
      state, "delete ours",
      [&] {
        TQuibex zip;
        zip.FileName = copy;
        zip.OpenArchive();
        zip.BeginUpdate();
        zip.DeleteItem(0);
        zip.EndUpdate();
        zip.CloseArchive();
      },
      [&] { Run("cp " + BigArchive() + " " + copy + " && sync"); });
}

void BM_DeleteZip(benchmark::State& state) {
  std::string copy = (Scratch() / "delete-zip.zip").string();
  TQuibex probe;
  probe.FileName = BigArchive();
  probe.OpenArchive(0);
  std::string first = probe.DMHandle()->CDir[0].Name;
  probe.CloseArchive();
  Timed(
      state, "delete zip -d", [&] { Run("zip -q -d " + copy + " " + first + " && sync"); },
      [&] { Run("cp " + BigArchive() + " " + copy + " && sync"); });
}

BENCHMARK(BM_AddOurs)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_AddZip)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Add7z)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CustomerEach)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CustomerOnce)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_DeleteOurs)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_DeleteZip)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_ExtractOurs)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ExtractUnzip)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ExtractPython)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ListOurs)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK(BM_ListReversedOurs)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK(BM_ListReversedUnzip)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ListUnzip)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_List7z)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto ratio = [](const char* peer, const char* ours) {
    if (seconds.count(peer) && seconds.count(ours) && seconds[ours] > 0)
      std::printf("%-20s / %-22s = %.2f  (%.3f s vs %.3f s)\n", peer, ours, seconds[peer] / seconds[ours],
                  seconds[peer], seconds[ours]);
  };
  ratio("extract unzip", "extract ours");
  ratio("extract python", "extract ours");
  ratio("list unzip", "list ours");
  ratio("list 7z", "list ours");
  // The overlap check's cost: with it over without it (at most 1.05).
  ratio("list ours", "list unchecked");
  ratio("list ours min", "list unchecked min");
  ratio("list rev unzip", "list rev ours");
  ratio("list rev ours", "list rev unchecked");
  ratio("list rev ours min", "list rev unchecked min");
  ratio("add zip -1", "add ours");
  ratio("add 7z -mx=1", "add ours");
  ratio("customer once", "customer each");
  ratio("delete zip -d", "delete ours");
  std::error_code ec;
  fs::remove_all(Scratch(), ec);
  return 0;
}
