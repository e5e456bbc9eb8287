// TORVTable's record moves between tables: the copy into another table
// (the destination database, the refusals onto itself or onto an existing
// table, the new table's structure), the import from and export to another
// dataset, and the batch move. Records move through InternalCopyRecords or,
// in the batch move, field by field through AssignField.
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "db/core/ORVExcept.h"
#include "db/core/ORVTypesArrays.h"
#include "db/query/ORVMainDatabase.h"
#include "db/query/ORVMainTable.h"
#include "platform/data/DBError.h"
#include "platform/data/Fields.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Strings.h"

namespace {

constexpr char MemoryDatabase[] = "MEMORY";

// The message of whatever a step threw.
std::string MessageOf(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

// Raises EORVException `code` with `message`, or with IgnoreErrors appends
// the message (no line end) to Log; the caller then returns False.
void Refuse(bool ignoreErrors, std::string& log, int code, const std::string& message) {
  if (!ignoreErrors) throw EORVException(code, message);
  log += message;
}

// True when both names lead to one file (the same device and inode), so
// that another spelling of the path or a symbolic link is recognised.
bool SameFile(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  std::error_code error;
  const bool same = std::filesystem::equivalent(a, b, error);
  return !error && same;
}

}  // namespace

bool TORVTable::CopyTable(const std::string& NewTableName, std::string& Log, bool& Continue,
                          const std::string& DestDatabaseFileName, const std::string& DestDatabasePassword,
                          bool IgnoreErrors, bool OverwriteExistingTable, bool CopyIndexes, int MinProgress,
                          int MaxProgress) {
  // The definitions must describe the table as it is now: reopen it.
  const bool wasActive = Active();
  TBookmark bookmark;
  if (wasActive) {
    bookmark = GetBookmark();
    Close();
  }
  Open();

  // Declared before the new table, which is listed in the destination's
  // datasets and so must go first.
  std::unique_ptr<TORVDatabase> tempDatabase;
  std::unique_ptr<TORVTable> newTable;
  bool result = false;
  bool beforeCalled = false;
  auto finish = [&] {
    newTable.reset();
    if (beforeCalled) InternalAfterCopy(this);
    if (wasActive)
      GotoBookmark(bookmark);
    else
      Close();
    FreeBookmark(bookmark);
    tempDatabase.reset();
  };
  try {
    result = [&] {
      const bool toMemory = DestDatabaseFileName == MemoryDatabase;
      TORVDatabase* destDatabase = nullptr;
      if (DestDatabaseFileName.empty()) {
        destDatabase = FDatabase;
      } else if (!toMemory) {
        tempDatabase = std::make_unique<TORVDatabase>();
        tempDatabase->SetSessionName(FSessionName);
        tempDatabase->SetDatabaseName(GetTemporaryName("TempDb"));
        tempDatabase->SetDatabaseFileName(DestDatabaseFileName);
        tempDatabase->SetPassword(DestDatabasePassword);
        tempDatabase->SetSilentMode(FDatabase && FDatabase->SilentMode());
        try {
          tempDatabase->Open();
        } catch (...) {
          tempDatabase.reset();
          // Never fall back to another database: with IgnoreErrors the
          // failure is logged and the copy ends.
          if (!IgnoreErrors) throw;
          Log += MessageOf(std::current_exception());
          return false;
        }
        destDatabase = tempDatabase.get();
      }
      const std::string destFileName =
          destDatabase ? destDatabase->DatabaseFileName() : std::string(MemoryDatabase);

      // The copy never deletes or overwrites its own source.
      bool sameDatabase = false;
      if (DestDatabaseFileName.empty())
        sameDatabase = true;
      else if (toMemory)
        sameDatabase = FInMemory;
      else
        sameDatabase = !FInMemory && !FTemporary && FDatabase &&
                       SameFile(FDatabase->DatabaseFileName(), DestDatabaseFileName);
      if (sameDatabase && AnsiSameText(NewTableName, FTableName)) {
        Refuse(IgnoreErrors, Log, ORVErCannotCopyTableSelf,
               "Cannot copy table '" + destFileName + "." + FTableName + "' into it self");
        return false;
      }

      for (int i = 0; i < FieldDefs().Count(); ++i)
        if (!FindField(FieldDefs()[i].Name))
          throw EORVException(ORVErCannotCopyTableFieldObject,
                              "Cannot copy table \"%s\". Field object for field \"%s\" is not created.",
                              {FTableName, FieldDefs()[i].Name});

      InternalBeforeCopy(this);
      beforeCalled = true;

      newTable = std::make_unique<TORVTable>();
      newTable->SetSessionName(FSessionName);
      newTable->SetTableName(NewTableName);
      newTable->SetDatabaseName(destDatabase ? destDatabase->DatabaseName() : std::string(MemoryDatabase));
      if (DestDatabaseFileName.empty()) {
        if (FTemporary) newTable->SetTemporary(true);
        if (FInMemory) newTable->SetInMemory(true);
      }
      newTable->AdvFieldDefs().Assign(RestructureFieldDefs());
      if (CopyIndexes) newTable->AdvIndexDefs().Assign(RestructureIndexDefs(), true);

      // An existence that cannot be read raises here: nothing is deleted
      // or created over a table that may hold data.
      if (newTable->Exists()) {
        if (!OverwriteExistingTable) {
          Refuse(IgnoreErrors, Log, destDatabase ? ORVErTableCopyTargetExists : ORVErTableCopyTargetExistsInMemory,
                 "Table '" + destFileName + "." + NewTableName + "' already exists");
          return false;
        }
        newTable->DeleteTable();
      }
      try {
        newTable->CreateTable();
      } catch (...) {
        Refuse(IgnoreErrors, Log, ORVErCreateTableError,
               "Create table '" + destFileName + "." + NewTableName + "' error: '" +
                   MessageOf(std::current_exception()) + "'");
        return false;
      }

      newTable->Open();
      try {
        InternalCopyRecords(
            this, newTable.get(), Log, Continue, IgnoreErrors, false,
            [this](TObject* Sender, int PercentDone, bool& goOn) { InternalOnCopyProgress(Sender, PercentDone, goOn); },
            MinProgress, MaxProgress);
      } catch (...) {
        try {
          newTable->Cancel();
          newTable->Close();
        } catch (...) {
          // The copy's own failure is the one reported.
        }
        throw;
      }
      newTable->Close();
      // Skipped records are in the log and still count as a copy; a
      // cancel does not.
      return Continue;
    }();
  } catch (...) {
    try {
      finish();
    } catch (...) {
      // The operation's failure is the one reported.
    }
    throw;
  }
  finish();
  return result;
}

void TORVTable::CopyTable(const std::string& NewTableName, const std::string& DestDatabaseFileName,
                          const std::string& DestDatabasePassword) {
  std::string log;
  bool goOn = true;
  CopyTable(NewTableName, log, goOn, DestDatabaseFileName, DestDatabasePassword, false, false, true, 0, 100);
}

namespace {

// Runs a step of the clean-up after a failure: the operation's own failure
// is the one reported.
template <typename Step>
void Quietly(Step step) {
  try {
    step();
  } catch (...) {
  }
}

}  // namespace

// --- Import and export ---------------------------------------------------------------------------

void TORVTable::CopyUnderTableLock(TDataSet* Source, TDataSet* Destination, TORVProgressOperation Operation,
                                   const char* Verb, std::string& Log) {
  TORVCursor& cursor =
      CheckHandle(Operation == TORVProgressOperation::Import ? ORVErTableCopyNoSource : ORVErTableCopyNoDestination);
  cursor.LockTableData();
  try {
    InternalBeforeProgress(Operation, this);
    std::string copyLog;
    bool goOn = true;
    InternalCopyRecords(
        Source, Destination, copyLog, goOn, true, false,
        [this, Operation](TObject* Sender, int PercentDone, bool& Continue) {
          InternalOnProgress(Operation, Sender, PercentDone, Continue);
        },
        0, 100);
    if (!copyLog.empty())
      Log += std::string("Error ") + Verb + " table. Cannot copy data due to error: " + copyLog + "\r\n";
  } catch (...) {
    Quietly([&] { InternalAfterProgress(Operation, this); });
    Quietly([&] { cursor.UnlockTableData(); });
    throw;
  }
  InternalAfterProgress(Operation, this);
  cursor.UnlockTableData();
}

bool TORVTable::ImportTable(TDataSet* SourceTable, std::string& Log, TIndexDefs* aIndexDefs) {
  if (!SourceTable) throw EORVException(ORVErTableCopyNoSource, "Nil pointer occured");
  SetFiltered(false);
  const std::string sourceLog = Log;
  CheckInactive();
  FIndexDefs.Clear();
  AdvIndexDefs().Clear();
  FieldDefs().Clear();
  AdvFieldDefs().Clear();

  // A source that is not open shows no definitions: open it for the
  // import, and close it again afterwards.
  const bool sourceWasActive = SourceTable->Active();
  if (!sourceWasActive) SourceTable->Open();
  auto closeSource = [&] {
    if (!sourceWasActive) SourceTable->Close();
  };
  try {
    if (auto* source = dynamic_cast<TORVDataSet*>(SourceTable)) {
      FAdvFieldDefs.Assign(source->AdvFieldDefs());
      FAdvIndexDefs.Assign(source->AdvIndexDefs(), true);
    } else {
      FieldDefs().Assign(SourceTable->FieldDefs());
      if (aIndexDefs) {
        TIndexDefs& given = *aIndexDefs;
        for (int i = 0; i < given.Count(); ++i) {
          const TIndexDef& def = given[i];
          if (def.Fields.empty()) {
            Log += "Cannot import index '" + def.Name + "'. Index type is not supported, index skipped";
            continue;
          }
          TIndexDef& added = FIndexDefs.Add(def.Name, def.Fields, def.Options);
          added.DescFields = def.DescFields;
          added.CaseInsFields = def.CaseInsFields;
        }
        for (int i = 0; i < FIndexDefs.Count(); ++i)
          if (FIndexDefs[i].Name.empty()) {
            FIndexDefs[i].Name = "idxPrimaryKey";
            break;
          }
      }
    }

    try {
      CreateTable();
    } catch (const std::exception& e) {
      Log += std::string("Error importing table. Cannot create table due to error: ") + e.what() + "\r\n";
      closeSource();
      return false;
    }

    Open();
    try {
      CopyUnderTableLock(SourceTable, this, TORVProgressOperation::Import, "importing", Log);
    } catch (...) {
      Quietly([&] { Close(); });
      throw;
    }
    Close();
    closeSource();
    return Log == sourceLog;
  } catch (...) {
    Quietly(closeSource);
    throw;
  }
}

bool TORVTable::ImportTable(TDataSet* SourceTable) {
  std::string log;
  return ImportTable(SourceTable, log, nullptr);
}

bool TORVTable::ExportTable(TDataSet* DestinationTable, const std::function<void()>& CreateTablePointer,
                            std::string& Log) {
  if (!DestinationTable) throw EORVException(ORVErTableCopyNoDestination, "Nil pointer occured");
  const std::string sourceLog = Log;
  const bool wasActive = Active();
  TBookmark bookmark = wasActive ? GetBookmark() : TBookmark();
  DestinationTable->Close();
  Close();
  Open();
  if (!FHandle) throw EORVException(ORVErTableCopyNoDestination, "Nil pointer occured");

  if (auto* dest = dynamic_cast<TORVDataSet*>(DestinationTable))
    dest->AdvFieldDefs().Assign(FAdvFieldDefs);
  else
    DestinationTable->FieldDefs().Assign(FieldDefs());

  // A destination that cannot be made or opened leaves this table open,
  // as the caller's handlers may expect to go on reading it.
  try {
    if (CreateTablePointer) CreateTablePointer();
  } catch (const std::exception& e) {
    Log += std::string("Error exporting table. Cannot create table due to error: ") + e.what() + "\r\n";
    return false;
  }
  try {
    DestinationTable->Open();
    TFieldDefs& defs = DestinationTable->FieldDefs();
    for (int i = 0; i < defs.Count(); ++i) defs[i].Required = false;
    for (TField* field : DestinationTable->Fields()) field->Required = false;
  } catch (const std::exception& e) {
    Log += std::string("Error exporting table. Cannot open destination table due to error: ") + e.what() + "\r\n";
    return false;
  }

  auto restore = [&] {
    if (wasActive)
      GotoBookmark(bookmark);
    else
      Close();
    FreeBookmark(bookmark);
  };
  try {
    CopyUnderTableLock(this, DestinationTable, TORVProgressOperation::Export, "exporting", Log);
  } catch (...) {
    Quietly(restore);
    throw;
  }
  restore();
  return Log == sourceLog;
}

bool TORVTable::ExportTable(TDataSet* DestinationTable, const std::function<void()>& CreateTablePointer) {
  std::string log;
  return ExportTable(DestinationTable, CreateTablePointer, log);
}

// --- Batch move ----------------------------------------------------------------------------------

namespace {

// Copies every field of `source` that `dest` has (by name).
void AssignSharedFields(TDataSet& source, TDataSet& dest) {
  for (TField* field : source.Fields())
    if (TField* target = dest.FindField(field->FieldName())) AssignField(field, target);
}

// The percentage of a move's progress, rounded half to even; a move
// without records reports its end.
int Percent(std::int64_t done, std::int64_t total) {
  return total > 0 ? static_cast<int>(std::nearbyint(static_cast<double>(done) / static_cast<double>(total) * 100))
                   : 100;
}

// Whether two database components reach the same database: the same
// component, or files that are one file.
bool SameDatabase(const TORVDatabase* a, const TORVDatabase* b) {
  return a && b && (a == b || SameFile(a->DatabaseFileName(), b->DatabaseFileName()));
}

}  // namespace

void TORVTable::BatchMove(TORVDataSet* SourceTableOrQuery, TORVBatchMoveType MoveType,
                          const std::string& DstTableIndexNameToIdentifyEqualRecords) {
  if (!SourceTableOrQuery) throw EORVException(ORVErTableCopyNoSource, "Nil pointer occured");
  TORVDataSet& source = *SourceTableOrQuery;
  auto* sourceTable = dynamic_cast<TORVTable*>(SourceTableOrQuery);

  DisableControls();
  source.DisableControls();
  TBookmark bookmark = GetBookmark();
  TBookmark sourceBookmark = source.GetBookmark();
  const std::string savedFieldNames = IndexFieldNames();
  const std::string savedIndexName = IndexName();
  TDataSource* savedMaster = MasterSource();
  std::string createdIndex, sourceCreatedIndex;
  std::string sourceFieldNames, sourceIndexName;
  bool sourceIndexChanged = false;
  bool beforeCalled = false;

  // Everything the move changed goes back, on every path.
  auto restore = [&] {
    // A refused update or delete leaves its record being edited.
    if (State() == dsEdit || State() == dsInsert) Quietly([&] { Cancel(); });
    if (sourceIndexChanged) {
      if (!sourceFieldNames.empty())
        Quietly([&] { sourceTable->SetIndexFieldNames(sourceFieldNames); });
      else
        Quietly([&] { sourceTable->SetIndexName(sourceIndexName); });
    }
    if (!sourceCreatedIndex.empty()) Quietly([&] { sourceTable->DeleteIndex(sourceCreatedIndex); });
    if (!savedFieldNames.empty())
      Quietly([&] { SetIndexFieldNames(savedFieldNames); });
    else
      Quietly([&] { SetIndexName(savedIndexName); });
    Quietly([&] { SetMasterSource(savedMaster); });
    if (!createdIndex.empty()) Quietly([&] { DeleteIndex(createdIndex); });
    EnableControls();
    source.EnableControls();
    if (!sourceBookmark.empty()) Quietly([&] { source.GotoBookmark(sourceBookmark); });
    if (!bookmark.empty() && Active()) Quietly([&] {
        if (BookmarkValid(bookmark)) GotoBookmark(bookmark);
      });
    source.FreeBookmark(sourceBookmark);
    FreeBookmark(bookmark);
  };

  try {
    SetMasterSource(nullptr);
    SetIndexFieldNames("");
    source.Open();

    // A move from this very table would read what it writes, and bmtCopy
    // would empty the source before reading it.
    if (sourceTable == this)
      throw EORVException(ORVErCannotCopyTableSelf, "Cannot copy table '%s.%s' into it self",
                          {FDatabaseName, FTableName});
    if (sourceTable && AnsiSameText(sourceTable->FTableName, FTableName) && FInMemory == sourceTable->FInMemory) {
      bool same = FInMemory;
      if (!same && !FTemporary && !sourceTable->FTemporary) {
        SetDBFlag(dbfDatabase, true);
        same = SameDatabase(FDatabase, sourceTable->FDatabase);
        SetDBFlag(dbfDatabase, false);
      }
      if (same)
        throw EORVException(ORVErCannotCopyTableSelf, "Cannot copy table '%s.%s' into it self",
                            {FDatabase ? FDatabase->DatabaseFileName() : FDatabaseName, FTableName});
    }

    // An existence that cannot be read raises here: nothing is recreated
    // over a table that may hold data.
    if (MoveType == bmtCopy || !Exists()) {
      Close();
      FieldDefs().Assign(source.FieldDefs());
      source.IndexDefs().Update();
      FIndexDefs.Assign(source.IndexDefs());
      AdvFieldDefs().Clear();
      AdvIndexDefs().Clear();
      CreateTable();
    }
    Open();
    source.First();

    // The key index, current while the move runs.
    FIndexDefs.Updated = false;
    FIndexDefs.Update();
    std::string keyIndex = DstTableIndexNameToIdentifyEqualRecords;
    for (int i = 0; keyIndex.empty() && i < FIndexDefs.Count(); ++i)
      if (FIndexDefs[i].Options & ixPrimary) keyIndex = FIndexDefs[i].Name;
    if (keyIndex.empty()) {
      TStringList names, order, caseSensitivity;
      for (TField* field : source.Fields()) {
        TField* own = FindField(field->FieldName());
        if (!own || field->IsBlob() || own->IsBlob()) continue;
        names.Add(own->FieldName());
        order.Add("ASC");
        caseSensitivity.Add("CASE");
      }
      if (names.Count() == 0 && MoveType != bmtCopy)
        DatabaseErrorFmt("Cannot batch move into '%s': it shares no indexable field with the source", {FTableName},
                         this);
      if (names.Count() > 0) {
        bool created = false;
        keyIndex = FindOrCreateIndex(names, order, caseSensitivity, created);
        if (created) createdIndex = keyIndex;
      }
    }
    if (!keyIndex.empty()) SetIndexName(keyIndex);

    const bool synchronize = MoveType == bmtSynchronize;
    std::int64_t total = source.RecordCount() + (synchronize ? RecordCount() : 0);
    std::int64_t done = 1;
    bool goOn = true;
    InternalBeforeBatchMove(&source);
    beforeCalled = true;

    while (!source.Eof()) {
      InternalOnBatchMoveProgress(&source, Percent(done, total), goOn);
      if (!goOn) break;
      bool found = false;
      if (MoveType != bmtCopy) {
        SetKey();
        for (int i = 0; i < IndexFieldCount(); ++i) {
          TField* key = GetIndexField(i);
          if (TField* value = source.FindField(key->FieldName())) AssignField(value, key);
        }
        found = GotoKey();
      }
      if (found) {
        if (MoveType == bmtAppendUpdate || MoveType == bmtUpdate || synchronize) {
          Edit();
          AssignSharedFields(source, *this);
          Post();
        } else if (MoveType == bmtDelete) {
          Delete();
        }
      } else if (MoveType != bmtDelete && MoveType != bmtUpdate) {
        // A record the table refuses (a duplicate key, a broken rule) is
        // left out.
        try {
          Insert();
          AssignSharedFields(source, *this);
          Post();
        } catch (...) {
          Quietly([&] { Cancel(); });
        }
      }
      source.Next();
      ++done;
    }

    if (synchronize && goOn) {
      total = source.RecordCount() + RecordCount();
      // The key of this table's current index, looked up in the source.
      std::vector<std::string> keyFields;
      for (int i = 0; i < IndexFieldCount(); ++i) keyFields.push_back(GetIndexField(i)->FieldName());
      const TORVAdvIndexDef* def = FAdvIndexDefs.Find(FHandle ? FHandle->FIndexName : keyIndex);
      TStringList names, order, caseSensitivity;
      bool anyCaseInsensitive = false, anyCaseSensitive = false;
      std::vector<bool> keyCaseInsensitive;
      for (const std::string& name : keyFields) {
        names.Add(name);
        const bool descending = def && IsNameInList(name, def->FDescFields);
        const bool caseInsensitive = def && IsNameInList(name, def->FCaseInsFields);
        keyCaseInsensitive.push_back(caseInsensitive);
        anyCaseInsensitive = anyCaseInsensitive || caseInsensitive;
        anyCaseSensitive = anyCaseSensitive || !caseInsensitive;
        order.Add(descending ? "DESC" : "ASC");
        caseSensitivity.Add(caseInsensitive ? "NO_CASE" : "CASE");
      }
      if (sourceTable) {
        sourceFieldNames = sourceTable->IndexFieldNames();
        sourceIndexName = sourceTable->IndexName();
        bool created = false;
        const std::string index = sourceTable->FindOrCreateIndex(names, order, caseSensitivity, created);
        if (created) sourceCreatedIndex = index;
        sourceIndexChanged = true;
        sourceTable->SetIndexName(index);
      }
      std::string locateFields;
      for (const std::string& name : keyFields) locateFields += (locateFields.empty() ? "" : ";") + name;
      // Locate ignores case on every key field or on none. For a key that
      // mixes both, a record it finds is checked field by field, and when
      // a case-sensitive field differs the source is searched record by
      // record under each field's own rule.
      auto sourceRecordHasThisKey = [&] {
        for (std::size_t i = 0; i < keyFields.size(); ++i) {
          TField* theirs = source.FieldByName(keyFields[i]);
          TField* ours = FieldByName(keyFields[i]);
          if (theirs->IsNull() || ours->IsNull()) {
            if (theirs->IsNull() != ours->IsNull()) return false;
          } else if (keyCaseInsensitive[i] ? !AnsiSameText(theirs->AsString(), ours->AsString())
                                           : !(theirs->GetValue() == ours->GetValue())) {
            return false;
          }
        }
        return true;
      };
      First();
      while (!Eof()) {
        InternalOnBatchMoveProgress(&source, Percent(done, total), goOn);
        if (!goOn) break;
        bool found = false;
        if (sourceTable) {
          sourceTable->SetKey();
          for (int i = 0; i < sourceTable->IndexFieldCount(); ++i) {
            TField* key = sourceTable->GetIndexField(i);
            if (TField* value = FindField(key->FieldName())) AssignField(value, key);
          }
          found = sourceTable->GotoKey();
        } else {
          Variant values;
          if (keyFields.size() == 1) {
            values = FieldByName(keyFields[0])->GetValue();
          } else {
            values = VarArrayCreate({{0, static_cast<int>(keyFields.size()) - 1}}, varVariant);
            for (std::size_t i = 0; i < keyFields.size(); ++i)
              values.PutElement({static_cast<int>(i)}, FieldByName(keyFields[i])->GetValue());
          }
          found = source.Locate(locateFields, values, anyCaseInsensitive ? TLocateOptions(loCaseInsensitive) : 0);
          if (found && anyCaseInsensitive && anyCaseSensitive && !sourceRecordHasThisKey()) {
            found = false;
            for (source.First(); !found && !source.Eof(); source.Next()) found = sourceRecordHasThisKey();
          }
        }
        if (found)
          Next();
        else
          Delete();
        ++done;
      }
    }
  } catch (...) {
    if (beforeCalled) Quietly([&] { InternalAfterBatchMove(&source); });
    restore();
    throw;
  }
  InternalAfterBatchMove(&source);
  restore();
}
