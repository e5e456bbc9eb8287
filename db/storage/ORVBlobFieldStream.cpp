/*
 * Forwards stream calls to the compressed stream, with writes and size changes first passing an
 * open-mode check and setting the modified mark. Two helpers serve the storing of a field: one
 * finds the compressed stream behind a given stream, the other builds a descriptor from the
 * field's definition.
 */
#include "db/storage/ORVBlobFieldStream.h"

#include "db/core/ORVExcept.h"
#include "db/storage/ORVBaseDefs.h"

// Members initialise in declaration order, so FStoredBytes already owns the stream when its raw
// pointer is passed on; declaring FTemporaryStream first would break this.
TORVLocalBLOBStream::TORVLocalBLOBStream(std::unique_ptr<TORVStream> storedBytes, const TORVBLOBDescriptor& descriptor,
                                         bool toCreate, std::int32_t fieldNo, TORVBLOBOpenMode openMode,
                                         TORVCursor* cursor)
    : FOpenMode(openMode),
      FFieldNo(fieldNo),
      FCursor(cursor),
      FStoredBytes(std::move(storedBytes)),
      FTemporaryStream(std::make_unique<TORVCompressedBLOBStream>(FStoredBytes.get(), descriptor, toCreate, false)) {}

// The compressed stream reads its underlying stream: it goes first.
TORVLocalBLOBStream::~TORVLocalBLOBStream() { FTemporaryStream.reset(); }

std::int64_t TORVLocalBLOBStream::Read(void* buffer, std::int64_t count) { return FTemporaryStream->Read(buffer, count); }

std::int64_t TORVLocalBLOBStream::Write(const void* buffer, std::int64_t count) {
  if (FOpenMode == bomRead)
    throw EORVException(ORVErCannotWriteReadOnlyStreamInWrite, "Cannot write to read only stream");
  // Marked after the mode check, so a refused write leaves the mark alone, and before the write,
  // so one that raises partway still counts as a change.
  SetModified(true);
  return FTemporaryStream->Write(buffer, count);
}

std::int64_t TORVLocalBLOBStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  return FTemporaryStream->Seek(offset, origin);
}

void TORVLocalBLOBStream::SetSize(std::int64_t newSize) {
  if (FOpenMode == bomRead)
    throw EORVException(ORVErCannotWriteReadOnlyStreamInSetSize, "Cannot write to read only stream");
  SetModified(true);
  FTemporaryStream->SetSize(newSize);
}

std::int64_t TORVLocalBLOBStream::Size() { return FTemporaryStream->Size(); }

TORVCompressedBLOBStream& ORVCompressedBLOBStreamOf(TORVStream& blobStream) {
  if (auto* wrapped = dynamic_cast<TORVLocalBLOBStream*>(&blobStream)) return wrapped->BLOBStream();
  if (auto* compressed = dynamic_cast<TORVCompressedBLOBStream*>(&blobStream)) return *compressed;
  throw EORVException(ORVErInvalidBLOBStream, "Invalid BLOB stream");
}

TORVBLOBDescriptor ORVFieldBLOBDescriptor(const TORVFieldDef& fieldDef, int zeroBlockSizeCode) {
  // A block size of 0 with code 0 is let through, and the descriptor then carries 0.
  if (zeroBlockSizeCode != 0 && fieldDef.FBLOBBlockSize == 0)
    throw EORVException(zeroBlockSizeCode, "Stream block size = 0 is not allowed");
  // The empty braces zero whatever is not assigned below, the start position included.
  TORVBLOBDescriptor descriptor{};
  descriptor.BlockSize = fieldDef.FBLOBBlockSize;
  descriptor.CompressionAlgorithm = static_cast<std::uint8_t>(fieldDef.FBLOBCompressionAlgorithm);
  descriptor.CompressionMode = fieldDef.FBLOBCompressionMode;
  return descriptor;
}
