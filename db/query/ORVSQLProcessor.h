// The SQL processor of the query component: runs a script of statements
// separated by ";" against the database of a query dataset.
//
// TORVSQLProcessor keeps the script and its parameter values; each OpenQuery
// makes a new lexer over the text (the lexer binds ":name" markers by name,
// so a name used twice binds one value, and "?" by position), builds one
// statement object per command, chosen by its first word, and runs the
// commands in order. A script of one SELECT that looks rows up in one table
// is, from its second run on, run again without any of this where nothing
// it was planned from has changed (ORVSQLKeptLookup.h). There is no implicit transaction: commands before a
// failing one keep their effects, and FRowsAffected holds their sum. Only
// the last command survives a run: its result (the operator tree with its
// temporary table) lives until the next run or the processor's end.
//
// Statements: SELECT and query expressions over one table or derived tables
// (ORVSQLSelect.h), INSERT (ORVSQLInsert.h), UPDATE and DELETE
// (ORVSQLUpdate.h), the table and index definition statements
// (ORVSQLDefinition.h), START TRANSACTION, COMMIT [WORK] [FLUSH], ROLLBACK.
// A statement the engine does not run raises 30498 ("... not supported").
//
// Ownership: the processor owns its lexer, its parameters and its command;
// a command borrows the lexer and the query dataset. A result cursor
// handed out by OpenQuery is lent (TORVSQLCursorCommand::LendResultCursor):
// the borrower gives it back before the processor runs again or goes.
// Threads: one thread per processor (the query's).
// Failure: EORVException with the codes and texts of each operation below;
// parse errors name the token, its line and column.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/query/ORVLexer.h"

class TORVExpression;

class TField;
class TDataSet;
class TORVAO;
class TORVCursor;
class TORVDataSet;
class TORVDatabase;
class TORVFields;
class TORVTable;
class TStringList;
namespace query {
class InsertTargets;
class KeptLookup;
}

// Token kinds the parsers admit.
constexpr TTokenTypes ORVNameTokens = TokenTypes({tktString, tktQuotedString, tktBracketedString});
constexpr TTokenTypes ORVNameOrKeywordTokens =
    TokenTypes({tktString, tktQuotedString, tktBracketedString, tktReservedWord});
constexpr TTokenTypes ORVNameOrParamTokens = TokenTypes({tktString, tktQuotedString, tktBracketedString, tktParameter});
constexpr TTokenTypes ORVNameKeywordOrParamTokens =
    TokenTypes({tktString, tktQuotedString, tktBracketedString, tktReservedWord, tktParameter});
constexpr TTokenTypes ORVQuotedTextTokens = TokenTypes({tktQuotedString, tktParameter});

inline bool IsTokenIn(const TToken& token, TTokenTypes set) { return (set & (1u << token.TokenType)) != 0; }

// The base of every statement: the current token and the parsing steps the
// statements share. The constructor of a concrete statement parses it.
class TORVSQLCommand {
 public:
  TORVSQLCommand(TORVLexer* Lexer, TORVDataSet* Query);
  virtual ~TORVSQLCommand() = default;
  TORVSQLCommand(const TORVSQLCommand&) = delete;
  TORVSQLCommand& operator=(const TORVSQLCommand&) = delete;

  virtual void Parse() = 0;
  virtual void ExecSQL(TORVDataSet* Query, bool IsRoot, bool RequestLive, bool& ReadOnly, TORVAO* ParentQueryAO,
                       TORVCursor* ParentCursor) = 0;
  virtual TORVCursor* GetResultCursor() { return nullptr; }
  virtual TORVTable* GetResultDataset() { return nullptr; }

  // False at the end of the command (Token is then tktNone).
  bool GetCurrentToken();
  bool GetNextToken();
  // Advances; at the end raises 30161 (unless NativeErrorCode is -1); a
  // token outside PermittedTypes raises NativeErrorCode with ErrorText
  // formatted with the token's text, line and column.
  bool GetNextToken(TTokenTypes PermittedTypes, int NativeErrorCode, std::string_view ErrorText);
  // The current token as a name: a parameter's value as text, else its text.
  std::string TokenName() const;
  // EORVException Code (shown as five digits, 02156) with Text formatted
  // with the current token's text, line and column.
  [[noreturn]] void TokenError(int Code, const std::string& Text) const;
  // As TokenError, for "Token '%s' expected, but '%s' found ...".
  [[noreturn]] void ExpectedError(int Code, const std::string& Expected) const;

  // A value expression from the current token, which it leaves on the
  // token after the value; a value that is not there raises 30357 at the
  // token where it should start.
  std::unique_ptr<TORVExpression> ParseValue();

  // [MEMORY] [file "."] table [[AS] alias] [PASSWORD 'p'] (30230, 30231,
  // 30238).
  void ParseTableNameToken(std::string& DatabaseName, std::string& TableName, bool& InMemory, std::string& Password,
                           std::string& TableAlias);
  // name {, name} (10408, 10406); makes the list when null.
  void ParseColumnList(std::unique_ptr<TStringList>& List);
  // column {, column}: each a plain column reference (10409, 10410).
  void ParseFieldList(TORVFields& Fields);
  // AS name (30177), or a bare name or parameter token; false when none.
  bool CheckPseudonym(std::string& Pseudonym);
  // A private database component "TEMP_DB{GUID}" over FileName, named by
  // its file in messages (FNamedByStatement): silent, with the query's
  // session, multi-user and temp-file settings.
  static std::unique_ptr<TORVDatabase> CreatePrivateDatabase(TORVDataSet* Query, const std::string& FileName,
                                                             const std::string& Password);
  // A table component on a private database over DatabaseFileName, or on
  // the query's database (and no private one) when no file is named. The
  // table is not opened.
  void CreateDbAndTableComponents(TORVDataSet* Query, const std::string& DatabaseFileName,
                                  const std::string& TableName, const std::string& Password, bool InMemory,
                                  std::unique_ptr<TORVTable>& Table, std::unique_ptr<TORVDatabase>& Database);
  // The table first: it reads through the database.
  static void FreeDbAndTableComponents(std::unique_ptr<TORVTable>& Table, std::unique_ptr<TORVDatabase>& Database);

  TORVLexer* LLex;
  TToken Token;
  TORVDataSet* LQuery;
  std::int32_t RowsAffected = 0;
  bool IntoMemory = false;
};

// START TRANSACTION (30457..30460).
class TORVSQLStartTransaction : public TORVSQLCommand {
 public:
  TORVSQLStartTransaction(TORVLexer* Lexer, TORVDataSet* Query);
  void Parse() override;
  void ExecSQL(TORVDataSet* Query, bool IsRoot, bool RequestLive, bool& ReadOnly, TORVAO* ParentQueryAO,
               TORVCursor* ParentCursor) override;
};

// COMMIT [any words]; FLUSH anywhere writes the buffers at commit
// (30461, 30462).
class TORVSQLCommit : public TORVSQLCommand {
 public:
  TORVSQLCommit(TORVLexer* Lexer, TORVDataSet* Query);
  void Parse() override;
  void ExecSQL(TORVDataSet* Query, bool IsRoot, bool RequestLive, bool& ReadOnly, TORVAO* ParentQueryAO,
               TORVCursor* ParentCursor) override;
  bool FFlush = false;
};

// ROLLBACK [anything] (30463, 30464).
class TORVSQLRollback : public TORVSQLCommand {
 public:
  TORVSQLRollback(TORVLexer* Lexer, TORVDataSet* Query);
  void Parse() override;
  void ExecSQL(TORVDataSet* Query, bool IsRoot, bool RequestLive, bool& ReadOnly, TORVAO* ParentQueryAO,
               TORVCursor* ParentCursor) override;
};

class TORVSQLProcessor {
 public:
  explicit TORVSQLProcessor(TORVDataSet* Query);
  ~TORVSQLProcessor();
  TORVSQLProcessor(const TORVSQLProcessor&) = delete;
  TORVSQLProcessor& operator=(const TORVSQLProcessor&) = delete;

  // Stores the text; nothing is parsed yet.
  void PrepareStatement(const std::string& SQLText);
  // Runs every command; the last command's result cursor on its first
  // record, or null. 30145 for a script without commands, 30146 for an
  // empty command.
  TORVCursor* OpenQuery();
  void ExecuteQuery() { OpenQuery(); }
  // The statement of the lexer's next command; false when none is left.
  bool ParseNextCommand(TORVLexer& Lexer);
  void ClearQueries() { Queries.clear(); }
  // The command of the last run (null before one).
  TORVSQLCommand* LastCommand() const { return Queries.empty() ? nullptr : Queries.front().get(); }

  void AddSelectQuery(TORVLexer& Lexer);
  void AddInsertQuery(TORVLexer& Lexer);
  void AddUpdateQuery(TORVLexer& Lexer);
  void AddDeleteQuery(TORVLexer& Lexer);
  void AddTruncateTableQuery(TORVLexer& Lexer);
  void AddCreateTableQuery(TORVLexer& Lexer);
  void AddDropTableQuery(TORVLexer& Lexer);
  void AddAlterTableQuery(TORVLexer& Lexer);
  void AddRenameTableQuery(TORVLexer& Lexer);
  void AddCreateIndex(TORVLexer& Lexer);
  void AddDropIndexQuery(TORVLexer& Lexer);
  void AddStartTransaction(TORVLexer& Lexer);
  void AddCommit(TORVLexer& Lexer);
  void AddRollback(TORVLexer& Lexer);

  TORVDataSet* ORVQuery;
  bool FReadOnly = true;
  bool FRequestLive = false;
  bool FInMemory = false;
  std::int64_t FRowsAffected = 0;
  std::unique_ptr<TORVLexer> FLex;
  std::string FSqlText;
  TORVSQLParams FSQLParams;
  TORVCursor* FCursor = nullptr;
  // At most one: the command being run, or the last one run.
  std::vector<std::unique_ptr<TORVSQLCommand>> Queries;
  // The table consecutive INSERT ... VALUES commands of a run write into.
  std::unique_ptr<query::InsertTargets> FInsertTargets;
  // The last run's statement, when it is a lookup the next run may repeat
  // without parsing or planning (ORVSQLKeptLookup.h).
  std::unique_ptr<query::KeptLookup> FKeptLookup;
  // The ID of the kept lookup that answered the last OpenQuery, 0 after a
  // run in full.
  std::uint64_t FAnsweredBy = 0;
  // The ID of the kept lookup the next OpenQuery tries, 0 without one.
  std::uint64_t KeptLookupID() const;

 private:
  [[noreturn]] void NotSupported(TORVLexer& Lexer, const std::string& What);
  // Keeps a parsed data-changing command; 20260 for tokens after its end.
  void AddWholeCommand(std::unique_ptr<TORVSQLCommand> Command);
};

// The processor the query component makes; the same as its base.
class TORVLocalSQLProcessor : public TORVSQLProcessor {
 public:
  using TORVSQLProcessor::TORVSQLProcessor;
};

// Stores an engine value into a dataset field by the field's type: 30359
// "Value is Null" for no value; a null value clears the field; memo fields
// take the text form of any value, binary BLOB and graphic fields the raw
// bytes of a value that is not text.
void SetORVVariantIntoField(const TORVVariant* Value, TField* Field);
