// Adding 200 MiB (20 files of words and noise) as AES-256 items at the
// fastest level, and testing them, against 7-Zip on one thread
// (7z a -tzip -mx=1 -mmt=1 -mem=AES256, 7z t); then the PBKDF2 cost of one
// item. Prints the times and the ratios (7-Zip's time / ours: above 1 means
// we are faster) in one run.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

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

// The best of three runs.
double Best(const std::function<void()>& f) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) best = std::min(best, Seconds(f));
  return best;
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "kv58cryptbench.XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 1;
  fs::path dir(pattern);
  fs::path src = dir / "src";
  fs::create_directories(src);
  uint32_t seed = 4711;
  for (int i = 0; i < 20; ++i) {
    const std::string block = bench::SampleFileBytes(10485760, seed);
    std::ofstream((src / ("f" + std::to_string(i) + ".dat")).string(), std::ios::binary) << block;
  }
  const std::string ours = (dir / "ours.zip").string(), theirs = (dir / "7z.zip").string();

  double addOurs = Best([&] {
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
  });
  double add7z = Best([&] {
    fs::remove(theirs);
    Run("cd " + src.string() + " && 7z a -tzip -mx=1 -mmt=1 -mem=AES256 -p'bench password' -bd " + theirs +
        " . >/dev/null");
  });
  double testOurs = Best([&] {
    TQuibex zip;
    zip.FileName = ours;
    zip.SetPassword("bench password");
    zip.OpenArchive(QBModeReadOnly);
    zip.TestFiles("*.*", QBAllAttributes);
    zip.CloseArchive();
  });
  double test7z = Best([&] { Run("7z t -mmt=1 -p'bench password' -bd " + ours + " >/dev/null"); });

  const int derivations = 200;
  double kdf = Seconds([&] {
    for (int i = 0; i < derivations; ++i) {
      TPBKDF2 generator("bench password", 1000, 16);
      generator.GetKeyBytes(66);
    }
  });
  std::printf("add 200 MiB AES-256:  ours %.2f s (%.0f MiB/s), 7z %.2f s: ratio %.2f\n", addOurs, 200 / addOurs,
              add7z, add7z / addOurs);
  std::printf("test 200 MiB AES-256: ours %.2f s (%.0f MiB/s), 7z t %.2f s: ratio %.2f\n", testOurs,
              200 / testOurs, test7z, test7z / testOurs);
  std::printf("PBKDF2 per AES-256 item (1,000 iterations, 66 bytes): %.2f ms\n", kdf * 1000 / derivations);
  std::printf("archive sizes: ours %lld, 7z %lld bytes\n", static_cast<long long>(fs::file_size(ours)),
              static_cast<long long>(fs::file_size(theirs)));
  fs::remove_all(dir);
  return 0;
}
