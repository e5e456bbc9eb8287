// The table and index definition statements of the SQL processor:
// CREATE TABLE [IF NOT EXISTS], ALTER TABLE (ADD, DROP, MODIFY, RENAME
// [COLUMN] ... TO, RENAME TO), DROP TABLE [IF EXISTS], TRUNCATE [TABLE],
// RENAME [TABLE] ... TO, CREATE [UNIQUE] INDEX and DROP INDEX.
//
// None of them touches storage itself: each builds a table component for
// the named table (on the query's database, or on a private database
// component over a named file), fills its advanced field and index
// definitions from what was parsed and calls the component's operation
// (CreateTable, RestructureTable, DeleteTable, EmptyTable, RenameTable,
// RenameField, AddIndex, DeleteIndex).
//
// Column grammar (CREATE TABLE, ALTER TABLE ADD and MODIFY):
//   [IF NOT EXISTS] name type [(length)] [autoinc options] {option}
//   options: NOT NULL | NULL | DEFAULT value | MINVALUE v | NOMINVALUE |
//            MAXVALUE v | NOMAXVALUE | PRIMARY [KEY] | UNIQUE |
//            BLOBBLOCKSIZE n | BLOBCOMPRESSIONMODE n |
//            BLOBCOMPRESSIONALGORITHM name; any other word is skipped.
//   table constraints: PRIMARY [KEY] [name] (fields) |
//            [UNIQUE] INDEX [name] (fields); a field may be followed by
//            ASC, DESC, CASE, NOCASE.
// Unnamed indexes are called C_PK$<fields>, C_Unique$<fields> or
// i$<fields> (each field after a "$").
//
// DEFAULT: NOW, CURRENT_TIMESTAMP, CURRENT_TIME, CURRENT_DATE and SYSDATE
// (bare or quoted) are stored as that word; a string literal is stored as
// an expression text: the literal in double quotes, inner double quotes
// doubled, so it always reads back as one literal; NULL gives no default;
// an integer or float literal its number; any other expression is
// evaluated now and its value stored as text. MINVALUE and MAXVALUE take an
// integer, a float, a quoted text (a date in ISO form for date columns) or
// TRUE / FALSE, converted to the column's type, so the bounds the script
// export writes read back as they were.
//
// Only the attributes written are changed by MODIFY; ALTER TABLE ADD and
// MODIFY keep the table's existing indexes and add the parsed ones.
//
// Ownership: a statement owns its parsed definitions; the table and
// database components it makes live only while it runs and are freed on
// every path. Threads: the query's. Failure: parse errors raise
// EORVException with the codes named in the parsers (2011 reads "02011" in
// the message); execution errors of CREATE, DROP, TRUNCATE and ALTER are
// wrapped into 30248, 30250, 30491 and 30265 with the inner message (30247
// for a table that exists already stands on its own); a table whose
// existence cannot be read (locked, damaged) is an error, never "absent".
// CREATE INDEX and DROP INDEX let the table component's errors through.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/core/ORVTypes.h"
#include "db/core/ORVVariant.h"
#include "db/query/ORVMainDefs.h"
#include "db/query/ORVSQLProcessor.h"

class TORVAdvFieldDef;
class TORVDatabase;
class TORVTable;

// One field of a parsed index.
struct TORVIndexField {
  std::string FieldName;
  bool desc = false;
  bool nocase = false;
};

// One parsed column: every attribute has a flag saying whether it was
// written, so MODIFY changes only those.
class TSQLFieldDef {
 public:
  std::string FieldName;
  bool CreateIfNotExists = false;
  bool newFieldType = false;
  TORVAdvancedFieldType FieldType = aftUnknown;
  bool newLength = false;
  std::int32_t Length = 0;
  bool newRequired = false;
  bool Required = false;
  bool newAutoincIncrement = false;
  std::int64_t AutoincIncrement = 1;
  bool newAutoincLastValue = false;
  std::int64_t AutoincLastValue = 0;
  bool newAutoincMinValue = false;
  std::int64_t AutoincMinValue = 0;
  bool newAutoincMaxValue = false;
  std::int64_t AutoincMaxValue = INT64_MAX;
  bool newAutoincCycled = false;
  bool AutoincCycled = false;
  bool newBlobBlockSize = false;
  std::int32_t BlobBlockSize = 0;
  bool newBlobCompressionAlgorithm = false;
  TCompressionAlgorithm BlobCompressionAlgorithm = TCompressionAlgorithm::caNone;
  bool newBlobCompressionMode = false;
  std::uint8_t BlobCompressionMode = 0;
  bool newDefaultValue = false;
  TORVVariant DefaultValue;
  bool newMinValue = false;
  TORVVariant MinValue;
  bool newMaxValue = false;
  TORVVariant MaxValue;
  // Not set by the parser: column keys go to the statement's indexes.
  bool newPrimaryKey = false;
  bool PrimaryKey = false;
  bool newUnique = false;
  bool Unique = false;
};

class TSQLFieldDefs {
 public:
  TSQLFieldDef* AddCreated();
  std::int32_t GetCount() const { return static_cast<std::int32_t>(List.size()); }
  TSQLFieldDef* GetDef(std::int32_t Index) const { return List.at(static_cast<std::size_t>(Index)).get(); }

  std::vector<std::unique_ptr<TSQLFieldDef>> List;
};

// The base of CREATE, DROP, TRUNCATE, ALTER and RENAME TABLE: the table's
// name clause, the column grammar and the making of the table component.
class TORVDDLTableManipulation : public TORVSQLCommand {
 public:
  // A parsed index (the storage engine has a class of this name too).
  struct TORVIndex {
    std::string IndexName;  // empty when none was written
    bool Unique = false;
    bool Primary = false;
    std::vector<TORVIndexField> IndexFields;
  };

  TORVDDLTableManipulation(TORVLexer* Lexer, TORVDataSet* Query) : TORVSQLCommand(Lexer, Query) {}

  // The end check: any token after the current one's place raises 30246.
  // `Parse` of CREATE runs it on the closing ")" of the column list, of
  // DROP and TRUNCATE on the first token after the table's name clause.
  void Parse() override;

  // "(" element {, element} ")": columns and table constraints (30226,
  // 30227); ends on the closing ")".
  void ParseTableElementList();
  // The type at the current token (30232, 30233, 30235, 30236) and the
  // auto-increment options (30290, 30294, 30295); ends after them.
  void FillColumnType(TSQLFieldDef& Def);
  // NOT NULL or NULL at the current token (30237, 2011).
  void ParseColumnRequared(TSQLFieldDef& Def);
  void ParseDefaultValue(TSQLFieldDef& Def);
  void ParseMinValue(TSQLFieldDef& Def);
  void ParseMaxValue(TSQLFieldDef& Def);
  void ParseFieldPrimaryKey(const TSQLFieldDef& Def);
  void ParseFieldUnique(const TSQLFieldDef& Def);
  void ParsePrimaryKey();
  // [UNIQUE] INDEX [name] (fields) (30267, 30268, 30269).
  void ParseIndex();
  // "(" field {, field} ")" (30274, 30333); ends after the ")".
  void ParseIndexFields(TORVIndex& Index);
  void ParseIndexField(TORVIndex& Index);
  // The next token as a 64-bit integer (30292, 30291).
  std::int64_t ParseInteger();

  // The table component of the statement's table (see CreateDbAndTable-
  // Components), with one advanced field definition per parsed column when
  // FillAdvFieldDefs.
  void CreateInternalORVTable(TORVDataSet* Query, std::unique_ptr<TORVTable>& Table,
                              std::unique_ptr<TORVDatabase>& Db, bool FillAdvFieldDefs);
  // Copies the written attributes as they were parsed; the table's create
  // (or restructure) converts bounds and a default to the column's type
  // later (AutoCorrectAdvFieldDefs, ORVMainStructure.h).
  void FillAdvFieldDef(TORVAdvFieldDef& AdvFieldDef, const TSQLFieldDef& SQLFieldDef);
  // Appends the parsed indexes to the table's advanced and restructure
  // index definitions; the existing ones stay.
  void AddIndexes(TORVTable& Table);

  std::string Password;
  std::string DatabaseName;
  std::string TableName;
  std::string TableAlias;
  bool InMemory = false;
  TSQLFieldDefs SQLFieldDefs;
  std::vector<TORVIndex> Indexes;

 protected:
  // The bound of MINVALUE or MAXVALUE after the keyword (30300).
  void ParseBound(TORVVariant& Bound);
  // Whether the current token is the word (a keyword or a plain name,
  // never a quoted one), compared ignoring ASCII case.
  bool IsWord(const char* Word) const;
  // Advances and requires a name, keyword, ")" or "," (30229).
  void NextOptionToken();
};

class TORVDDLCreateTable : public TORVDDLTableManipulation {
 public:
  // Parses at TABLE.
  TORVDDLCreateTable(TORVLexer* Lexer, TORVDataSet* Query);
  void Parse() override;
  void ExecSQL(TORVDataSet* Query, bool IsRoot, bool RequestLive, bool& ReadOnly, TORVAO* ParentQueryAO,
               TORVCursor* ParentCursor) override;
  bool FCreateIfNotExists = false;
};

class TORVDDLDropTable : public TORVDDLTableManipulation {
 public:
  // Parses at TABLE.
  TORVDDLDropTable(TORVLexer* Lexer, TORVDataSet* Query);
  void Parse() override;
  void ExecSQL(TORVDataSet* Query, bool IsRoot, bool RequestLive, bool& ReadOnly, TORVAO* ParentQueryAO,
               TORVCursor* ParentCursor) override;
};

class TORVDDLTruncateTable : public TORVDDLTableManipulation {
 public:
  // Parses at TRUNCATE.
  TORVDDLTruncateTable(TORVLexer* Lexer, TORVDataSet* Query);
  void Parse() override;
  void ExecSQL(TORVDataSet* Query, bool IsRoot, bool RequestLive, bool& ReadOnly, TORVAO* ParentQueryAO,
               TORVCursor* ParentCursor) override;
};

enum TAlterType { atAdd, atDrop, atModify, atRenameColumn, atRenameTable };

class TORVDDLAlterTable : public TORVDDLTableManipulation {
 public:
  // Parses at TABLE.
  TORVDDLAlterTable(TORVLexer* Lexer, TORVDataSet* Query);
  void Parse() override;
  void ExecSQL(TORVDataSet* Query, bool IsRoot, bool RequestLive, bool& ReadOnly, TORVAO* ParentQueryAO,
               TORVCursor* ParentCursor) override;

  TAlterType AlterType = atAdd;
  // Never set by the parser: no statement changes a table's password.
  std::string NewPassword;
  bool NewEncrypted = false;
  std::unique_ptr<TStringList> DropColumnNamesList;
  std::unique_ptr<TStringList> RenameColumnOldNamesList;
  std::unique_ptr<TStringList> RenameColumnNewNamesList;
  std::string NewTableName;

 protected:
  // For RENAME TABLE, which parses itself.
  struct NoParse {};
  TORVDDLAlterTable(TORVLexer* Lexer, TORVDataSet* Query, NoParse);

 private:
  void Alter(TORVTable& Table);
};

// RENAME [TABLE] table TO new-name: ALTER's RENAME TO.
class TORVDDLRenameTable : public TORVDDLAlterTable {
 public:
  // Parses at the table name.
  TORVDDLRenameTable(TORVLexer* Lexer, TORVDataSet* Query);
  void Parse() override;
};

class TORVDDLCreateIndex : public TORVSQLCommand {
 public:
  // Parses at UNIQUE or INDEX.
  TORVDDLCreateIndex(TORVLexer* Lexer, TORVDataSet* Query);
  void Parse() override;
  void ExecSQL(TORVDataSet* Query, bool IsRoot, bool RequestLive, bool& ReadOnly, TORVAO* ParentQueryAO,
               TORVCursor* ParentCursor) override;

  bool Unique = false;
  std::string IndexName;
  std::string DatabaseFileName;
  std::string TableName;
  std::string TableAlias;
  std::string Password;
  bool InMemory = false;
  std::vector<TORVIndexField> ORVIndexFields;
};

class TORVDDLDropIndex : public TORVSQLCommand {
 public:
  // Parses at INDEX.
  TORVDDLDropIndex(TORVLexer* Lexer, TORVDataSet* Query);
  void Parse() override;
  void ExecSQL(TORVDataSet* Query, bool IsRoot, bool RequestLive, bool& ReadOnly, TORVAO* ParentQueryAO,
               TORVCursor* ParentCursor) override;

  std::string IndexName;
  std::string DatabaseFileName;
  std::string TableName;
  std::string TableAlias;
  std::string Password;
  bool InMemory = false;
};
