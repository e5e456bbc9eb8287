// MP3 files for the application's benchmarks, made by lame.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>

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

}  // namespace bench
