// Keys, references and key paths of the B-trees.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "db/core/ORVAsciiWords.h"
#include "db/core/ORVExcept.h"
#include "db/core/ORVTypesArrays.h"
#include "db/core/ORVVariant.h"
#include "db/storage/ORVBTree.h"
#include "db/storage/ORVBaseEngine.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/Strings.h"

namespace {

int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

int Utf8Size(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }
int Utf16Size(char32_t c) { return c < 0x10000 ? 1 : 2; }

// The widest member (UTF-8 bytes, UTF-16 units) of each case-fold class
// whose members differ in width, keyed by the fold: the Kelvin sign (three
// bytes) folds to 'k' (one), U+023A (two) to U+2C65 (three).
struct FoldClassWidths {
  std::unordered_map<char32_t, std::pair<int, int>> widest;
  std::uint8_t ascii[128];  // the UTF-8 weight of each ASCII character
  static const FoldClassWidths& Get() {
    static const FoldClassWidths classes;
    return classes;
  }
  FoldClassWidths() {
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      const char32_t f = rtl::FoldCase(c);
      if (f == c) continue;
      auto& w = widest.try_emplace(f, Utf8Size(f), Utf16Size(f)).first->second;
      w.first = std::max(w.first, Utf8Size(c));
      w.second = std::max(w.second, Utf16Size(c));
    }
    for (auto it = widest.begin(); it != widest.end();)
      it = it->second == std::pair(Utf8Size(it->first), Utf16Size(it->first)) ? widest.erase(it) : std::next(it);
    for (char32_t c = 0; c < 128; ++c) {
      auto it = widest.find(rtl::FoldCase(c));
      ascii[c] = static_cast<std::uint8_t>(it == widest.end() ? 1 : it->second.first);
    }
  }
};

// The weight of one character in the cut rule: its width, or for a
// case-insensitive part the widest width in its case-fold class, so that
// texts equal by case fold weigh the same.
int CharWeight(char32_t c, int width, bool caseInsensitive, bool wide) {
  if (!caseInsensitive || (c >= 0xD800 && c <= 0xDFFF)) return width;
  const FoldClassWidths& classes = FoldClassWidths::Get();
  if (c < 128 && !wide) return classes.ascii[c];
  auto it = classes.widest.find(rtl::FoldCase(c));
  if (it == classes.widest.end()) return width;
  return std::max(width, wide ? it->second.second : it->second.first);
}

// What a cut part's short key settles (see "Cut string parts" in
// ORVBTree.h): the length of the compared prefix (bytes, UTF-16 units for
// wide text) and whether the value may go on past it.
struct CutPrefix {
  int length;
  bool open;
};

CutPrefix CutPrefixOf(const std::uint8_t* data, int cutBytes, bool wide, bool caseInsensitive) {
  const int maxUnits = wide ? cutBytes / 2 : cutBytes;
  const int threshold = maxUnits - (wide ? 1 : 3);
  int weight = 0, pos = 0;
  if (!wide) {
    const auto length = static_cast<int>(strnlen(reinterpret_cast<const char*>(data), static_cast<std::size_t>(cutBytes)));
    const std::string_view text(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
    const std::uint8_t* asciiWeights = caseInsensitive ? FoldClassWidths::Get().ascii : nullptr;
    while (pos < length && weight < threshold) {
      if (data[pos] < 0x80) {
        weight += asciiWeights ? asciiWeights[data[pos]] : 1;
        ++pos;
        continue;
      }
      std::size_t next = static_cast<std::size_t>(pos);
      const char32_t c = rtl::NextCodePoint(text, next);
      weight += CharWeight(c, static_cast<int>(next) - pos, caseInsensitive, false);
      pos = static_cast<int>(next);
    }
  } else {
    auto unit = [&](int i) { return i < maxUnits ? LoadLE<std::uint16_t>(data + 2 * i) : std::uint16_t{0}; };
    while (unit(pos) != 0 && weight < threshold) {
      char32_t c = unit(pos);
      int width = 1;
      if (c >= 0xD800 && c <= 0xDBFF && unit(pos + 1) >= 0xDC00 && unit(pos + 1) <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (unit(pos + 1) - 0xDC00);
        width = 2;
      }
      weight += CharWeight(c, width, caseInsensitive, true);
      pos += width;
    }
  }
  return {pos, weight >= threshold};
}

}  // namespace

// ---- TORVBTreeKeyRef

void TORVBTreeKeyRef::SetPartCount(std::int32_t count) { Parts.resize(static_cast<std::size_t>(count)); }

int TORVBTreeKeyRef::CompareReferences(const std::uint8_t* reference1, const std::uint8_t* reference2, int size) {
  if (size == 6) {
    const auto page1 = LoadLE<std::int32_t>(reference1), page2 = LoadLE<std::int32_t>(reference2);
    if (page1 != page2) return page1 < page2 ? -1 : 1;
    const auto item1 = LoadLE<std::uint16_t>(reference1 + 4), item2 = LoadLE<std::uint16_t>(reference2 + 4);
    return item1 == item2 ? 0 : (item1 < item2 ? -1 : 1);
  }
  for (int i = 0; i < size; ++i)
    if (reference1[i] != reference2[i]) return reference1[i] < reference2[i] ? -1 : 1;
  return 0;
}

// ---- TORVPageKeyRef

TORVPageKeyRef::TORVPageKeyRef() {
  TORVKeyPart part;
  part.ShortSize = part.FullSize = 4;
  part.DataType = bftSignedInt32;
  Parts.push_back(part);
  FShortKeySize = FFullKeySize = 4;
  FReferenceSize = 2;
  FCompareFieldCount = 1;
  FQuickInteger = 4;
  FQuickIntegerFlagged = false;
}

int TORVPageKeyRef::CompareShortKeys(const std::uint8_t* key1, const std::uint8_t* key2, bool, std::int32_t,
                                     const std::uint8_t*, const std::uint8_t*) {
  const auto a = LoadLE<std::int32_t>(key1), b = LoadLE<std::int32_t>(key2);
  return a == b ? 0 : (a < b ? -1 : 1);
}

int TORVPageKeyRef::CompareFullKeys(const std::uint8_t* key1, const std::uint8_t* key2) {
  return CompareShortKeys(key1, key2, false, -1, nullptr, nullptr);
}

// ---- TORVRecordKeyRef

void TORVRecordKeyRef::SetPartCount(std::int32_t count) {
  TORVBTreeKeyRef::SetPartCount(count);
  FCompareLengths.assign(static_cast<std::size_t>(count), -1);
  UpdateQuickCompare();
}

void TORVRecordKeyRef::UpdateQuickCompare() {
  FQuickBytes = 0;
  FQuickInteger = 0;
  if (Parts.empty() || FCompareLengths.empty() || FCompareLengths[0] >= 0) return;
  if constexpr (std::endian::native != std::endian::little) return;
  const TORVKeyPart& part = Parts[0];
  if (part.OffsetInShortKeyBuffer == 0 && part.AddedSize == 0) {
    // The integer types the value compare orders by their signed value.
    switch (part.DataType) {
      case bftSignedInt16: FQuickInteger = 2; break;
      case bftSignedInt32: case bftDate: case bftTime: FQuickInteger = 4; break;
      case bftSignedInt64: FQuickInteger = 8; break;
      default: break;
    }
    if (FQuickInteger != 0 && FQuickInteger == part.FullSize - 1) {
      FQuickIntegerFlagged = true;
      return;
    }
    FQuickInteger = 0;
  }
  const bool narrow = part.DataType == bftChar || part.DataType == bftVarchar || part.DataType == bftBytes;
  if (!narrow || part.CaseInsensitive || part.OffsetInShortKeyBuffer != 0) return;
  // The bytes every compare reads alike: a whole value's up to its last
  // byte, a cut one's up to the weight where its cut prefix may end (every
  // ASCII character weighs one byte here).
  const std::int32_t bytes = part.AddedSize == 0 ? part.FullSize - 1 : part.ShortSize - 1 - part.AddedSize - 3;
  FQuickBytes = bytes >= 8 ? bytes : 0;
  FQuickWhole = part.AddedSize == 0;
}

void TORVRecordKeyRef::AddPart(std::int32_t fieldNo, TORVBaseFieldType dataType, std::int32_t offsetInRecordBuffer,
                               std::int32_t memoryDataSize, std::int32_t maxIndexedSize, bool descending,
                               bool caseInsensitive) {
  TORVKeyPart part;
  part.OffsetInShortKeyBuffer = FShortKeySize;
  part.OffsetInFullKeyBuffer = FFullKeySize;
  part.OffsetInRecordBuffer = offsetInRecordBuffer;
  part.FieldNo = fieldNo;
  part.FullSize = memoryDataSize + 1;
  if (maxIndexedSize < memoryDataSize) {
    part.ShortSize = maxIndexedSize + 3;
    part.AddedSize = 2;
  } else {
    part.ShortSize = memoryDataSize + 1;
  }
  part.DataType = dataType;
  part.Descending = descending;
  part.CaseInsensitive = caseInsensitive;
  Parts.push_back(part);
  FCompareLengths.push_back(-1);
  FShortKeySize += part.ShortSize;
  FFullKeySize += part.FullSize;
  FCompareFieldCount = GetPartCount();
  UpdateQuickCompare();
}

void TORVRecordKeyRef::Assign(const TORVIndexDef& indexDef, TORVTableData* tableData) {
  SetPartCount(0);
  FShortKeySize = FFullKeySize = 0;
  FCompareFieldCount = 0;
  if (!tableData || !tableData->FFieldManager)
    throw EORVException(ORVErPointerNilInRecordKeyRefAssign, "Pointer is nil");
  const TORVFieldDefs* fieldDefs = tableData->FFieldManager->FFieldDefs.get();
  if (!fieldDefs) throw EORVException(ORVErAssignNilFieldDefs, "Pointer is nil");
  for (std::int32_t c = 0; c < indexDef.GetColumnCount(); ++c) {
    const TORVIndexColumn* column = indexDef.GetIndexColumn(c);
    std::int32_t fieldNo = -1;
    for (std::int32_t f = 0; f < fieldDefs->GetCount(); ++f)
      if (fieldDefs->GetFieldDef(f) == fieldDefs->GetFieldDefByName(column->FFieldName)) fieldNo = f;
    if (fieldNo < 0 || !fieldDefs->GetFieldDefByName(column->FFieldName))
      throw EORVException(ORVErCannotFindIndexFieldInAssign, "Cannot find index field '%s'", {column->FFieldName});
    const TORVFieldDef* field = fieldDefs->GetFieldDef(fieldNo);
    if (IsBLOBFieldType(field->FBaseFieldType))
      throw EORVException(ORVErCannotIndexBLOBFieldDirect,
                          "Cannot index BLOB field '%s'. Direct indexing of BLOB fields is not supported yet, please "
                          "use CAST(blob_field, string) function to convert BLOB field to a string expression "
                          "before indexing.",
                          {column->FFieldName});
    // Only sizeable types are cut: a fixed-size value compared from a cut
    // buffer would give a wrong order.
    const bool sizeable = IsStringFieldType(field->FBaseFieldType) || field->FBaseFieldType == bftBytes ||
                          field->FBaseFieldType == bftVarBytes;
    const std::int32_t maxIndexed =
        sizeable && column->FMaxIndexedSize > 0 ? column->FMaxIndexedSize : field->FMemoryDataSize;
    AddPart(fieldNo, field->FBaseFieldType, field->FMemoryOffset, field->FMemoryDataSize, maxIndexed,
            column->FDescending, column->FCaseInsensitive);
  }
}

void TORVRecordKeyRef::MakeShortKeyFromRecordBuffer(const std::uint8_t* recordBuffer, std::uint8_t* keyBuffer) {
  LRecordBuffer = recordBuffer;
  for (const TORVKeyPart& part : Parts) {
    std::uint8_t* p = keyBuffer + part.OffsetInShortKeyBuffer;
    std::memset(p, 0, static_cast<std::size_t>(part.ShortSize));
    if (CheckNullFlag(part.FieldNo, recordBuffer)) {
      p[0] = BTreeKeyIsNull;
      continue;
    }
    p[0] = BTreeKeyIsNotNull;
    const std::uint8_t* value = recordBuffer + part.OffsetInRecordBuffer;
    const int cutBytes = part.ShortSize - 1 - part.AddedSize;
    std::memcpy(p + 1, value, static_cast<std::size_t>(cutBytes));
    if (part.AddedSize == 0 || !IsStringFieldType(part.DataType)) continue;
    // A cut never splits a character: the bytes of one that straddles the
    // cut (or the odd byte of a UTF-16 unit) stay zero.
    if (IsWideStringFieldType(part.DataType)) {
      const int units = cutBytes / 2;
      std::memset(p + 1 + 2 * units, 0, static_cast<std::size_t>(cutBytes - 2 * units));
      const auto last = units > 0 ? LoadLE<std::uint16_t>(value + 2 * (units - 1)) : 0;
      const auto after = LoadLE<std::uint16_t>(value + 2 * units);
      if (last >= 0xD800 && last <= 0xDBFF && after >= 0xDC00 && after <= 0xDFFF)
        std::memset(p + 1 + 2 * (units - 1), 0, 2);
    } else if (value[cutBytes] >= 0x80 && value[cutBytes] < 0xC0) {
      const auto length = strnlen(reinterpret_cast<const char*>(value), static_cast<std::size_t>(part.FullSize - 1));
      const std::size_t kept =
          rtl::Utf8Truncate(std::string_view(reinterpret_cast<const char*>(value), length), cutBytes).size();
      std::memset(p + 1 + kept, 0, static_cast<std::size_t>(cutBytes) - kept);
    }
  }
}

void TORVRecordKeyRef::MakeFullKeyFromRecordBuffer(const std::uint8_t* recordBuffer, std::uint8_t* keyBuffer) const {
  for (const TORVKeyPart& part : Parts) {
    std::uint8_t* p = keyBuffer + part.OffsetInFullKeyBuffer;
    std::memset(p, 0, static_cast<std::size_t>(part.FullSize));
    if (CheckNullFlag(part.FieldNo, recordBuffer)) {
      p[0] = BTreeKeyIsNull;
      continue;
    }
    std::memcpy(p + 1, recordBuffer + part.OffsetInRecordBuffer, static_cast<std::size_t>(part.FullSize - 1));
  }
}

bool TORVRecordKeyRef::SameKeyBytes(const std::uint8_t* recordBuffer1, const std::uint8_t* recordBuffer2,
                                    std::int32_t partCount) const {
  const std::size_t count = std::min(Parts.size(), static_cast<std::size_t>(std::max(partCount, 0)));
  for (std::size_t i = 0; i < count; ++i) {
    const TORVKeyPart& part = Parts[i];
    const bool null = CheckNullFlag(part.FieldNo, recordBuffer1);
    if (null != CheckNullFlag(part.FieldNo, recordBuffer2)) return false;
    if (!null && std::memcmp(recordBuffer1 + part.OffsetInRecordBuffer, recordBuffer2 + part.OffsetInRecordBuffer,
                             static_cast<std::size_t>(part.FullSize - 1)) != 0)
      return false;
  }
  return true;
}

bool TORVRecordKeyRef::ShortKeysHoldWholeValues() const {
  for (const TORVKeyPart& part : Parts) {
    if (part.AddedSize == 0) continue;
    // 8-bit text cut at its terminator: the value's bytes all fit the cut,
    // so none of its characters straddles it.
    if (!IsStringFieldType(part.DataType) || IsWideStringFieldType(part.DataType)) return false;
    if (part.ShortSize - 1 - part.AddedSize < part.FullSize - 2) return false;
  }
  return true;
}

void TORVRecordKeyRef::MakeFullKeyFromShortKey(const std::uint8_t* shortKey, std::uint8_t* fullKey) const {
  for (const TORVKeyPart& part : Parts) {
    const int kept = std::min(part.ShortSize - part.AddedSize, part.FullSize);
    std::uint8_t* p = fullKey + part.OffsetInFullKeyBuffer;
    std::memcpy(p, shortKey + part.OffsetInShortKeyBuffer, static_cast<std::size_t>(kept));
    std::memset(p + kept, 0, static_cast<std::size_t>(part.FullSize - kept));
  }
}

void TORVRecordKeyRef::SetPartialCompare(const std::uint8_t* recordBuffer, bool partialCompare) {
  FCompareLengths.assign(Parts.size(), -1);
  for (std::size_t i = 0; partialCompare && i < Parts.size(); ++i) {
    const TORVKeyPart& part = Parts[i];
    if (CheckNullFlag(part.FieldNo, recordBuffer) || !IsStringFieldType(part.DataType)) continue;
    const std::uint8_t* v = recordBuffer + part.OffsetInRecordBuffer;
    const std::int32_t bytes = part.FullSize - 1;
    std::int32_t n = 0;
    if (IsWideStringFieldType(part.DataType)) {
      while (2 * n + 1 < bytes && (v[2 * n] | v[2 * n + 1]) != 0) ++n;
    } else {
      while (n < bytes && v[n] != 0) ++n;
    }
    FCompareLengths[i] = n;
  }
  // A first part compared as a prefix turns QuickCompare off.
  UpdateQuickCompare();
}

void TORVRecordKeyRef::RetrieveFullKeyByRecordID(const TORVPageItemID& recordID, std::uint8_t* fullKey,
                                                 std::int32_t sessionID) {
  std::vector<std::uint8_t> record;
  if (!FRecordReader || !FRecordReader(sessionID, recordID, record))
    throw EORVException(ORVErCannotRetrieveRecordIndex, "Cannot retrieve record for index");
  MakeFullKeyFromRecordBuffer(record.data(), fullKey);
}

int TORVRecordKeyRef::ComparePart(const TORVKeyPart& part, const std::uint8_t* p1, const std::uint8_t* p2,
                                  int compareLength) const {
  // 8-bit text of ASCII characters, the common key, is compared here in the
  // fixed order (by ASCII case fold, then by byte when case counts); the
  // first other byte hands the rest to the value compare.
  if ((part.DataType == bftChar || part.DataType == bftVarchar || part.DataType == bftBytes) &&
      p1[0] == BTreeKeyIsNotNull && p2[0] == BTreeKeyIsNotNull) {
    const int limit = compareLength >= 0 ? compareLength : part.FullSize - 1;
    const std::uint8_t* a = p1 + 1;
    const std::uint8_t* b = p2 + 1;
    int i = 0;
    for (; i < limit; ++i) {
      const unsigned ca = a[i], cb = b[i];
      if (ca == cb) {
        if (ca == 0) return 0;
        continue;
      }
      if ((ca | cb) >= 0x80) break;
      if (ca == 0 || cb == 0) return ca == 0 ? -1 : 1;
      const unsigned fa = ca - 'A' < 26u ? ca + 32 : ca, fb = cb - 'A' < 26u ? cb + 32 : cb;
      if (fa != fb) return fa < fb ? -1 : 1;
      if (!part.CaseInsensitive) return ca < cb ? -1 : 1;
    }
    if (i == limit) return 0;
    // Back to the last ASCII byte: a character starts after it in both
    // texts, and the texts compare equal up to there.
    while (i > 0 && a[i - 1] >= 0x80) --i;
    return Sign(CompareValueBuffersForOrder(a + i, b + i, part.DataType, part.DataType, false, false,
                                            compareLength >= 0 ? compareLength - i : -1, part.CaseInsensitive));
  }
  return Sign(CompareValueBuffersForOrder(p1 + 1, p2 + 1, part.DataType, part.DataType, p1[0] == BTreeKeyIsNull,
                                          p2[0] == BTreeKeyIsNull, compareLength, part.CaseInsensitive));
}

int TORVRecordKeyRef::CompareFullKeys(const std::uint8_t* key1, const std::uint8_t* key2) {
  const std::int32_t count = std::min(FCompareFieldCount, GetPartCount());
  for (std::int32_t i = 0; i < count; ++i) {
    const TORVKeyPart& part = Parts[static_cast<std::size_t>(i)];
    int r = ComparePart(part, key1 + part.OffsetInFullKeyBuffer, key2 + part.OffsetInFullKeyBuffer,
                        FCompareLengths[static_cast<std::size_t>(i)]);
    if (part.Descending) r = -r;
    if (r != 0) return r;
  }
  return 0;
}

int TORVRecordKeyRef::CompareShortKeys(const std::uint8_t* key1, const std::uint8_t* key2, bool mayUseFullKeys,
                                       std::int32_t sessionID, const std::uint8_t* reference1,
                                       const std::uint8_t* reference2) {
  const std::int32_t count = std::min(FCompareFieldCount, GetPartCount());
  for (std::int32_t i = 0; i < count; ++i) {
    const TORVKeyPart& part = Parts[static_cast<std::size_t>(i)];
    const std::uint8_t* p1 = key1 + part.OffsetInShortKeyBuffer;
    const std::uint8_t* p2 = key2 + part.OffsetInShortKeyBuffer;
    const int wanted = FCompareLengths[static_cast<std::size_t>(i)];
    int r = 0;
    bool settled = true;
    if (part.AddedSize == 0 || p1[0] == BTreeKeyIsNull || p2[0] == BTreeKeyIsNull) {
      r = ComparePart(part, p1, p2, wanted);
    } else {
      r = CompareCutPart(part, p1, p2, wanted, settled);
    }
    if (r == 0 && !settled) {
      // The cut prefixes are equal and a value may go on past them: only the
      // full keys can tell. Short keys that hold their whole values give
      // them without reading a record.
      if (!mayUseFullKeys || !reference2) return 0;
      if (!reference1 && !LRecordBuffer) return 0;
      const bool whole = ShortKeysHoldWholeValues();
      TORVScratchKey<512> keys(2 * static_cast<std::size_t>(FFullKeySize));
      std::uint8_t* full1 = keys.Data();
      std::uint8_t* full2 = full1 + FFullKeySize;
      if (!reference1) {
        MakeFullKeyFromRecordBuffer(LRecordBuffer, full1);
      } else if (whole) {
        MakeFullKeyFromShortKey(key1, full1);
      } else {
        RetrieveFullKeyByRecordID({LoadLE<std::int32_t>(reference1), LoadLE<std::uint16_t>(reference1 + 4)}, full1,
                                  sessionID);
      }
      if (whole)
        MakeFullKeyFromShortKey(key2, full2);
      else
        RetrieveFullKeyByRecordID({LoadLE<std::int32_t>(reference2), LoadLE<std::uint16_t>(reference2 + 4)}, full2,
                                  sessionID);
      return CompareFullKeys(full1, full2);
    }
    if (part.Descending) r = -r;
    if (r != 0) return r;
  }
  return 0;
}

int TORVRecordKeyRef::CompareCutPart(const TORVKeyPart& part, const std::uint8_t* p1, const std::uint8_t* p2,
                                     int compareLength, bool& settled) const {
  const int cutBytes = part.ShortSize - 1 - part.AddedSize;
  // 8-bit text and bytes, the usual keys, are told by their type at once.
  const bool narrow = part.DataType == bftChar || part.DataType == bftVarchar || part.DataType == bftBytes;
  if (!narrow && !IsStringFieldType(part.DataType)) {
    // Another type cut short compares its bytes; equal cut bytes settle
    // nothing.
    const int r = ComparePart(part, p1, p2, compareLength);
    settled = false;
    return r;
  }
  const bool wide = !narrow;
  if (narrow && compareLength < 0) {
    // 8-bit ASCII keys, the common case, in one pass: up to the first
    // difference both prefixes hold the same characters of the same
    // weights, so the difference lies inside both cut prefixes (or one
    // text ends there) and decides as the prefix compare would. A byte
    // of another character hands the pair to the general rule below.
    const std::uint8_t* asciiWeights = part.CaseInsensitive ? FoldClassWidths::Get().ascii : nullptr;
    const int threshold = cutBytes - 3;
    const std::uint8_t* x = p1 + 1;
    const std::uint8_t* y = p2 + 1;
    int weight = 0, i = 0;
    if constexpr (std::endian::native == std::endian::little) {
      if (!part.CaseInsensitive) {
        // Here every character weighs one: runs of eight equal ASCII bytes,
        // none of them the end, are passed at once, and the loop below
        // takes over at the first byte that may decide.
        for (; i + 8 <= threshold; i += 8) {
          const std::uint64_t stop = orv_ascii::StopBytes(orv_ascii::LoadWord(x + i), orv_ascii::LoadWord(y + i));
          if (stop != 0) {
            i += std::countr_zero(stop) / 8;
            break;
          }
        }
        weight = i;
      }
    }
    for (; weight < threshold; ++i) {
      const unsigned ca = x[i], cb = y[i];
      if ((ca | cb) >= 0x80) break;
      if (ca == cb) {
        if (ca == 0) {
          settled = true;
          return 0;
        }
      } else {
        if (ca == 0 || cb == 0) return ca == 0 ? -1 : 1;
        const unsigned fa = ca - 'A' < 26u ? ca + 32 : ca, fb = cb - 'A' < 26u ? cb + 32 : cb;
        if (fa != fb) return fa < fb ? -1 : 1;
        if (!part.CaseInsensitive) return ca < cb ? -1 : 1;
      }
      weight += asciiWeights ? asciiWeights[ca] : 1;
    }
    if (weight >= threshold) {
      // Equal prefixes that reach the cut: the values may go on.
      settled = false;
      return 0;
    }
  }
  CutPrefix a = CutPrefixOf(p1 + 1, cutBytes, wide, part.CaseInsensitive);
  CutPrefix b = CutPrefixOf(p2 + 1, cutBytes, wide, part.CaseInsensitive);
  // A partial compare looks at the first compareLength characters only:
  // within the cut prefix they are known exactly.
  for (CutPrefix* c : {&a, &b})
    if (compareLength >= 0 && compareLength <= c->length) *c = {compareLength, false};
  settled = !a.open && !b.open;
  const int unit = wide ? 2 : 1;
  if (a.length == b.length)
    return ComparePart(part, p1, p2, a.length);
  // Prefixes of different lengths compare as texts of their own: copies
  // that end there (on the stack for the usual cut sizes).
  const std::size_t size1 = static_cast<std::size_t>(1 + a.length * unit),
                    size2 = static_cast<std::size_t>(1 + b.length * unit);
  TORVScratchKey<256> copies(size1 + size2 + 4);
  std::uint8_t* c1 = copies.Data();
  std::uint8_t* c2 = c1 + size1 + 2;
  std::memcpy(c1, p1, size1);
  std::memset(c1 + size1, 0, 2);
  std::memcpy(c2, p2, size2);
  std::memset(c2 + size2, 0, 2);
  return ComparePart(part, c1, c2, -1);
}

// ---- TORVKeyPath

void TORVKeyPath::AddItem(std::int32_t pageNo, std::int32_t entryNo, std::int32_t entryCount) {
  if (ItemNo < 0) ItemNo = 0;
  if (static_cast<std::size_t>(ItemNo) < Items.size()) Items.resize(static_cast<std::size_t>(ItemNo));
  // Room for a deep tree at once: a path is built for every insert and
  // lookup, and growing it level by level cost an allocation per level.
  if (Items.capacity() == 0) Items.reserve(8);
  Items.push_back({pageNo, entryNo, entryCount});
  ItemNo = Count();
}

void TORVKeyPath::DeleteLastItem() {
  if (!Items.empty()) Items.pop_back();
  ItemNo = Count();
}

bool TORVKeyPath::PageExists(std::int32_t pageNo) const {
  return std::any_of(Items.begin(), Items.end(), [&](const TORVKeyPathItem& i) { return i.PageNo == pageNo; });
}

int TORVKeyPath::Compare(const TORVKeyPath& other) const {
  if (Count() != other.Count()) throw EORVException(ORVErKeyPathDepthsDiffer, "Invalid index key path");
  for (std::size_t i = 0; i < Items.size(); ++i) {
    if (Items[i].PageNo != other.Items[i].PageNo)
      throw EORVException(ORVErKeyPathPagesDiffer, "Invalid index key path");
    if (Items[i].EntryNo != other.Items[i].EntryNo) return Items[i].EntryNo < other.Items[i].EntryNo ? -1 : 1;
  }
  return 0;
}

double TORVKeyPath::GetApproxRecNoInPercents() const {
  // Long double keeps deep paths exact enough without overflowing.
  long double a = 1, b = 0;
  for (auto it = Items.rbegin(); it != Items.rend(); ++it) {
    b += static_cast<long double>(it->EntryNo) * a;
    a *= std::max(it->EntryCount, 1);
  }
  return static_cast<double>(b / a);
}

std::optional<std::int64_t> TORVKeyPath::GetBitmapRecNoByIndexPosition(std::int32_t maxEntriesPerPage) const {
  const std::int64_t base = static_cast<std::int64_t>(maxEntriesPerPage) + 1;
  std::int64_t power = 1, result = 0;
  for (auto it = Items.rbegin(); it != Items.rend(); ++it) {
    std::int64_t term = 0;
    if (__builtin_mul_overflow(static_cast<std::int64_t>(it->EntryNo) + 1, power, &term) ||
        __builtin_add_overflow(result, term, &result))
      return std::nullopt;
    if (std::next(it) != Items.rend() && __builtin_mul_overflow(power, base, &power)) return std::nullopt;
  }
  return result;
}

std::optional<std::int64_t> TORVKeyPath::GetMaxBitmapRecNo(std::int32_t depth, std::int32_t maxEntriesPerPage) {
  const std::int64_t base = static_cast<std::int64_t>(maxEntriesPerPage) + 1;
  std::int64_t power = 1;
  for (std::int32_t level = 0; level < depth; ++level)
    if (__builtin_mul_overflow(power, base, &power)) return std::nullopt;
  return power - 1;
}

void TORVKeyPath::FillItemsByBitmapRecNo(std::int64_t recordNo, std::int32_t maxEntriesPerPage) {
  Clear();
  const std::int64_t base = static_cast<std::int64_t>(maxEntriesPerPage) + 1;
  std::vector<TORVKeyPathItem> reversed;
  while (recordNo > 0) {
    reversed.push_back({-1, static_cast<std::int32_t>(recordNo % base) - 1, 0});
    recordNo /= base;
  }
  Items.assign(reversed.rbegin(), reversed.rend());
  ItemNo = Count();
}
