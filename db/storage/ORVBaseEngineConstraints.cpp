/*
 * Checks new record contents against a table's constraints and keeps the constraint definitions
 * tied to its fields and indexes. Definitions name their columns and index; LinkObjectId turns
 * those names into object IDs, and CheckConstraints looks fields and indexes up by these IDs, so
 * linking has to come first. Primary key and unique constraints are added and removed along with
 * the index behind them. All methods work on the one list in FConstraintDefs and reach the table
 * through FTableData.
 */
#include <string>

#include "db/core/ORVExcept.h"
#include "db/core/ORVTypesArrays.h"
#include "db/storage/ORVBaseEngine.h"
#include "platform/os/Clock.h"

// The table data is held as a plain pointer and read again on each call, so it must outlive the
// manager.
TORVBaseConstraintManager::TORVBaseConstraintManager(TORVTableData* tableData)
    : FConstraintDefs(std::make_unique<TORVConstraintDefs>()), FTableData(tableData) {}

TORVBaseConstraintManager::~TORVBaseConstraintManager() = default;

namespace {

// Turns a linked column ID into the field's current number. The caller passes the error code so
// that each kind of constraint reports a missing column under its own.
std::int32_t FieldNoByObjectID(const TORVFieldDefs& fieldDefs, std::int32_t objectID, int code) {
  std::int32_t fieldNo = fieldDefs.GetDefNumberByObjectId(objectID);
  if (fieldNo < 0) throw EORVException(code, "Field #%d not found", {objectID});
  return fieldNo;
}

}  // namespace

// Tests the constraints in list order and stops at the first one violated, so a record that breaks
// several reports only the earliest. The result is true when none is violated, which includes an
// empty list.
bool TORVBaseConstraintManager::CheckConstraints(std::int32_t sessionID, const std::uint8_t* newRecordBuffer,
                                                 bool checkUniqueIndexes, bool raiseError,
                                                 const TORVPageItemID& currentRecordID, bool isInsert,
                                                 const std::uint8_t* oldRecordBuffer) {
  const TORVFieldDefs& fieldDefs = *FTableData->FFieldManager->FFieldDefs;
  // Each violation ends here, as an exception or as a false result. A column that cannot be found
  // or an unknown constraint type throws even when raiseError is false, because that is a broken
  // definition and not a bad record.
  auto violated = [&](EORVException error) {
    if (raiseError) throw error;
    return false;
  };
  for (std::int32_t i = 0; i < FConstraintDefs->GetCount(); ++i) {
    const TORVConstraintDef& def = *FConstraintDefs->GetConstraintDef(i);
    switch (def.FConstraintType) {
      case ctPK: {
        // Skips the whole primary key test, null check included. Not-null and check constraints
        // are tested whatever this flag says.
        if (!checkUniqueIndexes) break;
        const auto& key = static_cast<const TORVConstraintDefUnique&>(def);
        bool allNull = true;
        std::string columns;
        for (const auto& column : key.Columns) {
          std::int32_t fieldNo = FieldNoByObjectID(fieldDefs, column.ColumnObjectID, ORVErPrimaryKeyFieldNoNotFound);
          allNull = allNull && CheckNullFlag(fieldNo, newRecordBuffer);
          // Builds the list for the error text; columns A and B give "A,B".
          columns += (columns.empty() ? "" : ",") + column.ColumnName;
        }
        if (allNull)
          return violated(EORVException(ORVErPrimaryKeyNull,
                                        "Constraint '%s' violated. Value in field '%s' cannot be null",
                                        {def.FName, columns}));
        if (FTableData->IsUniqueConstraintFailed(sessionID, key.FIndexObjectID, currentRecordID, isInsert,
                                                 oldRecordBuffer, newRecordBuffer))
          return violated(EORVException(ORVErPrimaryKeyConstraintViolated,
                                        "Primary Key constraint '%s' violated. Duplicate found.", {def.FName}));
        break;
      }
      case ctUnique: {
        if (!checkUniqueIndexes) break;
        const auto& key = static_cast<const TORVConstraintDefUnique&>(def);
        // The search for a duplicate is left to the table data, which gets the index by the object
        // ID that LinkObjectId stored.
        if (FTableData->IsUniqueConstraintFailed(sessionID, key.FIndexObjectID, currentRecordID, isInsert,
                                                 oldRecordBuffer, newRecordBuffer))
          return violated(EORVException(ORVErConstraintUniqueViolated,
                                        "Constraint unique '%s' violated. Duplicate found.", {def.FName}));
        break;
      }
      case ctNotNull: {
        const auto& column = static_cast<const TORVConstraintDefNotNull&>(def);
        std::int32_t fieldNo = FieldNoByObjectID(fieldDefs, column.FColumnObjectID, ORVErNotNullFieldNoNotFound);
        if (CheckNullFlag(fieldNo, newRecordBuffer))
          return violated(EORVException(ORVErNotNullViolated,
                                        "Constraint '%s' violated. Value in field '%s' cannot be null",
                                        {def.FName, fieldDefs.GetDef(fieldNo)->FName}));
        break;
      }
      case ctCheck: {
        const auto& check = static_cast<const TORVConstraintDefCheck&>(def);
        std::int32_t fieldNo = FieldNoByObjectID(fieldDefs, check.FColumnObjectID, ORVErCheckFieldNoNotFound);
        // A null value satisfies a check constraint, whatever its bounds. Testing this first also
        // keeps the comparisons below from reading the data of a null field.
        if (CheckNullFlag(fieldNo, newRecordBuffer)) break;
        const TORVFieldDef& field = *fieldDefs.GetFieldDef(fieldNo);
        const std::uint8_t* data = newRecordBuffer + field.FMemoryOffset;
        // A null bound means there is no limit on that side. The bound is the left operand, so
        // "greater" means the value lies below the minimum: with a minimum of 10, 9 is refused and
        // 10 passes.
        if (!check.FMinValue.IsNull() &&
            CompareValueBuffers(check.FMinValue.pData(), data, check.FMinValue.DataType(), field.FBaseFieldType, false,
                                false, -1, false) == cmprGreater)
          return violated(EORVException(ORVErCheckBelowMinimum,
                                        "Constraint '%s' violated. Value in field '%s' cannot be lower than '%s'",
                                        {def.FName, field.FName, check.FMinValue.AsAnsiString()}));
        // The mirror of the minimum test: with a maximum of 20, the bound compares lower than 21,
        // which is refused, and equal to 20, which passes.
        if (!check.FMaxValue.IsNull() &&
            CompareValueBuffers(check.FMaxValue.pData(), data, check.FMaxValue.DataType(), field.FBaseFieldType, false,
                                false, -1, false) == cmprLower)
          return violated(EORVException(ORVErCheckAboveMaximum,
                                        "Constraint '%s' violated. Value in field '%s' cannot be greater than '%s'",
                                        {def.FName, field.FName, check.FMaxValue.AsAnsiString()}));
        break;
      }
      default:
        throw EORVException(ORVErNotImplementedYetInCheckConstraints, "Not implemented yet");
    }
  }
  return true;
}

// Resolves the names in one definition to object IDs and throws when a name is unknown. IDs stored
// before the failure remain, so a key whose second column is missing already has its index ID and
// first column ID set.
void TORVBaseConstraintManager::LinkObjectId(TORVConstraintDef& constraintDef) {
  const TORVFieldDefs& fieldDefs = *FTableData->FFieldManager->FFieldDefs;
  switch (constraintDef.FConstraintType) {
    case ctPK:
    case ctUnique: {
      auto& key = static_cast<TORVConstraintDefUnique&>(constraintDef);
      // Both kinds are linked in the same way; this only selects the error codes.
      bool primary = key.FConstraintType == ctPK;
      // A table without an index manager is treated like one that lacks the index, and ends in the
      // same "not found" error.
      const TORVIndexDefs* indexDefs = FTableData->FIndexManager ? FTableData->FIndexManager->FIndexDefs.get() : nullptr;
      const TORVIndexDef* index = indexDefs ? indexDefs->GetIndexDefByName(key.FIndexName) : nullptr;
      if (!index)
        throw EORVException(primary ? ORVErPrimaryKeyIndexNotFound : ORVErUniqueIndexNotFound, "Index '%s' not found",
                            {key.FIndexName});
      key.FIndexObjectID = index->FObjectID;
      for (auto& column : key.Columns) {
        const TORVMetaObjectDef* field = fieldDefs.GetDefByName(column.ColumnName);
        if (!field)
          throw EORVException(primary ? ORVErPrimaryKeyFieldNotFound : ORVErUniqueFieldNotFound, "Field '%s' not found",
                              {column.ColumnName});
        column.ColumnObjectID = field->FObjectID;
      }
      break;
    }
    case ctNotNull:
    case ctCheck: {
      // One cast serves both kinds, so a check definition must also be a TORVConstraintDefNotNull.
      auto& column = static_cast<TORVConstraintDefNotNull&>(constraintDef);
      const TORVMetaObjectDef* field = fieldDefs.GetDefByName(column.FColumnName);
      if (!field) throw EORVException(ORVErConstraintFieldNotFound, "Field '%s' not found", {column.FColumnName});
      column.FColumnObjectID = field->FObjectID;
      break;
    }
    default:
      throw EORVException(ORVErNotImplementedYetInLinkObjectId, "Not implemented yet");
  }
}

// Stops at the first definition that cannot be linked; those before it stay linked.
void TORVBaseConstraintManager::LinkObjectIds() {
  for (std::int32_t i = 0; i < FConstraintDefs->GetCount(); ++i) LinkObjectId(*FConstraintDefs->GetConstraintDef(i));
}

// Names the unnamed not-null and check constraints and leaves existing names alone. An unnamed
// primary key or unique constraint raises an error.
void TORVBaseConstraintManager::FillConstraintAutoNames() {
  for (std::int32_t i = 0; i < FConstraintDefs->GetCount(); ++i) {
    TORVConstraintDef& def = *FConstraintDefs->GetConstraintDef(i);
    if (!def.FName.empty()) continue;
    if (def.FConstraintType != ctNotNull && def.FConstraintType != ctCheck)
      throw EORVException(ORVErNotImplementedYetInFillConstraintAutoNames, "Not implemented yet");
    const auto& column = static_cast<const TORVConstraintDefNotNull&>(def);
    // For a not-null constraint on column A of table T the base is "$C_NotNull$T$A".
    std::string base = std::string("$") + (def.FConstraintType == ctNotNull ? "C_NotNull" : "C_Check") + "$" +
                       FTableData->FTableName + "$" + column.FColumnName;
    // The suffixes come from the process's random source, which tests
    // replace to get repeatable names.
    std::string name = ORVShortName(base);
    // Each new attempt starts again from the base, so suffixes do not pile up when several names
    // are taken.
    while (FConstraintDefs->GetDefNumberByName(name) != -1)
      name = ORVShortName(base + std::to_string(os::GetRandom().Next(65535)));
    // Stored before the next definition is looked at, so that a later one with the same base finds
    // the name taken.
    def.FName = name;
  }
}

void TORVBaseConstraintManager::AddConstraintFromIndex(const TORVIndexDef& indexDef) {
  TORVConstraintDefUnique* constraint = AddConstraintForIndex(indexDef, *FConstraintDefs);
  // A null result means there is no constraint to complete for this index, which is not an error.
  if (!constraint) return;
  try {
    constraint->FObjectID = FTableData->FDatabaseData->GetNewObjectId();
    constraint->FTableName = ORVShortName(FTableData->FTableName);
    // Looks the index up by name, so the index must already be among the table's index definitions
    // when this is called.
    LinkObjectId(*constraint);
  } catch (...) {
    // Takes the half-finished definition out again, so that a failed call leaves no unlinked
    // constraint for CheckConstraints to meet. This relies on the new definition being the last in
    // the list.
    FConstraintDefs->Delete(FConstraintDefs->GetCount() - 1);
    throw;
  }
}

// Compares the stored index IDs, so it finds only constraints that have been linked. Without a
// match the list stays as it is and no error is raised.
void TORVBaseConstraintManager::DeleteConstraintForIndexID(std::int32_t indexObjectID) {
  for (std::int32_t i = 0; i < FConstraintDefs->GetCount(); ++i) {
    const TORVConstraintDef& def = *FConstraintDefs->GetConstraintDef(i);
    // The type test must come before the cast, as only these two kinds carry an index ID.
    if ((def.FConstraintType == ctPK || def.FConstraintType == ctUnique) &&
        static_cast<const TORVConstraintDefUnique&>(def).FIndexObjectID == indexObjectID) {
      FConstraintDefs->Delete(i);
      // Only the first match is removed. Leaving at once also avoids using def, which refers to
      // the deleted definition, and the positions that have shifted.
      return;
    }
  }
}
