// The FAT volume work both backends share: formatting a sparse image with
// the real mkfs.fat, reading a volume's label from its boot sector, copying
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
