#include "db/storage/ORVTempEngine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "db/core/ORVExcept.h"
#include "db/core/ORVMemory.h"
#include "db/core/ORVTypesArrays.h"
#include "platform/os/File.h"
#include "platform/os/KnownFolders.h"
#include "platform/rtl/ByteOrder.h"

namespace {

constexpr std::int64_t kBlobHeaderSize = 20;
constexpr std::int64_t kMemoryBlobFileSize = 1048576;

// Packed records (see the header): zero runs start at a multiple of this
// from the record's start and are at least kMinZeroRun bytes long.
constexpr std::int64_t kWord = 8;
constexpr std::int64_t kMinZeroRun = 16;
// A cache block holds at most this much unless one record needs more.
// Blocks of one size are handed back by the heap where the last result's
// lay, on pages already touched; blocks that kept doubling landed on fresh
// pages (a page fault each) whenever a result outgrew the last one's hole.
constexpr std::int64_t kMaxBlockBytes = std::int64_t{1} << 16;

// The most a record of `size` bytes packs into: every zero run saves more
// than its two varints take, so the worst is one literal run of it all.
std::int64_t MaxPackedSize(std::int64_t size) { return size + 2 * 10; }

std::uint8_t* PutVarint(std::uint8_t* to, std::uint64_t value) {
  while (value >= 0x80) {
    *to++ = static_cast<std::uint8_t>(value | 0x80);
    value >>= 7;
  }
  *to++ = static_cast<std::uint8_t>(value);
  return to;
}

// The literal run of a record that is its first `length` bytes and zeros
// after them: those bytes, or all of the record when the zeros are too few
// for a zero run.
std::int64_t PrefixLiteral(std::int64_t length, std::int64_t size) {
  return size - length < kMinZeroRun ? size : length;
}

// The bytes PutVarint takes for `value`.
int VarintSize(std::uint64_t value) {
  int bytes = 1;
  for (; value >= 0x80; value >>= 7) ++bytes;
  return bytes;
}

// `value` as a varint of exactly `bytes` bytes (enough for it), padded with
// zero groups; read back as PutVarint's.
void PutPaddedVarint(std::uint8_t* to, std::uint64_t value, int bytes) {
  for (int i = 0; i + 1 < bytes; ++i, value >>= 7) *to++ = static_cast<std::uint8_t>((value & 0x7F) | 0x80);
  *to = static_cast<std::uint8_t>(value);
}

const std::uint8_t* GetVarint(const std::uint8_t* from, std::uint64_t& value) {
  value = 0;
  for (int shift = 0;; shift += 7) {
    const std::uint8_t byte = *from++;
    value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if (!(byte & 0x80)) return from;
  }
}

bool ZeroWord(const std::uint8_t* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word == 0;
}

constexpr std::int64_t kZeroLine = 64;

bool ZeroLine(const std::uint8_t* at) {
  // Four 16-byte loads OR-ed (GCC and Clang vectors: one instruction each
  // where the machine has them, pairs of 64-bit ones elsewhere).
  using Lanes = std::uint64_t __attribute__((vector_size(16)));
  Lanes part[4];
  for (int i = 0; i < 4; ++i) std::memcpy(&part[i], at + 16 * i, sizeof(Lanes));
  const Lanes any = (part[0] | part[1]) | (part[2] | part[3]);
  return (any[0] | any[1]) == 0;
}

// Packs `size` bytes of `record` into `to` (room for MaxPackedSize);
// returns the end of what it wrote.
std::uint8_t* Pack(const std::uint8_t* record, std::int64_t size, std::uint8_t* to) {
  std::int64_t literal = 0;  // where the pending literal run starts
  std::int64_t at = 0;
  while (at + kMinZeroRun <= size) {
    // A word that is not zero rules out both runs that would hold it.
    if (!ZeroWord(record + at + kWord)) {
      at += 2 * kWord;
      continue;
    }
    if (!ZeroWord(record + at)) {
      at += kWord;
      continue;
    }
    std::int64_t end = at + kMinZeroRun;
    // The zeros after a short value in a wide column run for hundreds of
    // bytes: they are passed a cache line at a time, then as below (the
    // same end either way, as a line is a whole number of steps of 16).
    while (end + kZeroLine <= size && ZeroLine(record + end)) end += kZeroLine;
    while (end + 2 * kWord <= size && ZeroWord(record + end) && ZeroWord(record + end + kWord)) end += 2 * kWord;
    if (end + kWord <= size && ZeroWord(record + end)) end += kWord;
    to = PutVarint(to, static_cast<std::uint64_t>(at - literal));
    std::memcpy(to, record + literal, static_cast<std::size_t>(at - literal));
    to += at - literal;
    to = PutVarint(to, static_cast<std::uint64_t>(end - at));
    literal = at = end;
  }
  if (literal < size) {
    to = PutVarint(to, static_cast<std::uint64_t>(size - literal));
    std::memcpy(to, record + literal, static_cast<std::size_t>(size - literal));
    to += size - literal;
  }
  return to;
}

// Packs the record of `size` bytes that is zero outside `extents` (in
// order, inside the record) into `to` (room for MaxPackedSize); returns the
// end of what it wrote. Gaps shorter than kMinZeroRun, and such a gap at
// either end, go into the literal runs as zeros written here: the record's
// own bytes there are not read.
std::uint8_t* PackExtents(const std::uint8_t* record, std::int64_t size,
                          const std::vector<TORVTemporaryRecordManager::TExtent>& extents, std::uint8_t* to) {
  // Most rows are one extent from the start (fields that follow each
  // other): a literal run of it, then the zeros to the end, as the walk
  // below would write them.
  if (extents.size() == 1 && extents[0].Begin == 0) {
    const std::int64_t copied = extents[0].End;
    const std::int64_t end = PrefixLiteral(copied, size);
    to = PutVarint(to, static_cast<std::uint64_t>(end));
    std::memcpy(to, record, static_cast<std::size_t>(copied));
    if (end > copied) std::memset(to + copied, 0, static_cast<std::size_t>(end - copied));
    to += end;
    return end < size ? PutVarint(to, static_cast<std::uint64_t>(size - end)) : to;
  }
  std::int64_t at = 0;  // the record's bytes before `at` are packed
  std::size_t i = 0;
  auto skipEmpty = [&] {
    while (i < extents.size() && extents[i].Begin == extents[i].End) ++i;
  };
  skipEmpty();
  for (;;) {
    // A literal run from `at` through every extent that follows closely.
    const std::int64_t start = at;
    const std::size_t first = i;
    std::int64_t end = at;
    bool gaps = false;
    while (i < extents.size() && extents[i].Begin - end < kMinZeroRun) {
      gaps = gaps || extents[i].Begin != end;
      end = extents[i].End;
      ++i;
      skipEmpty();
    }
    const std::int64_t copied = end;  // the record's bytes end here, zeros may follow
    const std::int64_t next = i < extents.size() ? extents[i].Begin : size;
    if (next - end < kMinZeroRun) end = next;  // only the record's end comes this close
    to = PutVarint(to, static_cast<std::uint64_t>(end - start));
    if (!gaps) {
      // Extents that follow each other (a row's fields): one copy.
      std::memcpy(to, record + start, static_cast<std::size_t>(copied - start));
      to += copied - start;
    } else {
      std::int64_t written = start;
      for (std::size_t k = first; k < i; ++k) {
        const auto& e = extents[k];
        if (e.Begin == e.End) continue;
        std::memset(to, 0, static_cast<std::size_t>(e.Begin - written));
        to += e.Begin - written;
        std::memcpy(to, record + e.Begin, static_cast<std::size_t>(e.End - e.Begin));
        to += e.End - e.Begin;
        written = e.End;
      }
    }
    if (end > copied) {
      std::memset(to, 0, static_cast<std::size_t>(end - copied));
      to += end - copied;
    }
    if (end >= size) return to;
    to = PutVarint(to, static_cast<std::uint64_t>(next - end));
    at = next;
    if (at >= size) return to;
  }
}

void Unpack(const std::uint8_t* from, std::uint8_t* record, std::int64_t size) {
  std::int64_t at = 0;
  while (at < size) {
    std::uint64_t run;
    from = GetVarint(from, run);
    std::memcpy(record + at, from, static_cast<std::size_t>(run));
    from += run;
    at += static_cast<std::int64_t>(run);
    if (at >= size) break;
    from = GetVarint(from, run);
    std::memset(record + at, 0, static_cast<std::size_t>(run));
    at += static_cast<std::int64_t>(run);
  }
}

std::unique_ptr<os::File> NewTemporaryFile(const char* prefix) {
  const std::string path = os::CreateTempFile({}, prefix);
  auto file = std::make_unique<os::File>(path, os::Access::ReadWrite, os::Share::Exclusive);
  // Unnamed from the start: nothing is left behind, whatever ends the process.
  std::remove(path.c_str());
  return file;
}

}  // namespace

std::int64_t ORVTemporaryCachedRecordLimit(std::int64_t freeMemory, std::int32_t recordSize) {
  if (recordSize <= 0) return 0;
  const std::int64_t bytes = std::min(std::max<std::int64_t>(freeMemory, 0) / 10, ORVMaxTemporaryCacheBytes);
  return bytes / recordSize;
}

std::int64_t ORVTemporaryRecordNo(const TORVPageItemID& recordID) {
  return static_cast<std::int64_t>(static_cast<std::uint32_t>(recordID.PageNo)) |
         (static_cast<std::int64_t>(recordID.PageItemNo) << 32);
}

TORVPageItemID ORVTemporaryRecordID(std::int64_t recordNo) {
  return {static_cast<std::int32_t>(static_cast<std::uint32_t>(recordNo & 0xFFFFFFFF)),
          static_cast<std::uint16_t>((recordNo >> 32) & 0xFFFF)};
}

// --- Records ------------------------------------------------------------------------------

TORVTemporaryRecordManager::TORVTemporaryRecordManager(std::int32_t recordSize, bool disableTempFiles,
                                                       std::int32_t allocRecordsBy, std::int32_t recordsPerPage,
                                                       std::int64_t maxCachedRecordCount)
    : FRecordsPerPage(std::max(recordsPerPage, 1)),
      FPageSize(0),
      FMaxCachedRecordCount(maxCachedRecordCount),
      FAllocRecordsBy(std::max(allocRecordsBy, 1)),
      FDisableTempFiles(disableTempFiles) {
  if (recordSize <= 0)
    throw EORVException(ORVErInvalidRecordSizeInTORVTemporaryRecordManager, "Invalid record size = %d", {recordSize});
  FRecordBufferSize = recordSize;
  FSizeVarintBytes = VarintSize(static_cast<std::uint64_t>(recordSize));
  FPageSize = std::int64_t{FRecordsPerPage} * recordSize;
  if (FMaxCachedRecordCount < 0)
    FMaxCachedRecordCount = ORVTemporaryCachedRecordLimit(MemoryManager->GetFreeMemorySize(), recordSize);
}

TORVTemporaryRecordManager::~TORVTemporaryRecordManager() = default;

void TORVTemporaryRecordManager::Empty(std::int32_t) {
  FRecordCount = 0;
  FTempPageRecordCount = 0;
  // The first block stays for the rows that come next: a lookup's result
  // is emptied and filled again at each run.
  if (FBlocks.size() > 1) FBlocks.resize(1);
  FBlockSize = FBlocks.empty() ? 0 : FFirstBlockSize;
  FBlockUsed = 0;
  FPacked.clear();
  FReordered = false;
  FCachedRecordCount = 0;
  FTempPageFile.reset();
}

bool TORVTemporaryRecordManager::AddRecord(std::int32_t, const std::uint8_t* recordBuffer, TORVPageItemID& recordID) {
  return Add(recordBuffer, nullptr, recordID);
}

bool TORVTemporaryRecordManager::AddRecordOfExtents(const std::uint8_t* recordBuffer,
                                                    const std::vector<TExtent>& extents, TORVPageItemID& recordID) {
  std::int32_t end = 0;
  for (const TExtent& e : extents) {
    if (e.Begin < end || e.End < e.Begin || e.End > FRecordBufferSize) return false;
    end = e.End;
  }
  return Add(recordBuffer, &extents, recordID);
}

bool TORVTemporaryRecordManager::Add(const std::uint8_t* record, const std::vector<TExtent>* extents,
                                     TORVPageItemID& recordID) {
  try {
    const std::int64_t n = FRecordCount;
    if (n >= (std::int64_t{1} << 48)) return false;
    if (FDisableTempFiles || n < FMaxCachedRecordCount) {
      PackRecord(record, extents);
      ++FCachedRecordCount;
    } else {
      if (!FTempPageFile) FTempPageFile = NewTemporaryFile("kv58records");
      // Records bound for the file are written a full buffer at a time; a
      // read flushes first.
      if (FTempPageRecordCount == FRecordsPerPage) SaveTempPage();
      if (FTempPage.empty()) FTempPage.resize(static_cast<std::size_t>(FPageSize));
      std::uint8_t* to = FTempPage.data() + std::int64_t{FTempPageRecordCount} * FRecordBufferSize;
      if (!extents) {
        std::memcpy(to, record, FRecordBufferSize);
      } else {
        std::memset(to, 0, FRecordBufferSize);
        for (const TExtent& e : *extents)
          std::memcpy(to + e.Begin, record + e.Begin, static_cast<std::size_t>(e.End - e.Begin));
      }
      ++FTempPageRecordCount;
    }
    recordID = ORVTemporaryRecordID(n);
    ++FRecordCount;
    ++FTableState;
    return true;
  } catch (...) {
    return false;
  }
}

// Most results are a few rows (a lookup opened again and again): the
// blocks start small and double up to kMaxBlockBytes, and are never
// cleared, as every byte a read unpacks was written first. Blocks never
// move, so a large result is written once.
std::uint8_t* TORVTemporaryRecordManager::BlockRoom() {
  const std::int64_t most = MaxPackedSize(FRecordBufferSize);
  if (FBlocks.empty() || FBlockUsed + most > FBlockSize) {
    std::int64_t size = FBlocks.empty() ? std::int64_t{std::min(FAllocRecordsBy, 16)} * FRecordBufferSize
                                        : std::min(FBlockSize * 2, kMaxBlockBytes);
    size = std::max(size, most);
    FBlocks.push_back(std::unique_ptr<std::uint8_t[]>(new std::uint8_t[static_cast<std::size_t>(size)]));
    if (FBlocks.size() == 1) FFirstBlockSize = size;
    FBlockSize = size;
    FBlockUsed = 0;
  }
  return FBlocks.back().get() + FBlockUsed;
}

void TORVTemporaryRecordManager::PackRecord(const std::uint8_t* record, const std::vector<TExtent>* extents) {
  std::uint8_t* start = BlockRoom();
  const std::uint8_t* end =
      extents ? PackExtents(record, FRecordBufferSize, *extents, start) : Pack(record, FRecordBufferSize, start);
  FPacked.push_back((static_cast<std::uint64_t>(FBlocks.size() - 1) << 32) | static_cast<std::uint64_t>(FBlockUsed));
  FBlockUsed += end - start;
}

// A record written in place: its first run's varint is written after its
// bytes, so it takes a fixed number of bytes, those of the record size's.
std::uint8_t* TORVTemporaryRecordManager::PrefixRoom() {
  if (FRecordCount >= (std::int64_t{1} << 48) || !(FDisableTempFiles || FRecordCount < FMaxCachedRecordCount))
    return nullptr;
  if (!FBlocks.empty() && FBlockUsed + MaxPackedSize(FRecordBufferSize) <= FBlockSize)
    return FBlocks.back().get() + FBlockUsed + FSizeVarintBytes;
  try {
    return BlockRoom() + FSizeVarintBytes;
  } catch (...) {
    return nullptr;
  }
}

bool TORVTemporaryRecordManager::AddPrefix(std::int32_t length, TORVPageItemID& recordID) {
  const std::int64_t size = FRecordBufferSize, n = FRecordCount;
  // The room PrefixRoom gave is still there only while nothing else was added.
  if (length < 0 || length > size || FBlocks.empty() || FBlockUsed + MaxPackedSize(size) > FBlockSize ||
      n >= (std::int64_t{1} << 48) || !(FDisableTempFiles || n < FMaxCachedRecordCount))
    return false;
  std::uint8_t* const start = FBlocks.back().get() + FBlockUsed;
  const int lengthBytes = FSizeVarintBytes;
  std::uint8_t* const bytes = start + lengthBytes;
  // As PackExtents packs the one extent [0, length).
  const std::int64_t literal = PrefixLiteral(length, size);
  if (literal > length) std::memset(bytes + length, 0, static_cast<std::size_t>(literal - length));
  PutPaddedVarint(start, static_cast<std::uint64_t>(literal), lengthBytes);
  std::uint8_t* end = bytes + literal;
  if (literal < size) end = PutVarint(end, static_cast<std::uint64_t>(size - literal));
  try {
    FPacked.push_back((static_cast<std::uint64_t>(FBlocks.size() - 1) << 32) | static_cast<std::uint64_t>(FBlockUsed));
  } catch (...) {
    return false;
  }
  FBlockUsed += end - start;
  ++FCachedRecordCount;
  recordID = ORVTemporaryRecordID(n);
  ++FRecordCount;
  ++FTableState;
  return true;
}

void TORVTemporaryRecordManager::UnpackRecord(std::uint8_t* record, std::int64_t n) const {
  const std::uint64_t at = FPacked[static_cast<std::size_t>(n)];
  Unpack(FBlocks[static_cast<std::size_t>(at >> 32)].get() + (at & 0xFFFFFFFF), record, FRecordBufferSize);
}

void TORVTemporaryRecordManager::ReorderRecords(std::vector<std::uint32_t>& order) {
  if (FCachedRecordCount != FRecordCount || static_cast<std::int64_t>(order.size()) != FRecordCount)
    throw EORVException(ORVErRetrievingRecordInReadRecord, "Error retrieving record");
  std::vector<std::uint64_t> packed(FPacked.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (order[i] >= FPacked.size()) throw EORVException(ORVErRetrievingRecordInReadRecord, "Error retrieving record");
    packed[i] = FPacked[order[i]];
  }
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  FPacked.swap(packed);
  FReordered = true;
  ++FTableState;
}

void TORVTemporaryRecordManager::RemoveLastRecord() {
  if (FRecordCount == 0) return;
  // A new record is always still in the cache or in the write buffer: the
  // buffer is flushed only before the next add.
  if (FTempPageRecordCount > 0) {
    --FTempPageRecordCount;
  } else if (FCachedRecordCount == FRecordCount) {
    // Its bytes are the last ones taken of their block.
    if (!FReordered) FBlockUsed = static_cast<std::int64_t>(FPacked.back() & 0xFFFFFFFF);
    FPacked.pop_back();
    --FCachedRecordCount;
  }
  --FRecordCount;
  ++FTableState;
}

bool TORVTemporaryRecordManager::UpdateRecord(std::int32_t, const std::uint8_t*, const TORVPageItemID&) {
  return false;
}

bool TORVTemporaryRecordManager::DeleteRecord(std::int32_t, const TORVPageItemID&) { return false; }

void TORVTemporaryRecordManager::SaveTempPage() {
  if (FTempPageRecordCount == 0) return;
  if (FTempPageRecordCount > FRecordsPerPage)
    throw EORVException(ORVErInvalidRecordCount, "Invalid record count = %d. Limit is %d",
                        {FTempPageRecordCount, FRecordsPerPage});
  const std::int64_t position = (FRecordCount - FMaxCachedRecordCount - FTempPageRecordCount) * FRecordBufferSize;
  const std::int64_t size = FTempPageFile ? FTempPageFile->Size() : 0;
  if (!FTempPageFile || position < 0 || position > size)
    throw EORVException(ORVErCannotSetStreamPositionInSaveTempPage,
                        "Cannot set stream position to %d. Position = %d, Size = %d", {position, size, size});
  FTempPageFile->WriteAt(position, FTempPage.data(),
                         static_cast<std::size_t>(std::int64_t{FTempPageRecordCount} * FRecordBufferSize));
  FTempPageRecordCount = 0;
}

bool TORVTemporaryRecordManager::ReadRecord(std::uint8_t* record, std::int64_t n) {
  if (!FDisableTempFiles && n >= FMaxCachedRecordCount) {
    SaveTempPage();
    const std::int64_t position = (n - FMaxCachedRecordCount) * FRecordBufferSize;
    const std::int64_t size = FTempPageFile ? FTempPageFile->Size() : 0;
    if (!FTempPageFile || position > size)
      throw EORVException(ORVErCannotSetStreamPositionInReadRecord,
                          "Cannot set stream position to %d. Position = %d, Size = %d", {position, size, size});
    const std::size_t read = FTempPageFile->ReadAt(position, record, static_cast<std::size_t>(FRecordBufferSize));
    if (read != static_cast<std::size_t>(FRecordBufferSize))
      throw EORVException(ORVErCannotReadStreamInReadRecord,
                          "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
                          {position, size, FRecordBufferSize, static_cast<std::int64_t>(read)});
    return true;
  }
  if (n < 0 || n >= FCachedRecordCount)
    throw EORVException(ORVErRetrievingRecordInReadRecord, "Error retrieving record");
  UnpackRecord(record, n);
  return true;
}

void TORVTemporaryRecordManager::GetRecordBuffer(std::int32_t, TORVNavigationInfo& info) {
  const std::int64_t count = FRecordCount;
  int edge = -1;
  if (!ORVNavigationStart(info, count, edge)) return;
  std::int64_t n = ORVTemporaryRecordNo(info.RecordID);
  if (edge >= 0) {
    n = edge == 1 ? count - 1 : 0;
  } else if (info.GetRecordMode == grmCurrent) {
    if (n >= count) info.GetRecordResult = grrError;
  } else if (info.GetRecordMode == grmNext) {
    if (n >= count - 1)
      info.GetRecordResult = grrEOF;
    else
      ++n;
  } else if (n <= 0) {
    info.GetRecordResult = grrBOF;
  } else {
    n = std::min(n - 1, count - 1);
  }
  if (info.GetRecordResult != grrOK) return;
  if (!info.RecordBuffer) throw EORVException(ORVErRetrievingRecordInReadRecord, "Error retrieving record");
  ReadRecord(info.RecordBuffer, n);
  info.RecordID = ORVTemporaryRecordID(n);
  info.FirstPosition = info.LastPosition = false;
}

std::int32_t TORVTemporaryRecordManager::CompareRecordID(const TORVPageItemID& recordID1,
                                                         const TORVPageItemID& recordID2) {
  const std::int64_t a = ORVTemporaryRecordNo(recordID1), b = ORVTemporaryRecordNo(recordID2);
  return a > b ? 1 : a < b ? -1 : 0;
}

std::int64_t TORVTemporaryRecordManager::GetApproximateRecNo(std::int32_t, const TORVPageItemID& recordID) {
  const std::int64_t n = ORVTemporaryRecordNo(recordID);
  return n < FRecordCount ? n + 1 : -1;
}

// --- The table ----------------------------------------------------------------------------

TORVTemporaryTableData::TORVTemporaryTableData(TORVDatabaseData* databaseData, std::int32_t allocRecordsBy,
                                               std::int32_t recordsPerPage)
    : TORVProcessTableData(databaseData), FRecordsPerPage(recordsPerPage), FAllocRecordsBy(allocRecordsBy) {
  FPageManager = nullptr;
}

TORVTemporaryTableData::~TORVTemporaryTableData() { ReleaseTable(FTemporaryPageManager.get()); }

void TORVTemporaryTableData::CreateRecordManager() {
  FRecordManager = std::make_unique<TORVTemporaryRecordManager>(GetRecordBufferSize(), FDisableTempFiles,
                                                                FAllocRecordsBy, FRecordsPerPage,
                                                                FMaxCachedRecordCount);
}

void TORVTemporaryTableData::CreateConstraintManager(TORVConstraintDefs& constraintDefs) {
  TORVTableData::CreateConstraintManager(constraintDefs);
}

void TORVTemporaryTableData::CreateTable(TORVCursor& cursor, TORVFieldDefs& fieldDefs,
                                         TORVConstraintDefs& constraintDefs, TORVIndexDefs& indexDefs) {
  std::lock_guard lock(FDatabaseData->FCSect);
  if (FRecordManager) {
    EmptyTable(nullptr);
    FIndexManager->DropAllIndexes(-2);
  }
  // The old page manager outlives the index manager that works on it.
  std::unique_ptr<TORVTemporaryPageManager> old = std::move(FTemporaryPageManager);
  FDisableTempFiles = cursor.FDisableTempFiles;
  FTemporaryPageManager = std::make_unique<TORVTemporaryPageManager>(FDisableTempFiles);
  if (FMaxMemoryPageCount >= 0) FTemporaryPageManager->SetMaxMemoryPageCount(FMaxMemoryPageCount);
  FPageManager = FTemporaryPageManager.get();
  BuildTable(cursor, fieldDefs, constraintDefs, indexDefs, ORVErCreatingTableInTemporaryTableDataCreateTable);
  CreateBLOBFile();
  FIndexManager->CreateIndexesByIndexDefs(&cursor);
  if (cursor.FSession) ApplyChanges(SessionIDOf(&cursor), InTransaction(&cursor));
}

void TORVTemporaryTableData::CreateBLOBFile() {
  FBLOBFile.reset();
  if (!FFieldManager || !FFieldManager->BlobFieldsPresent()) return;
  if (FDisableTempFiles)
    FBLOBFile = std::make_unique<TORVMemoryStream>(nullptr, kMemoryBlobFileSize);
  else
    FBLOBFile = std::make_unique<TORVTemporaryStream>(false);
}

void TORVTemporaryTableData::DeleteBLOBFile() { FBLOBFile.reset(); }

void TORVTemporaryTableData::EmptyTable(TORVCursor* /*cursor*/) {
  DeleteBLOBFile();
  TORVTableData::EmptyTable(nullptr);
  if (FRecordManager) FRecordManager->Empty(-2);
  if (FTemporaryPageManager) FTemporaryPageManager->ApplyChanges(-2);
  // An emptied table takes BLOB values again.
  CreateBLOBFile();
}

std::int64_t TORVTemporaryTableData::GetBitmapRecordCount(std::int32_t) {
  return FRecordManager ? FRecordManager->FRecordCount : 0;
}

std::int64_t TORVTemporaryTableData::GetBitmapRecNoByRecordID(const TORVPageItemID& recordID) {
  return ORVTemporaryRecordNo(recordID);
}

void TORVTemporaryTableData::GetRecordIDByBitmapRecNo(TORVPageItemID& recordID, std::int64_t bitmapRecNo) {
  recordID = ORVTemporaryRecordID(bitmapRecNo);
}

// --- BLOBs ----------------------------------------------------------------------------------

void TORVTemporaryTableData::SetPosition(std::uint8_t* recordBuffer, std::int32_t fieldNo,
                                         std::int64_t position) const {
  rtl::StoreLE(recordBuffer + FFieldManager->FFieldDefs->GetFieldDef(fieldNo)->FMemoryOffset, position);
  SetNullFlag(false, fieldNo, recordBuffer);
}

std::int64_t TORVTemporaryTableData::AppendBlob(const TORVPartialTemporaryBLOBDescriptor& descriptor,
                                                const std::uint8_t* data, int seekCode, int writeCode) {
  TORVStream& file = *FBLOBFile;
  const std::int64_t position = file.Size();
  SetStreamPosition(file, position, seekCode);
  std::uint8_t header[kBlobHeaderSize];
  rtl::StoreLE(header, descriptor.NumBlocks);
  rtl::StoreLE(header + 4, descriptor.UncompressedSize);
  rtl::StoreLE(header + 12, descriptor.CompressedSize);
  SaveDataToStream(header, kBlobHeaderSize, file, writeCode);
  SaveDataToStream(data, descriptor.CompressedSize, file, writeCode);
  return position;
}

bool TORVTemporaryTableData::ReadBlobHeader(const std::uint8_t* recordBuffer, std::int32_t fieldNo,
                                            TORVPartialTemporaryBLOBDescriptor& descriptor, int seekCode,
                                            int readCode) {
  if (CheckNullFlag(fieldNo, recordBuffer)) return false;
  TORVStream& file = *FBLOBFile;
  const std::int64_t position =
      rtl::LoadLE<std::int64_t>(recordBuffer + FFieldManager->FFieldDefs->GetFieldDef(fieldNo)->FMemoryOffset);
  const std::int64_t size = file.Size();
  if (position < 0 || position > size)
    throw EORVException(seekCode, "Cannot set stream position to %d. Position = %d, Size = %d",
                        {position, file.Position(), size});
  SetStreamPosition(file, position, seekCode);
  std::uint8_t header[kBlobHeaderSize];
  LoadDataFromStream(header, kBlobHeaderSize, file, readCode);
  descriptor.NumBlocks = rtl::LoadLE<std::int32_t>(header);
  descriptor.UncompressedSize = rtl::LoadLE<std::int64_t>(header + 4);
  descriptor.CompressedSize = rtl::LoadLE<std::int64_t>(header + 12);
  // A size the stream cannot hold is not trusted with an allocation.
  if (descriptor.CompressedSize < 0 || descriptor.CompressedSize > size - position - kBlobHeaderSize)
    throw EORVException(readCode,
                        "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
                        {position + kBlobHeaderSize, size, descriptor.CompressedSize, std::int64_t{0}});
  return true;
}

void TORVTemporaryTableData::WriteBLOBFieldToRecordBuffer(TORVCursor& cursor, std::int32_t fieldNo,
                                                          TORVStream& blobStream) {
  if (!FBLOBFile) throw EORVException(ORVErNilPointerInWriteBLOBFieldToRecordBuffer, "Nil pointer occured");
  TORVCompressedBLOBStream& compressed = ORVCompressedBLOBStreamOf(blobStream);
  if (!blobStream.Modified() && !compressed.Modified()) return;
  if (compressed.Size() == 0) {
    SetNullFlag(true, fieldNo, cursor.FCurrentRecordBuffer);
    return;
  }
  TStream& data = *compressed.CompressedStream();
  TORVPartialTemporaryBLOBDescriptor descriptor;
  descriptor.NumBlocks = static_cast<std::int32_t>(compressed.BLOBDescriptor().NumBlocks);
  descriptor.UncompressedSize = compressed.Size();
  descriptor.CompressedSize = data.Size();
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(descriptor.CompressedSize));
  SetStreamPosition(data, 0, ORVErTempTableBlobWrite);
  LoadDataFromStream(bytes.data(), descriptor.CompressedSize, data, ORVErTempTableBlobWrite);
  SetPosition(cursor.FCurrentRecordBuffer, fieldNo,
              AppendBlob(descriptor, bytes.data(), ORVErTempTableBlobSeekEnd, ORVErTempTableBlobWrite));
}

std::unique_ptr<TORVStream> TORVTemporaryTableData::InternalCreateBlobStream(TORVCursor& cursor, bool toInsert,
                                                                             TORVBLOBOpenMode openMode,
                                                                             std::int32_t fieldNo) {
  if (!FBLOBFile) throw EORVException(ORVErInternalCreateBlobStreamNilBLOBFile, "Nil pointer occured");
  TORVBLOBDescriptor descriptor = ORVFieldBLOBDescriptor(*FFieldManager->FFieldDefs->GetFieldDef(fieldNo), 0);
  auto stored = std::make_unique<TORVTemporaryStream>(FDisableTempFiles);
  TORVPartialTemporaryBLOBDescriptor header;
  const bool existing = !toInsert && openMode != bomWrite && cursor.FCurrentRecordBuffer &&
                        ReadBlobHeader(cursor.FCurrentRecordBuffer, fieldNo, header,
                                       ORVErCannotSetStreamPositionInInternalCreateBlobStream,
                                       ORVErCannotReadStreamInInternalCreateBlobStream);
  if (existing) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(header.CompressedSize));
    LoadDataFromStream(bytes.data(), header.CompressedSize, *FBLOBFile,
                       ORVErCannotReadStreamInInternalCreateBlobStream);
    SaveDataToStream(bytes.data(), header.CompressedSize, *stored, ORVErCannotReadStreamInInternalCreateBlobStream);
    stored->Seek(0, soBeginning);
    descriptor.NumBlocks = header.NumBlocks;
    descriptor.UncompressedSize = header.UncompressedSize;
  }
  return std::make_unique<TORVLocalBLOBStream>(std::move(stored), descriptor, !existing, fieldNo, openMode, &cursor);
}

void TORVTemporaryTableData::GetDirectBlobData(TORVCursor&, std::int32_t fieldNo, std::uint8_t*& data,
                                               std::uint8_t* blobDescriptor, const std::uint8_t* recordBuffer) {
  TORVPartialTemporaryBLOBDescriptor descriptor;
  data = nullptr;
  if (FBLOBFile && ReadBlobHeader(recordBuffer, fieldNo, descriptor, ORVErCannotSetStreamPositionInGetDirectBlobData,
                                  ORVErCannotReadStreamInGetDirectBlobData)) {
    data = new std::uint8_t[static_cast<std::size_t>(std::max<std::int64_t>(descriptor.CompressedSize, 1))];
    try {
      LoadDataFromStream(data, descriptor.CompressedSize, *FBLOBFile, ORVErCannotReadStreamInGetDirectBlobData);
    } catch (...) {
      delete[] data;
      data = nullptr;
      throw;
    }
  }
  std::memcpy(blobDescriptor, &descriptor, sizeof descriptor);
}

void TORVTemporaryTableData::SetDirectBlobData(TORVCursor& cursor, std::int32_t fieldNo, const std::uint8_t* data,
                                               const std::uint8_t* blobDescriptor, std::uint8_t* /*recordBuffer*/) {
  if (!FBLOBFile) throw EORVException(ORVErNilPointerInSetDirectBlobData, "Nil pointer occured");
  TORVPartialTemporaryBLOBDescriptor descriptor;
  std::memcpy(&descriptor, blobDescriptor, sizeof descriptor);
  if (descriptor.UncompressedSize == 0) {
    SetNullFlag(true, fieldNo, cursor.FCurrentRecordBuffer);
    return;
  }
  SetPosition(cursor.FCurrentRecordBuffer, fieldNo,
              AppendBlob(descriptor, data, ORVErTempTableDirectBlobSeekEnd, ORVErTempTableDirectBlobWrite));
}

void TORVTemporaryTableData::FreeDirectBlobData(TORVCursor&, std::int32_t, std::uint8_t*& data, std::uint8_t*,
                                                std::uint8_t*) {
  delete[] data;
  data = nullptr;
}

// --- Records --------------------------------------------------------------------------------

bool TORVTemporaryTableData::InsertRecord(TORVCursor& cursor) {
  if (!FRecordManager) throw EORVException(ORVErTemporaryTableDataInsertRecordNilRecordManager, "Nil pointer occured");
  if (!cursor.FCurrentRecordBuffer)
    throw EORVException(ORVErTemporaryTableDataInsertRecordNilCurrentRecordBuffer, "Nil pointer occured");
  const std::int32_t sessionID = SessionIDOf(&cursor);
  return ORVRunRecordOperation(ChangeContext(cursor), [&] {
    if (!Records().AddRecord(sessionID, cursor.FCurrentRecordBuffer, cursor.CurrentRecordID)) return false;
    ShowOrHideInBitmap(cursor);
    InsertKeysOrUndo(cursor, [&] { Records().RemoveLastRecord(); });
    cursor.FirstPosition = cursor.LastPosition = false;
    return true;
  });
}

bool TORVTemporaryTableData::GetRecordBufferUnlocked(TORVCursor& cursor, TORVGetRecordMode getRecordMode,
                                                     TORVGetRecordResult& result) {
  if (!FRecordManager || !cursor.FCurrentRecordBuffer || cursor.FIndexID != -1 || cursor.IsViewRestricted() ||
      cursor.IsDistinctApplied())
    return false;
  // A result read row after row: the next record of the cache, as the
  // record manager's step would find it, without the navigation around it.
  if (getRecordMode == grmNext && !cursor.FirstPosition && !cursor.LastPosition) {
    TORVTemporaryRecordManager& records = Records();
    const std::int64_t n = ORVTemporaryRecordNo(cursor.CurrentRecordID) + 1;
    if (n < records.FRecordCount && n < records.CachedRecordCount()) {
      records.ReadCachedRecord(cursor.FCurrentRecordBuffer, n);
      cursor.CurrentRecordID = ORVTemporaryRecordID(n);
      result = grrOK;
      return true;
    }
  }
  TORVNavigationInfo navigation;
  navigation.GetRecordMode = getRecordMode;
  navigation.RecordID = cursor.CurrentRecordID;
  navigation.RecordBuffer = cursor.FCurrentRecordBuffer;
  navigation.FirstPosition = cursor.FirstPosition;
  navigation.LastPosition = cursor.LastPosition;
  Records().GetRecordBuffer(SessionIDOf(&cursor), navigation);
  cursor.CurrentRecordID = navigation.RecordID;
  cursor.FirstPosition = navigation.FirstPosition;
  cursor.LastPosition = navigation.LastPosition;
  result = navigation.GetRecordResult;
  return true;
}

bool TORVTemporaryTableData::CanAppendRecords() const {
  return FieldsStoredAsGiven() && !(FIndexManager && !FIndexManager->FOpenIndexList.empty());
}

// Nothing to undo on failure and nothing to apply: the table has no page
// changes, no keys and no transaction of its own.
bool TORVTemporaryTableData::AppendRecord(TORVCursor& cursor) {
  if (!cursor.FCurrentRecordBuffer ||
      !Records().AddRecord(SessionIDOf(&cursor), cursor.FCurrentRecordBuffer, cursor.CurrentRecordID))
    return false;
  ShowOrHideInBitmap(cursor);
  cursor.FirstPosition = cursor.LastPosition = false;
  return true;
}

bool TORVTemporaryTableData::AppendRecordOfExtents(TORVCursor& cursor,
                                                   const std::vector<TORVTemporaryRecordManager::TExtent>& extents) {
  // A bitmap of visible records tests the whole record.
  if (!cursor.FCurrentRecordBuffer || (cursor.FRecordBitmap && cursor.FRecordBitmap->FActive) ||
      !Records().AddRecordOfExtents(cursor.FCurrentRecordBuffer, extents, cursor.CurrentRecordID))
    return false;
  cursor.FirstPosition = cursor.LastPosition = false;
  return true;
}

std::uint8_t* TORVTemporaryTableData::RecordPrefixRoom(TORVCursor& cursor) {
  // A bitmap of visible records tests the whole record.
  if (cursor.FRecordBitmap && cursor.FRecordBitmap->FActive) return nullptr;
  return Records().PrefixRoom();
}

bool TORVTemporaryTableData::AppendRecordPrefix(TORVCursor& cursor, std::int32_t length) {
  if ((cursor.FRecordBitmap && cursor.FRecordBitmap->FActive) || !Records().AddPrefix(length, cursor.CurrentRecordID))
    return false;
  cursor.FirstPosition = cursor.LastPosition = false;
  return true;
}

bool TORVTemporaryTableData::DeleteRecord(TORVCursor&) { return false; }

bool TORVTemporaryTableData::UpdateRecord(TORVCursor&) { return false; }

void TORVTemporaryTableData::InternalSetRecNo(TORVCursor& cursor, std::int64_t recNo) {
  if (!FRecordManager) throw EORVException(ORVErNilPointerInTemporaryTableDataInternalSetRecNo, "Nil pointer occured");
  cursor.CurrentRecordID = ORVTemporaryRecordID(recNo <= 1 ? 0 : recNo - 1);
}

std::int64_t TORVTemporaryTableData::InternalGetRecNo(TORVCursor& cursor) {
  if (!FRecordManager) throw EORVException(ORVErNilPointerInTemporaryTableDataInternalGetRecNo, "Nil pointer occured");
  return ORVTemporaryRecordNo(cursor.CurrentRecordID) + 1;
}

std::int64_t TORVTemporaryTableData::InternalGetRecordCount(TORVCursor&) {
  if (!FRecordManager)
    throw EORVException(ORVErNilPointerInTemporaryTableDataInternalGetRecordCount, "Nil pointer occured");
  return FRecordManager->FRecordCount;
}

// --- The database ---------------------------------------------------------------------------

TORVTemporaryDatabaseData::TORVTemporaryDatabaseData() : TORVProcessDatabaseData("TEMP") {}

TORVTableData* TORVTemporaryDatabaseData::CreateTableData(TORVCursor& cursor) {
  auto tableData = std::make_unique<TORVTemporaryTableData>(this, 1000, 10);
  tableData->FTableName = cursor.FTableName;
  return AddTableData(std::move(tableData));
}
