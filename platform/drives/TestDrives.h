// The test backend: drives described by a small text file, re-read at each
// listing, so a test inserts, removes and relabels sticks by rewriting it.
//
// Description file: one drive per line, four fields separated by tabs:
//   device-id <TAB> root folder <TAB> image file <TAB> removable (1 or 0)
// Empty lines and lines starting with '#' are ignored. A drive is listed
// when it is removable, its folder exists and its image holds a FAT file
// system; its label is read from the image and its size is the image's.
// The program writes under the folder as on a mounted stick; Flush copies
// the folder into the image with mtools (and fails when the drive was
// pulled before the copy ended, as a real stick's write-back does), Format
// runs the real mkfs.fat on the image and empties the folder.
//
// Threads: one. Failure: EDriveError for a malformed or unreadable
// description file (naming the line), a drive that is gone and tool errors.
#pragma once

#include <set>
#include <string>

#include "platform/drives/Drives.h"

namespace drives {

class TestDriveBackend : public DriveBackend {
 public:
  explicit TestDriveBackend(std::string descriptionFile) : file_(std::move(descriptionFile)) {}

  std::vector<Volume> Volumes() override;
  void Unmount(const std::string& device) override;
  std::string Mount(const std::string& device) override;
  std::string Format(const std::string& device, FatKind kind, const std::string& label,
                     std::vector<std::string>& lines) override;
  void Flush(const std::string& device) override;

 private:
  struct Entry {
    std::string device, root, image;
    bool removable = false;
  };
  std::vector<Entry> Read() const;
  Entry Present(const std::string& device, const char* step) const;

  std::string file_;
  std::set<std::string> unmounted_;
};

}  // namespace drives
