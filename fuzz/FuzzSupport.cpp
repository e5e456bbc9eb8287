#include "fuzz/FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "platform/testing/TestSupport.h"

namespace fs = std::filesystem;

namespace fuzz {

void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz target check failed: %s\n", what.c_str());
  std::abort();
}

namespace {

struct Scratch {
  kv58test::TempDir root;
  std::string work = root / "work";
};

Scratch& TheScratch() {
  // Left to the process's exit, which removes the folder.
  static Scratch scratch;
  return scratch;
}

}  // namespace

const std::string& ScratchRoot() { return TheScratch().root.Path(); }

const std::string& WorkFolder() {
  const std::string& work = TheScratch().work;
  std::error_code ec;
  fs::remove_all(work, ec);
  fs::create_directories(work, ec);
  if (ec) Fail("cannot make the work folder " + work + ": " + ec.message());
  return work;
}

void CheckNothingOutside() {
  const std::string& root = ScratchRoot();
  for (const fs::directory_entry& e : fs::directory_iterator(root))
    if (e.path().filename() != "work") Fail("the run wrote " + e.path().string() + " outside its folder");
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(TheScratch().work, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const fs::file_status st = it->symlink_status();
    if (!fs::is_regular_file(st) && !fs::is_directory(st))
      Fail("the run left " + it->path().string() + ", neither a file nor a folder");
  }
}

void WriteBytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out.flush()) Fail("cannot write " + path);
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace fuzz
