// TORVLocalBLOBStream: the stream a table data (disk, memory or temporary)
// hands out for a BLOB field of a cursor's record. It reads and writes the
// field's plain bytes through a compressed BLOB stream over a temporary
// stream that holds the stored (compressed) bytes; the table data copies
// those bytes back into the record buffer when the cursor closes the
// field. A write or size change marks the stream Modified(), which tells
// the memory and temporary engines that the field needs storing.
//
// Ownership: owns the compressed BLOB stream and the temporary stream
// beneath it; the cursor is borrowed. Threads: the cursor's thread.
// Errors: EORVException 10115 / 10116 for a write or size change of a
// stream opened for reading; the compressed stream's errors.
#pragma once

#include <cstdint>
#include <memory>

#include "db/core/ORVCompressedBLOBStream.h"
#include "db/core/ORVTypes.h"

class TORVCursor;
class TORVFieldDef;

class TORVLocalBLOBStream : public TORVStream {
 public:
  // A compressed BLOB stream of `descriptor` over `storedBytes` (read from
  // its start unless `toCreate`); its header errors go on.
  TORVLocalBLOBStream(std::unique_ptr<TORVStream> storedBytes, const TORVBLOBDescriptor& descriptor, bool toCreate,
                      std::int32_t fieldNo, TORVBLOBOpenMode openMode, TORVCursor* cursor);
  ~TORVLocalBLOBStream() override;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  void SetSize(std::int64_t newSize) override;
  std::int64_t Size() override;

  // The compressed stream; its descriptor and underlying bytes are what a
  // record stores.
  TORVCompressedBLOBStream& BLOBStream() const { return *FTemporaryStream; }
  // The stored bytes beneath the compressed stream.
  TORVStream& StoredBytes() const { return *FStoredBytes; }

  TORVBLOBOpenMode FOpenMode;
  std::int32_t FFieldNo;
  TORVCursor* FCursor;

 private:
  std::unique_ptr<TORVStream> FStoredBytes;
  std::unique_ptr<TORVCompressedBLOBStream> FTemporaryStream;
};

// The compressed BLOB stream behind a stream handed to
// WriteBLOBFieldToRecordBuffer: the stream itself, or the one a
// TORVLocalBLOBStream wraps. 10119 "Invalid BLOB stream" for any other.
TORVCompressedBLOBStream& ORVCompressedBLOBStreamOf(TORVStream& blobStream);

// The descriptor of a new or stored BLOB of the field: its algorithm, mode
// and block size (0 raises `zeroBlockSizeCode` "Stream block size = 0 is
// not allowed" unless that is 0), start position 0.
TORVBLOBDescriptor ORVFieldBLOBDescriptor(const TORVFieldDef& fieldDef, int zeroBlockSizeCode);
