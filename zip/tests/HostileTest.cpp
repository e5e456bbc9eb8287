// Damaged and crafted archives, built byte by byte: what opening says about
// them, what is listed and what extraction leaves on disk.
#include <gtest/gtest.h>
#include <zlib.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zip/QBDirManager.h"
#include "zip/QBExcept.h"
#include "zip/Quibex.h"
#include "zip/tests/ZipTestSupport.h"

namespace {

using ziptest::NativeOf;
using ziptest::TempDir;
using ziptest::WriteFile;

void Put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

std::string RawDeflate(const std::string& data) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int result = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (result != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

// One entry of a crafted archive.
struct Craft {
  std::string name;
  std::string data;
  bool deflate = false;
  std::optional<std::string> localName;  // the local header's name when it differs
  int shareDataOf = -1;                  // points at that entry's local header instead of its own
  std::size_t gapBefore = 0;             // filler bytes before its local header
  std::string centralExtra;              // extra field bytes of the central entry
  std::optional<uint32_t> centralSize;      // the central entry's uncompressed size field when forced
  std::optional<uint32_t> centralCompSize;  // and its compressed size
};

Craft Item(const std::string& name, const std::string& data) {
  Craft c;
  c.name = name;
  c.data = data;
  return c;
}

// The archive and where its parts lie.
struct Crafted {
  std::string bytes;
  std::vector<int64_t> headerAt, dataAt;
  int64_t dirAt = 0, endAt = 0;
};

// Lays out the local headers (in `localOrder`, default the entries' order),
// the central directory in the entries' order and the end record.
Crafted CraftArchive(const std::vector<Craft>& entries, std::vector<int> localOrder = {}) {
  if (localOrder.empty())
    for (int i = 0; i < static_cast<int>(entries.size()); ++i) localOrder.push_back(i);
  struct Stream {
    std::string payload;
    uint32_t crc = 0;
  };
  std::vector<Stream> streams(entries.size());
  Crafted c;
  c.headerAt.assign(entries.size(), -1);
  c.dataAt.assign(entries.size(), -1);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Craft& e = entries[i];
    streams[i].payload = e.deflate ? RawDeflate(e.data) : e.data;
    streams[i].crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
  }
  auto method = [&](std::size_t i) { return entries[i].deflate ? 8u : 0u; };
  for (int i : localOrder) {
    const Craft& e = entries[static_cast<std::size_t>(i)];
    if (e.shareDataOf >= 0) continue;
    c.bytes.append(e.gapBefore, 'g');
    c.headerAt[i] = static_cast<int64_t>(c.bytes.size());
    std::string name = e.localName.value_or(e.name);
    std::string& out = c.bytes;
    Put32(out, 0x04034B50);
    Put16(out, 20);
    Put16(out, 0);
    Put16(out, method(i));
    Put16(out, 0);
    Put16(out, 0x5A21);
    Put32(out, streams[i].crc);
    Put32(out, static_cast<uint32_t>(streams[i].payload.size()));
    Put32(out, static_cast<uint32_t>(e.data.size()));
    Put16(out, static_cast<uint32_t>(name.size()));
    Put16(out, 0);
    out += name;
    c.dataAt[i] = static_cast<int64_t>(out.size());
    out += streams[i].payload;
  }
  c.dirAt = static_cast<int64_t>(c.bytes.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Craft& e = entries[i];
    std::size_t from = e.shareDataOf >= 0 ? static_cast<std::size_t>(e.shareDataOf) : i;
    if (e.shareDataOf >= 0) c.headerAt[i] = c.headerAt[from], c.dataAt[i] = c.dataAt[from];
    std::string& out = c.bytes;
    Put32(out, 0x02014B50);
    Put16(out, 20);
    Put16(out, 20);
    Put16(out, 0);
    Put16(out, method(from));
    Put16(out, 0);
    Put16(out, 0x5A21);
    Put32(out, streams[from].crc);
    Put32(out, e.centralCompSize.value_or(static_cast<uint32_t>(streams[from].payload.size())));
    Put32(out, e.centralSize.value_or(static_cast<uint32_t>(entries[from].data.size())));
    Put16(out, static_cast<uint32_t>(e.name.size()));
    Put16(out, static_cast<uint32_t>(e.centralExtra.size()));
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, 0);
    Put32(out, !e.name.empty() && e.name.back() == '/' ? 0x10 : 0x20);
    Put32(out, static_cast<uint32_t>(c.headerAt[i]));
    out += e.name;
    out += e.centralExtra;
  }
  c.endAt = static_cast<int64_t>(c.bytes.size());
  std::string& out = c.bytes;
  Put32(out, 0x06054B50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<uint32_t>(entries.size()));
  Put16(out, static_cast<uint32_t>(entries.size()));
  Put32(out, static_cast<uint32_t>(c.endAt - c.dirAt));
  Put32(out, static_cast<uint32_t>(c.dirAt));
  Put16(out, 0);
  return c;
}

// What extraction left in a folder: files, their bytes, folders.
struct Left {
  int files = 0;
  int64_t bytes = 0;
  int folders = 0;
};

void Walk(const std::string& dir, Left& left) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      ++left.folders;
      Walk(path, left);
    } else {
      ++left.files;
      left.bytes += st.st_size;
    }
  }
  closedir(d);
}

Left WhatIsLeft(const std::string& dir) {
  Left left;
  Walk(dir, left);
  return left;
}

// Extracts every item into `dir`, ignoring failures; returns their natives.
std::vector<int> ExtractAll(TQuibex& zip, const std::string& dir) {
  std::vector<int> failures;
  zip.BaseDir = dir;
  zip.OnProcessFileFailure = [&](TObject*, const std::string&, TQBProcessOperation, int native, int,
                                 const std::string&, TQBAction& action) {
    failures.push_back(native);
    action = fxaIgnore;
  };
  zip.ExtractFiles("*.*");
  return failures;
}

// Four stored files of 1000 bytes each.
Crafted FourFiles() {
  std::vector<Craft> entries;
  for (int i = 0; i < 4; ++i)
    entries.push_back(Item("f" + std::to_string(i) + ".txt", ziptest::SampleBytes(1000, static_cast<uint32_t>(i + 1))));
  return CraftArchive(entries);
}

TEST(QBHostile, ARebuiltDirectoryIsSignalledAndRefusedWhenDamageIsNotOpened) {
  Crafted four = FourFiles();
  const std::string& b = four.bytes;
  std::string damagedDir = b;
  damagedDir[static_cast<std::size_t>(four.dirAt) + 52] = 'X';  // the second central entry's signature
  struct Case {
    const char* what;
    std::string bytes;
    int found;        // items the rebuild finds
    int64_t declared; // what the end record says; -1: none
    int extracted;
    int refusedNative;  // with OpenCorruptedArchives false
  };
  const Case cases[] = {
      {"no end record", b.substr(0, four.endAt), 4, -1, 4, 48},
      {"cut before the directory", b.substr(0, four.dirAt), 4, -1, 4, 48},
      {"cut inside the directory", b.substr(0, four.dirAt + 60), 4, -1, 4, 48},
      {"cut inside the end record", b.substr(0, four.endAt + 10), 4, -1, 4, 48},
      {"cut inside entry data", b.substr(0, four.dataAt[1] + 300), 2, -1, 1, 48},
      {"damaged directory under an end record", damagedDir, 4, 4, 4, 57},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFile(dir / "a.zip", c.bytes);
    TQuibex zip;
    zip.FileName = dir / "a.zip";
    testing::internal::CaptureStderr();
    zip.OpenArchive(0);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(zip.DirectoryRebuilt());
    EXPECT_EQ(zip.RebuiltEntryCount(), c.found);
    EXPECT_EQ(zip.DeclaredEntryCount(), c.declared);
    EXPECT_NE(log.find("was rebuilt from its local headers: " + std::to_string(c.found) + " items found"),
              std::string::npos)
        << log;
    EXPECT_EQ(zip.DMHandle()->CDir.Count(), c.found);
    ExtractAll(zip, dir / "out");
    EXPECT_EQ(WhatIsLeft(dir / "out").files, c.extracted);
    zip.CloseArchive();
    EXPECT_FALSE(zip.DirectoryRebuilt());
    EXPECT_EQ(zip.RebuiltEntryCount(), 0);
    EXPECT_EQ(zip.DeclaredEntryCount(), -1);

    zip.OpenCorruptedArchives = false;
    EXPECT_EQ(NativeOf([&] { zip.OpenArchive(0); }), c.refusedNative);
    EXPECT_FALSE(zip.DirectoryRebuilt());
  }

  // A whole archive: nothing rebuilt, nothing logged, the count declared.
  TempDir dir;
  WriteFile(dir / "a.zip", b);
  TQuibex zip;
  zip.FileName = dir / "a.zip";
  testing::internal::CaptureStderr();
  zip.OpenArchive(0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(zip.DirectoryRebuilt());
  EXPECT_EQ(zip.RebuiltEntryCount(), 0);
  EXPECT_EQ(zip.DeclaredEntryCount(), 4);
  zip.CloseArchive();
  // Opened from a stream the same holds; the signal is set before AfterOpen runs.
  TMemoryStream cut;
  cut.WriteBuffer(b.data(), four.dirAt);
  bool rebuiltInAfterOpen = false;
  zip.AfterOpen = [&](TObject*) { rebuiltInAfterOpen = zip.DirectoryRebuilt(); };
  testing::internal::CaptureStderr();
  zip.OpenArchive(cut, false);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(rebuiltInAfterOpen);
  EXPECT_EQ(zip.RebuiltEntryCount(), 4);
}

TEST(QBHostile, ItemsSharingTheirDataAreRefusedBeforeAnythingIsWritten) {
  std::string kernel(200000, 'z');
  std::vector<Craft> shared = {Item("a.txt", kernel), Item("b.txt", ""), Item("c.txt", "")};
  shared[0].deflate = true;
  shared[1].shareDataOf = shared[2].shareDataOf = 0;
  // An item whose declared data runs one byte into the next item's header.
  std::vector<Craft> intoNext = {Item("a.txt", "aaaa"), Item("b.txt", "bbbb")};
  intoNext[0].centralCompSize = 4 + 30 + 5 + 1;
  intoNext[0].centralSize = 4 + 30 + 5 + 1;
  for (const auto& entries : {shared, intoNext}) {
    for (bool openCorrupted : {true, false}) {
      TempDir dir;
      WriteFile(dir / "bomb.zip", CraftArchive(entries).bytes);
      TQuibex zip;
      zip.FileName = dir / "bomb.zip";
      zip.BaseDir = dir / "out";
      zip.OpenCorruptedArchives = openCorrupted;
      try {
        zip.OpenArchive(0);
        ADD_FAILURE() << "opened";
      } catch (const EQBException& e) {
        EXPECT_EQ(e.NativeError(), 68);
        EXPECT_NE(std::string(e.what()).find("\"a.txt\" and \"b.txt\" share their data"), std::string::npos)
            << e.what();
      }
      EXPECT_FALSE(zip.Active());
      EXPECT_EQ(NativeOf([&] { zip.ExtractFiles("*.*"); }), 13);  // not open
      Left left = WhatIsLeft(dir.Path());
      EXPECT_EQ(left.files, 1);  // the archive alone
      EXPECT_EQ(left.folders, 0);
    }
  }
  // Without its directory the same archive is rebuilt: one item, once.
  TempDir dir;
  Crafted bomb = CraftArchive(shared);
  WriteFile(dir / "cut.zip", bomb.bytes.substr(0, bomb.dirAt));
  TQuibex zip;
  zip.FileName = dir / "cut.zip";
  testing::internal::CaptureStderr();
  zip.OpenArchive(0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(ziptest::ItemNames(zip), std::vector<std::string>{"a.txt"});
}

TEST(QBHostile, ItemsInAnyOrderWithGapsStillOpen) {
  std::vector<Craft> entries = {Item("one.txt", "first"), Item("two.txt", std::string(5000, '2')),
                                Item("three/", ""), Item("three/x.txt", "x")};
  entries[1].deflate = true;
  entries[1].gapBefore = 100;
  entries[3].gapBefore = 7;
  TempDir dir;
  WriteFile(dir / "odd.zip", CraftArchive(entries, {3, 1, 2, 0}).bytes);
  TQuibex zip;
  zip.FileName = dir / "odd.zip";
  zip.OpenCorruptedArchives = false;
  zip.OpenArchive(0);
  EXPECT_FALSE(zip.DirectoryRebuilt());
  EXPECT_EQ(ExtractAll(zip, dir / "out"), std::vector<int>{});
  Left left = WhatIsLeft(dir / "out");
  EXPECT_EQ(left.files, 3);
  EXPECT_EQ(left.bytes, 5 + 5000 + 1);
  EXPECT_EQ(left.folders, 1);
  EXPECT_EQ(ziptest::ReadFile(dir / "out/one.txt"), "first");
}

TEST(QBHostile, ARebuildSkipsHeadersInsideAnItemsData) {
  // A stored archive inside a damaged one: its items are data, not items.
  // (The item after it keeps the inner end record out of the search for
  // the outer one.)
  Crafted inner = CraftArchive({Item("in1.txt", "inner one"), Item("in2.txt", "inner two")});
  Crafted outer = CraftArchive({Item("inner.zip", inner.bytes), Item("after.txt", std::string(70000, 'a'))});
  TempDir dir;
  WriteFile(dir / "cut.zip", outer.bytes.substr(0, outer.dirAt));
  TQuibex zip;
  zip.FileName = dir / "cut.zip";
  testing::internal::CaptureStderr();
  zip.OpenArchive(0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(ziptest::ItemNames(zip), (std::vector<std::string>{"inner.zip", "after.txt"}));
  EXPECT_EQ(ExtractAll(zip, dir / "out"), std::vector<int>{});
  EXPECT_EQ(ziptest::ReadFile(dir / "out/inner.zip"), inner.bytes);
}

}  // namespace
