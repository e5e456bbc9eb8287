/*
 * Keeps the dataset components' field and index definitions as owned lists and translates them to
 * and from the data-access and engine forms. Each conversion of a whole list clears its target
 * first and then appends in source order, so an exception part-way leaves the entries made so far.
 * Required flags and value ranges sit inside a component field definition but are separate
 * constraints on the engine side, so those conversions work on fields and constraints together.
 * Index columns travel as delimited text in component definitions and as column objects in the
 * engine, with GetNamesList and Join bridging the two.
 */
#include "db/query/ORVMainDefs.h"

#include <algorithm>

#include "db/core/ORVConverts.h"
#include "db/core/ORVExcept.h"
#include "platform/data/DataSet.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Strings.h"

namespace {

// Returns an iterator rather than a pointer so that the delete methods can pass it straight to
// erase. The predicate receives the dereferenced definition, so a list searched here must hold no
// null entries.
template <typename List, typename Pred>
auto FindIn(const List& list, Pred pred) {
  return std::find_if(list.begin(), list.end(), [&](const auto& def) { return pred(*def); });
}

// The names of a ";" list, an empty position giving an empty name.
std::vector<std::string> NamesOf(const std::string& names) {
  // Goes through GetNamesList so that commas, trimming and empty positions are handled in one
  // place. Positions are kept, which the per-column size list depends on.
  TStringList list;
  GetNamesList(&list, names);
  std::vector<std::string> result;
  for (int i = 0; i < list.Count(); ++i) result.push_back(list.Strings(i));
  return result;
}

// Compares without regard to case; an empty list contains nothing, so callers that give an empty
// list another meaning must test for that first.
bool ContainsName(const std::vector<std::string>& names, const std::string& name) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return AnsiSameText(n, name); });
}

// The inverse of NamesOf for names without separators: no parts give an empty string, and "ID"
// with "Name" gives "ID;Name" with no trailing separator.
std::string Join(const std::vector<std::string>& parts) {
  std::string result;
  for (std::size_t i = 0; i < parts.size(); ++i) result += (i ? ";" : "") + parts[i];
  return result;
}

// Compares the lists as whole texts, ignoring case and outer blanks. Order counts: "ID;Name"
// equals "id;name" but not "Name;ID".
bool SameListText(const std::string& a, const std::string& b) {
  return AnsiUpperCase(Trim(a)) == AnsiUpperCase(Trim(b));
}

// Keeps the flag passed to TORVVariant::Assign in one place, so default, minimum and maximum
// values are copied the same way in both directions.
void CopyValue(TORVVariant& dest, const TORVVariant& source) { dest.Assign(source, true); }

// The visible component definition for the engine field whose object ID a
// constraint names; 'missing' when no engine field has the ID.
TORVAdvFieldDef* AdvDefOfColumn(std::int32_t columnObjectID, const TORVFieldDefs& visible,
                                const TORVFieldDefs& all, const TORVAdvFieldDefs& adv, int missing) {
  // The object ID is first turned into a position among the table's own fields, because visible
  // fields refer to that position through FFieldNoReference. An unknown ID throws with the
  // caller's error code, so the two constraint kinds stay distinguishable.
  const std::int32_t number = all.GetDefNumberByObjectId(columnObjectID);
  if (number < 0) throw EORVException(missing, "Field #%d not found", {columnObjectID});
  // The index found in visible is used directly on adv, so both lists must have the same length
  // and order. A column that exists but is not shown gives nullptr, which callers take as nothing
  // to update.
  for (std::int32_t i = 0; i < visible.GetCount(); ++i)
    if (visible.GetFieldDef(i)->FFieldNoReference == number) return adv.GetDef(i);
  return nullptr;
}

}  // namespace

// --- Field definitions ---------------------------------------------------------------------------------

TORVAdvFieldDef::TORVAdvFieldDef() = default;

// Copies the object ID too, so the copy refers to the same engine object as its source. Assigning
// a definition to itself returns before any value is touched.
void TORVAdvFieldDef::Assign(const TORVAdvFieldDef& Source) {
  if (&Source == this) return;
  FName = Source.FName;
  FObjectID = Source.FObjectID;
  FDataType = Source.FDataType;
  FRequired = Source.FRequired;
  FSize = Source.FSize;
  CopyValue(FDefaultValue, Source.FDefaultValue);
  CopyValue(FMinValue, Source.FMinValue);
  CopyValue(FMaxValue, Source.FMaxValue);
  FAutoincIncrement = Source.FAutoincIncrement;
  FAutoincInitialValue = Source.FAutoincInitialValue;
  FAutoincMinValue = Source.FAutoincMinValue;
  FAutoincMaxValue = Source.FAutoincMaxValue;
  FAutoincCycled = Source.FAutoincCycled;
  FBLOBCompressionAlgorithm = Source.FBLOBCompressionAlgorithm;
  FBLOBCompressionMode = Source.FBLOBCompressionMode;
  FBLOBBlockSize = Source.FBLOBBlockSize;
}

// An Index outside the list throws std::out_of_range instead of growing it. Pointers obtained
// earlier for this position become invalid, and Value should not be null because the searches and
// Assign dereference each entry.
void TORVAdvFieldDefs::SetDef(std::int32_t Index, std::unique_ptr<TORVAdvFieldDef> Value) {
  FDefsList.at(Index) = std::move(Value);
}

// The list keeps ownership of the returned definition. The pointer survives later additions, since
// only the owning pointers move when the vector grows, but not Clear, deletion or replacement of
// that entry.
TORVAdvFieldDef* TORVAdvFieldDefs::AddFieldDef() {
  FDefsList.push_back(std::make_unique<TORVAdvFieldDef>());
  return FDefsList.back().get();
}

// Sets only the properties passed in; the object ID, values, auto-increment settings and BLOB
// block size keep their defaults from the class. Names are not checked for duplicates.
TORVAdvFieldDef* TORVAdvFieldDefs::Add(const std::string& Name, TORVAdvancedFieldType DataType, std::int32_t Size,
                                       bool Required, TCompressionAlgorithm BLOBCompressionAlgorithm,
                                       std::uint8_t BLOBCompressionMode) {
  TORVAdvFieldDef* def = AddFieldDef();
  def->FName = Name;
  def->FDataType = DataType;
  def->FSize = Size;
  def->FRequired = Required;
  def->FBLOBCompressionAlgorithm = BLOBCompressionAlgorithm;
  def->FBLOBCompressionMode = BLOBCompressionMode;
  return def;
}

// The self test must come before Clear, which would otherwise destroy the definitions about to be
// copied. Each entry is a new object, so later changes to one list do not reach the other.
void TORVAdvFieldDefs::Assign(const TORVAdvFieldDefs& Source) {
  if (&Source == this) return;
  Clear();
  for (const auto& def : Source.FDefsList) AddFieldDef()->Assign(*def);
}

// The searched name is upper-cased once, outside the loop. With duplicate names the first in list
// order is returned, still owned by the list.
TORVAdvFieldDef* TORVAdvFieldDefs::Find(const std::string& Name) const {
  const std::string upper = AnsiUpperCase(Name);
  auto it = FindIn(FDefsList, [&](const TORVAdvFieldDef& def) { return AnsiUpperCase(def.FName) == upper; });
  return it == FDefsList.end() ? nullptr : it->get();
}

// Removes the first match only and frees it. Later definitions move down one position, so indexes
// held by a caller must be looked up again.
void TORVAdvFieldDefs::DeleteFieldDef(const std::string& FieldName) {
  auto it = FindIn(FDefsList, [&](const TORVAdvFieldDef& def) { return AnsiSameText(def.FName, FieldName); });
  if (it == FDefsList.end())
    throw EORVException(ORVErFieldNotFoundInDeleteFieldDef, "Field '%s' not found", {FieldName});
  FDefsList.erase(it);
}

// --- Index definitions ---------------------------------------------------------------------------------

void TORVAdvIndexDef::Assign(const TORVAdvIndexDef& ASource) {
  FName = ASource.FName;
  FFields = ASource.FFields;
  FDescFields = ASource.FDescFields;
  FCaseInsFields = ASource.FCaseInsFields;
  FOptions = ASource.FOptions;
  FMaxIndexedSizes = ASource.FMaxIndexedSizes;
  FTemporary = ASource.FTemporary;
}

// Same rules as for field definitions: the position must already exist, and the definition stored
// there before is freed.
void TORVAdvIndexDefs::SetDef(std::int32_t Index, std::unique_ptr<TORVAdvIndexDef> Value) {
  FDefsList.at(Index) = std::move(Value);
}

TORVAdvIndexDef* TORVAdvIndexDefs::AddIndexDef() {
  FDefsList.push_back(std::make_unique<TORVAdvIndexDef>());
  return FDefsList.back().get();
}

// Stores the lists as given, without checking that the columns exist or that the lists agree;
// FillORVIndexDef does the column lookup when the engine definition is built.
TORVAdvIndexDef* TORVAdvIndexDefs::Add(const std::string& Name, const std::string& Fields, TIndexOptions Options,
                                       bool Temporary, const std::string& DescFields,
                                       const std::string& CaseInsFields, const std::string& MaxIndexedSizes) {
  TORVAdvIndexDef* def = AddIndexDef();
  def->FName = Name;
  def->FFields = Fields;
  def->FOptions = Options;
  def->FTemporary = Temporary;
  def->FDescFields = DescFields;
  def->FCaseInsFields = CaseInsFields;
  def->FMaxIndexedSizes = MaxIndexedSizes;
  return def;
}

// FDataset is left alone, so the target list stays tied to its own dataset after copying another
// list's definitions.
void TORVAdvIndexDefs::Assign(const TORVAdvIndexDefs& Source, bool SkipTemporaryIndexes) {
  if (&Source == this) return;
  Clear();
  for (const auto& def : Source.FDefsList) {
    // The name test also catches definitions whose mark was lost: ConvertIndexDefsToAdvIndexDefs
    // sets FTemporary to false, so an index called "idx_Temporary_1" can be recognised after that
    // conversion only by its name.
    if (SkipTemporaryIndexes &&
        (def->FTemporary || AnsiUpperCase(def->FName).find("TEMPORARY") != std::string::npos))
      continue;
    AddIndexDef()->Assign(*def);
  }
}

TORVAdvIndexDef* TORVAdvIndexDefs::Find(const std::string& Name) const {
  auto it = FindIn(FDefsList, [&](const TORVAdvIndexDef& def) { return AnsiSameText(def.FName, Name); });
  return it == FDefsList.end() ? nullptr : it->get();
}

// Frees the first definition whose name matches in any case; an absent name throws and leaves the
// list unchanged.
void TORVAdvIndexDefs::DeleteIndexDef(const std::string& IndexName) {
  auto it = FindIn(FDefsList, [&](const TORVAdvIndexDef& def) { return AnsiSameText(def.FName, IndexName); });
  if (it == FDefsList.end())
    throw EORVException(ORVErIndexNotFoundInDeleteIndexDef, "Index '%s' not found", {IndexName});
  FDefsList.erase(it);
}

void TORVAdvIndexDefs::Update() {
  // A fresh list is never up to date, so it asks the dataset.
  if (FDataset) TIndexDefs(FDataset).Update();
}

// --- Conversions of field definitions --------------------------------------------------------------

void ConvertFieldDefsToORVFieldDefs(const TFieldDefs& FieldDefs, TORVFieldDefs& ORVFieldDefs) {
  ORVFieldDefs.Clear();
  for (const auto& def : FieldDefs) {
    TORVFieldDef* field = ORVFieldDefs.AddCreated();
    field->FName = ORVShortName(def->Name);
    field->SetFieldDefDataType(FieldTypeToORVAdvFieldType(def->DataType), def->Size);
  }
}

// Default values, ranges, auto-increment settings and BLOB settings have no counterpart in this
// call, so going through TFieldDefs and back resets them to the class defaults.
void ConvertAdvFieldDefsToFieldDefs(const TORVAdvFieldDefs& AdvFieldDefs, TFieldDefs& FieldDefs) {
  FieldDefs.Clear();
  for (const auto& def : AdvFieldDefs.FDefsList)
    FieldDefs.Add(def->FName, ORVAdvFieldTypeToFieldType(def->FDataType), def->FSize, def->FRequired);
}

void ConvertFieldDefsToAdvFieldDefs(const TFieldDefs& FieldDefs, TORVAdvFieldDefs& AdvFieldDefs) {
  AdvFieldDefs.Clear();
  for (const auto& def : FieldDefs)
    AdvFieldDefs.Add(def->Name, FieldTypeToORVAdvFieldType(def->DataType), def->Size, def->Required);
}

// Builds fields first and constraints alongside them, then adds the index constraints. Constraints
// made here name their column instead of using an object ID; the component's FObjectID is not
// copied to the engine field.
void ConvertAdvFieldDefsToORVFieldDefs(const TORVAdvFieldDefs& AdvFieldDefs, TORVFieldDefs& ORVFieldDefs,
                                       const TORVIndexDefs& IndexDefs, TORVConstraintDefs& ORVConstraintDefs,
                                       bool Temporary) {
  ORVFieldDefs.Clear();
  ORVConstraintDefs.Clear();
  for (const auto& def : AdvFieldDefs.FDefsList) {
    TORVFieldDef* field = ORVFieldDefs.AddCreated();
    field->FName = ORVShortName(def->FName);
    field->SetFieldDefDataType(def->FDataType, def->FSize);
    // A plain cast works only while both compression enumerations keep the same order; a value
    // added to one must be added at the same place in the other.
    field->FBLOBCompressionAlgorithm = static_cast<TORVCompressionAlgorithm>(def->FBLOBCompressionAlgorithm);
    field->FBLOBCompressionMode = def->FBLOBCompressionMode;
    // Zero or a negative block size is replaced by the default of 102400, so the engine field does
    // not get an unusable size.
    field->FBLOBBlockSize = def->FBLOBBlockSize > 0 ? def->FBLOBBlockSize : ORVDefaultBLOBBlockSize;
    field->FAutoincIncrement = def->FAutoincIncrement;
    field->FAutoincInitialValue = def->FAutoincInitialValue;
    field->FAutoincMinValue = def->FAutoincMinValue;
    field->FAutoincMaxValue = def->FAutoincMaxValue;
    field->FAutoincCycled = def->FAutoincCycled;
    CopyValue(field->FDefaultValue, def->FDefaultValue);
    // Skips only the column constraints of this field. Its default value has already been copied,
    // and the index loop below still runs for a temporary table.
    if (Temporary) continue;
    if (def->FRequired) ORVConstraintDefs.AddNotNull()->SetNames(def->FName, "", "");
    // One bound is enough to create the check, and the other is then copied as null. A minimum of
    // 1 without a maximum gives a single check holding 1 and null.
    if (!def->FMinValue.IsNull() || !def->FMaxValue.IsNull()) {
      TORVConstraintDefCheck* check = ORVConstraintDefs.AddCheck();
      check->SetNames(def->FName, "", "");
      CopyValue(check->FMinValue, def->FMinValue);
      CopyValue(check->FMaxValue, def->FMaxValue);
    }
  }
  for (std::int32_t i = 0; i < IndexDefs.GetCount(); ++i)
    AddConstraintForIndex(*IndexDefs.GetIndexDef(i), ORVConstraintDefs);
}

// Works in two passes: the first creates one definition per visible field in the same order, the
// second looks up constraints by column and writes into those definitions. AdvDefOfColumn relies
// on that matching order, so no visible field may be skipped in the first pass.
void ConvertORVFieldDefsToAdvFieldDefs(const TORVFieldDefs& VisibleFieldDefs, const TORVFieldDefs& ORVFieldDefs,
                                       const TORVConstraintDefs& ORVConstraintDefs, TORVAdvFieldDefs& AdvFieldDefs) {
  AdvFieldDefs.Clear();
  for (std::int32_t i = 0; i < VisibleFieldDefs.GetCount(); ++i) {
    const TORVFieldDef& field = *VisibleFieldDefs.GetFieldDef(i);
    TORVAdvFieldDef* def = AdvFieldDefs.AddFieldDef();
    def->FName = field.FName;
    def->FObjectID = field.FObjectID;
    def->FDataType = field.FAdvancedFieldType;
    // A GUID's stored size is not passed on; the component definition shows 0 for it, in line with
    // ConvertORVFieldDefsToFieldDefs.
    def->FSize = field.FAdvancedFieldType == aftGuid ? 0 : field.FFieldSize;
    def->FAutoincIncrement = field.FAutoincIncrement;
    def->FAutoincInitialValue = field.FAutoincInitialValue;
    def->FAutoincMinValue = field.FAutoincMinValue;
    def->FAutoincMaxValue = field.FAutoincMaxValue;
    def->FAutoincCycled = field.FAutoincCycled;
    def->FBLOBCompressionAlgorithm = ConvertORVCompressionAlgorithmToCompressionAlgorithm(field.FBLOBCompressionAlgorithm);
    def->FBLOBCompressionMode = field.FBLOBCompressionMode;
    def->FBLOBBlockSize = field.FBLOBBlockSize;
    CopyValue(def->FDefaultValue, field.FDefaultValue);
  }
  for (std::int32_t i = 0; i < ORVConstraintDefs.GetCount(); ++i) {
    const TORVConstraintDef* constraint = ORVConstraintDefs.GetConstraintDef(i);
    switch (constraint->FConstraintType) {
      // Key and unique constraints change no field property. The same facts reach the component
      // side as the primary and unique options set by ConvertORVIndexDefToAdvIndexDef.
      case ctPK:
      case ctUnique:
        break;
      case ctNotNull: {
        // The downcast is unchecked and relies on FConstraintType matching the object's real
        // class, as does the one for checks.
        auto* notNull = static_cast<const TORVConstraintDefNotNull*>(constraint);
        if (auto* def = AdvDefOfColumn(notNull->FColumnObjectID, VisibleFieldDefs, ORVFieldDefs, AdvFieldDefs,
                                       ORVErNotNullColumnNotInDefs))
          def->FRequired = true;
        break;
      }
      case ctCheck: {
        auto* check = static_cast<const TORVConstraintDefCheck*>(constraint);
        if (auto* def = AdvDefOfColumn(check->FColumnObjectID, VisibleFieldDefs, ORVFieldDefs, AdvFieldDefs,
                                       ORVErCheckColumnNotInDefs)) {
          // Both bounds are overwritten together, so if two checks name the same column the later
          // one in the list decides both.
          CopyValue(def->FMinValue, check->FMinValue);
          CopyValue(def->FMaxValue, check->FMaxValue);
        }
        break;
      }
      // A constraint kind without a case stops the conversion rather than being dropped silently;
      // by then the field definitions and earlier constraints are already in the target.
      default:
        throw EORVException(ORVErNotImplementedYetInConvertORVFieldDefsToAdvFieldDefs, "Not implemented yet");
    }
  }
}

void ConvertORVFieldDefsToFieldDefs(const TORVFieldDefs& ORVFieldDefs, const TORVConstraintDefs& ORVConstraintDefs,
                                    TFieldDefs& FieldDefs) {
  FieldDefs.Clear();
  for (std::int32_t i = 0; i < ORVFieldDefs.GetCount(); ++i) {
    const TORVFieldDef& field = *ORVFieldDefs.GetFieldDef(i);
    const TFieldType type = ORVAdvFieldTypeToFieldType(field.FAdvancedFieldType);
    // Size is given only for types that have one, with GUID excluded explicitly; other fields get
    // 0 even if the engine keeps a storage size for them.
    const int size = type != ftGuid && IsSizebleFieldType(field.FAdvancedFieldType) ? field.FFieldSize : 0;
    // Fields start as not required because the flag comes from the constraints, which are applied
    // once all fields are present and can be found by name.
    FieldDefs.Add(field.FName, type, size, false);
  }
  for (std::int32_t i = 0; i < ORVConstraintDefs.GetCount(); ++i) {
    const TORVConstraintDef* constraint = ORVConstraintDefs.GetConstraintDef(i);
    if (constraint->FConstraintType != ctNotNull) continue;
    auto* notNull = static_cast<const TORVConstraintDefNotNull*>(constraint);
    auto* field = static_cast<TORVFieldDef*>(ORVFieldDefs.GetDefByObjectId(notNull->FColumnObjectID));
    // Unlike the conversion to component definitions, a constraint whose column is not in this
    // list is skipped, not reported as an error.
    if (!field) continue;
    const int index = FieldDefs.IndexOf(field->FName);
    // A counter column is filled by the engine when the row comes without
    // its value, whatever field type it travels as.
    if (index >= 0 && !field->IsAutoinc()) FieldDefs[index].Required = true;
  }
}

// --- Conversions of index definitions ------------------------------------------------------------

void GetNamesList(TStrings* List, const std::string& Names) {
  std::string names = Names;
  std::replace(names.begin(), names.end(), ',', ';');
  if (!List) return;
  List->Clear();
  // The field-name splitter: each name up to the next ";", trimmed; a
  // trailing ";" ends the list.
  std::size_t pos = 0;
  while (pos < names.size()) {
    std::size_t end = names.find(';', pos);
    if (end == std::string::npos) end = names.size();
    List->Add(Trim(std::string_view(names).substr(pos, end - pos)));
    // Stepping past the separator ends the loop when it was the last character, so a trailing ";"
    // adds no empty name. It also ends the loop after a last name without a separator, where end
    // equals the length.
    pos = end + 1;
  }
}

// Turns the text lists into engine columns, checking each name against FieldDefs. Name and options
// are written before the columns are checked, so after an exception the definition is only partly
// filled and must not be used.
void FillORVIndexDef(TORVIndexDef& ORVIndexDef, const std::string& Name, const std::string& Fields,
                     TIndexOptions Options, bool Temporary, const std::string& DescFields,
                     const std::string& CaseInsFields, const std::string& MaxIndexedSizes,
                     const TFieldDefs& FieldDefs) {
  if (Name.empty())
    throw EORVException(ORVErInvalidIndexNameInFillORVIndexDef, "Invalid index name '%s'", {std::string()});
  if (Fields.empty()) throw EORVException(ORVErIndexWithoutFields, "Cannot find index field '%s'", {std::string()});
  ORVIndexDef.FName = ORVShortName(Name);
  ORVIndexDef.FIndexType = itBTree;
  ORVIndexDef.FUnique = (Options & ixUnique) != 0;
  ORVIndexDef.FPrimary = (Options & ixPrimary) != 0;
  ORVIndexDef.FTemporary = Temporary;
  // Fields and sizes are matched by position, while the descending and case-insensitive lists are
  // matched by name and may come in any order.
  const std::vector<std::string> fields = NamesOf(Fields);
  const std::vector<std::string> desc = NamesOf(DescFields);
  const std::vector<std::string> caseIns = NamesOf(CaseInsFields);
  const std::vector<std::string> sizes = NamesOf(MaxIndexedSizes);
  // The columns must exist before the loop fetches them by index.
  ORVIndexDef.SetColumnCount(static_cast<std::int32_t>(fields.size()));
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // An empty position in Fields fails here like an unknown name, unless FieldDefs has a field
    // with an empty name.
    const int fieldIndex = FieldDefs.IndexOf(fields[i]);
    if (fieldIndex < 0) throw EORVException(ORVErIndexFieldNotFound, "Cannot find index field '%s'", {fields[i]});
    TORVIndexColumn& column = *ORVIndexDef.GetIndexColumn(static_cast<std::int32_t>(i));
    column.FFieldName = fields[i];
    // A list that names columns takes precedence over the option bit. For "ID;Name" with
    // ixDescending and DescFields "Name", only Name is descending; with DescFields empty, both
    // are. Case-insensitivity follows the same rule.
    column.FDescending = desc.empty() ? (Options & ixDescending) != 0 : ContainsName(desc, fields[i]);
    column.FCaseInsensitive = caseIns.empty() ? (Options & ixCaseInsensitive) != 0 : ContainsName(caseIns, fields[i]);
    // A column of a type without a size is never cut: its key part keeps
    // the default whatever the list says.
    const bool sizeable = IsSizebleFieldType(FieldTypeToORVAdvFieldType(FieldDefs[fieldIndex].DataType));
    // For three sizeable columns, "10;;x" gives 10, 20 and 20: the empty entry and the text that
    // is not a number both fall back to the default. A list shorter than Fields leaves the
    // remaining columns at 20.
    column.FMaxIndexedSize = sizeable && i < sizes.size() && !sizes[i].empty()
                                 ? StrToIntDef(sizes[i], ORVDefaultMaxIndexedSize)
                                 : ORVDefaultMaxIndexedSize;
  }
}

void ConvertAdvIndexDefToORVIndexDef(const TORVAdvIndexDef& AdvIndexDef, TORVIndexDef& ORVIndexDef,
                                     const TFieldDefs& FieldDefs) {
  FillORVIndexDef(ORVIndexDef, AdvIndexDef.FName, AdvIndexDef.FFields, AdvIndexDef.FOptions, AdvIndexDef.FTemporary,
                  AdvIndexDef.FDescFields, AdvIndexDef.FCaseInsFields, AdvIndexDef.FMaxIndexedSizes, FieldDefs);
}

// FieldDefs must already describe the table, since each index column is looked up there. The first
// bad index throws, leaving the indexes before it converted and its own entry partly filled.
void ConvertAdvIndexDefsToORVIndexDefs(const TORVAdvIndexDefs& AdvIndexDefs, TORVIndexDefs& ORVIndexDefs,
                                       const TFieldDefs& FieldDefs) {
  ORVIndexDefs.Clear();
  for (const auto& def : AdvIndexDefs.FDefsList)
    ConvertAdvIndexDefToORVIndexDef(*def, *ORVIndexDefs.AddCreated(), FieldDefs);
}

// Sizes are written for each column, default ones included, so they stay aligned with Fields.
// Columns ID ascending and Name descending, both at 20, give "ID;Name", descending "Name" and
// sizes "20;20".
void ConvertORVIndexDefToAdvIndexDef(const TORVIndexDef& ORVIndexDef, TORVAdvIndexDef& AdvIndexDef) {
  std::vector<std::string> fields, desc, caseIns, sizes;
  for (std::int32_t i = 0; i < ORVIndexDef.GetColumnCount(); ++i) {
    const TORVIndexColumn& column = *ORVIndexDef.GetIndexColumn(i);
    fields.push_back(column.FFieldName);
    if (column.FDescending) desc.push_back(column.FFieldName);
    if (column.FCaseInsensitive) caseIns.push_back(column.FFieldName);
    sizes.push_back(std::to_string(column.FMaxIndexedSize));
  }
  AdvIndexDef.FName = ORVIndexDef.FName;
  AdvIndexDef.FFields = Join(fields);
  AdvIndexDef.FDescFields = Join(desc);
  AdvIndexDef.FCaseInsFields = Join(caseIns);
  AdvIndexDef.FMaxIndexedSizes = Join(sizes);
  // Descending and case-insensitive bits are left out because the lists carry them per column.
  // When FillORVIndexDef reads the result back, an empty list falls to the unset bit and gives
  // ascending, case-sensitive columns.
  AdvIndexDef.FOptions = (ORVIndexDef.FUnique ? ixUnique : 0u) | (ORVIndexDef.FPrimary ? ixPrimary : 0u);
  AdvIndexDef.FTemporary = ORVIndexDef.FTemporary;
}

void ConvertORVIndexDefsToAdvIndexDefs(const TORVIndexDefs& ORVIndexDefs, TORVAdvIndexDefs& AdvIndexDefs) {
  AdvIndexDefs.Clear();
  for (std::int32_t i = 0; i < ORVIndexDefs.GetCount(); ++i)
    ConvertORVIndexDefToAdvIndexDef(*ORVIndexDefs.GetIndexDef(i), *AdvIndexDefs.AddIndexDef());
}

// The key sizes and the temporary mark are not passed on, so a later conversion back cannot
// restore them.
void ConvertAdvIndexDefsToIndexDefs(const TORVAdvIndexDefs& AdvIndexDefs, TIndexDefs& IndexDefs) {
  IndexDefs.Clear();
  for (const auto& def : AdvIndexDefs.FDefsList) {
    TIndexDef& index = IndexDefs.Add(def->FName, def->FFields, def->FOptions);
    index.DescFields = def->FDescFields;
    index.CaseInsFields = def->FCaseInsFields;
    // The option applies to the whole index, so it is added only when the list matches the full
    // column list. Fields "ID;Name" with descending "id;name" sets it; descending "ID" alone does
    // not, and DescFields then carries the detail.
    if (SameListText(def->FFields, def->FDescFields)) index.Options |= ixDescending;
    if (SameListText(def->FFields, def->FCaseInsFields)) index.Options |= ixCaseInsensitive;
  }
}

void ConvertIndexDefsToAdvIndexDefs(TIndexDefs& IndexDefs, TORVAdvIndexDefs& AdvIndexDefs) {
  AdvIndexDefs.Clear();
  for (int i = 0; i < IndexDefs.Count(); ++i) {
    const TIndexDef& index = IndexDefs[i];
    // No size list is passed, so FillORVIndexDef will later use the default for each column; the
    // temporary mark is always false here.
    AdvIndexDefs.Add(index.Name, index.Fields, index.Options, false, index.DescFields, index.CaseInsFields);
  }
}

// A pure test: it reports absence as false instead of throwing, and empty definitions give false.
bool FindFieldInFieldDefs(const TFieldDefs& FieldDefs, const std::string& FieldName) {
  const std::string upper = AnsiUpperCase(FieldName);
  return std::any_of(FieldDefs.begin(), FieldDefs.end(),
                     [&](const auto& def) { return AnsiUpperCase(def->Name) == upper; });
}

TCompressionAlgorithm ConvertORVCompressionAlgorithmToCompressionAlgorithm(
    TORVCompressionAlgorithm CompressionAlgorithm) {
  switch (CompressionAlgorithm) {
    case acaZLIB: return TCompressionAlgorithm::caZLIB;
    case acaBZIP: return TCompressionAlgorithm::caBZIP;
    case acaPPM: return TCompressionAlgorithm::caPPM;
    // A value outside the three known algorithms is treated as no compression. The opposite
    // direction uses a cast, so a new algorithm needs a case here as well as a matching
    // enumerator.
    default: return TCompressionAlgorithm::caNone;
  }
}

// Compares whole names, so "Name" is not found in "FullName;ID". An empty list gives false when
// the splitter yields no items.
bool IsNameInList(const std::string& Name, const std::string& List) {
  const std::string name = AnsiUpperCase(Name);
  for (const std::string& item : data::SplitFieldNames(List))
    if (AnsiUpperCase(item) == name) return true;
  return false;
}
