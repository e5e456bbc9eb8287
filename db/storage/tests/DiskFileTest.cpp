// The database file handle: signature search, reads at the end, locks,
// open and close states, and creation over a file that is in use.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "db/core/ORVExcept.h"
#include "db/storage/ORVDiskFile.h"
#include "db/storage/ORVPageFormat.h"
#include "db/storage/tests/StorageTestSupport.h"
#include "platform/os/File.h"
#include "platform/os/FileIO.h"

using storagetest::TempDir;

namespace {

int CodeOf(const std::function<void()>& f, std::string* message = nullptr) {
  try {
    f();
  } catch (const EORVException& e) {
    if (message) *message = e.Message();
    return e.NativeError;
  }
  return 0;
}

// `before` bytes of filler, then a signature followed by `headerSize`.
std::vector<std::uint8_t> WithSignatureAt(std::size_t before, std::int16_t headerSize, std::size_t after = 200) {
  std::vector<std::uint8_t> bytes(before, 'x');
  bytes.insert(bytes.end(), ORVDBSignature, ORVDBSignature + ORVDBSignatureSize);
  bytes.push_back(static_cast<std::uint8_t>(headerSize & 0xFF));
  bytes.push_back(static_cast<std::uint8_t>(headerSize >> 8));
  bytes.resize(bytes.size() + after, 'y');
  return bytes;
}

TEST(DatabaseFile, FindsTheSignature) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool found;
    std::int64_t offset;
  };
  std::vector<std::uint8_t> skipped = WithSignatureAt(100, 75);
  std::vector<std::uint8_t> second = WithSignatureAt(50, ORVDBHeaderSize);
  skipped.insert(skipped.end(), second.begin(), second.end());
  const Case cases[] = {
      {"at 0", WithSignatureAt(0, ORVDBHeaderSize), true, 0},
      {"appended at 25000", WithSignatureAt(25000, ORVDBHeaderSize), true, 25000},
      {"across a block border", WithSignatureAt(ORVSignatureBlockSize - 7, ORVDBHeaderSize), true,
       ORVSignatureBlockSize - 7},
      {"size across a block border", WithSignatureAt(ORVSignatureBlockSize - 17, ORVDBHeaderSize), true,
       ORVSignatureBlockSize - 17},
      {"wrong HeaderSize skipped", skipped, true, 100 + 18 + 200 + 50},
      {"signature at the very end", WithSignatureAt(30000, ORVDBHeaderSize, 0), true, 30000},
      {"none", std::vector<std::uint8_t>(40000, 'z'), false, 0},
  };
  for (const Case& c : cases) {
    storagetest::WriteFileBytes(dir / "f", c.bytes);
    TORVDatabaseFile file;
    file.OpenFile(dir / "f", amReadOnly, smShareDenyNone);
    file.SetPosition(123);
    std::int64_t offset = -1;
    EXPECT_EQ(file.FindSignature(offset), c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(offset, c.offset) << c.name;
    }
    EXPECT_EQ(file.GetPosition(), 123) << c.name;
    file.CloseFile();
  }
}

TEST(DatabaseFile, ReadsWritesAndStates) {
  TempDir dir;
  TORVDatabaseFile file;
  std::string message;
  EXPECT_EQ(CodeOf([&] { file.CloseFile(); }, &message), ORVErCheckOpenedNilIsOpened);
  EXPECT_NE(message.find("CloseFile"), std::string::npos);
  EXPECT_EQ(CodeOf([&] { file.CreateAndOpenFile(""); }), ORVErCannotCreateFileBlankFileName);
  file.CreateAndOpenFile(dir / "db");
  EXPECT_EQ(CodeOf([&] { file.OpenFile(dir / "db", amReadWrite, smShareDenyNone); }),
            ORVErCannotPerformOperationInCheckClosed);
  std::vector<std::uint8_t> data(1000, 7);
  file.WriteBuffer(data.data(), 0, 1000, 10469);
  std::vector<std::uint8_t> in(100);
  EXPECT_EQ(file.ReadBuffer(in.data(), 990, 100, 10474, true), 10);  // at the end: fewer bytes
  EXPECT_EQ(CodeOf([&] { file.ReadBuffer(in.data(), 990, 100, ORVErCannotReadFileInReadPageRegion); }),
            ORVErCannotReadFileInReadPageRegion);
  EXPECT_FALSE(file.ReadBuffer(in.data(), 990, 100));
  EXPECT_TRUE(file.ReadBuffer(in.data(), 0, 100));
  file.SetSize(500);
  EXPECT_EQ(file.GetSize(), 500);
  file.FlushFileBuffers();

  // Byte locks: this handle's own lock reads as locked, and a second handle
  // is refused it.
  EXPECT_TRUE(file.LockByte(360, 1));
  EXPECT_TRUE(file.IsByteLocked(360));
  EXPECT_FALSE(file.LockByte(360, 1));
  EXPECT_FALSE(file.IsByteLocked(361));
  EXPECT_TRUE(file.IsRegionLocked(350, 20));
  EXPECT_TRUE(file.UnlockByte(360, 1));
  EXPECT_FALSE(file.UnlockByte(360, 1));
  EXPECT_FALSE(file.IsByteLocked(360));
  file.CloseFile();
}

// A new file of 1,000 bytes, byte i holding i / `stride` + 1, and
// `count` buffers of `size` bytes to read it into.
struct ReadFixture {
  ReadFixture(const TempDir& dir, int stride, std::size_t count, std::size_t size)
      : buffers(count, std::vector<std::uint8_t>(size, 0xEE)) {
    file.CreateAndOpenFile(dir / "db");
    std::vector<std::uint8_t> data(1000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i / stride + 1);
    file.WriteBuffer(data.data(), 0, 1000, 10469);
    for (auto& b : buffers) pointers.push_back(b.data());
  }
  TORVDatabaseFile file;
  std::vector<std::vector<std::uint8_t>> buffers;
  std::vector<void*> pointers;
};

// Buffers whose positions follow each other are read in one read: each
// gets its own bytes, a run through the file's end gives the buffers
// before it, and a failed read fails its own buffers alone.
TEST(DatabaseFile, BuffersAtPositionsThatFollowEachOtherReadAsOne) {
  TempDir dir;
  // Runs: 100..399, 600 alone, 800..999 and past the end, 0 alone.
  const std::vector<std::int64_t> positions = {100, 200, 300, 600, 800, 900, 1000, 0};
  ReadFixture f(dir, 100, positions.size(), 100);
  auto& [file, buffers, pointers] = f;
  for (const std::string rule : {"", "read:2:db:EIO"}) {
    os::SetFaultRules(rule);
    bool ok[8] = {};
    file.ReadBuffersAt(pointers.data(), positions.data(), static_cast<std::int32_t>(positions.size()), 100, ok);
    os::SetFaultRules("");
    for (std::size_t i = 0; i < positions.size(); ++i) {
      const bool expected = positions[i] < 1000 && !(!rule.empty() && positions[i] == 600);
      EXPECT_EQ(ok[i], expected) << rule << " " << positions[i];
      if (expected) {
        EXPECT_EQ(buffers[i][0], positions[i] / 100 + 1) << rule << " " << positions[i];
        EXPECT_EQ(buffers[i][99], positions[i] / 100 + 1) << rule << " " << positions[i];
      }
    }
  }
  // A batch of one run alone (read into its buffers without a copy) gives
  // the same answers: the buffers before the file's end, nothing when its
  // read fails and so does its retry.
  const std::int64_t run[] = {700, 800, 900, 1000};
  for (const std::string rule : {"", "read:1:db:EIO;read:1:db:EIO"}) {
    os::SetFaultRules(rule);
    bool ok[4] = {};
    for (auto& b : buffers) std::fill(b.begin(), b.end(), 0xEE);
    file.ReadBuffersAt(pointers.data(), run, 4, 100, ok);
    os::SetFaultRules("");
    for (std::size_t i = 0; i < 4; ++i) {
      const bool expected = rule.empty() && run[i] < 1000;
      EXPECT_EQ(ok[i], expected) << rule << " " << run[i];
      if (expected) {
        EXPECT_EQ(buffers[i][0], run[i] / 100 + 1) << run[i];
        EXPECT_EQ(buffers[i][99], run[i] / 100 + 1) << run[i];
      }
    }
  }
  file.CloseFile();
}

// A long run of buffers is read straight into them (a scattered read of
// its own, beside the batch of the rest): the buffers it reads whole are
// read, those past the end are not, and a read that fails (its retry too)
// fails that run alone.
TEST(DatabaseFile, ALongRunOfBuffersReadsStraightIntoThem) {
  TempDir dir;
  // A run of 24 buffers of 50 bytes from 0 (the last four past the end),
  // then 505 alone.
  std::vector<std::int64_t> positions;
  for (std::int64_t at = 0; at < 1200; at += 50) positions.push_back(at);
  positions.push_back(505);
  ReadFixture f(dir, 10, positions.size(), 50);
  auto& [file, buffers, pointers] = f;
  // The run's read fails once (its retry reads it), twice (it fails), or
  // the batch's read fails.
  const std::string once = "read:1:db:EIO", twice = "read:1:db:EIO;read:1:db:EIO", batch = "read:2:db:EIO";
  for (const std::string& rule : {std::string(), once, twice, batch}) {
    os::SetFaultRules(rule);
    bool ok[25] = {};
    file.ReadBuffersAt(pointers.data(), positions.data(), static_cast<std::int32_t>(positions.size()), 50, ok);
    os::SetFaultRules("");
    for (std::size_t i = 0; i < positions.size(); ++i) {
      const bool expected = positions[i] == 505 ? rule != batch : positions[i] + 50 <= 1000 && rule != twice;
      EXPECT_EQ(ok[i], expected) << rule << " " << positions[i];
      if (expected) {
        EXPECT_EQ(buffers[i][0], positions[i] / 10 + 1) << rule << " " << positions[i];
        EXPECT_EQ(buffers[i][49], (positions[i] + 49) / 10 + 1) << rule << " " << positions[i];
      }
    }
  }
  file.CloseFile();
}

TEST(DatabaseFile, CreateRefusesAFileInUse) {
  TempDir dir;
  storagetest::WriteFileBytes(dir / "db", std::vector<std::uint8_t>(100, 1));
  {
    os::File other(dir / "db", os::Access::Read, os::Share::DenyNone);
    TORVDatabaseFile file;
    EXPECT_EQ(CodeOf([&] { file.CreateAndOpenFile(dir / "db"); }), ORVErCannotCreateFileInCreateAndOpenFile);
    EXPECT_FALSE(file.IsOpened());
  }
  EXPECT_EQ(storagetest::ReadFileBytes(dir / "db").size(), 100u);  // untouched
  TORVDatabaseFile file;
  file.CreateAndOpenFile(dir / "db");
  EXPECT_EQ(file.GetSize(), 0);
  // Exclusive: nobody else may open it now.
  TORVDatabaseFile second;
  EXPECT_EQ(CodeOf([&] { second.OpenFile(dir / "db", amReadOnly, smShareDenyNone); }), ORVErCannotOpenFileErrorCode);
}

TEST(DatabaseFile, NoReopenWhileLocksAreHeld) {
  TempDir dir;
  storagetest::FakeTime time;
  TORVDatabaseFile file;
  file.CreateAndOpenFile(dir / "db");
  EXPECT_TRUE(file.ReopenDatabaseFile());  // the connection works: nothing to do
  ASSERT_TRUE(file.LockByte(10, 1));
  EXPECT_EQ(file.HeldLockCount(), 1);
  EXPECT_TRUE(file.ReopenDatabaseFile());
  EXPECT_EQ(time.clock.SleptMs(), 0);
}

}  // namespace
