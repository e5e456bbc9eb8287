/*
 * Puts drive letters in front of a DriveBackend, which knows volumes only by device. List asks the
 * backend for the volumes present and gives each new device a letter. Find looks a letter up in a
 * fresh List, and Unmount, Format and Flush go through it, so they reach only drives listed at
 * that moment. Mount resolves the letter from letters_ instead.
 */
#include "platform/drives/Drives.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/drives/TestDrives.h"
#include "platform/drives/UDisks2Drives.h"

namespace drives {

DriveService::DriveService(std::unique_ptr<DriveBackend> backend) : backend_(std::move(backend)) {}

std::unique_ptr<DriveService> DriveService::CreateDefault() {
  const char* file = std::getenv("KV58_TEST_DRIVES");
  if (file && *file) return std::make_unique<DriveService>(std::make_unique<TestDriveBackend>(file));
  return std::make_unique<DriveService>(std::make_unique<UDisks2Backend>());
}

// The environment is read on the first call, so KV58_TEST_DRIVES must be set before it; once the
// service exists, later changes have no effect.
DriveService& DriveService::Instance() {
  static std::unique_ptr<DriveService> service = CreateDefault();
  return *service;
}

// Entries are never removed from letters_, so a returning device finds its old letter and a new
// one gets the lowest letter not yet given out: after D and E it is F, even if D is unplugged.
char DriveService::LetterOf(const std::string& device) {
  auto it = letters_.find(device);
  if (it != letters_.end()) return it->second;
  for (char c = 'D'; c <= 'Z'; ++c) {
    bool taken = std::any_of(letters_.begin(), letters_.end(), [c](const auto& p) { return p.second == c; });
    if (!taken) return letters_[device] = c;
  }
  return '.';  // more than 23 sticks in one run: the rest stay unlettered
}

// Searches letters_ and not the listing, because an unmounted volume is missing from List. The
// device must have been listed once before.
std::string DriveService::DeviceOf(char letter) {
  letter = char(std::toupper(static_cast<unsigned char>(letter)));
  for (const auto& [device, c] : letters_)
    if (c == letter) return device;
  throw EDriveError(std::string("There is no drive ") + letter + ":");
}

std::vector<DriveInfo> DriveService::List() {
  std::vector<DriveInfo> result;
  for (const Volume& v : backend_->Volumes()) {
    char c = LetterOf(v.Device);
    if (c == '.') continue;
    sizes_[v.Device] = v.Size;
    result.push_back({c, v.Label, v.Root, v.Size, v.Device});
  }
  std::sort(result.begin(), result.end(), [](const DriveInfo& a, const DriveInfo& b) { return a.Letter < b.Letter; });
  return result;
}

DriveInfo DriveService::Find(char letter) {
  letter = char(std::toupper(static_cast<unsigned char>(letter)));
  for (const DriveInfo& d : List())
    if (d.Letter == letter) return d;
  throw EDriveError(std::string("There is no removable drive ") + letter + ":");
}

void DriveService::Unmount(char letter) { backend_->Unmount(Find(letter).Device); }

void DriveService::Mount(char letter) { backend_->Mount(DeviceOf(letter)); }

std::string DriveService::Format(char letter, bool fat32, const std::string& label, std::vector<std::string>& lines) {
  DriveInfo d = Find(letter);
  // FAT keeps labels in capitals (as the system's own format does).
  std::string upper = label;
  for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  FatKind kind = ChooseFat(fat32, d.Size);
  lines.push_back("Formatting " + std::string(1, d.Letter) + ": as " + FatName(kind) + " with label " + upper);
  std::string back = backend_->Format(d.Device, kind, upper, lines);
  // Compared with the capitals, not with `label` as passed: "Stick" is written as "STICK" and must
  // read back so.
  if (back != upper)
    throw EDriveError(std::string("Formatting ") + d.Letter + ": did not give the label " + upper + " (read back: \"" +
                      back + "\")");
  return back;
}

void DriveService::Flush(char letter) { backend_->Flush(Find(letter).Device); }

}  // namespace drives
