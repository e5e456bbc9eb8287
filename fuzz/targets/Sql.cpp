// SQL scripts (TORVSQLProcessor through the query component TORVQuery, db/query)
// against a small fixed database copied into the work folder for each input:
//   emp  (ID, NAME, DEPT, SALARY, MGR integers and a name; PHOTO a BLOB),
//        300 rows, indexes BYSALARY and BYDEPT
//   dept (ID, NAME, LOC), 5 rows, primary index on ID
// Input: the script's text, any bytes. The script is opened as a query
// (its last statement's result read through, up to 5000 rows); any
// rtl Exception is an answer. Beyond "no crash" each input must:
//   - end within the drivers' time limit per input;
//   - leave the database file opening exclusively and passing the
//     integrity check (query_test::CheckIntegrity), with no temporary table
//     left in the process's TEMP database;
//   - write nothing outside the work folder, which is the current folder
//     while the script runs (a script may name other database files, and
//     a relative name lands there).
// Scripts that quote a text holding '/' are skipped: "file".table may name
// any path, and a fuzz run must not write outside its folder. Scripts that
// name emp more than twice are skipped too: three copies of its rows
// joined make 27 million, a time-out that tells nothing.
//
// Differential: a script that is one SELECT over emp in the subset whose
// meaning this engine and sqlite3 share (SharedSelect below: WHERE, ORDER
// BY, DISTINCT and the aggregates over the integer columns and ASCII
// text, integer literals) runs in sqlite3 too, over the same rows (names
// compared through our string order, LIKE case-sensitive). When both
// answer, their result sets must be equal as bags, unless the script
// matches an entry of kKnownDifferences, the written list of intended
// differences of this dialect.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "db/core/ORVExcept.h"
#include "db/query/ORVMain.h"
#include "db/query/ORVMainDatabase.h"
#include "db/query/ORVMainQuery.h"
#include "db/query/ORVMainSessions.h"
#include "db/query/ORVMainTable.h"
#include "db/query/tests/IntegrityCheck.h"
#include "fuzz/FuzzSupport.h"
#include "platform/data/Fields.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/Variant.h"

namespace {

constexpr std::size_t kMaxScript = 256 * 1024;
constexpr std::size_t kMaxRows = 5000;

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

// --- The fixed database ---------------------------------------------------------------------------

struct EmpRow {
  int id;
  const char* name;  // null: NULL
  int dept, salary, mgr;  // 0: NULL
};

// The rows of emp: the query tests' twelve, then generated ones.
std::vector<EmpRow> EmpRows() {
  std::vector<EmpRow> rows = {{1, "alice", 10, 3000, 0},  {2, "bob", 20, 1500, 1},
                              {3, "carol", 10, 4000, 1},  {4, "dave", 0, 2500, 3},
                              {5, "bob", 30, 1500, 2},    {6, nullptr, 20, 0, 2},
                              {7, "abcdefghijklmnopqrstuvwxyz", 40, 5000, 1},
                              {8, "abcdefghijklmnopqrstzzzz", 10, 1200, 7},
                              {9, "erin", 20, 2500, 0},   {10, nullptr, 30, 800, 4},
                              {11, "frank", 10, 0, 3},    {12, "grace", 20, 3500, 1}};
  static const char* const names[] = {"Anna", "anna", "Bert", "carl", "Dora", "emil", "Fritz", "greta",
                                      "Hans", "ida",  "Jo",   "kurt", "Lena", "max",  "Nina",  "otto"};
  for (int id = 13; id <= 300; ++id) {
    const bool nullName = id % 23 == 0;
    rows.push_back({id, nullName ? nullptr : names[id * 7 % 16], id % 17 == 0 ? 0 : 10 * (1 + id % 5),
                    id % 19 == 0 ? 0 : 500 + id * 137 % 5000, id % 11 == 0 ? 0 : 1 + id * 31 % (id - 1)});
  }
  return rows;
}

std::string Photo(int id) {
  if (id % 5 != 0) return {};
  std::string bytes;
  for (int i = 0; i < 40 + id % 300; ++i) bytes += static_cast<char>('A' + (id + i) % 26);
  return bytes;
}

struct DeptRow {
  int id;
  const char* name;
  const char* loc;
};
const DeptRow kDept[] = {{10, "sales", "north"}, {20, "music", "south"}, {30, "stock", "north"},
                         {40, "board", "east"},  {50, "empty", "west"}};

Variant IntOrNull(int v) { return v == 0 ? Variant::Null() : Variant(v); }

// Makes the database file `path` and returns its bytes.
std::string MakeDatabase(const std::string& path) {
  {
    TORVDatabase db;
    db.SetDatabaseName("fuzzmake");
    db.SetDatabaseFileName(path);
    db.SetSilentMode(true);
    db.CreateDatabase();
    db.Open();
    TORVTable emp;
    emp.SetDatabaseName("fuzzmake");
    emp.SetTableName("emp");
    emp.FieldDefs().Add("ID", ftInteger);
    emp.FieldDefs().Add("NAME", ftString, 30);
    emp.FieldDefs().Add("DEPT", ftInteger);
    emp.FieldDefs().Add("SALARY", ftInteger);
    emp.FieldDefs().Add("MGR", ftInteger);
    emp.FieldDefs().Add("PHOTO", ftBlob);
    emp.IndexDefs().Add("BYSALARY", "SALARY", 0);
    emp.IndexDefs().Add("BYDEPT", "DEPT", 0);
    emp.CreateTable();
    emp.Open();
    for (const EmpRow& r : EmpRows()) {
      const std::string photo = Photo(r.id);
      emp.AppendRecord({Variant(r.id), r.name ? Variant(std::string(r.name)) : Variant::Null(), IntOrNull(r.dept),
                        IntOrNull(r.salary), IntOrNull(r.mgr), photo.empty() ? Variant::Null() : Variant(photo)});
    }
    emp.Close();
    TORVTable dept;
    dept.SetDatabaseName("fuzzmake");
    dept.SetTableName("dept");
    dept.FieldDefs().Add("ID", ftInteger, 0, true);
    dept.FieldDefs().Add("NAME", ftString, 20);
    dept.FieldDefs().Add("LOC", ftString, 20);
    dept.IndexDefs().Add("PK", "ID", ixPrimary);
    dept.CreateTable();
    dept.Open();
    for (const DeptRow& r : kDept)
      dept.AppendRecord({Variant(r.id), Variant(std::string(r.name)), Variant(std::string(r.loc))});
    dept.Close();
    db.Close();
  }
  return fuzz::ReadBytes(path);
}

// --- sqlite3 over the same rows ---------------------------------------------------------------------

int OrvCollation(void*, int na, const void* a, int nb, const void* b) {
  return AnsiCompareStr(std::string_view(static_cast<const char*>(a), static_cast<std::size_t>(na)),
                        std::string_view(static_cast<const char*>(b), static_cast<std::size_t>(nb)));
}

void LiteExec(sqlite3* lite, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(lite, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK)
    fuzz::Fail("sqlite3 refused " + sql + ": " + (error ? error : "?"));
}

sqlite3* MakeLite() {
  sqlite3* lite = nullptr;
  if (sqlite3_open(":memory:", &lite) != SQLITE_OK) fuzz::Fail("cannot open sqlite3");
  sqlite3_create_collation(lite, "ORV", SQLITE_UTF8, nullptr, OrvCollation);
  LiteExec(lite, "PRAGMA case_sensitive_like = ON");
  LiteExec(lite,
           "CREATE TABLE emp (id INTEGER, name TEXT COLLATE ORV, dept INTEGER, salary INTEGER, mgr INTEGER, "
           "photo BLOB)");
  auto num = [](int v) { return v == 0 ? std::string("NULL") : std::to_string(v); };
  LiteExec(lite, "BEGIN");
  for (const EmpRow& r : EmpRows()) {
    const std::string photo = Photo(r.id);
    LiteExec(lite, "INSERT INTO emp VALUES (" + std::to_string(r.id) + "," +
                       (r.name ? "'" + std::string(r.name) + "'" : "NULL") + "," + num(r.dept) + "," +
                       num(r.salary) + "," + num(r.mgr) + "," + (photo.empty() ? "NULL" : "CAST('" + photo + "' AS BLOB)") +
                       ")");
  }
  LiteExec(lite, "COMMIT");
  return lite;
}

// The rows sqlite3 gives, or false when it refuses the statement.
bool LiteRows(sqlite3* lite, const std::string& sql, Rows& rows) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(lite, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return false;
  int step;
  while ((step = sqlite3_step(st)) == SQLITE_ROW && rows.size() < kMaxRows) {
    Row row;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      const auto* text = sqlite3_column_text(st, i);
      row.emplace_back(text ? std::string(reinterpret_cast<const char*>(text),
                                          static_cast<std::size_t>(sqlite3_column_bytes(st, i)))
                            : "NULL");
    }
    rows.push_back(row);
  }
  sqlite3_finalize(st);
  return step == SQLITE_ROW || step == SQLITE_DONE;
}

// --- The shared subset ----------------------------------------------------------------------------

// One SELECT over emp in words both engines read alike: the keywords and
// functions below, emp's integer and name columns, integer literals of at
// most six digits, text literals of letters, digits, blanks, '%' and '_',
// and the operators = <> < > <= >= + - * ( ) ,.
bool SharedSelect(const std::string& sql) {
  static const char* const words[] = {"SELECT", "DISTINCT", "FROM", "WHERE", "AND", "OR",  "NOT",  "ORDER",
                                      "BY",     "ASC",      "DESC", "IS",    "NULL", "IN",  "BETWEEN", "LIKE",
                                      "COUNT",  "SUM",      "MIN",  "MAX",   "AVG",  "ID",  "NAME", "DEPT",
                                      "SALARY", "MGR",      "EMP"};
  int selects = 0, froms = 0;
  std::size_t i = 0;
  while (i < sql.size()) {
    const unsigned char c = static_cast<unsigned char>(sql[i]);
    if (c == ' ' || c == '\n' || c == '\t') {
      ++i;
    } else if (std::isalpha(c)) {
      std::size_t j = i;
      while (j < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[j])) || sql[j] == '_')) ++j;
      const std::string word = UpperCase(sql.substr(i, j - i));
      if (std::find_if(std::begin(words), std::end(words), [&](const char* w) { return word == w; }) == std::end(words))
        return false;
      selects += word == "SELECT";
      froms += word == "FROM";
      i = j;
    } else if (std::isdigit(c)) {
      std::size_t j = i;
      while (j < sql.size() && std::isdigit(static_cast<unsigned char>(sql[j]))) ++j;
      if (j - i > 6 || (j < sql.size() && (std::isalpha(static_cast<unsigned char>(sql[j])) || sql[j] == '.')))
        return false;
      i = j;
    } else if (c == '\'') {
      std::size_t j = i + 1;
      while (j < sql.size() && sql[j] != '\'') {
        const unsigned char t = static_cast<unsigned char>(sql[j]);
        if (!std::isalnum(t) && t != ' ' && t != '%' && t != '_') return false;
        ++j;
      }
      if (j == sql.size()) return false;
      i = j + 1;
    } else if (c != 0 && std::strchr("=<>+-*(),", c) != nullptr) {
      ++i;
    } else {
      return false;
    }
  }
  const std::string upper = UpperCase(sql);
  static const std::regex fromEmp(R"(\bFROM\s+EMP\b)");
  return selects == 1 && froms == 1 && upper.find("SELECT") == upper.find_first_not_of(" \n\t") &&
         std::regex_search(upper, fromEmp);
}

// Statements whose answers differ on purpose: this dialect's meaning, not
// a fault. Each entry: a pattern of the statement (upper case) and why.
struct KnownDifference {
  const char* pattern;
  const char* why;
};
const KnownDifference kKnownDifferences[] = {
    {R"('')", "an empty text literal is NULL in this dialect"},
    {R"(\bNAME\s*(\+|-|\*)|(\+|-|\*)\s*NAME\b|\bSUM\s*\(\s*(DISTINCT\s+)?NAME\b|\bAVG\s*\(\s*(DISTINCT\s+)?NAME\b)",
     "arithmetic on text: sqlite3 reads a name as the number 0, this engine converts or refuses"},
    {R"(\bNAME\s*(=|<>|<|>|<=|>=)\s*-?\(*\s*\d|\d\s*\)*\s*(=|<>|<|>|<=|>=)\s*NAME\b|\bNAME\s+(NOT\s+)?(IN|BETWEEN)\s*\(?\s*-?\d)",
     "a text column against a number: sqlite3 ranks every number below every text, this engine compares "
     "converted values"},
    {R"((\bID|\bDEPT|\bSALARY|\bMGR|\d|\))\s*(=|<>|<|>|<=|>=|\bBETWEEN|\bIN)\s*\(?\s*'|'\s*\)?\s*(=|<>|<|>|<=|>=)\s*(ID|DEPT|SALARY|MGR)\b)",
     "a number against a text literal: sqlite3 ranks texts above numbers, this engine converts the text"},
    {R"(\b(ID|DEPT|SALARY|MGR|\d+)\s+(NOT\s+)?LIKE\b)", "LIKE over a number: sqlite3 matches its text form"},
    {R"(\bAVG\s*\()", "AVG of integers: sqlite3 answers a real number, this engine keeps the column's type"},
    {R"(\b(MIN|MAX)\s*\(\s*(DISTINCT\s+)?NAME\b)",
     "MIN and MAX of text ignore case in this dialect; sqlite3 orders them as ORDER BY does"},
    // A comparison of a NULL column with a constant is decided, not
    // unknown: <> and < hold for it, so NOT (col = x) and col <> x keep the
    // row (regressions/sql/not-null, null-unequal). The catalogue's filters
    // rely on it: a null DEALCODE never equals a code.
    {R"(\bNOT\s*\()", "NOT over a comparison of a NULL column: this dialect keeps the row, sqlite3 drops it"},
    {R"(<>)", "<> against a NULL column: this dialect keeps the row, sqlite3 drops it"},
};

bool KnownDifferenceOf(const std::string& sql) {
  const std::string upper = UpperCase(sql);
  for (const KnownDifference& d : kKnownDifferences)
    if (std::regex_search(upper, std::regex(d.pattern))) return true;
  return false;
}

// --- One input ----------------------------------------------------------------------------------------

// True when a text quoted with ', ", ` or [] holds a '/'.
bool QuotesAPath(const std::string& text) {
  char close = 0;
  for (char c : text) {
    if (close) {
      if (c == close) close = 0;
      else if (c == '/') return true;
    } else if (c == '"' || c == '`' || c == '\'') {
      close = c;
    } else if (c == '[') {
      close = ']';
    }
  }
  return false;
}

// How often the word "emp" appears, in any letter case.
int EmpReferences(const std::string& text) {
  auto wordChar = [&](std::size_t i) {
    return i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_');
  };
  int n = 0;
  for (std::size_t i = 0; i + 3 <= text.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) == 'e' &&
        std::tolower(static_cast<unsigned char>(text[i + 1])) == 'm' &&
        std::tolower(static_cast<unsigned char>(text[i + 2])) == 'p' && (i == 0 || !wordChar(i - 1)) &&
        !wordChar(i + 3))
      ++n;
  return n;
}

// Reads the open query's rows as text.
Rows ReadRows(TDataSet& q) {
  Rows rows;
  for (q.First(); !q.Eof() && rows.size() < kMaxRows; q.Next()) {
    Row row;
    for (int i = 0; i < q.FieldCount(); ++i)
      row.push_back(q.Fields()[i]->IsNull() ? "NULL" : q.Fields()[i]->AsString());
    rows.push_back(row);
  }
  return rows;
}

std::vector<std::string> TablesOf(const std::string& database) {
  TStringList list;
  ORVDefaultSession()->GetTableNames(database, list);
  std::vector<std::string> names;
  for (int i = 0; i < list.Count(); ++i) names.push_back(list.Strings(i));
  return names;
}

struct Setup {
  Setup() {
    ORVMainInitialization();
    databaseBytes = MakeDatabase(fuzz::WorkFolder() + "/make.orv");
    lite = MakeLite();
    char* here = getcwd(nullptr, 0);
    if (here == nullptr) fuzz::Fail("cannot read the current folder");
    home = here;
    free(here);
  }
  std::string databaseBytes;
  sqlite3* lite = nullptr;
  std::string home;  // the driver's current folder, restored after each input
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setup setup;
  if (size > kMaxScript) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (QuotesAPath(text) || EmpReferences(text) > 2) return 0;
  const std::string work = fuzz::WorkFolder();
  const std::string file = work + "/fuzz.orv";
  fuzz::WriteBytes(file, reinterpret_cast<const std::uint8_t*>(setup.databaseBytes.data()),
                   setup.databaseBytes.size());
  if (chdir(work.c_str()) != 0) fuzz::Fail("cannot enter " + work);

  Rows ours;
  bool answered = false;
  {
    TORVDatabase db;
    db.SetDatabaseName("fuzz");
    db.SetDatabaseFileName(file);
    db.SetSilentMode(true);
    db.SetExclusive(true);
    try {
      TORVQuery q;
      q.SetDatabaseName("fuzz");
      q.SetParamCheck(false);
      q.SQL().SetText(text);
      q.Open();
      ours = ReadRows(q);
      answered = true;
      q.Close();
    } catch (const Exception&) {
      // The script's error.
    }
    try {
      if (db.Connected() && db.InTransaction()) db.Rollback();
      db.Close();
    } catch (const Exception& e) {
      fuzz::Fail(std::string("the database did not close after the script: ") + e.what());
    }
  }

  // What the script left: the file opens and is sound; no work table stays.
  {
    TORVDatabase check;
    check.SetDatabaseName("fuzzcheck");
    check.SetDatabaseFileName(file);
    check.SetSilentMode(true);
    check.SetExclusive(true);
    try {
      check.Open();
      query_test::CheckIntegrity(*check.Handle());
      check.Close();
    } catch (const std::exception& e) {
      fuzz::Fail(std::string("the database fails its check after the script: ") + e.what());
    }
  }
  if (!TablesOf("TEMP").empty()) fuzz::Fail("the script left a table in the TEMP database");
  // Tables a script put into the process's memory database go, so that
  // inputs stay independent.
  for (const std::string& name : TablesOf("MEMORY")) {
    TORVTable t;
    t.SetDatabaseName("MEMORY");
    t.SetTableName(name);
    try {
      t.DeleteTable();
    } catch (const Exception& e) {
      fuzz::Fail("cannot delete the memory table " + name + ": " + e.what());
    }
  }
  if (chdir(setup.home.c_str()) != 0) fuzz::Fail("cannot return to " + setup.home);
  fuzz::CheckNothingOutside(/*workOpen=*/true);

  Rows theirs;
  if (answered && text.size() <= 4096 && SharedSelect(text) && LiteRows(setup.lite, text, theirs)) {
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    if (ours != theirs && !KnownDifferenceOf(text)) {
      // The rows only one side gives (both are sorted).
      Rows onlyOurs, onlyTheirs;
      std::set_difference(ours.begin(), ours.end(), theirs.begin(), theirs.end(), std::back_inserter(onlyOurs));
      std::set_difference(theirs.begin(), theirs.end(), ours.begin(), ours.end(), std::back_inserter(onlyTheirs));
      std::string shown;
      for (const Rows* rows : {&onlyOurs, &onlyTheirs}) {
        shown += rows == &onlyOurs ? "\n  only ours:" : "\n  only sqlite3's:";
        for (std::size_t r = 0; r < rows->size() && r < 8; ++r) {
          shown += " (";
          for (const std::string& cell : (*rows)[r]) shown += cell + ",";
          shown += ")";
        }
        shown += " " + std::to_string(rows->size()) + " rows";
      }
      fuzz::Fail("the result differs from sqlite3's for " + text + shown);
    }
  }
  return 0;
}
