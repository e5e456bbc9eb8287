// Prints the time to write 100 MP3 files of 5 MB onto a test stick (a
// folder and a 2 GiB FAT32 image) with the stick writer's copy phase, the
// flush into the image included, against the same done by hand: cp of the
// files into a folder and mcopy -s of it onto a fresh copy of the same FAT
// image. Both end with sync. One run, best of three, each on a freshly
// formatted image.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/core/PCommon.h"
#include "app/core/StickWriter.h"
#include "bench/app/LameEncode.h"
#include "bench/app/StickSteps.h"
#include "lib/util/ALoadPaths.h"
#include "platform/drives/FatImage.h"
#include "platform/drives/TestDrives.h"
#include "platform/drives/testing/TestSticks.h"
#include "platform/os/Process.h"

namespace {

constexpr int kFiles = 100;
constexpr std::size_t kFileSize = 5 * 1000 * 1000;
constexpr std::uint64_t kStickSize = 2147483648ULL;

}  // namespace

int main() {
  namespace fs = std::filesystem;
  const std::string dir = fs::temp_directory_path().string() + "/kv58-bench-stick";
  fs::remove_all(dir);
  for (const char* sub : {"/music", "/Temp", "/sticks", "/peer"}) fs::create_directories(dir + sub);
  const std::vector<std::string> files = bench::MakeMp3Corpus(dir + "/music", kFiles, kFileSize);
  if (files.empty()) return 1;
  appcore::TWorkFolders folders;
  folders.Temp = dir + "/Temp";
  folders.Data = dir + "/Temp";
  ProgDir = dir;

  drives::testing::TestSticks sticks(dir + "/sticks");
  const std::string image = sticks.Image("s1");
  auto fresh = [&] {
    fs::remove_all(sticks.Root("s1"));
    fs::create_directories(sticks.Root("s1"));
    std::vector<std::string> lines;
    drives::MakeFatImage(image, kStickSize, drives::FatKind::Fat32, appcore::kStickLabel, 0, lines);
  };
  fresh();
  sticks.Describe({{"s1"}});
  drives::DriveService service(std::make_unique<drives::TestDriveBackend>(sticks.Description()));
  const drives::DriveInfo drive = service.List().at(0);
  appcore::TStickObserver quiet;
  appcore::TStickWriter writer(service, quiet);
  appcore::TStickJob job;
  job.Drive = drive.Letter;
  job.Files = files;
  job.Folders = folders;

  // Each run on a freshly formatted image, outside the time.
  const double ours = bench::BestOfThreeSynced(fresh, [&] {
    const appcore::TStickResult r = writer.CopyFiles(job, drive);
    if (r.Outcome != appcore::TStickOutcome::Written) std::printf("OURS FAILED: %s\n", r.Message.c_str());
    return r.Outcome == appcore::TStickOutcome::Written;
  });

  // The peer: cp into a folder, mcopy -s of it onto a fresh copy of the
  // image (the copy made before the time starts).
  const std::string peerImage = dir + "/peer.img";
  const std::string script =
      "set -e\n"
      "F=\"$1\"/peer; I=\"$2\"; shift 2\n"
      "rm -rf \"$F\"; mkdir -p \"$F\"\n"
      "cp \"$@\" \"$F\"/\n"
      "mcopy -s -n -D o -i \"$I\" \"$F\"/* ::/\n";
  std::vector<std::string> args{"-c", script, "peer", dir, peerImage};
  args.insert(args.end(), files.begin(), files.end());
  const double peer = bench::BestOfThreeSynced(
      [&] {
        fresh();
        std::string out;
        os::RunProcess("/bin/cp", {"--sparse=always", image, peerImage}, out);
      },
      [&] { return bench::RunPeerScript(args); });
  if (ours < 0 || peer < 0) {
    fs::remove_all(dir);
    return 1;
  }
  std::printf("%-52s ours %8.1f  peer %8.1f ms  ratio peer/ours %.2f  (target >= 0.83)  peer threads 1, both end "
              "with one sync\n",
              "stick: 100 MP3s of 5 MB, flush included", ours * 1e3, peer * 1e3, peer / ours);
  fs::remove_all(dir);
  return 0;
}
