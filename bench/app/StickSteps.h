// Pieces the application's stick and customer-ZIP benchmarks share: a timed
// best of three that prepares each run outside the time and ends it with
// sync, the peer script run through the shell, and the script lines that
// title staged copies with mutagen.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/os/Process.h"

namespace bench {

// The best of three runs of `run`, in seconds, each after `prepare` and a
// sync outside the time, and ended by a sync inside it; -1 when a run fails.
inline double BestOfThreeSynced(const std::function<void()>& prepare, const std::function<bool()>& run) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    prepare();
    ::sync();
    const auto t0 = std::chrono::steady_clock::now();
    if (!run()) return -1.0;
    ::sync();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

// Runs a peer script with /bin/sh -c; false, with its output printed, when
// it fails.
inline bool RunPeerScript(const std::vector<std::string>& args) {
  std::string out;
  const int status = os::RunProcess("/bin/sh", args, out);
  if (status != 0) std::printf("PEER FAILED: %s\n", out.c_str());
  return status == 0;
}

// Script lines that set "$@" to the staged copies of `files` in the folder
// "$T" and write `title` into each one's title with one Python process
// (mutagen, ID3v2.3, Latin-1).
inline std::string MutagenTitleSteps(const std::vector<std::string>& files, const std::string& title) {
  std::string lines = "set --\n";
  for (const std::string& f : files) lines += "set -- \"$@\" \"$T/" + f.substr(f.rfind('/') + 1) + "\"\n";
  lines +=
      "/usr/bin/python3 -c 'import sys\n"
      "from mutagen.id3 import ID3, TIT2\n"
      "for f in sys.argv[1:]:\n"
      "    t = ID3(f); t.add(TIT2(encoding=0, text=\"" +
      title + "\")); t.save(f, v2_version=3)\n' \"$@\"\n";
  return lines;
}

}  // namespace bench
