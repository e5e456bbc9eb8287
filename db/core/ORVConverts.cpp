/*
 * Maps between SQL type names, the engine's advanced and base field types and the dataset's field
 * types, and reads ISO dates and times. The converters share one search over a constant table and
 * differ in the column they match, the column they return and what they do without a hit. Only the
 * advanced-to-base direction keeps ready answers; the others scan on each call. The ISO readers
 * share one digit splitter that checks the form, and leave the check that the date or time exists
 * to the Encode functions.
 */
#include "db/core/ORVConverts.h"

#include <initializer_list>

#include "db/core/ORVExcept.h"
#include "platform/rtl/DateTime.h"

// Rows that repeat a type are reachable only through their other columns. The first FLOAT row
// makes aftDouble give ftFloat, while the second is found only by a search for ftBCD; the later
// BLOB rows likewise serve only the way from a dataset type to aftBlob. A new synonym therefore
// belongs below the row whose mapping must stay. The length is fixed: with one row fewer and the
// number unchanged, the last element would have an empty name and zero-valued types, which a
// lookup could match.
const std::array<TSQLFieldType, 62> SQLFieldTypes = {{
    {"CHAR", aftChar, bftChar, ftFixedChar},
    {"FIXEDCHAR", aftChar, bftChar, ftFixedChar},
    {"STRING", aftString, bftVarchar, ftString},
    {"VARCHAR", aftString, bftVarchar, ftString},
    {"VARCHAR2", aftString, bftVarchar, ftString},
    {"WIDECHAR", aftWideChar, bftWideChar, ftWideString},
    {"FIXEDWIDECHAR", aftWideChar, bftWideChar, ftWideString},
    {"WIDESTRING", aftWideString, bftWideVarchar, ftWideString},
    {"WIDEVARCHAR", aftWideString, bftWideVarchar, ftWideString},
    {"SMALLINT", aftSmallint, bftSignedInt16, ftSmallint},
    {"SIGNEDINT16", aftSmallint, bftSignedInt16, ftSmallint},
    {"SHORTINT", aftShortint, bftSignedInt8, ftSmallint},
    {"SIGNEDINT8", aftShortint, bftSignedInt8, ftSmallint},
    {"INTEGER", aftInteger, bftSignedInt32, ftInteger},
    {"SIGNEDINT32", aftInteger, bftSignedInt32, ftInteger},
    {"LARGEINT", aftLargeint, bftSignedInt64, ftLargeint},
    {"INT64", aftLargeint, bftSignedInt64, ftLargeint},
    {"SIGNEDINT64", aftLargeint, bftSignedInt64, ftLargeint},
    {"WORD", aftWord, bftUnsignedInt16, ftWord},
    {"UNSIGNEDINT16", aftWord, bftUnsignedInt16, ftWord},
    {"BYTE", aftByte, bftUnsignedInt8, ftWord},
    {"UNSIGNEDINT8", aftByte, bftUnsignedInt8, ftWord},
    {"CARDINAL", aftCardinal, bftUnsignedInt32, ftLargeint},
    {"UNSIGNEDINT32", aftCardinal, bftUnsignedInt32, ftLargeint},
    {"AUTOINC", aftAutoInc, bftSignedInt32, ftAutoInc},
    {"AUTOINCSHORTINT", aftAutoIncShortint, bftSignedInt8, ftAutoInc},
    {"AUTOINCSMALLINT", aftAutoIncSmallint, bftSignedInt16, ftAutoInc},
    {"AUTOINCINTEGER", aftAutoIncInteger, bftSignedInt32, ftAutoInc},
    {"AUTOINCLARGEINT", aftAutoIncLargeint, bftSignedInt64, ftLargeint},
    {"AUTOINCBYTE", aftAutoIncByte, bftUnsignedInt8, ftAutoInc},
    {"AUTOINCWORD", aftAutoIncWord, bftUnsignedInt16, ftAutoInc},
    // Unsigned 32 bits: the dataset's 32-bit auto-increment field would
    // hold only the lower half, so it travels as LARGEINT, as CARDINAL does.
    {"AUTOINCCARDINAL", aftAutoIncCardinal, bftUnsignedInt32, ftLargeint},
    {"FLOAT", aftDouble, bftDouble, ftFloat},
    {"FLOAT", aftDouble, bftDouble, ftBCD},
    {"SINGLE", aftSingle, bftSingle, ftFloat},
    {"DOUBLE", aftDouble, bftDouble, ftFloat},
    {"EXTENDED", aftExtended, bftExtended, ftFloat},
    {"LOGICAL", aftBoolean, bftLogical, ftBoolean},
    {"BOOLEAN", aftBoolean, bftLogical, ftBoolean},
    {"BOOL", aftBoolean, bftLogical, ftBoolean},
    {"BIT", aftBoolean, bftLogical, ftBoolean},
    {"CURRENCY", aftCurrency, bftCurrency, ftCurrency},
    {"MONEY", aftCurrency, bftCurrency, ftCurrency},
    {"DATE", aftDate, bftDate, ftDate},
    {"TIME", aftTime, bftTime, ftTime},
    {"DATETIME", aftDateTime, bftDateTime, ftDateTime},
    {"TIMESTAMP", aftTimeStamp, bftDateTime, ftTimeStamp},
    {"BYTES", aftBytes, bftBytes, ftBytes},
    {"VARBYTES", aftVarBytes, bftVarBytes, ftVarBytes},
    {"BLOB", aftBlob, bftBlob, ftBlob},
    {"BLOB", aftBlob, bftBlob, ftParadoxOle},
    {"BLOB", aftBlob, bftBlob, ftTypedBinary},
    {"BLOB", aftBlob, bftBlob, ftDBaseOle},
    {"BLOB", aftBlob, bftBlob, ftOraBlob},
    {"BLOB", aftBlob, bftBlob, ftOraClob},
    {"GRAPHIC", aftGraphic, bftBlob, ftGraphic},
    {"MEMO", aftMemo, bftClob, ftMemo},
    {"CLOB", aftMemo, bftClob, ftMemo},
    {"FORMATTEDMEMO", aftFormattedMemo, bftClob, ftFmtMemo},
    {"WIDEMEMO", aftWideMemo, bftWideClob, ftWideMemo},
    {"WIDECLOB", aftWideMemo, bftWideClob, ftWideMemo},
    {"GUID", aftGuid, bftChar, ftGuid},
}};

namespace {

// Returns a pointer into the constant table, so the row needs no copy and stays valid; null means
// that no row matched, and callers must test for it.
template <typename Match>
const TSQLFieldType* FirstRow(Match match) {
  for (const auto& row : SQLFieldTypes)
    if (match(row)) return &row;
  return nullptr;
}

}  // namespace

// Several advanced types fall on one base type: aftInteger, aftAutoInc and aftAutoIncInteger all
// give bftSignedInt32.
TORVBaseFieldType AdvancedFieldTypeToBaseFieldType(TORVAdvancedFieldType type) {
  // Asked for every column and expression a statement plans: the table's
  // answers for every value of the type's byte, read once.
  static const std::array<TORVBaseFieldType, 256> byType = [] {
    std::array<TORVBaseFieldType, 256> table{};
    // The loop covers every byte value, so a value without a row has an entry too, bftUnknown, and
    // the lookup needs no check of its own.
    for (size_t t = 0; t < table.size(); ++t) {
      auto* row = FirstRow([&](const TSQLFieldType& r) { return r.AdvancedFieldType == t; });
      table[t] = row ? row->BaseFieldType : bftUnknown;
    }
    return table;
  }();
  // The unsigned cast keeps the index within 0 to 255.
  return byType[static_cast<std::uint8_t>(type)];
}

// This does not undo the opposite conversion: aftGuid gives bftChar, but bftChar comes back as
// aftChar because the CHAR row stands above GUID.
TORVAdvancedFieldType BaseFieldTypeToAdvancedFieldType(TORVBaseFieldType type) {
  auto* row = FirstRow([&](const TSQLFieldType& r) { return r.BaseFieldType == type; });
  return row ? row->AdvancedFieldType : aftUnknown;
}

// Narrower types are lost on this way: ftWord gives aftWord although BYTE rows also carry it, and
// ftWideString gives aftWideChar.
TORVAdvancedFieldType FieldTypeToORVAdvFieldType(TFieldType type) {
  auto* row = FirstRow([&](const TSQLFieldType& r) { return r.FieldType == type; });
  if (!row)
    throw EORVException(ORVErUnknownDataTypeInFieldTypeToORVAdvFieldType, "Unknown DataType: '%s'",
                        {std::to_string(static_cast<int>(type))});
  return row->AdvancedFieldType;
}

// A type without a row gives ftUnknown here instead of an exception. aftCardinal becomes
// ftLargeint, as a signed 32-bit field could not hold its upper half.
TFieldType ORVAdvFieldTypeToFieldType(TORVAdvancedFieldType type) {
  auto* row = FirstRow([&](const TSQLFieldType& r) { return r.AdvancedFieldType == type; });
  return row ? row->FieldType : ftUnknown;
}

// Synonyms collapse into the first name: aftString prints as STRING, never as VARCHAR2.
std::string AftToStr(TORVAdvancedFieldType type) {
  auto* row = FirstRow([&](const TSQLFieldType& r) { return r.AdvancedFieldType == type; });
  return row ? std::string(row->SqlName) : "Unknown";
}

// The name may belong to a different advanced type than the column had: bftDateTime prints as
// DATETIME for a TIMESTAMP too.
std::string BftToStr(TORVBaseFieldType type) {
  auto* row = FirstRow([&](const TSQLFieldType& r) { return r.BaseFieldType == type; });
  return row ? std::string(row->SqlName) : "Unknown";
}

namespace {

// Reads runs of digits of the given lengths, each ended by one character of
// any kind; at most one character may follow the last run.
template <size_t N>
bool ReadParts(std::string_view text, const std::array<int, N>& lengths, std::array<int, N>& parts) {
  size_t at = 0;
  for (size_t i = 0; i < N; ++i) {
    size_t start = at;
    // The digit loop stops after five digits, so the value stays at or below 99999 and cannot
    // overflow. Five is still one more than the longest run asked for, so an overlong run fails
    // the length test.
    int value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start <= 4) value = value * 10 + (text[at++] - '0');
    // Text that ends early fails here as well: "2024-05" leaves a run of length 0 where the day
    // needs 2.
    if (static_cast<int>(at - start) != lengths[i]) return false;
    parts[i] = value;
    ++at;  // the character that ended the run
  }
  // The skip after the last run may step past the end. "10:20:30" has 8 characters and ends at 9;
  // one trailing character makes the size 9 and passes, two make it 10 and fail.
  return at >= text.size();
}

// Nothing is lost in the narrowing, as the parts passed here have at most four digits.
Word W(int v) { return static_cast<Word>(v); }

}  // namespace

// The result is assigned after EncodeDate returns, so an exception for a date such as 2024-02-30
// also leaves the old value in place.
bool ISODateStrToDate(std::string_view text, TDateTime& value) {
  std::array<int, 3> p{};
  if (!ReadParts<3>(text, {4, 2, 2}, p)) return false;
  value = EncodeDate(W(p[0]), W(p[1]), W(p[2]));
  return true;
}

bool ISOTimeStrToTime(std::string_view text, TDateTime& value) {
  std::array<int, 3> p{};
  if (!ReadParts<3>(text, {2, 2, 2}, p)) return false;
  value = EncodeTime(W(p[0]), W(p[1]), W(p[2]), 0);
  return true;
}

// Because the separators are free, "2024-05-01T10:20:30Z" is read like the form with a space; the
// Z is skipped and shifts nothing. A fraction such as ".123" is too long a tail and gives false.
bool ISOTimeStampStrToDateTime(std::string_view text, TDateTime& value) {
  std::array<int, 6> p{};
  if (!ReadParts<6>(text, {4, 2, 2, 2, 2, 2}, p)) return false;
  value = EncodeDateTime(W(p[0]), W(p[1]), W(p[2]), W(p[3]), W(p[4]), W(p[5]), 0);
  return true;
}
