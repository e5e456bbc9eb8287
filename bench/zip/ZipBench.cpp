// Extracting 2,000 deflated files (200 MiB), opening and listing 100,000
// items (in directory order and reversed), adding 2,000 incompressible
// files at clFastest, and deleting the first item of a 1 GiB archive, each
// against its peers in the same run; the cost of the check for overlapping
// items (in-process, with and without it); and the customer ZIP's pattern
// (40 files of 5 MiB, one transaction each) against one transaction for
// all. Where a peer runs as a process, so does our side: list and extract
// start the kv58zip driver built beside this program, and its time counts
// from exec to exit like the peer's. Every peer's label names its threads
// and, where the workload writes, its syncs. The ratios (peer time / our
// time, above 1 means we are faster) are printed at the end, with the
// peak memory of our listing process.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "bench/BenchTime.h"
#include "bench/SyncCount.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>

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
// The peak resident memory (VmHWM, KiB) that the driver's last run reported,
// and that of our listing of the 100,000 items in directory order.
long driverPeakKiB = 0;
long listPeakKiB = 0;

// Each peer's label names its threads and, for writes, its syncs.
const char* const kExtractUnzip = "extract unzip (1 thread, 0 syncs)";
const char* const kExtractPython = "extract python (1 thread, 0 syncs)";
const char* const kExtractOurs = "extract ours (process, 1 thread)";
const char* const kListUnzip = "list unzip -l (1 thread)";
const char* const kList7z = "list 7z l (1 thread)";
const char* const kListOurs = "list ours (process, 1 thread)";
const char* const kListRevUnzip = "list rev unzip -l (1 thread)";
const char* const kListRevOurs = "list rev ours (process, 1 thread)";
const char* const kAddZip = "add zip -1 (1 thread, 1 sync: sync FILE)";
const char* const kAdd7z = "add 7z -mx=1 -mmt=1 (1 thread, 1 sync: sync FILE)";
const char* const kAddOurs = "add ours (1 thread)";
const char* const kDeleteZip = "delete zip -d (1 thread, 1 sync: sync FILE)";
// 7z's default runs a thread per core.
std::string Add7zThreadsLabel() {
  return "add 7z -mx=1 (7z default: " + std::to_string(std::thread::hardware_concurrency()) +
         " threads, 1 sync: sync FILE)";
}

// The kv58zip driver beside this executable.
const std::string& Driver() {
  static std::string path = (fs::read_symlink("/proc/self/exe").parent_path() / "kv58zip").string();
  return path;
}

// Runs the driver with `arguments`; its fsync count (on standard error) is
// added to `syncs`, and its peak memory is kept for the listing's line.
void RunDriver(const std::string& arguments, long& syncs) {
  const std::string log = (Scratch() / "driver.log").string();
  Run(Driver() + " " + arguments + " 2>" + log);
  std::ifstream in(log);
  std::string word;
  long count = 0;
  while (in >> word) {
    if (word == "syncs") in >> count;
    if (word == "peak") in >> driverPeakKiB;
  }
  syncs += count;
}

// "N syncs per run" for a label.
std::string SyncsPerRun(long syncs, benchmark::State& state) {
  char text[40];
  std::snprintf(text, sizeof text, "%.0f syncs", static_cast<double>(syncs) / static_cast<double>(state.iterations()));
  return text;
}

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
  state.SetLabel(name);
}

void BM_ExtractOurs(benchmark::State& state) {
  const std::string& archive = ExtractArchive();
  std::string out;
  long syncs = 0;
  Timed(
      state, kExtractOurs, [&] { RunDriver("extract " + archive + " " + out, syncs); },
      [&] { out = Out("ours"); });
  std::printf("extract ours: %s per run\n", SyncsPerRun(syncs, state).c_str());
}

void BM_ExtractUnzip(benchmark::State& state) {
  const std::string& archive = ExtractArchive();
  std::string out;
  Timed(
      state, kExtractUnzip, [&] { Run("unzip -o -q " + archive + " -d " + out); }, [&] { out = Out("unzip"); });
}

void BM_ExtractPython(benchmark::State& state) {
  const std::string& archive = ExtractArchive();
  std::string out;
  Timed(
      state, kExtractPython,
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

void BM_ListCheckCost(benchmark::State& state) {
  ListWithAndWithoutCheck(state, ListArchive(), "list in-process", "list unchecked");
}
void BM_ListReversedCheckCost(benchmark::State& state) {
  ListWithAndWithoutCheck(state, ReversedListArchive(), "list rev in-process", "list rev unchecked");
}

// Our side of the list ratios: the driver as a process, output discarded
// as the peers' is.
void BM_ListOurs(benchmark::State& state) {
  const std::string& archive = ListArchive();
  long syncs = 0;
  Timed(state, kListOurs, [&] { RunDriver("list " + archive + " >/dev/null", syncs); });
  listPeakKiB = driverPeakKiB;
}
void BM_ListReversedOurs(benchmark::State& state) {
  const std::string& archive = ReversedListArchive();
  long syncs = 0;
  Timed(state, kListRevOurs, [&] { RunDriver("list " + archive + " >/dev/null", syncs); });
}
void BM_ListReversedUnzip(benchmark::State& state) {
  const std::string& archive = ReversedListArchive();
  Timed(state, kListRevUnzip, [&] { Run("unzip -l " + archive + " > /dev/null"); });
}

void BM_ListUnzip(benchmark::State& state) {
  const std::string& archive = ListArchive();
  Timed(state, kListUnzip, [&] { Run("unzip -l " + archive + " > /dev/null"); });
}

void BM_List7z(benchmark::State& state) {
  const std::string& archive = ListArchive();
  Timed(state, kList7z, [&] { Run("7z l " + archive + " > /dev/null"); });
}

// Adding: every side ends with the archive alone on disk (`sync FILE` for
// the tools, one fsync of the archive for ours, plus what the library syncs
// itself, counted), so no side flushes other programs' data.
void BM_AddOurs(benchmark::State& state) {
  std::string src = NoiseFiles("noise", 2000, 102400, 1);
  std::string archive = (Scratch() / "add-ours.zip").string();
  const long before = bench::syncCalls;
  Timed(
      state, kAddOurs,
      [&] {
        TQuibex zip;
        zip.FileName = archive;
        zip.BaseDir = src;
        zip.SetCompressionLevel(clFastest);
        zip.OpenArchive(fmCreate);
        zip.AddFiles("*.*");
        zip.CloseArchive();
        int fd = ::open(archive.c_str(), O_RDONLY);
        if (fd >= 0) {
          ::fsync(fd);
          ::close(fd);
        }
      },
      [&] { fs::remove(archive); });
  std::printf("add ours: %.1f fsync calls per run\n",
              static_cast<double>(bench::syncCalls - before) / static_cast<double>(state.iterations()));
}

void BM_AddZip(benchmark::State& state) {
  std::string src = NoiseFiles("noise", 2000, 102400, 1);
  std::string archive = (Scratch() / "add-zip.zip").string();
  Timed(
      state, kAddZip,
      [&] { Run("cd " + src + " && zip -q -r -1 " + archive + " . && sync " + archive); },
      [&] { fs::remove(archive); });
}

// Like for like on one thread; 7z's default (every idle core) apart.
void BM_Add7z(benchmark::State& state) {
  std::string src = NoiseFiles("noise", 2000, 102400, 1);
  std::string archive = (Scratch() / "add-7z.zip").string();
  Timed(
      state, kAdd7z,
      [&] { Run("cd " + src + " && 7z a -tzip -mx=1 -mmt=1 -bd " + archive + " . >/dev/null && sync " + archive); },
      [&] { fs::remove(archive); });
}

void BM_Add7zThreads(benchmark::State& state) {
  std::string src = NoiseFiles("noise", 2000, 102400, 1);
  std::string archive = (Scratch() / "add-7z-threads.zip").string();
  Timed(
      state, Add7zThreadsLabel(),
      [&] { Run("cd " + src + " && 7z a -tzip -mx=1 -bd " + archive + " . >/dev/null && sync " + archive); },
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

// Deleting: ours syncs what its commit needs (counted); zip -d is followed
// by `sync FILE`. The copy each run starts from is synced outside the time.
void BM_DeleteOurs(benchmark::State& state) {
  std::string copy = (Scratch() / "delete-ours.zip").string();
  long syncs = 0;
  Timed(
      state, "delete ours",
      [&] {
        const long before = bench::syncCalls;
        TQuibex zip;
        zip.FileName = copy;
        zip.OpenArchive();
        zip.BeginUpdate();
        zip.DeleteItem(0);
        zip.EndUpdate();
        zip.CloseArchive();
        syncs += bench::syncCalls - before;
      },
      [&] { Run("cp " + BigArchive() + " " + copy + " && sync " + copy); });
  std::printf("delete ours: %s per run\n", SyncsPerRun(syncs, state).c_str());
}

void BM_DeleteZip(benchmark::State& state) {
  std::string copy = (Scratch() / "delete-zip.zip").string();
  TQuibex probe;
  probe.FileName = BigArchive();
  probe.OpenArchive(0);
  std::string first = probe.DMHandle()->CDir[0].Name;
  probe.CloseArchive();
  Timed(
      state, kDeleteZip, [&] { Run("zip -q -d " + copy + " " + first + " && sync " + copy); },
      [&] { Run("cp " + BigArchive() + " " + copy + " && sync " + copy); });
}

BENCHMARK(BM_AddOurs)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_AddZip)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Add7z)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Add7zThreads)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CustomerEach)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CustomerOnce)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_DeleteOurs)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_DeleteZip)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_ExtractOurs)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ExtractUnzip)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ExtractPython)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ListCheckCost)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK(BM_ListReversedCheckCost)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK(BM_ListOurs)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ListReversedOurs)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ListReversedUnzip)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ListUnzip)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_List7z)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto ratio = [](const std::string& peer, const std::string& ours) {
    if (seconds.count(peer) && seconds.count(ours) && seconds[ours] > 0)
      std::printf("%-52s / %-34s = %.2f  (%.3f s vs %.3f s)\n", peer.c_str(), ours.c_str(),
                  seconds[peer] / seconds[ours], seconds[peer], seconds[ours]);
  };
  std::printf("\nRatios, peer time / our time (above 1: we are faster), whole process against whole process:\n");
  ratio(kExtractUnzip, kExtractOurs);
  ratio(kExtractPython, kExtractOurs);
  ratio(kListUnzip, kListOurs);
  ratio(kList7z, kListOurs);
  ratio(kListRevUnzip, kListRevOurs);
  ratio(kAddZip, kAddOurs);
  ratio(kAdd7z, kAddOurs);
  ratio(Add7zThreadsLabel(), kAddOurs);
  ratio(kDeleteZip, "delete ours");
  if (listPeakKiB > 0) std::printf("\nlist ours: peak memory %ld KiB (VmHWM of the listing process)\n", listPeakKiB);
  std::printf("\nOurs against ours:\n");
  // The overlap check's cost, in-process: with it over without it (at most 1.05).
  ratio("list in-process", "list unchecked");
  ratio("list in-process min", "list unchecked min");
  ratio("list rev in-process", "list rev unchecked");
  ratio("list rev in-process min", "list rev unchecked min");
  ratio("customer once", "customer each");
  std::error_code ec;
  fs::remove_all(Scratch(), ec);
  return 0;
}
