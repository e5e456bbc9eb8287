// Field, index and constraint definitions of a table, their lists and their
// stream form. The stream form is part of the database file (the disk
// engine's metadata file holds the field, index and constraint lists in
// that order), so it is written down here byte for byte.
//
// Stream form (little-endian; "name" = u8 length n, then n bytes of UTF-8):
//   head of every definition:  name, i32 ObjectID
//   field:      head, u8 base type, u8 advanced type, i32 FieldSize,
//               [BLOB base types only: u8 compression algorithm,
//               u8 compression mode, i32 BLOB block size],
//               i64 increment, i64 initial, i64 min, i64 max, u8 cycled,
//               the default value in TORVVariant's stream form
//   index column: name, u8 descending, u8 case-insensitive,
//               i32 MaxIndexedSize
//   index:      head, u8 index type, u8 unique, u8 primary,
//               i32 column count, i32 RootPageNo, the columns
//   NOT NULL / CHECK: head, i32 schema ID, i32 table ID, i32 column ID,
//               then schema, table and column name each as u8 m = n + 1
//               followed by m bytes (the length byte n, then n bytes);
//               CHECK then the minimum and maximum values
//   UNIQUE / PK: head, i32 schema ID, i32 table ID, i32 index ID, then
//               schema, table and index name each as i32 m = n + 1
//               followed by m bytes (n, then n bytes), i32 column count,
//               per column i32 object ID and the name as above
//   lists:      i32 count, then the definitions; index lists count and
//               write only the non-temporary ones; constraint lists write
//               a u8 constraint type (0, 2, 3, 4) before each definition
// Every element is moved with the checked transfers of
// ORVCompressionStreams.h and raises its own code when the stream is short.
// Streams are untrusted on load: counts and lengths that the stream cannot
// hold, names longer than 255 bytes and unknown type bytes raise
// EORVException with the element's read code; nothing is read past the
// stream's end.
//
// Names are UTF-8, at most 255 bytes (cut on a character boundary). Names
// compare by simple case fold (AnsiSameText).
//
// Ownership: a list owns its definitions and hands out pointers that live
// until the entry is deleted or the list cleared. A field definition owns
// its default value and default expression.
// Threads: one thread per object.
// Failure: EORVException with the codes noted at each operation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/core/ORVCompression.h"
#include "db/core/ORVTypes.h"
#include "db/core/ORVVariant.h"
#include "db/storage/ORVBaseExpression.h"
#include "platform/rtl/Object.h"
#include "platform/rtl/Stream.h"

class TStrings;

constexpr int ORVMaxNameLength = 255;
// Index columns built from name lists index this many bytes at most.
constexpr std::int32_t ORVDefaultMaxIndexedSize = 20;

// UTF-8 text cut to at most 255 bytes without splitting a character.
std::string ORVShortName(const std::string& name);

class TORVMetaObjectDef : public TObject {
 public:
  TORVMetaObjectDef() = default;
  TORVMetaObjectDef(const TORVMetaObjectDef&) = delete;
  TORVMetaObjectDef& operator=(const TORVMetaObjectDef&) = delete;

  virtual void Assign(const TORVMetaObjectDef& source);
  virtual void LoadFromStream(TStream& stream);
  virtual void SaveToStream(TStream& stream) const;

  std::string FName;
  std::int32_t FObjectID = -1;
  std::string FSchemaName;  // not stored
  std::int32_t FSchemaID = -1;  // not stored
};

class TORVFieldDef : public TORVMetaObjectDef {
 public:
  TORVFieldDef();
  ~TORVFieldDef() override;

  // The source must be a field definition. Copies everything but
  // FFieldNoReference; the default value is copied and its expression
  // rebuilt.
  void Assign(const TORVMetaObjectDef& source) override;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;

  // Derives the other type and the sizes. 30007 / 30008 "Unsupported data
  // type '%s'" for a type without a counterpart.
  void SetFieldDefDataType(TORVAdvancedFieldType advancedFieldType, std::int32_t fieldSize);
  void SetFieldDefDataType(TORVBaseFieldType baseFieldType, std::int32_t fieldSize);
  // Memory size of the base type for FFieldSize; stored size 6 for BLOBs.
  void RecalcInternalSizes();
  // A default whose text is a non-constant expression gets a parsed
  // expression (evaluated at every insert); otherwise none.
  void CreateDefaultValueExprIfNeeded();
  bool IsAutoinc() const { return IsAutoincFieldType(FAdvancedFieldType); }

  TORVBaseFieldType FBaseFieldType = bftUnknown;
  TORVAdvancedFieldType FAdvancedFieldType = aftUnknown;
  std::int32_t FFieldSize = 0;
  std::int32_t FDiskDataSize = 0;
  std::int32_t FMemoryDataSize = 0;
  std::int32_t FDiskOffset = 0;
  std::int32_t FMemoryOffset = 0;
  std::int32_t FFieldNoReference = 0;
  TORVVariant FDefaultValue;
  std::unique_ptr<TORVBaseExpression> FDefaultValueExpr;
  TORVCompressionAlgorithm FBLOBCompressionAlgorithm = acaNone;
  std::uint8_t FBLOBCompressionMode = 0;
  std::int32_t FBLOBBlockSize;
  std::int64_t FAutoincIncrement = 1;
  std::int64_t FAutoincInitialValue = 0;
  std::int64_t FAutoincMinValue = 0;
  std::int64_t FAutoincMaxValue = INT64_MAX;
  bool FAutoincCycled = false;
};

enum TORVIndexType : std::uint8_t { itBTree, itAnotherOne };

class TORVIndexColumn {
 public:
  void Assign(const TORVIndexColumn& source) { *this = source; }
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;

  std::string FFieldName;
  bool FDescending = false;
  bool FCaseInsensitive = false;
  std::int32_t FMaxIndexedSize = 0;
};

class TORVIndexDef : public TORVMetaObjectDef {
 public:
  void Assign(const TORVMetaObjectDef& source) override;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;

  TORVIndexColumn* GetIndexColumn(std::int32_t index) const { return FIndexColumns.at(index).get(); }
  std::int32_t GetColumnCount() const { return static_cast<std::int32_t>(FIndexColumns.size()); }
  void SetColumnCount(std::int32_t value);
  // One column per name, descending for "DESC", case-insensitive for
  // "NO_CASE", 20 bytes indexed. 10278 / 10279 "Error - different list
  // lengths. L1 = %d, L2 = %d".
  void AssignByNames(const TStrings& fieldNames, const TStrings& ascDescList, const TStrings& caseSensitivityList);

  TORVIndexType FIndexType = itBTree;
  std::vector<std::unique_ptr<TORVIndexColumn>> FIndexColumns;
  bool FUnique = false;
  bool FPrimary = false;
  std::int32_t FRootPageNo = -1;
  bool FTemporary = false;
  std::int32_t FSessionID = -1;  // owner of a temporary index
  std::int32_t FTableState = 0;  // the table state the index reflects
  bool FNeedRebuild = false;
};

class TORVConstraintDef : public TORVMetaObjectDef {
 public:
  explicit TORVConstraintDef(TORVConstraintType type) : FConstraintType(type) {}
  TORVConstraintType FConstraintType;
};

// NOT NULL and CHECK name one column.
class TORVConstraintDefNotNull : public TORVConstraintDef {
 public:
  TORVConstraintDefNotNull() : TORVConstraintDef(ctNotNull) {}
  void Assign(const TORVMetaObjectDef& source) override;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;
  void SetNames(const std::string& columnName, const std::string& tableName, const std::string& schemaName);

  std::string FTableSchemaName;
  std::string FTableName;
  std::string FColumnName;
  std::int32_t FTableSchemaObjectID = -1;
  std::int32_t FTableObjectID = -1;
  std::int32_t FColumnObjectID = -1;

 protected:
  explicit TORVConstraintDefNotNull(TORVConstraintType type) : TORVConstraintDef(type) {}
  // The IDs and names; the stream codes of NOT NULL (kind 0) and CHECK
  // (kind 1) differ.
  void LoadNames(TStream& stream, int kind);
  void SaveNames(TStream& stream, int kind) const;
};

class TORVConstraintDefCheck : public TORVConstraintDefNotNull {
 public:
  TORVConstraintDefCheck() : TORVConstraintDefNotNull(ctCheck) {}
  void Assign(const TORVMetaObjectDef& source) override;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;

  TORVVariant FMinValue;  // null: no bound
  TORVVariant FMaxValue;
};

struct TORVConstraintColumn {
  std::string ColumnName;
  std::int32_t ColumnObjectID = -1;
};

class TORVConstraintDefUnique : public TORVConstraintDef {
 public:
  TORVConstraintDefUnique() : TORVConstraintDef(ctUnique) {}
  void Assign(const TORVMetaObjectDef& source) override;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;

  std::string FTableSchemaName;
  std::int32_t FTableSchemaObjectID = -1;
  std::string FTableName;
  std::int32_t FTableObjectID = -1;
  std::string FIndexName;
  std::int32_t FIndexObjectID = -1;
  std::vector<TORVConstraintColumn> Columns;

 protected:
  explicit TORVConstraintDefUnique(TORVConstraintType type) : TORVConstraintDef(type) {}
};

class TORVConstraintDefPrimary : public TORVConstraintDefUnique {
 public:
  TORVConstraintDefPrimary() : TORVConstraintDefUnique(ctPK) {}
};

class TORVMetaObjectDefs : public TObject {
 public:
  TORVMetaObjectDefs() = default;
  TORVMetaObjectDefs(const TORVMetaObjectDefs&) = delete;
  TORVMetaObjectDefs& operator=(const TORVMetaObjectDefs&) = delete;

  virtual std::int32_t GetCount() const { return static_cast<std::int32_t>(FDefsList.size()); }
  // Takes ownership; returns the position.
  virtual std::int32_t Add(std::unique_ptr<TORVMetaObjectDef> item);
  // A new empty definition of the list's kind, appended. The base list
  // raises 30339 "The method '%s' is not overrided in class '%s'".
  virtual TORVMetaObjectDef* InternalAddCreated();
  virtual void LoadFromStream(TStream& stream);
  virtual void SaveToStream(TStream& stream) const;
  // Copies of the source's definitions; a name already copied raises 10424
  // "Duplicate field name %s" and leaves the list as far as it got.
  virtual void Assign(const TORVMetaObjectDefs& source);
  virtual void Delete(std::int32_t index);
  virtual void Insert(std::int32_t index, std::unique_ptr<TORVMetaObjectDef> def);
  virtual void Move(std::int32_t curIndex, std::int32_t newIndex);
  virtual void Clear() { FDefsList.clear(); }

  TORVMetaObjectDef* GetDef(std::int32_t index) const { return FDefsList.at(index).get(); }
  void SetDef(std::int32_t index, std::unique_ptr<TORVMetaObjectDef> value);
  std::int32_t GetDefNumberByName(const std::string& name) const;
  TORVMetaObjectDef* GetDefByName(const std::string& name) const;
  std::int32_t GetDefNumberByObjectId(std::int32_t id) const;
  TORVMetaObjectDef* GetDefByObjectId(std::int32_t id) const;

  std::vector<std::unique_ptr<TORVMetaObjectDef>> FDefsList;
  std::int32_t FLoadedItemCount = 0;

 protected:
  virtual const char* ClassName() const { return "TORVMetaObjectDefs"; }
  // Reads the i32 count of a list (code 10159); a count the rest of the
  // stream cannot hold raises.
  std::int32_t LoadCount(TStream& stream, int code, std::int64_t minItemSize) const;
};

class TORVFieldDefs : public TORVMetaObjectDefs {
 public:
  TORVMetaObjectDef* InternalAddCreated() override;
  // Null flags first (ceil(n/8) bytes), then each field at the running
  // memory and stored offsets.
  virtual void RecalcFieldOffsets();
  // Copies of the source's definitions, as Assign makes them, without
  // Assign's test for repeated names: for a source that passed it (a
  // cursor's own copy of its table's list).
  void AssignDistinct(const TORVFieldDefs& source);

  TORVFieldDef* AddCreated() { return static_cast<TORVFieldDef*>(InternalAddCreated()); }
  TORVFieldDef* GetFieldDef(std::int32_t index) const { return static_cast<TORVFieldDef*>(GetDef(index)); }
  TORVFieldDef* GetFieldDefByName(const std::string& name) const {
    return static_cast<TORVFieldDef*>(GetDefByName(name));
  }
  std::int32_t GetMemoryRecordBufferSize() const;
  std::int32_t GetDiskRecordBufferSize() const;
  std::int32_t NullFlagsSize() const { return (GetCount() + 7) / 8; }

 protected:
  const char* ClassName() const override { return "TORVFieldDefs"; }
};

class TORVIndexDefs : public TORVMetaObjectDefs {
 public:
  TORVMetaObjectDef* InternalAddCreated() override;
  // Only the non-temporary definitions (count code 10343).
  void SaveToStream(TStream& stream) const override;
  virtual TORVIndexDef* GetIndexDef(std::int32_t index) const { return static_cast<TORVIndexDef*>(GetDef(index)); }
  virtual void SetIndexDef(std::int32_t index, std::unique_ptr<TORVIndexDef> value) { SetDef(index, std::move(value)); }

  TORVIndexDef* AddCreated() { return static_cast<TORVIndexDef*>(InternalAddCreated()); }
  // Null when absent.
  TORVIndexDef* GetIndexDefByName(const std::string& name) const {
    return static_cast<TORVIndexDef*>(GetDefByName(name));
  }
  // The object ID of the first index that serves the named columns with the
  // given directions ("ASC", "DESC") and case rules ("CASE", "NO_CASE";
  // "CASE" binds string fields only), or -1. Temporary indexes of other
  // sessions never match. A none list raises 10389 / 10390 / 10391;
  // unequal lengths 10276 / 10277.
  std::int32_t FindIndex(const TStrings* fieldNames, const TStrings* ascDescList, const TORVFieldDefs& fieldDefs,
                         std::int32_t sessionID, const TStrings* caseSensitivityList) const;
  bool IsIndexExists(const TStrings* fieldNames, const TStrings* ascDescList, const TORVFieldDefs& fieldDefs,
                     std::int32_t sessionID, const TStrings* caseSensitivityList) const {
    return FindIndex(fieldNames, ascDescList, fieldDefs, sessionID, caseSensitivityList) != -1;
  }

 protected:
  const char* ClassName() const override { return "TORVIndexDefs"; }
};

class TORVConstraintDefs : public TORVMetaObjectDefs {
 public:
  // Copies by type, without the duplicate-name test; an unknown type raises
  // 30035 "Not implemented yet".
  void Assign(const TORVMetaObjectDefs& source) override;
  // A type byte other than 0, 2, 3, 4 raises 30316 "Unknown Constraint
  // Type: '%d'".
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;

  TORVConstraintDef* GetConstraintDef(std::int32_t index) const {
    return static_cast<TORVConstraintDef*>(GetDef(index));
  }
  TORVConstraintDefNotNull* AddNotNull();
  TORVConstraintDefCheck* AddCheck();
  TORVConstraintDefPrimary* AddPK();
  TORVConstraintDefUnique* AddUnique();

 protected:
  const char* ClassName() const override { return "TORVConstraintDefs"; }
};

// The constraint an index implies: a primary index adds a primary key named
// "C_PK", a unique index a unique constraint named "C_Unique", each name
// followed by "$" and every column's field name; other indexes add nothing
// (null). The new constraint carries the index's name, object ID and column
// names.
TORVConstraintDefUnique* AddConstraintForIndex(const TORVIndexDef& indexDef, TORVConstraintDefs& constraintDefs);
