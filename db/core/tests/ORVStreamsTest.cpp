/*
 * Exercises the memory, temporary and file streams through their shared TStream calls. One group
 * of tests checks fixed cases with exact sizes, positions and error codes. Another drives the
 * memory and temporary streams with random operations and compares each step with a plain byte
 * vector. Helpers supply repeatable test bytes and read a whole stream back without moving its
 * position, so contents can be checked in the middle of a sequence.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

#include "db/core/ORVCompressionStreams.h"
#include "db/core/ORVExcept.h"
#include "db/core/ORVMemory.h"
#include "db/core/tests/DbCoreTestSupport.h"
#include "platform/testing/TestSupport.h"

namespace {

using dbcore_test::CodeOf;

// Restores the caller's position after reading from 0, because several tests check Position()
// after calling this. An empty stream skips the read and gives an empty vector.
std::vector<std::uint8_t> Content(TStream& s) {
  std::int64_t at = s.Position();
  std::vector<std::uint8_t> out(static_cast<size_t>(s.Size()));
  s.SetPosition(0);
  if (!out.empty()) s.ReadBuffer(out.data(), static_cast<std::int64_t>(out.size()));
  s.SetPosition(at);
  return out;
}

// Values step by 7 modulo 256, so the pattern repeats only after 256 bytes and a copy shifted by a
// few bytes compares unequal.
std::vector<std::uint8_t> Bytes(int n, int seed = 1) {
  std::vector<std::uint8_t> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<std::uint8_t>(i * 7 + seed);
  return v;
}

TEST(ORVStreamsTest, MemoryStreamCapacityAndGap) {
  TORVMemoryStream s;
  auto data = Bytes(10);
  EXPECT_EQ(s.Write(data.data(), 10), 10);
  EXPECT_EQ(s.Size(), 10);
  EXPECT_EQ(s.AllocatedBufferSize(), 10);
  EXPECT_EQ(s.Write(data.data(), 1), 1);
  EXPECT_EQ(s.Size(), 11);
  // The first write allocated exactly 10 bytes. The eleventh byte does not fit, and the buffer
  // grows to 22, twice the new size.
  EXPECT_EQ(s.AllocatedBufferSize(), 22);

  // Shrink, then grow inside the capacity: the old bytes must not come back.
  s.SetSize(4);
  s.SetSize(11);
  auto back = Content(s);
  EXPECT_EQ(std::vector<std::uint8_t>(back.begin() + 4, back.end()), std::vector<std::uint8_t>(7, 0));

  s.SetSize(4);
  // Seeking past the end is allowed and does not change the size: a read there gives 0 bytes, and
  // a write of 3 at 100 makes the size 103 with bytes 4 to 99 zero.
  EXPECT_EQ(s.Seek(100, soFromBeginning), 100);
  std::uint8_t byte;
  EXPECT_EQ(s.Read(&byte, 1), 0);
  EXPECT_EQ(s.Write(data.data(), 3), 3);
  EXPECT_EQ(s.Size(), 103);
  back = Content(s);
  for (int i = 4; i < 100; ++i) ASSERT_EQ(back[static_cast<size_t>(i)], 0) << i;
}

TEST(ORVStreamsTest, MemoryStreamTakesOverABlock) {
  auto* block = static_cast<std::uint8_t*>(MemoryManager->GetMem(5));
  std::memcpy(block, "hello", 5);
  // No length is passed: the stream must find the 5 itself, so the block has to come from
  // MemoryManager. The test does not free it, since the stream now owns it.
  TORVMemoryStream s(block);
  EXPECT_EQ(s.Size(), 5);
  char text[6] = {};
  EXPECT_EQ(s.Read(text, 10), 5);
  EXPECT_STREQ(text, "hello");
  TORVMemoryStream reserved(nullptr, 64);
  EXPECT_EQ(reserved.Size(), 0);
  EXPECT_EQ(reserved.AllocatedBufferSize(), 64);
}

// Random writes, seeks, reads and size changes against a byte-vector model.
void RunAgainstModel(TStream& s, unsigned seed, int steps) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> model;
  std::int64_t pos = 0;
  for (int step = 0; step < steps; ++step) {
    int op = static_cast<int>(rng() % 4);
    std::int64_t size = static_cast<std::int64_t>(model.size());
    if (op == 0) {
      int n = static_cast<int>(rng() % 300) + 1;
      auto data = Bytes(n, static_cast<int>(rng()));
      ASSERT_EQ(s.Write(data.data(), n), n);
      // A write beyond the end first fills the gap with zeros: with size 100, position 120 and n
      // 10, the model grows to 130 and bytes 100 to 119 are 0.
      if (pos + n > size) model.resize(static_cast<size_t>(pos + n), 0);
      std::copy(data.begin(), data.end(), model.begin() + pos);
      pos += n;
    } else if (op == 1) {
      // Reaches up to 49 bytes past the end, and the added 50 also keeps the divisor above zero
      // for an empty stream.
      pos = static_cast<std::int64_t>(rng() % static_cast<unsigned>(size + 50));
      ASSERT_EQ(s.Seek(pos, soFromBeginning), pos);
    } else if (op == 2) {
      int n = static_cast<int>(rng() % 200);
      std::vector<std::uint8_t> got(static_cast<size_t>(n) + 1);
      // After a seek past the end, size - pos is negative, so the expected count is clamped to 0.
      std::int64_t expect = std::max<std::int64_t>(0, std::min<std::int64_t>(n, size - pos));
      ASSERT_EQ(s.Read(got.data(), n), expect);
      ASSERT_TRUE(std::equal(got.begin(), got.begin() + expect, model.begin() + std::min(pos, size)));
      pos += expect;
    } else {
      std::int64_t newSize = static_cast<std::int64_t>(rng() % static_cast<unsigned>(size + 100));
      s.SetSize(newSize);
      model.resize(static_cast<size_t>(newSize), 0);
      // Shrinking pulls the position back to the new end; growing leaves it where it was.
      pos = std::min(pos, newSize);
    }
    ASSERT_EQ(s.Size(), static_cast<std::int64_t>(model.size())) << step;
    ASSERT_EQ(s.Position(), pos) << step;
  }
  ASSERT_EQ(Content(s), model);
}

TEST(ORVStreamsTest, MemoryAndTemporaryStreamsFollowAByteModel) {
  for (unsigned seed = 1; seed <= 5; ++seed) {
    TORVMemoryStream memory;
    RunAgainstModel(memory, seed, 400);
    TORVTemporaryStream temp;
    // Low enough that writes of up to 300 bytes soon pass it, so the same sequence covers both the
    // memory and the file stage.
    temp.SetMemoryLimit(700);
    RunAgainstModel(temp, seed, 400);
    EXPECT_FALSE(temp.InMemory());
  }
}

TEST(ORVStreamsTest, TemporaryStreamSpillsOnceIntoAnUnlinkedFile) {
  TORVTemporaryStream s;
  std::vector<std::uint8_t> data = Bytes(DefaultTemporaryLimit);
  s.WriteBuffer(data.data(), DefaultTemporaryLimit);
  EXPECT_TRUE(s.InMemory());
  s.Seek(10, soFromBeginning);
  s.WriteBuffer("x", 1);  // overwriting never spills
  EXPECT_TRUE(s.InMemory());
  // The overwrite left the position at 11, so without this seek the next byte would also be an
  // overwrite and nothing would spill.
  s.Seek(0, soFromEnd);
  s.WriteBuffer("y", 1);
  EXPECT_FALSE(s.InMemory());
  EXPECT_EQ(s.Position(), DefaultTemporaryLimit + 1);
  data[10] = 'x';
  data.push_back('y');
  EXPECT_EQ(Content(s), data);
  const std::string& name = s.FileName();
  EXPECT_NE(name.find("/ORV"), std::string::npos);
  struct stat st;
  EXPECT_NE(::stat(name.c_str(), &st), 0) << "the temporary file keeps its name";

  TORVTemporaryStream kept(true);
  kept.SetMemoryLimit(10);
  kept.WriteBuffer(data.data(), 1000);
  EXPECT_TRUE(kept.InMemory());
}

TEST(ORVStreamsTest, CopiesKeepPositionsAndReportProgress) {
  TORVMemoryStream source;
  auto data = Bytes(300);
  source.WriteBuffer(data.data(), 300);
  source.SetPosition(7);

  TORVMemoryStream target;
  target.WriteBuffer("abc", 3);
  target.SetPosition(1);
  // Smaller than the 5 bytes copied below, so the copy cannot finish in one block.
  target.SetBlockSize(4);
  std::vector<double> progress;
  target.SetOnProgress([&](TObject*, double p) { progress.push_back(p); });
  target.LoadFromStreamWithPosition(source, 10, 5);
  EXPECT_EQ(Content(target), std::vector<std::uint8_t>(data.begin() + 10, data.begin() + 15));
  EXPECT_EQ(target.Position(), 1);
  EXPECT_EQ(source.Position(), 7);
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), 100);

  TORVMemoryStream copy;
  copy.WriteBuffer("zz", 2);
  // The whole source is copied although its position is 7: 2 + 300 = 302 bytes.
  source.SaveToStream(copy);
  EXPECT_EQ(copy.Size(), 302);
  EXPECT_EQ(copy.Position(), 2);
  EXPECT_EQ(source.Position(), 7);

  source.SetBlockSize(0);
  EXPECT_EQ(CodeOf([&] { source.SaveToStream(copy); }), ORVErStreamBlockSizeInSaveToStream);
  EXPECT_EQ(CodeOf([&] { source.LoadFromStream(copy); }), ORVErStreamBlockSizeInLoadFromStreamWithPosition);
}

TEST(ORVStreamsTest, FilesRoundTripAndReportTheirNames) {
  kv58test::TempDir scratch;
  const std::string& dir = scratch.Path();
  std::string name = dir + "/orv_stream_test.bin";
  TORVMemoryStream s;
  auto data = Bytes(250000);
  s.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
  s.SaveToFile(name);
  TORVMemoryStream back;
  back.LoadFromFile(name);
  EXPECT_EQ(Content(back), data);
  std::remove(name.c_str());

  try {
    s.SaveToFile(dir + "/missing-folder/x.bin");
    FAIL();
  } catch (const EORVException& e) {
    EXPECT_EQ(e.NativeError, ORVErCannotCreateFileInTORVFileStream);
    EXPECT_NE(e.Message().find("missing-folder/x.bin"), std::string::npos);
  }
  EXPECT_EQ(CodeOf([&] { back.LoadFromFile(dir + "/missing.bin"); }), ORVErCannotOpenFile);

  TORVFileStream f(name, false, ORVModeCreate);
  f.WriteBuffer("abcdef", 6);
  f.SetSize(3);
  // The position was 6 after the write and is cut back to the new end.
  EXPECT_EQ(f.Position(), 3);
  EXPECT_EQ(f.Size(), 3);
  std::remove(name.c_str());
}

TEST(ORVStreamsTest, CheckedTransfersRaiseTheCallersCode) {
  TORVMemoryStream s;
  s.WriteBuffer("abcd", 4);
  s.SetPosition(1);
  char buf[8];
  try {
    LoadDataFromStream(buf, 5, s, 12345);
    FAIL();
  } catch (const EORVException& e) {
    EXPECT_EQ(e.NativeError, 12345);
    // From position 1 of 4 only 3 of the 5 bytes can be read; the message gives the position
    // before the read.
    EXPECT_EQ(e.Message(),
              "Cannot read from stream. Position = 1, Stream size = 4, Block size = 5, Bytes Read = 3 - Native "
              "error: 12345");
  }
  // The failed read left the position at the end, so these two bytes extend the stream from 4 to
  // 6.
  SaveDataToStream("xy", 2, s, 1);
  EXPECT_EQ(s.Size(), 6);
  SetStreamPosition(s, 2, 1);
  EXPECT_EQ(s.Position(), 2);
  EXPECT_EQ(CodeOf([&] { SetStreamPosition(s, -1, 777); }), 777);
}

}  // namespace
