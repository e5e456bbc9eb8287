// Pages that a multi-user handle took from the free-space map and never
// committed before its process died: the next open for writing gives them
// back, also while other handles have the file, but never a page that a
// live handle holds.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "db/storage/ORVDiskFreeSpace.h"
#include "db/storage/ORVDiskPageManager.h"
#include "db/storage/tests/StorageTestSupport.h"
#include "platform/testing/CrashSweep.h"

namespace {

constexpr int kPageSize = 1024;
constexpr std::int32_t kContent = 40;  // pages 2 .. 41

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

void Open(TORVDiskPageManager& pm, const std::string& path, bool multiUser, bool exclusive = false) {
  bool repair = false, readOnly = false;
  pm.OpenDatabase(path, {}, multiUser, exclusive, repair, readOnly);
}

std::vector<std::int32_t> AddPages(TORVDiskPageManager& pm, std::int32_t sessionID, int count) {
  std::vector<std::int32_t> pages;
  for (int i = 0; i < count; ++i) {
    TORVPage* p = pm.AddPage(sessionID, ptTableBlob);
    std::memset(p->GetPageData(), 'n', 100);
    pages.push_back(p->FPageNo);
    pm.PutPage(p);
  }
  return pages;
}

struct AbandonedPages : ::testing::Test {
  AbandonedPages() {
    {
      TORVDiskPageManager pm;
      pm.CreateAndOpenDatabase(path, {}, 8, kPageSize);
      AddPages(pm, ORVEngineSessionID, kContent);
      pm.ApplyChanges(ORVEngineSessionID);
      pm.CloseDatabase();
    }
    original = storagetest::ReadFileBytes(path);
    // The pages the killed handle commits: the first three a handle takes.
    TORVDiskPageManager probe;
    Open(probe, path, true);
    committed = AddPages(probe, 0, 3);
    probe.CancelChanges(0);
    probe.CloseDatabase();
    storagetest::WriteFileBytes(path, original);
  }
  // A multi-user handle in a child that commits three pages, keeps four
  // and takes and gives back six more (session 1), then dies with the
  // file open.
  void KilledHandle() {
    EXPECT_EQ(kv58test::RunInChild(
                  [&] {
                    TORVDiskPageManager pm;
                    Open(pm, path, true);
                    AddPages(pm, 0, 3);
                    pm.ApplyChanges(0);
                    AddPages(pm, 0, 4);
                    AddPages(pm, 1, 6);
                    pm.CancelChanges(1);
                    ::raise(SIGKILL);
                  },
                  "a killed multi-user handle"),
              kv58test::ChildEnd::Stopped);
  }
  std::vector<std::string> Lists() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
      if (e.path().filename().string().find("-added-") != std::string::npos) names.push_back(e.path().filename());
    return names;
  }
  std::vector<std::int32_t> Owned(const std::vector<std::int32_t>& more = {}) const {
    std::vector<std::int32_t> pages;
    for (std::int32_t no = 2; no < 2 + kContent; ++no) pages.push_back(no);
    pages.insert(pages.end(), committed.begin(), committed.end());
    pages.insert(pages.end(), more.begin(), more.end());
    return pages;
  }

  storagetest::FakeTime time;
  storagetest::TempDir dir;
  std::string path = dir / "abandoned.orv";
  std::vector<std::uint8_t> original;
  std::vector<std::int32_t> committed;
};

// The killed handle's committed pages stay; its uncommitted ones go at the
// next open, whichever way it opens.
TEST_F(AbandonedPages, TheNextOpenFreesWhatADeadHandleNeverCommitted) {
  for (const bool multiUser : {true, false}) {
    SCOPED_TRACE(multiUser ? "multi-user" : "exclusive");
    storagetest::WriteFileBytes(path, original);
    KilledHandle();
    TORVDiskPageManager next;
    Open(next, path, multiUser, !multiUser);
    EXPECT_EQ(Lists().size(), multiUser ? 1u : 0u);  // its own list
    const std::vector<std::int32_t> owned = Owned();
    EXPECT_EQ(Joined(next.FreeSpaceManager().CheckMap(&owned)), "");
    next.CloseDatabase();
    EXPECT_TRUE(Lists().empty());
  }
}

// The dead handle took pages and gave them back; a live handle took them
// next and has not committed yet. A third handle's open frees the dead
// handle's kept pages but not the live handle's, which it then commits.
TEST_F(AbandonedPages, PagesALiveHandleHoldsAreNotFreed) {
  TORVDiskPageManager live;
  Open(live, path, true);
  KilledHandle();
  const std::vector<std::int32_t> held = AddPages(live, 0, 10);
  {
    TORVDiskPageManager third;
    Open(third, path, true);
    third.CloseDatabase();
  }
  live.ApplyChanges(0);
  live.CloseDatabase();
  TORVDiskPageManager check;
  Open(check, path, false, true);
  const std::vector<std::int32_t> owned = Owned(held);
  EXPECT_EQ(Joined(check.FreeSpaceManager().CheckMap(&owned)), "");
}

}  // namespace
