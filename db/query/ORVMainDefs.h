// The dataset components' own field and index definitions
// (TORVAdvFieldDefs, TORVAdvIndexDefs), which carry everything the engine
// can store, and the conversions between them, the data-access layer's
// TFieldDefs / TIndexDefs and the engine's TORVFieldDefs / TORVIndexDefs /
// TORVConstraintDefs.
//
// Types map through the SQL type table of db/core/ORVConverts.h (first
// match), so some round trips are lossy by design: aftWideString ->
// ftWideString -> aftWideChar, aftCardinal and aftAutoIncCardinal ->
// ftLargeint -> aftLargeint,
// aftByte -> ftWord -> aftWord, the small auto-increment types -> ftAutoInc
// -> aftAutoInc.
//
// Index column lists are names separated by ";" (a "," counts as ";");
// descending and case-insensitive lists name columns, MaxIndexedSizes gives
// per position the bytes an index key keeps of the column (20 when the
// entry is missing or empty). A column of a type that has no size (numbers,
// dates, BLOBs...) always keeps 20, since the key layout relies on such
// columns never being cut.
//
// Ownership: each list owns its definitions; a definition owns its values.
// TORVAdvIndexDefs borrows its dataset. Threads: one thread per object.
// Failure: EORVException 30349, 20190, 20048, 20049, 20050, 30031, 30032,
// 30039 and 30289 (an unknown dataset field type); a conversion that fails
// part-way leaves its target partly filled.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/core/ORVTypes.h"
#include "db/core/ORVVariant.h"
#include "db/storage/ORVBaseDefs.h"
#include "platform/data/Defs.h"
#include "platform/rtl/Object.h"

class TDataSet;
class TStrings;

// The same order as the engine's TORVCompressionAlgorithm.
enum class TCompressionAlgorithm : std::uint8_t { caNone, caZLIB, caBZIP, caPPM };

// The engine's BLOB block size for compression mode 0.
constexpr std::int32_t ORVDefaultBLOBBlockSize = 102400;

class TORVAdvFieldDef : public TObject {
 public:
  TORVAdvFieldDef();
  TORVAdvFieldDef(const TORVAdvFieldDef&) = delete;
  TORVAdvFieldDef& operator=(const TORVAdvFieldDef&) = delete;

  // Copies every field, the values by content.
  void Assign(const TORVAdvFieldDef& Source);

  std::string FName;
  std::int32_t FObjectID = -1;  // -1: no engine object yet
  TORVAdvancedFieldType FDataType = aftUnknown;
  bool FRequired = false;
  std::int32_t FSize = 0;
  TORVVariant FDefaultValue;
  TORVVariant FMinValue;
  TORVVariant FMaxValue;
  std::int64_t FAutoincIncrement = 1;
  std::int64_t FAutoincInitialValue = 0;
  std::int64_t FAutoincMinValue = 0;
  std::int64_t FAutoincMaxValue = INT64_MAX;
  bool FAutoincCycled = false;
  TCompressionAlgorithm FBLOBCompressionAlgorithm = TCompressionAlgorithm::caNone;
  std::uint8_t FBLOBCompressionMode = 0;  // 0..9
  std::int32_t FBLOBBlockSize = ORVDefaultBLOBBlockSize;
};

class TORVAdvFieldDefs : public TObject {
 public:
  TORVAdvFieldDefs() = default;
  TORVAdvFieldDefs(const TORVAdvFieldDefs&) = delete;
  TORVAdvFieldDefs& operator=(const TORVAdvFieldDefs&) = delete;

  void Clear() { FDefsList.clear(); }
  std::int32_t Count() const { return static_cast<std::int32_t>(FDefsList.size()); }
  TORVAdvFieldDef* GetDef(std::int32_t Index) const { return FDefsList.at(Index).get(); }
  // Frees the definition at Index, then stores Value there.
  void SetDef(std::int32_t Index, std::unique_ptr<TORVAdvFieldDef> Value);
  TORVAdvFieldDef* operator[](std::int32_t Index) const { return GetDef(Index); }

  TORVAdvFieldDef* AddFieldDef();
  TORVAdvFieldDef* Add(const std::string& Name, TORVAdvancedFieldType DataType, std::int32_t Size = 0,
                       bool Required = false,
                       TCompressionAlgorithm BLOBCompressionAlgorithm = TCompressionAlgorithm::caNone,
                       std::uint8_t BLOBCompressionMode = 0);
  void Assign(const TORVAdvFieldDefs& Source);
  // Compared upper-cased; nullptr when absent.
  TORVAdvFieldDef* Find(const std::string& Name) const;
  // 30349 "Field '%s' not found".
  void DeleteFieldDef(const std::string& FieldName);

  std::vector<std::unique_ptr<TORVAdvFieldDef>> FDefsList;
};

class TORVAdvIndexDef : public TObject {
 public:
  TORVAdvIndexDef() = default;
  TORVAdvIndexDef(const TORVAdvIndexDef&) = delete;
  TORVAdvIndexDef& operator=(const TORVAdvIndexDef&) = delete;

  void Assign(const TORVAdvIndexDef& ASource);

  std::string FName;
  std::string FFields;
  std::string FDescFields;
  std::string FCaseInsFields;
  TIndexOptions FOptions = 0;
  std::string FMaxIndexedSizes;
  bool FTemporary = false;  // made by the engine for a query, never stored
};

class TORVAdvIndexDefs : public TObject {
 public:
  explicit TORVAdvIndexDefs(TDataSet* ADataSet = nullptr) : FDataset(ADataSet) {}
  TORVAdvIndexDefs(const TORVAdvIndexDefs&) = delete;
  TORVAdvIndexDefs& operator=(const TORVAdvIndexDefs&) = delete;

  void Clear() { FDefsList.clear(); }
  std::int32_t Count() const { return static_cast<std::int32_t>(FDefsList.size()); }
  TORVAdvIndexDef* GetDef(std::int32_t Index) const { return FDefsList.at(Index).get(); }
  void SetDef(std::int32_t Index, std::unique_ptr<TORVAdvIndexDef> Value);
  TORVAdvIndexDef* operator[](std::int32_t Index) const { return GetDef(Index); }

  TORVAdvIndexDef* AddIndexDef();
  TORVAdvIndexDef* Add(const std::string& Name, const std::string& Fields, TIndexOptions Options = 0,
                       bool Temporary = false, const std::string& DescFields = "",
                       const std::string& CaseInsFields = "", const std::string& MaxIndexedSizes = "");
  // With SkipTemporaryIndexes, leaves out the definitions marked temporary
  // and those whose name contains "TEMPORARY" in any case.
  void Assign(const TORVAdvIndexDefs& Source, bool SkipTemporaryIndexes = false);
  // Case-insensitive; nullptr when absent.
  TORVAdvIndexDef* Find(const std::string& Name) const;
  // 20190 "Index '%s' not found".
  void DeleteIndexDef(const std::string& IndexName);
  // Asks the dataset to read its index definitions again.
  void Update();

  std::vector<std::unique_ptr<TORVAdvIndexDef>> FDefsList;
  TDataSet* FDataset;
};

void ConvertFieldDefsToORVFieldDefs(const TFieldDefs& FieldDefs, TORVFieldDefs& ORVFieldDefs);
void ConvertAdvFieldDefsToFieldDefs(const TORVAdvFieldDefs& AdvFieldDefs, TFieldDefs& FieldDefs);
void ConvertFieldDefsToAdvFieldDefs(const TFieldDefs& FieldDefs, TORVAdvFieldDefs& AdvFieldDefs);
// The engine fields of the component definitions; unless Temporary, a
// required field adds a NOT NULL constraint and a minimum or maximum a
// CHECK constraint; every index of IndexDefs adds its constraint.
void ConvertAdvFieldDefsToORVFieldDefs(const TORVAdvFieldDefs& AdvFieldDefs, TORVFieldDefs& ORVFieldDefs,
                                       const TORVIndexDefs& IndexDefs, TORVConstraintDefs& ORVConstraintDefs,
                                       bool Temporary);
// VisibleFieldDefs are the cursor's shown fields, ORVFieldDefs the table's
// own (a visible field's FFieldNoReference is its position there).
void ConvertORVFieldDefsToAdvFieldDefs(const TORVFieldDefs& VisibleFieldDefs, const TORVFieldDefs& ORVFieldDefs,
                                       const TORVConstraintDefs& ORVConstraintDefs, TORVAdvFieldDefs& AdvFieldDefs);
void ConvertORVFieldDefsToFieldDefs(const TORVFieldDefs& ORVFieldDefs, const TORVConstraintDefs& ORVConstraintDefs,
                                    TFieldDefs& FieldDefs);
// Fills List (when given) with the names of Names, "," read as ";"; an
// empty position between separators gives an empty name.
void GetNamesList(TStrings* List, const std::string& Names);
// Whether Name is one of the names of the ";"-separated List (descending or
// case-insensitive fields of an index), compared upper-cased.
bool IsNameInList(const std::string& Name, const std::string& List);
void FillORVIndexDef(TORVIndexDef& ORVIndexDef, const std::string& Name, const std::string& Fields,
                     TIndexOptions Options, bool Temporary, const std::string& DescFields,
                     const std::string& CaseInsFields, const std::string& MaxIndexedSizes,
                     const TFieldDefs& FieldDefs);
void ConvertAdvIndexDefToORVIndexDef(const TORVAdvIndexDef& AdvIndexDef, TORVIndexDef& ORVIndexDef,
                                     const TFieldDefs& FieldDefs);
void ConvertAdvIndexDefsToORVIndexDefs(const TORVAdvIndexDefs& AdvIndexDefs, TORVIndexDefs& ORVIndexDefs,
                                       const TFieldDefs& FieldDefs);
void ConvertORVIndexDefToAdvIndexDef(const TORVIndexDef& ORVIndexDef, TORVAdvIndexDef& AdvIndexDef);
void ConvertORVIndexDefsToAdvIndexDefs(const TORVIndexDefs& ORVIndexDefs, TORVAdvIndexDefs& AdvIndexDefs);
void ConvertAdvIndexDefsToIndexDefs(const TORVAdvIndexDefs& AdvIndexDefs, TIndexDefs& IndexDefs);
void ConvertIndexDefsToAdvIndexDefs(TIndexDefs& IndexDefs, TORVAdvIndexDefs& AdvIndexDefs);
bool FindFieldInFieldDefs(const TFieldDefs& FieldDefs, const std::string& FieldName);
TCompressionAlgorithm ConvertORVCompressionAlgorithmToCompressionAlgorithm(
    TORVCompressionAlgorithm CompressionAlgorithm);
