// MP3 files for the application's benchmarks, made by lame.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/os/Process.h"

namespace bench {

// Encodes 16-bit little-endian mono PCM at 44.1 kHz into `mp3` at 128
// kbit/s, without an info frame (the PCM is written beside it first). False,
// with lame's output printed, when lame fails.
inline bool EncodeMono128(const std::string& pcm, const std::string& mp3) {
  const std::string raw = mp3 + ".raw";
  std::ofstream(raw, std::ios::binary) << pcm;
  std::string out;
  const int status = os::RunProcess("/usr/bin/lame", {"--quiet", "-t", "-r", "--signed", "--little-endian", "--bitwidth",
                                                      "16", "-s", "44.1", "-m", "m", "-b", "128", raw, mp3},
                                    out);
  std::remove(raw.c_str());
  if (status != 0) std::printf("LAME FAILED: %s\n", out.c_str());
  return status == 0;
}

// Makes `count` MP3 files of `size` bytes in `folder` (created beforehand):
// lame at 128 kbit/s over a tone with noise, so the frames are as
// incompressible as music, each with an ID3v2.3 tag of its own title.
// Named "Track NNN.mp3", returned in list order, which is not name order.
// Empty when lame fails.
inline std::vector<std::string> MakeMp3Corpus(const std::string& folder, int count, std::size_t size) {
  const std::size_t samples = static_cast<std::size_t>(size * 8 / 128000.0 * 44100) + 44100;
  std::string pcm;
  pcm.reserve(samples * 2);
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < samples; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    const double v = 6000 * std::sin(i * 440.0 * 2 * M_PI / 44100) + static_cast<int>(x % 8000) - 4000;
    const auto s = static_cast<std::int16_t>(v);
    pcm += static_cast<char>(s & 0xFF);
    pcm += static_cast<char>((s >> 8) & 0xFF);
  }
  if (!EncodeMono128(pcm, folder + "/base.mp3")) return {};
  std::ifstream in(folder + "/base.mp3", std::ios::binary);
  const std::string audio =
      std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()).substr(0, size);
  std::remove((folder + "/base.mp3").c_str());
  auto plain32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  auto frame = [&](const std::string& id, const std::string& text) {
    return id + plain32(static_cast<std::uint32_t>(text.size() + 1)) + std::string(3, '\0') + text;
  };
  std::vector<std::string> files;
  for (int i = 0; i < count; ++i) {
    const std::string frames = frame("TIT2", "Title " + std::to_string(i)) + frame("TPE1", "Artist");
    const auto n = static_cast<std::uint32_t>(frames.size());
    const std::string tag = std::string("ID3\x03\0\0", 6) +
                            std::string{static_cast<char>((n >> 21) & 0x7F), static_cast<char>((n >> 14) & 0x7F),
                                        static_cast<char>((n >> 7) & 0x7F), static_cast<char>(n & 0x7F)} +
                            frames;
    char name[32];
    std::snprintf(name, sizeof name, "/Track %03d.mp3", count - i);
    files.push_back(folder + name);
    std::ofstream(files.back(), std::ios::binary) << tag << audio;
  }
  return files;
}

}  // namespace bench
