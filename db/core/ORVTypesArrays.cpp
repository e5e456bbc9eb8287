/*
 * Keeps three growable containers: 32-bit integers, bits, and pairs of block header and stream
 * position. Each separates the count in use from the storage behind it and changes size through
 * its own SetSize; the integer and header arrays share one growth policy there, while the bit
 * array has its own. The bit array also keeps a running count of set bits, which SetBit adjusts, a
 * shrink recounts and LoadFromStream checks against the bytes; rank and select use it for a
 * shortcut. Storage past the count in use may hold old values, so searches and counts are bounded
 * or masked by that count.
 */
#include "db/core/ORVTypesArrays.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "db/core/ORVCompressionStreams.h"
#include "db/core/ORVExcept.h"
#include "db/core/ORVMemory.h"
#include "platform/rtl/Guid.h"

namespace {

const char* const kBitText = "Invalid bit no = %d, number of bits = %d";

// The growth policy of the integer and header arrays: returns the new
// capacity for `newSize` items and updates the two steps.
template <typename Int>
Int NewCapacity(Int newSize, Int itemCount, Int allocated, Int& allocBy, Int& deAllocBy, Int maxAllocBy) {
  if (newSize == 0) return 0;
  // The step doubles before it is used. With allocBy 10 and nothing allocated, the first append
  // makes the step 20 and the capacity 20; the 21st item makes them 40 and 60. A request larger
  // than one step gets exactly its size.
  if (newSize > allocated) {
    allocBy = std::min<Int>(2 * allocBy, maxAllocBy);
    return std::max<Int>(allocated + allocBy, newSize);
  }
  // Slack is tolerated up to deAllocBy, so small deletes do not reallocate. With 60 allocated and
  // a step of 10, going from 50 items to 49 leaves 11 spare: storage is cut to 49 and the step
  // becomes 20.
  if (newSize < itemCount && allocated - newSize > deAllocBy) {
    deAllocBy = std::min<Int>(2 * deAllocBy, maxAllocBy);
    return newSize;
  }
  return allocated;
}

}  // namespace

// --- TORVIntegerArray -------------------------------------------------------------

TORVIntegerArray::TORVIntegerArray(std::int32_t size, std::int32_t maximumAllocBy, std::int32_t defaultAllocBy)
    : AllocBy(defaultAllocBy), deAllocBy(defaultAllocBy), MaxAllocBy(maximumAllocBy) {
  SetSize(size);
}

// The limit decides the check, while the message reports ItemCount.
void TORVIntegerArray::CheckItemNo(std::int32_t itemNo, std::int32_t limit) const {
  if (itemNo < 0 || itemNo >= limit)
    throw EORVException(ORVErInvalidItemNo, "Invalid item no = %d, number of items = %d", {itemNo, ItemCount});
}

void TORVIntegerArray::SetSize(std::int32_t newSize) {
  // With a limit of 0 the check throws for any negative size, before the steps or the storage
  // change.
  if (newSize < 0) CheckItemNo(newSize, 0);
  std::int32_t capacity = NewCapacity(newSize, ItemCount, AllocItemCount, AllocBy, deAllocBy, MaxAllocBy);
  if (capacity != AllocItemCount) {
    Items.resize(static_cast<size_t>(capacity));
    if (capacity == 0) Items.shrink_to_fit();
    // Set only after the resize has succeeded, so it stays equal to Items.size() if the allocation
    // throws.
    AllocItemCount = capacity;
  }
  // Items that come back into use after a shrink start at 0, as new ones do.
  if (newSize > ItemCount) std::fill(Items.begin() + ItemCount, Items.begin() + newSize, 0);
  ItemCount = newSize;
}

void TORVIntegerArray::Append(std::int32_t value) {
  SetSize(ItemCount + 1);
  Items[static_cast<size_t>(ItemCount - 1)] = value;
}

void TORVIntegerArray::Insert(std::int32_t itemNo, std::int32_t value) {
  if (itemNo < 0) CheckItemNo(itemNo, ItemCount);
  if (itemNo >= ItemCount) {
    Append(value);
    return;
  }
  SetSize(ItemCount + 1);
  // Runs from the back because the ranges overlap. ItemCount already includes the new slot, so the
  // old last item is at ItemCount - 2: inserting 9 at 1 in {1, 2, 3} gives {1, 9, 2, 3}.
  std::move_backward(Items.begin() + itemNo, Items.begin() + ItemCount - 1, Items.begin() + ItemCount);
  Items[static_cast<size_t>(itemNo)] = value;
}

void TORVIntegerArray::Delete(std::int32_t itemNo) {
  CheckItemNo(itemNo, ItemCount);
  // The tail must move down before SetSize, which may cut the storage right behind the new last
  // item.
  std::move(Items.begin() + itemNo + 1, Items.begin() + ItemCount, Items.begin() + itemNo);
  SetSize(ItemCount - 1);
}

void TORVIntegerArray::MoveTo(std::int32_t itemNo, std::int32_t newItemNo) {
  CheckItemNo(itemNo, ItemCount);
  CheckItemNo(newItemNo, ItemCount);
  auto at = [&](std::int32_t i) { return Items.begin() + i; };
  // A rotation of just the span between the two places shifts the items in between by one. In {a,
  // b, c, d}, moving 0 to 2 gives {b, c, a, d}, and moving 2 to 0 gives {c, a, b, d}.
  if (itemNo < newItemNo) std::rotate(at(itemNo), at(itemNo + 1), at(newItemNo + 1));
  else if (itemNo > newItemNo) std::rotate(at(newItemNo), at(itemNo), at(itemNo + 1));
}

void TORVIntegerArray::CopyTo(std::int32_t* dest, std::int32_t itemNo, std::int32_t count) const {
  // An empty array or a count of 0 or less copies nothing, and itemNo is then not checked.
  if (ItemCount == 0 || count <= 0) return;
  CheckItemNo(itemNo, ItemCount);
  CheckItemNo(itemNo + count - 1, ItemCount);
  std::copy_n(Items.begin() + itemNo, count, dest);
}

void TORVIntegerArray::Assign(const TORVIntegerArray& source) {
  // Only the items are taken over; the growth steps and the maximum stay those of this array.
  SetSize(source.ItemCount);
  std::copy_n(source.Items.begin(), source.ItemCount, Items.begin());
}

std::int32_t TORVIntegerArray::IndexOf(std::int32_t value) const {
  // The search ends at ItemCount because the spare storage may hold stale values that would match.
  // Of duplicates, the first is found.
  auto end = Items.begin() + ItemCount;
  auto hit = std::find(Items.begin(), end, value);
  return hit == end ? -1 : static_cast<std::int32_t>(hit - Items.begin());
}

// --- TORVBitsArray ----------------------------------------------------------------

TORVBitsArray::TORVBitsArray() = default;

TORVBitsArray::~TORVBitsArray() {
  // A destructor is noexcept by default, so an exception leaving it would end the program.
  try {
    MemoryManager->FreeAndNillMem(FBits);
  } catch (...) {
  }
}

std::int32_t TORVBitsArray::CountBits(std::int32_t bitCount) const {
  std::int32_t whole = bitCount / 8, count = 0;
  for (std::int32_t i = 0; i < whole; ++i) count += std::popcount(FBits[i]);
  // The partial byte is masked because bits past the count may be set. For 11 bits, one whole byte
  // is counted and then the low 3 bits of the next, with mask 7. For a multiple of 8 no further
  // byte is read, as it may lie outside the storage.
  if (bitCount % 8) count += std::popcount(static_cast<std::uint8_t>(FBits[whole] & ((1u << (bitCount % 8)) - 1)));
  return count;
}

void TORVBitsArray::SetSize(std::int32_t bitCount) {
  if (bitCount < 0) throw EORVException(ORVErInvalidBitNumber, kBitText, {bitCount, FBitCount});
  const std::int32_t oldCount = FBitCount;
  // Taken before FBitCount changes, since ByteCount() is derived from it.
  const std::int32_t oldBytes = ByteCount();
  const std::int32_t bytes = (bitCount + 7) / 8;
  if (bitCount == 0) {
    MemoryManager->FreeAndNillMem(FBits);
    // A capacity of 0 sends the next non-zero size through the growth branch below. A shrink to a
    // non-zero size keeps its storage.
    FCapacity = 0;
    FNonZeroBitCount = 0;
  } else if (bytes > FCapacity) {
    // Half again as much each time: a bitmap grown one record at a time
    // (a filter setting the bits of the records it finds) is copied a
    // logarithmic number of times instead of once per new byte.
    const std::int32_t capacity = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(FCapacity + FCapacity / 2, bytes, (std::int64_t{INT32_MAX} + 7) / 8));
    if (FBits)
      MemoryManager->ReallocMemAndClearTail(FBits, capacity);
    else
      FBits = static_cast<std::uint8_t*>(MemoryManager->AllocMem(capacity));
    FCapacity = capacity;
  }
  // Bytes kept from a larger size earlier may hold old bits.
  if (bytes > oldBytes) std::memset(FBits + oldBytes, 0, static_cast<std::size_t>(bytes - oldBytes));
  // Only the old last byte needs this, as later bytes were cleared above. Growing from 11 bits to
  // 20 keeps bits 8 to 10 of byte 1 with mask 7 and clears the rest.
  if (bitCount > oldCount && oldCount % 8 != 0) {
    // Bits past the old end in its last byte may be left set.
    FBits[oldCount / 8] &= static_cast<std::uint8_t>((1u << (oldCount % 8)) - 1);
  }
  FBitCount = bitCount;
  // A shrink may drop set bits, so the kept count is taken anew; growth adds only clear bits and
  // leaves it right.
  if (bitCount > 0 && bitCount < oldCount) FNonZeroBitCount = CountBits(bitCount);
}

bool TORVBitsArray::GetBit(std::int32_t bitNo) const {
  if (bitNo < 0 || bitNo >= FBitCount) throw EORVException(ORVErInvalidBitNumber, kBitText, {bitNo, FBitCount});
  return (FBits[bitNo / 8] >> (bitNo % 8)) & 1;
}

void TORVBitsArray::SetBit(std::int32_t bitNo, bool value) {
  if (bitNo < 0 || bitNo >= FBitCount) throw EORVException(ORVErInvalidBitNoInSetBit, kBitText, {bitNo, FBitCount});
  std::uint8_t& byte = FBits[bitNo / 8];
  const std::uint8_t mask = static_cast<std::uint8_t>(1u << (bitNo % 8));
  // Writing the value a bit already has must not touch the kept count.
  if (((byte & mask) != 0) == value) return;
  if (value) {
    byte |= mask;
    ++FNonZeroBitCount;
  } else {
    byte &= static_cast<std::uint8_t>(~mask);
    --FNonZeroBitCount;
  }
}

void TORVBitsArray::SetAllBits() {
  // Fills whole bytes, so with 11 bits 16 are set in storage while the count below is 11. Readers
  // of the last byte therefore mask it.
  if (FBits) std::memset(FBits, 0xFF, static_cast<size_t>(ByteCount()));
  FNonZeroBitCount = FBitCount;
}

// Recounts from the bytes instead of returning the kept count.
std::int32_t TORVBitsArray::GetNonZeroBitCount() const { return FBits ? CountBits(FBitCount) : 0; }

bool TORVBitsArray::FindBit(bool value, std::int32_t& bitNo) const {
  for (std::int32_t i = 0; i < FBitCount; ++i)
    if (GetBit(i) == value) {
      bitNo = i;
      return true;
    }
  return false;
}

bool TORVBitsArray::Find(bool restart, bool goForward, std::int32_t& foundBitNo, std::int32_t curBitNo) const {
  // A step over a sparse view (a range of a large table) meets long runs of
  // clear bits: it passes them a word at a time, and a set bit's number
  // comes from the word itself. Bits past the count in the last byte may
  // be set (see SetSize): they are masked off.
  auto word = [&](std::int32_t firstBit) {
    const std::int32_t at = firstBit / 8;
    // Starts at 0 so that bytes missing from a short last word read as clear bits.
    std::uint64_t w = 0;
    if (ByteCount() - at >= 8)
      std::memcpy(&w, FBits + at, 8);
    else
      std::memcpy(&w, FBits + at, static_cast<std::size_t>(ByteCount() - at));
    // With 70 bits, the word at 64 keeps its low 6. The test also avoids a shift by 64, which is
    // undefined.
    if (FBitCount - firstBit < 64) w &= (std::uint64_t{1} << (FBitCount - firstBit)) - 1;
    return w;
  };
  if (goForward) {
    std::int32_t i = restart ? 0 : std::max(curBitNo + 1, 0);
    while (i < FBitCount) {
      const std::int32_t base = i & ~63;
      // Drops the bits before the start: for i = 70, base is 64 and the low 6 bits are cleared.
      const std::uint64_t w = word(base) & (~std::uint64_t{0} << (i - base));
      if (w) {
        foundBitNo = base + std::countr_zero(w);
        return true;
      }
      i = base + 64;
    }
  } else {
    // For an empty array this gives -1 or less, so the loop does not run.
    std::int32_t i = restart ? FBitCount - 1 : std::min(curBitNo - 1, FBitCount - 1);
    while (i >= 0) {
      const std::int32_t base = i & ~63;
      // Drops the bits above the start: for i = 70 the shift is 57, which keeps bits 0 to 6 of the
      // word.
      const std::uint64_t w = word(base) & (~std::uint64_t{0} >> (63 - (i - base)));
      if (w) {
        foundBitNo = base + 63 - std::countl_zero(w);
        return true;
      }
      i = base - 1;
    }
  }
  return false;
}

std::int32_t TORVBitsArray::GetBitNoByBitPosition(std::int32_t bitPosition) const {
  auto fail = [&] {
    return EORVException(ORVErInvalidBitNoInGetBitNoByBitPosition, kBitText, {bitPosition, FNonZeroBitCount});
  };
  if (bitPosition < 0 || bitPosition >= FNonZeroBitCount) throw fail();
  // With every bit set, rank and bit number are the same, so no scan is needed.
  if (FNonZeroBitCount == FBitCount) return bitPosition;
  // The scan stops at the end of the bits even if the kept count were wrong.
  std::int32_t seen = 0;
  const std::int32_t bytes = ByteCount();
  for (std::int32_t i = 0; i < bytes; ++i) {
    std::uint8_t byte = FBits[i];
    if (i == bytes - 1 && FBitCount % 8) byte &= static_cast<std::uint8_t>((1u << (FBitCount % 8)) - 1);
    std::int32_t inByte = std::popcount(byte);
    // The wanted bit lies in this byte, so the inner loop needs no end test. For bytes 0x05, 0x12
    // and position 3, the first byte brings seen to 2; in the second, bit 1 makes it 3 and bit 4
    // makes it 4, giving 8 + 4 = 12.
    if (seen + inByte > bitPosition) {
      for (int bit = 0;; ++bit)
        if ((byte >> bit) & 1 && ++seen > bitPosition) return i * 8 + bit;
    }
    seen += inByte;
  }
  throw fail();
}

std::int32_t TORVBitsArray::GetBitPositionByBitNo(std::int32_t bitNo) const {
  if (bitNo < 0 || bitNo >= FBitCount)
    throw EORVException(ORVErInvalidBitNoInGetBitPositionByBitNo, kBitText, {bitNo, FBitCount});
  if (FNonZeroBitCount == FBitCount) return bitNo;
  // Starts at -1 so that the first set bit gets rank 0. A clear bit gets the rank of the nearest
  // set bit below it, or -1 if there is none.
  std::int32_t rank = -1;
  for (std::int32_t i = 0; i < bitNo / 8; ++i) rank += std::popcount(FBits[i]);
  // The mask includes the bit itself: for bit 3 of a byte it is 15, for bit 7 it is 255.
  return rank + std::popcount(static_cast<std::uint8_t>(FBits[bitNo / 8] & ((2u << (bitNo % 8)) - 1)));
}

void TORVBitsArray::SaveToStream(TStream& stream) const {
  SaveDataToStream(&FBitCount, 4, stream, ORVErBitsArraySaveBitCount);
  SaveDataToStream(&FNonZeroBitCount, 4, stream, ORVErBitsArraySaveNonZeroBitCount);
  if (FBitCount > 0) {
    if (!FBits) throw EORVException(ORVErNilPointerInSaveToStream, "Nil pointer occured");
    // The last byte is written as stored, including any set bits past the count; loading masks
    // them when it counts.
    SaveDataToStream(FBits, ByteCount(), stream, ORVErBitsArraySaveBits);
  }
}

void TORVBitsArray::LoadFromStream(TStream& stream) {
  SetSize(0);
  std::int32_t bitCount = 0, nonZero = 0;
  LoadDataFromStream(&bitCount, 4, stream, ORVErInvalidNumberBits);
  LoadDataFromStream(&nonZero, 4, stream, ORVErInvalidNumberSetBits);
  if (bitCount < 0) throw EORVException(ORVErInvalidNumberBits, "Invalid number of bits = %d in stream", {bitCount});
  // Widened to 64 bits so that adding 7 cannot overflow.
  const std::int64_t bytes = (static_cast<std::int64_t>(bitCount) + 7) / 8;
  const std::int64_t available = stream.Size() - stream.Position();
  // Checked before SetSize, so a damaged bit count does not lead to a large allocation for data
  // the stream lacks.
  if (bytes > available)
    throw EORVException(ORVErCannotReadStreamInBitsArrayLoadFromStream,
                        "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
                        {stream.Position(), stream.Size(), bytes, std::max<std::int64_t>(available, 0)});
  if (bitCount == 0) {
    if (nonZero != 0)
      throw EORVException(ORVErInvalidNumberSetBits, "Invalid number of set bits = %d, counted = %d", {nonZero, 0});
    return;
  }
  SetSize(bitCount);
  LoadDataFromStream(FBits, bytes, stream, ORVErCannotReadStreamInBitsArrayLoadFromStream);
  const std::int32_t counted = CountBits(bitCount);
  if (nonZero != counted) {
    // Empties the array first, so a caller that catches the exception does not keep bits that
    // contradict their count.
    SetSize(0);
    throw EORVException(ORVErInvalidNumberSetBits, "Invalid number of set bits = %d, counted = %d", {nonZero, counted});
  }
  // SetSize grew the array from empty and left this at 0, so it must be set once the bytes are in.
  FNonZeroBitCount = counted;
}

// --- TORVCompressedStreamBlockHeadersArray ----------------------------------------

void TORVCompressedStreamBlockHeadersArray::SetSize(std::int64_t newSize) {
  std::int64_t capacity = NewCapacity<std::int64_t>(newSize, ItemCount, AllocItemCount, AllocBy, DeAllocBy, MaxAllocBy);
  if (capacity != AllocItemCount) {
    Items.resize(static_cast<size_t>(capacity));
    // Resized along with Items, because one index addresses a header and its position.
    Positions.resize(static_cast<size_t>(capacity));
    AllocItemCount = capacity;
  }
  ItemCount = newSize;
}

// Positions must be appended in ascending order, as FindPosition does a binary search on them.
void TORVCompressedStreamBlockHeadersArray::AppendItem(const TORVCompressedStreamBlockHeader& header,
                                                       std::int64_t position) {
  SetSize(ItemCount + 1);
  Items[static_cast<size_t>(ItemCount - 1)] = header;
  Positions[static_cast<size_t>(ItemCount - 1)] = position;
}

std::int64_t TORVCompressedStreamBlockHeadersArray::FindPosition(std::int64_t position) const {
  if (ItemCount == 0) return 0;
  auto end = Positions.begin() + ItemCount;
  // Finds the first entry past the position; the one before it is the answer. With positions 0,
  // 100 and 250, looking up 100 gives index 1 and 260 gives 2, while -5 gives -1, which is clamped
  // to 0.
  auto after = std::upper_bound(Positions.begin(), end, position);
  std::int64_t index = (after - Positions.begin()) - 1;
  return std::clamp<std::int64_t>(index, 0, ItemCount - 1);
}

// --- Free routines ----------------------------------------------------------------

std::string GetTemporaryName(const std::string& prefix) { return prefix + GUIDToString(CreateCountedGUID()); }
