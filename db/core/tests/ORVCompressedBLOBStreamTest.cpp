/*
 * Exercises a stream that keeps one BLOB as a chain of separately compressed blocks inside a
 * carrier stream. A case builds the BLOB in memory, takes the descriptor after the last write, and
 * opens a second blob object over the same carrier from that descriptor, since the block count and
 * plain size needed for reopening live there and not in the carrier. Damage is made by editing
 * carrier bytes or descriptor fields between the two steps. The blob object and the test share the
 * carrier and its position, so helpers seek before they read. Opening walks the headers, while
 * block data are decompressed and checked only when read.
 */
#include "db/core/ORVCompressedBLOBStream.h"

#include <gtest/gtest.h>

#include <limits>

#include <cstring>
#include <functional>
#include <memory>
#include <random>

#include "db/core/ORVExcept.h"
#include "db/core/tests/CompressionFixtures.h"
#include "db/core/tests/DbCoreTestSupport.h"

using dbcore_test::CodeOf;
using dbcore_test::DocumentationText;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A memory stream that counts the reads made on it.
class CountingStream : public TMemoryStream {
 public:
  std::int64_t Read(void* buffer, std::int64_t count) override {
    ++reads;
    return TMemoryStream::Read(buffer, count);
  }
  int reads = 0;
};

// A block size of 0 leaves the choice to the blob: zlib mode 6 then reports 1048576. The braces in
// the body zero the block count and plain size, as a BLOB about to be created needs.
TORVBLOBDescriptor NewDescriptor(TORVCompressionAlgorithm a, std::uint8_t mode, std::int64_t start = 0,
                                 std::int32_t blockSize = 0) {
  TORVBLOBDescriptor d{};
  d.BlockSize = blockSize;
  d.StartPosition = start;
  d.CompressionAlgorithm = a;
  d.CompressionMode = mode;
  return d;
}

// Compares the count returned by Read with Size(), so a short read fails the calling test even
// before the bytes are compared. The blob's position is left at its end.
Bytes ReadAll(TORVCompressedBLOBStream& blob) {
  Bytes out(static_cast<std::size_t>(blob.Size()));
  blob.Seek(0, soFromBeginning);
  EXPECT_EQ(blob.Size(), blob.Read(out.data(), blob.Size()));
  return out;
}

// Reads a block header straight from the carrier, bypassing the blob object, to show what was
// really stored. It moves the carrier's position, and headerAt must be the exact start of a
// header.
std::int32_t PlainSizeOf(TStream& s, std::int64_t headerAt) {
  TORVCompressedStreamBlockHeader h;
  s.Seek(headerAt, soFromBeginning);
  s.ReadBuffer(&h, sizeof h);
  return h.UncompressedSize;
}

// The 2500000-byte zlib BLOB of mode 6 the cases below share.
struct ThreeBlocks {
  // The blob in the constructor gets only a pointer to this member, so the written chain outlives
  // that blob and later ones can open it.
  TMemoryStream stream;
  Bytes data = DocumentationText(2500000);
  TORVBLOBDescriptor descriptor;

  ThreeBlocks() {
    TORVCompressedBLOBStream blob(&stream, NewDescriptor(acaZLIB, 6), true, false);
    blob.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
    // Taken after the write, because the block count and the sizes are known only then. 2500000
    // bytes make two full blocks of 1048576 and a last one of 402848.
    descriptor = blob.BLOBDescriptor();
  }
};

}  // namespace

TEST(CompressedBLOBStreamTest, BlocksOfAZlibBlob) {
  ThreeBlocks f;
  // The unary plus hands the macro a promoted copy, so no reference is bound to the descriptor
  // field itself.
  EXPECT_EQ(1048576, +f.descriptor.BlockSize);
  EXPECT_EQ(3, +f.descriptor.NumBlocks);
  EXPECT_EQ(2500000, +f.descriptor.UncompressedSize);
  TORVCompressedBLOBStream blob(&f.stream, f.descriptor, false, false);
  EXPECT_GT(blob.GetCompressionRate(), 50.0);
  EXPECT_EQ(f.data, ReadAll(blob));

  // 10 bytes across the border of blocks 0 and 1.
  Bytes ten(10);
  // Six bytes come from the end of block 0 and four from the start of block 1, so one Read has to
  // join two decompressed blocks.
  blob.Seek(1048570, soFromBeginning);
  EXPECT_EQ(10, blob.Read(ten.data(), 10));
  EXPECT_EQ(0, std::memcmp(ten.data(), f.data.data() + 1048570, 10));

  // Appending rewrites the partial third block, then starts a fourth.
  Bytes more = DocumentationText(700100);
  blob.Seek(0, soFromEnd);
  blob.WriteBuffer(more.data(), 100);
  // The third block held 402848 bytes, so 100 more still fit and no block is added.
  EXPECT_EQ(3, +blob.BLOBDescriptor().NumBlocks);
  std::int64_t third = 0;
  for (int i = 0; i < 2; ++i) {
    TORVCompressedStreamBlockHeader h;
    f.stream.Seek(third, soFromBeginning);
    f.stream.ReadBuffer(&h, sizeof h);
    // OffsetToNextHeader counts from the start of its own header, so two hops from position 0 add
    // up to the third header's position.
    third += h.OffsetToNextHeader;
  }
  EXPECT_EQ(402948, PlainSizeOf(f.stream, third));
  // The header reads above moved the carrier's position, yet this append continues at the right
  // place without a Seek, so the blob must track its own position. The third block takes 645628
  // bytes to become full, and the remaining 54372 form the fourth.
  blob.WriteBuffer(more.data() + 100, 700000);
  EXPECT_EQ(4, +blob.BLOBDescriptor().NumBlocks);
  // The rewritten block starts where the partial one did, so the position found earlier still
  // holds.
  EXPECT_EQ(1048576, PlainSizeOf(f.stream, third));
  f.data.insert(f.data.end(), more.begin(), more.end());
  TORVCompressedBLOBStream reopened(&f.stream, blob.BLOBDescriptor(), false, false);
  EXPECT_EQ(3200100, reopened.Size());
  EXPECT_EQ(f.data, ReadAll(reopened));
}

TEST(CompressedBLOBStreamTest, FlippedByteFailsOnlyItsBlock) {
  ThreeBlocks f;
  TORVCompressedStreamBlockHeader h0;
  f.stream.Seek(0, soFromBeginning);
  f.stream.ReadBuffer(&h0, sizeof h0);
  // The three offsets damage the start, the middle and the tail of the compressed data. Each gets
  // a fresh copy, so the flips don't add up.
  for (std::int64_t offset : {std::int64_t{2}, std::int64_t{500}, std::int64_t{h0.CompressedSize - 3}}) {
    TMemoryStream copy;
    copy.CopyFrom(f.stream, 0);
    copy.Memory()[h0.OffsetToNextHeader + 20 + offset] ^= 0x01;  // inside block 1's data
    TORVCompressedBLOBStream blob(&copy, f.descriptor, false, false);
    Bytes buf(100);
    // Positions 10 and 2400000 lie in blocks 0 and 2. They must stay readable, which also shows
    // that opening doesn't decompress block 1.
    blob.Seek(10, soFromBeginning);
    EXPECT_EQ(100, blob.Read(buf.data(), 100));
    blob.Seek(2400000, soFromBeginning);
    EXPECT_EQ(100, blob.Read(buf.data(), 100));
    blob.Seek(1048576 + 10, soFromBeginning);
    int code = CodeOf([&] { blob.Read(buf.data(), 100); });
    // Which check trips first depends on where the flip lands: the decompressor may reject the
    // data, or it may deliver wrong bytes that the CRC then catches.
    EXPECT_TRUE(code == ORVErDecompressBufferFailed || code == ORVErBlockChecksumMismatch) << code;
  }
}

// A block whose data decompress but whose stored CRC is wrong is refused by
// the CRC comparison itself (10089), and only that block.
TEST(CompressedBLOBStreamTest, WrongCrcOverGoodDataFailsItsBlock) {
  ThreeBlocks f;
  TORVCompressedStreamBlockHeader h0;
  f.stream.Seek(0, soFromBeginning);
  f.stream.ReadBuffer(&h0, sizeof h0);
  // Only the stored checksum changes, 8 bytes into the header. The data still decompress, so the
  // CRC comparison is the one check that can refuse the block.
  f.stream.Memory()[h0.OffsetToNextHeader + 8] ^= 0x01;  // block 1's Crc32
  TORVCompressedBLOBStream blob(&f.stream, f.descriptor, false, false);
  Bytes buf(100);
  blob.Seek(10, soFromBeginning);
  EXPECT_EQ(100, blob.Read(buf.data(), 100));
  blob.Seek(1048576 + 10, soFromBeginning);
  EXPECT_EQ(ORVErBlockChecksumMismatch, CodeOf([&] { blob.Read(buf.data(), 100); }));
  // Reading block 2 after the failure shows that the exception leaves the blob usable.
  blob.Seek(2400000, soFromBeginning);
  EXPECT_EQ(100, blob.Read(buf.data(), 100));
}

TEST(CompressedBLOBStreamTest, ShortChainAndRepair) {
  ThreeBlocks f;
  TORVBLOBDescriptor five = f.descriptor;
  five.NumBlocks = 5;
  // The descriptor claims five blocks but the carrier ends after three. Without repair the
  // constructor itself throws, before any read.
  EXPECT_EQ(ORVErStreamSizeTooSmallForHeaders,
            CodeOf([&] { TORVCompressedBLOBStream(&f.stream, five, false, false); }));
  // With the last argument true the constructor lowers the block count and plain size to what the
  // chain really holds, instead of throwing.
  TORVCompressedBLOBStream repaired(&f.stream, five, false, true);
  EXPECT_EQ(3, +repaired.BLOBDescriptor().NumBlocks);
  EXPECT_EQ(2500000, repaired.Size());
  EXPECT_EQ(f.data, ReadAll(repaired));
  // A chain whose last block lost its data: repair keeps the blocks before it.
  f.stream.SetSize(f.stream.Size() - 10);
  EXPECT_EQ(ORVErStreamSizeTooSmallForHeaders,
            CodeOf([&] { TORVCompressedBLOBStream(&f.stream, f.descriptor, false, false); }));
  TORVCompressedBLOBStream cut(&f.stream, f.descriptor, false, true);
  EXPECT_EQ(2, +cut.BLOBDescriptor().NumBlocks);
  EXPECT_EQ(Bytes(f.data.begin(), f.data.begin() + 2097152), ReadAll(cut));
}

// Headers from the file are checked before anything is read or allocated.
TEST(CompressedBLOBStreamTest, FuzzedHeaders) {
  ThreeBlocks f;
  TORVCompressedStreamBlockHeader h0;
  f.stream.Seek(0, soFromBeginning);
  f.stream.ReadBuffer(&h0, sizeof h0);
  std::int64_t second = h0.OffsetToNextHeader;
  struct Case {
    const char* what;
    // Position of the header to damage. The value 2 * second is only a marker for the third
    // header, whose true position is worked out in the loop.
    std::int64_t at;
    std::function<void(TORVCompressedStreamBlockHeader&)> change;
    int code;
  } cases[] = {
      {"compressed size past the stream", 0, [](auto& h) { h.CompressedSize = 0x7FFFFFF0; },
       ORVErStreamSizeTooSmallForHeaders},
      {"negative compressed size", 0, [](auto& h) { h.CompressedSize = -5; }, ORVErStreamSizeTooSmallForHeaders},
      {"next offset not after the data", 0, [](auto& h) { h.OffsetToNextHeader += 1; },
       ORVErStreamSizeTooSmallForHeaders},
      {"plain size above the block size", 0, [](auto& h) { h.UncompressedSize = 1048577; },
       ORVErUncompressedSizeMismatch},
      {"short block before the last", second, [](auto& h) { h.UncompressedSize = 1000; },
       ORVErUncompressedSizeMismatch},
      {"empty last block", 2 * second, [](auto& h) { h.UncompressedSize = 0; }, ORVErUncompressedSizeMismatch},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps one damaged header from causing the next case's error.
    TMemoryStream copy;
    copy.CopyFrom(f.stream, 0);
    TORVCompressedStreamBlockHeader h;
    std::memcpy(&h, copy.Memory() + c.at, sizeof h);
    if (c.at == 2 * second) {  // the third header's position follows from the second
      TORVCompressedStreamBlockHeader h1;
      std::memcpy(&h1, copy.Memory() + second, sizeof h1);
      std::memcpy(&h, copy.Memory() + second + h1.OffsetToNextHeader, sizeof h);
      c.change(h);
      std::memcpy(copy.Memory() + second + h1.OffsetToNextHeader, &h, sizeof h);
    } else {
      c.change(h);
      std::memcpy(copy.Memory() + c.at, &h, sizeof h);
    }
    EXPECT_EQ(c.code, CodeOf([&] { TORVCompressedBLOBStream(&copy, f.descriptor, false, false); })) << c.what;
  }
  TORVBLOBDescriptor noBlockSize = f.descriptor;
  // Zero is accepted when a BLOB is created, but an existing chain can't be checked against it, so
  // opening fails.
  noBlockSize.BlockSize = 0;
  EXPECT_EQ(ORVErUncompressedSizeMismatch,
            CodeOf([&] { TORVCompressedBLOBStream(&f.stream, noBlockSize, false, false); }));
  TORVBLOBDescriptor farStart = f.descriptor;
  farStart.StartPosition = -1;
  EXPECT_EQ(ORVErCannotSetStreamPositionInCreate,
            CodeOf([&] { TORVCompressedBLOBStream(&f.stream, farStart, false, false); }));
}

TEST(CompressedBLOBStreamTest, SetSizeCutsTheChain) {
  ThreeBlocks f;
  std::int64_t streamSize = f.stream.Size();
  {
    // Works on a copy, because the second half of the test needs the full chain in f.stream.
    TMemoryStream copy;
    copy.CopyFrom(f.stream, 0);
    TORVCompressedBLOBStream blob(&copy, f.descriptor, false, false);
    blob.SetSize(2500000);  // the same size: nothing happens
    EXPECT_EQ(streamSize, copy.Size());
    // The new end falls exactly on a block border, so changing the descriptor is enough and the
    // dropped blocks' bytes stay in the carrier.
    blob.SetSize(1048576);
    EXPECT_EQ(1, +blob.BLOBDescriptor().NumBlocks);
    EXPECT_EQ(1048576, +blob.BLOBDescriptor().UncompressedSize);
    EXPECT_EQ(streamSize, copy.Size());  // nothing rewritten
    EXPECT_EQ(Bytes(f.data.begin(), f.data.begin() + 1048576), ReadAll(blob));
  }
  TORVCompressedBLOBStream blob(&f.stream, f.descriptor, false, false);
  blob.Seek(2000000, soFromBeginning);
  // One byte past the border forces block 1 to be decompressed, cut to a single byte and written
  // again. The position, 2000000 before, is pulled back to the new end.
  blob.SetSize(1048577);
  EXPECT_EQ(1048577, blob.Position());
  EXPECT_EQ(2, +blob.BLOBDescriptor().NumBlocks);
  TORVCompressedStreamBlockHeader h0;
  f.stream.Seek(0, soFromBeginning);
  f.stream.ReadBuffer(&h0, sizeof h0);
  EXPECT_EQ(1, PlainSizeOf(f.stream, h0.OffsetToNextHeader));
  TORVCompressedStreamBlockHeader h1;
  f.stream.Seek(h0.OffsetToNextHeader, soFromBeginning);
  f.stream.ReadBuffer(&h1, sizeof h1);
  // After a rewrite the carrier is cut right behind the last block, so the two offsets add up to
  // its whole size.
  EXPECT_EQ(h0.OffsetToNextHeader + h1.OffsetToNextHeader, f.stream.Size());
  TORVCompressedBLOBStream reopened(&f.stream, blob.BLOBDescriptor(), false, false);
  EXPECT_EQ(Bytes(f.data.begin(), f.data.begin() + 1048577), ReadAll(reopened));
}

TEST(CompressedBLOBStreamTest, UncompressedBlob) {
  TMemoryStream stream;
  // The 100 is the start position, not a block size. The carrier is empty, so writing ten bytes
  // there makes it 110 long.
  TORVCompressedBLOBStream blob(&stream, NewDescriptor(acaNone, 0, 100), true, false);
  blob.WriteBuffer("0123456789", 10);
  EXPECT_EQ(110, stream.Size());
  EXPECT_EQ(10, blob.Size());
  stream.Seek(0, soFromEnd);
  stream.WriteBuffer("other data", 10);  // something else after the BLOB
  char buf[32] = {};
  // Blob positions are relative to the start position: 4 here is carrier position 104. Ten bytes
  // less four leave six, and the zeroed buffer ends the text for the string comparison.
  blob.Seek(4, soFromBeginning);
  EXPECT_EQ(6, blob.Read(buf, sizeof buf));  // reads stop at the BLOB's end
  EXPECT_STREQ("456789", buf);
  TORVBLOBDescriptor d = blob.BLOBDescriptor();
  // The BLOB would end at 100 + 50 = 150, but the carrier holds only 120 bytes.
  d.UncompressedSize = 50;
  EXPECT_EQ(ORVErStreamSizeTooSmallForBLOB, CodeOf([&] { TORVCompressedBLOBStream(&stream, d, false, false); }));
  // The end the message names is past any 64-bit position.
  d.UncompressedSize = std::numeric_limits<std::int64_t>::max();
  // Start plus size now exceeds the 64-bit range, so the bounds check must refuse the descriptor
  // without relying on a wrapped sum.
  d.StartPosition = 1;
  EXPECT_EQ(ORVErStreamSizeTooSmallForBLOB, CodeOf([&] { TORVCompressedBLOBStream(&stream, d, false, false); }));
}

// Small reads of one block decompress it once; a write drops the copy.
TEST(CompressedBLOBStreamTest, LastBlockIsKept) {
  CountingStream stream;
  Bytes data = DocumentationText(BlockSizeForMax + 5000);
  TORVBLOBDescriptor d;
  {
    TORVCompressedBLOBStream blob(&stream, NewDescriptor(acaZLIB, 9), true, false);
    blob.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
    d = blob.BLOBDescriptor();
  }
  TORVCompressedBLOBStream blob(&stream, d, false, false);
  // Discards the reads made while writing and opening, so only those caused by reading data are
  // counted.
  stream.reads = 0;
  Bytes piece(4096);
  // No Seek comes first: a newly opened blob starts at position 0, and each Read continues where
  // the last one stopped.
  for (std::int64_t at = 0; at < BlockSizeForMax; at += 4096) blob.Read(piece.data(), 4096);
  EXPECT_EQ(1, stream.reads);  // 384 reads, one block decompressed
  EXPECT_EQ(0, std::memcmp(piece.data(), data.data() + BlockSizeForMax - 4096, 4096));
  blob.Seek(0, soFromEnd);
  blob.WriteBuffer("tail", 4);
  data.insert(data.end(), {'t', 'a', 'i', 'l'});
  // The second block held 5000 bytes and now has the four appended ones too. A stale decompressed
  // copy would lack the tail.
  blob.Seek(BlockSizeForMax, soFromBeginning);
  Bytes rest(5004);
  EXPECT_EQ(5004, blob.Read(rest.data(), 5004));
  EXPECT_EQ(Bytes(data.begin() + BlockSizeForMax, data.end()), rest);
}

// Random appends, seeks, reads and size changes against a byte vector, for
// each algorithm, with small blocks; the chain then reopens from its
// descriptor with the same bytes.
TEST(CompressedBLOBStreamTest, AgainstByteVector) {
  Bytes text = DocumentationText(50000);
  for (auto a : {acaNone, acaZLIB, acaBZIP, acaPPM}) {
    // A fixed seed for each algorithm makes a failing step repeatable.
    std::mt19937 gen(static_cast<unsigned>(a) + 1);
    TMemoryStream stream;
    stream.WriteBuffer("prefix", 6);
    // The BLOB starts behind the 6-byte prefix, so mixing up carrier and blob positions shows.
    // With 1000-byte blocks, appends of up to 2500 bytes often cross borders.
    TORVCompressedBLOBStream blob(&stream, NewDescriptor(a, a == acaPPM ? 1 : 5, 6, 1000), true, false);
    Bytes model;
    std::int64_t pos = 0;
    for (int step = 0; step < 150; ++step) {
      switch (gen() % 5) {
        case 0:
        case 1: {  // append at or past the end
          std::size_t n = gen() % 2500 + 1;
          std::size_t gap = gen() % 4 == 0 ? gen() % 1500 : 0;
          std::size_t from = gen() % (text.size() - n);
          pos = static_cast<std::int64_t>(model.size() + gap);
          blob.Seek(pos, soFromBeginning);
          // resize fills the gap with zeros, which sets the rule that bytes skipped by seeking
          // past the end read as zero.
          model.resize(model.size() + gap);
          model.insert(model.end(), text.begin() + from, text.begin() + from + n);
          ASSERT_EQ(static_cast<std::int64_t>(n), blob.Write(text.data() + from, n));
          pos += n;
          break;
        }
        case 2: {  // read somewhere
          // The position may lie up to 9 bytes past the end. The clamp below then turns the
          // negative remainder into an expected count of 0.
          pos = model.empty() ? 0 : gen() % (model.size() + 10);
          std::size_t n = gen() % 3000;
          blob.Seek(pos, soFromBeginning);
          Bytes got(n);
          std::int64_t r = blob.Read(got.data(), n);
          std::int64_t expect = std::clamp<std::int64_t>(static_cast<std::int64_t>(model.size()) - pos, 0, n);
          ASSERT_EQ(expect, r);
          if (r > 0) {
            ASSERT_EQ(0, std::memcmp(got.data(), model.data() + pos, r));
          }
          pos += r;
          break;
        }
        case 3: {  // a write inside the BLOB writes nothing
          if (model.empty()) break;
          blob.Seek(gen() % model.size(), soFromBeginning);
          // An uncompressed BLOB can be overwritten in place, while a compressed one accepts
          // writes only at or past its end and returns 0.
          ASSERT_EQ(a == acaNone ? 1 : 0, blob.Write("x", 1) > 0 ? 1 : 0);
          if (a == acaNone) {
            // The position already stands behind the written byte, hence the minus one.
            model[blob.Position() - 1] = 'x';
          }
          break;
        }
        default: {  // grow or cut
          std::size_t size = gen() % (model.size() + 3000);
          blob.SetSize(static_cast<std::int64_t>(size));
          // Mirrors SetSize: growth appends zeros, and a cut drops the tail.
          model.resize(size);
          break;
        }
      }
      ASSERT_EQ(static_cast<std::int64_t>(model.size()), blob.Size()) << "step " << step;
    }
    TORVCompressedBLOBStream reopened(&stream, blob.BLOBDescriptor(), false, false);
    EXPECT_EQ(model, ReadAll(reopened)) << ORVCompressionAlgorithmNames[a];
  }
}
