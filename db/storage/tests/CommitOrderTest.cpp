// The order of a commit's file operations, as the file layer records them,
// and the journal's own check of its contents before it is played back.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "db/storage/ORVDiskPageManager.h"
#include "db/storage/tests/StorageTestSupport.h"
#include "platform/os/FileIO.h"
#include "platform/testing/CrashSweep.h"

using storagetest::TempDir;

namespace {

constexpr int kPageSize = 1024;

void Create(const std::string& path) {
  storagetest::FakeTime time;
  TORVDiskPageManager pm;
  pm.CreateAndOpenDatabase(path, {}, 8, kPageSize);
  for (int i = 0; i < 20; ++i) {
    TORVPage* p = pm.AddPage(ORVEngineSessionID, ptTableRecord);
    std::memset(p->GetPageData(), 'a' + i, static_cast<std::size_t>(pm.PageDataSize()));
    pm.PutPage(p);
  }
  pm.ApplyChanges(ORVEngineSessionID);
}

// Changes three pages and commits; `beforeCommit` runs just before.
void Change(const std::string& path, bool exclusive, const std::function<void()>& beforeCommit) {
  storagetest::FakeTime time;
  TORVDiskPageManager pm;
  bool multiUser = false, repair = false, readOnly = false;
  pm.OpenDatabase(path, {}, multiUser, exclusive, repair, readOnly);
  for (std::int32_t no : {3, 9, 15}) {
    TORVPage* p = pm.GetPage(0, no, false, ptTableRecord);
    std::memset(p->GetPageData() + 10, 'Z', 300);
    p->FIsDirty = true;
    pm.PutPage(p);
  }
  beforeCommit();
  pm.ApplyChanges(0);
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The journal is durable before the database file is touched, and the
// database file is durable before the journal is emptied.
TEST(CommitOrder, JournalSyncedBeforeThePagesAndPagesSyncedBeforeTheJournalIsEmptied) {
  for (bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    TempDir dir;
    const std::string path = dir / "order.orv";
    Create(path);
    std::vector<std::string> ops;
    Change(path, exclusive, [] { os::StartRecording(); });
    ops = os::StopRecording();
    const std::string db = " " + path, journal = " " + path + "-journal";
    auto is = [&](std::size_t i, const char* op, const std::string& file) {
      return ops[i].rfind(op, 0) == 0 && EndsWith(ops[i], file) && ops[i].find(' ') == std::strlen(op);
    };
    std::size_t firstDbWrite = ops.size(), lastDbWrite = 0;
    for (std::size_t i = 0; i < ops.size(); ++i)
      if (is(i, "write", db) || is(i, "truncate", db)) {
        firstDbWrite = std::min(firstDbWrite, i);
        lastDbWrite = i;
      }
    ASSERT_LT(firstDbWrite, ops.size()) << ::testing::PrintToString(ops);
    // Before the first page write: the journal written, then synced.
    std::size_t lastJournalWrite = 0, journalSync = ops.size();
    for (std::size_t i = 0; i < firstDbWrite; ++i) {
      if (is(i, "write", journal)) lastJournalWrite = i, journalSync = ops.size();
      if (is(i, "sync", journal) && i > lastJournalWrite) journalSync = std::min(journalSync, i);
    }
    EXPECT_TRUE(is(lastJournalWrite, "write", journal)) << ::testing::PrintToString(ops);
    EXPECT_LT(journalSync, firstDbWrite) << ::testing::PrintToString(ops);
    // After the last page write: the database synced, then the journal
    // emptied (cut or zeroed) and synced.
    std::size_t dbSync = ops.size(), emptied = ops.size();
    for (std::size_t i = lastDbWrite + 1; i < ops.size(); ++i) {
      if (is(i, "sync", db)) dbSync = std::min(dbSync, i);
      if (is(i, "write", journal) || is(i, "truncate", journal)) emptied = std::min(emptied, i);
    }
    EXPECT_LT(emptied, ops.size()) << ::testing::PrintToString(ops);
    EXPECT_LT(dbSync, emptied) << ::testing::PrintToString(ops);
  }
}

// A shared handle empties its journal with zeros as well, and its next
// commit writes over them without cutting the file first; leftovers that
// are not all zeros (another handle's torn journal) are cut first. Closing
// the handle removes the journal.
TEST(CommitOrder, ASharedJournalIsWrittenOverOnlyWhereItHoldsZeros) {
  for (bool torn : {false, true}) {
    SCOPED_TRACE(torn ? "torn leftovers" : "zeros");
    TempDir dir;
    const std::string path = dir / "zeros.orv", journal = path + "-journal";
    Create(path);
    storagetest::FakeTime time;
    TORVDiskPageManager pm;
    bool multiUser = false, repair = false, readOnly = false;
    pm.OpenDatabase(path, {}, multiUser, false, repair, readOnly);
    const auto change = [&](std::int32_t no) {
      TORVPage* p = pm.GetPage(0, no, false, ptTableRecord);
      std::memset(p->GetPageData() + 10, 'Z', 300);
      p->FIsDirty = true;
      pm.PutPage(p);
    };
    change(3);
    pm.ApplyChanges(0);
    auto left = storagetest::ReadFileBytes(journal);
    ASSERT_FALSE(left.empty());
    EXPECT_EQ(std::count(left.begin(), left.end(), 0), static_cast<std::ptrdiff_t>(left.size()));
    if (torn) {
      left[left.size() / 2] = 0x4B;
      storagetest::WriteFileBytes(journal, left);
    }
    change(9);
    os::StartRecording();
    pm.ApplyChanges(0);
    const std::vector<std::string> ops = os::StopRecording();
    const auto first = [&](const std::string& op) {
      return std::find(ops.begin(), ops.end(), op + " " + journal) - ops.begin();
    };
    ASSERT_LT(first("write"), static_cast<std::ptrdiff_t>(ops.size())) << ::testing::PrintToString(ops);
    EXPECT_EQ(first("truncate") < first("write"), torn) << ::testing::PrintToString(ops);
    pm.CloseDatabase();
    struct stat st {};
    EXPECT_NE(::stat(journal.c_str(), &st), 0);
  }
}

// A hot journal whose header and length are right but one of whose page
// images is damaged is not played into the database: the file stays as it
// is. (With the journal intact, the same file is rolled back just the same:
// the commit died before its first page write.)
TEST(CommitOrder, AJournalWithADamagedPageImageIsNotPlayedBack) {
  TempDir dir;
  const std::string path = dir / "hot.orv", journal = path + "-journal";
  Create(path);
  const auto before = storagetest::ReadFileBytes(path);
  ASSERT_EQ(kv58test::RunInChild([&] { Change(path, false, [] { os::SetFaultRules("write:1:hot.orv:kill"); }); },
                                 "write:1:hot.orv:kill"),
            kv58test::ChildEnd::Stopped);
  ASSERT_EQ(storagetest::ReadFileBytes(path), before);
  auto bytes = storagetest::ReadFileBytes(journal);
  ASSERT_GT(bytes.size(), 48u + 3 * 300);
  // Header 48 bytes, the preamble, then an entry per page (its number, then
  // its image or its 300 changed bytes and the state): one byte inside the
  // first page's.
  const std::int32_t preamble = LoadLE<std::int32_t>(bytes.data() + 24);
  bytes[48 + static_cast<std::size_t>(preamble) + 4 + 200] ^= 0x5A;
  storagetest::WriteFileBytes(journal, bytes);
  {
    storagetest::FakeTime time;
    TORVDiskPageManager pm;
    bool multiUser = false, repair = false, readOnly = false;
    pm.OpenDatabase(path, {}, multiUser, false, repair, readOnly);
    EXPECT_FALSE(repair);
  }
  EXPECT_EQ(storagetest::ReadFileBytes(path), before);
}

}  // namespace
