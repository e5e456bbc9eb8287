// Streams of bytes: the abstract TStream and the in-memory TMemoryStream,
// TBytesStream and TStringStream. The file stream lives in platform/os.
//
// Positions and sizes are 64-bit. Seeking past the end is allowed; a write
// there grows the stream and the gap reads as zeros.
//
// Ownership: a stream owns its bytes; CopyFrom and LoadFromStream copy.
// Threads: one thread per stream.
// Failure: ReadBuffer/WriteBuffer raise EReadError ("Stream read error") or
// EWriteError ("Stream write error") when fewer bytes move than asked;
// EOutOfResources when memory for a size cannot be had; EInOutError for a
// negative position.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Object.h"

enum TSeekOrigin { soFromBeginning = 0, soFromCurrent = 1, soFromEnd = 2 };
constexpr TSeekOrigin soBeginning = soFromBeginning;
constexpr TSeekOrigin soCurrent = soFromCurrent;
constexpr TSeekOrigin soEnd = soFromEnd;

class TStream : public TObject {
 public:

  // Move up to `count` bytes; return how many moved (0 at the end).
  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
  // Returns the new position.
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
  virtual void SetSize(std::int64_t newSize) = 0;
  virtual std::int64_t Size();

  std::int64_t Position() { return Seek(0, soFromCurrent); }
  void SetPosition(std::int64_t position) { Seek(position, soFromBeginning); }

  void ReadBuffer(void* buffer, std::int64_t count);
  void WriteBuffer(const void* buffer, std::int64_t count);
  // Copies `count` bytes from the source's position; `count` 0 copies the
  // whole source from its beginning. Returns the bytes copied.
  std::int64_t CopyFrom(TStream& source, std::int64_t count);
};

class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  void SetSize(std::int64_t newSize) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(data_.size()); }

  std::uint8_t* Memory() { return data_.data(); }
  const std::uint8_t* Memory() const { return data_.data(); }
  void Clear();
  // Replaces the contents by the whole of `stream` (from its beginning).
  void LoadFromStream(TStream& stream);
  // Writes the whole contents at the other stream's position.
  void SaveToStream(TStream& stream);

 protected:
  std::vector<std::uint8_t> data_;
  std::int64_t position_ = 0;
};

// A memory stream over a byte vector.
class TBytesStream : public TMemoryStream {
 public:
  TBytesStream() = default;
  explicit TBytesStream(std::vector<std::uint8_t> bytes) { data_ = std::move(bytes); }
  const std::vector<std::uint8_t>& Bytes() const { return data_; }
};

// A memory stream over the bytes of a string (UTF-8 text, or any bytes).
class TStringStream : public TMemoryStream {
 public:
  TStringStream() = default;
  explicit TStringStream(std::string_view text) { data_.assign(text.begin(), text.end()); }
  std::string DataString() const { return std::string(data_.begin(), data_.end()); }
  // Reads up to `count` bytes from the position.
  std::string ReadString(std::int64_t count);
  void WriteString(std::string_view text) { WriteBuffer(text.data(), static_cast<std::int64_t>(text.size())); }
};
