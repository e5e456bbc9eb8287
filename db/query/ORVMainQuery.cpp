// The query component: SQL text and parameters, prepare and run through
// the SQL processor, the result cursor, the master data link; and the
// dataset's provider hook that runs a statement through a query.
#include "db/query/ORVMainQuery.h"

#include "db/core/ORVConverts.h"
#include "db/core/ORVExcept.h"
#include "db/query/ORVSQLProcessor.h"
#include "db/query/ORVSQLSelect.h"
#include "db/storage/ORVBaseCursor.h"
#include "platform/data/DBError.h"
#include "platform/data/Fields.h"

namespace {

// A colon between double quotes is no parameter marker: it is hidden from
// the parameter parser and put back afterwards.
const char kQuotedColon[] = "\":\"";
const char kCutColon[] = "\"<cut colon>\"";

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

// --- TORVQueryDataLink ------------------------------------------------------------------------------

TDataSet* TORVQueryDataLink::GetDetailDataSet() { return FQuery; }

void TORVQueryDataLink::ActiveChanged() {
  if (FQuery->Active()) FQuery->RefreshParams();
}

void TORVQueryDataLink::CheckBrowseMode() {
  if (FQuery->Active()) FQuery->CheckBrowseMode();
}

void TORVQueryDataLink::RecordChanged(TField* Field) {
  if (!Field && FQuery->Active()) FQuery->RefreshParams();
}

// --- Life -------------------------------------------------------------------------------------------

TORVQuery::TORVQuery(TComponent* Owner) : TORVDataSet(Owner) {
  FSQL = std::make_unique<TStringList>();
  FSQL->OnChange = [this](TObject*) { QueryChanged(); };
  FDataLink = std::make_unique<TORVQueryDataLink>(this);
}

TORVQuery::~TORVQuery() {
  FDestroying = true;
  try {
    Disconnect();
  } catch (...) {
  }
  FDataLink.reset();
  FSQL->OnChange = nullptr;
}

// --- Text and parameters ----------------------------------------------------------------------------

void TORVQuery::SetQuery(const TStrings& Value) {
  if (Value.Text() == FSQL->Text()) return;
  Disconnect();
  FSQL->BeginUpdate();
  try {
    FSQL->Assign(Value);
  } catch (...) {
    FSQL->EndUpdate();
    throw;
  }
  FSQL->EndUpdate();
}

void TORVQuery::QueryChanged() {
  if (FDestroying) return;
  Disconnect();
  const std::string text = FSQL->Text();
  if (FParamCheck) {
    TParams list;
    FText = ReplaceAll(list.ParseSQL(ReplaceAll(text, kQuotedColon, kCutColon), true), kCutColon, kQuotedColon);
    list.AssignValues(FParams);
    FParams.Clear();
    FParams.Assign(list);
  } else {
    FText = text;
  }
  DataEvent(dePropertyChange, 0);
}

void TORVQuery::BindParams() {
  if (FParams.Count() == 0) return;
  TORVSQLParams& list = FStmtHandle->FSQLParams;
  // A prepared query opened again binds the same parameters: values are
  // set in place over the last ones. A null or untyped parameter makes
  // the list anew, so that it carries no type from an earlier value.
  bool same = list.GetCount() == FParams.Count();
  for (int i = 0; same && i < FParams.Count(); ++i)
    same = FParams[i].DataType != ftUnknown && !FParams[i].IsNull() && list.GetValue(i)->Name == FParams[i].Name;
  if (!same) list.Clear();
  for (int i = 0; i < FParams.Count(); ++i) {
    const TParam& param = FParams[i];
    TORVSQLParam& value = same ? *list.GetValue(i) : *list.AddCreated();
    if (!same) value.Name = param.Name;
    if (param.DataType == ftUnknown) continue;
    value.SetNull(AdvancedFieldTypeToBaseFieldType(FieldTypeToORVAdvFieldType(param.DataType)));
    if (param.IsNull()) continue;
    switch (param.DataType) {
      case ftTime:
        value.SetDataAsTTime(param.AsDateTime());
        break;
      case ftBlob:
      case ftGraphic: {
        const std::string bytes = param.AsBlob();
        value.SetData(bytes.data(), static_cast<std::int32_t>(bytes.size()), bftBlob, true);
        break;
      }
      case ftMemo:
      case ftFmtMemo:
        value.SetDataAsAnsiString(param.AsString());
        break;
      case ftWideMemo:
        value.SetDataAsWideString(param.AsWideString());
        break;
      default:
        value.SetDataAsVariant(param.Value());
        break;
    }
  }
}

// --- Prepare and run --------------------------------------------------------------------------------

void TORVQuery::Prepare() {
  SetDBFlag(dbfPrepared, true);
  SetInnerPrepared(true);
}

void TORVQuery::UnPrepare() {
  SetInnerPrepared(false);
  SetDBFlag(dbfPrepared, false);
}

void TORVQuery::SetPrepared(bool Value) {
  if (Value)
    Prepare();
  else
    UnPrepare();
}

void TORVQuery::SetInnerPrepared(bool Value) {
  if (FHandle) {
    if (Value)
      throw EORVException(ORVErCannotPerformOperationOpenDataset, "Cannot perform this operation on an open dataset");
    // The cursor belongs to the processor's statement: it goes back first.
    Close();
  }
  if (FPrepared == Value) return;
  if (Value) {
    FRowsAffected = -1;
    FCheckRowsAffected = true;
    // The text is joined from the list's lines at each call: once here.
    const std::string text = FSQL->Text();
    if (text.size() < 2)
      throw EORVException(ORVErNoSQLStatementAvailableInSetInnerPrepared, "No SQL statement available");
    PrepareSQL(text);
  } else {
    if (FCheckRowsAffected && FStmtHandle && FStmtHandle->FLex) FRowsAffected = FStmtHandle->FRowsAffected;
    FreeStatement();
  }
  FPrepared = Value;
}

void TORVQuery::GetStatementHandle(const std::string& SQLText) {
  auto processor = std::make_unique<TORVLocalSQLProcessor>(this);
  processor->FRequestLive = FRequestLive;
  processor->FInMemory = InMemory();
  processor->PrepareStatement(SQLText);
  FStmtHandle = std::move(processor);
}

void TORVQuery::FreeStatement() { FStmtHandle.reset(); }

std::int64_t TORVQuery::GetRowsAffected() const {
  // A processor that has not run yet knows no count.
  if (FPrepared && FStmtHandle && FStmtHandle->FLex) return FStmtHandle->FRowsAffected;
  return FRowsAffected;
}

void TORVQuery::ExecSQL() {
  CheckInactive();
  SetDBFlag(dbfExecSQL, true);
  try {
    CreateCursor(false);
  } catch (...) {
    SetDBFlag(dbfExecSQL, false);
    throw;
  }
  SetDBFlag(dbfExecSQL, false);
}

std::unique_ptr<TORVCursor> TORVQuery::CreateCursor(bool GenHandle) {
  if (FSQL->Count() == 0) throw EORVException(ORVErNoSQLStatementOrIndexBadRightLink, "No SQL statement available");
  FExecSQL = !GenHandle;
  try {
    SetInnerPrepared(true);
  } catch (...) {
    FExecSQL = false;
    throw;
  }
  FExecSQL = false;
  if (DataSource()) SetParamsFromCursor();
  std::unique_ptr<TORVCursor> cursor = GetQueryCursor(GenHandle);
  FCheckRowsAffected = cursor == nullptr;
  return cursor;
}

std::unique_ptr<TORVCursor> TORVQuery::GetQueryCursor(bool GenHandle) {
  BindParams();
  if (!GenHandle) {
    FStmtHandle->ExecuteQuery();
    return nullptr;
  }
  if (!FStmtHandle->OpenQuery()) return nullptr;
  auto* command = dynamic_cast<TORVSQLCursorCommand*>(FStmtHandle->LastCommand());
  if (!command) return nullptr;
  std::unique_ptr<TORVCursor> cursor = command->LendResultCursor();
  if (!cursor) return nullptr;
  FCursorOwner = command;
  cursor->FSettingProjection = true;
  SetReadOnly(FStmtHandle->FReadOnly || (FDatabase && FDatabase->ReadOnly()));
  return cursor;
}

std::unique_ptr<TORVCursor> TORVQuery::CreateHandle() {
  TORVDatabase* database = FDatabase;
  const bool silent = database && database->SilentMode();
  if (database) database->SetSilentMode(true);
  std::unique_ptr<TORVCursor> cursor;
  try {
    cursor = FExternalHandle ? std::move(FExternalHandle) : CreateCursor(true);
  } catch (...) {
    if (database) database->SetSilentMode(silent);
    throw;
  }
  if (database) database->SetSilentMode(silent);
  return cursor;
}

void TORVQuery::DestroyHandle() {
  if (FCursorOwner && FHandle) {
    FHandle->FSettingProjection = false;
    FCursorOwner->ReturnResultCursor(DetachHandle());
    FCursorOwner = nullptr;
    FExternalHandle.reset();
    return;
  }
  FCursorOwner = nullptr;
  TORVDataSet::DestroyHandle();
}

void TORVQuery::InternalClose() {
  FKeptDefs.From = nullptr;
  const std::uint64_t lookup = FStmtHandle ? FStmtHandle->KeptLookupID() : 0;
  if (lookup && FHandle && FAdvFieldDefs.Count() > 0) {
    FKeptDefs.AdvFieldDefs.FDefsList.swap(FAdvFieldDefs.FDefsList);
    FKeptDefs.From = FHandle.get();
    FKeptDefs.Lookup = lookup;
    // The fields made from them go too, kept for that open.
    if (DefaultFields()) FKeptDefs.Fields = TakeDefaultFields();
  }
  TORVDataSet::InternalClose();
}

void TORVQuery::InternalInitFieldDefs() {
  // The lookup refilled the very result the set-aside definitions were read
  // from; its table is the statement's own and keeps its columns. The
  // field definitions converted from them are still the dataset's.
  const bool same = FKeptDefs.From && FHandle && FKeptDefs.From == FHandle.get() && FStmtHandle &&
                    FStmtHandle->FAnsweredBy == FKeptDefs.Lookup &&
                    FieldDefs().Count() == FKeptDefs.AdvFieldDefs.Count();
  FKeptDefs.From = nullptr;
  if (!same) {
    FKeptDefs.Fields.clear();
    // A statement's temporary result lent for this open was made, read and
    // projected by this statement a moment ago, and no one else writes its
    // table: the cursor's copies of its definitions are the table's.
    if (FCursorOwner && FHandle && FHandle->FTemporary && FHandle->FSettingProjection && FHandle->FFieldDefs &&
        FHandle->FVisibleFieldDefs && FHandle->FConstraintDefs) {
      FieldDefs().Clear();
      FHandle->InitRecordGeometry();
      ConvertCursorFieldDefs(*FHandle);
      return;
    }
    TORVDataSet::InternalInitFieldDefs();
    return;
  }
  // The cursor's own record geometry is set afresh, as every open sets it;
  // its definitions are its table's, which the refill kept.
  FHandle->InitRecordGeometry();
  FKeptDefs.AdvFieldDefs.FDefsList.swap(FAdvFieldDefs.FDefsList);
  AdvFieldDefsRead();
  FieldDefs().Updated = true;
  if (FieldCount() == 0 && !FKeptDefs.Fields.empty()) PutBackDefaultFields(FKeptDefs.Fields);
  FKeptDefs.Fields.clear();
}

void TORVQuery::Disconnect() {
  TORVDataSet::Disconnect();
  UnPrepare();
}

void TORVQuery::SetDBFlag(TORVDBFlags Flag, bool Value) {
  if (!Value && (FDBFlags & ~(1u << Flag)) == 0) SetInnerPrepared(false);
  TORVDataSet::SetDBFlag(Flag, Value);
}

void TORVQuery::InternalRefresh() {
  if (!Active()) return;
  if (!ReadOnly()) {
    TORVDataSet::InternalRefresh();
    return;
  }
  // A read-only result is a snapshot: the query runs again.
  Close();
  Open();
}

// --- Master data source -----------------------------------------------------------------------------

void TORVQuery::SetDataSource(TDataSource* Value) {
  if (Value && Value->IsLinkedTo(this)) DatabaseError("Circular datalinks are not allowed", this);
  FDataLink->SetDataSource(Value);
}

void TORVQuery::SetParamsFromCursor() {
  TDataSet* master = FDataLink->DataSet();
  if (!master) return;
  master->FieldDefs().Update();
  for (int i = 0; i < FParams.Count(); ++i) {
    TParam& param = FParams[i];
    if (param.Bound) continue;
    param.AssignField(*master->FieldByName(param.Name));
    param.Bound = false;
    if (param.IsNull()) param.DataType = ftInteger;
  }
}

void TORVQuery::RefreshParams() {
  DisableControls();
  try {
    TDataSet* master = FDataLink->DataSet();
    if (master && master->Active() && master->State() != dsSetKey) {
      Close();
      Open();
    }
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

void TORVQuery::GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields) {
  MasterFields.clear();
  DetailFields.clear();
  TDataSet* master = FDataLink->DataSet();
  if (!master) return;
  for (int i = 0; i < FParams.Count(); ++i) {
    TField* field = master->FindField(FParams[i].Name);
    if (!field) continue;
    MasterFields.push_back(field);
    if (TField* own = FindField(FParams[i].Name)) DetailFields.push_back(own);
  }
}

// --- Provider hooks ---------------------------------------------------------------------------------

void TORVQuery::PSSetParams(TParams& AParams) {
  if (AParams.Count() > 0) FParams.Assign(AParams);
  Close();
}

void TORVQuery::PSSetCommandText(const std::string& CommandText) {
  if (!CommandText.empty()) FSQL->SetText(CommandText);
}

int TORVDataSet::PSExecuteStatement(const std::string& SQL, TParams* Params) {
  TORVQuery query;
  query.SetDatabaseName(DatabaseName());
  query.SetSessionName(SessionName());
  if (InMemory()) query.SetInMemory(true);
  query.SQL().SetText(SQL);
  if (Params) query.Params().Assign(*Params);
  query.ExecSQL();
  return static_cast<int>(query.RowsAffected());
}
