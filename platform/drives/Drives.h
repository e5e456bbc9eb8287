// The removable drives the program writes USB sticks on.
//
// A drive is a mounted volume that the system reports as removable and that
// holds no system folder; a fixed or system disk is never listed, formatted
// or unmounted here. Drives get letters from "D" upward, bound to their
// device for the life of the DriveService, so a stick keeps its letter while
// it is unmounted, formatted, relabelled, pulled and plugged in again.
//
// Two backends: UDisks2 over D-Bus (the system bus, or a bus address given
// to it) and the test backend, chosen by the environment variable
// KV58_TEST_DRIVES naming a description file (see TestDrives.h). The rest of
// the program writes to a drive with ordinary file operations under Root.
//
// Formatting: "FAT" is FAT16, or FAT12 below 16 MiB where FAT16 would have
// too few clusters; FAT32 on request. The result is the label read back from
// the freshly written volume.
//
// Ownership: a DriveService owns its backend. Threads: one thread (the
// user-interface thread) uses a service. Failure: EDriveError with a message
// naming the drive and the step that failed; listing never raises for a
// single unreadable volume (it is left out), only for a broken backend (a
// malformed description file, no D-Bus connection).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/Exceptions.h"

namespace drives {

class EDriveError : public Exception {
 public:
  using Exception::Exception;
};

enum class FatKind { Fat12, Fat16, Fat32 };

// "FAT" (fat32 false) or "FAT32" for a volume of `bytes`.
FatKind ChooseFat(bool fat32, uint64_t bytes);
const char* FatName(FatKind kind);  // "FAT12", "FAT16", "FAT32"

// A volume as a backend sees it; Device identifies it across polls.
struct Volume {
  std::string Device;
  std::string Label;  // UTF-8, as the file system holds it
  std::string Root;   // mount point
  uint64_t Size = 0;  // bytes
};

struct DriveInfo {
  char Letter = '.';
  std::string Label;
  std::string Root;
  uint64_t Size = 0;
  std::string Device;
};

class DriveBackend {
 public:
  virtual ~DriveBackend() = default;
  // The mounted, removable, non-system volumes now.
  virtual std::vector<Volume> Volumes() = 0;
  virtual void Unmount(const std::string& device) = 0;
  // Mounts and returns the mount point.
  virtual std::string Mount(const std::string& device) = 0;
  // Formats (unmounting and mounting again as the backend needs); returns
  // the label read back from the volume. Output lines of the tools and the
  // steps taken are appended to `lines`.
  virtual std::string Format(const std::string& device, FatKind kind, const std::string& label,
                             std::vector<std::string>& lines) = 0;
  // Makes everything written under the volume's root durable on it.
  virtual void Flush(const std::string& device) = 0;
};

class DriveService {
 public:
  explicit DriveService(std::unique_ptr<DriveBackend> backend);
  // The test backend when KV58_TEST_DRIVES is set, else UDisks2 on the
  // system bus.
  static std::unique_ptr<DriveService> CreateDefault();
  // The process's service (created by CreateDefault on first use).
  static DriveService& Instance();

  // One listing, in letter order; assigns letters to new devices.
  std::vector<DriveInfo> List();
  // The listed drive with `letter` (either case); EDriveError when none.
  DriveInfo Find(char letter);
  void Unmount(char letter);
  void Mount(char letter);
  // Formats the drive; `fat32` false means "FAT". Returns the label read
  // back; EDriveError when it differs from `label` (upper-cased, as FAT
  // stores it) or any step fails.
  std::string Format(char letter, bool fat32, const std::string& label, std::vector<std::string>& lines);
  void Flush(char letter);

  DriveBackend& Backend() { return *backend_; }

 private:
  char LetterOf(const std::string& device);
  std::string DeviceOf(char letter);

  std::unique_ptr<DriveBackend> backend_;
  std::map<std::string, char> letters_;  // device -> letter, for the run
  std::map<std::string, uint64_t> sizes_;  // device -> size seen last
};

}  // namespace drives
