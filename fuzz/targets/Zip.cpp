// ZIP archives (TQuibex, zip): records, the directory, Zip64, item data,
// inflate, PKWARE and AES decryption and the password checks, split and
// spanned volumes.
// Input: the archive, or its volumes: "VOL", a byte of options (bits 0-1:
// 0 split parts "in.z01"..., 1 split parts "in_001.zip"..., 2 parts in upper
// case "in.Z01"..., 3 spanned disks, each volume named "in.zip" on its own
// disk), a byte n (the volumes, 2 to 9), n - 1 sizes (32-bit little-endian)
// of the volumes before the last, then the volumes one after the other; the
// last is the rest. The archive is opened, listed, tested and extracted
// into a folder three levels below the work folder with the password
// "kv58" (a wrong one is asked for once more); nothing may land outside
// that folder.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/rtl/Exceptions.h"
#include "zip/Quibex.h"

namespace {

struct Volumes {
  bool spanned = false;
  std::vector<std::string> disks;  // spanned: the file that plays each disk
};

// Writes the input as the archive (and its volumes); returns how it is laid.
Volumes Lay(const std::string& work, const std::uint8_t* data, std::size_t size) {
  Volumes v;
  const std::string archive = work + "/in.zip";
  if (size < 5 || std::memcmp(data, "VOL", 3) != 0) {
    fuzz::WriteBytes(archive, data, size);
    return v;
  }
  const int mode = data[3] & 3;
  const std::size_t count = std::clamp<std::size_t>(data[4], 2, 9);
  std::size_t at = 5 + 4 * (count - 1);
  if (size < at) {
    fuzz::WriteBytes(archive, data, size);
    return v;
  }
  v.spanned = mode == 3;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t length = size - at;
    if (i + 1 < count) {
      const std::uint8_t* n = data + 5 + 4 * i;
      length = std::min<std::size_t>(length, n[0] | n[1] << 8 | n[2] << 16 | std::size_t{n[3]} << 24);
    }
    std::string name;
    char number[32];  // room for any size_t, so the name is never cut
    if (i + 1 == count) {
      name = archive;
    } else if (v.spanned) {
      std::snprintf(number, sizeof number, "/disk%zu", i + 1);
      name = fuzz::DeepFolder("disks") + number + ".zip";
      v.disks.push_back(name);
    } else {
      std::snprintf(number, sizeof number, mode == 0 ? "in.z%.2zu" : mode == 1 ? "in_%.3zu.zip" : "in.Z%.2zu",
                    i + 1);
      name = work + "/" + number;
    }
    fuzz::WriteBytes(name, data + at, length);
    at += length;
  }
  if (v.spanned) v.disks.push_back(archive);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& work = fuzz::WorkFolder();
  const Volumes volumes = Lay(work, data, size);
  {
    TQuibex zip;
    zip.FileName = work + "/in.zip";
    zip.BaseDir = fuzz::DeepFolder("out");
    zip.TempDir = work;
    zip.FileMasks.Add("*.*");
    zip.SetPassword("kv58");
    bool asked = false;
    // A wrong password is asked for once more, then the item is skipped.
    zip.OnPassword = [&](TObject*, const std::string&, std::string& password, bool& skip) {
      password = "kv58";
      skip = asked;
      asked = true;
    };
    // Spanned disks are "inserted" by naming their files; a disk the input
    // does not hold is cancelled, as is a request repeated without end.
    int requests = 0;
    auto disk = [&](int number, std::string& name, bool& cancel) {
      cancel = !volumes.spanned || number < 1 || number > static_cast<int>(volumes.disks.size()) ||
               ++requests > 1000;
      if (!cancel) name = volumes.disks[static_cast<std::size_t>(number - 1)];
    };
    zip.OnRequestFirstVolume = [&](TObject*, std::string& name, bool& cancel) { disk(1, name, cancel); };
    zip.OnRequestLastVolume = [&](TObject*, std::string& name, bool& cancel) {
      disk(static_cast<int>(volumes.disks.size()), name, cancel);
    };
    zip.OnRequestMiddleVolume = [&](TObject*, int number, std::string& name, bool& cancel) {
      disk(number, name, cancel);
    };
    try {
      zip.OpenArchive(0);
      TQBArchiveItem item;
      for (bool more = zip.FindFirst(item); more; more = zip.FindNext(item)) {
      }
      try {
        zip.TestFiles();
      } catch (const Exception&) {
      }
      asked = false;
      zip.ExtractFiles();
    } catch (const Exception&) {
      // Damaged archives and items are refused.
    }
    zip.DiscardArchive();
  }
  fuzz::CheckNothingOutside();
  return 0;
}
