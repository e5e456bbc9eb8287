// Damaged and crafted archives, built byte by byte: what opening says about
// them, what is listed and what extraction leaves on disk.
#include <gtest/gtest.h>
#include <zlib.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/FileStream.h"
#include "platform/os/FileSystem.h"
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
    std::string declared = c.declared < 0 ? "no end record" : "declared by the end record: " + std::to_string(c.declared);
    EXPECT_NE(log.find("was rebuilt from its local headers; items found: " + std::to_string(c.found) + ", " + declared),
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
  zip.CloseArchive();  // before the stream goes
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

TEST(QBHostile, ManyItemsInShuffledOrderAreSortedBeforeTheCheck) {
  // Local headers laid out in a shuffled order, offsets well past 2^22;
  // one item runs a byte into the header that follows it on disk.
  const int n = 3000;
  std::vector<Craft> entries;
  std::vector<int> order;
  for (int i = 0; i < n; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "i%04d.txt", i);
    entries.push_back(Item(name, std::string(1500, static_cast<char>('a' + i % 26))));
    order.push_back((i * 1237) % n);  // 1237 is prime to 3000: a permutation
  }
  TempDir dir;
  WriteFile(dir / "many.zip", CraftArchive(entries, order).bytes);
  TQuibex zip;
  zip.FileName = dir / "many.zip";
  zip.OpenArchive(0);
  EXPECT_EQ(zip.DMHandle()->CDir.Count(), n);
  zip.CloseArchive();
  int victim = order[n / 2];
  entries[static_cast<std::size_t>(victim)].centralCompSize = 1500 + 1;
  WriteFile(dir / "many.zip", CraftArchive(entries, order).bytes);
  char expected[64];
  std::snprintf(expected, sizeof expected, "\"i%04d.txt\" and \"i%04d.txt\"", victim, order[n / 2 + 1]);
  try {
    zip.OpenArchive(0);
    ADD_FAILURE() << "opened";
  } catch (const EQBException& e) {
    EXPECT_EQ(e.NativeError(), 68);
    EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
  }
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

TEST(QBHostile, FoldersMadeForARefusedItemAreRemovedAgain) {
  std::string longPart(300, 'n');
  std::vector<Craft> entries = {
      Item("keep/", ""),
      Item("keep/a.txt", "kept"),
      Item("keep/" + longPart + ".txt", "x"),           // a name too long: keep/ stays
      Item("new1/new2/" + longPart + "/f.txt", "x"),    // a folder too long
      Item("new3/" + longPart + ".txt", "x"),           // a file too long
      Item("pre/sub/" + longPart + ".txt", "x"),        // pre/ was there before
      Item("new4/" + longPart + "/", ""),               // a folder item too long
      Item("bad/damaged.txt", "this one fails its CRC"),
  };
  Crafted crafted = CraftArchive(entries);
  std::size_t damagedAt = static_cast<std::size_t>(crafted.dataAt[7]);
  crafted.bytes[damagedAt] ^= 0x20;
  TempDir dir;
  WriteFile(dir / "long.zip", crafted.bytes);
  ziptest::Shell("mkdir -p " + dir / "out/pre");
  TQuibex zip;
  zip.FileName = dir / "long.zip";
  zip.OpenArchive(0);
  std::vector<int> failures = ExtractAll(zip, dir / "out");
  EXPECT_EQ(failures, (std::vector<int>{19, 20, 19, 19, 20, 8}));
  Left left = WhatIsLeft(dir / "out");
  EXPECT_EQ(left.files, 1);
  EXPECT_EQ(left.folders, 2);  // keep, pre
  EXPECT_EQ(ziptest::ReadFile(dir / "out/keep/a.txt"), "kept");
  EXPECT_TRUE(DirectoryExists(dir / "out/pre"));
  // Into a target folder that is not there yet: gone again when nothing lands.
  zip.CloseArchive();
  WriteFile(dir / "one.zip", CraftArchive({entries[4]}).bytes);
  zip.FileName = dir / "one.zip";
  zip.OpenArchive(0);
  EXPECT_EQ(ExtractAll(zip, dir / "fresh/target"), std::vector<int>{19});
  EXPECT_FALSE(DirectoryExists(dir / "fresh"));
}

TEST(QBHostile, ALocalNameOtherThanTheDirectorysFailsTheItemOrIsLogged) {
  std::vector<Craft> entries = {Item("safe.txt", "crafted"), Item("M\x81ller.txt", "same name, two code pages")};
  entries[0].localName = "../evil.txt";
  entries[1].localName = "M\xc3\xbcller.txt";  // UTF-8 here, code page 850 in the directory
  for (bool openCorrupted : {false, true}) {
    SCOPED_TRACE(openCorrupted);
    TempDir dir;
    WriteFile(dir / "names.zip", CraftArchive(entries).bytes);
    TQuibex zip;
    zip.FileName = dir / "names.zip";
    zip.OpenCorruptedArchives = openCorrupted;
    zip.OpenArchive(0);
    testing::internal::CaptureStderr();
    std::vector<int> failures = ExtractAll(zip, dir / "out");
    std::string log = testing::internal::GetCapturedStderr();
    Left left = WhatIsLeft(dir.Path());
    EXPECT_EQ(ziptest::ReadFile(dir / "out/M\xc3\xbcller.txt"), "same name, two code pages");
    if (openCorrupted) {
      EXPECT_EQ(failures, std::vector<int>{});
      EXPECT_EQ(ziptest::ReadFile(dir / "out/safe.txt"), "crafted");
      EXPECT_NE(log.find("holds item \"safe.txt\" under the local name \"../evil.txt\""), std::string::npos) << log;
      EXPECT_EQ(left.files, 3);  // the archive and both items, in the target
    } else {
      EXPECT_EQ(failures, std::vector<int>{69});
      EXPECT_EQ(log, "");
      EXPECT_EQ(left.files, 2);
      failures.clear();
      zip.OnProcessFileFailure = [&](TObject*, const std::string&, TQBProcessOperation, int native, int,
                                     const std::string& message, TQBAction& action) {
        failures.push_back(native);
        EXPECT_NE(message.find("Item \"safe.txt\" is stored under another name in its local header: \"../evil.txt\""),
                  std::string::npos)
            << message;
        action = fxaIgnore;
      };
      zip.TestFiles("*.*");
      EXPECT_EQ(failures, std::vector<int>{69});
    }
    EXPECT_EQ(left.folders, 1);  // out
  }
}

TEST(QBHostile, OurOwnArchivesKeepLocalAndCentralNamesAlike) {
  TempDir dir;
  WriteFile(dir / "M\xc3\xbcller.txt", "u");
  WriteFile(dir / "plain.txt", "p");
  for (bool unicodeField : {false, true}) {
    TQuibex zip;
    zip.FileName = dir / "own.zip";
    zip.BaseDir = dir.Path();
    zip.UnicodeFilenames = unicodeField;
    zip.OpenArchive(fmCreate);
    zip.AddFiles("*.txt");
    zip.RenameFile("plain.txt", "renamed \xc3\xa9.txt");
    zip.CloseArchive();
    zip.OpenCorruptedArchives = false;
    zip.OpenArchive(0);
    std::vector<int> failures;
    zip.OnProcessFileFailure = [&](TObject*, const std::string&, TQBProcessOperation, int native, int,
                                   const std::string&, TQBAction& action) {
      failures.push_back(native);
      action = fxaIgnore;
    };
    zip.TestFiles("*.*");
    EXPECT_EQ(failures, std::vector<int>{}) << unicodeField;
    zip.CloseArchive();
  }
}

// A Zip64 field giving 2^64-1 for the size the central entry marks.
std::string AllOnesZip64Field() { return std::string("\x01\x00\x08\x00", 4) + std::string(8, '\xff'); }

TEST(QBHostile, SizesOfTwoToTheSixtyFourAreSummedWithoutOverflow) {
  // The huge size first, so the running totals pass it on to the next item.
  std::vector<Craft> hugeSize = {Item("big.bin", "not that big"), Item("ok.txt", "fine")};
  hugeSize[0].centralSize = 0xFFFFFFFFu;
  hugeSize[0].centralExtra = AllOnesZip64Field();
  // The huge compressed size last, where it overlaps nothing. Its data ends
  // where the directory starts, and checks out.
  std::vector<Craft> hugePacked = {Item("ok.txt", "fine"), Item("big.bin", "not that big")};
  hugePacked[1].centralCompSize = 0xFFFFFFFFu;
  hugePacked[1].centralExtra = AllOnesZip64Field();
  struct Case {
    std::vector<Craft> entries;
    std::vector<int> failures;
    int64_t bytes;
    int renameNative;  // -1: the rename goes through
  };
  for (const Case& c : {Case{hugeSize, {8}, 4, -1}, Case{hugePacked, {}, 16, 48}}) {
    const std::vector<Craft>& entries = c.entries;
    TempDir dir;
    WriteFile(dir / "huge.zip", CraftArchive(entries).bytes);
    TQuibex zip;
    zip.FileName = dir / "huge.zip";
    double lastOverall = 0;
    zip.OnOverallProgress = [&](TObject*, double progress, TQBProcessOperation, TQBProgressPhase, bool&) {
      lastOverall = progress;
    };
    zip.OpenArchive(0);
    std::vector<int> tested;
    zip.OnProcessFileFailure = [&](TObject*, const std::string& name, TQBProcessOperation, int native, int,
                                   const std::string&, TQBAction& action) {
      EXPECT_EQ(name, "big.bin");
      tested.push_back(native);
      action = fxaIgnore;
    };
    zip.TestFiles("*.*");
    EXPECT_EQ(tested, c.failures);
    EXPECT_EQ(lastOverall, 100);
    EXPECT_EQ(ExtractAll(zip, dir / "out"), c.failures);
    Left left = WhatIsLeft(dir / "out");
    EXPECT_EQ(left.files, 2 - static_cast<int>(c.failures.size()));
    EXPECT_EQ(left.bytes, c.bytes);
    // A rename rewrites the archive, copying each item's declared extent:
    // one that passes the end of the archive is refused, and the archive
    // stays as it was.
    zip.CloseArchive();
    zip.OpenArchive();
    EXPECT_EQ(NativeOf([&] {
                zip.BeginUpdate();
                zip.RenameFile("ok.txt", "renamed.txt");
                zip.EndUpdate();
              }),
              c.renameNative);
    zip.CloseArchive();
    if (c.renameNative >= 0) {
      EXPECT_EQ(ziptest::ReadFile(dir / "huge.zip"), CraftArchive(entries).bytes);
    }
  }
  // Refusing damage, the sum of the compressed sizes says no.
  TempDir dir;
  WriteFile(dir / "huge.zip", CraftArchive(hugePacked).bytes);
  TQuibex zip;
  zip.FileName = dir / "huge.zip";
  zip.OpenCorruptedArchives = false;
  EXPECT_EQ(NativeOf([&] { zip.OpenArchive(0); }), 57);
}

// What a peer says of an archive: true when it accepts it.
bool UnzipAccepts(const std::string& archive) {
  return ziptest::Shell("unzip -tqq " + kv58test::ShellQuote(archive) + " >/dev/null 2>&1 && echo ok", true) == "ok\n";
}
bool PythonAccepts(const std::string& archive) {
  return ziptest::Python(R"(
import sys, zipfile
try:
    with zipfile.ZipFile(sys.argv[1]) as z:
        print("ok" if z.testzip() is None else "bad")
except Exception as e:
    print("bad")
)",
                         {archive}) == "ok\n";
}

// Every crafted case as one row: what opening says, what is listed and what
// extraction leaves behind, with unzip's and Python's verdicts beside ours.
TEST(QBHostile, EveryCraftedArchiveAsARowBesideThePeers) {
  Crafted four = FourFiles();
  std::vector<Craft> shared = {Item("a.txt", std::string(200000, 'z')), Item("b.txt", ""), Item("c.txt", "")};
  shared[0].deflate = true;
  shared[1].shareDataOf = shared[2].shareDataOf = 0;
  std::vector<Craft> intoNext = {Item("a.txt", "aaaa"), Item("b.txt", "bbbb")};
  intoNext[0].centralCompSize = intoNext[0].centralSize = 4 + 30 + 5 + 1;
  std::vector<Craft> odd = {Item("one.txt", "first"), Item("two.txt", std::string(5000, '2')), Item("three/", ""),
                            Item("three/x.txt", "x")};
  odd[1].deflate = true;
  odd[1].gapBefore = 100;
  std::vector<Craft> hugeSize = {Item("big.bin", "not that big"), Item("ok.txt", "fine")};
  hugeSize[0].centralSize = 0xFFFFFFFFu;
  hugeSize[0].centralExtra = AllOnesZip64Field();
  std::vector<Craft> longNames = {Item("new1/" + std::string(300, 'n') + "/f.txt", "x"), Item("ok.txt", "fine")};
  std::vector<Craft> names = {Item("safe.txt", "crafted")};
  names[0].localName = "../evil.txt";
  struct Row {
    const char* what;
    std::string bytes;
    bool openCorrupted;
    int openNative;  // -1: opens
    int listed, extracted;
    int64_t written;
    int folders;
    bool unzipAccepts, pythonAccepts;
  };
  const Row rows[] = {
      // The peers want the end record; we rebuild (and say so) unless told not to.
      {"no end record", four.bytes.substr(0, four.endAt), true, -1, 4, 4, 4000, 0, false, false},
      {"no end record, damage refused", four.bytes.substr(0, four.endAt), false, 48, 0, 0, 0, 0, false, false},
      {"cut inside entry data", four.bytes.substr(0, four.dataAt[1] + 300), true, -1, 2, 1, 1000, 0, false, false},
      {"three entries, one stream", CraftArchive(shared).bytes, true, 68, 0, 0, 0, 0, false, false},
      // unzip reads the size of the local header and so never sees the
      // overlap; Python reads the directory's and fails the CRC.
      {"data running into the next header", CraftArchive(intoNext).bytes, true, 68, 0, 0, 0, 0, true, false},
      {"unusual order and gaps", CraftArchive(odd, {3, 1, 2, 0}).bytes, false, -1, 4, 3, 5006, 1, true, true},
      // The peers check the stored data's CRC only; we also hold it to the
      // size the directory declares, which it does not reach.
      {"a size of 2^64-1", CraftArchive(hugeSize).bytes, true, -1, 2, 1, 4, 0, true, true},
      // Testing writes nothing, so the peers have no name to refuse.
      {"a 300-byte folder name", CraftArchive(longNames).bytes, true, -1, 2, 1, 4, 0, true, true},
      // Both peers refuse the item; we do too unless damaged archives are
      // opened, where the directory's name is used and the difference logged.
      {"local name differs, logged", CraftArchive(names).bytes, true, -1, 1, 1, 7, 0, false, false},
      {"local name differs, refused", CraftArchive(names).bytes, false, -1, 1, 0, 0, 0, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    WriteFile(dir / "x.zip", row.bytes);
    TQuibex zip;
    zip.FileName = dir / "x.zip";
    zip.OpenCorruptedArchives = row.openCorrupted;
    testing::internal::CaptureStderr();
    int native = NativeOf([&] { zip.OpenArchive(0); });
    EXPECT_EQ(native, row.openNative);
    int listed = 0;
    if (native < 0) {
      TQBArchiveItem f;
      for (bool found = zip.FindFirst("*.*", f, QBAllAttributes); found; found = zip.FindNext(f)) ++listed;
      ExtractAll(zip, dir / "out");
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(listed, row.listed);
    Left left = WhatIsLeft(dir / "out");
    EXPECT_EQ(left.files, row.extracted);
    EXPECT_EQ(left.bytes, row.written);
    EXPECT_EQ(left.folders, row.folders);
    EXPECT_EQ(UnzipAccepts(dir / "x.zip"), row.unzipAccepts);
    EXPECT_EQ(PythonAccepts(dir / "x.zip"), row.pythonAccepts);
  }
}

}  // namespace
