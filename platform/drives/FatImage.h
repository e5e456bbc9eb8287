// The FAT volume work both backends share: formatting a sparse image with
// the real mkfs.fat, reading a volume's label and layout from its boot
// sector, working out the layout a format will give, copying
// an image's data extents onto a device, and mirroring a folder into an
// image with mtools.
//
// Threads: any; no shared state. Failure: EDriveError naming the step and
// carrying the tool's output or the system's error text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/drives/Drives.h"

namespace drives {

// Empties `image` and makes it a sparse file of `size` bytes, then runs
// `mkfs.fat -F 12|16|32 -n label [-h hiddenSectors]` on it. The tool's
// output lines go to `lines`.
void MakeFatImage(const std::string& image, uint64_t size, FatKind kind, const std::string& label,
                  uint64_t hiddenSectors, std::vector<std::string>& lines);

// The boot sector's volume label (trailing blanks removed; "NO NAME" reads
// as empty) and FAT kind. False when the first sector is no FAT boot sector.
//
// Boot sector layout used here (little-endian): 11 bytes per sector (2),
// 13 sectors per cluster (1), 14 reserved sectors (2), 16 FAT count (1),
// 17 root entries (2), 19 total sectors (2), 22 sectors per FAT (2, 0 on
// FAT32), 32 total sectors (4); FAT12/16: 38 extended signature 0x29, 43
// label (11); FAT32: 36 sectors per FAT (4), 66 signature 0x29, 71 label
// (11); 510..511 0x55 0xAA.
bool ReadFatBoot(int fd, std::string& label, FatKind& kind);
bool ReadFatBootFile(const std::string& path, std::string& label, FatKind& kind);

// What the data area of a FAT volume holds.
struct FatLayout {
  FatKind Kind = FatKind::Fat16;
  uint32_t ClusterBytes = 0;
  uint64_t Clusters = 0;     // data clusters, as many as the FAT can address
  uint32_t RootEntries = 0;  // FAT12/16: slots of the fixed root folder; FAT32: 0 (the root takes clusters)
};

// The layout of the volume whose boot sector begins the file at `path`.
// False when it holds no FAT boot sector.
bool ReadFatLayoutFile(const std::string& path, FatLayout& layout);

// The layout MakeFatImage gives a volume of `size` bytes as `kind`, asked of
// mkfs.fat itself: it formats a sparse scratch image in `folder` (a few
// megabytes of disk for the largest sticks), which is removed again. The
// hidden sectors of a partition do not change it. EDriveError when the tool
// fails.
FatLayout PlanFatLayout(const std::string& folder, uint64_t size, FatKind kind);

// Writes the data extents (SEEK_DATA/SEEK_HOLE) of `source` over `target`
// at the same offsets, then fsyncs `target`. Holes are not written: a fresh
// mkfs.fat image has data only where the file system needs it.
void CopyDataExtents(int source, int target, const std::string& what);

// Copies every file and folder under `root` into the root folder of the FAT
// image `image` (mcopy -s, overwriting same names).
void MirrorFolderIntoImage(const std::string& root, const std::string& image, std::vector<std::string>& lines);

// Runs a tool and returns its exit code; its output lines go to `lines`.
// EDriveError when it cannot be started.
int RunTool(const std::string& program, const std::vector<std::string>& args, std::vector<std::string>& lines);

}  // namespace drives
