/*
 * Holds the schema definitions of a table (fields, indexes and constraints) in memory, copies them
 * between lists, and converts them to and from a binary metadata stream. Each definition writes
 * its name and object ID first and then its own parts, and the matching load reads the same widths
 * in the same order, so the two sides must change together. Lists write a count and then their
 * items; on load they create an empty item, let it read itself, and keep ownership of it. Values
 * that can be derived, such as field sizes and parsed default expressions, are rebuilt after a
 * load or copy.
 */
#include "db/storage/ORVBaseDefs.h"

#include <algorithm>
#include <array>
#include <typeinfo>
#include <unordered_set>

#include "db/core/ORVCompressionStreams.h"
#include "db/core/ORVConverts.h"
#include "db/core/ORVExcept.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Strings.h"

namespace {

// Index the last dimension of the constraint code tables below: the code to raise when a save
// fails, then the one for a load.
constexpr int kWrite = 0;
constexpr int kRead = 1;

// A damaged value in a metadata stream reads as a short read of its element.
[[noreturn]] void RaiseReadError(TStream& stream, int code, std::int64_t size) {
  // The stream already stands behind the damaged value when this runs, so the reported position is
  // the end of that value, not its start. Bytes read is given as 0 to match a read that delivered
  // nothing.
  std::int64_t position = stream.Position();
  throw EORVException(code,
                      "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
                      {position, stream.Size(), size, std::int64_t{0}});
}

// Clamped at 0 so that a position past the end leaves no room for any element, instead of giving a
// negative limit to the count checks.
std::int64_t Remaining(TStream& stream) { return std::max<std::int64_t>(0, stream.Size() - stream.Position()); }

// T is the width in the stream, which is why callers spell it out: Put<std::uint8_t> stores an
// enum in one byte whatever its size in memory. The bytes go out in the machine's own order.
// Changing T at a call changes the stream format, and the matching Get must follow.
template <typename T>
void Put(TStream& stream, T value, int code) {
  SaveDataToStream(&value, sizeof value, stream, code);
}

// The code names the element being read, so a failed load can be traced to one field of one
// definition.
template <typename T>
T Get(TStream& stream, int code) {
  T value{};
  LoadDataFromStream(&value, sizeof value, stream, code);
  return value;
}

// A bool takes one byte, written as 0 or 1; GetBool accepts any nonzero byte as true.
void PutBool(TStream& stream, bool value, int code) { Put<std::uint8_t>(stream, value ? 1 : 0, code); }
bool GetBool(TStream& stream, int code) { return Get<std::uint8_t>(stream, code) != 0; }

// u8 length, then the bytes.
void PutName(TStream& stream, const std::string& name, int lengthCode, int charsCode) {
  // The name is cut before its length is taken, so the length byte and the characters agree. This
  // needs ORVMaxNameLength to be at most 255, or the cast to one byte would wrap.
  std::string shortName = ORVShortName(name);
  Put<std::uint8_t>(stream, static_cast<std::uint8_t>(shortName.size()), lengthCode);
  if (!shortName.empty()) SaveDataToStream(shortName.data(), static_cast<std::int64_t>(shortName.size()), stream, charsCode);
}

std::string GetName(TStream& stream, int lengthCode, int charsCode) {
  // One byte bounds the length at 255, so the buffer can be made without checking it against the
  // rest of the stream. A zero length gives an empty name and reads no characters, just as PutName
  // writes none.
  auto n = Get<std::uint8_t>(stream, lengthCode);
  std::string name(n, '\0');
  if (n > 0) LoadDataFromStream(name.data(), n, stream, charsCode);
  return name;
}

// A counted copy of a name: m = n + 1, then the length byte n and n bytes.
// `wideCount` writes m as i32 (UNIQUE and PK), else as u8 (NOT NULL, CHECK),
// where a 255-byte name would not fit: such a name is refused rather than
// stored in a form that cannot be read back.
void PutCountedName(TStream& stream, const std::string& name, bool wideCount, int countCode, int charsCode) {
  std::string shortName = ORVShortName(name);
  auto n = static_cast<std::int32_t>(shortName.size());
  // With a one-byte count, n = 254 gives m = 255, the largest value that fits; n = 255 would give
  // 256 and wrap to 0. The test comes before the first write, so a refused name adds nothing of
  // its own to the stream.
  if (!wideCount && n > 254)
    throw EORVException(countCode, "Cannot store name '%s': a constraint name part holds at most 254 bytes",
                        {shortName});
  std::int32_t m = n + 1;
  if (wideCount)
    Put<std::int32_t>(stream, m, countCode);
  else
    Put<std::uint8_t>(stream, static_cast<std::uint8_t>(m), countCode);
  // For the name "ID", n is 2 and m is 3: the count 3 is written, then the three bytes 2, 'I',
  // 'D'. An empty name still writes a count of 1 and a single zero byte.
  std::string bytes(1, static_cast<char>(n));
  bytes += shortName;
  SaveDataToStream(bytes.data(), m, stream, charsCode);
}

std::string GetCountedName(TStream& stream, bool wideCount, int countCode, int charsCode) {
  std::int32_t m = wideCount ? Get<std::int32_t>(stream, countCode) : Get<std::uint8_t>(stream, countCode);
  // Checked before the buffer is made, so a damaged count cannot ask for a huge or negative size.
  // The smallest valid m is 1, the length byte of an empty name.
  if (m < 1 || m > ORVMaxNameLength + 1 || m > Remaining(stream)) RaiseReadError(stream, countCode, m);
  std::string bytes(m, '\0');
  LoadDataFromStream(bytes.data(), m, stream, charsCode);
  auto n = static_cast<std::uint8_t>(bytes[0]);
  // The inner length may not reach past the bytes just read: with m = 3, n can be 2 at most. A
  // smaller n is accepted and the bytes after the name are ignored.
  if (n > m - 1) RaiseReadError(stream, charsCode, n);
  return bytes.substr(1, n);
}

// Narrow and wide strings together: the types for which FindIndex lets a "CASE" request rule out a
// case-insensitive column.
bool IsStringBase(TORVBaseFieldType type) { return IsStringFieldType(type) || IsWideStringFieldType(type); }

// The source of an Assign as its own kind. Lists copy definitions on every
// open of a table: a source of exactly that kind is taken without the
// search of a dynamic cast, any other goes through one (which raises
// std::bad_cast for a source of another kind).
template <typename Def>
const Def& SourceAs(const TORVMetaObjectDef& source) {
  if (typeid(source) == typeid(Def)) return static_cast<const Def&>(source);
  return dynamic_cast<const Def&>(source);
}

}  // namespace

// The common cut for names on their way to the stream. SetNames and AddConstraintForIndex apply it
// in memory too, so the names they set are the ones a later load gives back.
std::string ORVShortName(const std::string& name) { return std::string(rtl::Utf8Truncate(name, ORVMaxNameLength)); }

// --- TORVMetaObjectDef ---------------------------------------------------------

void TORVMetaObjectDef::Assign(const TORVMetaObjectDef& source) {
  // The schema name and ID are copied here but are not part of the stream. LoadFromStream leaves
  // both as they were, so whoever loads a definition has to supply them separately.
  FName = source.FName;
  FObjectID = source.FObjectID;
  FSchemaName = source.FSchemaName;
  FSchemaID = source.FSchemaID;
}

void TORVMetaObjectDef::LoadFromStream(TStream& stream) {
  FName = GetName(stream, ORVErMetaObjectDefLoadNameLength, ORVErMetaObjectDefLoadNameChars);
  FObjectID = Get<std::int32_t>(stream, ORVErMetaObjectDefLoadObjectID);
}

void TORVMetaObjectDef::SaveToStream(TStream& stream) const {
  PutName(stream, FName, ORVErMetaObjectDefSaveNameLength, ORVErMetaObjectDefSaveNameChars);
  Put<std::int32_t>(stream, FObjectID, ORVErMetaObjectDefSaveObjectID);
}

// --- TORVFieldDef --------------------------------------------------------------

TORVFieldDef::TORVFieldDef() : FBLOBBlockSize(DefaultBLOBBlockSize) {}
TORVFieldDef::~TORVFieldDef() = default;

// Copies the offsets as well as the sizes, so a field list copied whole keeps its record layout
// without a call to RecalcFieldOffsets.
void TORVFieldDef::Assign(const TORVMetaObjectDef& source) {
  const auto& src = SourceAs<TORVFieldDef>(source);
  TORVMetaObjectDef::Assign(src);
  FBaseFieldType = src.FBaseFieldType;
  FAdvancedFieldType = src.FAdvancedFieldType;
  FFieldSize = src.FFieldSize;
  FDiskDataSize = src.FDiskDataSize;
  FMemoryDataSize = src.FMemoryDataSize;
  FDiskOffset = src.FDiskOffset;
  FMemoryOffset = src.FMemoryOffset;
  FDefaultValue.Assign(src.FDefaultValue, true);
  // The parsed expression is not taken from the source but built again from the copied default
  // value, so each definition owns its own. It must follow the copy of FDefaultValue, which it
  // reads.
  CreateDefaultValueExprIfNeeded();
  FBLOBCompressionAlgorithm = src.FBLOBCompressionAlgorithm;
  FBLOBCompressionMode = src.FBLOBCompressionMode;
  FBLOBBlockSize = src.FBLOBBlockSize;
  FAutoincIncrement = src.FAutoincIncrement;
  FAutoincInitialValue = src.FAutoincInitialValue;
  FAutoincMinValue = src.FAutoincMinValue;
  FAutoincMaxValue = src.FAutoincMaxValue;
  FAutoincCycled = src.FAutoincCycled;
}

void TORVFieldDef::SaveToStream(TStream& stream) const {
  TORVMetaObjectDef::SaveToStream(stream);
  Put<std::uint8_t>(stream, FBaseFieldType, ORVErFieldDefSaveBaseFieldType);
  Put<std::uint8_t>(stream, FAdvancedFieldType, ORVErFieldDefSaveAdvancedFieldType);
  Put<std::int32_t>(stream, FFieldSize, ORVErFieldDefSaveFieldSize);
  // The BLOB settings are in the stream only for BLOB types, so the base type has to be written
  // before them: the loader decides from it whether these three values follow. Disk and memory
  // sizes and offsets are not written at all.
  if (IsBLOBFieldType(FBaseFieldType)) {
    Put<std::uint8_t>(stream, FBLOBCompressionAlgorithm, ORVErFieldDefSaveBLOBCompressionAlgorithm);
    Put<std::uint8_t>(stream, FBLOBCompressionMode, ORVErFieldDefSaveBLOBCompressionMode);
    Put<std::int32_t>(stream, FBLOBBlockSize, ORVErFieldDefSaveBLOBBlockSize);
  }
  Put<std::int64_t>(stream, FAutoincIncrement, ORVErFieldDefSaveAutoincIncrement);
  Put<std::int64_t>(stream, FAutoincInitialValue, ORVErFieldDefSaveAutoincInitialValue);
  Put<std::int64_t>(stream, FAutoincMinValue, ORVErFieldDefSaveAutoincMinValue);
  Put<std::int64_t>(stream, FAutoincMaxValue, ORVErFieldDefSaveAutoincMaxValue);
  PutBool(stream, FAutoincCycled, ORVErFieldDefSaveAutoincCycled);
  FDefaultValue.SaveToStream(stream);
}

void TORVFieldDef::LoadFromStream(TStream& stream) {
  TORVMetaObjectDef::LoadFromStream(stream);
  // Range-checked as a raw byte before the cast to the enum, since the sizes and the rest of the
  // layout depend on this type.
  auto baseType = Get<std::uint8_t>(stream, ORVErFieldDefLoadBaseType);
  // bftUnknown and bftBFile have no memory size: no table can hold them.
  if (baseType == bftUnknown || baseType >= bftBFile) RaiseReadError(stream, ORVErFieldDefLoadBaseType, 1);
  FBaseFieldType = static_cast<TORVBaseFieldType>(baseType);
  auto advancedType = Get<std::uint8_t>(stream, ORVErFieldDefLoadAdvancedType);
  if (advancedType >= ORVAdvancedFieldTypeCount) RaiseReadError(stream, ORVErFieldDefLoadAdvancedType, 1);
  FAdvancedFieldType = static_cast<TORVAdvancedFieldType>(advancedType);
  FFieldSize = Get<std::int32_t>(stream, ORVErFieldDefLoadFieldSize);
  // Sizes beyond this cannot make a record buffer.
  if (FFieldSize < 0 || FFieldSize > (1 << 28)) RaiseReadError(stream, ORVErFieldDefLoadFieldSize, 4);
  if (IsBLOBFieldType(FBaseFieldType)) {
    // For a field of another type this block is skipped and the BLOB members keep what they held,
    // which in a new definition includes the default block size from the constructor.
    auto algorithm = Get<std::uint8_t>(stream, ORVErFieldDefLoadAlgorithm);
    if (algorithm > acaPPM) RaiseReadError(stream, ORVErFieldDefLoadAlgorithm, 1);
    FBLOBCompressionAlgorithm = static_cast<TORVCompressionAlgorithm>(algorithm);
    FBLOBCompressionMode = Get<std::uint8_t>(stream, ORVErFieldDefLoadBLOBCompressionMode);
    FBLOBBlockSize = Get<std::int32_t>(stream, ORVErFieldDefLoadBLOBBlockSize);
  }
  FAutoincIncrement = Get<std::int64_t>(stream, ORVErFieldDefLoadAutoincIncrement);
  FAutoincInitialValue = Get<std::int64_t>(stream, ORVErFieldDefLoadAutoincInitialValue);
  FAutoincMinValue = Get<std::int64_t>(stream, ORVErFieldDefLoadAutoincMinValue);
  FAutoincMaxValue = Get<std::int64_t>(stream, ORVErFieldDefLoadAutoincMaxValue);
  FAutoincCycled = GetBool(stream, ORVErFieldDefLoadAutoincCycled);
  // The default value is cleared to the field's base type before it reads its own bytes, so the
  // base type must already be loaded. The expression and the sizes come last because they are
  // derived from what was read.
  FDefaultValue.Clear(FBaseFieldType);
  FDefaultValue.LoadFromStream(stream);
  CreateDefaultValueExprIfNeeded();
  RecalcInternalSizes();
}

// Sets type and size from the advanced type; the overload below starts from the base type. Both
// look up the counterpart first and throw before changing anything, so a rejected type leaves the
// field as it was. Only sizes are refreshed: the offsets of this field's list are stale until
// RecalcFieldOffsets runs.
void TORVFieldDef::SetFieldDefDataType(TORVAdvancedFieldType advancedFieldType, std::int32_t fieldSize) {
  TORVBaseFieldType base = AdvancedFieldTypeToBaseFieldType(advancedFieldType);
  if (base == bftUnknown)
    throw EORVException(ORVErUnsupportedAdvancedFieldType, "Unsupported data type '%s'", {AftToStr(advancedFieldType)});
  FAdvancedFieldType = advancedFieldType;
  FBaseFieldType = base;
  FFieldSize = fieldSize;
  RecalcInternalSizes();
}

void TORVFieldDef::SetFieldDefDataType(TORVBaseFieldType baseFieldType, std::int32_t fieldSize) {
  TORVAdvancedFieldType advanced = BaseFieldTypeToAdvancedFieldType(baseFieldType);
  if (advanced == aftUnknown)
    throw EORVException(ORVErUnsupportedBaseFieldType, "Unsupported data type '%s'", {BftToStr(baseFieldType)});
  FAdvancedFieldType = advanced;
  FBaseFieldType = baseFieldType;
  FFieldSize = fieldSize;
  RecalcInternalSizes();
}

void TORVFieldDef::RecalcInternalSizes() {
  FMemoryDataSize = GetDataSizeInMemory(FBaseFieldType, FFieldSize);
  // A BLOB field takes a fixed 6 bytes in the disk record, whatever its size in memory. Other
  // types take the same size in both, so the disk and memory offsets of a record first part ways
  // after a BLOB field.
  FDiskDataSize = IsBLOBFieldType(FBaseFieldType) ? 6 : FMemoryDataSize;
}

void TORVFieldDef::CreateDefaultValueExprIfNeeded() {
  // The old expression goes first, so one parsed from an earlier default cannot outlive it. A null
  // or constant default needs no expression, and text that does not parse leaves none either;
  // FDefaultValue itself is untouched in each case.
  FDefaultValueExpr.reset();
  if (FDefaultValue.IsNull() || !IsNonConstantExpression(FDefaultValue)) return;
  auto expression = CreateExpression();
  if (expression->ParseForDefaultValueExpression(FDefaultValue.AsAnsiString())) FDefaultValueExpr = std::move(expression);
}

// --- Indexes -------------------------------------------------------------------

void TORVIndexColumn::SaveToStream(TStream& stream) const {
  // One column takes at least 7 bytes: 1 for the length of an empty name, 1 for each of the two
  // flags and 4 for the size. TORVIndexDef::LoadFromStream relies on this minimum, so it must be
  // changed along with this layout.
  PutName(stream, FFieldName, ORVErIndexColumnSaveFieldNameLength, ORVErIndexColumnSaveFieldNameChars);
  PutBool(stream, FDescending, ORVErIndexColumnSaveDescending);
  PutBool(stream, FCaseInsensitive, ORVErIndexColumnSaveCaseInsensitive);
  Put<std::int32_t>(stream, FMaxIndexedSize, ORVErIndexColumnSaveMaxIndexedSize);
}

void TORVIndexColumn::LoadFromStream(TStream& stream) {
  FFieldName = GetName(stream, ORVErIndexColumnLoadFieldNameLength, ORVErIndexColumnLoadFieldNameChars);
  FDescending = GetBool(stream, ORVErIndexColumnLoadDescending);
  FCaseInsensitive = GetBool(stream, ORVErIndexColumnLoadCaseInsensitive);
  FMaxIndexedSize = Get<std::int32_t>(stream, ORVErIndexColumnLoadMaxIndexedSize);
}

void TORVIndexDef::Assign(const TORVMetaObjectDef& source) {
  const auto& src = SourceAs<TORVIndexDef>(source);
  TORVMetaObjectDef::Assign(src);
  FIndexType = src.FIndexType;
  // Sizing the column list first gives each source column a target to be copied into; the columns
  // are copied by value and not shared between the two definitions.
  SetColumnCount(src.GetColumnCount());
  for (std::int32_t i = 0; i < src.GetColumnCount(); ++i) FIndexColumns[i]->Assign(*src.FIndexColumns[i]);
  FUnique = src.FUnique;
  FPrimary = src.FPrimary;
  FRootPageNo = src.FRootPageNo;
  // Temporary flag, session, table state and rebuild flag travel with a copy in memory but are not
  // written by SaveToStream.
  FTemporary = src.FTemporary;
  FSessionID = src.FSessionID;
  FTableState = src.FTableState;
  FNeedRebuild = src.FNeedRebuild;
}

void TORVIndexDef::SetColumnCount(std::int32_t value) {
  // A negative count is treated as 0. Shrinking drops columns from the end and growing adds
  // default ones, while columns that stay keep their old contents, so callers must fill in all of
  // them afterwards.
  value = std::max(value, 0);
  while (GetColumnCount() > value) FIndexColumns.pop_back();
  while (GetColumnCount() < value) FIndexColumns.push_back(std::make_unique<TORVIndexColumn>());
}

void TORVIndexDef::SaveToStream(TStream& stream) const {
  TORVMetaObjectDef::SaveToStream(stream);
  Put<std::uint8_t>(stream, FIndexType, ORVErIndexDefSaveIndexType);
  PutBool(stream, FUnique, ORVErIndexDefSaveUnique);
  PutBool(stream, FPrimary, ORVErIndexDefSavePrimary);
  // The column count is written before the root page number and the columns after both; the loader
  // depends on that order for its check of the count.
  Put<std::int32_t>(stream, GetColumnCount(), ORVErIndexDefSaveGetColumnCount);
  Put<std::int32_t>(stream, FRootPageNo, ORVErIndexDefSaveRootPageNo);
  for (const auto& column : FIndexColumns) column->SaveToStream(stream);
}

void TORVIndexDef::LoadFromStream(TStream& stream) {
  TORVMetaObjectDef::LoadFromStream(stream);
  auto type = Get<std::uint8_t>(stream, ORVErIndexDefLoadType);
  if (type > itAnotherOne) RaiseReadError(stream, ORVErIndexDefLoadType, 1);
  FIndexType = static_cast<TORVIndexType>(type);
  FUnique = GetBool(stream, ORVErIndexDefLoadUnique);
  FPrimary = GetBool(stream, ORVErIndexDefLoadPrimary);
  // Held back until the root page number is read, so that the check compares it with just the
  // bytes that columns could use. With 20 bytes left, 20 / 7 = 2 columns are possible and a count
  // of 3 is refused. Dividing the remainder, instead of multiplying the count, cannot overflow.
  auto count = Get<std::int32_t>(stream, ORVErIndexDefLoadCount);
  FRootPageNo = Get<std::int32_t>(stream, ORVErIndexDefLoadRootPageNo);
  // A column takes at least 7 bytes.
  if (count < 0 || count > Remaining(stream) / 7) RaiseReadError(stream, ORVErIndexDefLoadCount, 4);
  SetColumnCount(count);
  for (auto& column : FIndexColumns) column->LoadFromStream(stream);
  // Temporary indexes are left out when TORVIndexDefs saves its list, so an index that comes from
  // a stream is a permanent one, even if this object held a temporary one before.
  FTemporary = false;
}

void TORVIndexDef::AssignByNames(const TStrings& fieldNames, const TStrings& ascDescList,
                                 const TStrings& caseSensitivityList) {
  // The three lists run in parallel, one entry per column. Their lengths are compared before the
  // columns are touched, so a mismatch leaves the index unchanged.
  if (fieldNames.Count() != ascDescList.Count())
    throw EORVException(ORVErAssignByNamesOrderListLength, "Error - different list lengths. L1 = %d, L2 = %d",
                        {fieldNames.Count(), ascDescList.Count()});
  if (fieldNames.Count() != caseSensitivityList.Count())
    throw EORVException(ORVErAssignByNamesCaseListLength, "Error - different list lengths. L1 = %d, L2 = %d",
                        {fieldNames.Count(), caseSensitivityList.Count()});
  SetColumnCount(fieldNames.Count());
  for (int i = 0; i < fieldNames.Count(); ++i) {
    auto& column = *FIndexColumns[i];
    column.FFieldName = fieldNames.Strings(i);
    // Exact compares: any text other than "DESC" means ascending, and any other than "NO_CASE"
    // means case-sensitive. Lower-case "desc" therefore gives an ascending column.
    column.FDescending = ascDescList.Strings(i) == "DESC";
    column.FCaseInsensitive = caseSensitivityList.Strings(i) == "NO_CASE";
    column.FMaxIndexedSize = ORVDefaultMaxIndexedSize;
  }
}

// --- Constraints ----------------------------------------------------------------

namespace {
// Stream error codes for the object IDs, indexed by kind (0 for NOT NULL, 1 for CHECK), then part
// (schema, table, column), then kWrite or kRead. For example, [1][1][kRead] is
// ORVErConstraintCheckLoadTableObjectID.
constexpr int kNotNullCodes[2][3][2] = {
    {{ORVErConstraintNotNullSaveSchemaObjectID, ORVErConstraintNotNullLoadSchemaObjectID},
     {ORVErConstraintNotNullSaveTableObjectID, ORVErConstraintNotNullLoadTableObjectID},
     {ORVErConstraintNotNullSaveColumnObjectID, ORVErConstraintNotNullLoadColumnObjectID}},
    {{ORVErConstraintCheckSaveSchemaObjectID, ORVErConstraintCheckLoadSchemaObjectID},
     {ORVErConstraintCheckSaveTableObjectID, ORVErConstraintCheckLoadTableObjectID},
     {ORVErConstraintCheckSaveColumnObjectID, ORVErConstraintCheckLoadColumnObjectID}}};
// The same order of kind and part, with one more dimension before the direction: 0 for the code of
// the length, 1 for that of the characters.
constexpr int kNotNullNameCodes[2][3][2][2] = {
    {{{ORVErConstraintNotNullSaveSchemaNameLength, ORVErConstraintNotNullLoadSchemaNameLength},
      {ORVErConstraintNotNullSaveSchemaNameChars, ORVErConstraintNotNullLoadSchemaNameChars}},
     {{ORVErConstraintNotNullSaveTableNameLength, ORVErConstraintNotNullLoadTableNameLength},
      {ORVErConstraintNotNullSaveTableNameChars, ORVErConstraintNotNullLoadTableNameChars}},
     {{ORVErConstraintNotNullSaveColumnNameLength, ORVErConstraintNotNullLoadColumnNameLength},
      {ORVErConstraintNotNullSaveColumnNameChars, ORVErConstraintNotNullLoadColumnNameChars}}},
    {{{ORVErConstraintCheckSaveSchemaNameLength, ORVErConstraintCheckLoadSchemaNameLength},
      {ORVErConstraintCheckSaveSchemaNameChars, ORVErConstraintCheckLoadSchemaNameChars}},
     {{ORVErConstraintCheckSaveTableNameLength, ORVErConstraintCheckLoadTableNameLength},
      {ORVErConstraintCheckSaveTableNameChars, ORVErConstraintCheckLoadTableNameChars}},
     {{ORVErConstraintCheckSaveColumnNameLength, ORVErConstraintCheckLoadColumnNameLength},
      {ORVErConstraintCheckSaveColumnNameChars, ORVErConstraintCheckLoadColumnNameChars}}}};
}  // namespace

void TORVConstraintDefNotNull::Assign(const TORVMetaObjectDef& source) {
  // The cast also accepts classes derived from this one, which TORVConstraintDefCheck::Assign
  // needs: it passes its own source here to have the shared names and IDs copied.
  const auto& src = dynamic_cast<const TORVConstraintDefNotNull&>(source);
  TORVMetaObjectDef::Assign(src);
  FTableSchemaName = src.FTableSchemaName;
  FTableName = src.FTableName;
  FColumnName = src.FColumnName;
  FTableSchemaObjectID = src.FTableSchemaObjectID;
  FTableObjectID = src.FTableObjectID;
  FColumnObjectID = src.FColumnObjectID;
}

void TORVConstraintDefNotNull::SetNames(const std::string& columnName, const std::string& tableName,
                                        const std::string& schemaName) {
  // Shortened on entry, but a part of 255 bytes or more after the cut is still refused by
  // PutCountedName when the constraint is saved.
  FColumnName = ORVShortName(columnName);
  FTableName = ORVShortName(tableName);
  FTableSchemaName = ORVShortName(schemaName);
}

// Writes the three IDs and then the three names, each in the order schema, table, column. The kind
// changes only which error codes are raised; the bytes have the same layout for NOT NULL and
// CHECK.
void TORVConstraintDefNotNull::SaveNames(TStream& stream, int kind) const {
  const auto& ids = kNotNullCodes[kind];
  const auto& nameCodes = kNotNullNameCodes[kind];
  Put<std::int32_t>(stream, FTableSchemaObjectID, ids[0][kWrite]);
  Put<std::int32_t>(stream, FTableObjectID, ids[1][kWrite]);
  Put<std::int32_t>(stream, FColumnObjectID, ids[2][kWrite]);
  const std::string* names[3] = {&FTableSchemaName, &FTableName, &FColumnName};
  for (int i = 0; i < 3; ++i)
    PutCountedName(stream, *names[i], false, nameCodes[i][0][kWrite], nameCodes[i][1][kWrite]);
}

void TORVConstraintDefNotNull::LoadNames(TStream& stream, int kind) {
  const auto& ids = kNotNullCodes[kind];
  const auto& nameCodes = kNotNullNameCodes[kind];
  FTableSchemaObjectID = Get<std::int32_t>(stream, ids[0][kRead]);
  FTableObjectID = Get<std::int32_t>(stream, ids[1][kRead]);
  FColumnObjectID = Get<std::int32_t>(stream, ids[2][kRead]);
  // Pointers to the members in the order SaveNames writes them, so one loop can fill all three.
  // The order here, there and in the code tables must stay the same.
  std::string* names[3] = {&FTableSchemaName, &FTableName, &FColumnName};
  for (int i = 0; i < 3; ++i)
    *names[i] = GetCountedName(stream, false, nameCodes[i][0][kRead], nameCodes[i][1][kRead]);
}

void TORVConstraintDefNotNull::SaveToStream(TStream& stream) const {
  TORVMetaObjectDef::SaveToStream(stream);
  SaveNames(stream, 0);
}

void TORVConstraintDefNotNull::LoadFromStream(TStream& stream) {
  TORVMetaObjectDef::LoadFromStream(stream);
  LoadNames(stream, 0);
}

void TORVConstraintDefCheck::Assign(const TORVMetaObjectDef& source) {
  const auto& src = dynamic_cast<const TORVConstraintDefCheck&>(source);
  TORVConstraintDefNotNull::Assign(src);
  FMinValue.Assign(src.FMinValue, true);
  FMaxValue.Assign(src.FMaxValue, true);
}

void TORVConstraintDefCheck::SaveToStream(TStream& stream) const {
  // Calls the root class and SaveNames directly instead of TORVConstraintDefNotNull::SaveToStream,
  // which would report failures with the NOT NULL codes. The load does the same.
  TORVMetaObjectDef::SaveToStream(stream);
  SaveNames(stream, 1);
  // The two bounds follow the names, minimum first, and each value reads and writes its own form.
  FMinValue.SaveToStream(stream);
  FMaxValue.SaveToStream(stream);
}

void TORVConstraintDefCheck::LoadFromStream(TStream& stream) {
  TORVMetaObjectDef::LoadFromStream(stream);
  LoadNames(stream, 1);
  FMinValue.LoadFromStream(stream);
  FMaxValue.LoadFromStream(stream);
}

void TORVConstraintDefUnique::Assign(const TORVMetaObjectDef& source) {
  const auto& src = dynamic_cast<const TORVConstraintDefUnique&>(source);
  TORVMetaObjectDef::Assign(src);
  FTableSchemaName = src.FTableSchemaName;
  FTableSchemaObjectID = src.FTableSchemaObjectID;
  FTableName = src.FTableName;
  FTableObjectID = src.FTableObjectID;
  FIndexName = src.FIndexName;
  FIndexObjectID = src.FIndexObjectID;
  Columns = src.Columns;
}

// The key's stream codes run on through numbers that other failures raise
// too (the unknown constraint type, the violations); stored logs name them
// by number, so they stay.
void TORVConstraintDefUnique::SaveToStream(TStream& stream) const {
  TORVMetaObjectDef::SaveToStream(stream);
  Put<std::int32_t>(stream, FTableSchemaObjectID, ORVErConstraintDefUniqueSaveTableSchemaObjectID);
  Put<std::int32_t>(stream, FTableObjectID, ORVErConstraintDefUniqueSaveTableObjectID);
  Put<std::int32_t>(stream, FIndexObjectID, ORVErConstraintDefUniqueSaveIndexObjectID);
  PutCountedName(stream, FTableSchemaName, true, ORVErConstraintDefUniqueSaveTableSchemaName,
                 ORVErUnknownConstraintType);
  PutCountedName(stream, FTableName, true, ORVErConstraintDefUniqueSaveTableName,
                 ORVErConstraintDefUniqueSaveIndexObjectID);
  PutCountedName(stream, FIndexName, true, ORVErConstraintDefUniqueSaveIndexNameLength,
                 ORVErConstraintDefUniqueSaveIndexNameChars);
  // At least one column is expected here: the loader refuses a key whose count is below 1.
  Put<std::int32_t>(stream, static_cast<std::int32_t>(Columns.size()), ORVErPrimaryKeyConstraintViolated);
  // A column takes at least 9 bytes: 4 for the object ID, 4 for the wide count and 1 for the
  // length byte of an empty name. The loader's limit on the count rests on this.
  for (const auto& column : Columns) {
    Put<std::int32_t>(stream, column.ColumnObjectID, ORVErConstraintUniqueViolated);
    PutCountedName(stream, column.ColumnName, true, ORVErConstraintDefUniqueColumnNameLength,
                   ORVErConstraintDefUniqueColumnNameChars);
  }
}

void TORVConstraintDefUnique::LoadFromStream(TStream& stream) {
  TORVMetaObjectDef::LoadFromStream(stream);
  FTableSchemaObjectID = Get<std::int32_t>(stream, ORVErConstraintDefUniqueLoadTableSchemaObjectID);
  FTableObjectID = Get<std::int32_t>(stream, ORVErConstraintDefUniqueLoadTableObjectID);
  FIndexObjectID = Get<std::int32_t>(stream, ORVErConstraintDefUniqueSaveTableName);
  FTableSchemaName = GetCountedName(stream, true, ORVErConstraintDefUniqueLoadTableSchemaNameLength,
                                    ORVErConstraintDefUniqueLoadTableSchemaNameChars);
  FTableName = GetCountedName(stream, true, ORVErConstraintDefUniqueLoadTableNameLength,
                              ORVErConstraintDefUniqueLoadTableNameChars);
  FIndexName =
      GetCountedName(stream, true, ORVErConstraintDefUniqueColumnNameLength, ORVErConstraintDefUniqueColumnNameChars);
  auto count = Get<std::int32_t>(stream, ORVErConstraintDefUniqueLoadCount);
  // A column takes at least 9 bytes; a key has at most 256 columns.
  if (count < 1 || count > 256 || count > Remaining(stream) / 9)
    RaiseReadError(stream, ORVErConstraintDefUniqueLoadCount, 4);
  // Replaces the columns of an earlier load with fresh ones before they are filled. The count has
  // passed its checks by now, so this makes at most 256 entries.
  Columns.assign(count, {});
  for (auto& column : Columns) {
    column.ColumnObjectID = Get<std::int32_t>(stream, ORVErConstraintDefUniqueLoadColumnObjectID);
    column.ColumnName = GetCountedName(stream, true, ORVErConstraintDefUniqueLoadColumnNameLength,
                                       ORVErConstraintDefUniqueLoadColumnNameChars);
  }
}

// --- Lists ----------------------------------------------------------------------

std::int32_t TORVMetaObjectDefs::Add(std::unique_ptr<TORVMetaObjectDef> item) {
  FDefsList.push_back(std::move(item));
  return GetCount() - 1;
}

// Must append a new item of the list's own kind and return it while the list keeps ownership. The
// shared LoadFromStream and Assign go through it, so a list class that uses them without
// overriding it ends here.
TORVMetaObjectDef* TORVMetaObjectDefs::InternalAddCreated() {
  throw EORVException(ORVErMethodNotOverridedClass, "The method '%s' is not overrided in class '%s'",
                      {std::string("InternalAddCreated"), std::string(ClassName())});
}

std::int32_t TORVMetaObjectDefs::LoadCount(TStream& stream, int code, std::int64_t minItemSize) const {
  auto count = Get<std::int32_t>(stream, code);
  // minItemSize is the fewest bytes one item can take. With 100 bytes left and a minimum of 5, a
  // count of 20 passes and 21 is refused, before any item is created.
  if (count < 0 || count > Remaining(stream) / minItemSize) RaiseReadError(stream, code, 4);
  return count;
}

void TORVMetaObjectDefs::LoadFromStream(TStream& stream) {
  // Old items go before the count is read, so a failed load does not bring them back; the list
  // then holds what had been created up to the failure.
  Clear();
  // Every definition starts with a name byte and an object ID.
  FLoadedItemCount = LoadCount(stream, ORVErCannotReadAutoIncrementValues, 5);
  for (std::int32_t i = 0; i < FLoadedItemCount; ++i) InternalAddCreated()->LoadFromStream(stream);
}

void TORVMetaObjectDefs::SaveToStream(TStream& stream) const {
  Put<std::int32_t>(stream, GetCount(), ORVErCannotWriteAutoIncrementValues);
  for (const auto& def : FDefsList) def->SaveToStream(stream);
}

// Copies each definition into a new item and refuses a source in which two names are the same
// text. The check runs before each copy, so a throw leaves the definitions ahead of the repeated
// one in this list.
void TORVMetaObjectDefs::Assign(const TORVMetaObjectDefs& source) {
  Clear();
  // A few names (the usual table, copied on every open) are checked against
  // each other directly; many are hashed, so that a table of thousands of
  // fields is copied in linear time.
  constexpr std::size_t kComparedDirectly = 16;
  const std::size_t count = source.FDefsList.size();
  std::unordered_set<std::u32string> names;
  if (count > kComparedDirectly) names.reserve(count);
  // The directly compared names: two ASCII names of different hashes differ
  // without a compare.
  std::array<std::uint64_t, kComparedDirectly> keys{};
  FDefsList.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const TORVMetaObjectDef& def = *source.FDefsList[i];
    bool repeated = false;
    if (count > kComparedDirectly) {
      // The insert reports false when an equal key is already in the set, so one call both tests
      // the name and records it for those that follow.
      repeated = !names.insert(SameTextKey(def.FName)).second;
    } else {
      keys[i] = SameTextAsciiHash(def.FName);
      // A key of 0 settles nothing and forces the full compare. Otherwise unequal keys rule the
      // pair out, and equal ones still need SameText, because different names can share a hash.
      // Only names before i are looked at, so each pair is compared at most once.
      for (std::size_t k = 0; k < i && !repeated; ++k)
        repeated = (keys[i] == 0 || keys[k] == 0 || keys[i] == keys[k]) && SameText(source.FDefsList[k]->FName, def.FName);
    }
    if (repeated) throw EORVException(ORVErDuplicateFieldName, "Duplicate field name %s", {def.FName});
    InternalAddCreated()->Assign(def);
  }
}

void TORVMetaObjectDefs::Delete(std::int32_t index) {
  // The result is not used: the call is there for its check of the index before the list is
  // changed. Move and SetDef do the same.
  GetDef(index);
  FDefsList.erase(FDefsList.begin() + index);
}

void TORVMetaObjectDefs::Insert(std::int32_t index, std::unique_ptr<TORVMetaObjectDef> def) {
  // An index out of range is moved to the nearest end instead of being refused: -3 inserts at the
  // front, and anything above the count appends.
  index = std::clamp(index, 0, GetCount());
  FDefsList.insert(FDefsList.begin() + index, std::move(def));
}

void TORVMetaObjectDefs::Move(std::int32_t curIndex, std::int32_t newIndex) {
  GetDef(curIndex);
  GetDef(newIndex);
  auto def = std::move(FDefsList[curIndex]);
  FDefsList.erase(FDefsList.begin() + curIndex);
  // newIndex is the final position, counted after the removal. In A B C D, moving 0 to 2 first
  // leaves B C D and then gives B C A D, with A at index 2.
  FDefsList.insert(FDefsList.begin() + newIndex, std::move(def));
}

void TORVMetaObjectDefs::SetDef(std::int32_t index, std::unique_ptr<TORVMetaObjectDef> value) {
  GetDef(index);
  FDefsList[index] = std::move(value);
}

std::int32_t TORVMetaObjectDefs::GetDefNumberByName(const std::string& name) const {
  // A linear search without regard to case that returns the first match, or -1 if there is none;
  // GetDefByName turns that -1 into a null pointer.
  for (std::int32_t i = 0; i < GetCount(); ++i)
    if (AnsiSameText(FDefsList[i]->FName, name)) return i;
  return -1;
}

TORVMetaObjectDef* TORVMetaObjectDefs::GetDefByName(const std::string& name) const {
  std::int32_t i = GetDefNumberByName(name);
  return i < 0 ? nullptr : FDefsList[i].get();
}

// Returns the first definition with this ID, so if several share one, the later ones are not found
// this way.
std::int32_t TORVMetaObjectDefs::GetDefNumberByObjectId(std::int32_t id) const {
  for (std::int32_t i = 0; i < GetCount(); ++i)
    if (FDefsList[i]->FObjectID == id) return i;
  return -1;
}

TORVMetaObjectDef* TORVMetaObjectDefs::GetDefByObjectId(std::int32_t id) const {
  std::int32_t i = GetDefNumberByObjectId(id);
  return i < 0 ? nullptr : FDefsList[i].get();
}

TORVMetaObjectDef* TORVFieldDefs::InternalAddCreated() {
  return FDefsList.emplace_back(std::make_unique<TORVFieldDef>()).get();
}

// Copies like Assign but without the search for repeated names, so the caller must know that they
// are distinct. A list assigned to itself returns at once, since Clear would otherwise empty the
// source before the copy.
void TORVFieldDefs::AssignDistinct(const TORVFieldDefs& source) {
  if (&source == this) return;
  Clear();
  FDefsList.reserve(source.FDefsList.size());
  for (const auto& def : source.FDefsList) InternalAddCreated()->Assign(*def);
}

void TORVFieldDefs::RecalcFieldOffsets() {
  // Both records begin with the null flags, and the first field follows them. If the flags took 1
  // byte, fields of 4 and 8 bytes would get offsets 1 and 5 and the record would end at 13. The
  // sizes must be current, as this only adds them up.
  std::int64_t memoryOffset = NullFlagsSize();
  std::int64_t diskOffset = memoryOffset;
  for (std::int32_t i = 0; i < GetCount(); ++i) {
    TORVFieldDef& def = *GetFieldDef(i);
    def.FMemoryOffset = static_cast<std::int32_t>(memoryOffset);
    def.FDiskOffset = static_cast<std::int32_t>(diskOffset);
    memoryOffset += def.FMemoryDataSize;
    diskOffset += def.FDiskDataSize;
    // The sums are 64-bit, and the test after each field keeps the next memory offset within 32
    // bits. The limit is 1073741823: four fields of 268435456 bytes each already pass it at
    // 1073741824, so the fourth one throws.
    if (memoryOffset > INT32_MAX / 2)
      throw EORVException(ORVErCreatingTableInRecalcFieldOffsets,
                          "Error creating table - record size of %d bytes is too large", {memoryOffset});
  }
}

std::int32_t TORVFieldDefs::GetMemoryRecordBufferSize() const {
  // Adds the same parts as RecalcFieldOffsets, so the result is where its last memory offset ends.
  // It reads the stored sizes and does not depend on the offsets having been set.
  std::int32_t size = NullFlagsSize();
  for (std::int32_t i = 0; i < GetCount(); ++i) size += GetFieldDef(i)->FMemoryDataSize;
  return size;
}

std::int32_t TORVFieldDefs::GetDiskRecordBufferSize() const {
  std::int32_t size = NullFlagsSize();
  for (std::int32_t i = 0; i < GetCount(); ++i) size += GetFieldDef(i)->FDiskDataSize;
  return size;
}

TORVMetaObjectDef* TORVIndexDefs::InternalAddCreated() {
  return FDefsList.emplace_back(std::make_unique<TORVIndexDef>()).get();
}

void TORVIndexDefs::SaveToStream(TStream& stream) const {
  // The loader reads exactly as many indexes as the count says, so temporary ones must be left out
  // of the count as well as the data: three indexes with one temporary are written as 2 and two
  // definitions.
  std::int32_t count = 0;
  for (std::int32_t i = 0; i < GetCount(); ++i) count += GetIndexDef(i)->FTemporary ? 0 : 1;
  Put<std::int32_t>(stream, count, ORVErIndexDefsSaveCount);
  for (std::int32_t i = 0; i < GetCount(); ++i)
    if (!GetIndexDef(i)->FTemporary) GetIndexDef(i)->SaveToStream(stream);
}

// Returns the object ID of the first index whose leading columns fit the requested ones in the
// same order, or -1. An index on A, B, C serves a request for A, B but not one for B, C.
std::int32_t TORVIndexDefs::FindIndex(const TStrings* fieldNames, const TStrings* ascDescList,
                                      const TORVFieldDefs& fieldDefs, std::int32_t sessionID,
                                      const TStrings* caseSensitivityList) const {
  if (!fieldNames) throw EORVException(ORVErFindIndexNilFieldNames, "Nil pointer occured");
  if (!ascDescList) throw EORVException(ORVErFindIndexNilAscDescList, "Nil pointer occured");
  if (!caseSensitivityList) throw EORVException(ORVErFindIndexNilCaseSensitivityList, "Nil pointer occured");
  if (fieldNames->Count() != ascDescList->Count())
    throw EORVException(ORVErFindIndexOrderListLength, "Error - different list lengths. L1 = %d, L2 = %d",
                        {fieldNames->Count(), ascDescList->Count()});
  if (fieldNames->Count() != caseSensitivityList->Count())
    throw EORVException(ORVErFindIndexCaseListLength, "Error - different list lengths. L1 = %d, L2 = %d",
                        {fieldNames->Count(), caseSensitivityList->Count()});
  for (std::int32_t i = 0; i < GetCount(); ++i) {
    const TORVIndexDef& def = *GetIndexDef(i);
    // Extra columns at the end do no harm, but an index with fewer than were asked for cannot
    // match. The test also keeps the column access below in range.
    if (def.GetColumnCount() < fieldNames->Count()) continue;
    // A temporary index is visible only to the session it belongs to.
    if (def.FTemporary && def.FSessionID != sessionID) continue;
    bool matches = true;
    for (int k = 0; k < fieldNames->Count() && matches; ++k) {
      const TORVIndexColumn& column = *def.GetIndexColumn(k);
      std::string name = fieldNames->Strings(k);
      if (!AnsiSameText(column.FFieldName, name)) {
        matches = false;
        break;
      }
      std::string direction = ascDescList->Strings(k);
      // Only "ASC" and "DESC" restrict the direction; any other text accepts the column either
      // way.
      if ((direction == "ASC" && column.FDescending) || (direction == "DESC" && !column.FDescending)) matches = false;
      std::string caseRule = caseSensitivityList->Strings(k);
      const TORVFieldDef* field = fieldDefs.GetFieldDefByName(name);
      // Case sensitivity matters for string fields only, so for a number a "CASE" request also
      // accepts a case-insensitive column. A name that is not in fieldDefs is not held to this
      // rule either. "NO_CASE" is stricter and needs a case-insensitive column for any type.
      if (caseRule == "CASE" && field && IsStringBase(field->FBaseFieldType) && column.FCaseInsensitive)
        matches = false;
      if (caseRule == "NO_CASE" && !column.FCaseInsensitive) matches = false;
    }
    if (matches) return def.FObjectID;
  }
  return -1;
}

// Constraints are of several classes, so the shared copy through InternalAddCreated does not fit:
// the type of each source item picks the class to create. Names are not compared here, so repeated
// ones are kept.
void TORVConstraintDefs::Assign(const TORVMetaObjectDefs& source) {
  Clear();
  for (const auto& def : source.FDefsList) {
    auto type = static_cast<const TORVConstraintDef&>(*def).FConstraintType;
    TORVConstraintDef* copy = nullptr;
    switch (type) {
      case ctPK: copy = AddPK(); break;
      case ctUnique: copy = AddUnique(); break;
      case ctNotNull: copy = AddNotNull(); break;
      case ctCheck: copy = AddCheck(); break;
      default:
        throw EORVException(ORVErNotImplementedYetInAssign, "Not implemented yet");
    }
    copy->Assign(*def);
  }
}

void TORVConstraintDefs::SaveToStream(TStream& stream) const {
  Put<std::int32_t>(stream, GetCount(), ORVErCannotWriteAutoIncrementValues);
  for (std::int32_t i = 0; i < GetCount(); ++i) {
    // The type byte stands ahead of the definition because the loader must know which class to
    // create before that object can read itself.
    Put<std::uint8_t>(stream, GetConstraintDef(i)->FConstraintType, ORVErConstraintDefsSaveConstraintType);
    GetDef(i)->SaveToStream(stream);
  }
}

void TORVConstraintDefs::LoadFromStream(TStream& stream) {
  Clear();
  // The minimum is 6 bytes here: the type byte plus the 5 that a definition's empty name and
  // object ID take.
  FLoadedItemCount = LoadCount(stream, ORVErCannotReadAutoIncrementValues, 6);
  for (std::int32_t i = 0; i < FLoadedItemCount; ++i) {
    auto type = Get<std::uint8_t>(stream, ORVErConstraintDefsLoadType);
    TORVConstraintDef* def = nullptr;
    switch (type) {
      case ctPK: def = AddPK(); break;
      case ctUnique: def = AddUnique(); break;
      case ctNotNull: def = AddNotNull(); break;
      case ctCheck: def = AddCheck(); break;
      default:
        // An unknown type ends the load, since without its class there is no telling how many
        // bytes to skip to reach the next constraint.
        throw EORVException(ORVErUnknownConstraintType, "Unknown Constraint Type: '%d'", {static_cast<int>(type)});
    }
    def->LoadFromStream(stream);
  }
}

template <typename T>
static T* AddConstraint(TORVConstraintDefs& defs) {
  auto def = std::make_unique<T>();
  // The plain pointer is taken before the move, which leaves def empty. It stays valid as long as
  // the list keeps the item, and callers must not delete it.
  T* result = def.get();
  defs.Add(std::move(def));
  return result;
}

TORVConstraintDefNotNull* TORVConstraintDefs::AddNotNull() { return AddConstraint<TORVConstraintDefNotNull>(*this); }
TORVConstraintDefCheck* TORVConstraintDefs::AddCheck() { return AddConstraint<TORVConstraintDefCheck>(*this); }
TORVConstraintDefPrimary* TORVConstraintDefs::AddPK() { return AddConstraint<TORVConstraintDefPrimary>(*this); }
TORVConstraintDefUnique* TORVConstraintDefs::AddUnique() { return AddConstraint<TORVConstraintDefUnique>(*this); }

// Adds the constraint that an index enforces and returns it, still owned by the list; a plain
// index adds nothing and gives null. The table and schema names and IDs are not filled in here, so
// the caller has to set them.
TORVConstraintDefUnique* AddConstraintForIndex(const TORVIndexDef& indexDef, TORVConstraintDefs& constraintDefs) {
  TORVConstraintDefUnique* constraint = nullptr;
  // Primary is tested first, so an index marked both primary and unique yields a single primary
  // key constraint.
  if (indexDef.FPrimary) {
    constraint = constraintDefs.AddPK();
    constraint->FName = "C_PK";
  } else if (indexDef.FUnique) {
    constraint = constraintDefs.AddUnique();
    constraint->FName = "C_Unique";
  } else {
    return nullptr;
  }
  constraint->FIndexName = indexDef.FName;
  constraint->FIndexObjectID = indexDef.FObjectID;
  for (std::int32_t i = 0; i < indexDef.GetColumnCount(); ++i) {
    const std::string& name = indexDef.GetIndexColumn(i)->FFieldName;
    // The index knows its columns by name only, so the object ID is entered as -1.
    constraint->Columns.push_back({name, -1});
    // The name grows by one part per column: a primary key on A and B becomes "C_PK$A" and then
    // "C_PK$A$B". It is cut at each step, so once the limit is reached further columns no longer
    // show in it, and keys that share a long beginning can get equal names.
    constraint->FName = ORVShortName(constraint->FName + "$" + name);
  }
  return constraint;
}
