/*
 * Gives fuzz targets one scratch folder per process and checks afterwards that a run left only the
 * names it announced. A run begins with WorkFolder, which empties the folder and forgets the names
 * of the run before. DeepFolder, Expect and WriteBytes then record names in the shared Scratch
 * object, and CheckNothingOutside compares them with what is on disk. Files made before WorkFolder
 * is called are lost, and so are the names recorded for them.
 */
#include "fuzz/FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>

#include "platform/testing/TestSupport.h"

namespace fs = std::filesystem;

namespace fuzz {

void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz target check failed: %s\n", what.c_str());
  std::abort();
}

namespace {

constexpr const char* kLevels[] = {"level1", "level2", "level3"};

struct Scratch {
  kv58test::TempDir root;
  // Built from `root`, so it must stay declared after it.
  std::string work = root / "work";
  // What the current run may leave: in the work folder, and at the deepest
  // level (the deep folders).
  std::set<std::string> expected;
  std::set<std::string> deep;
};

Scratch& TheScratch() {
  // Left to the process's exit, which removes the folder.
  static Scratch scratch;
  return scratch;
}

void MakeFolders(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) Fail("cannot make the folder " + path + ": " + ec.message());
}

// Fails unless `folder` holds exactly the names of `allowed`, or fewer.
void CheckHoldsOnly(const fs::path& folder, const std::set<std::string>& allowed) {
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (!allowed.count(it->path().filename().string()))
      Fail("the run wrote " + it->path().string() + " outside its folder");
  if (ec) Fail("cannot list " + folder.string() + ": " + ec.message());
}

}  // namespace

const std::string& ScratchRoot() { return TheScratch().root.Path(); }

const std::string& WorkFolder() {
  Scratch& s = TheScratch();
  std::error_code ec;
  // A folder that does not exist yet is no error for remove_all, so the first call works like
  // later ones.
  fs::remove_all(s.work, ec);
  if (ec) Fail("cannot empty the work folder " + s.work + ": " + ec.message());
  MakeFolders(s.work);
  s.expected.clear();
  s.deep.clear();
  return s.work;
}

std::string DeepFolder(const std::string& name) {
  Scratch& s = TheScratch();
  std::string path = s.work;
  for (const char* level : kLevels) path += std::string("/") + level;
  path += "/" + name;
  MakeFolders(path);
  // Only the top level sits directly in the work folder; the levels between are checked by
  // CheckNothingOutside from kLevels.
  s.expected.insert(kLevels[0]);
  s.deep.insert(name);
  return path;
}

void Expect(const std::string& name) { TheScratch().expected.insert(name); }

void CheckNothingOutside(bool workOpen) {
  Scratch& s = TheScratch();
  CheckHoldsOnly(s.root.Path(), {"work"});
  if (!workOpen) CheckHoldsOnly(s.work, s.expected);
  // Without a deep folder the levels do not exist, and listing them would fail. Otherwise level1
  // may hold only level2, level2 only level3, and level3 the names in `deep`.
  if (!s.deep.empty()) {
    fs::path level = s.work;
    for (std::size_t i = 0; i < std::size(kLevels); ++i) {
      level /= kLevels[i];
      CheckHoldsOnly(level, i + 1 < std::size(kLevels) ? std::set<std::string>{kLevels[i + 1]} : s.deep);
    }
  }
  // A link would let a later write land anywhere; a device or a pipe is no
  // file an archive can hold.
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link to a folder does not pass as one.
  if (!fs::is_directory(fs::symlink_status(s.work, ec))) Fail("the work folder " + s.work + " was replaced");
  for (auto it = fs::recursive_directory_iterator(s.work, ec); !ec && it != fs::end(it); it.increment(ec)) {
    const fs::file_status st = it->symlink_status();
    if (!fs::is_regular_file(st) && !fs::is_directory(st))
      Fail("the run left " + it->path().string() + ", neither a file nor a folder");
  }
  if (ec) Fail("cannot list " + s.work + ": " + ec.message());
}

void WriteBytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
  // The comparison is textual, so the path must be spelled as WorkFolder returned it. Files deeper
  // down are not announced.
  if (fs::path(path).parent_path() == fs::path(TheScratch().work)) Expect(fs::path(path).filename().string());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out.flush()) Fail("cannot write " + path);
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace fuzz
