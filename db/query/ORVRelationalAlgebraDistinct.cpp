// The rows a DISTINCT result has taken, judged by the bytes its columns
// store.
//
// Image of a row (what two rows are compared by), column after column:
//   byte 1 when the value is there, 0 when it is null (then nothing more);
//   a text: its bytes up to its terminator, and a 0 byte;
//   a logical: one byte, 1 for true;
//   a float, double or currency: its bytes, zero always positive;
//   any other judged type: its bytes as stored (little-endian).
// Texts compare case-sensitively by code point, and a text's bytes decode
// to its code points one way only, so equal texts are equal bytes. A NaN
// equals only a NaN of the same bits.
#include "db/query/ORVRelationalAlgebraDistinct.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include "db/core/ORVErrorCodes.h"
#include "db/core/ORVExcept.h"
#include "db/query/ORVExpressionsNode.h"
#include "db/query/ORVMainTable.h"
#include "db/storage/ORVBaseCursor.h"
#include "db/storage/ORVLocalEngine.h"
#include "db/storage/ORVPathCounts.h"
#include "db/storage/ORVTempEngine.h"
#include "platform/rtl/Strings.h"

namespace query {

namespace {

constexpr size_t kBlockBytes = size_t{1} << 20;
// The most rows room is made for before any is taken.
constexpr std::int64_t kMostExpectedRows = std::int64_t{1} << 22;

// The bytes a stored value of this type takes; 0 for texts.
std::int32_t ValueSize(TORVBaseFieldType type) {
  switch (type) {
    case bftSignedInt8: case bftUnsignedInt8: return 1;
    case bftSignedInt16: case bftUnsignedInt16: case bftLogical: return 2;
    case bftSignedInt32: case bftUnsignedInt32: case bftDate: case bftTime: case bftSingle: return 4;
    case bftSignedInt64: case bftDouble: case bftCurrency: return 8;
    default: return 0;
  }
}

std::uint64_t HashBytes(const std::vector<std::uint8_t>& bytes) {
  return std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

bool DistinctRecords::Judges(TORVBaseFieldType type) {
  return type == bftChar || type == bftVarchar || ValueSize(type) > 0;
}

void DistinctRecords::Start(TORVTable& table, const std::string& fields, std::int64_t expectedRows) {
  FColumns.clear();
  TORVCursor* cursor = table.Handle();
  std::vector<std::string> names;
  FillFieldNames(names, fields);
  for (const std::string& name : names) {
    const TORVFieldDef* found = nullptr;
    std::int32_t fieldNo = -1;
    const TORVFieldDefs* defs = cursor ? cursor->FFieldDefs.get() : nullptr;
    for (std::int32_t f = 0; defs && f < defs->GetCount() && !found; ++f)
      if (SameText(defs->GetDef(f)->FName, name)) {
        found = defs->GetFieldDef(f);
        fieldNo = f;
      }
    const std::int32_t size = found ? ValueSize(found->FBaseFieldType) : 0;
    if (!found || !Judges(found->FBaseFieldType) || found->FMemoryDataSize < size)
      throw EORVException(ORVErCannotAccessHiddenFieldInCreateTableForMaterialize,
                          "Cannot access hidden field: table name = %s, field name = %s, display name = %s, "
                          "FieldNo = %d",
                          {table.TableName(), name, name, fieldNo});
    FColumns.push_back({fieldNo, found->FMemoryOffset, size > 0 ? size : found->FMemoryDataSize,
                        found->FBaseFieldType});
  }
  auto* local = dynamic_cast<TORVLocalCursor*>(cursor);
  auto* data = local ? dynamic_cast<TORVTemporaryTableData*>(local->FTableData) : nullptr;
  FRecords = data ? &data->Records() : nullptr;
  if (FRecords) FRecord.assign(static_cast<size_t>(FRecords->FRecordBufferSize), 0);
  // Room made at once spares the copies and the new memory of growing.
  const size_t expected = static_cast<size_t>(std::clamp<std::int64_t>(expectedRows, 0, kMostExpectedRows));
  FRows.clear();
  FRows.reserve(expected);
  FBlocks.clear();
  FBlockSize = FBlockUsed = FKeptBytes = 0;
  FReadingBack = false;
  Resize(expected);
}

void DistinctRecords::MakeImage(const std::uint8_t* record, std::vector<std::uint8_t>& image) const {
  image.clear();
  for (const Column& c : FColumns) {
    if (TORVCursor::CheckNullFlag(c.FieldNo, record)) {
      image.push_back(0);
      continue;
    }
    image.push_back(1);
    const std::uint8_t* value = record + c.Offset;
    switch (c.Type) {
      case bftChar:
      case bftVarchar: {
        const size_t n = strnlen(reinterpret_cast<const char*>(value), static_cast<size_t>(c.Size));
        image.insert(image.end(), value, value + n);
        image.push_back(0);
        break;
      }
      case bftLogical: {
        std::int16_t v;
        std::memcpy(&v, value, sizeof v);
        image.push_back(v != 0 ? 1 : 0);
        break;
      }
      case bftSingle: {
        float v;
        std::memcpy(&v, value, sizeof v);
        if (v == 0) v = 0;  // -0 is 0
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&v);
        image.insert(image.end(), bytes, bytes + sizeof v);
        break;
      }
      case bftDouble:
      case bftCurrency: {
        double v;
        std::memcpy(&v, value, sizeof v);
        if (v == 0) v = 0;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&v);
        image.insert(image.end(), bytes, bytes + sizeof v);
        break;
      }
      default:
        image.insert(image.end(), value, value + c.Size);
        break;
    }
  }
}

bool DistinctRecords::SameAsImage(const Row& row) {
  if (row.Where & kStoredFlag) {
    FRecords->ReadRecord(FRecord.data(), static_cast<std::int64_t>(row.Where & ~kStoredFlag));
    MakeImage(FRecord.data(), FOther);
    return FOther == FImage;
  }
  const auto* kept = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(row.Where));
  std::uint32_t length;
  std::memcpy(&length, kept, sizeof length);
  return length == FImage.size() && std::memcmp(kept + sizeof length, FImage.data(), length) == 0;
}

bool DistinctRecords::Contains(const std::uint8_t* record) {
  MakeImage(record, FImage);
  FHash = HashBytes(FImage);
  const size_t mask = FSlots.size() - 1;
  for (size_t i = FHash & mask; FSlots[i] != 0; i = (i + 1) & mask) {
    const Row& row = FRows[FSlots[i] - 1];
    if (row.Hash == FHash && SameAsImage(row)) return true;
  }
  return false;
}

void DistinctRecords::Resize(size_t rows) {
  size_t size = 1024;
  while (size < 2 * rows) size *= 2;
  FSlots.assign(size, 0);
  const size_t mask = size - 1;
  for (size_t r = 0; r < FRows.size(); ++r) {
    size_t i = FRows[r].Hash & mask;
    while (FSlots[i] != 0) i = (i + 1) & mask;
    FSlots[i] = static_cast<std::uint32_t>(r + 1);
  }
}

const std::uint8_t* DistinctRecords::Keep() {
  const auto length = static_cast<std::uint32_t>(FImage.size());
  const size_t need = sizeof length + FImage.size();
  if (FBlocks.empty() || FBlockUsed + need > FBlockSize) {
    FBlockSize = std::max(need, kBlockBytes);
    FBlocks.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(FBlockSize));
    FBlockUsed = 0;
  }
  std::uint8_t* kept = FBlocks.back().get() + FBlockUsed;
  std::memcpy(kept, &length, sizeof length);
  std::memcpy(kept + sizeof length, FImage.data(), FImage.size());
  FBlockUsed += need;
  FKeptBytes += need;
  return kept;
}

void DistinctRecords::TakeLast() {
  if (FRows.size() >= std::numeric_limits<std::uint32_t>::max() - 1)
    throw EORVException(ORVErCannotAccessHiddenFieldInCreateTableForMaterialize, "Too many distinct rows: %d",
                        {static_cast<std::int32_t>(FRows.size())});
  Row row{FHash, 0};
  if (FRecords && FRecords->FRecordCount > 0 && FKeptBytes + sizeof(std::uint32_t) + FImage.size() > KeptBytes) {
    row.Where = kStoredFlag | static_cast<std::uint64_t>(FRecords->FRecordCount - 1);
    if (!FReadingBack) ++ORVPathCounts().DistinctRowsReadBack;
    FReadingBack = true;
  } else
    row.Where = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(Keep()));
  FRows.push_back(row);
  if (2 * FRows.size() > FSlots.size()) {
    Resize(FRows.size());
    return;
  }
  const size_t mask = FSlots.size() - 1;
  size_t i = FHash & mask;
  while (FSlots[i] != 0) i = (i + 1) & mask;
  FSlots[i] = static_cast<std::uint32_t>(FRows.size());
}

}  // namespace query
