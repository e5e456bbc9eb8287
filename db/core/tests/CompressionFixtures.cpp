/*
 * Builds the inputs for the compressor tests and wraps the file and shell access they need. Text
 * is gathered from the machine's documentation folders, joined in sorted order and repeated or cut
 * to the wanted size, while random bytes depend only on their seed. File errors and a lack of any
 * text raise std::runtime_error, so a test stops rather than running on empty input.
 */
#include "db/core/tests/CompressionFixtures.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "platform/testing/TestSupport.h"

namespace fs = std::filesystem;

namespace dbcore_test {

std::vector<std::uint8_t> DocumentationText(std::size_t size) {
  std::vector<fs::path> files;
  for (const char* dir : {"/usr/share/common-licenses"}) {
    std::error_code ec;
    // The error_code form turns a missing folder into an empty range instead of an exception.
    for (const auto& e : fs::directory_iterator(dir, ec))
      if (e.is_regular_file()) files.push_back(e.path());
  }
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/usr/share/doc", ec)) {
    fs::path copyright = e.path() / "copyright";
    if (fs::is_regular_file(copyright, ec)) files.push_back(copyright);
  }
  // Directory order is unspecified; sorting keeps the text the same from run to run on one
  // machine.
  std::sort(files.begin(), files.end());
  std::vector<std::uint8_t> text;
  std::vector<std::uint8_t> all;
  for (const auto& f : files) {
    std::vector<std::uint8_t> bytes = ReadFile(f.string());
    all.insert(all.end(), bytes.begin(), bytes.end());
  }
  // This check also protects the loop below, which would never end if there were nothing to
  // append.
  if (all.empty()) throw std::runtime_error("no documentation text on this machine");
  // With 300 bytes gathered and 700 wanted, the rounds add 300, 300 and 100.
  while (text.size() < size)
    text.insert(text.end(), all.begin(), all.begin() + std::min(all.size(), size - text.size()));
  return text;
}

std::vector<std::uint8_t> RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<std::uint8_t> out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(gen());
  return out;
}

std::string ScratchPath(const std::string& name) {
  // One folder for the test program, removed when it ends.
  static kv58test::TempDir dir;
  return dir / name;
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

int Run(const std::string& command) {
  int rc = std::system(command.c_str());
  // -1 means the shell could not be started; it cannot be confused with an exit status, which lies
  // in 0..255.
  return rc == -1 ? -1 : WEXITSTATUS(rc);
}

}  // namespace dbcore_test
