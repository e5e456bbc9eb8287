/*
 * Plays removable drives out of ordinary folders and image files. Volumes filters the entries of
 * the description file into a listing; the other operations first call Present, which raises if
 * the drive is gone or fixed. Mounting is only a mark: unmounted_ holds the devices hidden from
 * Volumes and lives as long as the backend. Files written under the folder reach the image in
 * Flush, while label and size are taken from the image.
 */
#include "platform/drives/TestDrives.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/drives/FatImage.h"

namespace drives {

namespace fs = std::filesystem;

std::vector<TestDriveBackend::Entry> TestDriveBackend::Read() const {
  std::ifstream in(file_, std::ios::binary);
  if (!in) throw EDriveError("Cannot read the test drive description " + file_);
  std::vector<Entry> entries;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    size_t start = 0;
    // Adds the text before each tab; the last field has no tab after it and is added below. A
    // trailing tab therefore gives an empty fifth field, and the line is rejected.
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    if (fields.size() != 4 || fields[0].empty() || fields[1].empty() || fields[2].empty() ||
        (fields[3] != "0" && fields[3] != "1"))
      throw EDriveError("Malformed test drive description " + file_ + " at line " + std::to_string(number) +
                        ": expected device, folder, image and removable (0 or 1) separated by tabs");
    entries.push_back({fields[0], fields[1], fields[2], fields[3] == "1"});
  }
  return entries;
}

std::vector<Volume> TestDriveBackend::Volumes() {
  std::vector<Volume> result;
  for (const Entry& e : Read()) {
    if (!e.removable || unmounted_.count(e.device)) continue;
    std::error_code ec;
    if (!fs::is_directory(e.root, ec)) continue;
    struct stat st;
    if (::stat(e.image.c_str(), &st) != 0) continue;
    Volume v;
    FatKind kind;
    if (!ReadFatBootFile(e.image, v.Label, kind)) continue;  // no volume information: not listed
    v.Device = e.device;
    v.Root = e.root;
    v.Size = uint64_t(st.st_size);
    result.push_back(v);
  }
  return result;
}

// Does not look at unmounted_, so Mount can find a hidden drive. The first entry for the device
// decides: if its folder or image is missing, the error is the same as for a missing entry.
TestDriveBackend::Entry TestDriveBackend::Present(const std::string& device, const char* step) const {
  for (const Entry& e : Read()) {
    if (e.device != device) continue;
    if (!e.removable) throw EDriveError(std::string(step) + " refused: " + device + " is not a removable drive");
    std::error_code ec;
    if (fs::is_directory(e.root, ec) && fs::exists(e.image, ec)) return e;
    break;
  }
  throw EDriveError(std::string(step) + " failed: the drive " + device + " is no longer present");
}

void TestDriveBackend::Unmount(const std::string& device) {
  Present(device, "Unmount");
  unmounted_.insert(device);
}

std::string TestDriveBackend::Mount(const std::string& device) {
  Entry e = Present(device, "Mount");
  unmounted_.erase(device);
  return e.root;
}

std::string TestDriveBackend::Format(const std::string& device, FatKind kind, const std::string& label,
                                     std::vector<std::string>& lines) {
  Entry e = Present(device, "Format");
  std::error_code ec;
  // Read before MakeFatImage, which empties the file and needs the old size to recreate it.
  uint64_t size = fs::file_size(e.image, ec);
  if (ec) throw EDriveError("Format failed: the drive " + device + " is no longer present");
  // Hidden while it is rewritten. If a later step throws, the mark stays and the drive is unlisted
  // until Mount or another Format clears it.
  unmounted_.insert(device);
  MakeFatImage(e.image, size, kind, label, 0, lines);
  std::string back;
  FatKind got;
  if (!ReadFatBootFile(e.image, back, got)) throw EDriveError("Format failed: the new file system of " + device + " cannot be read back");
  // Emptied only after the new file system has been read back, so a failing mkfs.fat leaves the
  // folder's files in place.
  for (const auto& entry : fs::directory_iterator(e.root, ec)) fs::remove_all(entry.path(), ec);
  unmounted_.erase(device);
  return back;
}

void TestDriveBackend::Flush(const std::string& device) {
  Entry e = Present(device, "Flush");
  // The tool's output is dropped here; a failing mcopy still raises with its text.
  std::vector<std::string> lines;
  MirrorFolderIntoImage(e.root, e.image, lines);
  // Pulled while its files were written back: a real stick lost them.
  Present(device, "Flush");
}

}  // namespace drives
