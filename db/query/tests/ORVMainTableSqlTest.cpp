// The script export of a table: the layout byte for byte, names that need
// quotes, every value form against Python (base64, strftime), definitions
// with quotes and date bounds, the options and a file that cannot be
// written.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/core/ORVExcept.h"
#include "db/query/ORVMain.h"
#include "db/query/ORVMainTable.h"
#include "platform/data/Fields.h"
#include "platform/os/FileIO.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/Stream.h"
#include "db/query/tests/TableTestFixture.h"
#include "platform/testing/TestSupport.h"

namespace {

// Exports small tables as SQL scripts and compares the text with literals or with what a Python
// program prints for the same values. The usual path is to fill the advanced definitions, call
// CreateTable, append rows while the table is open, close it and then export, because an open
// table is refused. An options object decides what the script contains, and after each change it
// has to be handed to the table again. Script gathers the export in a memory stream, so line ends
// and UTF-8 bytes count in the comparison.
struct ExportToSqlTest : query_test::TableFixture {
  static std::string Script(TORVTable& t) {
    TStringStream stream;
    t.ExportToSQL(stream);
    return stream.DataString();
  }
};

// Leaves the table created, empty and closed, which is the state an export needs. The columns give
// one NOT NULL line and one sized type, and the primary index gives the line after the columns.
TORVTable& Example(ExportToSqlTest& test) {
  TORVTable& t = test.Table("T");
  t.AdvFieldDefs().Add("ID", aftInteger, 0, true);
  t.AdvFieldDefs().Add("NAME", aftString, 20);
  t.AdvIndexDefs().Add("PK", "ID", ixPrimary);
  t.CreateTable();
  return t;
}

TEST_F(ExportToSqlTest, ExampleByteForByteAndTheOptions) {
  TORVTable& t = Example(*this);
  // The comma after the last column is followed by a blank, the commas between columns are not.
  // The literals of the other tests keep the same difference.
  const std::string structure =
      "DROP TABLE T;\r\n"
      "CREATE TABLE T (\r\n"
      "  ID INTEGER NOT NULL,\r\n"
      "  NAME VARCHAR(20), \r\n"
      "  PRIMARY KEY PK (ID)\r\n"
      ");\r\n";
  // With untouched options the script has DROP and CREATE but no rows. The extra line end closes
  // the whole script, so it is added at each comparison and is not part of structure.
  EXPECT_EQ(Script(t), structure + "\r\n");
  EXPECT_FALSE(t.Active());
  EXPECT_EQ(t.ExportToSQL(), rtl::Utf8ToUtf16(structure + "\r\n"));

  t.Open();
  // One value needs its quote doubled and one is null, so both forms turn up in the INSERT lines.
  t.AppendRecord({Variant(1), Variant("it's")});
  t.AppendRecord({Variant(2), Variant()});
  // An open table is refused and nothing is written.
  TStringStream untouched;
  EXPECT_NE(kv58test::ErrorOf([&] { t.ExportToSQL(untouched); }).find("open dataset"), std::string::npos);
  EXPECT_EQ(untouched.Size(), 0);
  t.Close();

  const std::string inserts = "INSERT INTO T values (1, 'it''s');\r\nINSERT INTO T values (2, NULL);\r\n";
  TORVExportToSqlOptions options;
  options.Data = true;
  t.SetExportToSqlOptions(options);
  EXPECT_EQ(Script(t), structure + inserts + "\r\n");
  // AddDropTable is still on here, yet no DROP is expected: it counts only together with
  // Structure.
  options.Structure = false;
  t.SetExportToSqlOptions(options);
  EXPECT_EQ(Script(t), inserts + "\r\n") << "Data without Structure";
  options.Structure = true;
  options.AddDropTable = false;
  options.FieldNamesInInserts = true;
  t.SetExportToSqlOptions(options);
  // The substring starts at CREATE and so leaves out the DROP line, which is now switched off.
  EXPECT_EQ(Script(t), structure.substr(structure.find("CREATE")) +
                           "INSERT INTO T (ID, NAME) values (1, 'it''s');\r\n"
                           "INSERT INTO T (ID, NAME) values (2, NULL);\r\n\r\n");

  // A stream keeps what was in it before; Assign takes options only.
  TStringStream stream("-- head\r\n");
  // Moves the position behind the head, so that the export has to append to it.
  stream.Seek(0, soEnd);
  t.ExportToSQL(stream);
  // With 0 as its last argument rfind can match only at the start of the text. The options set
  // above still hold, so CREATE follows the head directly.
  EXPECT_EQ(stream.DataString().rfind("-- head\r\nCREATE TABLE T", 0), 0u);
  EXPECT_THROW(t.ExportToSqlOptions().Assign(&t), EConvertError);
  EXPECT_THROW(t.ExportToSqlOptions().Assign(nullptr), EConvertError);
}

TEST_F(ExportToSqlTest, NamesThatAreNotPlainIdentifiersAreQuoted) {
  TORVTable& t = Table("Table-mp3s");
  // Left is the name, right its form in the script. Letters outside ASCII count as plain; a blank,
  // punctuation, a keyword or a leading digit calls for quotes, and a quote inside is doubled.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"plain_Name1", "plain_Name1"}, {"Größe", "Größe"},   {"it's", "'it''s'"},   {"semi;colon", "'semi;colon'"},
      {"with blank", "'with blank'"}, {"a-b", "'a-b'"},     {"select", "'select'"}, {"1st", "'1st'"},
  };
  for (const auto& [name, written] : names) t.AdvFieldDefs().Add(name, aftInteger);
  // The last two arguments name the descending and the case-insensitive fields, so DESC and NOCASE
  // must each land on their own column.
  t.AdvIndexDefs().Add("idx one", "it's;with blank", 0, false, "with blank", "it's");
  t.CreateTable();
  t.Open();
  t.AppendRecord({Variant(1), Variant(2), Variant(3), Variant(4), Variant(5), Variant(6), Variant(7), Variant(8)});
  t.Close();
  TORVExportToSqlOptions options;
  options.Data = true;
  options.FieldNamesInInserts = true;
  t.SetExportToSqlOptions(options);
  const std::string script = Script(t);

  std::string fields, columns;
  // The separator goes in front of every entry but the first, so the list ends without a comma and
  // the literal below supplies the one before the index.
  for (const auto& [name, written] : names) {
    fields += (fields.empty() ? "  " : ",\r\n  ") + written + " INTEGER";
    columns += (columns.empty() ? "" : ", ") + written;
  }
  EXPECT_EQ(script, "DROP TABLE 'Table-mp3s';\r\nCREATE TABLE 'Table-mp3s' (\r\n" + fields +
                        ", \r\n  INDEX 'idx one' ('it''s' NOCASE, 'with blank' DESC)\r\n);\r\n"
                        "INSERT INTO 'Table-mp3s' (" + columns + ") values (1, 2, 3, 4, 5, 6, 7, 8);\r\n\r\n");
}

// Every value form, and NULL in every type, against Python's base64 and
// strftime. Numbers keep "." under a locale with decimal commas; a wide
// memo gives its stored bytes (the field layer keeps its text as UTF-8).
TEST_F(ExportToSqlTest, ValuesOfEveryTypeAgainstPython) {
  TORVTable& t = Table("V");
  // The order of the columns fixes the order of the values in the script, so a column added here
  // needs its entry at the same place in the Python row.
  struct Column {
    const char* name;
    TORVAdvancedFieldType type;
    int size;
  };
  const std::vector<Column> columns = {
      {"S", aftString, 10},  {"WS", aftWideString, 10}, {"I", aftInteger, 0},      {"L", aftLargeint, 0},
      {"F", aftDouble, 0},   {"C", aftCurrency, 0},     {"B", aftBoolean, 0},      {"D", aftDate, 0},
      {"T", aftTime, 0},     {"DT", aftDateTime, 0},    {"TS", aftTimeStamp, 0},   {"M", aftMemo, 0},
      {"WM", aftWideMemo, 0}, {"BL", aftBlob, 0},       {"GR", aftGraphic, 0},     {"BY", aftBytes, 4},
      {"VB", aftVarBytes, 8}, {"G", aftGuid, 0},        {"AI", aftAutoInc, 0}};
  for (const Column& c : columns) t.AdvFieldDefs().Add(c.name, c.type, c.size);
  t.CreateTable();
  t.Open();
  const TDateTime date = EncodeDate(2024, 1, 31);
  const TDateTime time = EncodeTime(8, 5, 9, 0);
  // 1705 lies before day zero of TDateTime, 30 December 1899, so the day number is negative while
  // the time of day still counts forward. The 999 milliseconds must be cut, not rounded: 23:59:58
  // is expected.
  const TDateTime stamp = ComposeDateTime(EncodeDate(1705, 3, 4), EncodeTime(23, 59, 58, 999));
  // The length is passed because the data starts with a zero byte, where a C string would end: 4
  // bytes and the 7 of " binary" make 11.
  const std::string blob("\0\x01\xfe\xff binary", 11);
  t.Append();
  t.FieldByName("S")->SetAsString("a'b");
  t.FieldByName("WS")->SetAsWideString(u"w\u00e9'");
  t.FieldByName("I")->SetAsInteger(-7);
  // This is 2^53 + 1, which a double cannot hold; a detour through floating point would print
  // another number.
  t.FieldByName("L")->SetAsLargeInt(9007199254740993LL);
  t.FieldByName("F")->SetAsFloat(1.5);
  t.FieldByName("C")->SetAsFloat(-2.25);
  t.FieldByName("B")->SetAsBoolean(true);
  t.FieldByName("D")->SetAsDateTime(date);
  t.FieldByName("T")->SetAsDateTime(time);
  t.FieldByName("DT")->SetAsDateTime(stamp);
  t.FieldByName("TS")->SetAsDateTime(date + time);
  t.FieldByName("M")->SetAsString("line\r\nit's");
  // The expected bytes are UTF-16 with the low byte first: AC 20, in base64 rCA=.
  t.FieldByName("WM")->SetAsWideString(u"\u20ac");
  t.FieldByName("BL")->SetAsString(blob);
  t.FieldByName("GR")->SetAsString("g");
  t.FieldByName("BY")->SetAsBytes({0, 1, 0xfe, 0xff});
  // The zero at the end belongs to the value, so two bytes are encoded, neither cut at the zero
  // nor filled up to the column's 8.
  t.FieldByName("VB")->SetAsBytes({'v', 0});
  t.FieldByName("G")->SetAsString("{00000000-0000-0000-0000-000000000001}");
  t.Post();
  // Posted without a value, this record gives NULL everywhere except in the auto-increment column,
  // which counts on to 2.
  t.Append();
  t.Post();
  t.Close();
  TORVExportToSqlOptions options;
  options.Structure = false;
  options.Data = true;
  t.SetExportToSqlOptions(options);
  TFormatSettings commas = FixedFormatSettings();
  // A number written with this separator would come out as 1,5, which reads as two values in an
  // INSERT list.
  commas.DecimalSeparator = ',';
  commas.ThousandSeparator = '.';
  rtl::ScopedFormatSettings scoped(commas);
  const std::string script = Script(t);
  EXPECT_EQ(FormatSettings.DecimalSeparator, ',') << "no process-wide setting changes";

  // The raw string leaves escapes such as \r\n for Python to read, and the result is written as
  // encoded bytes, so Python's output encoding has no say in it.
  const std::string expected = kv58test::Python(R"py(
import base64, datetime, sys
b = lambda data: "MimeToBin('" + base64.b64encode(data).decode() + "')"
d = datetime.datetime
row = ["'a''b'", "'w\u00e9'''", "-7", "9007199254740993", "1.5", "-2.25", "True",
       d(2024, 1, 31).strftime("'%Y-%m-%d'"), d(2024, 1, 31, 8, 5, 9).strftime("ToDate('%H:%M:%S','HH24:NN:SS')"),
       d(1705, 3, 4, 23, 59, 58).strftime("'%Y-%m-%d %H:%M:%S'"), d(2024, 1, 31, 8, 5, 9).strftime("'%Y-%m-%d %H:%M:%S'"),
       "'line\r\nit''s'", b("\u20ac".encode("utf-16-le")), b(b"\0\x01\xfe\xff binary"), b(b"g"),
       b(b"\0\x01\xfe\xff"), b(b"v\0"), "'{00000000-0000-0000-0000-000000000001}'", "1"]
out = "INSERT INTO V values (" + ", ".join(row) + ");\r\n"
out += "INSERT INTO V values (" + ", ".join(["NULL"] * (len(row) - 1) + ["2"]) + ");\r\n\r\n"
sys.stdout.buffer.write(out.encode())
)py");
  EXPECT_EQ(script, expected);
}

TEST_F(ExportToSqlTest, DefinitionsWithQuotesBoundsAndBlobSettings) {
  TORVTable& t = Table("D");
  TORVAdvFieldDef* s = t.AdvFieldDefs().Add("S", aftString, 10);
  s->FDefaultValue.SetDataAsAnsiString("it's");
  // A quote at the very end is the hard case: a' becomes 'a''', two quotes for the character and a
  // third to close.
  s->FMinValue.SetDataAsAnsiString("a'");
  s->FMaxValue.SetDataAsAnsiString("z'");
  TORVAdvFieldDef* d = t.AdvFieldDefs().Add("D", aftDate);
  d->FMinValue.SetDataAsTDate(EncodeDate(2000, 1, 2));
  d->FMaxValue.SetDataAsTDate(EncodeDate(2099, 12, 31));
  TORVAdvFieldDef* n = t.AdvFieldDefs().Add("N", aftDouble, 0, true);
  n->FDefaultValue.SetDataAsDouble(0.25);
  TORVAdvFieldDef* tm = t.AdvFieldDefs().Add("TM", aftTime);
  // A default is written as a plain quoted time, whereas an INSERT wraps a time in ToDate.
  tm->FDefaultValue.SetDataAsTTime(EncodeTime(8, 5, 9, 0));
  t.AdvFieldDefs().Add("BL", aftBlob, 0, false, TCompressionAlgorithm::caZLIB, 6);
  // No compression is given here, and with BlobSettings on the script still spells out what
  // applies: NONE and mode 0.
  t.AdvFieldDefs().Add("WM", aftWideMemo);
  t.AdvIndexDefs().Add("U1", "N", ixUnique);
  t.CreateTable();
  TORVExportToSqlOptions options;
  options.BlobSettings = true;
  options.AddDropTable = false;
  t.SetExportToSqlOptions(options);
  TFormatSettings commas = FixedFormatSettings();
  commas.DecimalSeparator = ',';
  rtl::ScopedFormatSettings scoped(commas);
  const std::string script = Script(t);
  EXPECT_EQ(script,
            "CREATE TABLE D (\r\n"
            "  S VARCHAR(10) DEFAULT 'it''s' MINVALUE 'a''' MAXVALUE 'z''',\r\n"
            "  D DATE MINVALUE '2000-01-02' MAXVALUE '2099-12-31',\r\n"
            "  N FLOAT DEFAULT 0.25 NOT NULL,\r\n"
            "  TM TIME DEFAULT '08:05:09',\r\n"
            "  BL BLOB BLOBBlockSize 102400 BLOBCompressionAlgorithm ZLIB BLOBCompressionMode 6,\r\n"
            "  WM WIDEMEMO BLOBBlockSize 102400 BLOBCompressionAlgorithm NONE BLOBCompressionMode 0, \r\n"
            "  UNIQUE INDEX U1 (N)\r\n"
            ");\r\n\r\n");
}

TEST_F(ExportToSqlTest, FilesAreReplacedWholeOrNotAtAll) {
  TORVTable& t = Example(*this);
  const std::string file = dir / "t.sql";
  t.ExportToSQL(file);
  EXPECT_EQ(kv58test::ReadFile(file).rfind("DROP TABLE T;\r\nCREATE TABLE T (\r\n", 0), 0u);

  kv58test::WriteFile(file, "old");
  // Makes a write to t.sql fail as if the disk were full.
  os::SetFaultRules("write:1:t.sql:ENOSPC");
  const std::string error = kv58test::ErrorOf([&] { t.ExportToSQL(file); });
  // Cleared before the checks, so that the rest of the test runs without the fault.
  os::SetFaultRules("");
  EXPECT_NE(error.find("t.sql"), std::string::npos) << error;
  // The old content has to survive the failed write, so the target may not be emptied before the
  // new text is complete.
  EXPECT_EQ(kv58test::ReadFile(file), "old");
  EXPECT_FALSE(t.Active());
  EXPECT_NE(kv58test::ErrorOf([&] { t.ExportToSQL(dir / "missing/t.sql"); }), "");
}

}  // namespace
