// MP3 fixtures made at test time: a sine tone rendered by sox and encoded by
// lame, and the length mutagen reads from it.
#pragma once

#include <cstdlib>
#include <string>

#include "platform/os/Process.h"

namespace media::fixtures {

// Runs a tool to its end; true when it exits with 0.
inline bool Run(const std::string& program, const std::vector<std::string>& args, std::string* output = nullptr) {
  os::Process p;
  p.Start(program, args);
  p.Wait(-1);
  if (output) *output = p.Output();
  return p.ExitCode() == 0;
}

// `path` (ending in .mp3): `seconds` of a 440 Hz tone, mono, 44.1 kHz, 64 kbit/s.
inline bool MakeTone(const std::string& path, double seconds) {
  const std::string wav = path + ".wav";
  return Run("sox", {"-n", "-r", "44100", "-c", "1", "-b", "16", wav, "synth", std::to_string(seconds), "sine", "440"}) &&
         Run("lame", {"--quiet", "-b", "64", wav, path});
}

// The length in milliseconds that mutagen reads; -1 when it fails.
inline double MutagenLengthMs(const std::string& path) {
  std::string out;
  if (!Run("/usr/bin/python3", {"-c", "import sys, mutagen.mp3; print(mutagen.mp3.MP3(sys.argv[1]).info.length)", path},
           &out))
    return -1;
  return std::atof(out.c_str()) * 1000;
}

}  // namespace media::fixtures
