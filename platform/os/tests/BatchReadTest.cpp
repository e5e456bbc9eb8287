#include "platform/os/BatchRead.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/File.h"
#include "platform/os/FileIO.h"
#include "platform/os/tests/TestSupport.h"

namespace {

constexpr int64_t kFileSize = 300 * 1024 + 123;

// The byte the test file holds at `offset`.
char ByteAt(int64_t offset) { return static_cast<char>((offset * 7 + offset / 4096) & 0xFF); }

class BatchReadTest : public ::testing::Test {
 protected:
  BatchReadTest() {
    path_ = dir_ / "pages.orv";
    std::string text(static_cast<size_t>(kFileSize), '\0');
    for (int64_t i = 0; i < kFileSize; ++i) text[static_cast<size_t>(i)] = ByteAt(i);
    ostest::WriteText(path_, text);
  }
  void TearDown() override { os::SetFaultRules(""); }

  // A batch of `offsets`, `size` bytes each, into buffers of its own.
  struct Batch {
    std::vector<std::vector<char>> buffers;
    std::vector<os::BatchRead> reads;
  };
  static Batch Make(const std::vector<int64_t>& offsets, size_t size) {
    Batch b;
    b.buffers.assign(offsets.size(), std::vector<char>(size + 1, '\x5A'));
    for (size_t i = 0; i < offsets.size(); ++i) b.reads.push_back({offsets[i], b.buffers[i].data(), size, 99});
    return b;
  }
  // Whether read `i` holds the file's bytes, as many as it says, and
  // nothing past them was written.
  static bool Holds(const Batch& b, size_t i) {
    const os::BatchRead& r = b.reads[i];
    if (r.result < 0) return false;
    for (int64_t k = 0; k < r.result; ++k)
      if (b.buffers[i][static_cast<size_t>(k)] != ByteAt(r.offset + k)) return false;
    return b.buffers[i][static_cast<size_t>(r.result)] == '\x5A';
  }

  ostest::TempDir dir_;
  std::string path_;
};

TEST_F(BatchReadTest, ReadsAtScatteredOffsetsComeBackWholeOrCutAtTheEnd) {
  os::File file(path_, os::Access::Read, os::Share::DenyNone);
  // Pages out of order, one twice, overlapping ones, odd offsets, and the
  // file's end met inside a read, at its start and past it.
  std::vector<int64_t> offsets;
  for (int i = 0; i < 58; ++i) offsets.push_back(int64_t{(i * 37) % 70} * 4096 + (i % 3 == 2 ? 1000 : 0));
  offsets.insert(offsets.end(), {8192, 8192, kFileSize - 100, kFileSize, kFileSize + 5000, 3});
  ASSERT_EQ(offsets.size(), os::kMaxBatchReads);
  Batch b = Make(offsets, 4096);
  EXPECT_EQ(os::kMaxBatchReads - 3, os::ReadBatch(file, b.reads.data(), b.reads.size()));
  for (size_t i = 0; i < offsets.size(); ++i) {
    const int64_t want = std::max<int64_t>(0, std::min<int64_t>(4096, kFileSize - offsets[i]));
    EXPECT_EQ(want, b.reads[i].result) << i;
    EXPECT_TRUE(Holds(b, i)) << i;
  }
  // Batches of one and of none, an empty read, and many batches after each
  // other on the same ring.
  for (int round = 0; round < 50; ++round) {
    Batch again = Make({int64_t{round} * 4096 + 7, 4096 * 3, 0}, 2000);
    again.reads[2].size = round % 2 == 0 ? 0 : 2000;
    const size_t n = round % 5 == 4 ? 1 : 3;
    EXPECT_EQ(n, os::ReadBatch(file, again.reads.data(), n));
    for (size_t i = 0; i < n; ++i) EXPECT_TRUE(Holds(again, i)) << round << " " << i;
  }
  EXPECT_EQ(0u, os::ReadBatch(file, nullptr, 0));
}

TEST_F(BatchReadTest, RefusedAndFailedReadsAreReportedEachAlone) {
  os::File file(path_, os::Access::Read, os::Share::DenyNone);
  // A fault rule fails the third read of the batch alone; a negative
  // offset is refused; the others are read.
  os::SetFaultRules("read:3:pages.orv:EIO");
  Batch b = Make({0, 4096, 8192, -4096, 12288}, 4096);
  EXPECT_EQ(3u, os::ReadBatch(file, b.reads.data(), b.reads.size()));
  EXPECT_EQ(-EIO, b.reads[2].result);
  EXPECT_EQ('\x5A', b.buffers[2][0]);
  EXPECT_EQ(-EINVAL, b.reads[3].result);
  for (size_t i : {0u, 1u, 4u}) EXPECT_TRUE(Holds(b, i)) << i;
  os::SetFaultRules("");

  // More reads than a batch takes: none is made.
  Batch tooMany = Make(std::vector<int64_t>(os::kMaxBatchReads + 1, 0), 16);
  EXPECT_EQ(0u, os::ReadBatch(file, tooMany.reads.data(), tooMany.reads.size()));
  for (const os::BatchRead& r : tooMany.reads) EXPECT_EQ(-EINVAL, r.result);
  EXPECT_EQ('\x5A', tooMany.buffers[0][0]);

  os::File writeOnly(path_, os::Access::Write, os::Share::DenyNone);
  Batch denied = Make({0, 4096}, 16);
  EXPECT_EQ(0u, os::ReadBatch(writeOnly, denied.reads.data(), denied.reads.size()));
  EXPECT_EQ(-EBADF, denied.reads[0].result);
  EXPECT_EQ(-EBADF, denied.reads[1].result);
}

TEST_F(BatchReadTest, ThreadsAndAForkedChildReadWithRingsOfTheirOwn) {
  os::File file(path_, os::Access::Read, os::Share::DenyNone);
  auto readMany = [&](int seed) {
    bool ok = true;
    for (int round = 0; round < 40 && ok; ++round) {
      std::vector<int64_t> offsets;
      for (int i = 0; i < 20; ++i) offsets.push_back(int64_t{(seed * 31 + round * 7 + i * 13) % 70} * 4096 + seed);
      Batch b = Make(offsets, 4096);
      ok = os::ReadBatch(file, b.reads.data(), b.reads.size()) == offsets.size();
      for (size_t i = 0; i < offsets.size() && ok; ++i) ok = Holds(b, i);
    }
    return ok;
  };
  // This thread's ring exists before the fork: the child must not use it.
  ASSERT_TRUE(readMany(0));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(readMany(1) ? 0 : 1);
  bool threadsOk[3] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) threads.emplace_back([&, t] { threadsOk[t] = readMany(t + 2); });
  const bool ownOk = readMany(5);
  for (std::thread& t : threads) t.join();
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(ownOk);
  for (bool ok : threadsOk) EXPECT_TRUE(ok);
}

}  // namespace
