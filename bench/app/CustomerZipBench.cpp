// Prints the time to write a customer ZIP of 100 MP3 files of 5 MB each
// (staging copies, dealer code in each title, "KV-58 Files.zip") with
// WriteCustomerZip against a script doing the same on the same files and
// file system: cp, one Python process writing the titles with mutagen,
// zip -1 -j, sync. Also the fsync and fdatasync calls our writer made (the
// script makes none but its one sync of everything). One run, best of three.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/CustomerZip.h"
#include "app/PCommon.h"
#include "bench/BenchTime.h"
#include "bench/SyncCount.h"
#include "bench/app/LameEncode.h"
#include "lib/util/ACommon.h"
#include "platform/os/Process.h"

namespace {

constexpr int kFiles = 100;
constexpr std::size_t kFileSize = 5 * 1000 * 1000;

}  // namespace

int main() {
  const std::string dir = std::filesystem::temp_directory_path().string() + "/kv58-bench-customerzip";
  std::filesystem::remove_all(dir);
  for (const char* sub : {"/music", "/Temp", "/ours", "/peer"}) std::filesystem::create_directories(dir + sub);

  const std::vector<std::string> files = bench::MakeMp3Corpus(dir + "/music", kFiles, kFileSize);
  if (files.empty()) return 1;

  ZUQTemp = dir + "/Temp";
  ProgDir = dir;  // the erase routines refuse to run without it
  const std::string ourZip = dir + "/ours/KV-58 Files.zip";
  long syncs = 0;
  double staging = 0;  // of the last run: until the last file is staged and titled
  const double ours = bench::BestOfThree([&] {
    const long before = bench::syncCalls;
    const auto start = std::chrono::steady_clock::now();
    appcore::WriteCustomerZip(files, "ABC", ourZip, [&](const appcore::TCustomerZipProgress& p) {
      if (p.Stage == appcore::TCustomerZipStage::Staged && p.Index == p.Count)
        staging = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
    syncs = bench::syncCalls - before;
  });

  // The peer: the same steps as one shell script.
  std::string script =
      "set -e\n"
      "T=\"$1\"/peer/Temp; Z=\"$1\"/peer/out.zip\n"
      "rm -rf \"$T\" \"$Z\"; mkdir -p \"$T\"\n"
      "shift\n"
      "cp \"$@\" \"$T\"/\n"
      "printf '       ABC' > \"$T\"/DEALER.DAT\n"
      "set --\n";
  for (const std::string& f : files) script += "set -- \"$@\" \"$T/" + f.substr(f.rfind('/') + 1) + "\"\n";
  script +=
      "/usr/bin/python3 -c 'import sys\n"
      "from mutagen.id3 import ID3, TIT2\n"
      "for f in sys.argv[1:]:\n"
      "    t = ID3(f); t.add(TIT2(encoding=0, text=\"       ABC\")); t.save(f, v2_version=3)\n' \"$@\"\n"
      "zip -1 -j -q \"$Z\" \"$T\"/DEALER.DAT \"$@\"\n"
      "sync\n";
  std::vector<std::string> args{"-c", script, "peer", dir};
  args.insert(args.end(), files.begin(), files.end());
  std::string out;
  const double peer = bench::BestOfThree([&] {
    if (os::RunProcess("/bin/sh", args, out) != 0) std::printf("PEER FAILED: %s\n", out.c_str());
  });

  std::printf("%-52s ours %8.1f  script %8.1f ms  ratio script/ours %.2f  (target >= 0.77)  syncs ours %ld, script 1 "
              "sync of everything, peer threads 1\n",
              "customer ZIP of 100 MP3s of 5 MB", ours * 1e3, peer * 1e3, peer / ours, syncs);
  std::printf("  ours: staging and titles %.1f ms of the last run\n", staging * 1e3);
  std::printf("  in %s: archive ours %lld bytes, script %lld bytes\n", dir.c_str(),
              static_cast<long long>(std::filesystem::file_size(ourZip)),
              static_cast<long long>(std::filesystem::file_size(dir + "/peer/out.zip")));
  std::filesystem::remove_all(dir);
  return 0;
}
