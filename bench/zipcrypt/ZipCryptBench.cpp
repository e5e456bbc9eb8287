// Adding the customer's workload, 2,000 MP3-sized files (200 MiB of words
// and noise), as AES-256 items at the fastest level, and testing them,
// against 7-Zip on one thread (7z a -tzip -mx=1 -mmt=1 -mem=AES256, 7z t);
// then the PBKDF2 cost of one item. Every item derives its own key, so the
// many small items show what a few large ones hide. Neither side syncs.
// Prints the CPU times of 3 rounds in turns and the ratios (7-Zip's time /
// ours: above 1 means we are faster) beside their targets in one run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/BenchTime.h"
#include "platform/os/FileStream.h"
#include "zip/QBHash.h"
#include "zip/Quibex.h"

namespace {

namespace fs = std::filesystem;

using bench::Run;

double Seconds(const std::function<void()>& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Rounds of ours and the peer in turns (the first of a pair alternating),
// in CPU time: the medians of each side and of the ratios (peer / ours).
struct Paired {
  double ours, theirs, ratio, low, high;
};
Paired InTurns(const std::function<void()>& ours, const std::function<void()>& peer, int rounds = 3) {
  std::vector<double> a, b, r;
  for (int i = 0; i < rounds; ++i) {
    double t[2];
    for (int k = 0; k < 2; ++k) {
      const bool oursNow = (i + k) % 2 == 0;
      t[oursNow ? 0 : 1] = bench::CpuSeconds(oursNow ? ours : peer);
    }
    a.push_back(t[0]);
    b.push_back(t[1]);
    r.push_back(t[1] / t[0]);
  }
  for (auto* v : {&a, &b, &r}) std::sort(v->begin(), v->end());
  return {a[a.size() / 2], b[b.size() / 2], r[r.size() / 2], r.front(), r.back()};
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "kv58cryptbench.XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 1;
  fs::path dir(pattern);
  fs::path src = dir / "src";
  fs::create_directories(src);
  uint32_t seed = 4711;
  for (int i = 0; i < 2000; ++i) {
    const std::string block = bench::SampleFileBytes(104858, seed);
    std::ofstream((src / ("f" + std::to_string(i) + ".dat")).string(), std::ios::binary) << block;
  }
  const std::string ours = (dir / "ours.zip").string(), theirs = (dir / "7z.zip").string();

  const Paired add = InTurns(
      [&] {
        fs::remove(ours);
        TQuibex zip;
        zip.FileName = ours;
        zip.BaseDir = src.string();
        zip.SetPassword("bench password");
        zip.EncryptionMethod = caAES_256;
        zip.SetCompressionLevel(clFastest);
        zip.OpenArchive(fmCreate);
        zip.AddFiles(src.string() + "/*");
        zip.CloseArchive();
      },
      [&] {
        fs::remove(theirs);
        Run("cd " + src.string() + " && 7z a -tzip -mx=1 -mmt=1 -mem=AES256 -p'bench password' -bd " + theirs +
            " . >/dev/null");
      });
  const Paired test = InTurns(
      [&] {
        TQuibex zip;
        zip.FileName = ours;
        zip.SetPassword("bench password");
        zip.OpenArchive(QBModeReadOnly);
        zip.TestFiles("*.*", QBAllAttributes);
        zip.CloseArchive();
      },
      [&] { Run("7z t -mmt=1 -p'bench password' -bd " + ours + " >/dev/null"); });

  const int derivations = 200;
  double kdf = Seconds([&] {
    for (int i = 0; i < derivations; ++i) {
      TPBKDF2 generator("bench password", 1000, 16);
      generator.GetKeyBytes(66);
    }
  });
  std::printf("CPU time, 3 rounds in turns; medians, the ratio's range in brackets\n");
  std::printf(
      "add 2,000 items, 200 MiB, AES-256:  ours (1 thread, 0 syncs) %.2f s, "
      "7z (1 thread, 0 syncs) %.2f s: ratio %.2f [%.2f-%.2f] (target >= 1.0)\n",
      add.ours, add.theirs, add.ratio, add.low, add.high);
  std::printf(
      "test 2,000 items, 200 MiB, AES-256: ours (1 thread) %.2f s, "
      "7z t (1 thread) %.2f s: ratio %.2f [%.2f-%.2f] (target >= 1.0)\n",
      test.ours, test.theirs, test.ratio, test.low, test.high);
  std::printf("PBKDF2 per AES-256 item (1,000 iterations, 66 bytes): %.2f ms\n", kdf * 1000 / derivations);
  std::printf("archive sizes: ours %lld, 7z %lld bytes\n", static_cast<long long>(fs::file_size(ours)),
              static_cast<long long>(fs::file_size(theirs)));
  fs::remove_all(dir);
  return 0;
}
