// The SQL processor: the script's run, dispatch by first word, the shared
// parsing steps of statements, the transaction statements and the value
// assignment into dataset fields.
#include "db/query/ORVSQLProcessor.h"

#include <limits>

#include "db/core/ORVExcept.h"
#include "db/core/ORVTypesArrays.h"
#include "db/query/ORVExpressions.h"
#include "db/query/ORVMainDataSet.h"
#include "db/query/ORVMainDatabase.h"
#include "db/query/ORVMainErrors.h"
#include "db/query/ORVMainTable.h"
#include "db/query/ORVSQLDefinition.h"
#include "db/query/ORVSQLInsert.h"
#include "db/query/ORVSQLKeptLookup.h"
#include "db/query/ORVSQLSelect.h"
#include "db/query/ORVSQLUpdate.h"
#include "db/storage/ORVBaseCursor.h"
#include "platform/data/DBError.h"
#include "platform/data/Fields.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Strings.h"

namespace {

// The line and column filled in here are those of the last token read, because at the end of the
// text there is no token left to point at.
const char kUnexpectedEnd[] = "Unexpected end of SQL command found at line %d, column %d";
const char kTokenExpected[] = "Token '%s' expected, but '%s' found at line %d, column %d";
const char kBlank[] = "Blank SQL command";

}  // namespace

// --- TORVSQLCommand ---------------------------------------------------------------------------------

TORVSQLCommand::TORVSQLCommand(TORVLexer* Lexer, TORVDataSet* Query) : LLex(Lexer), LQuery(Query) {}

// Copies the token the lexer stands on into Token and answers false when there is none. Parsers
// call it again after other code has moved the lexer, and the Add methods use a true answer after
// parsing as the sign of leftover text.
bool TORVSQLCommand::GetCurrentToken() { return LLex->GetCurrentToken(Token); }

// The token the lexer steps to is the one it then stands on, so it is
// copied once.
bool TORVSQLCommand::GetNextToken() { return LLex->GetNextToken(Token); }

// Steps and checks in one call. PermittedTypes 0 accepts a token of whatever type. A
// NativeErrorCode of -1 turns both checks off: the end of the text then gives false instead of an
// exception, and the token's type is not looked at.
bool TORVSQLCommand::GetNextToken(TTokenTypes PermittedTypes, int NativeErrorCode, std::string_view ErrorText) {
  // Saved before the step, since the step writes into Token and the error for a missing token must
  // name the place where the text stopped.
  const std::int32_t lastLine = Token.LineNum, lastColumn = Token.ColumnNum;
  const bool found = GetNextToken();
  if (!found) {
    if (NativeErrorCode == -1) return false;
    throw EORVException(ORVErUnexpectedEndSQLCommandFoundInGetNextToken, kUnexpectedEnd, {lastLine, lastColumn});
  }
  if (PermittedTypes != 0 && NativeErrorCode != -1 && !IsTokenIn(Token, PermittedTypes))
    TokenError(NativeErrorCode, std::string(ErrorText));
  return found;
}

// A parameter can stand where a name is expected: its value is then the name, and a null value
// gives an empty name. Other tokens, and a parameter with no value attached, give their own text.
std::string TORVSQLCommand::TokenName() const {
  if (Token.TokenType == tktParameter && Token.ParamValue)
    return Token.ParamValue->IsNull() ? std::string() : Token.ParamValue->GetDataAsAnsiString();
  return Token.Text;
}

// Text needs its placeholders in this order: the token's text, its line, its column. The method
// always throws, so callers put no return after it.
void TORVSQLCommand::TokenError(int Code, const std::string& Text) const {
  // Formatted here, so the message shows every code as five digits (the
  // four-digit ones such as 2156 as 02156).
  throw EORVException(Code, Format(Text, {Token.Text, Token.LineNum, Token.ColumnNum}));
}

void TORVSQLCommand::ExpectedError(int Code, const std::string& Expected) const {
  throw EORVException(Code, kTokenExpected, {Expected, Token.Text, Token.LineNum, Token.ColumnNum});
}

// Parses one value expression starting at the current token and gives the caller ownership of the
// tree. On return Token is the first token after the expression.
std::unique_ptr<TORVExpression> TORVSQLCommand::ParseValue() {
  const TToken first = Token;
  auto value = std::make_unique<TORVExpression>();
  value->FInMemory = LQuery && LQuery->InMemory();
  value->ParseForValueExpression(LQuery, LLex);
  // The expression parser moves the lexer, not this command's Token, so the two are brought
  // together again before Token is used.
  GetCurrentToken();
  if (value->IsEmpty()) {
    // Puts back the token the expression began with, so that the message names the start of the
    // bad value and not the place where parsing stopped.
    Token = first;
    TokenError(ORVErParsingParameterLine, "Error parsing parameter '%s' at line %d, column %d");
  }
  return value;
}

// Reads an optional alias. After AS a name or a parameter must follow; without AS only a quoted
// string, a bracketed name or a parameter counts. So "t AS x" and "t [x]" both give x, while in "t
// x" the x is left for the caller. On true Token is past the alias; on false neither Token nor
// Pseudonym has changed.
bool TORVSQLCommand::CheckPseudonym(std::string& Pseudonym) {
  if (IsReservedWord(Token, rwAS)) {
    GetNextToken(ORVNameOrParamTokens, ORVErFieldPseudonymExpectedInCheckPseudonym,
                 "Field pseudonym expected, but '%s' found at line %d, column %d");
    Pseudonym = TokenName();
    GetNextToken();
    return true;
  }
  if (Token.TokenType == tktString || Token.TokenType == tktBracketedString || Token.TokenType == tktParameter) {
    Pseudonym = TokenName();
    GetNextToken();
    return true;
  }
  return false;
}

// Reads [MEMORY] [database.]table [alias] [PASSWORD "text"], in that order. Every output is set on
// a normal return, with empty strings or false for the parts left out, so callers may pass
// variables still holding values from an earlier table.
void TORVSQLCommand::ParseTableNameToken(std::string& DatabaseName, std::string& TableName, bool& InMemory,
                                         std::string& Password, std::string& TableAlias) {
  DatabaseName.clear();
  Password.clear();
  InMemory = false;
  const char kTableExpected[] = "Table name expected, but '%s' found at line %d, column %d";
  // The first token was stepped to by the caller, so its type is checked by hand; the later ones
  // are checked by the GetNextToken that reaches them.
  if (!IsTokenIn(Token, ORVNameKeywordOrParamTokens)) TokenError(ORVErTableNameExpected, kTableExpected);
  if (IsReservedWord(Token, rwMEMORY)) {
    InMemory = true;
    GetNextToken(ORVNameKeywordOrParamTokens, ORVErTableNameAfterPrefixExpected, kTableExpected);
  }
  // The first name is taken as the table until a dot shows it was the database. For "a.b AS c"
  // TableName is first a; at the dot a moves to DatabaseName, b becomes the table and c the alias.
  TableName = TokenName();
  GetNextToken();
  if (Token.TokenType == tktDot) {
    DatabaseName = TableName;
    GetNextToken(ORVNameKeywordOrParamTokens, ORVErTableNameAfterPrefixExpected, kTableExpected);
    TableName = TokenName();
    GetNextToken();
  }
  if (!CheckPseudonym(TableAlias)) TableAlias.clear();
  if (IsReservedWord(Token, rwPASSWORD)) {
    GetNextToken(ORVQuotedTextTokens, ORVErQuotedPasswordExpectedInParseTableNameToken,
                 "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d");
    Password = TokenName();
    GetNextToken();
  }
}

// Reads names separated by commas and adds them to List, which is created when null and otherwise
// keeps what it holds. It stops on the first token that is not a comma: "a, b)" adds a and b and
// leaves Token on the parenthesis. A comma with no name after it raises an error.
void TORVSQLCommand::ParseColumnList(std::unique_ptr<TStringList>& List) {
  if (!List) List = std::make_unique<TStringList>();
  if (!IsTokenIn(Token, ORVNameTokens))
    TokenError(ORVErFieldNameExpectedInParseColumnList,
               "Field name expected, but expression '%s...' found at line %d, column %d");
  List->Add(Token.Text);
  GetNextToken();
  while (Token.TokenType == tktComma) {
    GetNextToken(ORVNameTokens, ORVErUnexpectedTokenFoundLineInParseColumnList,
                 "Unexpected token '%s' found at line %d, column %d");
    List->Add(Token.Text);
    GetNextToken();
  }
}

void TORVSQLCommand::ParseFieldList(TORVFields& Fields) {
  for (;;) {
    // Each item is parsed as a whole expression, so that a name with a table prefix is taken as
    // one item and GetFieldInfo can split it into table and field. Anything that is not a plain
    // field is refused, with the item's first token put back for the message: "a + 1" is reported
    // at a.
    const TToken first = Token;
    TORVExpression expr;
    expr.FInMemory = LQuery && LQuery->InMemory();
    expr.ParseForValueExpression(LLex);
    GetCurrentToken();
    if (expr.IsEmpty() || !expr.IsField()) {
      Token = first;
      TokenError(ORVErFieldNameExpectedInParseFieldList,
                 "Field name expected, but expression '%s...' found at line %d, column %d");
    }
    TORVSelectListItem item;
    expr.GetFieldInfo(item.TableName, item.FieldName);
    Fields.Append(item);
    if (Token.TokenType != tktComma) break;
    GetNextToken(ORVNameOrKeywordTokens, ORVErUnexpectedTokenFoundLineInParseFieldList,
                 "Unexpected token '%s' found at line %d, column %d");
  }
}

// Makes a database component for a file the statement names, in the query's session and with the
// multi-user and temporary-file settings of the query's database, when it has one. The caller owns
// the result.
std::unique_ptr<TORVDatabase> TORVSQLCommand::CreatePrivateDatabase(TORVDataSet* Query, const std::string& FileName,
                                                                    const std::string& Password) {
  auto database = std::make_unique<TORVDatabase>();
  if (Query->Database()) {
    database->SetMultiUser(Query->Database()->MultiUser());
    database->SetDisableTempFiles(Query->Database()->DisableTempFiles());
  }
  database->SetDatabaseFileName(FileName);
  database->SetSessionName(Query->SessionName());
  // Leaves the loop once a drawn name is accepted. An exception other than EDatabaseError goes on
  // to the caller, and the unique_ptr then frees the component.
  for (;;) {
    try {
      database->SetDatabaseName(GetTemporaryName("TEMP_DB"));
      break;
    } catch (const EDatabaseError&) {
      // A namesake is listed: draw another name.
    }
  }
  database->SetPassword(Password);
  database->SetSilentMode(true);
  database->FNamedByStatement = true;
  return database;
}

void TORVSQLCommand::CreateDbAndTableComponents(TORVDataSet* Query, const std::string& DatabaseFileName,
                                                const std::string& TableName, const std::string& Password,
                                                bool InMemory, std::unique_ptr<TORVTable>& Table,
                                                std::unique_ptr<TORVDatabase>& Database) {
  // The query's own database needs no component of its own.
  if (!DatabaseFileName.empty()) Database = CreatePrivateDatabase(Query, DatabaseFileName, Password);
  // The table is only set up here, not opened. It finds its database by name: the private one's
  // generated name when a file was given, else the name the query uses. It is an in-memory table
  // when the statement says so or when the query itself works in memory.
  Table = std::make_unique<TORVTable>();
  Table->SetSessionName(Query->SessionName());
  Table->SetDatabaseName(Database && !DatabaseFileName.empty() ? Database->DatabaseName() : Query->DatabaseName());
  Table->SetTableName(TableName);
  if (InMemory || Query->InMemory()) Table->SetInMemory(true);
}

void TORVSQLCommand::FreeDbAndTableComponents(std::unique_ptr<TORVTable>& Table,
                                              std::unique_ptr<TORVDatabase>& Database) {
  // The table goes first because it is attached to the database by name, and a private database
  // must outlive the tables that use it.
  Table.reset();
  Database.reset();
}

// --- Transaction statements -----------------------------------------------------------------------

namespace {

// The three transaction statements get their database here, so a query without one ends in an
// engine exception instead of a null dereference.
TORVDatabase& DatabaseOf(TORVDataSet* Query) {
  if (!Query || !Query->Database()) throw EORVException(ORVErNilPointerInDatabaseOf, "Nil pointer occured");
  return *Query->Database();
}

}  // namespace

TORVSQLStartTransaction::TORVSQLStartTransaction(TORVLexer* Lexer, TORVDataSet* Query)
    : TORVSQLCommand(Lexer, Query) {
  Parse();
}

void TORVSQLStartTransaction::Parse() {
  if (!GetCurrentToken()) throw EORVException(ORVErBlankSQLCommandInSQLStartTransactionParse, kBlank);
  if (!IsReservedWord(Token, rwSTART)) ExpectedError(ORVErParseStart, "START");
  // Kept because the error for a missing second word gives the position of START.
  const TToken start = Token;
  if (!GetNextToken())
    throw EORVException(ORVErUnexpectedEndSQLCommandFoundInSQLStartTransactionParse, kUnexpectedEnd,
                        {start.LineNum, start.ColumnNum});
  if (!IsReservedWord(Token, rwTRANSACTION)) ExpectedError(ORVErParseTransaction, "TRANSACTION");
}

void TORVSQLStartTransaction::ExecSQL(TORVDataSet* Query, bool, bool, bool&, TORVAO*, TORVCursor*) {
  DatabaseOf(Query).StartTransaction();
}

TORVSQLCommit::TORVSQLCommit(TORVLexer* Lexer, TORVDataSet* Query) : TORVSQLCommand(Lexer, Query) { Parse(); }

void TORVSQLCommit::Parse() {
  FFlush = false;
  if (!GetCurrentToken()) throw EORVException(ORVErBlankSQLCommandInSQLCommitParse, kBlank);
  if (!IsReservedWord(Token, rwCOMMIT)) ExpectedError(ORVErParseCommit, "COMMIT");
  // Reads to the end of the command, and FLUSH at whatever place after COMMIT sets the flag that
  // ExecSQL later hands to the database.
  while (GetNextToken())
    if (IsReservedWord(Token, rwFLUSH)) FFlush = true;
}

void TORVSQLCommit::ExecSQL(TORVDataSet* Query, bool, bool, bool&, TORVAO*, TORVCursor*) {
  DatabaseOf(Query).Commit(FFlush);
}

TORVSQLRollback::TORVSQLRollback(TORVLexer* Lexer, TORVDataSet* Query) : TORVSQLCommand(Lexer, Query) { Parse(); }

void TORVSQLRollback::Parse() {
  if (!GetCurrentToken()) throw EORVException(ORVErBlankSQLCommandInSQLRollbackParse, kBlank);
  if (!IsReservedWord(Token, rwROLLBACK)) ExpectedError(ORVErParseRollback, "ROLLBACK");
}

void TORVSQLRollback::ExecSQL(TORVDataSet* Query, bool, bool, bool&, TORVAO*, TORVCursor*) {
  DatabaseOf(Query).Rollback();
}

// --- TORVSQLProcessor -------------------------------------------------------------------------------

TORVSQLProcessor::TORVSQLProcessor(TORVDataSet* Query) : ORVQuery(Query) {}

TORVSQLProcessor::~TORVSQLProcessor() {
  // The command's tree reads through the lexer's tokens: it goes first.
  FKeptLookup.reset();
  Queries.clear();
  // The INSERT commands hold a bare pointer to this object, so it is freed only after Queries has
  // been emptied.
  FInsertTargets.reset();
  FLex.reset();
}

// Only stores the text. Splitting and parsing happen in OpenQuery, which is therefore where syntax
// errors are raised.
void TORVSQLProcessor::PrepareStatement(const std::string& SQLText) { FSqlText = SQLText; }

std::uint64_t TORVSQLProcessor::KeptLookupID() const { return FKeptLookup ? FKeptLookup->ID() : 0; }

// Tries the kept lookup first and runs the whole script only when that gives no answer. The result
// is the last command's cursor, on its first record, or null when there is none. FAnsweredBy holds
// the kept lookup's ID only if it produced this result.
TORVCursor* TORVSQLProcessor::OpenQuery() {
  FAnsweredBy = 0;
  if (FKeptLookup) {
    TORVCursor* cursor = nullptr;
    // Stays false when Run throws, so an exception and a refusal take the same way: the lookup is
    // dropped and the statement runs in full.
    bool repeated = false;
    try {
      repeated = FKeptLookup->Run(*this, cursor);
    } catch (...) {
      // The run in full below answers as it would have: its own errors.
    }
    if (repeated) {
      FAnsweredBy = FKeptLookup->ID();
      return cursor;
    }
    // Dropped before ClearQueries, because the lookup refers to a result table that belongs to the
    // old command.
    FKeptLookup.reset();
  }
  FRowsAffected = 0;
  // The old commands hold pointers to the old lexer, so they go before it is replaced.
  ClearQueries();
  FLex.reset();
  FLex = std::make_unique<TORVLexer>(FSqlText, &FSQLParams, false);
  // A table kept open by INSERT commands closes when another command runs
  // and when the run ends, however it ends.
  struct CloseInsertTargets {
    TORVSQLProcessor& processor;
    ~CloseInsertTargets() {
      if (processor.FInsertTargets) processor.FInsertTargets->Clear();
    }
  } closeInsertTargets{*this};
  // Parsing and running alternate: each pass parses one command, which replaces the previous one
  // in Queries, and runs it. An error in the third command of a script is therefore raised after
  // the first two have taken effect. When the script ends, the last command is still in Queries
  // and supplies the result.
  while (ParseNextCommand(*FLex)) {
    TORVSQLCommand& command = *Queries.front();
    // Only a script of a single command may leave a kept lookup; with more, a repeat would run the
    // SELECT and skip the commands before it.
    if (auto* select = dynamic_cast<TORVSQLUnion*>(&command)) select->FOfferKeptInput = FLex->NumCommands == 1;
    // Consecutive INSERTs share their open tables. In INSERT, INSERT, UPDATE the tables stay open
    // for the second INSERT and are closed just before the UPDATE runs.
    if (FInsertTargets && !dynamic_cast<TORVSQLInsert*>(&command)) FInsertTargets->Clear();
    // A refusal that a table component reports as its own status error
    // reaches the statement's caller as the engine's exception it wraps.
    RaisingEngineExceptions([&] { command.ExecSQL(ORVQuery, true, FRequestLive, FReadOnly, nullptr, nullptr); });
    // Compares before adding, since a signed sum that overflows is undefined. With 10 new rows the
    // limit is 9223372036854775797: a total above that is refused, and the subtraction cannot
    // overflow because the new count is positive.
    if (command.RowsAffected > 0 && FRowsAffected > std::numeric_limits<std::int64_t>::max() - command.RowsAffected)
      throw EORVException(ORVErIntegerOverflow, "Integer overflow");
    FRowsAffected += command.RowsAffected;
  }
  if (Queries.empty()) return nullptr;
  // Null when the statement cannot be kept, which makes the next OpenQuery run in full again.
  FKeptLookup = query::KeptLookup::Take(*this);
  TORVCursor* cursor = Queries.front()->GetResultCursor();
  // Puts the cursor where a repeated run also leaves it, so callers see the same state either way.
  if (cursor) cursor->InternalFirst();
  return cursor;
}

bool TORVSQLProcessor::ParseNextCommand(TORVLexer& Lexer) {
  if (Lexer.NumCommands == 0) throw EORVException(ORVErBlankSQLCommandInSQLProcessorParseNextCommand, kBlank);
  // Comes before ClearQueries on purpose: at the end of the script the last command must survive,
  // as OpenQuery still reads its result.
  if (!Lexer.GetNextCommand()) return false;
  ClearQueries();
  TToken token;
  if (!Lexer.GetCurrentToken(token)) throw EORVException(ORVErParseNextCommandNilToken, kBlank);
  const char kSqlToken[] = "SQL token expected, but '%s' found at line %d, column %d";
  // A command may open with a parenthesis around its first SELECT, and then has no reserved word
  // to choose by.
  if (token.TokenType == tktLeftParenthesis) {
    AddSelectQuery(Lexer);
    return true;
  }
  if (token.TokenType != tktReservedWord)
    throw EORVException(ORVErSQLTokenExpectedInSQLProcessorParseNextCommand, kSqlToken,
                        {token.Text, token.LineNum, token.ColumnNum});
  // CREATE, DROP and ALTER name the kind of object in their second word.
  auto objectKind = [&](int endCode) {
    // Looks ahead first, so that a missing second word is reported at the position of the first.
    // The real step then leaves the lexer on the kind word, where the command's own parser takes
    // over: for CREATE UNIQUE INDEX that is UNIQUE.
    TToken next;
    if (!Lexer.LookNextToken(next)) throw EORVException(endCode, kUnexpectedEnd, {token.LineNum, token.ColumnNum});
    Lexer.GetNextToken(next);
    return next;
  };
  auto badKind = [](int code, const TToken& t) {
    throw EORVException(code, "Object type keyword expected, but '%s' found at line %d, column %d",
                        {t.Text, t.LineNum, t.ColumnNum});
  };
  switch (token.ReservedWord) {
    case rwSELECT:
      AddSelectQuery(Lexer);
      break;
    case rwINSERT:
      AddInsertQuery(Lexer);
      break;
    case rwUPDATE:
      AddUpdateQuery(Lexer);
      break;
    case rwDELETE:
      AddDeleteQuery(Lexer);
      break;
    case rwCREATE: {
      const TToken next = objectKind(ORVErUnexpectedEndSQLCommandFoundInParseNextCommandCreate);
      if (IsReservedWord(next, rwTABLE))
        AddCreateTableQuery(Lexer);
      else if (IsReservedWord(next, rwUNIQUE) || IsReservedWord(next, rwINDEX))
        AddCreateIndex(Lexer);
      else
        badKind(ORVErObjectTypeKeywordExpectedInParseNextCommandCreate, next);
      break;
    }
    case rwDROP: {
      const TToken next = objectKind(ORVErUnexpectedEndSQLCommandFoundInParseNextCommandDrop);
      if (IsReservedWord(next, rwTABLE))
        AddDropTableQuery(Lexer);
      else if (IsReservedWord(next, rwINDEX))
        AddDropIndexQuery(Lexer);
      else
        badKind(ORVErObjectTypeKeywordExpectedInParseNextCommandDrop, next);
      break;
    }
    case rwALTER: {
      const TToken next = objectKind(ORVErUnexpectedEndSQLCommandFoundInParseNextCommandAlter);
      if (IsReservedWord(next, rwTABLE))
        AddAlterTableQuery(Lexer);
      else
        badKind(ORVErObjectTypeKeywordExpectedInParseNextCommandAlter, next);
      break;
    }
    case rwRENAME: {
      TToken next;
      if (!Lexer.GetNextToken(next))
        throw EORVException(ORVErParseNextCommandNilNext, kUnexpectedEnd, {token.LineNum, token.ColumnNum});
      // TABLE is optional here: after "RENAME TABLE a" and after "RENAME a" the lexer stands on a
      // in both cases.
      if (IsReservedWord(next, rwTABLE)) Lexer.GetNextToken(next);
      AddRenameTableQuery(Lexer);
      break;
    }
    case rwTRUNCATE:
      AddTruncateTableQuery(Lexer);
      break;
    case rwSTART:
      AddStartTransaction(Lexer);
      break;
    case rwCOMMIT:
      AddCommit(Lexer);
      break;
    case rwROLLBACK:
      AddRollback(Lexer);
      break;
    default:
      // A reserved word that cannot begin a statement, such as WHERE, gets the same message as a
      // word that is not reserved, but another error code.
      throw EORVException(ORVErParseNextCommandRollback, kSqlToken, {token.Text, token.LineNum, token.ColumnNum});
  }
  return true;
}

void TORVSQLProcessor::AddSelectQuery(TORVLexer& Lexer) {
  auto select = std::make_unique<TORVSQLUnion>(&Lexer, ORVQuery);
  // A token still current after the SELECT has been parsed is text that belongs to no clause. The
  // command is refused before it is queued, so it never runs.
  if (select->GetCurrentToken())
    throw EORVException(ORVErEndSQLCommandExpected, "End of SQL command expected, but '%s' found at line %d, column %d",
                        {select->Token.Text, select->Token.LineNum, select->Token.ColumnNum});
  Queries.push_back(std::move(select));
}

void TORVSQLProcessor::NotSupported(TORVLexer& Lexer, const std::string& What) {
  TToken first;
  Lexer.SetCurrentTokenNo(0, first);
  throw EORVException(ORVErNotSupported,
                      "%s statements are not supported by this version of the SQL engine (line %d, column %d)",
                      {What, first.LineNum, first.ColumnNum});
}

// The data-changing statements end where their grammar ends: tokens left
// over are refused rather than ignored.
void TORVSQLProcessor::AddInsertQuery(TORVLexer& Lexer) {
  auto insert = std::make_unique<TORVSQLInsert>(&Lexer, ORVQuery);
  // Created at the first INSERT and reused by later ones; the command only borrows it.
  if (!FInsertTargets) FInsertTargets = std::make_unique<query::InsertTargets>();
  insert->FTargets = FInsertTargets.get();
  AddWholeCommand(std::move(insert));
}
void TORVSQLProcessor::AddUpdateQuery(TORVLexer& Lexer) {
  AddWholeCommand(std::make_unique<TORVSQLUpdate>(&Lexer, ORVQuery));
}
void TORVSQLProcessor::AddDeleteQuery(TORVLexer& Lexer) {
  AddWholeCommand(std::make_unique<TORVSQLDelete>(&Lexer, ORVQuery));
}

void TORVSQLProcessor::AddWholeCommand(std::unique_ptr<TORVSQLCommand> Command) {
  // The check comes before the command is queued, so a statement with leftover tokens changes no
  // data, though earlier commands of the script have already run.
  if (Command->GetCurrentToken())
    throw EORVException(ORVErEndSQLCommandExpected, "End of SQL command expected, but '%s' found at line %d, column %d",
                        {Command->Token.Text, Command->Token.LineNum, Command->Token.ColumnNum});
  Queries.push_back(std::move(Command));
}
void TORVSQLProcessor::AddTruncateTableQuery(TORVLexer& Lexer) {
  Queries.push_back(std::make_unique<TORVDDLTruncateTable>(&Lexer, ORVQuery));
}
void TORVSQLProcessor::AddCreateTableQuery(TORVLexer& Lexer) {
  Queries.push_back(std::make_unique<TORVDDLCreateTable>(&Lexer, ORVQuery));
}
void TORVSQLProcessor::AddDropTableQuery(TORVLexer& Lexer) {
  Queries.push_back(std::make_unique<TORVDDLDropTable>(&Lexer, ORVQuery));
}
void TORVSQLProcessor::AddAlterTableQuery(TORVLexer& Lexer) {
  Queries.push_back(std::make_unique<TORVDDLAlterTable>(&Lexer, ORVQuery));
}
void TORVSQLProcessor::AddRenameTableQuery(TORVLexer& Lexer) {
  Queries.push_back(std::make_unique<TORVDDLRenameTable>(&Lexer, ORVQuery));
}
void TORVSQLProcessor::AddCreateIndex(TORVLexer& Lexer) {
  Queries.push_back(std::make_unique<TORVDDLCreateIndex>(&Lexer, ORVQuery));
}
void TORVSQLProcessor::AddDropIndexQuery(TORVLexer& Lexer) {
  Queries.push_back(std::make_unique<TORVDDLDropIndex>(&Lexer, ORVQuery));
}

void TORVSQLProcessor::AddStartTransaction(TORVLexer& Lexer) {
  Queries.push_back(std::make_unique<TORVSQLStartTransaction>(&Lexer, ORVQuery));
}

void TORVSQLProcessor::AddCommit(TORVLexer& Lexer) {
  Queries.push_back(std::make_unique<TORVSQLCommit>(&Lexer, ORVQuery));
}

void TORVSQLProcessor::AddRollback(TORVLexer& Lexer) {
  Queries.push_back(std::make_unique<TORVSQLRollback>(&Lexer, ORVQuery));
}

// --- SetORVVariantIntoField ------------------------------------------------------------------------

void SetORVVariantIntoField(const TORVVariant* Value, TField* Field) {
  // A missing value object is a caller's error and raises; a value that is present but null clears
  // the field.
  if (!Value) throw EORVException(ORVErValueNullInSetORVVariantIntoField, "Value is Null");
  if (Value->IsNull()) {
    Field->Clear();
    return;
  }
  // The field's type, not the value's, picks the conversion.
  switch (Field->DataType()) {
    // Integers go in whole, converted by the engine's rule (a float or
    // currency truncated toward zero, a Boolean as 1 or 0) whatever the
    // column's width: the field refuses what its column cannot hold, and
    // so does the column a float past 64 bits.
    case ftShortint:
    case ftByte:
    case ftSmallint:
    case ftWord:
    case ftInteger:
    case ftAutoInc:
    case ftLongWord:
    case ftLargeint: {
      // Floats and currency are checked before conversion, while their full size can still be
      // seen: 3.7 passes and goes in as 3, but 1e19 is above the 64-bit maximum of about 9.22e18
      // and is refused. The check needs the column's engine type, so it applies only to fields of
      // a TORVDataSet.
      const TORVBaseFieldType from = Value->DataType();
      if (from == bftSingle || from == bftDouble || from == bftExtended || from == bftCurrency)
        if (auto* dataSet = dynamic_cast<TORVDataSet*>(Field->DataSet()))
          CheckValueFitsField(*Value, dataSet->ColumnBaseType(*Field), Field->FieldName());
      Field->SetAsLargeInt(Value->GetDataAsSignedInt64());
      break;
    }
    case ftDate:
      Field->SetAsDateTime(Value->GetDataAsTDate());
      break;
    case ftTime:
      Field->SetAsDateTime(Value->GetDataAsTTime());
      break;
    case ftDateTime:
    case ftTimeStamp:
      Field->SetAsDateTime(Value->GetDataAsTDateTime());
      break;
    case ftMemo:
    case ftFmtMemo:
      // A memo holds text: a number or date goes in as its text form.
      if (Value->IsWideStringDataType())
        Field->SetAsWideString(Value->GetDataAsWideString());
      else
        Field->SetAsString(Value->GetDataAsAnsiString());
      break;
    case ftBlob:
    case ftGraphic:
      // Text goes in as text, but other values go in as their raw stored bytes, unlike in a memo:
      // a 32-bit integer 5 becomes four bytes here and the text "5" there. The explicit length
      // keeps zero bytes inside the data.
      if (Value->IsWideStringDataType())
        Field->SetAsWideString(Value->GetDataAsWideString());
      else if (Value->IsStringDataType())
        Field->SetAsString(Value->GetDataAsAnsiString());
      else
        Field->SetAsString(std::string(Value->pData(), static_cast<size_t>(Value->DataSize())));
      break;
    default: {
      // The remaining field types, such as strings and floats, take the value as a Variant and
      // leave the conversion to the field's own SetValue.
      Variant v;
      Value->GetDataAsVariant(v);
      Field->SetValue(v);
      break;
    }
  }
}
