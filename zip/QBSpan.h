// Multi-volume archives: the volumes of a spanned archive (one file of the
// archive's name on each removable disk, or "<base>_001<ext>", ... with
// AdvancedNaming) or of a split one (parts "<base>.z01", "<base>.z02", ...
// beside the last part, which keeps the archive's name; ".Z01" when the
// archive's extension is upper case; "<base>_001<ext>", ... with
// AdvancedNaming). The volume a record names is its 0-based disk number;
// the end record's disk number is the last volume.
//
// TQBVolumeStream reads the volumes as one stream. Its positions carry
// the volume in the bits above VolumeShift and the offset in that volume
// below, so a position is a (volume, offset) pair that survives additions
// within a volume; reading past a volume's end goes on at the start of the
// next, which the archiver opens (asking for the disk when it must).
//
// Ownership: the stream borrows the archiver, whose current volume it
// moves. Threads: the archiver's. Failure: EQBException 45 when a volume
// request is cancelled; writing, and seeking from the end, raise
// EInOutError.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/rtl/Stream.h"

class TQBBaseArchiver;
struct TDirItem;

class TQBVolumeStream : public TStream {
 public:
  static constexpr int VolumeShift = 40;
  static int64_t Encode(int volume, int64_t offset) { return (int64_t{volume} << VolumeShift) | offset; }

  explicit TQBVolumeStream(TQBBaseArchiver& arc) : arc_(arc) {}
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t newSize) override;
  // Unknown before every volume was seen: no limit.
  int64_t Size() override { return INT64_MAX; }

 private:
  TQBBaseArchiver& arc_;
};

// The volume an item's local header is on.
int ItemStartVolume(const TDirItem& item);

namespace zip {

// The probes and the labeller of spanned disks; tests replace them, an
// empty function restores the system's: free space from statvfs, and a
// volume label written with fatlabel on the FAT device under the folder
// (a failure to label is ignored by the caller).
void SetFreeSpaceProbe(std::function<int64_t(const std::string& path)> probe);
void SetVolumeLabeller(std::function<bool(const std::string& path, const std::string& label)> labeller);
bool LabelVolume(const std::string& path, const std::string& label);

}  // namespace zip
