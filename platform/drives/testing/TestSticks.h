// Test sticks for the test backend: a folder and a FAT image per stick, and
// the description file that lists them. Tests rewrite the description to
// insert, pull and relabel sticks.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/drives/FatImage.h"

namespace drives::testing {

class TestSticks {
 public:
  struct Stick {
    std::string id;
    bool removable = true;
  };

  // `base` must exist; the description file is created empty.
  explicit TestSticks(std::string base) : base_(std::move(base)) { Describe({}); }

  std::string Description() const { return base_ + "/drives.txt"; }
  std::string Root(const std::string& id) const { return base_ + "/" + id + "-root"; }
  std::string Image(const std::string& id) const { return base_ + "/" + id + ".img"; }

  // A stick `id` with a folder and a fresh FAT image of `size` bytes.
  void Make(const std::string& id, uint64_t size, const std::string& label) const {
    std::filesystem::create_directories(Root(id));
    std::vector<std::string> lines;
    MakeFatImage(Image(id), size, ChooseFat(false, size), label, 0, lines);
  }

  // Relabels a stick's image in place (mtools).
  void Relabel(const std::string& id, const std::string& label) const {
    std::vector<std::string> lines;
    RunTool("mlabel", {"-i", Image(id), "::" + label}, lines);
  }

  void Describe(const std::vector<Stick>& sticks) const {
    std::ofstream out(Description(), std::ios::trunc);
    out << "# test sticks\n";
    for (const Stick& s : sticks)
      out << s.id << '\t' << Root(s.id) << '\t' << Image(s.id) << '\t' << (s.removable ? 1 : 0) << '\n';
  }

 private:
  std::string base_;
};

}  // namespace drives::testing
