/*
 * Implements the checked and copying operations on top of the virtual Read, Write and Seek, and
 * the memory stream that supplies them from a vector. Reads and writes advance one shared
 * position, which may lie past the end until a write or SetSize brings the two together.
 */
#include "platform/rtl/Stream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/rtl/Exceptions.h"

std::int64_t TStream::Size() {
  // Measures by seeking to the end, then restores the position, so callers see no movement.
  std::int64_t position = Seek(0, soFromCurrent);
  std::int64_t size = Seek(0, soFromEnd);
  Seek(position, soFromBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
  // Read is called once; a short count is an error and is not retried.
  if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
  if (count == 0) {
    // Only the source is rewound; this stream is written from its current position.
    source.SetPosition(0);
    count = source.Size();
  }
  constexpr std::int64_t kChunk = 1 << 16;
  std::vector<std::uint8_t> buffer(static_cast<size_t>(std::min(count, kChunk)));
  std::int64_t left = count;
  while (left > 0) {
    // Copying 150000 bytes moves 65536, 65536 and then 18928.
    std::int64_t n = std::min(left, kChunk);
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    left -= n;
  }
  return count;
}

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
  std::int64_t available = Size() - position_;
  // A position past the end makes available negative and reads nothing.
  if (count <= 0 || available <= 0) return 0;
  std::int64_t n = std::min(count, available);
  std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  std::int64_t end = position_ + count;
  // Growing must precede the copy, as it may move the data. With size 4 and position 10, writing 3
  // bytes grows to 13 and leaves bytes 4 to 9 zero.
  if (end > Size()) SetSize(end);
  std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = origin == soFromBeginning ? 0 : origin == soFromCurrent ? position_ : Size();
  std::int64_t target = base + offset;
  if (target < 0) throw EInOutError("Seek to a negative position (" + std::to_string(target) + ")");
  position_ = target;
  return position_;
}

void TMemoryStream::SetSize(std::int64_t newSize) {
  if (newSize < 0) throw EInOutError("Negative stream size (" + std::to_string(newSize) + ")");
  try {
    data_.resize(static_cast<size_t>(newSize));
  } catch (const std::bad_alloc&) {
    throw EOutOfResources("Out of memory while expanding memory stream to " + std::to_string(newSize) + " bytes");
  } catch (const std::length_error&) {
    throw EOutOfResources("Out of memory while expanding memory stream to " + std::to_string(newSize) + " bytes");
  }
  // Shrinking pulls the position back to the new end; growing leaves it alone.
  if (position_ > newSize) position_ = newSize;
}

void TMemoryStream::Clear() {
  data_.clear();
  data_.shrink_to_fit();
  position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& stream) {
  stream.SetPosition(0);
  std::int64_t size = stream.Size();
  // The buffer must have its full size before ReadBuffer writes straight into it.
  SetSize(size);
  position_ = 0;
  if (size != 0) stream.ReadBuffer(data_.data(), size);
}

void TMemoryStream::SaveToStream(TStream& stream) {
  if (!data_.empty()) stream.WriteBuffer(data_.data(), Size());
}

std::string TStringStream::ReadString(std::int64_t count) {
  // The outer max turns the negative remainder of a position past the end, or a negative count,
  // into an empty string.
  std::int64_t n = std::max<std::int64_t>(0, std::min(count, Size() - position_));
  std::string out(static_cast<size_t>(n), '\0');
  if (n > 0) Read(out.data(), n);
  return out;
}
