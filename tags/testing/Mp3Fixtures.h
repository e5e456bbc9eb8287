// MP3 fixtures made at test time: lame encodes generated PCM, and the
// mutagen oracle (id3_oracle.py) tags and reads files.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/TestSupport.h"

namespace mp3test {

// The lines of a tool's output (each ended by '\n').
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t pos = 0, end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1)
    lines.push_back(text.substr(pos, end - pos));
  return lines;
}

// The oracle script is read from the source tree, beside this header.
inline std::string Oracle(const std::string& args, int* status = nullptr) {
  return kv58test::RunCommand("/usr/bin/python3 " + kv58test::ShellQuote(kv58test::SourceDir() + "/tags/testing/id3_oracle.py") + " " +
                                  args + " 2>&1",
                              status);
}

// Encodes `seconds` of a sine at `rateKHz` ("44.1") with `channels` and the
// lame options `options` (mode, bit rate, VBR) into `path`; with lame's
// "Xing"/"Info" frame first when `infoFrame`.
inline void MakeMp3(const std::string& path, const std::string& rateKHz, int channels, const std::string& options,
                    double seconds = 0.3, bool infoFrame = false) {
  const double rate = std::stod(rateKHz) * 1000;
  const std::size_t frames = static_cast<std::size_t>(rate * seconds);
  std::string pcm;
  for (std::size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      const auto sample = static_cast<std::int16_t>(8000 * std::sin(i * (440.0 + 110 * c) * 2 * M_PI / rate));
      pcm += static_cast<char>(sample & 0xFF);
      pcm += static_cast<char>((sample >> 8) & 0xFF);
    }
  }
  kv58test::WriteFile(path + ".raw", pcm);
  int status = 0;
  kv58test::RunCommand(std::string("lame --quiet ") + (infoFrame ? "" : "-t ") +
                           "-r --signed --little-endian --bitwidth 16 -s " + rateKHz + " --resample " + rateKHz +
                           (channels == 1 ? " -m m " : " ") + options + " " + kv58test::ShellQuote(path + ".raw") + " " +
                           kv58test::ShellQuote(path),
                       &status);
  if (status != 0) throw std::runtime_error("lame failed for " + path);
  std::remove((path + ".raw").c_str());
}

// Tags `path` through mutagen: version 3 or 4, text encoding 0-3, frames as
// "ID=value" words.
inline void TagWithMutagen(const std::string& path, int version, int encoding,
                           const std::vector<std::string>& frames) {
  std::string args = "tag " + kv58test::ShellQuote(path) + " " + std::to_string(version) + " " + std::to_string(encoding);
  for (const std::string& f : frames) args += " " + kv58test::ShellQuote(f);
  int status = 0;
  std::string out = Oracle(args, &status);
  if (status != 0) throw std::runtime_error("mutagen failed: " + out);
}

// mutagen's view of a file's ID3v2 tag: frame identifier -> value.
inline std::multimap<std::string, std::string> MutagenFrames(const std::string& path, std::string* version = nullptr) {
  std::istringstream out(Oracle("read " + kv58test::ShellQuote(path)));
  std::string line;
  std::getline(out, line);
  if (version) *version = line;
  std::multimap<std::string, std::string> frames;
  while (std::getline(out, line)) {
    const std::size_t tab = line.find('\t');
    if (tab != std::string::npos) frames.emplace(line.substr(0, tab), line.substr(tab + 1));
  }
  return frames;
}

// The first value of frame `id` in `frames` ("" when there is none).
inline std::string FirstValue(const std::multimap<std::string, std::string>& frames, const std::string& id) {
  const auto it = frames.find(id);
  return it == frames.end() ? std::string() : it->second;
}

inline std::string SyncSafe(std::uint32_t v) {
  return {static_cast<char>((v >> 21) & 0x7F), static_cast<char>((v >> 14) & 0x7F), static_cast<char>((v >> 7) & 0x7F),
          static_cast<char>(v & 0x7F)};
}

inline std::string Plain32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A hand-made frame of a v2.3 (plain size) or v2.4 / old-writer (syncsafe)
// tag, or of a v2.2 tag (3-character identifier).
inline std::string Frame(const std::string& id, const std::string& content, bool syncsafe = false) {
  if (id.size() == 3) {
    const auto n = static_cast<std::uint32_t>(content.size());
    return id + std::string{static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)} + content;
  }
  const auto n = static_cast<std::uint32_t>(content.size());
  return id + (syncsafe ? SyncSafe(n) : Plain32(n)) + std::string(2, '\0') + content;
}

// An ID3v2 header for `body` bytes after it.
inline std::string TagHeader(int version, int flags, std::uint32_t body) {
  return std::string("ID3") + static_cast<char>(version) + '\0' + static_cast<char>(flags) + SyncSafe(body);
}

// A 128-byte ID3v1 block.
inline std::string V1Block(const std::string& title, const std::string& artist, const std::string& album,
                           const std::string& year, const std::string& comment, int genre) {
  auto field = [](const std::string& s, std::size_t n) { return (s + std::string(n, '\0')).substr(0, n); };
  return "TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4) + field(comment, 28) +
         std::string(2, '\0') + static_cast<char>(genre);
}

// A 227-byte "TAG+" block.
inline std::string V1XBlock(const std::string& title, const std::string& artist, const std::string& album, int speed,
                            const std::string& genre, const std::string& start, const std::string& end) {
  auto field = [](const std::string& s, std::size_t n) { return (s + std::string(n, '\0')).substr(0, n); };
  return "TAG+" + field(title, 60) + field(artist, 60) + field(album, 60) + static_cast<char>(speed) +
         field(genre, 30) + field(start, 6) + field(end, 6);
}

// A test suite sharing one encoded MP3 (44.1 kHz, 128 kbit/s, mono): dir_
// is a scratch folder, audio_ the MP3's bytes.
class Mp3Suite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new kv58test::TempDir;
    MakeMp3(*dir_ / "base.mp3", "44.1", 1, "-b 128");
    audio_ = new std::string(kv58test::ReadFile(*dir_ / "base.mp3"));
  }
  static void TearDownTestSuite() {
    delete audio_;
    delete dir_;
  }
  static inline kv58test::TempDir* dir_ = nullptr;
  static inline std::string* audio_ = nullptr;
};

}  // namespace mp3test
