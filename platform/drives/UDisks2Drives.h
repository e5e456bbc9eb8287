// The production backend: UDisks2 over D-Bus.
//
// Lists block devices with a mounted file system whose drive is removable
// (Removable or MediaRemovable) and that UDisks2 does not mark as a system
// or ignored device, leaving out any mounted on a system folder. The device
// id is the block device's UDisks2 object path.
//
// Formatting does not use Block.Format (its mkfs picks FAT32 from 512 MiB on
// its own): the file system is unmounted, a writable descriptor taken with
// Block.OpenForRestore (polkit asks the user as when restoring a disk
// image), the real mkfs.fat formats a sparse image of the volume's size
// (hidden sectors = the partition's offset), that image's data extents are
// written through the descriptor, the label is read back from the device,
// and the file system is mounted again. Flush is syncfs() on the mount.
//
// Threads: the thread that created the backend (QtDBus blocking calls).
// Failure: EDriveError naming the UDisks2 step that was refused, with the
// D-Bus error text; never a fallback to another file system.
#pragma once

#include <QDBusConnection>
#include <QString>

#include "platform/drives/Drives.h"

namespace drives {

class UDisks2Backend : public DriveBackend {
 public:
  // The system bus.
  UDisks2Backend();
  // A bus at `address` (tests run UDisks2's mock on a private bus).
  explicit UDisks2Backend(const QString& address);
  ~UDisks2Backend() override;

  std::vector<Volume> Volumes() override;
  void Unmount(const std::string& device) override;
  std::string Mount(const std::string& device) override;
  std::string Format(const std::string& device, FatKind kind, const std::string& label,
                     std::vector<std::string>& lines) override;
  void Flush(const std::string& device) override;

 private:
  struct BlockInfo;
  BlockInfo Describe(const std::string& device);

  QDBusConnection bus_;
  QString connectionName_;  // non-empty when this backend opened the connection
};

}  // namespace drives
