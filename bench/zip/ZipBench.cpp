// Extracting 2,000 deflated files (200 MiB) and opening and listing 100,000
// items, each against its peers in the same run; the ratios (peer time /
// our time, above 1 means we are faster) are printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <functional>
#include <map>
#include <string>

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
    std::string block;
    uint32_t x = 12345;
    static const char* words[] = {"track ", "stick ", "player ", "dealer ", "music ", "folder ", "hold ", "zip "};
    for (int i = 0; i < 2000; ++i) {
      block.clear();
      while (block.size() < 102400) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        if ((block.size() / 8192) % 3 == 2)
          block += static_cast<char>(x >> 24);
        else
          block += words[x % 8];
      }
      block.resize(102400);
      std::ofstream((src / ("f" + std::to_string(i) + ".dat")).string(), std::ios::binary) << block;
    }
    std::string path = (Scratch() / "files.zip").string();
    Run("cd " + src.string() + " && zip -q -6 -r " + path + " .");
    return path;
  }();
  return archive;
}

const std::string& ListArchive() {
  static std::string archive = [] {
    std::string path = (Scratch() / "many.zip").string();
    Run("/usr/bin/python3 -c 'import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], \"w\") as z:\n"
        "    [z.writestr(\"dir%03d/item%06d.mp3\" % (i % 500, i), \"\") for i in range(100000)]' " +
        path);
    return path;
  }();
  return archive;
}

std::map<std::string, double> seconds;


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

void BM_ListOurs(benchmark::State& state) {
  const std::string& archive = ListArchive();
  Timed(state, "list ours", [&] {
    TQuibex zip;
    zip.FileName = archive;
    zip.OpenArchive(0);
    TQBArchiveItem f;
    int64_t total = 0;
    for (bool found = zip.FindFirst("*.*", f, QBAllAttributes); found; found = zip.FindNext(f))
      total += f.UncompressedSize + static_cast<int64_t>(f.FileName.size());
    benchmark::DoNotOptimize(total);
  });
}

void BM_ListUnzip(benchmark::State& state) {
  const std::string& archive = ListArchive();
  Timed(state, "list unzip", [&] { Run("unzip -l " + archive + " > /dev/null"); });
}

void BM_List7z(benchmark::State& state) {
  const std::string& archive = ListArchive();
  Timed(state, "list 7z", [&] { Run("7z l " + archive + " > /dev/null"); });
}

BENCHMARK(BM_ExtractOurs)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ExtractUnzip)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ExtractPython)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ListOurs)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ListUnzip)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_List7z)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto ratio = [](const char* peer, const char* ours) {
    if (seconds.count(peer) && seconds.count(ours) && seconds[ours] > 0)
      std::printf("%-16s / %-14s = %.2f  (%.3f s vs %.3f s)\n", peer, ours, seconds[peer] / seconds[ours],
                  seconds[peer], seconds[ours]);
  };
  ratio("extract unzip", "extract ours");
  ratio("extract python", "extract ours");
  ratio("list unzip", "list ours");
  ratio("list 7z", "list ours");
  std::error_code ec;
  fs::remove_all(Scratch(), ec);
  return 0;
}
