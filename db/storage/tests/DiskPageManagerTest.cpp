// The disk page manager: the stored layout read back by an independent
// Python reader, the reopen checks, page encryption with every cipher pair,
// page States, object IDs, and page validation between two handles.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>

#include "db/core/ORVExcept.h"
#include "db/storage/ORVDiskFreeSpace.h"
#include "db/storage/ORVDiskPageManager.h"
#include "db/storage/tests/StorageTestSupport.h"
#include "platform/os/File.h"
#include "platform/os/FileIO.h"

using storagetest::TempDir;

namespace {

using storagetest::CodeOf;

// Reads the file by the documented layout with Python's struct module and
// prints "key value" lines; pages are listed as "page N type next crc
// zlibcrc data0" where zlibcrc is zlib's CRC of the stored data area turned
// into the engine's uninverted CRC.
const char* kReader = R"PY(
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
D = int(sys.argv[2])
sig, hsize, ver, psize, pce, total, last, state, wcs, enc = struct.unpack_from('<16shdHHiiiBB', data, D)
print('signature', sig.decode())
print('headersize', hsize)
print('version', struct.pack('<d', ver).hex())
print('pagesize', psize); print('extent', pce); print('total', total); print('last', last)
print('state', state); print('wcs', wcs); print('encrypted', enc)
print('reserved', data[D+44:D+76].count(0))
c = D + hsize
csize, alg, mode = struct.unpack_from('<hBB', data, c)
print('cryptosize', csize); print('algorithm', alg); print('cryptomode', mode)
print('controlcrc', struct.unpack_from('<I', data, c + 260)[0])
l = c + csize
print('lockedsize', struct.unpack_from('<h', data, l)[0])
print('lastobjectid', struct.unpack_from('<i', data, l + 20)[0])
first = l + 24
print('filesize', len(data) - D)
n = 0
while first + (n + 1) * psize <= len(data):
    p = data[first + n * psize: first + (n + 1) * psize]
    sig, st, ptype, nxt, crc, ct, ht, cip, mac, obj, rpage, ritem = struct.unpack_from('<4siHiIBBBBiiH', p)
    area = p[40:]
    zcrc = zlib.crc32(area, 0xFFFFFFFF) ^ 0xFFFFFFFF
    print('page', sig.hex(), ptype, nxt, crc, zcrc, area[0], obj, rpage, ritem, cip)
    n += 1
)PY";

std::map<std::string, std::string> ReadLayout(const std::string& path, std::int64_t offset = 0,
                                              std::vector<std::vector<std::string>>* pages = nullptr) {
  std::istringstream in(storagetest::RunPython(kReader, {path, std::to_string(offset)}));
  std::map<std::string, std::string> fields;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key, value;
    words >> key;
    if (key == "page") {
      std::vector<std::string> row;
      while (words >> value) row.push_back(value);
      if (pages) pages->push_back(row);
      continue;
    }
    std::getline(words >> std::ws, value);
    fields[key] = value;
  }
  return fields;
}

struct OpenResult {
  bool multiUser = false, repair = false, readOnly = false;
};

OpenResult Open(TORVDiskPageManager& pm, const std::string& path, const TORVPassword& password = {},
                bool multiUser = false) {
  OpenResult r;
  r.multiUser = multiUser;
  pm.OpenDatabase(path, password, r.multiUser, false, r.repair, r.readOnly);
  return r;
}

// A new file with `count` record pages committed by session -2, the first
// 300 bytes of the i-th filled with i % 250 + 1; their numbers in order.
std::vector<std::int32_t> CreateNumbered(const std::string& path, const TORVPassword& password, int count) {
  std::vector<std::int32_t> numbers;
  TORVDiskPageManager pm;
  pm.CreateAndOpenDatabase(path, password, 8, 4096);
  for (int i = 0; i < count; ++i) {
    TORVPage* p = pm.AddPage(ORVEngineSessionID, ptTableRecord);
    std::memset(p->GetPageData(), i % 250 + 1, 300);
    numbers.push_back(p->FPageNo);
    pm.PutPage(p);
  }
  pm.ApplyChanges(ORVEngineSessionID);
  pm.CloseDatabase();
  return numbers;
}

// A new file with three pages of types 4, 5 and 6 committed by session -2.
void CreateSmall(const std::string& path, const TORVPassword& password = {}) {
  TORVDiskPageManager pm;
  pm.CreateAndOpenDatabase(path, password, 8, 4096);
  for (std::uint16_t type : {ptFileSystemDirectory, ptActiveSessionList, ptTableList}) {
    TORVPage* p = pm.AddPage(ORVEngineSessionID, type);
    std::memset(p->GetPageData(), 0x40 + type, 100);
    pm.PutPage(p);
  }
  pm.ApplyChanges(ORVEngineSessionID);
  pm.CloseDatabase();
}

TEST(DiskPageManager, StoredLayout) {
  TempDir dir;
  storagetest::FakeTime time;
  CreateSmall(dir / "db");
  std::vector<std::vector<std::string>> pages;
  auto f = ReadLayout(dir / "db", 0, &pages);
  EXPECT_EQ(f["signature"], "ORVALITEDATABASE");
  EXPECT_EQ(f["headersize"], "76");
  EXPECT_EQ(f["version"], "c3f5285c8fc21f40");
  EXPECT_EQ(f["pagesize"], "4096");
  EXPECT_EQ(f["extent"], "8");
  EXPECT_EQ(f["total"], "6");
  EXPECT_EQ(f["last"], "4");
  EXPECT_EQ(f["state"], "1");
  EXPECT_EQ(f["wcs"], "2");
  EXPECT_EQ(f["encrypted"], "0");
  EXPECT_EQ(f["reserved"], "32");
  EXPECT_EQ(f["cryptosize"], "280");
  EXPECT_EQ(f["algorithm"], "0");
  EXPECT_EQ(f["controlcrc"], "0");
  EXPECT_EQ(f["lockedsize"], "20");
  EXPECT_EQ(f["lastobjectid"], "0");
  EXPECT_EQ(f["filesize"], "24956");
  ASSERT_EQ(pages.size(), 6u);
  // page: sig type next crc zcrc data0 object recordpage recorditem cipher
  EXPECT_EQ(pages[0][1], "3");
  EXPECT_EQ(pages[0][5], "31");  // PFS: pages 0..4 in use (0x1F)
  EXPECT_EQ(pages[1][1], "2");
  EXPECT_EQ(pages[1][5], "1");
  for (int n = 2; n <= 4; ++n) {
    EXPECT_EQ(pages[n][0], "4f525650");  // "ORVP"
    EXPECT_EQ(pages[n][1], std::to_string(n + 2));
    EXPECT_EQ(pages[n][2], "-1");
    EXPECT_EQ(pages[n][3], "0");  // no CRC without encryption
    EXPECT_EQ(pages[n][5], std::to_string(0x40 + n + 2));
    EXPECT_EQ(pages[n][6], "-1");
    EXPECT_EQ(pages[n][7], "-1");
  }
  EXPECT_EQ(pages[5][1], "0");  // never written
  EXPECT_EQ(pages[5][4], "0");
}

void Patch(const std::string& path, std::size_t offset, const std::vector<std::uint8_t>& bytes) {
  auto data = storagetest::ReadFileBytes(path);
  std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<long>(offset));
  storagetest::WriteFileBytes(path, data);
}

TEST(DiskPageManager, ReopenCases) {
  TempDir dir;
  storagetest::FakeTime time;
  const std::string plain = dir / "plain", secret = dir / "secret";
  CreateSmall(plain);
  CreateSmall(secret, {"pw", craTwofish_256});
  const auto plainBytes = storagetest::ReadFileBytes(plain);
  auto version25 = [] {
    std::vector<std::uint8_t> v(8);
    const double d = 2.5;
    std::memcpy(v.data(), &d, 8);
    return v;
  }();
  struct Case {
    const char* name;
    std::function<void(const std::string&)> damage;
    TORVPassword password;
    int code;
    bool repair;
  };
  const std::vector<Case> cases = {
      {"clean", [](const std::string&) {}, {}, 0, false},
      {"any password on a plain file", [](const std::string&) {}, {"whatever", craSquare}, 0, false},
      {"writing started", [](const std::string& p) { Patch(p, 42, {1}); }, {}, 0, true},
      {"old version", [&](const std::string& p) { Patch(p, 18, version25); }, {}, 0, true},
      {"bad signature", [](const std::string& p) { Patch(p, 0, {'X'}); }, {}, ORVErInvalidFileFormat, false},
      {"crypto header size",
       [](const std::string& p) {
         Patch(p, 76, {0x19, 0x01});
       },
       {},
       ORVErInvalidDatabaseFormat,
       false},
      {"header size", [](const std::string& p) { Patch(p, 16, {75}); }, {}, ORVErInvalidDatabaseFormat, false},
      {"page count past the file",
       [](const std::string& p) { Patch(p, 30, {7}); },
       {},
       ORVErInvalidDatabaseFormat,
       false},
      {"last used page past the count",
       [](const std::string& p) { Patch(p, 34, {9}); },
       {},
       ORVErInvalidDatabaseFormat,
       false},
      {"page size too small",
       [](const std::string& p) {
         Patch(p, 26, {8, 0});
       },
       {},
       ORVErInvalidDatabaseFormat,
       false},
      {"truncated file",
       [&](const std::string& p) {
         storagetest::WriteFileBytes(p, {plainBytes.begin(), plainBytes.begin() + 380 + 3 * 4096});
       },
       {},
       20237,
       false},
      {"truncated preamble",
       [&](const std::string& p) {
         storagetest::WriteFileBytes(p, {plainBytes.begin(), plainBytes.begin() + 60});
       },
       {},
       10464,
       false},
  };
  for (const Case& c : cases) {
    const std::string path = dir / "case";
    storagetest::WriteFileBytes(path, plainBytes);
    c.damage(path);
    TORVDiskPageManager pm;
    OpenResult r;
    EXPECT_EQ(CodeOf([&] { r = Open(pm, path, c.password); }), c.code) << c.name;
    EXPECT_EQ(r.repair, c.repair) << c.name;
    if (c.code == 0) {
      TORVPage* p = pm.GetPage(0, 3, false, ptActiveSessionList);
      EXPECT_EQ(p->GetPageData()[0], 0x45) << c.name;
      pm.PutPage(p);
    } else {
      EXPECT_FALSE(pm.IsOpened()) << c.name;
    }
  }

  // A database appended to 25000 bytes of something else.
  std::vector<std::uint8_t> appended(25000 + plainBytes.size(), 0x5A);
  std::copy(plainBytes.begin(), plainBytes.end(), appended.begin() + 25000);
  storagetest::WriteFileBytes(dir / "appended", appended);
  {
    TORVDiskPageManager pm;
    Open(pm, dir / "appended");
    EXPECT_EQ(pm.DatabaseOffset(), 25000);
    TORVPage* p = pm.GetPage(0, 4, false, ptTableList);
    EXPECT_EQ(p->GetPageData()[0], 0x46);
    pm.PutPage(p);
    EXPECT_EQ(pm.GetNextObjectID(), 1);
  }
  EXPECT_EQ(ReadLayout(dir / "appended", 25000)["lastobjectid"], "1");

  // Passwords: a wrong one is refused; the stored algorithm wins over the
  // caller's.
  {
    TORVDiskPageManager pm;
    EXPECT_EQ(CodeOf([&] { Open(pm, secret, {"wrong", craTwofish_256}); }), ORVErCannotEncryptPasswordControlBlock);
    EXPECT_EQ(CodeOf([&] { Open(pm, secret, {"pw", craRijndael_128}); }), 0);
    EXPECT_EQ(pm.GetPassword().CryptoAlgorithm, craTwofish_256);
    TORVPage* p = pm.GetPage(0, 2, false, ptFileSystemDirectory);
    EXPECT_EQ(p->GetPageData()[99], 0x44);
    pm.PutPage(p);
  }
}

// Every cipher pair: pages round-trip, their data areas differ on disk
// while their headers do not, the stored CRC is zlib's CRC of the plain
// data (uninverted), and map pages stay plain.
// The new file and journal that a killed in-place rebuild left go at the
// next exclusive open; a new file some handle still holds stays.
TEST(DiskPageManager, AnExclusiveOpenRemovesAKilledRebuildsNewFile) {
  TempDir dir;
  const std::string path = dir / "db";
  const std::string rebuilt = TORVDiskPageManager::RebuildFileNameFor(path);
  const std::string journal = rebuilt + "-journal";
  CreateSmall(path);
  auto openExclusively = [&] {
    TORVDiskPageManager pm;
    bool multiUser = false, repair = false, readOnly = false;
    pm.OpenDatabase(path, {}, multiUser, true, repair, readOnly);
    pm.CloseDatabase();
  };
  storagetest::WriteFileBytes(rebuilt, {1, 2, 3});
  storagetest::WriteFileBytes(journal, {4});
  {
    os::File held(rebuilt, os::Access::Read, os::Share::DenyNone);
    openExclusively();
    EXPECT_EQ(storagetest::ReadFileBytes(rebuilt), (std::vector<std::uint8_t>{1, 2, 3}));
  }
  openExclusively();
  EXPECT_FALSE(std::filesystem::exists(rebuilt));
  EXPECT_FALSE(std::filesystem::exists(journal));
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(DiskPageManager, EncryptedPages) {
  TempDir dir;
  storagetest::FakeTime time;
  for (int a = craRijndael_128; a <= craSquare; ++a) {
    const std::string path = dir / ("enc" + std::to_string(a));
    const TORVPassword password{"secret " + std::to_string(a), static_cast<TORVCryptoAlgorithm>(a)};
    std::vector<std::uint8_t> plain(4056);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 7 + a);
    {
      TORVDiskPageManager pm;
      pm.CreateAndOpenDatabase(path, password, 8, 4096);
      TORVPage* p = pm.AddPage(ORVEngineSessionID, ptTableRecord);
      std::memcpy(p->GetPageData(), plain.data(), plain.size());
      pm.PutPage(p);
      pm.ApplyChanges(ORVEngineSessionID);
      TORVPage* cached = pm.GetPage(0, 2, false, ptTableRecord);
      EXPECT_EQ(std::memcmp(cached->GetPageData(), plain.data(), plain.size()), 0) << a;  // still plain
      const auto disk = storagetest::ReadFileBytes(path);
      EXPECT_EQ(std::memcmp(disk.data() + 380 + 2 * 4096, cached->GetPageHeader(), 40), 0) << a;
      EXPECT_NE(std::memcmp(disk.data() + 380 + 2 * 4096 + 40, plain.data(), plain.size()), 0) << a;
      pm.PutPage(cached);
    }
    // zlib's CRC of the plain area, from Python, against the stored field.
    std::vector<std::uint8_t> plainFile(plain);
    storagetest::WriteFileBytes(dir / "plainarea", plainFile);
    const std::string zcrc = storagetest::RunPython(
        "import sys, zlib\nprint(zlib.crc32(open(sys.argv[1], 'rb').read(), 0xFFFFFFFF) ^ 0xFFFFFFFF)\n",
        {dir / "plainarea"});
    std::vector<std::vector<std::string>> pages;
    auto f = ReadLayout(path, 0, &pages);
    EXPECT_EQ(f["encrypted"], "255");
    EXPECT_EQ(f["algorithm"], std::to_string(a));
    EXPECT_EQ(pages[2][3] + "\n", zcrc) << a;
    EXPECT_EQ(pages[2][9], std::to_string(a));
    EXPECT_EQ(pages[0][5], "7");  // the PFS page is readable as stored
    EXPECT_EQ(pages[1][5], "1");
    TORVDiskPageManager pm;
    Open(pm, path, {password.Password, craRijndael_128});
    TORVPage* p = pm.GetPage(0, 2, false, ptTableRecord);
    EXPECT_EQ(std::memcmp(p->GetPageData(), plain.data(), plain.size()), 0) << a;
    pm.PutPage(p);
  }
}

// A session holding more dirty pages than the cache writes the pages it
// added ahead of the commit and reads them back from the file; a commit
// keeps them all, a cancel frees them all and leaves no copy in the cache.
TEST(DiskPageManager, AddedPagesSpillBeyondTheCache) {
  TempDir dir;
  storagetest::FakeTime time;
  for (const TORVPassword& password : {TORVPassword{}, TORVPassword{"spill", craBlowfish}}) {
    const std::string path = dir / (password.Password.empty() ? "plain" : "secret");
    std::vector<std::int32_t> numbers;
    {
      TORVDiskPageManager pm(8);
      pm.CreateAndOpenDatabase(path, password, 8, 1024);
      for (int i = 0; i < 40; ++i) {
        TORVPage* p = pm.AddPage(0, ptTableRecord);
        std::memset(p->GetPageData(), 'A' + i, 500);
        numbers.push_back(p->FPageNo);
        pm.PutPage(p);
        EXPECT_LE(pm.FindSession(0)->DirtyPages.Count(), 9);
      }
      TORVPage* first = pm.GetPage(0, numbers[0], false, ptTableRecord);  // back from the file
      EXPECT_EQ(first->GetPageData()[499], 'A');
      first->GetPageData()[0] = 'z';
      first->FIsDirty = true;
      pm.PutPage(first);
      pm.ApplyChanges(0);
      // A cancelled session's spilled pages are freed and forgotten.
      std::vector<std::int32_t> cancelled;
      for (int i = 0; i < 20; ++i) {
        TORVPage* p = pm.AddPage(0, ptTableRecord);
        std::memset(p->GetPageData(), 'a' + i, 500);
        cancelled.push_back(p->FPageNo);
        pm.PutPage(p);
      }
      TORVPage* spilled = pm.GetPage(0, cancelled[0], false, ptTableRecord);
      pm.PutPage(spilled);
      pm.CancelChanges(0);
      EXPECT_EQ(pm.SharedPages().Find(cancelled[0]), nullptr);
      for (std::int32_t no : cancelled) EXPECT_FALSE(pm.FreeSpaceManager().GetPageUsageFromPFS(no)) << no;
      pm.CloseDatabase();
    }
    TORVDiskPageManager pm;
    Open(pm, path, password);
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      TORVPage* p = pm.GetPage(0, numbers[i], false, ptTableRecord);
      EXPECT_EQ(p->GetPageData()[0], i == 0 ? 'z' : 'A' + static_cast<int>(i)) << i;
      EXPECT_EQ(p->GetPageData()[499], 'A' + static_cast<int>(i)) << i;
      pm.PutPage(p);
    }
  }
}

// Counts the record pages read from the file (the free-space map's pages
// are read beside them).
class CountingPageManager : public TORVDiskPageManager {
 public:
  using TORVDiskPageManager::TORVDiskPageManager;
  int reads = 0;

 protected:
  bool InternalReadPage(TORVPage* page) override {
    const bool read = TORVDiskPageManager::InternalReadPage(page);
    reads += read && page->Header().PageType() == ptTableRecord;
    return read;
  }
};

// A session adding far more pages than the cache holds: the page it
// touches at every step (as an insert touches a tree's root) is never
// written early, the pages written early stay cached (clean) while they
// fit, nothing is read back from the file until the cache is exceeded,
// dirty and clean pages together keep to the capacity, and the commit
// stores every page's last contents.
TEST(DiskPageManager, SpillWritesTheLeastRecentlyUsedAddedPages) {
  TempDir dir;
  storagetest::FakeTime time;
  for (const TORVPassword& password : {TORVPassword{}, TORVPassword{"spill", craBlowfish}}) {
    const std::string path = dir / (password.Password.empty() ? "plain" : "secret");
    constexpr std::int32_t kCapacity = 16;
    std::vector<std::int32_t> numbers;
    std::int32_t hot = -1;
    {
      CountingPageManager pm(kCapacity);
      pm.CreateAndOpenDatabase(path, password, 8, 1024);
      TORVPage* p = pm.AddPage(0, ptTableRecord);
      hot = p->FPageNo;
      pm.PutPage(p);
      for (int i = 0; i < 100; ++i) {
        p = pm.AddPage(0, ptTableRecord);
        std::memset(p->GetPageData(), 'A' + i % 26, 500);
        numbers.push_back(p->FPageNo);
        pm.PutPage(p);
        p = pm.GetPage(0, hot, false, ptTableRecord);
        p->GetPageData()[0] = static_cast<std::uint8_t>(i);
        p->FIsDirty = true;
        pm.PutPage(p);
        const TORVSessionPageInfo& info = *pm.FindSession(0);
        ASSERT_NE(info.DirtyPages.Find(hot), nullptr) << i;
        EXPECT_LE(info.DirtyPages.Count() + pm.SharedPages().Count(), kCapacity + 1) << i;
      }
      EXPECT_EQ(pm.reads, 0);
      // The last pages written early are cached: no read.
      std::int32_t cached = -1;
      for (std::int32_t no : numbers)
        if (pm.SharedPages().Find(no)) cached = no;
      ASSERT_NE(cached, -1);
      p = pm.GetPage(0, cached, false, ptTableRecord);
      EXPECT_EQ(p->GetPageData()[499], 'A' + static_cast<int>(std::find(numbers.begin(), numbers.end(), cached) -
                                                           numbers.begin()) % 26);
      pm.PutPage(p);
      EXPECT_EQ(pm.reads, 0);
      // The first ones were dropped and come back from the file.
      p = pm.GetPage(0, numbers[0], false, ptTableRecord);
      EXPECT_EQ(p->GetPageData()[499], 'A');
      pm.PutPage(p);
      EXPECT_EQ(pm.reads, 1);
      pm.ApplyChanges(0);
      pm.CloseDatabase();
    }
    TORVDiskPageManager pm;
    Open(pm, path, password);
    TORVPage* p = pm.GetPage(0, hot, false, ptTableRecord);
    EXPECT_EQ(p->GetPageData()[0], 99);
    pm.PutPage(p);
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      p = pm.GetPage(0, numbers[i], false, ptTableRecord);
      EXPECT_EQ(p->GetPageData()[499], 'A' + static_cast<int>(i % 26)) << i;
      pm.PutPage(p);
    }
  }
}

TEST(DiskPageManager, DamagedEncryptedPageFailsItsCRC) {
  TempDir dir;
  storagetest::FakeTime time;
  CreateSmall(dir / "db", {"pw", craBlowfish});
  Patch(dir / "db", 380 + 3 * 4096 + 100, {0x01, 0x02});
  TORVDiskPageManager pm;
  Open(pm, dir / "db", {"pw", craBlowfish});
  // Read ahead in one read, the sound pages are cached as GetPage reads
  // them and the damaged one is left to GetPage, which reports it.
  pm.ReadAhead(0, 2, 3);
  EXPECT_NE(pm.SharedPages().Find(2), nullptr);
  EXPECT_NE(pm.SharedPages().Find(4), nullptr);
  for (std::int32_t no : {2, 4}) {
    TORVHeldPage page(pm, pm.GetPage(0, no, false, ptAnyPage));
    EXPECT_EQ(page.Data()[0], 0x40 + page->Header().PageType()) << no;
  }
  EXPECT_EQ(CodeOf([&] { pm.GetPage(0, 3, false, ptAnyPage); }), ORVErDecryptPageError);
  EXPECT_EQ(pm.SharedPages().Find(3), nullptr);
  pm.ReadAhead(0, 4, 10);  // past the file's end: one failed read, nothing cached or raised
  EXPECT_EQ(pm.SharedPages().Find(5), nullptr);
  pm.FIgnoreCRCErrors = true;
  pm.PutPage(pm.GetPage(0, 3, false, ptAnyPage));
}

// Pages far apart are read in one batch and cached as GetPage reads them,
// plain and encrypted: pages cached already or changed by the session are
// not read again, a page past the file's end, a damaged one and one whose
// read a fault rule fails are left to GetPage, which reports the damaged
// one and reads the other.
TEST(DiskPageManager, PagesFarApartReadInOneBatchAsGetPageReadsThem) {
  TempDir dir;
  storagetest::FakeTime time;
  for (const TORVPassword& password : {TORVPassword{}, TORVPassword{"pw", craRijndael_128}}) {
    const std::string path = dir / (password.Password.empty() ? "plain.orv" : "sealed.orv");
    const std::vector<std::int32_t> numbers = CreateNumbered(path, password, 40);
    auto valueOf = [&](std::int32_t no) {
      return static_cast<int>(std::find(numbers.begin(), numbers.end(), no) - numbers.begin()) + 1;
    };
    const std::int32_t damaged = numbers[30];
    if (!password.Password.empty()) Patch(path, 380 + static_cast<std::size_t>(damaged) * 4096 + 100, {0x01, 0x02});
    TORVDiskPageManager pm;
    Open(pm, path, password);
    pm.PutPage(pm.GetPage(0, numbers[3], false, ptAnyPage));
    {
      TORVHeldPage mine(pm, pm.GetPage(0, numbers[20], false, ptAnyPage));
      std::memset(mine.Data(), 99, 10);
      mine->FIsDirty = true;
    }
    os::SetFaultRules("read:2:" + path.substr(path.rfind('/') + 1) + ":EIO");
    const std::vector<std::int32_t> wanted = {numbers[35], numbers[3],  numbers[7], numbers[7], numbers[20],
                                              numbers[1],  damaged,     numbers[12], numbers.back() + 50, -1};
    pm.ReadPassingPages(0, wanted.data(), static_cast<std::int32_t>(wanted.size()));
    os::SetFaultRules("");
    // The fault failed the second read of the batch: numbers[7].
    for (std::int32_t no : {numbers[35], numbers[1], numbers[12]}) EXPECT_NE(pm.SharedPages().Find(no), nullptr) << no;
    for (std::int32_t no : {numbers[7], numbers[20], numbers.back() + 50}) EXPECT_EQ(pm.SharedPages().Find(no), nullptr) << no;
    EXPECT_EQ(pm.SharedPages().Find(damaged) != nullptr, password.Password.empty());
    for (std::int32_t no : {numbers[35], numbers[1], numbers[12], numbers[7], numbers[3]}) {
      TORVHeldPage page(pm, pm.GetPage(0, no, false, ptAnyPage));
      EXPECT_EQ(page.Data()[0], valueOf(no)) << no;
      EXPECT_EQ(page.Data()[299], valueOf(no)) << no;
    }
    {
      TORVHeldPage mine(pm, pm.GetPage(0, numbers[20], false, ptAnyPage));
      EXPECT_EQ(mine.Data()[0], 99);
    }
    if (!password.Password.empty()) {
      EXPECT_EQ(CodeOf([&] { pm.GetPage(0, damaged, false, ptAnyPage); }), ORVErDecryptPageError);
    }
    pm.CancelChanges(0);
  }
}

// Pages far apart read past the cache as far as a reader asks: a plain
// page only that far (the rest of its buffer as it was), an encrypted one
// whole, decrypted and checked. None comes into the cache; a read that
// fails, and a page past the file's end, are told apart.
TEST(DiskPageManager, PagesFarApartReadPastTheCacheAsFarAsAsked) {
  TempDir dir;
  storagetest::FakeTime time;
  for (const TORVPassword& password : {TORVPassword{}, TORVPassword{"pw", craRijndael_128}}) {
    const bool sealed = !password.Password.empty();
    const std::string path = dir / (sealed ? "sealed.orv" : "plain.orv");
    const std::vector<std::int32_t> numbers = CreateNumbered(path, password, 40);
    TORVDiskPageManager pm;
    Open(pm, path, password);
    const std::vector<std::int32_t> wanted = {numbers[2], numbers[9], numbers[30], numbers.back() + 50};
    std::vector<std::unique_ptr<TORVPage>> owned;
    TORVPage* pages[4];
    for (TORVPage*& page : pages) {
      owned.push_back(std::make_unique<TORVPage>(&pm));
      page = owned.back().get();
      page->AllocReadBuffer();
      std::memset(page->FPageBuffer, 0xEE, 4096);
    }
    bool ok[4];
    os::SetFaultRules("read:2:" + path.substr(path.rfind('/') + 1) + ":EIO");
    pm.ReadPastCacheAt(0, wanted.data(), 4, pm.PageHeaderSize() + 100, pages, ok);
    os::SetFaultRules("");
    EXPECT_TRUE(ok[0]);
    EXPECT_FALSE(ok[1]);  // the failed read
    EXPECT_TRUE(ok[2]);
    EXPECT_FALSE(ok[3]);  // past the end
    for (int i : {0, 2}) {
      EXPECT_EQ(pages[i]->FPageNo, wanted[static_cast<std::size_t>(i)]);
      EXPECT_EQ(pages[i]->GetPageData()[0], (i == 0 ? 2 : 30) + 1) << i;
      EXPECT_EQ(pages[i]->GetPageData()[99], (i == 0 ? 2 : 30) + 1) << i;
      EXPECT_EQ(pages[i]->GetPageData()[299], sealed ? (i == 0 ? 2 : 30) + 1 : 0xEE) << i;
    }
    for (std::int32_t no : wanted) EXPECT_EQ(pm.SharedPages().Find(no), nullptr) << no;
    owned.clear();
    pm.CloseDatabase();
  }
}

// Pages close together are read in runs, with a page or two between them
// read along; a read that fails fails its run alone. A passing page the batch
// before read and this one wants again stays while older ones go.
TEST(DiskPageManager, PagesCloseTogetherReadInRunsWithThePagesBetween) {
  TempDir dir;
  storagetest::FakeTime time;
  for (const TORVPassword& password : {TORVPassword{}, TORVPassword{"pw", craRijndael_128}}) {
    const std::string path = dir / (password.Password.empty() ? "plain.orv" : "sealed.orv");
    const std::vector<std::int32_t> numbers = CreateNumbered(path, password, 400);
    for (int i = 1; i < 400; ++i) ASSERT_EQ(numbers[i], numbers[0] + i);
    auto page = [&](int i) { return numbers[0] + i; };
    TORVDiskPageManager pm;
    Open(pm, path, password);
    auto cached = [&](int i) { return pm.SharedPages().Find(page(i)) != nullptr; };
    // Runs 5..13 (8, 10 and 11 between), 30 alone and 398..399; the
    // second read (30) fails.
    os::SetFaultRules("read:2:" + path.substr(path.rfind('/') + 1) + ":EIO");
    const std::vector<std::int32_t> wanted = {page(30), page(13), page(5), page(9),   page(6),
                                              page(12), page(7),  page(398), page(399), page(13)};
    pm.ReadPassingPages(0, wanted.data(), static_cast<std::int32_t>(wanted.size()));
    os::SetFaultRules("");
    for (int i : {5, 6, 7, 8, 9, 10, 11, 12, 13, 398, 399}) EXPECT_TRUE(cached(i)) << i;
    for (int i : {4, 14, 20, 29, 30, 31, 397}) EXPECT_FALSE(cached(i)) << i;
    for (int i : {5, 8, 11, 13, 30}) {
      TORVHeldPage held(pm, pm.GetPage(0, page(i), false, ptAnyPage));
      EXPECT_EQ(held.Data()[0], i % 250 + 1) << i;
      EXPECT_EQ(held.Data()[299], i % 250 + 1) << i;
    }
    pm.CancelChanges(0);
    TORVDiskPageManager again;
    Open(again, path, password);
    // 64 pages three apart fill the passing pages; the next batch wants two
    // of them again beside 62 others.
    std::vector<std::int32_t> first, second = {page(0), page(3)};
    for (int i = 0; i < 64; ++i) first.push_back(page(3 * i));
    for (int i = 0; i < 62; ++i) second.push_back(page(200 + 3 * i));
    again.ReadPassingPages(0, first.data(), static_cast<std::int32_t>(first.size()));
    again.ReadPassingPages(0, second.data(), static_cast<std::int32_t>(second.size()));
    for (int i : {0, 3, 200, 383}) EXPECT_NE(again.SharedPages().Find(page(i)), nullptr) << i;
    for (int i : {6, 189}) EXPECT_EQ(again.SharedPages().Find(page(i)), nullptr) << i;
    again.CancelChanges(0);
  }
}

// A cached page whose re-read fails its CRC leaves the cache as well.
TEST(DiskPageManager, FailedRevalidationDropsThePage) {
  TempDir dir;
  storagetest::FakeTime time;
  CreateSmall(dir / "db", {"pw", craSquare});
  TORVDiskPageManager pm;
  Open(pm, dir / "db", {"pw", craSquare}, true);
  pm.PutPage(pm.GetPage(0, 3, true, ptAnyPage));
  ASSERT_NE(pm.SharedPages().Find(3), nullptr);
  Patch(dir / "db", 380 + 3 * 4096 + 4, {0x11, 0x22});          // another State
  Patch(dir / "db", 380 + 3 * 4096 + 200, {0x01, 0x02, 0x03});  // and damaged data
  EXPECT_EQ(CodeOf([&] { pm.GetPage(0, 3, true, ptAnyPage); }), ORVErDecryptPageError);
  EXPECT_EQ(pm.SharedPages().Find(3), nullptr);
}

TEST(DiskPageManager, PageStatesAndObjectIDs) {
  TempDir dir;
  storagetest::FakeTime time;
  CreateSmall(dir / "db");
  {
    TORVDiskPageManager pm;
    Open(pm, dir / "db");
    for (std::int32_t start : {0x7FFFFFFC, 0x7FFFFFFF, 17}) {
      TORVPage* p = pm.GetPage(0, 2, false, ptAnyPage);
      p->Header().SetState(start);
      p->FIsDirty = true;
      pm.PutPage(p);
      pm.ApplyChanges(0);
      std::uint8_t raw[4];
      pm.DatabaseFile().ReadBuffer(raw, 380 + 2 * 4096 + 4, 4, 1);
      EXPECT_EQ(LoadLE<std::int32_t>(raw), start == 17 ? 18 : 0) << start;
    }
    EXPECT_EQ(pm.GetNextObjectID(), 1);
    EXPECT_EQ(pm.GetNextObjectID(), 2);
  }
  ::chmod((dir / "db").c_str(), 0444);
  TORVDiskPageManager pm;
  OpenResult r = Open(pm, dir / "db", {}, true);
  EXPECT_TRUE(r.readOnly);
  EXPECT_FALSE(r.multiUser);
  const std::int32_t id = pm.GetNextObjectID();
  EXPECT_GE(id, 3);
  EXPECT_LT(id, 3 + 10000);
  EXPECT_EQ(ReadLayout(dir / "db")["lastobjectid"], "2");
}

// Two handles in multi-user mode: a cached page is checked against the
// file's State and re-read after the other handle's commit, and a page
// validated under a locked table's state is used without the check.
TEST(DiskPageManager, MultiUserValidation) {
  TempDir dir;
  storagetest::FakeTime time;
  CreateSmall(dir / "db");
  TORVDiskPageManager a, b;
  EXPECT_TRUE(Open(a, dir / "db", {}, true).multiUser);
  Open(b, dir / "db", {}, true);
  auto read = [](TORVDiskPageManager& pm, bool sync) {
    TORVPage* p = pm.GetPage(0, 2, sync, ptAnyPage);
    const std::uint8_t v = p->GetPageData()[0];
    pm.PutPage(p);
    return v;
  };
  EXPECT_EQ(read(a, true), 0x44);
  TORVPage* p = b.GetPage(0, 2, false, ptAnyPage);
  p->GetPageData()[0] = 0x99;
  p->FIsDirty = true;
  b.PutPage(p);
  b.ApplyChanges(0);
  EXPECT_EQ(read(a, false), 0x44);  // no validation asked: the cached copy
  EXPECT_EQ(read(a, true), 0x99);

  // Under an S lock with the table state loaded, the page is trusted.
  auto& states = a.TablePagesCacheManager();
  states.TableIsSLocked(0, 7);
  states.SetIsMostUpdatedLoaded(0, 7, 100);
  states.BeginWorkWithTable(0, 7);
  EXPECT_EQ(read(a, true), 0x99);  // validated, and now carries state 100
  p = b.GetPage(0, 2, false, ptAnyPage);
  p->GetPageData()[0] = 0x55;
  p->FIsDirty = true;
  b.PutPage(p);
  b.ApplyChanges(0);
  EXPECT_EQ(read(a, true), 0x99);  // trusted without a disk read
  states.EndWorkWithTable(0, 7);
  states.TableIsSUnlocked(0, 7);
  EXPECT_EQ(read(a, true), 0x55);
  int work = 0;
  EXPECT_FALSE(states.GetWorkTableState(0, work));
}

}  // namespace
