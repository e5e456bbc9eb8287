/*
 * Checks in-memory streams: moving the position, reading and writing at it, copying between
 * streams, and the errors for incomplete transfers. Read and Write return how many bytes they
 * moved, while ReadBuffer and WriteBuffer raise when the count falls short. ShortStream caps the
 * two primitives to provoke that shortfall. Each stream has one position that its calls share, so
 * the steps in a test depend on their order.
 */
#include "platform/rtl/Stream.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/rtl/Exceptions.h"

namespace {

// A stream that moves at most `limit` bytes per call, as a pipe or a
// failing device does.
class ShortStream : public TMemoryStream {
 public:
  std::int64_t limit = 3;
  std::int64_t Read(void* buffer, std::int64_t count) override {
    return TMemoryStream::Read(buffer, std::min(count, limit));
  }
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    return TMemoryStream::Write(buffer, std::min(count, limit));
  }
};

TEST(Stream, MemoryStreamSeekReadWrite) {
  TMemoryStream m;
  m.WriteBuffer("0123456789", 10);
  EXPECT_EQ(m.Size(), 10);
  EXPECT_EQ(m.Position(), 10);
  // Ten bytes less 4 from the end is position 6, so the read of 8 finds only 4 bytes and the next
  // one finds none.
  EXPECT_EQ(m.Seek(-4, soFromEnd), 6);
  char buf[8] = {};
  EXPECT_EQ(m.Read(buf, 8), 4);
  EXPECT_EQ(std::string(buf, 4), "6789");
  EXPECT_EQ(m.Read(buf, 8), 0);
  EXPECT_EQ(m.Seek(-2, soFromCurrent), 8);
  // Past the end: reads nothing; a write fills the gap with zeros.
  m.SetPosition(100);
  EXPECT_EQ(m.Read(buf, 1), 0);
  m.WriteBuffer("x", 1);
  EXPECT_EQ(m.Size(), 101);
  EXPECT_EQ(m.Memory()[50], 0);
  EXPECT_THROW(m.Seek(-1, soFromBeginning), EInOutError);
  // Shrinking below the position (101 here) pulls it back to the new end.
  m.SetSize(5);
  EXPECT_EQ(m.Position(), 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Memory()), 5), "01234");
  m.Clear();
  EXPECT_EQ(m.Size(), 0);
}

TEST(Stream, ShortTransfersRaise) {
  TMemoryStream m;
  m.WriteBuffer("abc", 3);
  m.SetPosition(1);
  char buf[4];
  EXPECT_THROW(m.ReadBuffer(buf, 3), EReadError);
  ShortStream s;
  EXPECT_THROW(s.WriteBuffer("abcdef", 6), EWriteError);
  s.limit = 100;
  // The failed write has already stored its first 3 bytes, so the stream is emptied before the
  // next attempt.
  s.SetSize(0);
  s.WriteBuffer("abcdef", 6);
  s.SetPosition(0);
  s.limit = 2;
  EXPECT_THROW(s.ReadBuffer(buf, 4), EReadError);
  m.ReadBuffer(buf, 0);  // nothing asked, nothing moved: no error
}

TEST(Stream, CopyLoadSave) {
  TStringStream source("hello world");
  TMemoryStream target;
  source.SetPosition(6);
  EXPECT_EQ(target.CopyFrom(source, 5), 5);
  EXPECT_EQ(target.CopyFrom(source, 0), 11);  // 0: all of it from the start
  TStringStream out;
  target.SaveToStream(out);
  EXPECT_EQ(out.DataString(), "worldhello world");
  source.SetPosition(0);
  // The source holds 11 bytes, so asking for 12 raises instead of copying a shorter piece.
  EXPECT_THROW(target.CopyFrom(source, 12), EReadError);
  TMemoryStream loaded;
  loaded.LoadFromStream(out);
  EXPECT_EQ(loaded.Size(), 16);
  TBytesStream bytes({1, 2, 3});
  EXPECT_EQ(bytes.Size(), 3);
  bytes.SetPosition(3);
  bytes.WriteBuffer("\x04", 1);
  EXPECT_EQ(bytes.Bytes(), (std::vector<std::uint8_t>{1, 2, 3, 4}));
  // From position 5 only 11 bytes remain; ReadString returns those and does not raise as
  // ReadBuffer would.
  out.SetPosition(5);
  EXPECT_EQ(out.ReadString(100), "hello world");
}

}  // namespace
