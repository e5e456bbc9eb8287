// A compressed BLOB as a stream of its plain bytes. The BLOB is a chain of
// independently compressed blocks inside another stream (the underlying
// stream, not owned); its descriptor, kept by the storage engine, says where
// the chain starts, how many blocks it has, the plain size and the
// algorithm. With acaNone the bytes lie in the underlying stream unchanged.
//
// Descriptor, 32 bytes, little-endian, packed:
//   0  i32 BlockSize          plain bytes per block (0 when new: by mode)
//   4  i64 NumBlocks
//   12 i64 UncompressedSize
//   20 i64 StartPosition      first block header (acaNone: first byte)
//   28 u8  CompressionAlgorithm, 29 u8 CompressionMode, 30 u16 Reserved
// Block header, 20 bytes (TORVCompressedStreamBlockHeader), in front of
// each block: i32 CompressedSize, i32 UncompressedSize (BlockSize except in
// the last block), u32 Crc32 = CRC32(0, plain bytes), i64
// OffsetToNextHeader = 20 + CompressedSize. Blocks follow each other from
// StartPosition; block i holds plain bytes [i * BlockSize, (i+1) * BlockSize).
// Block size by mode when the descriptor gives none: 0 -> 102400, 1-3 ->
// 524288, 4-6 -> 1048576, 7-9 -> 1572864.
//
// Writes only append (a write inside the BLOB writes nothing and returns
// 0); a write into a partial last block recompresses that block. SetSize
// grows with zero bytes or cuts the chain. The last decompressed block is
// kept, so small sequential reads decompress each block once.
//
// Headers read from the stream are checked before they are trusted, so a
// damaged chain never makes the stream read past a block or allocate more
// than a block's plain size.
//
// Threads: one thread at a time. Failure: EORVException with codes
// 10079-10103 (see each operation); the underlying stream's own errors pass.
#pragma once

#include <cstdint>
#include <vector>

#include "db/core/ORVCompression.h"
#include "db/core/ORVCompressionStreams.h"
#include "db/core/ORVTypesArrays.h"

#pragma pack(push, 1)
struct TORVBLOBDescriptor {
  std::int32_t BlockSize;
  std::int64_t NumBlocks;
  std::int64_t UncompressedSize;
  std::int64_t StartPosition;
  std::uint8_t CompressionAlgorithm;
  std::uint8_t CompressionMode;
  std::uint16_t Reserved;
};
#pragma pack(pop)
static_assert(sizeof(TORVBLOBDescriptor) == 32);

constexpr std::int32_t BlockSizeForFastest = 524288;
constexpr std::int32_t BlockSizeForNormal = 1048576;
constexpr std::int32_t BlockSizeForMax = 1572864;

// The plain block size used for a compression mode (0..9).
std::int32_t BLOBBlockSizeForMode(std::uint8_t mode);

class TORVCompressedBLOBStream : public TORVStream {
 public:
  // Opens the BLOB `descriptor` describes in `stream`. `toCreate` starts an
  // empty BLOB at the descriptor's StartPosition; `toRepair` accepts a chain
  // that ends early (the BLOB is then the blocks that are there).
  // 10103 StartPosition cannot be reached; 10082 the chain ends before
  // NumBlocks headers, or a header does not fit the stream; 10088 a
  // header's plain size does not fit the block size; 10081 an acaNone BLOB
  // longer than the stream; 10083 a header's next offset cannot be reached.
  TORVCompressedBLOBStream(TStream* stream, const TORVBLOBDescriptor& descriptor, bool toCreate,
                           bool toRepair);

  // Reads plain bytes; stops at the BLOB's end. 10086 block data short,
  // 10087 decompression failed, 10088 wrong plain size, 10089 CRC mismatch.
  std::int64_t Read(void* buffer, std::int64_t count) override;
  // Appends at or after the end (a gap is filled with zeros). 10085
  // compression failed; 10099-10102 the underlying stream failed.
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  // Any position >= 0 may be set, also past the end.
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  // Grows with zero bytes or cuts the BLOB (recompressing a partial last
  // block); the same size does nothing. 10093-10098 on failure.
  void SetSize(std::int64_t newSize) override;
  std::int64_t Size() override { return FUncompressedSize; }

  TStream* CompressedStream() const { return FCompressedStream; }
  // Percent saved: (1 - compressed / plain) * 100; 0 for acaNone or empty.
  double CompressionRate() const { return FCompressionRate; }
  double GetCompressionRate();
  TORVCompressionAlgorithm CompressionAlgorithm() const { return FCompressionAlgorithm; }
  std::uint8_t CompressionMode() const { return FCompressionMode; }
  // The underlying stream's whole size.
  std::int64_t GetCompressedSize() { return FCompressedStream->Size(); }
  // The current descriptor, to be stored after writes and size changes.
  const TORVBLOBDescriptor& BLOBDescriptor() const { return FBLOBDescriptor; }

 private:
  void LoadHeaders();
  const std::vector<std::uint8_t>& ReadBlock(std::int64_t index);
  void WriteBlock(std::int64_t index, const std::uint8_t* data, std::int32_t size);
  TORVCompressedStreamBlockHeader CompressBlock(const std::uint8_t* data, std::int32_t size,
                                                std::vector<std::uint8_t>& packed);
  std::int64_t NumBlocks() const { return FHeaders.ItemCount; }
  void Changed();
  void ShrinkTo(std::int64_t newSize);

  bool FRepair;
  TORVCompressedStreamBlockHeadersArray FHeaders;
  std::int64_t FUncompressedSize = 0;
  std::int64_t FCompressedSize = 0;
  std::int64_t FStartPosition = 0;
  std::int32_t FChainBlockSize = 0;
  std::int64_t FPosition = 0;
  std::uint8_t FCompressionMode = 0;
  TORVCompressionAlgorithm FCompressionAlgorithm = acaNone;
  double FCompressionRate = 0;
  TStream* FCompressedStream;
  TORVBLOBDescriptor FBLOBDescriptor;
  // The last block decompressed (FCachedBlock -1: none).
  std::int64_t FCachedBlock = -1;
  std::vector<std::uint8_t> FCache;
};
