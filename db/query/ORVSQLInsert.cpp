// INSERT: parsing the target, the column list, the VALUES rows or the
// SELECT, and writing the rows through a private table component.
#include "db/query/ORVSQLInsert.h"

#include <algorithm>
#include <cstring>

#include "db/core/ORVConverts.h"
#include "db/core/ORVExcept.h"
#include "db/core/ORVTypesArrays.h"
#include "db/query/ORVExpressions.h"
#include "db/query/ORVMainDataSet.h"
#include "db/query/ORVMainDatabase.h"
#include "db/query/ORVMainErrors.h"
#include "db/query/ORVMainTable.h"
#include "db/query/ORVSQLSelect.h"
#include "db/query/ORVSQLUpdate.h"
#include "db/storage/ORVBaseCursor.h"
#include "db/storage/ORVLocalEngine.h"
#include "platform/data/DBError.h"
#include "platform/data/Fields.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Strings.h"

namespace {

const char kUnexpectedEnd[] = "Unexpected end of SQL command found at line %d, column %d";
const char kTableExpected[] = "Table name expected, but '%s' found at line %d, column %d";
const char kCountsDiffer[] =
    "Number of field names does not equal the number of field values: %d <> %d. Found at line %d, column %d";

// INSERT ... SELECT waits this long for the table's write lock.
constexpr int kInsertLockTries = 1125;
constexpr int kInsertLockDelayMs = 80;

// The fields of a row copied byte for byte (query::StoredBytes), by the
// visible numbers of both sides mapped to physical ones as CopyFieldValue
// maps them; a number out of range is left to it, to raise as it does.
std::vector<query::StoredBytes> StoredBytesOf(TORVCursor& From, const std::vector<std::int32_t>& FromNo, TORVCursor& To,
                                              const std::vector<std::int32_t>& ToNo) {
  std::vector<query::StoredBytes> bytes(FromNo.size());
  const TORVFieldDefs* fromVisible = From.FVisibleFieldDefs.get();
  const TORVFieldDefs* toVisible = To.FVisibleFieldDefs.get();
  if (!dynamic_cast<TORVLocalCursor*>(&From) || !fromVisible || !toVisible || !From.FFieldDefs || !To.FFieldDefs)
    return bytes;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (FromNo[i] < 0 || FromNo[i] >= fromVisible->GetCount() || ToNo[i] < 0 || ToNo[i] >= toVisible->GetCount())
      continue;
    bytes[i] = query::StoredBytesOf(*From.FFieldDefs, fromVisible->GetFieldDef(FromNo[i])->FFieldNoReference,
                                    *To.FFieldDefs, toVisible->GetFieldDef(ToNo[i])->FFieldNoReference);
  }
  return bytes;
}

}  // namespace

TORVSQLInsert::TORVSQLInsert(TORVLexer* Lexer, TORVDataSet* Query) : TORVSQLCommand(Lexer, Query) { Parse(); }

TORVSQLInsert::~TORVSQLInsert() {
  // The SELECT's tree reads through the value expressions' lexer: it goes
  // before them, as the processor frees a command before its lexer.
  InternalSelecter.reset();
}

void TORVSQLInsert::NextRequired(int Code) {
  const TToken last = Token;
  if (!GetNextToken()) throw EORVException(Code, kUnexpectedEnd, {last.LineNum, last.ColumnNum});
}

void TORVSQLInsert::NextOfType(TTokenTypes Types, int Code, const char* Text) {
  const TToken last = Token;
  if (!GetNextToken()) throw EORVException(Code, Text, {std::string(), last.LineNum, last.ColumnNum});
  if (!IsTokenIn(Token, Types)) TokenError(Code, Text);
}

void TORVSQLInsert::ParseSelect() {
  FValuesStart = Token;
  InternalSelecter = std::make_unique<TORVSQLUnion>(LLex, LQuery);
  GetCurrentToken();
}

void TORVSQLInsert::Parse() {
  if (!GetCurrentToken()) throw EORVException(ORVErBlankSQLCommandInSQLInsertParse, "Blank SQL command");
  NextRequired(ORVErInsertEndsBeforeInto);
  if (!IsReservedWord(Token, rwINTO)) ExpectedError(ORVErParseInto, "INTO");
  NextOfType(ORVNameKeywordOrParamTokens, ORVErInsertTableNameExpected, kTableExpected);
  if (IsReservedWord(Token, rwMEMORY)) {
    IntoMemory = true;
    NextOfType(ORVNameKeywordOrParamTokens, ORVErInsertMemoryTableNameExpected, kTableExpected);
  }
  TableName = TokenName();
  NextRequired(ORVErInsertEndsAfterTableName);
  if (Token.TokenType == tktDot) {
    DatabaseFileName = TableName;
    NextOfType(ORVNameOrParamTokens, ORVErInsertTableAfterDatabaseExpected, kTableExpected);
    TableName = TokenName();
    GetNextToken();
  }
  if (IsReservedWord(Token, rwPASSWORD)) {
    NextOfType(ORVQuotedTextTokens, ORVErQuotedPasswordExpectedInSQLInsertParse,
               "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d");
    Password = TokenName();
    NextRequired(ORVErInsertEndsAfterPassword);
  }
  if (Token.TokenType == tktLeftParenthesis) {
    TToken next;
    if (LLex->LookNextToken(next) && IsReservedWord(next, rwSELECT)) {
      TORVNestingGuard nesting(*LLex, Token);
      GetNextToken();
      ParseSelect();
      if (Token.TokenType != tktRightParenthesis)
        throw EORVException(ORVErMissingSymbolLineInParse, "Missing symbol ')' at line %d, column %d",
                            {Token.LineNum, Token.ColumnNum});
      GetNextToken();
    } else {
      FieldNames = std::make_unique<TStringList>();
      do {
        NextOfType(ORVNameOrKeywordTokens, ORVErFieldNameExpectedInParse,
                   "Field name expected, but '%s' found at line %d, column %d");
        FieldNames->Add(Token.Text);
        NextOfType(TokenTypes({tktRightParenthesis, tktComma}), ORVErSymbolExpectedInSQLInsertParse,
                   "')' or ',' symbol expected, but '%s' found at line %d, column %d");
      } while (Token.TokenType != tktRightParenthesis);
      NextRequired(ORVErInsertWithoutValuesOrSelect);
    }
  }
  if (IsReservedWord(Token, rwVALUES)) {
    NextOfType(TokenTypes({tktLeftParenthesis}), ORVErErrorInSQLInsertParse,
               "'(' symbol expected, but '%s' found at line %d, column %d");
    ParseValuesList();
    return;
  }
  if (InternalSelecter && Token.TokenType == tktNone) return;
  // Nothing to insert is an error, not a silent success.
  if (Token.TokenType == tktNone && !InternalSelecter)
    throw EORVException(ORVErInsertWithoutValuesOrSelect, kUnexpectedEnd, {Token.LineNum, Token.ColumnNum});
  const bool parenthesised = Token.TokenType == tktLeftParenthesis;
  if (!parenthesised && !IsReservedWord(Token, rwSELECT))
    throw EORVException(ORVErInsertWithoutValuesOrSelect, kUnexpectedEnd, {Token.LineNum, Token.ColumnNum});
  std::unique_ptr<TORVNestingGuard> nesting;
  if (parenthesised) {
    nesting = std::make_unique<TORVNestingGuard>(*LLex, Token);
    NextRequired(ORVErInsertWithoutValuesOrSelect);
  }
  ParseSelect();
  if (parenthesised && Token.TokenType == tktRightParenthesis) GetNextToken();
}

void TORVSQLInsert::ParseValuesList() {
  FValuesStart = Token;
  while (Token.TokenType == tktLeftParenthesis) {
    FieldValues.emplace_back();
    std::vector<std::unique_ptr<TORVExpression>>& row = FieldValues.back();
    do {
      NextRequired(ORVErUnexpectedEndSQLCommandFoundInParseValuesList);
      auto value = ParseValue();
      // A value must end at "," or ")": anything else would be skipped
      // without a word and the values shifted.
      if (Token.TokenType != tktComma && Token.TokenType != tktRightParenthesis)
        TokenError(ORVErParsingParameterLine, "Error parsing parameter '%s' at line %d, column %d");
      row.push_back(std::move(value));
    } while (Token.TokenType != tktRightParenthesis);
    GetNextToken();
    if (Token.TokenType != tktComma) break;
    NextOfType(TokenTypes({tktLeftParenthesis}), ORVErErrorInSQLInsertParse,
               "'(' symbol expected, but '%s' found at line %d, column %d");
  }
  if (FieldNames && !FieldValues.empty() && static_cast<size_t>(FieldNames->Count()) != FieldValues.front().size())
    throw EORVException(ORVErFieldNameAndValueCountsDiffer, kCountsDiffer,
                        {FieldNames->Count(), static_cast<int>(FieldValues.front().size()), FValuesStart.LineNum,
                         FValuesStart.ColumnNum});
}

// --- Execution --------------------------------------------------------------------------------------

// --- Kept targets -----------------------------------------------------------------------------------

void query::InsertTargets::Clear() {
  if (FTable) {
    try {
      FTable->Close();
    } catch (...) {
      // Every row was posted: closing only lets the table go.
    }
  }
  FTable.reset();
  FDatabase.reset();
  FKey.clear();
}

TORVTable* query::InsertTargets::Find(const std::string& Key) const {
  return FTable && FTable->Active() && Key == FKey ? FTable.get() : nullptr;
}

void query::InsertTargets::Keep(const std::string& Key, std::unique_ptr<TORVTable> Table,
                                std::unique_ptr<TORVDatabase> Database) {
  Clear();
  FKey = Key;
  FTable = std::move(Table);
  FDatabase = std::move(Database);
}

void TORVSQLInsert::ExecSQL(TORVDataSet* Query, bool IsRoot, bool, bool&, TORVAO*, TORVCursor*) {
  RowsAffected = 0;
  // Everything that chooses the table component, as one text.
  const std::string key = Query->SessionName() + '\n' + Query->DatabaseName() + '\n' + DatabaseFileName + '\n' +
                          TableName + '\n' + Password + '\n' + (IntoMemory || Query->InMemory() ? "M" : "D");
  if (!InternalSelecter && FTargets) {
    if (TORVTable* kept = FTargets->Find(key)) {
      try {
        InsertValues(*kept);
      } catch (...) {
        FTargets->Clear();
        throw;
      }
      return;
    }
    FTargets->Clear();
  }
  std::unique_ptr<TORVTable> target;
  std::unique_ptr<TORVDatabase> database;
  CreateDbAndTableComponents(Query, DatabaseFileName, TableName, Password, IntoMemory, target, database);
  try {
    target->Open();
    target->CheckWritable();
    if (InternalSelecter)
      InsertSelected(Query, IsRoot, *target);
    else
      InsertValues(*target);
  } catch (...) {
    try {
      target->Close();
    } catch (...) {
    }
    FreeDbAndTableComponents(target, database);
    throw;
  }
  if (!InternalSelecter && FTargets) {
    FTargets->Keep(key, std::move(target), std::move(database));
    return;
  }
  target->Close();
  FreeDbAndTableComponents(target, database);
}

void TORVSQLInsert::InsertValues(TORVTable& Target) {
  // Several rows outside a transaction are one change, stored by one
  // commit or not at all, as INSERT ... SELECT's rows are. A single row is
  // one change anyway; inside a transaction the rows written before a
  // failing one stay until the transaction ends.
  if (FieldValues.size() > 1 && !InTransaction(*Target.Handle())) {
    InBatch(*Target.Handle(), [&] { InsertValueRows(Target); });
    return;
  }
  InsertValueRows(Target);
}

void TORVSQLInsert::InsertValueRows(TORVTable& Target) {
  const int fieldCount = Target.FieldCount();
  for (const std::vector<std::unique_ptr<TORVExpression>>& row : FieldValues) {
    const bool byName = FieldNames && static_cast<size_t>(FieldNames->Count()) == row.size();
    if (!byName && static_cast<int>(row.size()) > fieldCount)
      throw EORVException(ORVErFieldNameAndValueCountsDiffer, kCountsDiffer,
                          {fieldCount, static_cast<int>(row.size()), FValuesStart.LineNum, FValuesStart.ColumnNum});
    Target.Insert();
    try {
      for (size_t j = 0; j < row.size(); ++j) {
        const int no = static_cast<int>(j);
        TField* field = byName && !FieldNames->Strings(no).empty() ? Target.FieldByName(FieldNames->Strings(no))
                                                                   : Target.Fields()[no];
        TORVVariant* value = row[j]->GetValue(true);
        if (!value)
          throw EORVException(ORVErParameterValueUndefined, "Parameter Value undefined (FieldName='%s', Type='%s')",
                              {field->FieldName(), AftToStr(FieldTypeToORVAdvFieldType(field->DataType()))});
        SetORVVariantIntoField(value, field);
      }
      Target.Post();
    } catch (...) {
      Target.Cancel();
      throw;
    }
    ++RowsAffected;
  }
}

bool TORVSQLInsert::InTransaction(const TORVCursor& Cursor) {
  return Cursor.FSession && Cursor.FSession->FInTransaction;
}

void TORVSQLInsert::InBatch(TORVCursor& Cursor, const std::function<void()>& Insert) {
  if (!Cursor.LockTable(ltRW, kInsertLockTries, kInsertLockDelayMs, true))
    throw EORVException(ORVErTableLockedInInsertSelected, "Table is locked");
  const bool exclusive = Cursor.LockTable(ltXIRW, 1, 0, false);
  query::TableLockScope release(Cursor, exclusive);
  Cursor.BeginBatchUpdate();
  try {
    Insert();
  } catch (...) {
    Cursor.CancelBatchUpdate();
    Cursor.EndBatchUpdate();
    // None of the batch's rows is stored.
    RowsAffected = 0;
    throw;
  }
  Cursor.EndBatchUpdate();
}

void TORVSQLInsert::InsertSelected(TORVDataSet* Query, bool IsRoot, TORVTable& Target) {
  bool readOnly = true;
  InternalSelecter->ExecSQL(Query, IsRoot, false, readOnly, nullptr, nullptr);
  TORVTable* result = InternalSelecter->GetResultDataset();
  if (!result) throw EORVException(ORVErNilPointerInDatabaseOf, "Nil pointer occured");
  if (!result->Active()) result->Open();
  const int columns = result->FieldCount();
  if (FieldNames ? columns != FieldNames->Count() : columns > Target.FieldCount())
    throw EORVException(ORVErFieldNameAndValueCountsDiffer, kCountsDiffer,
                        {FieldNames ? FieldNames->Count() : Target.FieldCount(), columns, FValuesStart.LineNum,
                         FValuesStart.ColumnNum});

  // A result read straight from a stored table of the target's name is
  // copied aside first (TmpTableForInsert{GUID}), so that the SELECT sees
  // the table as it was before the first insert. Any other result is a
  // finished copy already, or another table: it is read where it is.
  const bool readsTarget = !result->Temporary() && AnsiSameText(result->TableName(), Target.TableName());
  TORVTable temporary;
  auto dropTemporary = [&] {
    try {
      temporary.Close();
      if (!temporary.TableName().empty()) temporary.DeleteTable();
    } catch (...) {
    }
  };
  try {
    TORVTable* source = result;
    if (readsTarget) {
      temporary.SetSessionName(Query->SessionName());
      temporary.SetTemporary(true);
      temporary.SetDisableTempFiles(Query->InMemory() || (Query->Database() && Query->Database()->DisableTempFiles()));
      do {
        temporary.SetTableName(GetTemporaryName("TmpTableForInsert"));
      } while (temporary.Exists());
      result->AdvIndexDefs().Clear();
      std::string log;
      if (!temporary.ImportTable(result, log, nullptr))
        throw EORVException(ORVErImportingTable, "Error importing table. Cannot copy data due to error: %s\r\n", {log});
      temporary.Open();
      source = &temporary;
    }
    source->First();
    if (InTransaction(*Target.Handle()))
      CopyRows(*source, Target);
    else
      InBatch(*Target.Handle(), [&] { CopyRows(*source, Target); });
  } catch (...) {
    dropTemporary();
    throw;
  }
  dropTemporary();
}

void TORVSQLInsert::CopyRows(TORVTable& Source, TORVTable& Target) {
  const int columns = Source.FieldCount();
  std::vector<TField*> destination(static_cast<size_t>(columns));
  // A column of the same type and size on both sides, not a BLOB, is copied
  // as the engine stores it; any other goes through AssignField, which
  // converts.
  std::vector<bool> asStored(static_cast<size_t>(columns));
  for (int i = 0; i < columns; ++i) {
    TField* from = Source.Fields()[i];
    TField* to = FieldNames ? Target.FieldByName(FieldNames->Strings(i)) : Target.Fields()[i];
    destination[static_cast<size_t>(i)] = to;
    asStored[static_cast<size_t>(i)] = from->DataType() == to->DataType() && from->Size() == to->Size() &&
                                       !from->IsBlob() && from->FieldNo() > 0 && to->FieldNo() > 0;
  }
  if (std::all_of(asStored.begin(), asStored.end(), [](bool stored) { return stored; })) {
    CopyStoredRows(Source, Target, destination);
    return;
  }
  for (; !Source.Eof(); Source.Next()) {
    Target.Insert();
    try {
      for (int i = 0; i < columns; ++i) {
        TField* to = destination[static_cast<size_t>(i)];
        if (asStored[static_cast<size_t>(i)])
          Source.CopyFieldValue(Source.Fields()[i]->FieldNo() - 1, false, &Target, to->FieldNo() - 1);
        else
          AssignField(Source.Fields()[i], to);
      }
      Target.Post();
    } catch (...) {
      Target.Cancel();
      throw;
    }
    ++RowsAffected;
  }
}

// The rows go from the source's cursor to the target's through two record
// buffers of their own: the datasets' buffer rings, their re-reading of
// each posted row and their scrolling are left out, since no one looks at
// either dataset while the statement copies. A posted row is checked as the
// dataset checks it (required fields, then the table's constraints).
void TORVSQLInsert::CopyStoredRows(TORVTable& Source, TORVTable& Target, const std::vector<TField*>& Destination) {
  TORVCursor& from = *Source.Handle();
  TORVCursor& to = *Target.Handle();
  const size_t columns = Destination.size();
  std::vector<std::int32_t> sourceNo(columns), targetNo(columns);
  for (size_t i = 0; i < columns; ++i) {
    sourceNo[i] = Source.Fields()[static_cast<int>(i)]->FieldNo() - 1;
    targetNo[i] = Destination[i]->FieldNo() - 1;
  }
  // The target's required fields, by their stored number.
  std::vector<std::pair<TField*, std::int32_t>> required;
  for (TField* field : Target.Fields())
    if (field->Required && !field->ReadOnly && field->FieldKind() == fkData && field->FieldNo() > 0)
      required.emplace_back(field, to.FVisibleFieldDefs->GetFieldDef(field->FieldNo() - 1)->FFieldNoReference);

  const std::vector<query::StoredBytes> bytes = StoredBytesOf(from, sourceNo, to, targetNo);

  struct Buffers {
    TORVCursor& from;
    TORVCursor& to;
    std::uint8_t* read = from.AllocateRecordBuffer();
    std::uint8_t* written = to.AllocateRecordBuffer();
    ~Buffers() {
      from.FreeRecordBuffer(read);
      to.FreeRecordBuffer(written);
    }
  } buffers{from, to};
  query::CursorBufferScope reading(from, buffers.read);
  query::CursorBufferScope writing(to, buffers.written);
  auto post = [&] {
    for (const auto& [field, no] : required)
      if (TORVCursor::CheckNullFlag(no, buffers.written)) DatabaseErrorFmt(data::SFieldRequired, {field->DisplayName()});
    query::InsertThroughCursor(to, buffers.written);
    ++RowsAffected;
  };

  // Another table's records are read in batches, each in one walk under
  // that table's lock alone, and inserted between the walks: holding the
  // source's lock while inserting could deadlock with a statement copying
  // the other way. A batch keeps only the copied columns (a null flag, then
  // the bytes), about kBatchBytes of them.
  constexpr std::size_t kBatchBytes = 256 * 1024;
  auto* source = dynamic_cast<TORVLocalCursor*>(&from);
  auto* target = dynamic_cast<TORVLocalCursor*>(&to);
  const bool batched = source && target && source->FTableData != target->FTableData &&
                       std::all_of(bytes.begin(), bytes.end(), [](const query::StoredBytes& b) { return b.From >= 0; });
  bool started = false;
  TORVPageItemID last{0, 0};
  if (batched) {
    std::size_t imageSize = 0;
    for (const query::StoredBytes& b : bytes) imageSize += 1 + static_cast<std::size_t>(b.Size);
    const std::size_t perBatch = std::max<std::size_t>(1, kBatchBytes / std::max<std::size_t>(imageSize, 1));
    std::vector<std::uint8_t> images;
    for (bool ended = false; !ended;) {
      images.clear();
      std::size_t rows = 0;
      const bool walked = source->VisitRecordsAfter(
          started ? &last : nullptr,
          [&](const TORVPageItemID& id, const std::uint8_t* record) {
            if (!record) throw EORVException(ORVErCannotRetrieveRecord, "Cannot retrieve record");
            for (const query::StoredBytes& b : bytes) {
              images.push_back(TORVCursor::CheckNullFlag(b.From, record) ? 1 : 0);
              images.insert(images.end(), record + b.FromOffset, record + b.FromOffset + b.Size);
            }
            last = id;
            return ++rows < perBatch;
          },
          ended);
      // Not read so (any more): the steps go on from the last row taken.
      if (!walked) break;
      started = true;
      const std::uint8_t* image = images.data();
      for (std::size_t r = 0; r < rows; ++r) {
        to.InternalInitRecord(buffers.written, true);
        for (const query::StoredBytes& b : bytes) {
          query::PutStoredBytes(b, image[0] != 0, image + 1, buffers.written);
          image += 1 + static_cast<std::size_t>(b.Size);
        }
        post();
      }
      if (ended) return;
    }
  }

  if (started) {
    from.CurrentRecordID = last;
    from.FirstPosition = from.LastPosition = false;
  } else {
    from.InternalFirst();
  }
  for (;;) {
    const TORVGetRecordResult got = from.GetRecordBuffer(grmNext);
    if (got == grrEOF) break;
    if (got != grrOK) throw EORVException(ORVErCannotRetrieveRecord, "Cannot retrieve record");
    to.InternalInitRecord(buffers.written, true);
    for (size_t i = 0; i < columns; ++i) {
      const query::StoredBytes& b = bytes[i];
      if (b.From < 0)
        from.CopyFieldValue(sourceNo[i], false, to, targetNo[i]);
      else
        query::CopyStoredBytes(b, buffers.read, buffers.written);
    }
    post();
  }
}
