#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "db/core/ORVExcept.h"
#include "db/core/ORVMemory.h"
#include "db/core/tests/DbCoreTestSupport.h"

namespace {

using dbcore_test::CodeOf;

std::uint32_t At32(const void* p, std::ptrdiff_t offset) {
  std::uint32_t v;
  std::memcpy(&v, static_cast<const char*>(p) + offset, 4);
  return v;
}

TEST(ORVExceptTest, MessagesOfBothForms) {
  struct Case {
    EORVException e;
    const char* message;
  } cases[] = {
      {EORVException(10082, "Bad page"), "Bad page - Native error: 10082"},
      {EORVException(2011, "Syntax"), "Syntax - Native error: 02011"},
      {EORVException(2011, "Syntax %s", {"x"}), "Syntax x - Native error:  2011"},
      {EORVException(30004, "Limit = %d bytes", {100}), "Limit = 100 bytes - Native error: 30004"},
      // Too few arguments, and an integer for %s: the text stays unformatted.
      {EORVException(10394, "bit %d of %d", {5}), "bit %d of %d Arguments are invalid! - Native error: 10394"},
      {EORVException(30050, "Unknown '%s'", {7}), "Unknown '%s' Arguments are invalid! - Native error: 30050"},
      {EORVException(1234567, "Big"), "Big - Native error: 1234567"},
      {EORVException(1234567, "Big %d", {1}), "Big 1 - Native error: 1234567"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.e.Message(), c.message);
  EXPECT_EQ(cases[0].e.NativeError, 10082);
  EXPECT_EQ(cases[2].e.NativeError, 2011);
}

TEST(ORVMemoryTest, BlockFrameAndTotal) {
  TORVMemoryManager mm;
  void* p = mm.GetMem(10);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
  EXPECT_EQ(At32(p, -9), 10u);
  EXPECT_EQ(static_cast<const unsigned char*>(p)[-5], gmtGetMem);
  EXPECT_EQ(At32(p, -4), 0xACCACCACu);
  EXPECT_EQ(At32(p, 10), 0xACCEACCEu);
  EXPECT_EQ(mm.TotalMemAllocated(), 10);
  EXPECT_EQ(mm.GetMemoryBufferSize(p), 10);
  mm.FreeAndNillMem(p);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);

  auto* z = static_cast<unsigned char*>(mm.AllocMem(100));
  for (int i = 0; i < 100; ++i) ASSERT_EQ(z[i], 0);
  mm.FreeAndNillMem(z);
  // Freeing an empty pointer does nothing.
  void* none = nullptr;
  mm.FreeAndNillMem(none);
  EXPECT_EQ(mm.GetMemoryBufferSize(nullptr), 0);
}

TEST(ORVMemoryTest, OverrunIsReportedAfterFreeing) {
  TORVMemoryManager mm;
  auto* p = static_cast<char*>(mm.GetMem(10));
  p[10] = 'x';
  EXPECT_EQ(CodeOf([&] { mm.FreeAndNillMem(p); }), ORVErMemoryOverrunDetected);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

TEST(ORVMemoryTest, ReallocKeepsDataAndClearsTail) {
  TORVMemoryManager mm;
  auto* p = static_cast<unsigned char*>(mm.GetMem(4));
  std::memcpy(p, "\x01\x02\x03\x04", 4);
  mm.ReallocMemAndClearTail(p, 8);
  EXPECT_EQ(std::memcmp(p, "\x01\x02\x03\x04\0\0\0\0", 8), 0);
  mm.ReallocMem(p, true, 2);
  EXPECT_EQ(mm.GetMemoryBufferSize(p), 2);
  EXPECT_EQ(std::memcmp(p, "\x01\x02", 2), 0);
  EXPECT_EQ(mm.TotalMemAllocated(), 2);
  mm.FreeAndNillMem(p);
}

TEST(ORVMemoryTest, Errors) {
  TORVMemoryManager limited(100);
  void* a = limited.GetMem(60);
  EXPECT_EQ(CodeOf([&] { limited.GetMem(60); }), ORVErMemoryLimitExceeded);
  limited.FreeMem(a);

  TORVMemoryManager mm;
  EXPECT_EQ(CodeOf([&] { mm.GetMem(0); }), ORVErCannotAllocate0Bytes);
  EXPECT_EQ(CodeOf([&] { mm.AllocMem(0); }), ORVErCannotAllocate0Bytes);
  EXPECT_EQ(CodeOf([&] { mm.GetMem(0x100000000LL); }), ORVErGetMemError);
  EXPECT_EQ(CodeOf([&] { mm.GetMem(-1); }), ORVErGetMemError);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);

  // A buffer that does not come from the manager.
  alignas(16) unsigned char foreign[32] = {};
  void* f = foreign + 16;
  EXPECT_EQ(CodeOf([&] { mm.GetMemoryBufferSize(f); }), ORVErInvalidPointerInGetMemoryBufferSize);
  EXPECT_EQ(CodeOf([&] { mm.FreeAndNillMem(f); }), ORVErInvalidPointerInFreeAndNillMem);
  try {
    mm.ReallocMem(f, false, 8);
    FAIL();
  } catch (const EORVException& e) {
    EXPECT_EQ(e.NativeError, ORVErReallocMemError);
    EXPECT_NE(e.Message().find("Invalid pointer - Native error: 30002"), std::string::npos) << e.Message();
  }
}

TEST(ORVMemoryTest, FreeMemorySizeIsCappedByTheLimit) {
  TORVMemoryManager mm;
  std::int64_t free = mm.GetFreeMemorySize();
  EXPECT_GT(free, 0);
  mm.SetMaxMemorySize(4096);
  EXPECT_EQ(mm.GetFreeMemorySize(), 4096);
}

TEST(ORVMemoryTest, TheProcessWideTotalCountsEveryThread) {
  const std::int64_t before = MemoryManager->TotalMemAllocated();
  void* mine = MemoryManager->GetMem(100);
  EXPECT_EQ(MemoryManager->TotalMemAllocated(), before + 100);
  void* theirs = nullptr;
  std::thread([&] { theirs = MemoryManager->GetMem(1000); }).join();
  EXPECT_EQ(MemoryManager->TotalMemAllocated(), before + 1100);
  MemoryManager->FreeMem(theirs);
  MemoryManager->FreeMem(mine);
  EXPECT_EQ(MemoryManager->TotalMemAllocated(), before);
}

// A thread keeps the blocks it frees for its next blocks of the same size
// class: every frame is written anew, a freed block is refused a second
// time, and an overrun is still found.
TEST(ORVMemoryTest, ReusedBlocksAreFramedAnew) {
  TORVMemoryManager mm;
  for (std::int64_t size : {1, 40, 44, 45, 1000, 1024, 1100, 4096, 8172, 8173, 20000}) {
    std::vector<unsigned char*> blocks;
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < 40; ++i) {
        auto* p = static_cast<unsigned char*>(mm.GetMem(size - (i % 3 == 0 && size > 1)));
        std::memset(p, 0xEE, static_cast<size_t>(mm.GetMemoryBufferSize(p)));
        blocks.push_back(p);
      }
      for (auto*& p : blocks) {
        EXPECT_EQ(At32(p, mm.GetMemoryBufferSize(p)), 0xACCEACCEu) << size;
        mm.FreeAndNillMem(p);
      }
      blocks.clear();
    }
#if !defined(__SANITIZE_ADDRESS__)  // there a second free is the sanitizer's to report
    void* p = mm.GetMem(size);
    void* copy = p;
    mm.FreeMem(p);
    EXPECT_EQ(CodeOf([&] { mm.FreeAndNillMem(copy); }), ORVErInvalidPointerInFreeAndNillMem) << size;
#endif
    auto* q = static_cast<unsigned char*>(mm.GetMem(size));
    q[size] = 0;
    EXPECT_EQ(CodeOf([&] { mm.FreeMem(q); }), ORVErMemoryOverrunDetected) << size;
  }
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
  // Blocks freed on a thread that ends go back to the heap with it.
  std::thread([&] {
    for (int i = 0; i < 100; ++i) mm.FreeMem(mm.GetMem(1024));
  }).join();
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

#if !defined(__SANITIZE_ADDRESS__)  // there no block is kept
// A statement frees a table object and an operator of over 2 KB for each
// of a dozen tables and joins, and makes as many again for the next one:
// the thread keeps them all and hands them out again.
TEST(ORVMemoryTest, AThreadKeepsTheBlocksOfAStatementOfADozenTables) {
  TORVMemoryManager mm;
  std::vector<void*> blocks;
  for (int round = 0; round < 2; ++round) {
    const std::uint64_t taken = TORVMemoryManager::ThreadCachedBlocksTaken();
    for (int i = 0; i < 16; ++i) blocks.push_back(mm.GetMem(2300));
    if (round == 1) {
      EXPECT_EQ(TORVMemoryManager::ThreadCachedBlocksTaken() - taken, 16u);
    }
    for (void*& p : blocks) mm.FreeAndNillMem(p);
    blocks.clear();
  }
  // A thread keeps half a MiB in all (blocks of at least 1100 bytes here):
  // blocks of every size class past it go back.
  auto allSizes = [&] {
    for (std::int64_t size = 1100; size < 8000; size += 64)
      for (int i = 0; i < 16; ++i) blocks.push_back(mm.GetMem(size));
  };
  allSizes();
  for (void*& p : blocks) mm.FreeAndNillMem(p);
  blocks.clear();
  const std::uint64_t taken = TORVMemoryManager::ThreadCachedBlocksTaken();
  allSizes();
  EXPECT_LE(TORVMemoryManager::ThreadCachedBlocksTaken() - taken, 512u * 1024u / 1100u);
  EXPECT_GT(TORVMemoryManager::ThreadCachedBlocksTaken() - taken, 0u);
  for (void*& p : blocks) mm.FreeAndNillMem(p);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}
#endif

TEST(ORVMemoryTest, MoveHandlesOverlap) {
  char s[] = "abcdefgh";
  ORVMove(s, s + 2, 5);
  EXPECT_STREQ(s, "ababcdeh");
  ORVMove(s + 3, s + 1, 4);
  EXPECT_STREQ(s, "abcdedeh");
}

}  // namespace
