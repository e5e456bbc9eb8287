// Prints the time to read the tags and the first frame header of 2,000 MP3
// files with TID3v2 against TagLib (FileRef with audio properties) and
// mutagen (MP3()), with the ratios, in one run. Each file is a second of
// lame output at 44.1 kHz, mono, with an ID3v2.3 tag of six text frames, a
// 200-byte comment and a 4 KiB picture frame, and an ID3v1 block; half of
// the files are 128 kbit/s with lame's "Info" frame, half VBR (-V 5) with
// its "Xing" frame, and every tenth has 1 KiB of junk before the audio, so
// the VBR header read and the frame search are timed too.
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tags/ID3v2.h"
#include "bench/BenchTime.h"
#include "platform/os/Process.h"

namespace {

constexpr int kFiles = 2000;

using bench::BestOfThree;

std::string Plain32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string Frame(const std::string& id, const std::string& content) {
  return id + Plain32(static_cast<std::uint32_t>(content.size())) + std::string(2, '\0') + content;
}

std::string Text(const std::string& s) { return std::string(1, '\0') + s; }

}  // namespace

int main() {
  const std::string dir = std::filesystem::exists("/dev/shm") ? "/dev/shm/kv58-bench-app" : "/tmp/kv58-bench-app";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  {
    std::string pcm;
    for (int i = 0; i < 44100; ++i) {
      const auto s = static_cast<std::int16_t>(8000 * std::sin(i * 440.0 * 2 * M_PI / 44100));
      pcm += static_cast<char>(s & 0xFF);
      pcm += static_cast<char>((s >> 8) & 0xFF);
    }
    std::ofstream(dir + "/pcm.raw", std::ios::binary) << pcm;
  }
  std::string out;
  std::string audios[2];
  for (int vbr = 0; vbr < 2; ++vbr) {
    const std::string mp3 = dir + "/base" + std::to_string(vbr) + ".mp3";
    const std::vector<std::string> args{"--quiet", "-r", "--signed", "--little-endian", "--bitwidth", "16",
                                        "-s", "44.1", "-m", "m", vbr ? "-V" : "-b", vbr ? "5" : "128",
                                        dir + "/pcm.raw", mp3};
    if (os::RunProcess("/usr/bin/lame", args, out) != 0) {
      std::printf("LAME FAILED: %s\n", out.c_str());
      return 1;
    }
    std::ifstream in(mp3, std::ios::binary);
    audios[vbr].assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::vector<std::string> files;
  for (int i = 0; i < kFiles; ++i) {
    const std::string n = std::to_string(i);
    std::string frames = Frame("TIT2", Text("Title " + n)) + Frame("TPE1", Text("Artist " + n)) +
                         Frame("TALB", Text("Album")) + Frame("TRCK", Text(std::to_string(i % 20 + 1) + "/20")) +
                         Frame("TYER", Text("2024")) + Frame("TCON", Text("(17)Rock")) +
                         Frame("COMM", std::string("\0eng\0", 5) + std::string(200, 'c')) +
                         Frame("APIC", std::string("\0image/jpeg\0\x03\0", 14) + std::string(4096, 'p'));
    std::string v1 = "TAG" + std::string(124, '\0') + "\x11";
    std::string tag = std::string("ID3\x03\0\0", 6);
    const auto size = static_cast<std::uint32_t>(frames.size());
    tag += {static_cast<char>((size >> 21) & 0x7F), static_cast<char>((size >> 14) & 0x7F),
            static_cast<char>((size >> 7) & 0x7F), static_cast<char>(size & 0x7F)};
    files.push_back(dir + "/f" + n + ".mp3");
    const std::string junk(i % 10 == 0 ? 1024 : 0, 'j');
    std::ofstream(files.back(), std::ios::binary) << tag << frames << junk << audios[i % 2] << v1;
  }

  // Both sides must agree on titles, sample rates and the VBR files' bit
  // rates. A CBR file's "Info" counts TagLib averages (131 kbit/s for one
  // second); we give its header's rate, 128.
  long checksum = 0;
  const double ours = BestOfThree([&] {
    for (std::size_t i = 0; i < files.size(); ++i) {
      TID3v2 id3;
      if (!id3.ReadFromFile(files[i])) std::printf("READ FAILED: %s\n", id3.LastError().c_str());
      checksum += static_cast<long>(id3.FGetTitle().size()) + (i % 2 ? id3.MPEGBitRate() : 0) + id3.MPEGSampRate();
    }
  });
  long theirChecksum = 0;
  const double taglib = BestOfThree([&] {
    for (std::size_t i = 0; i < files.size(); ++i) {
      TagLib::FileRef ref(files[i].c_str(), true, TagLib::AudioProperties::Fast);
      if (ref.isNull() || ref.audioProperties() == nullptr) std::printf("TAGLIB FAILED: %s\n", files[i].c_str());
      theirChecksum += static_cast<long>(ref.tag()->title().to8Bit(true).size()) +
                       (i % 2 ? ref.audioProperties()->bitrate() : 0) + ref.audioProperties()->sampleRate();
    }
  });
  if (checksum != theirChecksum) std::printf("RESULTS DIFFER: %ld against %ld\n", checksum, theirChecksum);

  const std::string script =
      "import sys,time\n"
      "from mutagen.mp3 import MP3\n"
      "files=sys.argv[1:]\n"
      "best=1e9\n"
      "for _ in range(3):\n"
      "  t=time.perf_counter()\n"
      "  for f in files:\n"
      "    m=MP3(f); m.tags['TIT2'].text[0]; m.info.bitrate\n"
      "  best=min(best,time.perf_counter()-t)\n"
      "print(best)\n";
  std::vector<std::string> args{"-c", script};
  args.insert(args.end(), files.begin(), files.end());
  out.clear();
  os::RunProcess("/usr/bin/python3", args, out);
  double mutagen = 0;
  if (std::sscanf(out.c_str(), "%lf", &mutagen) != 1) std::printf("MUTAGEN FAILED: %s\n", out.c_str());

  std::printf("%-52s ours %8.1f  TagLib %8.1f  mutagen %8.1f ms  ratio TagLib/ours %.2f  mutagen/ours %.2f\n",
              "tags and header of 2,000 MP3 files, 1 thread each", ours * 1e3, taglib * 1e3, mutagen * 1e3, taglib / ours,
              mutagen / ours);
  std::filesystem::remove_all(dir);
  return 0;
}
