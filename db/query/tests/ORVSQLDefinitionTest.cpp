// The table and index definition statements through the query component:
// what CREATE TABLE parses, the definitions the table gets, the statements'
// errors, existence (including a table whose existence cannot be read),
// ALTER keeping indexes and rows, the index statements, and the round trip
// through the table's script export.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "db/core/ORVConverts.h"
#include "db/core/ORVExcept.h"
#include "db/query/ORVLexer.h"
#include "db/query/ORVMainQuery.h"
#include "db/query/ORVMainTable.h"
#include "db/query/ORVSQLDefinition.h"
#include "db/storage/ORVLocalEngine.h"
#include "db/query/tests/QueryTestTable.h"
#include "db/query/tests/TableTestFixture.h"
#include "platform/data/Fields.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/Stream.h"
#include "platform/testing/TestSupport.h"

namespace {

using query_test::CodeOf;

std::string ValueText(const TORVVariant& v) {
  return v.IsNull() ? "null" : BftToStr(v.DataType()) + ":" + v.GetDataAsAnsiString();
}

struct DefinitionTest : query_test::TableFixture {
  void Run(const std::string& sql) {
    TORVQuery q;
    q.SetDatabaseName("shop");
    q.SQL().SetText(sql);
    q.ExecSQL();
  }
  int Code(const std::string& sql, std::string* message = nullptr) {
    return CodeOf([&] { Run(sql); }, message);
  }

  // A table's field and index definitions as read back from the file, one
  // line each.
  std::vector<std::string> Describe(const std::string& name) {
    TORVTable t;
    t.SetDatabaseName("shop");
    t.SetTableName(name);
    t.FieldDefs().Update();
    t.IndexDefs().Update();
    std::vector<std::string> lines;
    for (std::int32_t i = 0; i < t.AdvFieldDefs().Count(); ++i) {
      const TORVAdvFieldDef& d = *t.AdvFieldDefs()[i];
      lines.push_back(d.FName + " " + AftToStr(d.FDataType) + "(" + std::to_string(d.FSize) + ")" +
                      (d.FRequired ? " required" : "") + " default=" + ValueText(d.FDefaultValue) +
                      " min=" + ValueText(d.FMinValue) + " max=" + ValueText(d.FMaxValue) + " autoinc=" +
                      std::to_string(d.FAutoincIncrement) + "," + std::to_string(d.FAutoincInitialValue) + "," +
                      std::to_string(d.FAutoincMinValue) + "," + std::to_string(d.FAutoincMaxValue) +
                      (d.FAutoincCycled ? ",cycled" : "") + " blob=" + std::to_string(d.FBLOBBlockSize) + "," +
                      std::to_string(static_cast<int>(d.FBLOBCompressionAlgorithm)) + "," +
                      std::to_string(d.FBLOBCompressionMode));
    }
    for (std::int32_t i = 0; i < t.AdvIndexDefs().Count(); ++i) {
      const TORVAdvIndexDef& x = *t.AdvIndexDefs()[i];
      lines.push_back("index " + x.FName + " (" + x.FFields + ") desc=" + x.FDescFields +
                      " nocase=" + x.FCaseInsFields + " options=" + std::to_string(x.FOptions));
    }
    return lines;
  }
  // The line of Describe that starts with `start`.
  std::string Line(const std::string& table, const std::string& start) {
    for (const std::string& line : Describe(table))
      if (line.rfind(start, 0) == 0) return line;
    return "";
  }
  std::int64_t Count(const std::string& name) {
    TORVTable t;
    t.SetDatabaseName("shop");
    t.SetTableName(name);
    t.Open();
    return t.RecordCount();
  }
  bool Exists(const std::string& name) {
    TORVTable t;
    t.SetDatabaseName("shop");
    t.SetTableName(name);
    return t.Exists();
  }
  void Append(const std::string& name, const std::vector<Variant>& values) {
    TORVTable t;
    t.SetDatabaseName("shop");
    t.SetTableName(name);
    t.Open();
    t.AppendRecord(values);
  }
};

// The statement parsed on its own: CREATE TABLE at its TABLE word.
std::unique_ptr<TORVDDLCreateTable> ParseCreate(TORVLexer& lexer) {
  lexer.GetNextCommand();
  TToken token;
  lexer.GetNextToken(token);
  return std::make_unique<TORVDDLCreateTable>(&lexer, nullptr);
}

TEST_F(DefinitionTest, CreateTableParsesTypesOptionsDefaultsAndIndexNames) {
  TORVSQLParams params;
  TORVLexer lexer(
      "CREATE TABLE IF NOT EXISTS t (id AUTOINC(INTEGER, INCREMENT 2, STARTVALUE 100, MINVALUE 5, NOMAXVALUE, "
      "CYCLED) PRIMARY KEY, name VARCHAR(40) NOT NULL DEFAULT 'say \"hi\"', n INTEGER NULL DEFAULT 5 "
      "MINVALUE -3 MAXVALUE '9', f FLOAT DEFAULT 1.5, d DATE DEFAULT NOW, z INTEGER DEFAULT NULL, "
      "e INTEGER DEFAULT 2 * 3, s AUTOINC(SMALLINT), b BLOB BLOBBLOCKSIZE 512 BLOBCOMPRESSIONALGORITHM zlib "
      "BLOBCOMPRESSIONMODE 5, g GUID UNIQUE, INDEX (n DESC, name NOCASE), UNIQUE INDEX u (f))",
      &params, false);
  auto c = ParseCreate(lexer);
  EXPECT_TRUE(c->FCreateIfNotExists);
  EXPECT_EQ(c->TableName, "t");
  ASSERT_EQ(c->SQLFieldDefs.GetCount(), 10);
  const TSQLFieldDef& id = *c->SQLFieldDefs.GetDef(0);
  EXPECT_EQ(id.FieldType, aftAutoInc);
  EXPECT_EQ(id.AutoincIncrement, 2);
  EXPECT_EQ(id.AutoincLastValue, 100);
  EXPECT_EQ(id.AutoincMinValue, 5);
  EXPECT_EQ(id.AutoincMaxValue, INT64_MAX);
  EXPECT_TRUE(id.AutoincCycled);
  const TSQLFieldDef& name = *c->SQLFieldDefs.GetDef(1);
  EXPECT_EQ(name.FieldType, aftString);
  EXPECT_EQ(name.Length, 40);
  EXPECT_TRUE(name.newRequired && name.Required);
  // The literal's own double quotes are doubled: one literal reads back.
  EXPECT_EQ(name.DefaultValue.GetDataAsAnsiString(), "\"say \"\"hi\"\"\"");
  const TSQLFieldDef& n = *c->SQLFieldDefs.GetDef(2);
  EXPECT_TRUE(n.newRequired && !n.Required);
  EXPECT_EQ(ValueText(n.DefaultValue), BftToStr(bftSignedInt64) + ":5");
  EXPECT_EQ(ValueText(n.MinValue), BftToStr(bftSignedInt64) + ":-3");
  EXPECT_EQ(n.MaxValue.GetDataAsAnsiString(), "9");
  EXPECT_EQ(c->SQLFieldDefs.GetDef(3)->DefaultValue.DataType(), bftDouble);
  EXPECT_EQ(c->SQLFieldDefs.GetDef(3)->DefaultValue.GetDataAsDouble(), 1.5);
  EXPECT_EQ(c->SQLFieldDefs.GetDef(4)->DefaultValue.GetDataAsAnsiString(), "NOW");
  EXPECT_TRUE(c->SQLFieldDefs.GetDef(5)->newDefaultValue);
  EXPECT_TRUE(c->SQLFieldDefs.GetDef(5)->DefaultValue.IsNull());
  EXPECT_EQ(c->SQLFieldDefs.GetDef(6)->DefaultValue.GetDataAsAnsiString(), "6") << "evaluated now";
  EXPECT_EQ(c->SQLFieldDefs.GetDef(7)->FieldType, aftAutoIncSmallint);
  const TSQLFieldDef& b = *c->SQLFieldDefs.GetDef(8);
  EXPECT_EQ(b.BlobBlockSize, 512);
  EXPECT_EQ(b.BlobCompressionAlgorithm, TCompressionAlgorithm::caZLIB);
  EXPECT_EQ(b.BlobCompressionMode, 5);
  EXPECT_EQ(c->SQLFieldDefs.GetDef(9)->FieldType, aftGuid);

  // Executed: the index names, fields and options the table gets.
  Run(lexer.SQL());
  const std::vector<std::string> lines = Describe("t");
  std::vector<std::string> indexes(lines.end() - 4, lines.end());
  EXPECT_EQ(indexes, (std::vector<std::string>{
                         "index C_PK$id (id) desc= nocase= options=1",
                         "index C_Unique$g (g) desc= nocase= options=2",
                         "index i$n$name (n;name) desc=n nocase=name options=0",
                         "index u (f) desc= nocase= options=2",
                     }));
}

// Bad statements: each its code, and nothing made, dropped or emptied.
TEST_F(DefinitionTest, BadStatementsGiveTheirCodesAndChangeNothing) {
  Run("CREATE TABLE k (a INTEGER, b VARCHAR(5))");
  Append("k", {Variant(1), Variant("x")});
  struct Case {
    const char* sql;
    int code;
    const char* text;  // a part of the message, when it matters
  };
  const std::vector<Case> cases = {
      {"CREATE TABLE t (a VARCHAR)", ORVErErrorInFillColumnType, ""},
      {"CREATE TABLE t (a VARCHAR(x))", ORVErDecimalConstantExpected, ""},
      {"CREATE TABLE t (a VARCHAR(5 x))", ORVErSymbolExpectedInFillColumnType, ""},
      {"CREATE TABLE t (a INTEGER) x", ORVErUnexpectedTokenFoundLineInParse, "Unexpected token 'x'"},
      {"CREATE TABLE t (a NUMERIC)", ORVErUnknownFieldTypeLine, "Unknown field type 'NUMERIC'"},
      {"CREATE TABLE t a INTEGER", ORVErParseTableElementListOpenParen, ""},
      {"CREATE TABLE t (5 INTEGER)", ORVErFieldNameExpectedInParseTableElementList, ""},
      {"CREATE TABLE t (a 5)", ORVErFieldTypeExpected, ""},
      {"CREATE TABLE t (a INTEGER 5)", ORVErSymbolExpectedInNextOptionToken, ""},
      {"CREATE TABLE t (a INTEGER NOT 5)", ORVErUnexpectedEndSQLCommandFoundInParseColumnRequared, ""},
      {"CREATE TABLE t (a INTEGER NOT DEFAULT)", ORVErNULLExpected, "found at line 1, column 31 - Native error: 02011"},
      {"INSERT INTO k (a, 5) VALUES (1, 2)", ORVErFieldNameExpectedInParse,
       "found at line 1, column 19 - Native error: 02156"},
      {"CREATE TABLE t (a AUTOINC(FLOAT))", ORVErUnsupportedAutoincDataType, "Unsupported Autoinc DataType (FLOAT)"},
      {"CREATE TABLE t (a AUTOINCSMALLINT(INTEGER))", ORVErUnexpectedTokenFoundLineInFillColumnType, ""},
      {"CREATE TABLE t (a AUTOINC(LASTVALUE 5))", ORVErUnexpectedTokenFoundLineInFillColumnType, ""},
      {"CREATE TABLE t (a AUTOINC(INCREMENT x))", ORVErIntegerExpected, ""},
      {"CREATE TABLE t (a AUTOINC(INCREMENT 99999999999999999999))", ORVErIntegerOutOfRange, ""},
      {"CREATE TABLE t (a INTEGER DEFAULT 1 DEFAULT 2)", ORVErDefaultValueColumnDeclaredTwice, "declared twice"},
      {"CREATE TABLE t (a INTEGER DEFAULT)", ORVErUnexpectedEndSQLCommandFoundInParseDefaultValue,
       "Error parsing parameter ')'"},
      {"CREATE TABLE t (a INTEGER DEFAULT nosuch)", ORVErUnexpectedEndSQLCommandFoundInParseDefaultValue,
       "Error parsing parameter 'nosuch'"},
      {"CREATE TABLE t (a INTEGER MINVALUE)", ORVErUnexpectedEndSQLCommandFoundInParseBound, ""},
      {"CREATE TABLE t (a INTEGER MINVALUE 'x')", ORVErCreatingTableInExecSQL, "Cannot cast"},
      // Nothing turns text into bytes: bytes defaults and bounds fail loudly.
      {"CREATE TABLE t (a BYTES(4) DEFAULT MimeToBin('AAECAw=='))",
       ORVErUnexpectedEndSQLCommandFoundInParseDefaultValue, "Error parsing parameter 'MimeToBin'"},
      {"CREATE TABLE t (a BYTES(4) MAXVALUE 'AA')", ORVErCreatingTableInExecSQL, "Cannot cast"},
      {"CREATE TABLE t (a INTEGER, UNIQUE KEY (a))", ORVErIndexKeywordExpectedAfterUnique, ""},
      {"CREATE TABLE t (a INTEGER, INDEX 5 (a))", ORVErIndexNameExpected, ""},
      {"CREATE TABLE t (a INTEGER, INDEX (5))", ORVErFieldNameExpectedInParseIndexFields, ""},
      {"CREATE TABLE t (a INTEGER, IF EXISTS b INTEGER)", ORVErColumnIfNotExpected, ""},
      {"CREATE TABLE", ORVErBlankSQLCommandInDDLCreateTableParse, ""},
      {"CREATE TABLE IF EXISTS t (a INTEGER)", ORVErCreateTableIfNotExpected, ""},
      {"CREATE TABLE IF NOT t (a INTEGER)", ORVErTokenExpectedInDDLCreateTableParse, ""},
      {"CREATE TABLE k (a INTEGER)", ORVErCannotCreateTableInExecSQL, "Table 'k' already exists"},
      // The definitions reach the table's checks: wrapped with their message.
      {"CREATE TABLE t (a INTEGER, INDEX (nosuch))", ORVErCreatingTableInExecSQL, "Error creating table"},
      {"CREATE TABLE t (a BLOB BLOBCOMPRESSIONALGORITHM ZLIB)", ORVErCreatingTableInExecSQL, "20257"},
      {"DROP TABLE", ORVErBlankSQLCommandInDDLDropTableParse, ""},
      {"DROP TABLE IF k", ORVErTokenExpectedInDDLDropTableParse, ""},
      // Nothing may follow the table: the alias is the last word.
      {"DROP TABLE k x y", ORVErUnexpectedTokenFoundLineInParse, "Unexpected token 'y'"},
      {"DROP TABLE t;", 0, ""},
      {"TRUNCATE", ORVErBlankSQLCommandInDDLTruncateTableParse, ""},
      {"TRUNCATE TABLE k a b", ORVErUnexpectedTokenFoundLineInParse, ""},
      {"TRUNCATE nosuch", ORVErTruncatingTable, "Error truncating table"},
      {"ALTER TABLE", ORVErBlankSQLCommandInDDLAlterTableParse, ""},
      {"ALTER TABLE k", ORVErADDInDDLAlterTableParse, ""},
      {"ALTER TABLE k SELECT", ORVErParseRename, ""},
      {"ALTER TABLE k RENAME a b", ORVErTokenExpectedInDDLAlterTableParse, ""},
      {"ALTER TABLE k DROP a", ORVErFieldNameExpectedInParseColumnList, ""},
      {"ALTER TABLE k DROP (nosuch)", ORVErAlteringTable, "Error altering table"},
      {"ALTER TABLE k MODIFY (nosuch INTEGER)", ORVErAlteringTable, "Field 'nosuch' not found"},
      {"ALTER TABLE k ADD (a INTEGER)", ORVErAlteringTable, "A field with the name 'a' already exists"},
      {"ALTER TABLE nosuch ADD (c INTEGER)", ORVErAlteringTable, ""},
      {"RENAME TABLE k x y", ORVErTokenExpectedInDDLRenameTableParse, ""},
      {"CREATE UNIQUE TABLE", ORVErIndexKeywordExpectedAfterUnique, ""},
      {"CREATE INDEX 5 ON k (a)", ORVErIndexNameExpected, ""},
      {"CREATE INDEX i k (a)", ORVErKeywordExpectedAfterIndexName, ""},
      {"CREATE INDEX i FROM k (a)", ORVErOnKeywordExpected, ""},
      {"CREATE INDEX i ON k a", ORVErErrorInDDLCreateIndexParse, ""},
      {"CREATE INDEX i ON k (a, PASSWORD 5)", ORVErQuotedPasswordExpectedInDDLCreateIndexParse, ""},
      {"DROP INDEX", ORVErDropIndexEndsEarly, ""},
      {"DROP INDEX i", ORVErNotSupported, "Table name expected, but 'i'"},
      {"DROP INDEX k.i. ,", ORVErDropIndexNameExpectedAfterDot, ""},
      {"DROP INDEX k.nosuch", ORVErCannotDeleteIndexNotFound, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    std::string message;
    EXPECT_EQ(Code(c.sql, &message), c.code) << message;
    EXPECT_NE(message.find(c.text), std::string::npos) << message;
    EXPECT_FALSE(Exists("t"));
  }
  EXPECT_EQ(Describe("k").size(), 2u);
  EXPECT_EQ(Count("k"), 1);
}

// The existence rules, TRUNCATE, RENAME and a table whose existence cannot
// be read.
TEST_F(DefinitionTest, ExistenceTruncateAndRename) {
  Run("CREATE TABLE k (a INTEGER PRIMARY KEY)");
  Append("k", {Variant(1)});
  Run("CREATE TABLE IF NOT EXISTS k (b INTEGER)");
  EXPECT_EQ(Count("k"), 1) << "left alone";
  EXPECT_EQ(Describe("k").front().rfind("a ", 0), 0u);
  Run("DROP TABLE nosuch; DROP TABLE IF EXISTS nosuch");
  Run("TRUNCATE k");
  EXPECT_EQ(Count("k"), 0);
  EXPECT_EQ(Describe("k").size(), 2u) << "structure and key kept";
  Append("k", {Variant(2)});
  Run("RENAME TABLE k TO k2; RENAME k2 TO k3; ALTER TABLE k3 RENAME TO k4");
  EXPECT_FALSE(Exists("k"));
  EXPECT_EQ(Count("k4"), 1);
  Run("DROP TABLE IF EXISTS k4");
  EXPECT_FALSE(Exists("k4"));
  // In-memory tables.
  Run("CREATE TABLE MEMORY m (a INTEGER); CREATE INDEX ma ON MEMORY m (a); TRUNCATE MEMORY m");
  EXPECT_EQ(Code("CREATE TABLE MEMORY m (a INTEGER)"), 30247);
  Run("DROP INDEX MEMORY m.ma; DROP TABLE MEMORY m");
  EXPECT_EQ(Code("TRUNCATE MEMORY m"), 30491);

  // A database file that cannot be read: an error, never "absent"; the
  // file is left as it was.
  const std::string bad = dir / "bad.orv";
  const std::string junk(4096, 'j');
  kv58test::WriteFile(bad, junk);
  for (const std::string& sql : {"CREATE TABLE '" + bad + "'.t (a INTEGER)", "DROP TABLE '" + bad + "'.t"}) {
    SCOPED_TRACE(sql);
    const int code = Code(sql);
    EXPECT_TRUE(code == ORVErCreatingTableInExecSQL || code == ORVErDroppingTable) << code;
    EXPECT_EQ(kv58test::ReadFile(bad), junk);
  }
  // A named file that exists works as the query's own database does.
  TORVDatabase other;
  other.SetDatabaseName("other");
  other.SetDatabaseFileName(dir / "other.orv");
  other.SetSilentMode(true);
  other.CreateDatabase();
  const std::string file = "'" + dir / "other.orv" + "'";
  Run("CREATE TABLE " + file + ".x (a INTEGER, b INTEGER); CREATE INDEX bb ON " + file + ".x (b DESC)");
  Run("DROP INDEX " + file + ".x.bb; TRUNCATE " + file + ".x; DROP TABLE " + file + ".x");
  EXPECT_FALSE(Exists("x"));
}

// ALTER TABLE on a keyed table with rows: the key, the other indexes and
// the records stay; MODIFY changes only what it names.
TEST_F(DefinitionTest, AlterKeepsIndexesRowsAndUnwrittenAttributes) {
  Run("CREATE TABLE k (id INTEGER PRIMARY KEY, name VARCHAR(10) NOT NULL DEFAULT 'n', "
      "UNIQUE INDEX byname (name DESC))");
  Append("k", {Variant(1), Variant("a")});
  Append("k", {Variant(2), Variant("b")});
  const std::vector<std::string> keys = {"index C_PK$id (id) desc= nocase= options=1",
                                         "index byname (name) desc=name nocase= options=2"};
  auto indexes = [&] {
    std::vector<std::string> lines;
    for (const std::string& line : Describe("k"))
      if (line.rfind("index ", 0) == 0) lines.push_back(line);
    return lines;
  };

  Run("ALTER TABLE k ADD (IF NOT EXISTS id INTEGER, extra INTEGER DEFAULT 7, INDEX (extra))");
  std::vector<std::string> expected = keys;
  expected.push_back("index i$extra (extra) desc= nocase= options=0");
  EXPECT_EQ(indexes(), expected);
  EXPECT_EQ(Count("k"), 2);
  // The key still holds.
  {
    TORVTable t;
    t.SetDatabaseName("shop");
    t.SetTableName("k");
    t.Open();
    EXPECT_THROW(t.AppendRecord({Variant(1), Variant("c"), Variant(0)}), Exception);
    t.Cancel();
  }

  const std::string before = Line("k", "name ");
  Run("ALTER TABLE k MODIFY (name VARCHAR(80))");
  std::string after = before;
  after.replace(after.find("(10)"), 4, "(80)");
  EXPECT_EQ(Line("k", "name "), after) << "required and default kept";
  EXPECT_EQ(indexes(), expected);

  // A change the table cannot take leaves it as it was: a column an index
  // still names, NOT NULL over rows without a value.
  std::string message;
  EXPECT_EQ(Code("ALTER TABLE k DROP (name)", &message), 30265) << message;
  EXPECT_EQ(Code("ALTER TABLE k ADD (empty INTEGER NOT NULL)", &message), 30265) << message;
  EXPECT_EQ(Line("k", "name "), after);
  EXPECT_EQ(Line("k", "empty "), "");
  EXPECT_EQ(Count("k"), 2);

  Run("ALTER TABLE k RENAME COLUMN extra TO more");
  EXPECT_NE(Line("k", "more "), "");
  Run("ALTER TABLE k ADD (x INTEGER, y INTEGER, z INTEGER)");
  Run("ALTER TABLE k DROP (x, y); ALTER TABLE k DROP COLUMN z");
  EXPECT_EQ(Line("k", "x "), "");
  EXPECT_EQ(Line("k", "z "), "");
  EXPECT_EQ(indexes().size(), 3u);
  TORVTable t;
  t.SetDatabaseName("shop");
  t.SetTableName("k");
  t.SetIndexName("C_PK$id");
  t.Open();
  EXPECT_EQ(t.RecordCount(), 2);
  EXPECT_EQ(t.FieldByName("NAME")->AsString(), "a");
  EXPECT_EQ(t.FieldByName("MORE")->AsInteger(), 7) << "the added column's default filled the rows";
}

TEST_F(DefinitionTest, CreateAndDropIndex) {
  Run("CREATE TABLE k (a INTEGER, b VARCHAR(10))");
  Append("k", {Variant(1), Variant("x")});
  Append("k", {Variant(1), Variant("y")});
  Run("CREATE INDEX ab ON k (a DESC, b NOCASE ASC)");
  EXPECT_EQ(Line("k", "index ab"), "index ab (a;b) desc=a nocase=b options=0");
  Run("CREATE UNIQUE INDEX ub ON k (b CASE)");
  EXPECT_EQ(Line("k", "index ub"), "index ub (b) desc= nocase= options=2");
  Run("DROP INDEX k.ab; DROP INDEX k.ub");
  EXPECT_EQ(Describe("k").size(), 2u);
  EXPECT_EQ(Count("k"), 2);
}

// Made by SQL, exported as a script, dropped, made again by the script:
// the same field and index definitions, defaults with apostrophes and
// double quotes and date bounds included.
TEST_F(DefinitionTest, ScriptExportRoundTrip) {
  Run("CREATE TABLE 'round trip' ("
      "  id AUTOINC PRIMARY KEY,"
      "  s VARCHAR(20) NOT NULL DEFAULT 'it''s \"q\"' MINVALUE 'a''' MAXVALUE 'z\"',"
      "  plain VARCHAR(5) DEFAULT 'x',"
      "  n INTEGER DEFAULT -5 MINVALUE -10 MAXVALUE 99,"
      "  big LARGEINT DEFAULT 9007199254740993,"
      "  f FLOAT DEFAULT 0.25 MINVALUE -1.5 MAXVALUE 2.5e3,"
      "  c CURRENCY DEFAULT 1.25,"
      "  d DATE DEFAULT '2001-02-03' MINVALUE '2000-01-02' MAXVALUE '2099-12-31',"
      "  tm TIME MINVALUE '08:05:09',"
      "  dt DATETIME DEFAULT CURRENT_TIMESTAMP MAXVALUE '2099-12-31 23:59:58',"
      "  today DATE DEFAULT CURRENT_DATE,"
      "  ok BOOLEAN DEFAULT TRUE MINVALUE FALSE,"
      "  w WIDESTRING(8) DEFAULT 'ünï',"
      "  m MEMO,"
      "  b BLOB BLOBBLOCKSIZE 512 BLOBCOMPRESSIONALGORITHM zlib BLOBCOMPRESSIONMODE 5,"
      "  bytes BYTES(4),"
      "  g GUID,"
      "  UNIQUE INDEX 'by s' (s DESC, plain NOCASE),"
      "  INDEX (d))");
  const std::vector<std::string> made = Describe("round trip");
  ASSERT_EQ(made.size(), 20u);

  TORVTable t;
  t.SetDatabaseName("shop");
  t.SetTableName("round trip");
  t.ExportToSqlOptions().BlobSettings = true;
  const std::string script = rtl::Utf16ToUtf8(t.ExportToSQL());
  Run("DROP TABLE 'round trip'");
  EXPECT_FALSE(Exists("round trip"));
  Run(script);
  const std::vector<std::string> again = Describe("round trip");
  EXPECT_EQ(again, made) << script;
  EXPECT_EQ(Line("round trip", "b BLOB"),
            "b BLOB(0) default=null min=null max=null autoinc=1,0,0,9223372036854775807 blob=512,1,5");

  // The defaults still give their values to a new record.
  t.Open();
  t.Append();
  t.Post();
  EXPECT_EQ(t.FieldByName("S")->AsString(), "it's \"q\"");
  EXPECT_EQ(t.FieldByName("PLAIN")->AsString(), "x");
  EXPECT_EQ(t.FieldByName("N")->AsInteger(), -5);
  t.Close();
}
}  // namespace

namespace {

// A database opened read-only refuses a change of a table's structure at
// once, naming the read-only database, before anything is written: the file
// stays as it was and the next statement finds it whole.
TEST_F(DefinitionTest, StructureChangesInAReadOnlyDatabaseAreRefusedAtOnce) {
  Run("CREATE TABLE T (A INTEGER, B INTEGER); CREATE INDEX I ON T (A); INSERT INTO T VALUES (1, 2)");
  db->Close();
  const std::string before = kv58test::ReadFile(dir / "shop.orv");
  db->SetReadOnly(true);
  db->Open();
  for (const char* sql : {"ALTER TABLE T ADD (C INTEGER)", "ALTER TABLE T MODIFY (A LARGEINT)",
                          "ALTER TABLE T DROP (B)", "ALTER TABLE T RENAME COLUMN B TO C", "RENAME TABLE T TO V",
                          "CREATE TABLE U (A INTEGER)", "DROP TABLE T", "TRUNCATE TABLE T",
                          "CREATE INDEX J ON T (B)", "DROP INDEX T.I"}) {
    SCOPED_TRACE(sql);
    std::string message;
    EXPECT_NE(Code(sql, &message), 0);
    EXPECT_NE(message.find("Cannot change table"), std::string::npos) << message;
    EXPECT_NE(message.find("database 'shop' is opened read-only - Native error: 30510"), std::string::npos)
        << message;
  }
  auto q = std::make_unique<TORVQuery>();
  q->SetDatabaseName("shop");
  q->SQL().SetText("SELECT A, B FROM T");
  q->Open();
  EXPECT_EQ(q->FieldCount(), 2);
  EXPECT_EQ(q->Fields()[0]->AsString(), "1");
  q.reset();
  db->Close();
  EXPECT_TRUE(kv58test::ReadFile(dir / "shop.orv") == before);
}

}  // namespace

namespace {

// Rows are refused in a read-only database as a structure is: at once,
// whatever the statement's form, with the engine's code naming the table
// and the database, and the file as it was.
TEST_F(DefinitionTest, RowChangesInAReadOnlyDatabaseAreRefusedAtOnce) {
  Run("CREATE TABLE T (A INTEGER, B INTEGER); CREATE INDEX I ON T (A); INSERT INTO T VALUES (1, 2)");
  db->Close();
  const std::string before = kv58test::ReadFile(dir / "shop.orv");
  db->SetReadOnly(true);
  db->Open();
  auto refused = [&](const std::string& what, const std::string& table, const std::function<void()>& change) {
    SCOPED_TRACE(what);
    std::string message;
    EXPECT_EQ(CodeOf(change, &message), ORVErTableChangeInReadOnlyDatabase) << message;
    EXPECT_NE(message.find("Cannot change table '" + table + "': database 'shop' is opened read-only"),
              std::string::npos)
        << message;
  };
  for (const char* sql :
       {"INSERT INTO T VALUES (3, 4)", "INSERT INTO T (A, B) VALUES (3, 4), (5, 6)", "INSERT INTO T SELECT A, B FROM T",
        "UPDATE T SET B = 5", "UPDATE T SET B = 5 WHERE A = 1", "DELETE FROM T", "DELETE FROM T WHERE A = 1"})
    refused(sql, "T", [&] { Run(sql); });
  for (const char* sql : {"SELECT A, B INTO U FROM T", "SELECT A, COUNT(*) AS N INTO U FROM T GROUP BY A"})
    refused(sql, "U", [&] { Run(sql); });
  // A prepared statement, run twice with its parameters.
  for (const char* sql : {"INSERT INTO T VALUES (:A, :B)", "UPDATE T SET B = :B WHERE A = :A",
                          "DELETE FROM T WHERE A = :A OR B = :B"}) {
    TORVQuery q;
    q.SetDatabaseName("shop");
    q.SQL().SetText(sql);
    q.Prepare();
    for (int run = 0; run < 2; ++run) {
      q.ParamByName("A").SetValue(Variant(1));
      q.ParamByName("B").SetValue(Variant(2));
      refused(sql, "T", [&] { q.ExecSQL(); });
    }
  }
  // Reading still works, and so does a result kept in memory.
  Run("SELECT A, B INTO MEMORY M FROM T");
  TORVTable m;
  m.SetDatabaseName("MEMORY");
  m.SetTableName("M");
  m.Open();
  EXPECT_EQ(m.RecordCount(), 1);
  m.Close();

  // The table dataset takes the database's read-only state and refuses
  // each change before the file sees it.
  TORVTable t;
  t.SetDatabaseName("shop");
  t.SetTableName("T");
  t.Open();
  EXPECT_TRUE(t.ReadOnly());
  EXPECT_THROW(t.Insert(), EDatabaseError);
  EXPECT_THROW(t.Append(), EDatabaseError);
  EXPECT_THROW(t.Edit(), EDatabaseError);
  EXPECT_EQ(CodeOf([&] { t.Delete(); }), ORVErDatasetReadOnlyModeInInternalDelete);
  EXPECT_EQ(t.RecordCount(), 1);
  // Below the dataset, the engine refuses to commit to the file before a
  // journal is written, which the file could not roll back: the database
  // stays readable.
  t.First();
  auto* cursor = dynamic_cast<TORVLocalCursor*>(t.Handle());
  ASSERT_NE(cursor, nullptr);
  const TORVPageItemID id = cursor->CurrentRecordID;
  std::string message;
  EXPECT_EQ(CodeOf([&] { cursor->DeleteRecordByID(id); }, &message), ORVErCommitToReadOnlyDatabase) << message;
  t.Close();
  t.Open();
  EXPECT_EQ(t.RecordCount(), 1);
  t.Close();
  db->Close();
  EXPECT_TRUE(kv58test::ReadFile(dir / "shop.orv") == before);
  // Nor was a journal left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

}  // namespace

namespace {

// Another database file that a statement names, read-only by its file's
// permissions (that file not open when the statement starts), refuses
// each change at once with the read-only error naming the file, as the
// query's own database opened read-only does; a definition statement
// wraps it in its own error. Nothing is written and no journal is left.
TEST_F(DefinitionTest, ChangesToAnotherFileReadOnlyByItsPermissionsAreRefusedAtOnce) {
  Run("CREATE TABLE T (A INTEGER, B INTEGER); INSERT INTO T VALUES (1, 2); INSERT INTO T VALUES (1, 3)");
  const std::string other = dir / "other.orv";
  {
    TORVDatabase o;
    o.SetDatabaseName("other");
    o.SetDatabaseFileName(other);
    o.SetSilentMode(true);
    o.CreateDatabase();
  }
  const std::string file = "\"" + other + "\".";
  Run("SELECT A, B INTO " + file + "T FROM T; CREATE INDEX I ON " + file + "T (A)");
  std::filesystem::permissions(other, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  const std::string before = kv58test::ReadFile(other);
  const auto files = [&] { return std::distance(std::filesystem::directory_iterator(dir.Path()), {}); };
  const auto filesBefore = files();

  struct Case {
    std::string sql, table;
    int code;
  };
  const std::vector<Case> cases = {
      // Copied from a bare table, and written as the grouping's result.
      {"SELECT A, B INTO " + file + "U FROM T", "U", ORVErTableChangeInReadOnlyDatabase},
      {"SELECT A, B INTO " + file + "T FROM T", "T", ORVErTableChangeInReadOnlyDatabase},
      {"SELECT A, COUNT(*) AS N INTO " + file + "U FROM T GROUP BY A", "U", ORVErTableChangeInReadOnlyDatabase},
      {"INSERT INTO " + file + "T VALUES (3, 4)", "T", ORVErTableChangeInReadOnlyDatabase},
      {"UPDATE " + file + "T SET B = 5", "T", ORVErTableChangeInReadOnlyDatabase},
      {"DELETE FROM " + file + "T", "T", ORVErTableChangeInReadOnlyDatabase},
      {"CREATE TABLE " + file + "V (A INTEGER)", "V", ORVErCreatingTableInExecSQL},
      {"ALTER TABLE " + file + "T ADD (C INTEGER)", "T", ORVErAlteringTable},
      {"DROP TABLE " + file + "T", "T", ORVErDroppingTable},
      {"CREATE INDEX J ON " + file + "T (B)", "T", ORVErTableChangeInReadOnlyDatabase},
      {"DROP INDEX " + file + "T.I", "T", ORVErTableChangeInReadOnlyDatabase},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    // Prepared and run twice: the first run opens the file.
    TORVQuery q;
    q.SetDatabaseName("shop");
    q.SQL().SetText(c.sql);
    for (int run = 0; run < 2; ++run) {
      std::string message;
      EXPECT_EQ(CodeOf([&] { q.ExecSQL(); }, &message), c.code) << message;
      EXPECT_NE(message.find("Cannot change table '" + c.table + "': database '" + other + "' is opened read-only"),
                std::string::npos)
          << message;
    }
  }
  EXPECT_TRUE(kv58test::ReadFile(other) == before);
  EXPECT_EQ(files(), filesBefore);
}

}  // namespace
