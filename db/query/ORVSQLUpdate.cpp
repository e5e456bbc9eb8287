// UPDATE and DELETE: the rewrite into an internal SELECT, the table locks,
// and the walk that changes or deletes the rows the SELECT found.
#include "db/query/ORVSQLUpdate.h"

#include <cstring>

#include "db/core/ORVExcept.h"
#include "db/query/ORVExpressions.h"
#include "db/query/ORVExpressionsCursor.h"
#include "db/query/ORVMainDataSet.h"
#include "db/query/ORVMainDatabase.h"
#include "db/query/ORVMainErrors.h"
#include "db/query/ORVMainTable.h"
#include "db/query/ORVSQLSelect.h"
#include "db/storage/ORVBaseCursor.h"
#include "db/storage/ORVBaseEngineBitmap.h"
#include "db/storage/ORVLocalEngine.h"
#include "platform/data/Fields.h"
#include "platform/os/Clock.h"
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

}  // namespace

// --- Shared ---------------------------------------------------------------------------------------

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
  RecordBuffer buffer(cursor);
  query::CursorBufferScope lent(cursor, buffer.Data);
  query::CursorPositionScope position(cursor);
  std::vector<TORVPageItemID> ids;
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
    }
    os::GetClock().Sleep(kUpdateRetryDelayMs);
  }
}

void TORVSQLUpdate::UpdateRows(TORVTable& Result, TORVTable& Second, TORVCursorRecordSource& Source,
                               const std::vector<TField*>& Fields) {
  TORVCursor& cursor = *Second.Handle();
  const int count = FieldNames->Count();
  std::vector<TORVVariant> values(static_cast<size_t>(count));
  // Every row is found before the first one changes: a change that moves a
  // row ahead in the scan's order must not bring it round again.
  // The dataset's bookmark is the record ID and a zero flag byte.
  std::vector<std::uint8_t> bookmark(sizeof(TORVPageItemID) + 1);
  for (const TORVPageItemID& id : CollectRecordIDs(Result)) {
    std::memcpy(bookmark.data(), &id, sizeof id);
    Second.GotoBookmark(bookmark);
    {
      // Each value sees the row as it was before this statement changed it.
      // The expressions bind to the buffer the cursor shows when they are
      // assigned: assigned again for each row.
      query::CursorBufferScope row(cursor, Second.GetActiveRecordBuffer());
      if (IsFieldValuesSubquery) {
        FieldValuesSubqueryExpr->AssignCursor(&Source, nullptr, nullptr);
        FieldValuesSubqueryExpr->ResetSubqueryFieldValues();
      } else {
        for (auto& value : FieldValues) value->AssignCursor(&Source, nullptr, nullptr);
      }
      for (int i = 0; i < count; ++i) {
        TORVVariant* value = IsFieldValuesSubquery ? FieldValuesSubqueryExpr->GetSubqueryFieldValue(i)
                                                   : FieldValues[static_cast<size_t>(i)]->GetValue(true);
        if (!value) throw EORVException(ORVErValueNullInSetORVVariantIntoField, "Value is Null");
        values[static_cast<size_t>(i)].Assign(*value, true);
      }
    }
    Second.Edit();
    try {
      for (int i = 0; i < count; ++i)
        SetORVVariantIntoField(&values[static_cast<size_t>(i)], Fields[static_cast<size_t>(i)]);
      Second.Post();
    } catch (...) {
      Second.Cancel();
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
      for (const TORVPageItemID& id : ids) {
        local->DeleteRecordByID(id);
        Check(cursor.FErrorCode, cursor.FErrorMessage);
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
