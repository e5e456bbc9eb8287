// Internal files: the image of a new empty database, transacted files
// (sizes, growth, shrinking, compression, damaged chains), direct files at
// the page borders, the table list, and session numbers across handles and
// processes with the lock offsets the kernel reports.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "db/core/ORVExcept.h"
#include "db/storage/ORVDiskInternalFiles.h"
#include "db/storage/ORVDiskPageManager.h"
#include "db/storage/tests/StorageTestSupport.h"
#include "platform/rtl/ByteOrder.h"

using storagetest::TempDir;

namespace {

using storagetest::CodeOf;

// Creates a database the way the disk database data does: its internal
// files, committed by session -2.
void CreateDatabase(const std::string& path, std::int32_t maxSessions = 500, std::uint16_t pageSize = 4096,
                    const TORVPassword& password = {}) {
  TORVDiskPageManager pm;
  pm.CreateAndOpenDatabase(path, password, 8, pageSize);
  ORVCreateInternalFiles(pm, maxSessions);
  pm.ApplyChanges(ORVEngineSessionID);
}

// An open database with its directory, sessions file and table list.
struct Database {
  explicit Database(const std::string& path, bool multiUser = true) {
    bool repair = false, readOnly = false;
    pm.OpenDatabase(path, {}, multiUser, false, repair, readOnly);
    directory.LoadDirectory();
    sessions.OpenFile(directory.GetFileFirstPageNo(dbftActiveSessionsList));
    tables.OpenFile(directory.GetFileFirstPageNo(dbftTablesList));
    tables.Load();
  }
  TORVDiskPageManager pm;
  TORVSystemDirectory directory{&pm};
  TORVActiveSessionsFile sessions{&pm};
  TORVTableListFile tables{&pm};
};

std::string Hex(const std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t count) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (std::size_t i = 0; i < count; ++i) {
    s += digits[bytes[offset + i] >> 4];
    s += digits[bytes[offset + i] & 15];
  }
  return s;
}

TEST(InternalFiles, NewEmptyDatabaseImage) {
  TempDir dir;
  storagetest::FakeTime time;
  CreateDatabase(dir / "new.orv");
  const auto bytes = storagetest::ReadFileBytes(dir / "new.orv");
  ASSERT_EQ(bytes.size(), 24956u);
  // An independent reader of the layout, masking every page's State.
  const std::string out = storagetest::RunPython(R"PY(
import struct, sys
d = open(sys.argv[1], 'rb').read()
sig, hs, ver, ps, pce, total, last, state, wcs, enc = struct.unpack_from('<16shdHHiiiBB', d, 0)
print(sig.decode(), hs, struct.pack('<d', ver).hex(), ps, pce, total, last, state, wcs, enc)
print(struct.unpack_from('<h', d, 76)[0], d[78:356].count(0), struct.unpack_from('<h', d, 356)[0], d[358:376].count(0),
      struct.unpack_from('<i', d, 376)[0])
for n in range(6):
    p = d[380 + n * ps: 380 + (n + 1) * ps]
    t, nxt = struct.unpack_from('<Hi', p, 8)
    print(n, p[0:4].hex(), t, nxt, p[40:60].hex())
)PY",
                                                 {dir / "new.orv"});
  EXPECT_EQ(out,
            "ORVALITEDATABASE 76 c3f5285c8fc21f40 4096 8 6 4 1 2 0\n"
            "280 278 20 18 0\n"
            "0 4f525650 3 -1 1f00000000000000000000000000000000000000\n"
            "1 4f525650 2 -1 0100000000000000000000000000000000000000\n"
            "2 4f525650 4 -1 0a0a0000000a0000000002030000000104000000\n"
            "3 4f525650 5 -1 0af4010000000000000000000000000000000000\n"
            "4 4f525650 6 -1 0a00000000000000000000000000000000000000\n"
            "5 00000000 0 0 0000000000000000000000000000000000000000\n");
  // The directory: header {10, stored 10, plain 10, none}, then the
  // sessions file at page 3 and the table list at page 4.
  EXPECT_EQ(Hex(bytes, 380 + 2 * 4096 + 40, 20), "0A0A0000000A0000000002030000000104000000");
}

TEST(InternalFiles, TransactedFileSizesAndChains) {
  TempDir dir;
  storagetest::FakeTime time;
  CreateDatabase(dir / "t.orv");
  Database db(dir / "t.orv", false);
  TORVDiskPageManager& pm = db.pm;
  const std::int32_t dataSize = pm.PageDataSize();
  TORVInternalDBTransactedAccessFile file(&pm, ptTableMetaDataFile);
  file.CreateFile(0);
  auto chainLength = [&] {
    int n = 0;
    for (std::int32_t no = file.StartPageNo(); no != -1; ++n) {
      TORVPage* p = pm.GetPage(0, no, false, ptTableMetaDataFile);
      no = p->Header().NextPageNo();
      pm.PutPage(p);
    }
    return n;
  };
  std::vector<std::uint8_t> data(3 * dataSize);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31);
  struct Step {
    std::int32_t size;
    int pages;
  };
  for (Step s : {Step{dataSize - 10, 1}, Step{dataSize - 9, 2}, Step{1000, 1}, Step{2 * dataSize, 3},
                 Step{dataSize - 10, 1}, Step{0, 1}, Step{2 * dataSize + 100, 3}}) {
    file.WriteFile(0, data.data(), 0, acaNone, s.size);
    EXPECT_EQ(chainLength(), s.pages) << s.size;
    EXPECT_EQ(file.GetSize(0), s.size);
    std::vector<std::uint8_t> back(static_cast<std::size_t>(s.size));
    file.ReadFile(0, back.data(), true, s.size);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin())) << s.size;
    EXPECT_EQ(CodeOf([&] { file.ReadFile(0, back.data(), true, s.size + 1); }), ORVErCannotReadInternalFileInReadWhole);
  }
  pm.ApplyChanges(0);
  // A shrink gives its pages back: the file holds only what it needs.
  const std::int32_t used = pm.GetDbHeader().LastUsedPageNo;
  file.WriteFile(0, data.data(), 0, acaNone, 10);
  pm.ApplyChanges(0);
  EXPECT_LT(pm.GetDbHeader().LastUsedPageNo, used);

  // Compressed as a whole.
  std::string text(20000, 'k');
  file.WriteFile(0, text.data(), 6, acaZLIB, static_cast<std::int32_t>(text.size()));
  std::int32_t stored = 0, plain = 0;
  bool reloaded = false;
  std::uint8_t algorithm = 0;
  file.GetFileSize(0, true, stored, reloaded, algorithm, plain);
  EXPECT_EQ(plain, 20000);
  EXPECT_EQ(algorithm, acaZLIB);
  EXPECT_LT(stored, 1000);
  std::string back(20000, ' ');
  file.ReadFile(0, back.data(), true, 20000);
  EXPECT_EQ(back, text);
  pm.ApplyChanges(0);

  // A chain that loops back onto itself is reported, not followed forever.
  file.WriteFile(0, data.data(), 0, acaNone, 2 * dataSize);
  TORVPage* second = nullptr;
  {
    TORVPage* first = pm.GetPage(0, file.StartPageNo(), false, ptTableMetaDataFile);
    second = pm.GetPage(0, first->Header().NextPageNo(), false, ptTableMetaDataFile);
    second->Header().SetNextPageNo(first->FPageNo);
    second->FIsDirty = true;
    pm.PutPage(first);
    pm.PutPage(second);
  }
  EXPECT_EQ(CodeOf([&] { file.DeleteFile(0); }), ORVErCannotGetTableFilePage);
  std::int32_t header[3];
  EXPECT_EQ(CodeOf([&] { file.ReadFile(0, header, true, 12); }), 0);
  pm.CancelChanges(0);
}

// Byte p of a direct file lies in chain page (p + 10) div DataSize; the
// byte right after the first page's last one starts the second page.
// Sizes read from a damaged start page are checked against what the
// database file can hold before a buffer is sized from them.
TEST(InternalFiles, DamagedSizesAreRefusedBeforeAllocating) {
  TempDir dir;
  storagetest::FakeTime time;
  CreateDatabase(dir / "t.orv");
  const std::string text(3000, 'k');
  struct Case {
    std::int32_t stored, plain;
    std::uint8_t algorithm;
    int code;
  } cases[] = {
      {10, 0x7FFFFFF0, acaNone, 30388},          // plain size past the stored bytes
      {2 << 20, 0x7F000000, acaZLIB, 30388},     // stored size past the file
      {100, 0x7F000000, acaZLIB, 30387},         // beyond any zlib expansion
      {0, 10, acaZLIB, 20189},                   // nothing stored, yet compressed
      {-1, 10, acaNone, 30388},
      {10, -1, acaNone, 30387},
  };
  Database db(dir / "t.orv", false);
  TORVInternalDBTransactedAccessFile file(&db.pm, ptTableMetaDataFile);
  file.CreateFile(0);
  file.WriteFile(0, text.data(), 6, acaZLIB, static_cast<std::int32_t>(text.size()));
  EXPECT_EQ(file.ReadWhole(0, true).size(), text.size());
  for (const Case& c : cases) {
    TORVPage* page = db.pm.GetPage(0, file.StartPageNo(), true, ptTableMetaDataFile);
    StoreLE(page->GetPageData() + 1, c.stored);
    StoreLE(page->GetPageData() + 5, c.plain);
    page->GetPageData()[9] = c.algorithm;
    db.pm.PutPage(page);
    EXPECT_EQ(CodeOf([&] { file.ReadWhole(0, true); }), c.code) << c.stored << " " << c.plain;
  }
}

// Decompressed content is kept under its exact stored bytes: a file read
// again answers its current bytes, and damage to the stored bytes is
// reported however often the undamaged file was read before.
TEST(InternalFiles, ACompressedFileReadAgainGivesItsCurrentContent) {
  TempDir dir;
  storagetest::FakeTime time;
  CreateDatabase(dir / "t.orv");
  Database db(dir / "t.orv", false);
  TORVInternalDBTransactedAccessFile file(&db.pm, ptTableMetaDataFile), twin(&db.pm, ptTableMetaDataFile);
  file.CreateFile(0);
  twin.CreateFile(0);
  auto read = [&](TORVInternalDBTransactedAccessFile& f) {
    const std::vector<std::uint8_t> bytes = f.ReadWhole(0, true);
    return std::string(bytes.begin(), bytes.end());
  };
  const std::string first(5000, 'k'), second(5000, 'j');
  file.WriteFile(0, first.data(), 6, acaZLIB, static_cast<std::int32_t>(first.size()));
  twin.WriteFile(0, first.data(), 6, acaZLIB, static_cast<std::int32_t>(first.size()));
  EXPECT_EQ(read(file), first);
  EXPECT_EQ(read(file), first);
  EXPECT_EQ(read(twin), first);
  file.WriteFile(0, second.data(), 6, acaZLIB, static_cast<std::int32_t>(second.size()));
  EXPECT_EQ(read(file), second);
  EXPECT_EQ(read(twin), first);

  // The stream's last byte (its checksum) spoiled, then the plain size.
  std::int32_t stored = 0, plain = 0;
  bool reloaded = false;
  std::uint8_t algorithm = 0;
  twin.GetFileSize(0, true, stored, reloaded, algorithm, plain);
  auto patch = [&](const std::function<void(std::uint8_t*)>& change) {
    TORVPage* page = db.pm.GetPage(0, twin.StartPageNo(), true, ptTableMetaDataFile);
    change(page->GetPageData());
    page->FIsDirty = true;
    db.pm.PutPage(page);
  };
  patch([&](std::uint8_t* data) { data[ORVInternalFileHeaderSize + stored - 1] ^= 0x5A; });
  EXPECT_EQ(CodeOf([&] { read(twin); }), ORVErTableFileDecompressionError);
  patch([&](std::uint8_t* data) { data[ORVInternalFileHeaderSize + stored - 1] ^= 0x5A; });
  EXPECT_EQ(read(twin), first);
  patch([&](std::uint8_t* data) { StoreLE(data + 5, plain + 100); });
  EXPECT_NE(CodeOf([&] { read(twin); }), 0);
  db.pm.CancelChanges(0);
}

// A database whose system directory or table list claims 2 GiB of plain
// bytes is refused on open.
TEST(InternalFiles, DatabaseWithHugeDirectorySizesIsRefused) {
  TempDir dir;
  storagetest::FakeTime time;
  CreateDatabase(dir / "good.orv");
  const auto good = storagetest::ReadFileBytes(dir / "good.orv");
  // The system directory is page 2, the table list page 4; their plain
  // sizes follow the page header (40 bytes) and the stored size.
  for (int page : {2, 4}) {
    auto bytes = good;
    const std::size_t at = 380 + static_cast<std::size_t>(page) * 4096 + 40 + 5;
    const std::uint8_t huge[] = {0xF0, 0xFF, 0xFF, 0x7F};
    std::memcpy(bytes.data() + at, huge, 4);
    const std::string path = dir / ("bad" + std::to_string(page) + ".orv");
    storagetest::WriteFileBytes(path, bytes);
    EXPECT_EQ(CodeOf([&] { Database db(path, false); }), ORVErCannotReadInternalFileInTransfer) << page;
  }
}

TEST(InternalFiles, DirectFileBorders) {
  storagetest::FakeTime time;
  for (std::uint16_t pageSize : {2048, 4096, 8192}) {
    TempDir dir;
    CreateDatabase(dir / "d.orv", 500, pageSize);
    TORVDiskPageManager pm;
    bool multiUser = false, repair = false, readOnly = false;
    pm.OpenDatabase(dir / "d.orv", {}, multiUser, false, repair, readOnly);
    const std::int32_t dataSize = pm.PageDataSize();
    TORVInternalDBDirectAccessFile file(&pm, ptTableLocksFile);
    const std::int32_t size = 2 * dataSize;
    const std::int32_t start = file.CreateFile(size);
    pm.ApplyChanges(ORVEngineSessionID);
    file.OpenFile(start);
    EXPECT_EQ(file.GetSize(), size);
    const std::uint8_t marks[2] = {0xA5, 0x5A};
    const std::int32_t p = dataSize - 10;
    file.WriteBuffer(marks, 2, p - 1);
    std::int32_t pageNo = -1, offset = 0;
    file.Locate(p, pageNo, offset);
    EXPECT_NE(pageNo, start) << pageSize;
    EXPECT_EQ(offset, ORVDiskPageHeaderSize) << pageSize;
    std::uint8_t raw[2];
    pm.ReadPageRegion(raw, start, 1, pageSize - 1);
    EXPECT_EQ(raw[0], 0xA5);
    pm.ReadPageRegion(raw, pageNo, 1, ORVDiskPageHeaderSize);
    EXPECT_EQ(raw[0], 0x5A);
    EXPECT_EQ(file.GetSize(), size) << "the file header is intact";
    std::uint8_t back[2];
    file.ReadBuffer(back, 2, p - 1);
    EXPECT_EQ(std::memcmp(back, marks, 2), 0);
    EXPECT_EQ(CodeOf([&] { file.WriteBuffer(marks, 2, size - 1); }), ORVErCannotWriteAfterEndFile);
    EXPECT_EQ(CodeOf([&] { file.ReadBuffer(back, 1, size + 1); }), ORVErSeekPositionBiggerFileSize);

    // A region across the border sees a lock on its last byte only.
    TORVDiskPageManager other;
    other.OpenDatabase(dir / "d.orv", {}, multiUser, false, repair, readOnly);
    TORVInternalDBDirectAccessFile otherFile(&other, ptTableLocksFile);
    otherFile.OpenFile(start);
    EXPECT_FALSE(file.IsRegionLocked(p - 5, 6));
    ASSERT_TRUE(otherFile.LockByte(p));
    EXPECT_TRUE(file.IsRegionLocked(p - 5, 6));
    EXPECT_FALSE(file.IsRegionLocked(p - 5, 5));
    EXPECT_TRUE(file.IsByteLocked(p));
    EXPECT_FALSE(file.LockByte(p));
  }
}

TEST(InternalFiles, ADirectFileOpenedAgainIsTheFileNowAtItsPage) {
  // The sole writer takes a direct file's chain from its first open while
  // nothing changed; files made, dropped and made again on the same pages
  // are each read as they are.
  TempDir dir;
  CreateDatabase(dir / "d.orv");
  TORVDiskPageManager pm;
  bool multiUser = false, repair = false, readOnly = false;
  pm.OpenDatabase(dir / "d.orv", {}, multiUser, false, repair, readOnly);
  pm.BecomeSoleWriter();
  ASSERT_TRUE(pm.IsSoleWriter());
  const std::int32_t dataSize = pm.PageDataSize();
  for (std::int32_t size : {3 * dataSize, 100, 2 * dataSize}) {
    SCOPED_TRACE(size);
    TORVInternalDBDirectAccessFile file(&pm, ptTableLocksFile);
    const std::int32_t start = file.CreateFile(size);
    pm.ApplyChanges(ORVEngineSessionID);
    file.OpenFile(start);
    EXPECT_EQ(file.FileSize(), size);
    const std::uint8_t mark = 0x5A;
    file.WriteBuffer(&mark, 1, size - 1);
    for (int open = 0; open < 2; ++open) {
      TORVInternalDBDirectAccessFile again(&pm, ptTableLocksFile);
      again.OpenFile(start);
      EXPECT_EQ(again.FileSize(), size);
      std::uint8_t back = 0;
      again.ReadBuffer(&back, 1, size - 1);
      EXPECT_EQ(back, mark);
      EXPECT_EQ(CodeOf([&] { again.ReadBuffer(&back, 1, size + 1); }), ORVErSeekPositionBiggerFileSize);
    }
    TORVInternalDBDirectAccessFile otherKind(&pm, ptTableMetaDataFile);
    EXPECT_EQ(CodeOf([&] { otherKind.OpenFile(start); }), ORVErInvalidPageTypeFound);
    file.DeleteFile();
    pm.ApplyChanges(ORVEngineSessionID);
  }
}

TEST(InternalFiles, TableList) {
  TempDir dir;
  storagetest::FakeTime time;
  CreateDatabase(dir / "l.orv");
  {
    Database db(dir / "l.orv", false);
    db.tables.AddTable(11, "Catalogue", 7, 8, 9);
    db.tables.AddTable(12, "Ärger", 17, 18, 19);
    EXPECT_EQ(CodeOf([&] { db.tables.AddTable(13, "CATALOGUE", 1, 2, 3); }), ORVErCannotCreateTableInAddTable);
    db.tables.RenameTable("ärger", "catalogue");  // no check that the new name is free
    db.tables.Save();
    db.pm.ApplyChanges(ORVEngineSessionID);
  }
  Database db(dir / "l.orv", false);
  EXPECT_EQ(db.tables.GetTablesList(), (std::vector<std::string>{"Catalogue", "catalogue"}));
  std::int32_t id = 0, locks = 0, most = 0, meta = 0;
  db.tables.OpenTable("cAtAlOgUe", id, locks, most, meta);
  EXPECT_EQ(std::vector<std::int32_t>({id, locks, most, meta}), std::vector<std::int32_t>({11, 7, 8, 9}));
  EXPECT_EQ(CodeOf([&] { db.tables.OpenTable("none", id, locks, most, meta); }), ORVErTableDoesNotExistInOpenTable);
  EXPECT_EQ(CodeOf([&] { db.tables.RemoveTable("none"); }), ORVErTableDoesNotExistInRemoveTable);
  EXPECT_EQ(CodeOf([&] { db.tables.RenameTable("none", "x"); }), ORVErTableDoesNotExistInRenameTable);
  EXPECT_EQ(CodeOf([&] { db.tables.OpenFile(4); }), ORVErTableListFileAlreadyOpened);
  db.tables.RemoveTable("CATALOGUE");
  EXPECT_TRUE(db.tables.TableExists("catalogue"));
  db.tables.OpenTable("catalogue", id, locks, most, meta);
  EXPECT_EQ(id, 12);
}

// Session numbers are the first free byte of the sessions file, whoever
// holds the others; the kernel shows the bytes at their file offsets.
TEST(InternalFiles, SessionNumbersAcrossHandlesAndProcesses) {
  TempDir dir;
  storagetest::FakeTime time;
  const std::string path = dir / "s.orv";
  CreateDatabase(path);
  Database a(path);
  EXPECT_EQ(a.sessions.MaxSessionCount(), 500);
  EXPECT_EQ(a.sessions.MultiUserConnect(), 0);
  int toChild[2], fromChild[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(fromChild), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    int number = -1;
    try {
      Database b(path);
      number = b.sessions.MultiUserConnect();
      char c = static_cast<char>(number);
      if (::write(fromChild[1], &c, 1) != 1) ::_exit(2);
      ::read(toChild[0], &c, 1);  // hold the session until told (or killed)
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(0);
  }
  char got = -1;
  ASSERT_EQ(::read(fromChild[0], &got, 1), 1);
  EXPECT_EQ(got, 1);
  Database c(path);
  EXPECT_EQ(c.sessions.MultiUserConnect(), 2);
  EXPECT_EQ(a.sessions.GetDBFileConnectionsCount(), 3);
  // Sessions file at page 3: byte i at 380 + 3 * 4096 + 40 + 10 + i.
  for (int offset : {12718, 12719, 12720}) EXPECT_TRUE(storagetest::KernelListsByteLock(offset)) << offset;
  EXPECT_FALSE(c.sessions.SingleUserConnect());
  // A killed process frees its session at once.
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(a.sessions.GetDBFileConnectionsCount(), 2);
  EXPECT_EQ(c.sessions.MultiUserConnect(), 1);
  a.sessions.MultiUserDisconnect(0);
  c.sessions.MultiUserDisconnect(2);
  c.sessions.MultiUserDisconnect(1);
  EXPECT_EQ(CodeOf([&] { c.sessions.MultiUserDisconnect(1); }), ORVErCannotDisconnectSession);
  EXPECT_TRUE(a.sessions.SingleUserConnect());
  EXPECT_EQ(CodeOf([&] { c.sessions.MultiUserConnect(); }), ORVErCannotConnectSession);
  a.sessions.SingleUserDisconnect();
  EXPECT_EQ(c.sessions.MultiUserConnect(), 0);
  ::close(toChild[0]);
  ::close(toChild[1]);
  ::close(fromChild[0]);
  ::close(fromChild[1]);
}

// A connect that cannot get the sessions file's lock still connects, and
// does not report a failed release of a lock it never took.
TEST(InternalFiles, ConnectWithoutTheFileLock) {
  TempDir dir;
  storagetest::FakeTime time;
  CreateDatabase(dir / "f.orv");
  Database a(dir / "f.orv"), b(dir / "f.orv");
  ASSERT_TRUE(a.sessions.Handle().LockFile());
  EXPECT_EQ(b.sessions.MultiUserConnect(), 0);
  EXPECT_EQ(b.sessions.GetDBFileConnectionsCount(), 1);
  EXPECT_FALSE(b.sessions.SingleUserConnect());
  EXPECT_GE(time.clock.SleptMs(), 3 * 4500 * 20);
}

}  // namespace
