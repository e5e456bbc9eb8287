/*
 * Builds and inspects FAT volumes held in image files, leaving the formatting to mkfs.fat and the
 * file copying to mcopy, both started through RunTool. The reading functions share ParseBoot,
 * which checks a 512-byte boot sector and derives the FAT kind and cluster figures from it.
 * PlanFatLayout joins both halves: it formats a scratch image, reads its layout and deletes it.
 * CopyDataExtents moves a finished image onto another descriptor.
 */
#include "platform/drives/FatImage.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/os/Process.h"

namespace drives {

namespace {

std::string SysError(const std::string& what) { return what + ": " + std::strerror(errno); }

uint32_t Le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
uint32_t Le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

}  // namespace

FatKind ChooseFat(bool fat32, uint64_t bytes) {
  if (fat32) return FatKind::Fat32;
  // FAT16 needs at least 4085 clusters; below 16 MiB mkfs.fat's cluster
  // sizes leave too few, so such small media get FAT12.
  return bytes < 16ull * 1024 * 1024 ? FatKind::Fat12 : FatKind::Fat16;
}

const char* FatName(FatKind kind) {
  switch (kind) {
    case FatKind::Fat12: return "FAT12";
    case FatKind::Fat16: return "FAT16";
    default: return "FAT32";
  }
}

// A tool that cannot start raises, but a nonzero exit code is only returned, so the caller has to
// check it.
int RunTool(const std::string& program, const std::vector<std::string>& args, std::vector<std::string>& lines) {
  os::Process p;
  try {
    // UTF-8, as the kernel's vfat keeps long names: mtools converts names by the
    // locale's character set; messages stay untranslated.
    p.Start(program, args, {}, {"MTOOLS_SKIP_CHECK=1", "LC_ALL=C.UTF-8"});
  } catch (const Exception& e) {
    throw EDriveError("Cannot run " + program + ": " + e.Message());
  }
  p.Wait(-1, [&](const std::string& line) { lines.push_back(line); });
  return p.ExitCode();
}

void MakeFatImage(const std::string& image, uint64_t size, FatKind kind, const std::string& label,
                  uint64_t hiddenSectors, std::vector<std::string>& lines) {
  int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw EDriveError(SysError("Cannot create the image " + image));
  bool ok = ::ftruncate(fd, off_t(size)) == 0;
  // close may change errno, so the ftruncate error is kept for SysError.
  int err = errno;
  ::close(fd);
  if (!ok) {
    errno = err;
    throw EDriveError(SysError("Cannot size the image " + image));
  }
  const char* bits = kind == FatKind::Fat12 ? "12" : kind == FatKind::Fat16 ? "16" : "32";
  std::vector<std::string> args = {"-F", bits, "-n", label};
  if (hiddenSectors) args.insert(args.end(), {"-h", std::to_string(hiddenSectors)});
  args.push_back(image);
  int code = RunTool("mkfs.fat", args, lines);
  if (code != 0) {
    std::string out;
    for (const auto& l : lines) out += "\n" + l;
    throw EDriveError("mkfs.fat failed (exit code " + std::to_string(code) + ")" + out);
  }
}

namespace {

// The boot sector's geometry; false when it is no FAT boot sector.
bool ParseBoot(const unsigned char* b, FatLayout& layout) {
  if (b[510] != 0x55 || b[511] != 0xAA) return false;
  uint32_t bytesPerSector = Le16(b + 11);
  uint32_t perCluster = b[13];
  // n & (n - 1) is zero only for powers of two: 512 & 511 is 0, but 768 & 767 is 512. A zero
  // cluster size would divide by zero below.
  if (bytesPerSector < 512 || (bytesPerSector & (bytesPerSector - 1)) || perCluster == 0) return false;
  // A 16-bit field of zero means that the value is in the 32-bit field; the total sector count
  // works the same way.
  uint32_t fatSize = Le16(b + 22) ? Le16(b + 22) : Le32(b + 36);
  uint32_t total = Le16(b + 19) ? Le16(b + 19) : Le32(b + 32);
  // Root entries take 32 bytes each, rounded up to whole sectors: 512 entries with 512-byte
  // sectors make (16384 + 511) / 512 = 32. Zero entries give 0.
  uint32_t rootSectors = (Le16(b + 17) * 32 + bytesPerSector - 1) / bytesPerSector;
  uint64_t meta = uint64_t(Le16(b + 14)) + uint64_t(b[16]) * fatSize + rootSectors;
  // Also keeps the unsigned subtraction below from wrapping.
  if (fatSize == 0 || total <= meta) return false;
  // The FAT type follows from the cluster count alone.
  uint64_t clusters = (total - meta) / perCluster;
  layout.Kind = clusters < 4085 ? FatKind::Fat12 : clusters < 65525 ? FatKind::Fat16 : FatKind::Fat32;
  // A FAT shorter than the data area leaves the clusters past its end unused.
  const uint32_t bits = layout.Kind == FatKind::Fat12 ? 12 : layout.Kind == FatKind::Fat16 ? 16 : 32;
  // A FAT16 table of 20 sectors of 512 bytes has 10240 * 8 / 16 = 5120 entries. The first two
  // stand for no cluster, so at most 5118 clusters can be used; with two entries or fewer the
  // result is 0 instead of wrapping.
  const uint64_t entries = uint64_t(fatSize) * bytesPerSector * 8 / bits;
  layout.Clusters = std::min(clusters, entries > 2 ? entries - 2 : 0);
  layout.ClusterBytes = bytesPerSector * perCluster;
  layout.RootEntries = layout.Kind == FatKind::Fat32 ? 0 : Le16(b + 17);
  return true;
}

bool ReadBootSector(int fd, unsigned char (&b)[512]) { return ::pread(fd, b, sizeof b, 0) == ssize_t(sizeof b); }

}  // namespace

bool ReadFatBoot(int fd, std::string& label, FatKind& kind) {
  unsigned char b[512];
  FatLayout layout;
  if (!ReadBootSector(fd, b) || !ParseBoot(b, layout)) return false;
  kind = layout.Kind;
  // The base is chosen so that the same offsets fit both forms: the signature at ext + 2 is byte
  // 38 or 66, the label at ext + 7 is byte 43 or 71.
  const unsigned char* ext = kind == FatKind::Fat32 ? b + 64 : b + 36;
  label.clear();
  // Without the signature the label stays empty and the call still succeeds.
  if (ext[2] == 0x29) {
    label.assign(reinterpret_cast<const char*>(ext + 7), 11);
    while (!label.empty() && (label.back() == ' ' || label.back() == '\0')) label.pop_back();
    if (label == "NO NAME") label.clear();
  }
  return true;
}

bool ReadFatBootFile(const std::string& path, std::string& label, FatKind& kind) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ReadFatBoot(fd, label, kind);
  ::close(fd);
  return ok;
}

bool ReadFatLayoutFile(const std::string& path, FatLayout& layout) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char b[512];
  bool ok = ReadBootSector(fd, b) && ParseBoot(b, layout);
  ::close(fd);
  return ok;
}

FatLayout PlanFatLayout(const std::string& folder, uint64_t size, FatKind kind) {
  // The process id keeps two processes planning in the same folder off each other's scratch file.
  const std::string image = folder + "/.~kv58-layout-" + std::to_string(::getpid()) + ".img";
  std::vector<std::string> lines;
  FatLayout layout;
  bool read = false;
  try {
    MakeFatImage(image, size, kind, "NO NAME", 0, lines);
    read = ReadFatLayoutFile(image, layout);
  } catch (...) {
    // Given an error code, remove reports failure there instead of throwing, so the original error
    // is the one passed on.
    std::error_code ec;
    std::filesystem::remove(image, ec);
    throw;
  }
  std::error_code ec;
  std::filesystem::remove(image, ec);
  if (!read) throw EDriveError("mkfs.fat gave no readable file system for a volume of " + std::to_string(size) + " bytes");
  return layout;
}

// Goes from data extent to data extent. With data at 0..64K and 1M..1M+4K in a larger file, pos
// becomes 64K, then 1M+4K, and the next SEEK_DATA fails with ENXIO, which ends the loop.
void CopyDataExtents(int source, int target, const std::string& what) {
  off_t end = ::lseek(source, 0, SEEK_END);
  if (end < 0) throw EDriveError(SysError("Cannot read the new file system for " + what));
  std::vector<char> buf(1 << 20);
  off_t pos = 0;
  while (pos < end) {
    off_t data = ::lseek(source, pos, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // only a hole is left
      throw EDriveError(SysError("Cannot read the new file system for " + what));
    }
    off_t hole = ::lseek(source, data, SEEK_HOLE);
    if (hole < 0) hole = end;
    for (off_t at = data; at < hole;) {
      size_t n = size_t(std::min<off_t>(hole - at, off_t(buf.size())));
      ssize_t got = ::pread(source, buf.data(), n, at);
      if (got <= 0) throw EDriveError(SysError("Cannot read the new file system for " + what));
      // pwrite may take fewer bytes than asked, so the remainder is written before the next read.
      for (ssize_t done = 0; done < got;) {
        ssize_t put = ::pwrite(target, buf.data() + done, size_t(got - done), at + done);
        if (put < 0) throw EDriveError(SysError("Cannot write the file system onto " + what));
        done += put;
      }
      at += got;
    }
    pos = hole;
  }
  if (::fsync(target) != 0) throw EDriveError(SysError("Cannot flush " + what));
}

void MirrorFolderIntoImage(const std::string& root, const std::string& image, std::vector<std::string>& lines) {
  std::error_code ec;
  std::vector<std::string> args = {"-s", "-n", "-D", "o", "-i", image};
  size_t sources = 0;
  // Top-level entries are passed singly so that they land in the image's root, not in a folder
  // named after `root`. If `root` cannot be opened, the loop does not run and ec is reported after
  // it.
  for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
    args.push_back(entry.path().string());
    ++sources;
  }
  if (ec) throw EDriveError("Cannot read the drive folder " + root + ": " + ec.message());
  if (sources == 0) return;
  args.push_back("::/");
  // Kept apart from `lines` so that the error text holds this run's output only.
  std::vector<std::string> out;
  int code = RunTool("mcopy", args, out);
  lines.insert(lines.end(), out.begin(), out.end());
  if (code != 0) {
    std::string text;
    for (const auto& l : out) text += "\n" + l;
    throw EDriveError("Copying onto the drive image failed (mcopy exit code " + std::to_string(code) + ")" + text);
  }
}

}  // namespace drives
