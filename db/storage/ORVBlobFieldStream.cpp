#include "db/storage/ORVBlobFieldStream.h"

#include "db/core/ORVExcept.h"

TORVLocalBLOBStream::TORVLocalBLOBStream(std::unique_ptr<TORVStream> storedBytes,
                                         std::unique_ptr<TORVCompressedBLOBStream> blobStream, std::int32_t fieldNo,
                                         TORVBLOBOpenMode openMode, TORVCursor* cursor)
    : FOpenMode(openMode),
      FFieldNo(fieldNo),
      FCursor(cursor),
      FStoredBytes(std::move(storedBytes)),
      FTemporaryStream(std::move(blobStream)) {}

// The compressed stream reads its underlying stream: it goes first.
TORVLocalBLOBStream::~TORVLocalBLOBStream() { FTemporaryStream.reset(); }

std::int64_t TORVLocalBLOBStream::Read(void* buffer, std::int64_t count) { return FTemporaryStream->Read(buffer, count); }

std::int64_t TORVLocalBLOBStream::Write(const void* buffer, std::int64_t count) {
  if (FOpenMode == bomRead) throw EORVException(10115, "Cannot write to read only stream");
  return FTemporaryStream->Write(buffer, count);
}

std::int64_t TORVLocalBLOBStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  return FTemporaryStream->Seek(offset, origin);
}

void TORVLocalBLOBStream::SetSize(std::int64_t newSize) {
  if (FOpenMode == bomRead) throw EORVException(10116, "Cannot write to read only stream");
  FTemporaryStream->SetSize(newSize);
}

std::int64_t TORVLocalBLOBStream::Size() { return FTemporaryStream->Size(); }
