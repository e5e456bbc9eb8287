// Small containers the storage and query engines share: a growable array of
// 32-bit integers, a bit array with a kept set-bit count and fast rank and
// select, the per-block header list of the compressed BLOB stream, the null
// flag bit routines of record buffers, and unique names for temporary
// objects.
//
// Bit n of a bit array or buffer is bit (n mod 8), from the least
// significant, of byte n div 8.
//
// Bit array stream form (little-endian):
//   i32 bit count, i32 set-bit count, then ceil(bit count / 8) bytes.
//
// Ownership: each array owns its storage. Threads: one thread per object.
// Failure: EORVException: 10394 / 10395 / 10429 bit number outside the
// array, 10428 select past the set bits, 10430 an integer-array index
// outside the array; stream transfers raise their read or write site's code
// (10398 to 10402, 10426, 10427), and a loaded array whose counts do not fit
// its bytes raises the code of the field that is wrong.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/Stream.h"

class TORVIntegerArray {
 public:
  TORVIntegerArray(std::int32_t size, std::int32_t maximumAllocBy, std::int32_t defaultAllocBy);

  // Growth doubles AllocBy (up to MaxAllocBy) each time the storage grows;
  // a shrink by more than deAllocBy cuts the storage to the new size.
  void SetSize(std::int32_t newSize);
  void Append(std::int32_t value);
  // An itemNo at or past the end appends.
  void Insert(std::int32_t itemNo, std::int32_t value);
  void Delete(std::int32_t itemNo);
  // Takes the item out of itemNo and puts it at newItemNo.
  void MoveTo(std::int32_t itemNo, std::int32_t newItemNo);
  void CopyTo(std::int32_t* dest, std::int32_t itemNo, std::int32_t count) const;
  void Assign(const TORVIntegerArray& source);
  bool IsValueExists(std::int32_t value) const { return IndexOf(value) >= 0; }
  std::int32_t IndexOf(std::int32_t value) const;

  // Items[0 .. ItemCount-1] are the array; callers read and write them.
  std::vector<std::int32_t> Items;
  std::int32_t ItemCount = 0;
  std::int32_t AllocBy;
  std::int32_t deAllocBy;
  std::int32_t MaxAllocBy;
  std::int32_t AllocItemCount = 0;

 private:
  void CheckItemNo(std::int32_t itemNo, std::int32_t limit) const;
};

class TORVBitsArray {
 public:
  TORVBitsArray();
  ~TORVBitsArray();
  TORVBitsArray(const TORVBitsArray&) = delete;
  TORVBitsArray& operator=(const TORVBitsArray&) = delete;

  // New bits are clear, also those left set in the last byte by SetAllBits
  // or an earlier shrink.
  void SetSize(std::int32_t bitCount);
  std::int32_t Size() const { return FBitCount; }
  bool GetBit(std::int32_t bitNo) const;
  void SetBit(std::int32_t bitNo, bool value);
  void SetAllBits();
  std::int32_t NonZeroBitCount() const { return FNonZeroBitCount; }
  // Counts the set bits one by one.
  std::int32_t GetNonZeroBitCount() const;
  bool FindBit(bool value, std::int32_t& bitNo) const;
  // The next set bit from curBitNo (exclusive) in the direction, or from the
  // first (last) bit with restart.
  bool Find(bool restart, bool goForward, std::int32_t& foundBitNo, std::int32_t curBitNo) const;
  // Select: the set bit whose 0-based rank is bitPosition.
  std::int32_t GetBitNoByBitPosition(std::int32_t bitPosition) const;
  // Rank: set bits among 0..bitNo, minus one.
  std::int32_t GetBitPositionByBitNo(std::int32_t bitNo) const;
  void SaveToStream(TStream& stream) const;
  void LoadFromStream(TStream& stream);

  const std::uint8_t* Bits() const { return FBits; }

 private:
  std::int32_t ByteCount() const { return (FBitCount + 7) / 8; }
  std::int32_t CountBits(std::int32_t bitCount) const;

  std::uint8_t* FBits = nullptr;
  std::int32_t FCapacity = 0;  // bytes allocated, at least ByteCount()
  std::int32_t FBitCount = 0;
  std::int32_t FNonZeroBitCount = 0;
};

#pragma pack(push, 1)
// The header before each stored block of a compressed BLOB stream.
struct TORVCompressedStreamBlockHeader {
  std::int32_t CompressedSize;
  std::int32_t UncompressedSize;
  std::uint32_t Crc32;
  std::int64_t OffsetToNextHeader;
};
#pragma pack(pop)
static_assert(sizeof(TORVCompressedStreamBlockHeader) == 20);

class TORVCompressedStreamBlockHeadersArray {
 public:
  TORVCompressedStreamBlockHeadersArray() = default;

  void SetSize(std::int64_t newSize);
  void AppendItem(const TORVCompressedStreamBlockHeader& header, std::int64_t position);
  // The index of the last entry whose position is at most `position`,
  // clamped to the array; 0 when empty.
  std::int64_t FindPosition(std::int64_t position) const;

  std::int64_t AllocBy = 10;
  std::int64_t DeAllocBy = 10;
  std::int64_t MaxAllocBy = 10000;
  std::int64_t AllocItemCount = 0;
  std::vector<TORVCompressedStreamBlockHeader> Items;
  std::vector<std::int64_t> Positions;
  std::int64_t ItemCount = 0;
};

// Bit `bitNo` of a byte buffer (a record's null flags). Inline: a scan
// asks at every record, and a result row sets one per field.
inline bool CheckNullFlag(std::int32_t bitNo, const void* buffer) {
  return (static_cast<const std::uint8_t*>(buffer)[bitNo / 8] >> (bitNo % 8)) & 1;
}
inline void SetNullFlag(bool value, std::int32_t bitNo, void* buffer) {
  std::uint8_t& byte = static_cast<std::uint8_t*>(buffer)[bitNo / 8];
  const auto mask = static_cast<std::uint8_t>(1u << (bitNo % 8));
  byte = value ? static_cast<std::uint8_t>(byte | mask) : static_cast<std::uint8_t>(byte & ~mask);
}

// `prefix` followed by a new GUID in its 38-character braced form.
std::string GetTemporaryName(const std::string& prefix);
