// Multi-volume archives: split sets of zip -s read by us under every part
// naming; split sets of ours read by 7z (and, joined by zip, by unzip and
// Python) and by us; spanned archives over folders that play the disks;
// the requests for volumes that are missing or cancelled.
#include <gtest/gtest.h>

#include <map>

#include <sys/stat.h>

#include "platform/os/FileIO.h"
#include "platform/os/FileStream.h"
#include "platform/rtl/Stream.h"
#include "zip/QBDirManager.h"
#include "zip/QBSpan.h"
#include "zip/Quibex.h"
#include "zip/QBExcept.h"
#include "zip/tests/ZipTestSupport.h"

namespace {

using ziptest::ReadFile;
using ziptest::Shell;
using ziptest::TempDir;
using ziptest::WriteFile;

// Sources spread over several 64 KiB volumes: a large item that crosses
// volume ends, small ones, an empty one and a folder.
std::map<std::string, std::string> WriteSources(const std::string& folder) {
  std::map<std::string, std::string> files = {{"big.bin", ziptest::SampleBytes(400000, 3)},
                                              {"sub/a.txt", ziptest::SampleBytes(30000, 4)},
                                              {"sub/b.txt", "bee\n"},
                                              {"zero", ""}};
  Shell("mkdir -p " + folder + "/sub");
  for (const auto& [name, bytes] : files) WriteFile(folder + "/" + name, bytes);
  return files;
}

struct Reader {
  TQuibex zip;
  std::vector<int> failures;
  Reader(const std::string& archive, const std::string& target) {
    zip.FileName = archive;
    zip.BaseDir = target;
    zip.OnProcessFileFailure = [this](TObject*, const std::string&, TQBProcessOperation, int native, int,
                                      const std::string&, TQBAction& action) {
      failures.push_back(native);
      action = fxaIgnore;
    };
    zip.OpenArchive(QBModeReadOnly);
  }
};

// zip -s writes "arc.z01", ... and "arc.zip" with the split signature in
// front of the first local header; parts renamed to the other case or to
// the advanced naming are found too.
TEST(QBSplitRead, ZipSplitSetsReadUnderEveryNaming) {
  TempDir dir;
  auto files = WriteSources(dir / "src");
  Shell("cd " + dir / "src" + " && zip -q -r -s 64k " + dir / "arc.zip" + " .");
  ASSERT_EQ(ReadFile(dir / "arc.z01").substr(0, 4), "PK\x07\x08");
  int parts = std::stoi(Shell("ls " + dir.Path() + " | grep -c 'arc\\.z'"));
  ASSERT_GE(parts, 3);
  const std::string variants[] = {"lower", "upper", "advanced"};
  for (const std::string& variant : variants) {
    if (variant == "upper") Shell("cd " + dir.Path() + " && for f in arc.z0*; do mv $f arc.Z${f#arc.z}; done");
    if (variant == "advanced")
      Shell("cd " + dir.Path() + " && for f in arc.Z0*; do mv $f arc_0${f#arc.Z}.zip; done");
    std::string out = dir / ("out-" + variant);
    Shell("mkdir " + out);
    Reader r(dir / "arc.zip", out);
    EXPECT_EQ(r.zip.SpanningMode(), smSplitting) << variant;
    EXPECT_EQ(r.zip.SpanningOptions.AdvancedNaming, variant == "advanced");
    r.zip.ExtractFiles("*.*", QBAllAttributes);
    EXPECT_TRUE(r.failures.empty()) << variant;
    for (const auto& [name, bytes] : files) EXPECT_TRUE(ReadFile(out + "/" + name) == bytes) << variant << name;
    std::string text;
    r.zip.ExtractToString("sub/b.txt", text);
    EXPECT_EQ(text, "bee\n");
  }
}

// A missing part is asked for; a cancelled request fails the item with
// native 45 and nothing is extracted.
TEST(QBSplitRead, CancelledRequestForAMissingPartGives45) {
  TempDir dir;
  WriteSources(dir / "src");
  Shell("cd " + dir / "src" + " && zip -q -r -s 64k " + dir / "arc.zip" + " big.bin && rm " + dir / "arc.z01");
  Shell("mkdir " + dir / "out");
  Reader r(dir / "arc.zip", dir / "out");
  int asked = 0;
  r.zip.OnRequestFirstVolume = [&](TObject*, std::string&, bool& cancel) {
    ++asked;
    cancel = true;
  };
  r.zip.ExtractFiles("*.*", QBAllAttributes);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(r.failures, std::vector<int>{45});
  EXPECT_EQ(Shell("ls -A " + dir / "out"), "");
}

int64_t SizeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Our split sets: parts named after the archive's extension (its case, or
// the advanced naming), no part above its limit (the first may have its
// own), no local header split over two parts; 7z tests the set, unzip and
// Python read it once joined, and we read it back.
TEST(QBSplitWrite, OurSetsAreReadByPeersAndKeepTheirLimits) {
  struct Case {
    const char* name;
    bool advanced;
    TQBVolumeSize size;
    int64_t first;
    std::vector<std::string> parts;
  } cases[] = {
      {"arc.zip", false, vsCustom, 0, {"arc.z01", "arc.z02"}},
      {"ARC.ZIP", false, vs1_44MB, 100000, {"ARC.Z01", "ARC.Z02"}},
      {"adv.zip", true, vsCustom, 0, {"adv_001.zip", "adv_002.zip"}},
  };
  TempDir dir;
  auto files = WriteSources(dir / "src");
  // Noise, so the 1.44 MB case needs three parts.
  std::string noise(3000000, '\0');
  uint32_t x = 1;
  for (char& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  WriteFile(dir / "src/noise.bin", noise);
  files["noise.bin"] = noise;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string folder = dir / (std::string("set-") + c.name);
    Shell("mkdir " + folder);
    {
      TQuibex zip;
      zip.FileName = folder + "/" + c.name;
      zip.BaseDir = dir / "src";
      zip.SetSpanningMode(smSplitting);
      zip.SpanningOptions.AdvancedNaming = c.advanced;
      zip.SpanningOptions.VolumeSize = c.size;
      zip.SpanningOptions.SetCustomVolumeSize(65536);
      zip.SpanningOptions.FirstVolumeSize = c.first;
      zip.OpenArchive(fmCreate);
      zip.AddFiles(dir / "src/*");
      // One transaction per opening, and none outside one.
      EXPECT_EQ(ziptest::NativeOf([&] { zip.AddFiles(dir / "src/big.bin"); }), 52);
      EXPECT_EQ(ziptest::NativeOf([&] { zip.BeginUpdate(); }), 62);
      zip.CloseArchive();
    }
    for (const std::string& part : c.parts) EXPECT_GT(SizeOf(folder + "/" + part), 0) << part;
    int64_t limit = c.size == vsCustom ? 65536 : 1457664;
    std::string listing = Shell("cd " + folder + " && ls");
    std::vector<std::string> names;
    // The parts in order, the last one (the archive's name) at the end.
    for (std::size_t at = 0, nl; (nl = listing.find('\n', at)) != std::string::npos; at = nl + 1)
      if (listing.substr(at, nl - at) != c.name) names.push_back(listing.substr(at, nl - at));
    names.push_back(c.name);
    for (const std::string& n : names) {
      bool first = n == c.parts[0];
      EXPECT_LE(SizeOf(folder + "/" + n), first && c.first > 0 ? c.first : limit) << n;
    }
    // 7z looks for parts named its way ("arc.z01") only.
    if (!c.advanced) {
      EXPECT_EQ(Shell("cd " + folder + " && 7z t -bd " + c.name + " | grep -c '^Everything is Ok'"), "1\n");
    }

    TQuibex in;
    in.FileName = folder + "/" + c.name;
    in.BaseDir = folder + "/out";
    in.OpenArchive(QBModeReadOnly);
    EXPECT_EQ(in.SpanningMode(), smSplitting);
    EXPECT_EQ(in.SpanningOptions.AdvancedNaming, c.advanced);
    // Each local header lies whole on its part.
    for (int i = 0; i < in.DMHandle()->CDir.Count(); ++i) {
      const TDirItem& item = in.DMHandle()->CDir[i];
      int volume = ItemStartVolume(item);
      ASSERT_LT(volume, static_cast<int>(names.size()));
      uint8_t raw[30];
      TFileStream f(folder + "/" + names[volume], fmOpenRead | fmShareDenyNone);
      f.Seek(item.LocalHeaderOffset(), soFromBeginning);
      ASSERT_EQ(f.Read(raw, 30), 30);
      EXPECT_LE(item.LocalHeaderOffset() + 30 + zip::GetLE16(raw + 26) + zip::GetLE16(raw + 28), f.Size());
    }
    Shell("mkdir " + folder + "/out");
    in.ExtractFiles("*.*", QBAllAttributes);
    for (const auto& [name, bytes] : files) EXPECT_TRUE(ReadFile(folder + "/out/" + name) == bytes) << name;
    in.CloseArchive();

    // Joined into one archive (zip -s 0 cannot be the joiner: this
    // system's zip 3.0 garbles items that cross parts, its own sets
    // included), unzip and Python test every item.
    std::vector<std::string> joinArgs = {folder};
    joinArgs.insert(joinArgs.end(), names.begin(), names.end());
    ziptest::Python(R"(
import sys, os, struct
folder, names = sys.argv[1], sys.argv[2:]
data = [open(os.path.join(folder, n), "rb").read() for n in names]
base = [sum(len(d) for d in data[:i]) for i in range(len(data))]
whole = bytearray(b"".join(data))
e = whole.rfind(b"PK\x05\x06")
dn, sdn, eod, ecd, size, off, cl = struct.unpack("<HHHHIIH", whole[e + 4:e + 22])
p = base[sdn] + off
for i in range(ecd):
    f = list(struct.unpack("<HHHHHHIIIHHHHHII", whole[p + 4:p + 46]))
    f[15] += base[f[12]]
    f[12] = 0
    whole[p + 4:p + 46] = struct.pack("<HHHHHHIIIHHHHHII", *f)
    p += 46 + f[9] + f[10] + f[11]
whole[e + 4:e + 22] = struct.pack("<HHHHIIH", 0, 0, ecd, ecd, size, base[sdn] + off, cl)
open(os.path.join(folder, "joined.zip"), "wb").write(whole)
)",
                    joinArgs);
    Shell("unzip -tq " + folder + "/joined.zip");
    EXPECT_EQ(ziptest::Python("import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).testzip())",
                              {folder + "/joined.zip"}),
              "None\n");
  }
}

// A spanned archive over "disks": one folder whose content the handlers
// swap for another disk's, with a scripted capacity per disk. Every volume
// has the archive's name; each disk gets its label.
TEST(QBSpanned, WrittenAndReadOverSwappedDisks) {
  TempDir dir;
  auto files = WriteSources(dir / "src");
  const std::string disk = dir / "disk";
  Shell("mkdir " + disk);
  int inserted = 0;  // the disk in the drive
  auto takeOut = [&] { Shell("mkdir -p " + dir / ("store" + std::to_string(inserted)) + " && mv " + disk + "/* " +
                             dir / ("store" + std::to_string(inserted)) + "/"); };
  auto insert = [&](int number) {
    if (number == inserted) return;
    takeOut();
    Shell("mv " + dir / ("store" + std::to_string(number)) + "/* " + disk + "/");
    inserted = number;
  };
  const int64_t capacity = 100000;
  zip::SetFreeSpaceProbe([&](const std::string&) {
    return capacity - std::max<int64_t>(0, SizeOf(disk + "/arc.zip"));
  });
  std::vector<std::string> labels;
  zip::SetVolumeLabeller([&](const std::string&, const std::string& label) {
    labels.push_back(label);
    return false;  // failing to label is no failure
  });
  {
    TQuibex zip;
    zip.FileName = disk + "/arc.zip";
    zip.BaseDir = dir / "src";
    zip.SetSpanningMode(smSpanning);
    zip.OnRequestBlankVolume = [&](TObject*, int number, std::string&, bool&) {
      if (number > 1) {
        takeOut();
        inserted = number - 1;
      }
    };
    zip.OpenArchive(fmCreate);
    zip.AddFiles(dir / "src/*");
    zip.CloseArchive();
  }
  zip::SetFreeSpaceProbe(nullptr);
  zip::SetVolumeLabeller(nullptr);
  ASSERT_GE(inserted, 2);
  for (int k = 0; k < inserted; ++k)
    EXPECT_LE(SizeOf(dir / ("store" + std::to_string(k) + "/arc.zip")), capacity) << k;
  EXPECT_LE(SizeOf(disk + "/arc.zip"), capacity);
  EXPECT_EQ(labels.front(), "pkback# 001");
  EXPECT_EQ(labels.size(), static_cast<std::size_t>(inserted + 1));
  EXPECT_EQ(labels.back(), "pkback# 00" + std::to_string(inserted + 1));

  TQuibex zip;
  zip.FileName = disk + "/arc.zip";
  zip.BaseDir = dir / "out";
  int requests = 0;
  zip.OnRequestFirstVolume = [&](TObject*, std::string&, bool&) { ++requests, insert(0); };
  zip.OnRequestMiddleVolume = [&](TObject*, int number, std::string&, bool&) { ++requests, insert(number - 1); };
  const int last = inserted;
  zip.OnRequestLastVolume = [&](TObject*, std::string&, bool&) { ++requests, insert(last); };
  zip.OpenArchive(QBModeReadOnly);
  EXPECT_EQ(zip.SpanningMode(), smSpanning);
  Shell("mkdir " + dir / "out");
  zip.ExtractFiles("*.*", QBAllAttributes);
  for (const auto& [name, bytes] : files) EXPECT_TRUE(ReadFile(dir / "out/" + name) == bytes) << name;
  EXPECT_GT(requests, last);
}

// Cancelling the first blank volume, or a full disk left unanswered, raises
// native 45 and leaves no part; a full disk without volumes fails the item
// with native 65.
TEST(QBSpanned, CancelledBlankVolumeAndFullDisk) {
  TempDir dir;
  WriteSources(dir / "src");
  {
    TQuibex zip;
    zip.FileName = dir / "arc.zip";
    zip.BaseDir = dir / "src";
    zip.SetSpanningMode(smSplitting);
    zip.OnRequestBlankVolume = [](TObject*, int, std::string&, bool& cancel) { cancel = true; };
    zip.OpenArchive(fmCreate);
    zip.AddFiles(dir / "src/big.bin");
    EXPECT_EQ(ziptest::NativeOf([&] { zip.CloseArchive(); }), 45);
  }
  EXPECT_EQ(Shell("ls " + dir.Path()), "src\n");
  {
    // A disk too full, unanswered (the silent user hook): native 45, not
    // the same question forever.
    zip::SetFreeSpaceProbe([](const std::string&) { return int64_t{1000}; });
    TQuibex zip;
    zip.FileName = dir / "disk.zip";
    zip.BaseDir = dir / "src";
    zip.SetSpanningMode(smSpanning);
    zip.OpenArchive(fmCreate);
    zip.AddFiles(dir / "src/sub/b.txt");
    EXPECT_EQ(ziptest::NativeOf([&] { zip.CloseArchive(); }), 45);
    zip::SetFreeSpaceProbe(nullptr);
  }

  TQuibex zip;
  zip.FileName = dir / "full.zip";
  zip.BaseDir = dir / "src";
  std::vector<int> natives;
  zip.OnProcessFileFailure = [&](TObject*, const std::string&, TQBProcessOperation, int native, int,
                                 const std::string&, TQBAction& action) {
    natives.push_back(native);
    action = fxaAbort;
  };
  zip.OpenArchive(fmCreate);
  os::SetFaultRules("write:2:full.zip:ENOSPC");
  zip.AddFiles(dir / "src/big.bin");
  os::SetFaultRules("");
  EXPECT_EQ(natives, std::vector<int>{65});
}

}  // namespace
