/*
 * Maps positions in the plain bytes to blocks of a compressed chain. The constructor walks the
 * chain once and keeps every accepted header with its position in FHeaders, so later calls reach a
 * block by index. Reads unpack and check one block at a time into FCache; appends and cuts
 * compress blocks and update FHeaders along with the stream. FCachedBlock must be cleared before
 * the cached bytes or their block change. Calls that change the size finish in Changed, which
 * brings the descriptor up to date for the caller to store. With acaNone the calls go directly to
 * the underlying stream.
 */
#include "db/core/ORVCompressedBLOBStream.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "db/core/ORVExcept.h"

// Block headers go to the stream as their packed in-memory bytes, which are
// the little-endian layout only on a little-endian machine.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr std::int64_t kHeaderSize = sizeof(TORVCompressedStreamBlockHeader);
constexpr const char* kPositionText = "Cannot set stream position to %d. Position = %d, Size = %d";
constexpr const char* kTooSmallText = "Stream size = %d too small. Should be at least = %d";
constexpr const char* kUncompSizeText = "Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d";
constexpr const char* kStreamSizeText = "Invalid stream size = %d. Should be = %d";
constexpr const char* kWriteText =
    "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d";

}  // namespace

// Modes above 9 are not rejected; they get the largest size as well.
std::int32_t BLOBBlockSizeForMode(std::uint8_t mode) {
  if (mode == 0) return DefaultBLOBBlockSize;
  if (mode <= 3) return BlockSizeForFastest;
  if (mode <= 6) return BlockSizeForNormal;
  return BlockSizeForMax;
}

TORVCompressedBLOBStream::TORVCompressedBLOBStream(TStream* stream, const TORVBLOBDescriptor& descriptor,
                                                   bool toCreate, bool toRepair)
    : FRepair(toRepair), FCompressedStream(stream), FBLOBDescriptor(descriptor) {
  FCompressionAlgorithm = static_cast<TORVCompressionAlgorithm>(descriptor.CompressionAlgorithm);
  FCompressionMode = descriptor.CompressionMode;
  // Checked before the stream is touched. The two sizes in the message are 0 because no buffer is
  // involved yet.
  if (FCompressionAlgorithm > acaPPM)
    throw EORVException(ORVErDecompressBufferFailed,
                        "Decompress buffer failed. CompAlg = %d, InSize = %d, OutSize = %d",
                        {descriptor.CompressionAlgorithm, 0, 0});
  // LoadHeaders expects the stream to stand at the first header and throws if it does not.
  SetStreamPosition(*stream, descriptor.StartPosition, ORVErCannotSetStreamPositionInCreate);
  FChainBlockSize = descriptor.BlockSize;
  FStartPosition = descriptor.StartPosition;
  if (FCompressionAlgorithm != acaNone) {
    // A descriptor without a block size (new, or one that never got a
    // block) takes the mode's.
    if (FChainBlockSize <= 0 && (toCreate || descriptor.NumBlocks <= 0))
      FChainBlockSize = BLOBBlockSizeForMode(FCompressionMode);
    // With a count of 0 LoadHeaders reads nothing, so whatever lies at StartPosition is ignored
    // for a new BLOB.
    if (toCreate) FBLOBDescriptor.NumBlocks = 0;
    // The chosen size must go into the descriptor: later opens divide positions by it and would
    // find the wrong blocks with another value.
    FBLOBDescriptor.BlockSize = FChainBlockSize;
    LoadHeaders();
  } else if (!toCreate) {
    // A negative stored size counts as 0. The unary plus makes a copy, since std::max takes
    // references and a packed field cannot be bound to one.
    FUncompressedSize = FCompressedSize = std::max<std::int64_t>(+descriptor.UncompressedSize, 0);
    std::int64_t size = stream->Size();
    // Written as a subtraction because FStartPosition + FUncompressedSize could overflow with a
    // damaged descriptor.
    if (!toRepair && size - FStartPosition < FUncompressedSize)
      throw EORVException(ORVErStreamSizeTooSmallForBLOB, kTooSmallText,
                          {size, FUncompressedSize > std::numeric_limits<std::int64_t>::max() - FStartPosition
                                     ? std::numeric_limits<std::int64_t>::max()
                                     : FStartPosition + FUncompressedSize});
    // Repair keeps what is there: a stream of 100 bytes, a start of 40 and a claimed size of 80
    // give 60.
    if (toRepair) FUncompressedSize = FCompressedSize = std::clamp<std::int64_t>(size - FStartPosition, 0, FUncompressedSize);
  }
  Changed();
}

namespace {

// A damaged descriptor can place the chain near INT64_MAX: the positions
// named in error texts saturate instead of overflowing.
std::int64_t SaturatedSum(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  // A sum can overflow only if both terms have the same sign, so the sign of b tells which end to
  // return.
  if (__builtin_add_overflow(a, b, &sum)) return b < 0 ? INT64_MIN : INT64_MAX;
  return sum;
}

}  // namespace

// Fills FHeaders and both totals from the chain. Repair mode tolerates an early end, while a
// contradictory header throws in either mode.
void TORVCompressedBLOBStream::LoadHeaders() {
  TStream& s = *FCompressedStream;
  std::int64_t at = s.Position();
  std::int64_t size = s.Size();
  if (at != FStartPosition)
    throw EORVException(ORVErCannotSetStreamPositionToFirstHeader, kPositionText, {FStartPosition, at, size});
  for (std::int64_t i = 0; i < FBLOBDescriptor.NumBlocks; ++i) {
    bool headerMissing = size - at < kHeaderSize;
    TORVCompressedStreamBlockHeader h{};
    if (!headerMissing) LoadDataFromStream(&h, kHeaderSize, s, ORVErStreamSizeTooSmallForHeaders);
    // The packed bytes must fit behind their header: with size 100 and at 30, the header ends at
    // 50 and CompressedSize may be 1 to 50.
    bool dataShort = !headerMissing && (h.CompressedSize <= 0 || h.CompressedSize > size - at - kHeaderSize);
    if (headerMissing || dataShort) {
      if (FRepair) break;
      throw EORVException(
          ORVErStreamSizeTooSmallForHeaders, kTooSmallText,
          {size, SaturatedSum(SaturatedSum(at, kHeaderSize), headerMissing ? 0 : std::max(+h.CompressedSize, 0))});
    }
    // With CompressedSize at least 1, this match makes each step move forward by at least 21
    // bytes, so a chain cannot loop back on itself.
    if (h.OffsetToNextHeader != kHeaderSize + h.CompressedSize)
      throw EORVException(ORVErStreamSizeTooSmallForHeaders, kTooSmallText,
                          {size, SaturatedSum(at, h.OffsetToNextHeader)});
    // Every block but the last holds exactly BlockSize plain bytes.
    bool previousShort = i > 0 && FHeaders.Items[static_cast<std::size_t>(i - 1)].UncompressedSize != FChainBlockSize;
    // Read finds a block by dividing the position by the block size; a short block in the middle
    // would shift all bytes after it. Rejecting a block size of 0 or less here also protects that
    // division.
    if (FChainBlockSize <= 0 || h.UncompressedSize <= 0 || h.UncompressedSize > FChainBlockSize || previousShort)
      throw EORVException(ORVErUncompressedSizeMismatch, kUncompSizeText, {FChainBlockSize, h.UncompressedSize});
    FUncompressedSize += h.UncompressedSize;
    FCompressedSize += h.CompressedSize;
    FHeaders.AppendItem(h, at);
    at += h.OffsetToNextHeader;
    SetStreamPosition(s, at, ORVErCannotSetStreamPositionToNextHeader);
  }
  // After a repair this can be lower than the count the descriptor came with.
  FBLOBDescriptor.NumBlocks = NumBlocks();
}

// Returns a reference to FCache, which the next ReadBlock of another block overwrites; callers
// that change the bytes take a copy. The index must be below NumBlocks().
const std::vector<std::uint8_t>& TORVCompressedBLOBStream::ReadBlock(std::int64_t index) {
  if (index == FCachedBlock) return FCache;
  // Cleared before FCache is overwritten. If a later step throws, a half-filled buffer is not
  // taken for the old block.
  FCachedBlock = -1;
  const TORVCompressedStreamBlockHeader& h = FHeaders.Items[static_cast<std::size_t>(index)];
  std::int64_t at = FHeaders.Positions[static_cast<std::size_t>(index)] + kHeaderSize;
  TStream& s = *FCompressedStream;
  // The data must be in the stream before a buffer is taken for them.
  std::int64_t size = s.Size();
  if (h.CompressedSize > size - at)
    throw EORVException(ORVErCannotReadStreamInReadBlock,
                        "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
                        {at, size, h.CompressedSize, std::max<std::int64_t>(size - at, 0)});
  std::vector<std::uint8_t> packed(static_cast<std::size_t>(h.CompressedSize));
  SetStreamPosition(s, at, ORVErCannotReadStreamInReadBlock);
  LoadDataFromStream(packed.data(), h.CompressedSize, s, ORVErCannotReadStreamInReadBlock);
  std::int32_t outSize = h.UncompressedSize;
  if (!ORVInternalDecompressBuffer(FCompressionAlgorithm, packed.data(), h.CompressedSize, outSize, FCache))
    throw EORVException(ORVErDecompressBufferFailed,
                        "Decompress buffer failed. CompAlg = %d, InSize = %d, OutSize = %d",
                        {static_cast<int>(FCompressionAlgorithm), h.CompressedSize, h.UncompressedSize});
  // outSize went in as the expected plain size and may come back different, so it is compared
  // before the checksum reads that many bytes.
  if (outSize != h.UncompressedSize)
    throw EORVException(ORVErUncompressedSizeMismatch, kUncompSizeText, {outSize, h.UncompressedSize});
  std::uint32_t crc = CRC32(0, FCache.data(), static_cast<std::uint32_t>(outSize));
  if (crc != h.Crc32)
    throw EORVException(ORVErBlockChecksumMismatch, "Decompress buffer failed. CheckSum = %d, Header.Crc32 = %d",
                        {static_cast<std::int32_t>(crc), static_cast<std::int32_t>(h.Crc32)});
  // Set only after size and checksum both match, so a cache hit needs no further check.
  FCachedBlock = index;
  return FCache;
}

// Builds the header and the packed bytes without touching the stream or FHeaders, so a failure
// here leaves the chain as it was.
TORVCompressedStreamBlockHeader TORVCompressedBLOBStream::CompressBlock(const std::uint8_t* data,
                                                                        std::int32_t size,
                                                                        std::vector<std::uint8_t>& packed) {
  TORVCompressedStreamBlockHeader h{};
  h.UncompressedSize = size;
  h.Crc32 = CRC32(0, data, static_cast<std::uint32_t>(size));
  if (!ORVInternalCompressBuffer(FCompressionAlgorithm, FCompressionMode, data, size, packed))
    throw EORVException(ORVErCompressBufferFailed,
                        "Compress buffer failed. CompAlg = %d, CompMode = %d, InSize = %d, OutSize = %d",
                        {static_cast<int>(FCompressionAlgorithm), FCompressionMode, size, 0});
  h.CompressedSize = static_cast<std::int32_t>(packed.size());
  // For 100 packed bytes this is 120: the offset counts from the start of the header, not from its
  // end.
  h.OffsetToNextHeader = kHeaderSize + h.CompressedSize;
  return h;
}

// The entry at index must already exist, as its position says where to write. Meant for the last
// block: the packed length can change, and in the middle of the chain a longer block would run
// over the next header.
void TORVCompressedBLOBStream::WriteBlock(std::int64_t index, const std::uint8_t* data, std::int32_t size) {
  std::vector<std::uint8_t> packed;
  TORVCompressedStreamBlockHeader h = CompressBlock(data, size, packed);
  std::size_t i = static_cast<std::size_t>(index);
  FHeaders.Items[i] = h;
  TStream& s = *FCompressedStream;
  SetStreamPosition(s, FHeaders.Positions[i], ORVErCannotSetStreamPositionInWriteBlock);
  SaveDataToStream(&h, kHeaderSize, s, ORVErCompressedBLOBStreamSaveHeader);
  SaveDataToStream(packed.data(), h.CompressedSize, s, ORVErCompressedBLOBStreamSaveData);
}

std::int64_t TORVCompressedBLOBStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0 || FPosition >= FUncompressedSize) return 0;
  // Cutting count at the BLOB's end keeps the loop below from asking for a block that does not
  // exist.
  count = std::min(count, FUncompressedSize - FPosition);
  if (FCompressionAlgorithm == acaNone) {
    TStream& s = *FCompressedStream;
    SetStreamPosition(s, FStartPosition + FPosition, ORVErCannotSetStreamPositionInRead);
    std::int64_t got = s.Read(buffer, count);
    // Follows the underlying stream, so after a short read the position matches the bytes actually
    // delivered.
    FPosition = s.Position() - FStartPosition;
    return got;
  }
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    // With blocks of 524288 bytes, position 600000 is block 1, offset 75712.
    std::int64_t block = FPosition / FChainBlockSize;
    std::int64_t offset = FPosition % FChainBlockSize;
    const std::vector<std::uint8_t>& plain = ReadBlock(block);
    // Stops at the end of the block, of the request or of the BLOB, whichever comes first; a
    // request across blocks takes several passes.
    std::int64_t n = std::min({static_cast<std::int64_t>(plain.size()) - offset, count - done,
                               FUncompressedSize - FPosition});
    // Without this a pass that yields no bytes would repeat forever.
    if (n <= 0) throw EORVException(ORVErCannotReadStreamInRead, "Cannot read from stream. ReadSize = %d", {n});
    std::memcpy(out + done, plain.data() + offset, static_cast<std::size_t>(n));
    done += n;
    FPosition += n;
  }
  return done;
}

std::int64_t TORVCompressedBLOBStream::Write(const void* buffer, std::int64_t count) {
  if (FCompressionAlgorithm == acaNone) {
    if (count <= 0) return 0;
    TStream& s = *FCompressedStream;
    SetStreamPosition(s, FStartPosition + FPosition, ORVErCannotSetStreamPositionInWrite);
    std::int64_t put = s.Write(buffer, count);
    FPosition = s.Position() - FStartPosition;
    // An acaNone BLOB can be overwritten in the middle, so the size grows only when the write ends
    // past the old end.
    FUncompressedSize = FCompressedSize = std::max(FUncompressedSize, FPosition);
    Changed();
    return put;
  }
  if (count <= 0 || FPosition < FUncompressedSize) return 0;
  if (FPosition > FUncompressedSize) {
    std::int64_t target = FPosition;
    // SetSize fills the gap by calling Write at the current end, where this branch is not taken,
    // so the recursion goes one level deep. Afterwards position and size must both equal target.
    SetSize(target);
    if (FPosition != target)
      throw EORVException(ORVErCannotSetStreamPositionInWriteGrow, kPositionText,
                          {target, FPosition, FUncompressedSize});
    if (FUncompressedSize != target)
      throw EORVException(ORVErInvalidStreamSizeInWrite, kStreamSizeText, {FUncompressedSize, target});
  }
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  std::int64_t left = count;
  // Position and size are equal here, so offset is also the number of plain bytes in the last
  // block, or 0 if it is full.
  std::int64_t offset = FPosition % FChainBlockSize;
  if (offset > 0 && NumBlocks() > 0) {
    // Fill the partial last block and write it again in place.
    std::int64_t last = NumBlocks() - 1;
    // A copy, because the block is extended while FCache may still hold the original.
    std::vector<std::uint8_t> plain = ReadBlock(last);
    // If WriteBlock throws, the next read has to fetch the block from the stream again.
    FCachedBlock = -1;
    // With blocks of 524288 bytes and a size of 600000, the last block holds 75712 bytes and takes
    // up to 448576 more.
    std::int64_t n = std::min(left, FChainBlockSize - offset);
    plain.insert(plain.end(), in, in + n);
    WriteBlock(last, plain.data(), static_cast<std::int32_t>(plain.size()));
    // The next append to this block needs its bytes again.
    FCache = std::move(plain);
    FCachedBlock = last;
    in += n;
    left -= n;
  }
  if (left > 0) {
    TStream& s = *FCompressedStream;
    std::int64_t at = FStartPosition;
    if (NumBlocks() > 0) {
      std::size_t last = static_cast<std::size_t>(NumBlocks() - 1);
      // The chain's end, which need not be the stream's end: bytes left behind by a cut at a block
      // boundary are overwritten from here.
      at = FHeaders.Positions[last] + FHeaders.Items[last].OffsetToNextHeader;
    }
    SetStreamPosition(s, at, ORVErCannotSetStreamPositionInWrite);
    while (left > 0) {
      std::int32_t n = static_cast<std::int32_t>(std::min<std::int64_t>(left, FChainBlockSize));
      // The empty header reserves the entry and records the position, which WriteBlock looks up.
      // The stream already stands there, since each WriteBlock ends right behind its data.
      FHeaders.AppendItem(TORVCompressedStreamBlockHeader{}, s.Position());
      WriteBlock(NumBlocks() - 1, in, n);
      // Just a short final block is cached, because the next append will have to extend it.
      if (left == n && n < FChainBlockSize) {
        FCache.assign(in, in + n);
        FCachedBlock = NumBlocks() - 1;
      }
      in += n;
      left -= n;
    }
  }
  FUncompressedSize += count;
  FPosition += count;
  Changed();
  // Once past the early returns, a compressed write takes all count bytes or throws.
  return count;
}

// A target before the start becomes 0: offset -10 from the end gives 90 in a BLOB of 100 bytes,
// and 0 in one of 5. Nothing is read or written, and the underlying stream is not moved.
std::int64_t TORVCompressedBLOBStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t target = offset;
  if (origin == soFromCurrent) target = FPosition + offset;
  if (origin == soFromEnd) target = FUncompressedSize + offset;
  FPosition = std::max<std::int64_t>(target, 0);
  return FPosition;
}

void TORVCompressedBLOBStream::SetSize(std::int64_t newSize) {
  if (newSize == FUncompressedSize) return;
  if (newSize < 0)
    throw EORVException(ORVErInvalidExtensionSize,
                        "Invalid extension size. NewSize = %d, UncompressedSize = %d, ExtensionSize = %d",
                        {newSize, FUncompressedSize, newSize - FUncompressedSize});
  if (FCompressionAlgorithm == acaNone) {
    // Sets the end of the whole underlying stream, so nothing else may be stored behind the BLOB.
    FCompressedStream->SetSize(FStartPosition + newSize);
    FUncompressedSize = FCompressedSize = newSize;
  } else if (newSize > FUncompressedSize) {
    std::int64_t keep = FPosition;
    // Compressed writes append, so the position moves to the end while zeros are added and is put
    // back afterwards.
    FPosition = FUncompressedSize;
    // One buffer of at most a block serves every pass, however far the BLOB grows. If the last
    // block is partial, Write splits each buffer across two blocks.
    std::vector<std::uint8_t> zeros(static_cast<std::size_t>(std::min<std::int64_t>(FChainBlockSize, newSize - FPosition)));
    while (FPosition < newSize) {
      std::int64_t n = std::min<std::int64_t>(static_cast<std::int64_t>(zeros.size()), newSize - FPosition);
      std::int64_t put = Write(zeros.data(), n);
      if (put != n)
        throw EORVException(ORVErCannotWriteStreamInSetSize, kWriteText,
                            {FPosition, FUncompressedSize, FChainBlockSize, put});
    }
    FPosition = keep;
  } else {
    ShrinkTo(newSize);
  }
  // A position beyond the new end is pulled back to it, after growing as well as after a cut.
  FPosition = std::min(FPosition, newSize);
  Changed();
}

void TORVCompressedBLOBStream::ShrinkTo(std::int64_t newSize) {
  // Blocks before keep stay untouched. Cutting to 600000 with blocks of 524288 gives keep = 1 and
  // rest = 75712: block 0 stays, and block 1 is packed again with its first 75712 bytes.
  std::int64_t keep = newSize / FChainBlockSize;
  std::int32_t rest = static_cast<std::int32_t>(newSize % FChainBlockSize);
  if (rest > 0) {
    std::vector<std::uint8_t> plain = ReadBlock(keep);
    std::vector<std::uint8_t> packed;
    // Done before anything is cut, so a block that cannot be unpacked or packed leaves the chain
    // unchanged.
    TORVCompressedStreamBlockHeader h = CompressBlock(plain.data(), rest, packed);
    // Keeps the entry for the partial block, whose position is needed next; its header is replaced
    // below.
    FHeaders.SetSize(keep + 1);
    std::size_t i = static_cast<std::size_t>(keep);
    std::int64_t at = FHeaders.Positions[i];
    TStream& s = *FCompressedStream;
    // Drops the old block with everything behind it, so the new one is written at the very end of
    // the stream.
    s.SetSize(at);
    if (s.Size() != at) throw EORVException(ORVErInvalidStreamSizeInShrinkTo, kStreamSizeText, {s.Size(), at});
    if (s.Seek(0, soFromEnd) != at)
      throw EORVException(ORVErCannotSetStreamPositionInShrinkTo, kPositionText, {at, s.Position(), s.Size()});
    FHeaders.Items[i] = h;
    if (s.Write(&h, kHeaderSize) != kHeaderSize)
      throw EORVException(ORVErWritingStreamHeaderInShrinkTo, "Error writing to stream");
    if (s.Write(packed.data(), h.CompressedSize) != h.CompressedSize)
      throw EORVException(ORVErWritingStreamDataInShrinkTo, "Error writing to stream");
  } else {
    // The bytes after the last kept block stay in the stream, outside the chain.
    FHeaders.SetSize(keep);
  }
  // The cached block may be the one just shortened or one that no longer exists.
  FCachedBlock = -1;
  FUncompressedSize = newSize;
}

void TORVCompressedBLOBStream::Changed() {
  // An acaNone BLOB has no headers to count, so its descriptor keeps the number it came with.
  FBLOBDescriptor.NumBlocks = FCompressionAlgorithm == acaNone ? FBLOBDescriptor.NumBlocks : NumBlocks();
  FBLOBDescriptor.UncompressedSize = FUncompressedSize;
  // Called for its side effect: it renews FCompressedSize and FCompressionRate.
  GetCompressionRate();
}

double TORVCompressedBLOBStream::GetCompressionRate() {
  if (FCompressionAlgorithm != acaNone && FUncompressedSize > 0) {
    // Summed afresh from the headers, so a last block that was packed again is counted once, at
    // its new size. Headers themselves are not included.
    FCompressedSize = 0;
    for (std::int64_t i = 0; i < NumBlocks(); ++i) FCompressedSize += FHeaders.Items[static_cast<std::size_t>(i)].CompressedSize;
    // 250 packed bytes for 1000 plain ones give 75; data that grows when packed gives a negative
    // rate, such as -10 for 1100.
    FCompressionRate = (1.0 - static_cast<double>(FCompressedSize) / static_cast<double>(FUncompressedSize)) * 100.0;
  } else {
    FCompressedSize = FUncompressedSize;
    FCompressionRate = 0;
  }
  return FCompressionRate;
}
