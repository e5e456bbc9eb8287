// Prints the time of a whole "Transfer MP3s" in dealer mode (format, wait
// for the stick, titled staging copies, "KV-58 Files.zip" on the stick,
// DEALER.DAT, the MP3s, the flush) of 100 MP3 files of 5 MB onto a test
// stick (a folder and a 2 GiB FAT32 image) with the stick writer, against a
// script doing the same steps: mkfs.fat on the image, cp of the files into
// a staging folder, one Python process writing the titles with mutagen,
// zip -1 -j into the stick's folder, mcopy -s of the stick's folder and the
// titled MP3s onto the image, sync. Ours runs on the system clock, so its
// 2-second settling wait before the format is in its time; the time without
// it is printed beside. One run, best of three, each from a stick holding
// an old file.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/core/PCommon.h"
#include "app/core/StickWriter.h"
#include "bench/SyncCount.h"
#include "bench/app/LameEncode.h"
#include "bench/app/StickSteps.h"
#include "platform/drives/FatImage.h"
#include "platform/drives/TestDrives.h"
#include "platform/drives/testing/TestSticks.h"

namespace {

constexpr int kFiles = 100;
constexpr std::size_t kFileSize = 5 * 1000 * 1000;
constexpr std::uint64_t kStickSize = 2147483648ULL;
constexpr double kSettleSeconds = 2.0;  // FormatDrive's wait before the format

}  // namespace

int main() {
  namespace fs = std::filesystem;
  const std::string dir = fs::temp_directory_path().string() + "/kv58-bench-transfer";
  fs::remove_all(dir);
  for (const char* sub : {"/music", "/Temp", "/data", "/sticks", "/peer"}) fs::create_directories(dir + sub);
  const std::vector<std::string> files = bench::MakeMp3Corpus(dir + "/music", kFiles, kFileSize);
  if (files.empty()) return 1;
  appcore::TWorkFolders folders;
  folders.Temp = dir + "/Temp";
  folders.Data = dir + "/data";
  ProgDir = dir;  // the erase routines refuse to run without it

  drives::testing::TestSticks sticks(dir + "/sticks");
  const std::string image = sticks.Image("s1");
  // A used stick: an old FAT image and an old file in its folder.
  auto used = [&] {
    fs::remove_all(sticks.Root("s1"));
    fs::create_directories(sticks.Root("s1"));
    std::vector<std::string> lines;
    drives::MakeFatImage(image, kStickSize, drives::FatKind::Fat32, "OLD", 0, lines);
    std::FILE* f = std::fopen((sticks.Root("s1") + "/old.txt").c_str(), "w");
    if (f) std::fclose(f);
  };
  used();
  sticks.Describe({{"s1"}});
  drives::DriveService service(std::make_unique<drives::TestDriveBackend>(sticks.Description()));
  const char letter = service.List().at(0).Letter;
  appcore::TStickObserver quiet;
  appcore::TStickWriter writer(service, quiet);
  appcore::TStickJob job;
  job.Drive = letter;
  job.Files = files;
  job.Folders = folders;
  job.Dealer = true;
  job.Code = "ABC";

  long syncs = 0;
  const double ours = bench::BestOfThreeSynced(used, [&] {
    const long before = bench::syncCalls;
    const appcore::TStickResult r = writer.Run(job);
    syncs = bench::syncCalls - before;
    if (r.Outcome != appcore::TStickOutcome::Written) std::printf("OURS FAILED: %s\n", r.Message.c_str());
    return r.Outcome == appcore::TStickOutcome::Written;
  });

  // The peer: the same steps as one shell script, on the same image.
  std::string script =
      "set -e\n"
      "T=\"$1\"/peer/Temp; S=\"$2\"; I=\"$3\"; shift 3\n"
      "rm -rf \"$T\"; mkdir -p \"$T\"\n"
      "PATH=\"$PATH:/usr/sbin:/sbin\"; mkfs.fat -F 32 -n UPDATE__ZUQ \"$I\" >/dev/null\n"
      "find \"$S\" -mindepth 1 -delete\n"
      "cp \"$@\" \"$T\"/\n"
      "printf '       ABC' > \"$T\"/DEALER.DAT\n";
  script += bench::MutagenTitleSteps(files, "       ABC");
  script +=
      "zip -1 -j -q \"$S/KV-58 Files.zip\" \"$T\"/DEALER.DAT \"$@\"\n"
      "cp \"$T\"/DEALER.DAT \"$S\"/\n"
      "LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 mcopy -s -n -D o -i \"$I\" \"$S\"/* \"$@\" ::/\n"
      "sync\n";
  std::vector<std::string> args{"-c", script, "peer", dir, sticks.Root("s1"), image};
  args.insert(args.end(), files.begin(), files.end());
  const double peer = bench::BestOfThreeSynced(used, [&] { return bench::RunPeerScript(args); });
  if (ours < 0 || peer < 0) {
    fs::remove_all(dir);
    return 1;
  }
  std::printf("%-52s ours %8.1f  script %8.1f ms  ratio script/ours %.2f  (target >= 0.77)  syncs ours %ld, script 1 "
              "sync of everything, peer threads 1\n",
              "whole transfer: 100 MP3s of 5 MB, dealer mode", ours * 1e3, peer * 1e3, peer / ours, syncs);
  std::printf("  ours without its 2-second wait before the format: %.1f ms, ratio script/ours %.2f  (script: 1 thread, "
              "1 sync)\n",
              (ours - kSettleSeconds) * 1e3, peer / (ours - kSettleSeconds));
  fs::remove_all(dir);
  return 0;
}
