// UPDATE and DELETE: the rewrite into an internal SELECT, the table locks,
// and the walk that changes or deletes the rows the SELECT found.
#include "db/query/ORVSQLUpdate.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "db/core/ORVExcept.h"
#include "db/query/ORVExpressions.h"
#include "db/query/ORVExpressionsCursor.h"
#include "db/query/ORVExpressionsNode.h"
#include "db/query/ORVMainDataSet.h"
#include "db/query/ORVMainDatabase.h"
#include "db/query/ORVMainErrors.h"
#include "db/query/ORVMainTable.h"
#include "db/query/ORVSQLSelect.h"
#include "db/storage/ORVBaseCursor.h"
#include "db/storage/ORVBaseEngineBitmap.h"
#include "db/storage/ORVLocalEngine.h"
#include "db/storage/ORVPageCache.h"
#include "platform/data/DBError.h"
#include "platform/data/Fields.h"
#include "platform/os/Clock.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Strings.h"

namespace {

const char kUnexpectedEnd[] = "Unexpected end of SQL command found at line %d, column %d";

// The write lock: tries, and the wait between them with the table data
// released so that other sessions can finish.
constexpr int kChangeLockTries = 1125;
constexpr int kChangeLockDelayMs = 80;
// A failed UPDATE batch is tried again this many times in all.
constexpr int kUpdateAttempts = 15;
constexpr int kUpdateRetryDelayMs = 100;

// Holds the table data of a cursor for its lifetime; the lock loop lets it
// go between its tries.
class TableDataScope {
 public:
  explicit TableDataScope(TORVCursor& Cursor) : FCursor(Cursor) { FCursor.LockTableData(); }
  ~TableDataScope() {
    try {
      FCursor.UnlockTableData();
    } catch (...) {
    }
  }
  TableDataScope(const TableDataScope&) = delete;
  TableDataScope& operator=(const TableDataScope&) = delete;

 private:
  TORVCursor& FCursor;
};

// A zero-filled record buffer of a cursor's size, freed with its BLOB
// cache entries when it goes.
struct RecordBuffer {
  explicit RecordBuffer(TORVCursor& Cursor) : FCursor(Cursor), Data(Cursor.AllocateRecordBuffer()) {}
  ~RecordBuffer() {
    try {
      FCursor.FreeRecordBuffer(Data);
    } catch (...) {
    }
  }
  RecordBuffer(const RecordBuffer&) = delete;
  RecordBuffer& operator=(const RecordBuffer&) = delete;
  TORVCursor& FCursor;
  std::uint8_t* Data;
};

TToken MakeToken(TTokenType Type, TReservedWord Word, const std::string& Text, const TToken& At) {
  TToken token;
  token.TokenType = Type;
  token.ReservedWord = Word;
  token.Text = Text;
  token.LineNum = At.LineNum;
  token.ColumnNum = At.ColumnNum;
  return token;
}

// Tells the engine of the records of `ids` from `at` on a batch ahead of
// the loop that changes them one by one, as each batch begins: it reads
// the pages they lie in together instead of a streak at a time. Records of
// a batch on a few pages (narrow records, many to a page) are left to the
// streaks, which read those few pages in as few calls. Only a hint; each
// record's own read still reads and reports its page.
void ReadAheadOfChanges(TORVCursor& cursor, const std::vector<TORVPageItemID>& ids, std::size_t at) {
  constexpr std::size_t kBatch = ORVReadAheadPages, kFewPages = 16;
  if (at % kBatch != 0) return;
  const std::size_t count = std::min(kBatch, ids.size() - at);
  std::size_t pages = 1;
  for (std::size_t i = at + 1; i < at + count; ++i) pages += ids[i].PageNo != ids[i - 1].PageNo;
  if (pages >= kFewPages) cursor.ReadRecordsAhead(ids.data() + at, count);
}

}  // namespace

// --- Shared ---------------------------------------------------------------------------------------

bool query::RetryCanCure(const std::exception& Error) {
  if (const auto* engine = dynamic_cast<const EORVException*>(&Error)) {
    switch (engine->NativeError) {
      case ORVErDatabaseFileUseInCreateAndOpenDatabase:
      case ORVErDatabaseFileUseInOpenDatabase:
      case ORVErCannotSetTableLockInDatabaseTableLockManagerLockTable:
      case ORVErCannotLockRecord:
      case ORVErCannotOpenTableTableLocked:
      case ORVErDatabaseTablesLocked:
      case ORVErDatabaseLockedInApplyChanges:
      case ORVErTableLockedInLocate:
      case ORVErTableLockedInFindKey:
      case ORVErTableLockedInSetRecNo:
      case ORVErTableLockedInGetRecNo:
      case ORVErTableLockedInInternalGetRecordCount:
      case ORVErTableLockedInInternalSetRecNo:
      case ORVErTableLockedInInternalGetRecNo:
      case ORVErTableLockedInLockForChange:
      case ORVErTableLockedInInsertSelected:
      case ORVErTableLockedInOpenWaitingForLocks:
      case ORVErDatabaseLockedInOpenDatabase:
      case ORVErDatabaseLockedInGetPage:
      case ORVErDatabaseLockedInFreePage:
      case ORVErCannotCommitChanges:
      case ORVErDatabaseLockedInGetPageCount:
      case ORVErCannotGetNextObjectID:
        return true;
      default:
        return false;
    }
  }
  if (const auto* record = dynamic_cast<const EORVEngineError*>(&Error)) {
    // Record changed by another process since read, record locked, table
    // locked: the next attempt reads and locks afresh.
    return record->FErrorCode == -4 || record->FErrorCode == -12 || record->FErrorCode == -13;
  }
  if (const auto* io = dynamic_cast<const EInOutError*>(&Error))
    return io->ErrorCode() == EBUSY || io->ErrorCode() == EAGAIN;
  return false;
}

query::TableLockScope::~TableLockScope() {
  try {
    if (FExclusive) FCursor.UnlockTable(ltXIRW, true);
    FCursor.UnlockTable(ltRW, true);
  } catch (...) {
  }
}

TORVSQLChangeCommand::~TORVSQLChangeCommand() { InternalSelecter.reset(); }

bool TORVSQLChangeCommand::InTransaction(const TORVCursor& Cursor) {
  return Cursor.FSession && Cursor.FSession->FInTransaction;
}

TORVTable& TORVSQLChangeCommand::RunSelect(TORVDataSet* Query, bool IsRoot, const char* What) {
  TORVSQLSelect& select = *InternalSelecter;
  // Only one stored table read live can be changed row by row: refuse the
  // rest before anything runs.
  const bool single = select.FromTables.size() == 1 && select.FromTables.front()->TableType == attTable &&
                      select.GroupByFields.ItemCount() == 0 && !select.HavingCondition && select.TopRowCount < 0 &&
                      !select.Distinct && select.IntoTable.empty();
  auto refuse = [&] {
    throw EORVException(ORVErNotSupported,
                        "%s is supported on one table only: joins, derived tables, grouping, TOP and INTO are not",
                        {std::string(What)});
  };
  if (!single) refuse();
  bool readOnly = false;
  select.ExecSQL(Query, IsRoot, true, readOnly, nullptr, nullptr);
  TORVTable* result = select.GetResultDataset();
  if (!result || !select.RootAO->FIsAOTable || result->Temporary()) refuse();
  if (!result->Active()) result->Open();
  result->CheckWritable();
  return *result;
}

std::unique_ptr<TORVTable> TORVSQLChangeCommand::OpenSecondTable(TORVTable& Result) {
  auto table = std::make_unique<TORVTable>();
  table->SetSessionName(Result.SessionName());
  table->SetDatabaseName(Result.DatabaseName());
  table->SetTableName(Result.TableName());
  if (Result.InMemory()) table->SetInMemory(true);
  table->Open();
  return table;
}

bool TORVSQLChangeCommand::LockForChange(TORVCursor& Cursor) {
  bool locked = false;
  for (int attempt = 0; attempt < kChangeLockTries && !locked; ++attempt) {
    locked = Cursor.LockTable(ltRW, 1, 0, true);
    if (!locked) {
      Cursor.UnlockTableData();
      os::GetClock().Sleep(kChangeLockDelayMs);
      Cursor.LockTableData();
    }
  }
  if (!locked) throw EORVException(ORVErTableLockedInLockForChange, "Table is locked");
  return Cursor.LockTable(ltXIRW, 1, 0, false);
}

std::vector<std::vector<std::uint8_t>> TORVSQLChangeCommand::CollectRows(TORVTable& Result) {
  std::vector<std::vector<std::uint8_t>> rows;
  for (Result.First(); !Result.Eof(); Result.Next()) rows.push_back(Result.GetBookmark());
  return rows;
}

std::vector<TORVPageItemID> TORVSQLChangeCommand::CollectRecordIDs(TORVTable& Result) {
  // Straight through the result's cursor (its range, filters and bitmap
  // decide as they do for the dataset) into a buffer of our own: the
  // dataset's record buffers and their bookmarks are not needed.
  TORVCursor& cursor = *Result.Handle();
  std::vector<TORVPageItemID> ids;
  auto* local = dynamic_cast<TORVLocalCursor*>(&cursor);
  if (local && local->CollectViewRecordIDs(ids)) return ids;
  // Every record of the table, in the order the steps below would give
  // them, from one walk of its pages.
  bool ended = false;
  if (local && local->VisitRecordsAfter(
                   nullptr,
                   [&](const TORVPageItemID& id, const std::uint8_t*) {
                     ids.push_back(id);
                     return true;
                   },
                   ended) &&
      ended)
    return ids;
  ids.clear();
  RecordBuffer buffer(cursor);
  query::CursorBufferScope lent(cursor, buffer.Data);
  query::CursorPositionScope position(cursor);
  cursor.InternalFirst();
  for (;;) {
    const TORVGetRecordResult read = cursor.GetRecordBuffer(grmNext);
    if (read == grrOK) {
      ids.push_back(cursor.CurrentRecordID);
      continue;
    }
    if (read == grrBOF || read == grrEOF) break;
    throw EORVException(ORVErCannotRetrieveRecord, "Cannot retrieve record");
  }
  return ids;
}

// --- UPDATE ---------------------------------------------------------------------------------------

TORVSQLUpdate::TORVSQLUpdate(TORVLexer* Lexer, TORVDataSet* Query) : TORVSQLChangeCommand(Lexer, Query) { Parse(); }

TORVSQLUpdate::~TORVSQLUpdate() {
  // The SELECT reads the rewritten command's tokens.
  InternalSelecter.reset();
  FSelectLexer.reset();
}

void TORVSQLUpdate::ParseColumnName() {
  std::string name = Token.Text;
  TToken next;
  if (LLex->LookNextToken(next) && next.TokenType == tktDot && AnsiSameText(name, TableName)) {
    GetNextToken();
    const TToken dot = Token;
    if (!GetNextToken())
      throw EORVException(ORVErUnexpectedEndSQLCommandFoundInParseColumnName, kUnexpectedEnd,
                          {dot.LineNum, dot.ColumnNum});
    name = Token.Text;
  }
  FieldNames->Add(name);
  GetNextToken();
}

void TORVSQLUpdate::Parse() {
  if (!GetCurrentToken()) throw EORVException(ORVErBlankSQLCommandInSQLUpdateParse, "Blank SQL command");
  const TToken start = Token;
  GetNextToken();
  if (!IsTokenIn(Token, ORVNameKeywordOrParamTokens))
    TokenError(ORVErTableNameExpectedInSQLUpdateParse, "Table name expected, but '%s' found at line %d, column %d");
  ParseTableNameToken(DatabaseFileName, TableName, IntoMemory, Password, FTablePseudonym);
  if (!IsReservedWord(Token, rwSET)) ExpectedError(ORVErParseSet, "SET");
  const TToken set = Token;
  if (!GetNextToken())
    throw EORVException(ORVErUnexpectedEndSQLCommandFoundInParseColumnName, kUnexpectedEnd,
                        {set.LineNum, set.ColumnNum});
  FieldNames = std::make_unique<TStringList>();
  if (Token.TokenType == tktLeftParenthesis) {
    IsFieldValuesSubquery = true;
    for (;;) {
      const TToken last = Token;
      if (!GetNextToken())
        throw EORVException(ORVErUnexpectedEndSQLCommandFoundInParseColumnName, kUnexpectedEnd,
                            {last.LineNum, last.ColumnNum});
      ParseColumnName();
      if (Token.TokenType != tktComma) break;
    }
    if (Token.TokenType != tktRightParenthesis) ExpectedError(ORVErParseCloseParen, ")");
    GetNextToken();
    if (Token.Text != "=" || Token.TokenType == tktQuotedString) ExpectedError(ORVErUpdateRowEqualsExpected, "=");
    GetNextToken();
    FieldValuesSubqueryExpr = std::make_unique<TORVExpression>();
    FieldValuesSubqueryExpr->FInMemory = LQuery && LQuery->InMemory();
    FieldValuesSubqueryExpr->ParseForRowSubqueryExpression(LQuery, LLex);
    GetCurrentToken();
    if (FieldValuesSubqueryExpr->IsEmpty())
      TokenError(ORVErUnexpectedEndSQLCommandFoundInParseForRowSubqueryExpression,
                 "Subquery expected, but '%s' found at line %d, column %d");
  } else {
    for (;;) {
      ParseColumnName();
      if (Token.Text != "=" || Token.TokenType == tktQuotedString) ExpectedError(ORVErUpdateEqualsExpected, "=");
      const TToken equals = Token;
      if (!GetNextToken())
        throw EORVException(ORVErUnexpectedEndSQLCommandFoundInParseColumnName, kUnexpectedEnd,
                            {equals.LineNum, equals.ColumnNum});
      FieldValues.push_back(ParseValue());
      if (Token.TokenType == tktNone || IsReservedWord(Token, rwWHERE)) break;
      if (Token.TokenType != tktComma) ExpectedError(ORVErParseComma, ",");
      const TToken comma = Token;
      if (!GetNextToken())
        throw EORVException(ORVErUnexpectedEndSQLCommandFoundInParseColumnName, kUnexpectedEnd,
                            {comma.LineNum, comma.ColumnNum});
    }
  }
  RewriteAsSelect(start);
}

void TORVSQLUpdate::RewriteAsSelect(const TToken& Start) {
  FSelectLexer = std::make_unique<TORVLexer>(std::string(), nullptr, true);
  FSelectLexer->AddCommand();
  TORVLexer& lexer = *FSelectLexer;
  lexer.AddToken(MakeToken(tktReservedWord, rwSELECT, "select", Start));
  lexer.AddToken(MakeToken(tktNone, rwNone, "*", Start));
  lexer.AddToken(MakeToken(tktReservedWord, rwFROM, "from", Start));
  if (IntoMemory) lexer.AddToken(MakeToken(tktReservedWord, rwMEMORY, "memory", Start));
  if (!DatabaseFileName.empty()) {
    lexer.AddToken(MakeToken(tktQuotedString, rwNone, DatabaseFileName, Start));
    lexer.AddToken(MakeToken(tktDot, rwNone, ".", Start));
  }
  lexer.AddToken(MakeToken(tktString, rwNone, TableName, Start));
  if (!FTablePseudonym.empty()) lexer.AddToken(MakeToken(tktString, rwNone, FTablePseudonym, Start));
  if (!Password.empty()) {
    lexer.AddToken(MakeToken(tktReservedWord, rwPASSWORD, "password", Start));
    lexer.AddToken(MakeToken(tktQuotedString, rwNone, Password, Start));
  }
  // The WHERE clause and whatever follows it move over unchanged.
  if (IsReservedWord(Token, rwWHERE)) {
    do {
      lexer.AddToken(Token);
    } while (GetNextToken());
  }
  lexer.SetCurrentTokenNo(0);
  InternalSelecter = std::make_unique<TORVSQLSelect>(FSelectLexer.get(), LQuery);
  if (InternalSelecter->GetCurrentToken()) {
    const TToken& left = InternalSelecter->Token;
    throw EORVException(ORVErEndSQLCommandExpected, "End of SQL command expected, but '%s' found at line %d, column %d",
                        {left.Text, left.LineNum, left.ColumnNum});
  }
}

void TORVSQLUpdate::ExecSQL(TORVDataSet* Query, bool IsRoot, bool, bool&, TORVAO*, TORVCursor*) {
  RowsAffected = 0;
  TORVTable& result = RunSelect(Query, IsRoot, "UPDATE");
  TORVCursor& resultCursor = *result.Handle();
  std::unique_ptr<TORVTable> second = OpenSecondTable(result);
  TORVCursor& cursor = *second->Handle();
  TableDataScope tableData(resultCursor);
  // The values read the row being updated through the second table.
  TORVCursorRecordSource source(&cursor);
  // A column that does not exist is an error of the statement, not of an
  // attempt: it is reported at once.
  std::vector<TField*> fields;
  for (int i = 0; i < FieldNames->Count(); ++i) fields.push_back(second->FieldByName(FieldNames->Strings(i)));

  if (InTransaction(resultCursor)) {
    UpdateRows(result, *second, source, fields);
    return;
  }
  for (int attempt = 1;; ++attempt) {
    RowsAffected = 0;
    const bool exclusive = LockForChange(resultCursor);
    query::TableLockScope locks(resultCursor, exclusive);
    cursor.BeginBatchUpdate();
    try {
      UpdateRows(result, *second, source, fields);
      cursor.EndBatchUpdate();
      return;
    } catch (...) {
      cursor.CancelBatchUpdate();
      // The row being edited when the batch failed is left behind.
      try {
        if (second->State() == dsEdit) second->Cancel();
      } catch (...) {
      }
      RowsAffected = 0;
      if (attempt >= kUpdateAttempts) throw;
      try {
        throw;
      } catch (const std::exception& e) {
        if (!query::RetryCanCure(e)) throw;
      }
    }
    os::GetClock().Sleep(kUpdateRetryDelayMs);
  }
}

void TORVSQLUpdate::EvaluateRow(TORVCursorRecordSource& Source, std::vector<TORVVariant>& Values, bool Bind) {
  // The expressions bind to the buffer the cursor shows when they are
  // assigned: assigned again for each row, unless the caller shows every
  // row in the one buffer they are bound to already.
  if (IsFieldValuesSubquery) {
    FieldValuesSubqueryExpr->AssignCursor(&Source, nullptr, nullptr);
    FieldValuesSubqueryExpr->ResetSubqueryFieldValues();
  } else if (Bind) {
    for (auto& value : FieldValues) value->AssignCursor(&Source, nullptr, nullptr);
  }
  for (size_t i = 0; i < Values.size(); ++i) {
    TORVVariant* value = IsFieldValuesSubquery ? FieldValuesSubqueryExpr->GetSubqueryFieldValue(static_cast<int>(i))
                                               : FieldValues[i]->GetValue(true);
    if (!value) throw EORVException(ORVErValueNullInSetORVVariantIntoField, "Value is Null");
    Values[i].Assign(*value, true);
  }
}

void TORVSQLUpdate::UpdateRows(TORVTable& Result, TORVTable& Second, TORVCursorRecordSource& Source,
                               const std::vector<TField*>& Fields) {
  TORVCursor& cursor = *Second.Handle();
  std::vector<TORVVariant> values(static_cast<size_t>(FieldNames->Count()));
  // Every row is found before the first one changes: a change that moves a
  // row ahead in the scan's order must not bring it round again.
  const std::vector<TORVPageItemID> ids = CollectRecordIDs(Result);
  if (StoresDirectly(Second, Fields)) {
    StoreRows(ids, Second, Source, Fields, values);
    return;
  }
  // The dataset's bookmark is the record ID and a zero flag byte.
  std::vector<std::uint8_t> bookmark(sizeof(TORVPageItemID) + 1);
  for (const TORVPageItemID& id : ids) {
    std::memcpy(bookmark.data(), &id, sizeof id);
    Second.GotoBookmark(bookmark);
    {
      // Each value sees the row as it was before this statement changed it.
      query::CursorBufferScope row(cursor, Second.GetActiveRecordBuffer());
      EvaluateRow(Source, values);
    }
    Second.Edit();
    try {
      for (size_t i = 0; i < values.size(); ++i) SetORVVariantIntoField(&values[i], Fields[i]);
      Second.Post();
    } catch (...) {
      Second.Cancel();
      throw;
    }
    ++RowsAffected;
  }
}

bool TORVSQLUpdate::StoresDirectly(TORVTable& Second, const std::vector<TField*>& Fields) {
  // BLOB values live in caches the record buffers point at, and a field
  // that may not be set must raise as the edit raises: both take the
  // dataset's way.
  TORVCursor& cursor = *Second.Handle();
  if (!dynamic_cast<TORVLocalCursor*>(&cursor) || Second.FReadOnly || !Second.CanModify() || !cursor.FFieldDefs)
    return false;
  for (std::int32_t i = 0; i < cursor.FFieldDefs->GetCount(); ++i)
    if (IsBLOBFieldType(cursor.FFieldDefs->GetFieldDef(i)->FBaseFieldType)) return false;
  for (TField* field : Fields)
    if (field->ReadOnly || field->Calculated() || field->FieldKind() != fkData || field->FieldNo() <= 0 ||
        field->IsBlob())
      return false;
  return true;
}

// Each row read into a buffer of our own, its values set into a copy
// through the fields (which convert them as in an edit), and the copy
// stored by the cursor's edit and post: the dataset's reading of the row
// to position on it, of the row again after the post, and its buffer ring
// are left out, since no one looks at the second table while the
// statement runs. The post checks what the dataset's checks (required
// fields, then the table's constraints and keys).
void TORVSQLUpdate::StoreRows(const std::vector<TORVPageItemID>& Ids, TORVTable& Second, TORVCursorRecordSource& Source,
                              const std::vector<TField*>& Fields, std::vector<TORVVariant>& Values) {
  TORVCursor& cursor = *Second.Handle();
  std::vector<std::pair<TField*, std::int32_t>> required;
  for (TField* field : Second.Fields())
    if (field->Required && !field->ReadOnly && field->FieldKind() == fkData && field->FieldNo() > 0)
      required.emplace_back(field,
                            cursor.FVisibleFieldDefs->GetFieldDef(field->FieldNo() - 1)->FFieldNoReference);
  RecordBuffer before(cursor), after(cursor);
  query::CursorBufferScope lent(cursor, before.Data);
  const std::size_t size = static_cast<std::size_t>(cursor.FRecordSize);
  // Every row is read into `before`: values that read nothing but the row
  // are bound to it once; a nested query is bound again for each row.
  bool bind = true;
  const bool bindOnce =
      !IsFieldValuesSubquery && std::none_of(FieldValues.begin(), FieldValues.end(), [](const auto& value) {
        return !value->FRootExprNode || query::ReadsOutsideRow(*value->FRootExprNode);
      });
  for (std::size_t at = 0; at < Ids.size(); ++at) {
    const TORVPageItemID& id = Ids[at];
    ReadAheadOfChanges(cursor, Ids, at);
    cursor.FCurrentRecordBuffer = before.Data;
    cursor.CurrentRecordID = id;
    cursor.FirstPosition = cursor.LastPosition = false;
    if (cursor.GetRecordBuffer(grmCurrent) != grrOK) DatabaseError(data::SRecordChanged, &Second);
    std::memcpy(before.Data + cursor.FBookmarkOffset, &id, sizeof id);
    before.Data[cursor.FBookmarkOffset + sizeof id] = 0;  // a stored record's flag
    cursor.InternalEdit();
    Check(cursor);
    try {
      // Each value sees the row as it was before this statement changed it.
      EvaluateRow(Source, Values, bind);
      bind = !bindOnce;
      std::memcpy(after.Data, before.Data, size);
      Second.WriteFieldsInto(after.Data, [&] {
        for (size_t i = 0; i < Values.size(); ++i) SetORVVariantIntoField(&Values[i], Fields[i]);
      });
      for (const auto& [field, no] : required)
        if (TORVCursor::CheckNullFlag(no, after.Data)) DatabaseErrorFmt(data::SFieldRequired, {field->DisplayName()});
      cursor.FCurrentRecordBuffer = after.Data;
      cursor.FEditRecordBuffer = before.Data;
      // `before` was read above under the table data lock this statement
      // holds throughout.
      cursor.FEditRecordIsStored = true;
      cursor.InternalPost(false);
      cursor.FEditRecordBuffer = nullptr;
      cursor.FEditRecordIsStored = false;
      Check(cursor);
    } catch (...) {
      cursor.FEditRecordBuffer = nullptr;
      cursor.FEditRecordIsStored = false;
      // The edit's record lock goes, as a cancelled edit lets it go.
      try {
        cursor.FCurrentRecordBuffer = before.Data;
        cursor.InternalCancel(false);
      } catch (...) {
      }
      throw;
    }
    ++RowsAffected;
  }
}

// --- DELETE ---------------------------------------------------------------------------------------

TORVSQLDelete::TORVSQLDelete(TORVLexer* Lexer, TORVDataSet* Query) : TORVSQLChangeCommand(Lexer, Query) { Parse(); }

void TORVSQLDelete::Parse() {
  if (!GetCurrentToken())
    throw EORVException(ORVErUnexpectedEndSQLCommandFoundInParseNilGetCurrentToken, kUnexpectedEnd,
                        {Token.LineNum, Token.ColumnNum});
  // DELETE becomes the two tokens SELECT *, and the command is read as that
  // SELECT.
  TSQLCommand& command = LLex->Commands[static_cast<size_t>(LLex->CurrentCommandNo)];
  const auto at = command.Tokens.begin() + command.CurrentTokenNo;
  const TToken deleteToken = *at;
  *at = MakeToken(tktReservedWord, rwSELECT, "select", deleteToken);
  command.Tokens.insert(at + 1, MakeToken(tktNone, rwNone, "*", deleteToken));
  command.NumTokens = static_cast<std::int32_t>(command.Tokens.size());
  InternalSelecter = std::make_unique<TORVSQLSelect>(LLex, LQuery);
  GetCurrentToken();
}

void TORVSQLDelete::ExecSQL(TORVDataSet* Query, bool IsRoot, bool, bool&, TORVAO*, TORVCursor*) {
  RowsAffected = 0;
  TORVTable& result = RunSelect(Query, IsRoot, "DELETE");
  TORVCursor& resultCursor = *result.Handle();
  // Every row is found before the first goes, then each is deleted by its
  // record ID through a second cursor without the dataset: no record is
  // read again for the dataset's position, nor a neighbour to become
  // current.
  std::unique_ptr<TORVTable> second = OpenSecondTable(result);
  TableDataScope tableData(resultCursor);
  const bool inTransaction = InTransaction(resultCursor);
  if (inTransaction) {
    RunDelete(result, *second, true);
    return;
  }
  const bool exclusive = LockForChange(resultCursor);
  query::TableLockScope locks(resultCursor, exclusive);
  RunDelete(result, *second, false);
}

void TORVSQLDelete::RunDelete(TORVTable& Result, TORVTable& Second, bool InTransaction) {
  TORVCursor& cursor = *Second.Handle();
  auto* local = dynamic_cast<TORVLocalCursor*>(&cursor);
  if (!InTransaction) cursor.BeginBatchUpdate();
  try {
    if (!local) {
      for (const std::vector<std::uint8_t>& bookmark : CollectRows(Result)) {
        Second.GotoBookmark(bookmark);
        Second.Delete();
        ++RowsAffected;
      }
    } else {
      const std::vector<TORVPageItemID> ids = CollectRecordIDs(Result);
      RecordBuffer buffer(cursor);
      query::CursorBufferScope lent(cursor, buffer.Data);
      for (std::size_t at = 0; at < ids.size(); ++at) {
        const TORVPageItemID& id = ids[at];
        ReadAheadOfChanges(cursor, ids, at);
        local->DeleteRecordByID(id);
        Check(cursor);
        ++RowsAffected;
      }
    }
  } catch (...) {
    if (!InTransaction) {
      cursor.CancelBatchUpdate();
      cursor.EndBatchUpdate();
    }
    throw;
  }
  if (!InTransaction) cursor.EndBatchUpdate();
}
