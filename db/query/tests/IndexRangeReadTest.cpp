// Index ranges over wide records (one record to a page), whose records are
// fetched ahead in runs of consecutive pages when the reads head one way
// through the file: every range gives exactly the rows a brute-force test
// of the model gives, at the ends of the table, in either order, with
// records in page order or scattered, after deletes that empty pages inside
// a run, beside a session's own changes; and a read that fails in the
// middle of a run reaches the caller as an error, never as missing rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "db/query/ORVMainQuery.h"
#include "db/query/tests/TableTestFixture.h"
#include "db/storage/ORVKeptPages.h"
#include "platform/data/Fields.h"
#include "platform/os/FileIO.h"
#include "platform/rtl/Exceptions.h"

namespace {

constexpr int kRows = 400;
// Wide enough that a page holds one record.
constexpr int kNameWidth = 2500;

std::string NameOf(int id) { return "name " + std::to_string(id); }

void Exec(const std::string& sql) {
  TORVQuery q;
  q.SetDatabaseName("shop");
  q.SQL().SetText(sql);
  q.ExecSQL();
}

// The text `rowText` makes of each row of `sql`, in the result's order.
std::vector<std::string> RowsOf(const std::string& sql, const std::function<std::string(TORVQuery&)>& rowText) {
  TORVQuery q;
  q.SetDatabaseName("shop");
  q.SQL().SetText(sql);
  q.Open();
  std::vector<std::string> rows;
  for (q.First(); !q.Eof(); q.Next()) rows.push_back(rowText(q));
  q.Close();
  return rows;
}

// A new open table (ID indexed, NAME `nameWidth` wide, V when `withV`)
// with a transaction started for its rows.
TORVTable& StartTable(query_test::TableFixture& fixture, const std::string& name, int nameWidth, bool withV) {
  TORVTable& t = fixture.Table(name);
  t.FieldDefs().Add("ID", ftInteger);
  t.FieldDefs().Add("NAME", ftString, nameWidth);
  if (withV) t.FieldDefs().Add("V", ftInteger);
  t.IndexDefs().Add("BYID", "ID", 0);
  t.CreateTable();
  t.Open();
  fixture.db->StartTransaction();
  return t;
}

struct IndexRangeReadTest : query_test::TableFixture {
  IndexRangeReadTest() {
    // INORDER's IDs follow its pages; SCRAMBLED's jump about the file.
    Fill("INORDER", [](int i) { return i; });
    Fill("SCRAMBLED", [](int i) { return i * 37 % kRows; });
  }
  ~IndexRangeReadTest() override { os::SetFaultRules(""); }

  void Fill(const std::string& name, const std::function<int(int)>& idOf) {
    TORVTable& t = StartTable(*this, name, kNameWidth, false);
    for (int i = 0; i < kRows; ++i) {
      t.Append();
      t.Fields()[0]->SetAsInteger(idOf(i));
      t.Fields()[1]->SetAsString(NameOf(idOf(i)));
      t.Post();
    }
    db->Commit();
    t.Close();
  }

  // A cold cache: the next reads come from the file.
  void Reopen() {
    db->Close();
    ORVForgetAllKeptPages();
    db->Open();
  }

  // "ID:NAME" of each row of `sql`, in the result's order.
  std::vector<std::string> Run(const std::string& sql) {
    return RowsOf(sql, [](TORVQuery& q) { return q.Fields()[0]->AsString() + ":" + q.Fields()[1]->AsString(); });
  }

  // The rows of the model whose ID passes, ascending or descending by ID.
  std::vector<std::string> Expected(const std::function<bool(int)>& passes, bool descending = false) const {
    std::vector<std::string> rows;
    for (int id = 0; id < kRows; ++id)
      if (live[static_cast<std::size_t>(id)] && passes(id))
        rows.push_back(std::to_string(id) + ":" + (id == changedId ? changedName : NameOf(id)));
    if (descending) std::reverse(rows.begin(), rows.end());
    return rows;
  }

  struct Case {
    const char* where;
    std::function<bool(int)> passes;
  };
  static std::vector<Case> Cases() {
    return {
        {"ID >= 100 AND ID < 300", [](int id) { return id >= 100 && id < 300; }},
        {"ID >= 350", [](int id) { return id >= 350; }},  // up to the table's last record
        {"ID < 50", [](int id) { return id < 50; }},      // from its first
        {"ID > 10 AND ID <= 398", [](int id) { return id > 10 && id <= 398; }},
        {"ID >= 123 AND ID < 126", [](int id) { return id >= 123 && id < 126; }},
        {"ID >= 5000", [](int) { return false; }},
    };
  }

  // Every case over both tables, unordered (compared as sets) and ordered
  // both ways, each from a cold cache.
  void ExpectEveryRange() {
    for (const char* table : {"INORDER", "SCRAMBLED"}) {
      for (const Case& c : Cases()) {
        const std::string select = std::string("SELECT ID, NAME FROM ") + table + " WHERE " + c.where;
        SCOPED_TRACE(select);
        Reopen();
        std::vector<std::string> got = Run(select);
        std::vector<std::string> want = Expected(c.passes);
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
        Reopen();
        EXPECT_EQ(Run(select + " ORDER BY ID"), Expected(c.passes));
        Reopen();
        EXPECT_EQ(Run(select + " ORDER BY ID DESC"), Expected(c.passes, true));
      }
    }
  }

  std::vector<bool> live = std::vector<bool>(kRows, true);
  int changedId = -1;
  std::string changedName;
};

TEST_F(IndexRangeReadTest, RangesGiveTheModelsRowsInEitherOrder) { ExpectEveryRange(); }

TEST_F(IndexRangeReadTest, RecordsDeletedInsideARunAreNotRead) {
  // Whole pages leave the middle of the runs; single records go at a run's
  // ends and at the table's ends.
  Exec("DELETE FROM INORDER WHERE (ID >= 150 AND ID < 170) OR ID = 200 OR ID = 263 OR ID = 0 OR ID = 399");
  Exec("DELETE FROM SCRAMBLED WHERE (ID >= 150 AND ID < 170) OR ID = 200 OR ID = 263 OR ID = 0 OR ID = 399");
  for (int id = 150; id < 170; ++id) live[static_cast<std::size_t>(id)] = false;
  for (int id : {200, 263, 0, 399}) live[static_cast<std::size_t>(id)] = false;
  ExpectEveryRange();
}

// An UPDATE and a DELETE of more rows than one batch of pages read ahead,
// from a cold cache, with records in page order (read in runs) and
// scattered (read in batches): each row in range changes once, no other.
TEST_F(IndexRangeReadTest, ChangesOfMoreRowsThanOneReadAheadReachEachRowOnce) {
  for (const std::string table : {"INORDER", "SCRAMBLED"}) {
    SCOPED_TRACE(table);
    Reopen();
    Exec("UPDATE " + table + " SET NAME = 'changed' WHERE ID >= 30 AND ID < 230");
    Reopen();
    Exec("DELETE FROM " + table + " WHERE ID >= 100 AND ID < 330");
    Reopen();
    std::vector<std::string> want;
    for (int id = 0; id < kRows; ++id)
      if (id < 100 || id >= 330) want.push_back(std::to_string(id) + ":" + (id >= 30 && id < 100 ? "changed" : NameOf(id)));
    EXPECT_EQ(Run("SELECT ID, NAME FROM " + table + " ORDER BY ID"), want);
  }
}

TEST_F(IndexRangeReadTest, ASessionsOwnChangeInsideARunIsWhatItReads) {
  Reopen();
  db->StartTransaction();
  Exec("UPDATE INORDER SET NAME = 'changed' WHERE ID = 250");
  changedId = 250;
  changedName = "changed";
  EXPECT_EQ(Run("SELECT ID, NAME FROM INORDER WHERE ID >= 200 AND ID < 300 ORDER BY ID"),
            Expected([](int id) { return id >= 200 && id < 300; }));
  db->Rollback();
  changedId = -1;
  EXPECT_EQ(Run("SELECT ID, NAME FROM INORDER WHERE ID >= 200 AND ID < 300 ORDER BY ID"),
            Expected([](int id) { return id >= 200 && id < 300; }));
}

// Rows the session moved into a range, moved out, added and took away are
// read as the session sees them, unordered as well as ordered, through an
// index range and through a filter alike.
TEST_F(IndexRangeReadTest, ASessionsMovedAddedAndDeletedRowsAreWhatItsRangeReads) {
  Reopen();
  db->StartTransaction();
  Exec("UPDATE INORDER SET ID = 205, NAME = 'moved in' WHERE ID = 20");
  Exec("UPDATE INORDER SET ID = 1000 WHERE ID = 210");
  Exec("DELETE FROM INORDER WHERE ID = 220");
  Exec("INSERT INTO INORDER (ID, NAME) VALUES (215, 'added')");
  std::vector<std::string> want;
  for (int id = 200; id < 230; ++id) {
    if (id == 210 || id == 220) continue;
    want.push_back(std::to_string(id) + ":" + NameOf(id));
  }
  want.push_back("205:moved in");
  want.push_back("215:added");
  std::sort(want.begin(), want.end());
  for (const char* where : {"ID >= 200 AND ID < 230", "ID + 0 >= 200 AND ID + 0 < 230"}) {
    SCOPED_TRACE(where);
    std::vector<std::string> got = Run(std::string("SELECT ID, NAME FROM INORDER WHERE ") + where);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
  }
  db->Rollback();
  EXPECT_EQ(Run("SELECT ID, NAME FROM INORDER WHERE ID >= 200 AND ID < 230 ORDER BY ID"),
            Expected([](int id) { return id >= 200 && id < 230; }));
}

// Each read of the file in turn fails, with its retry: a failed run is read
// again page by page, which fails as well, and the query raises. Never are
// rows missing or wrong, and the cache keeps no page of a failed read.
TEST_F(IndexRangeReadTest, AReadThatFailsInARunReachesTheCaller) {
  const std::string select = "SELECT ID, NAME FROM INORDER WHERE ID >= 100 AND ID < 300";
  const auto passes = [](int id) { return id >= 100 && id < 300; };
  std::vector<std::string> want = Expected(passes);
  std::sort(want.begin(), want.end());
  int failures = 0;
  for (int n = 1; n < 400; ++n) {
    SCOPED_TRACE("read " + std::to_string(n));
    Reopen();
    // Each rule counts the reads the ones before it let through: reads n
    // to n + 3 fail.
    std::string rules;
    for (int k = 0; k < 4; ++k) rules += "read:" + std::to_string(n) + ":shop.orv:EIO;";
    os::SetFaultRules(rules);
    std::vector<std::string> got;
    bool failed = false;
    try {
      got = Run(select);
    } catch (const Exception&) {
      failed = true;
    }
    os::SetFaultRules("");
    if (failed) {
      ++failures;
      got = Run(select);  // the same open database, the file readable again
    }
    std::sort(got.begin(), got.end());
    ASSERT_EQ(got, want);
    if (!failed) break;
  }
  // The range takes a few runs of reads besides the index's.
  EXPECT_GE(failures, 5);
}

// Only the run's read fails (and its retry): the pages are read one by one
// instead, and the rows are whole.
TEST_F(IndexRangeReadTest, AFailedRunIsReadAgainPageByPage) {
  const std::string select = "SELECT ID, NAME FROM INORDER WHERE ID >= 100 AND ID < 300 ORDER BY ID";
  const std::vector<std::string> want = Expected([](int id) { return id >= 100 && id < 300; });
  int rightDespiteAFault = 0;
  for (int n = 1; n < 400; ++n) {
    SCOPED_TRACE("read " + std::to_string(n));
    Reopen();
    const std::string rule = "read:" + std::to_string(n) + ":shop.orv:EIO";
    os::SetFaultRules(rule + ";" + rule);
    bool failed = false;
    std::vector<std::string> got;
    try {
      got = Run(select);
    } catch (const Exception&) {
      failed = true;
    }
    // Whether the rules were used up: a read past them fails nothing.
    const bool spent = os::ReadFault("shop.orv") == 0 && os::ReadFault("shop.orv") == 0;
    os::SetFaultRules("");
    if (!failed) {
      ASSERT_EQ(got, want);
    }
    if (!failed && spent) ++rightDespiteAFault;
    if (!failed && !spent) break;
  }
  EXPECT_GE(rightDespiteAFault, 1);
}

// Narrow records, many to a page: an unordered range reads each page once
// for all its records in the range. Every selected value arrives as stored
// (nulls as nulls), records deleted between others on a page are passed
// over, and the session's own uncommitted changes are what it reads.
struct NarrowRangeReadTest : query_test::TableFixture {
  static constexpr int kNarrowRows = 3000;

  NarrowRangeReadTest() {
    TORVTable& t = StartTable(*this, "NARROW", 24, true);
    for (int id = 0; id < kNarrowRows; ++id) {
      t.Append();
      t.Fields()[0]->SetAsInteger(id);
      if (id % 5 != 0) t.Fields()[1]->SetAsString(NameOf(id));
      if (id % 3 != 0) t.Fields()[2]->SetAsInteger(id * 7);
      t.Post();
      model.push_back(Stored(id));
    }
    db->Commit();
    t.Close();
  }

  static std::string Row(int id, const std::string& name, const std::string& v) {
    return std::to_string(id) + ":" + name + ":" + v;
  }
  // The row as filled.
  static std::string Stored(int id) {
    return Row(id, id % 5 != 0 ? NameOf(id) : "null", id % 3 != 0 ? std::to_string(id * 7) : "null");
  }

  // "ID:NAME:V" of each row of `sql`, sorted; a null reads "null".
  std::vector<std::string> Run(const std::string& sql) {
    std::vector<std::string> rows = RowsOf(sql, [](TORVQuery& q) {
      auto text = [&](int i) { return q.Fields()[i]->IsNull() ? std::string("null") : q.Fields()[i]->AsString(); };
      return text(0) + ":" + text(1) + ":" + text(2);
    });
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  std::vector<std::string> Expected(int from, int to) const {
    std::vector<std::string> rows;
    for (const std::string& row : model) {
      if (row.empty()) continue;
      const int id = std::stoi(row);
      if (id >= from && id < to) rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  void ExpectRanges() {
    for (const auto& [from, to] : std::vector<std::pair<int, int>>{
             {0, 3000}, {1000, 1400}, {0, 37}, {2990, 5000}, {1501, 1502}, {4000, 5000}}) {
      const std::string select = "SELECT ID, NAME, V FROM NARROW WHERE ID >= " + std::to_string(from) +
                                 " AND ID < " + std::to_string(to);
      SCOPED_TRACE(select);
      EXPECT_EQ(Run(select), Expected(from, to));
    }
  }

  std::vector<std::string> model;  // by ID; empty once deleted
};

TEST_F(NarrowRangeReadTest, RangesReadEveryValueAsStored) { ExpectRanges(); }

TEST_F(NarrowRangeReadTest, DeletedAndChangedRecordsInAPageAreReadAsTheSessionSeesThem) {
  // Single records inside pages, and a stretch of whole pages.
  Exec("DELETE FROM NARROW WHERE ID = 1000 OR ID = 1003 OR ID = 1399 OR (ID >= 1100 AND ID < 1200)");
  for (int id : {1000, 1003, 1399}) model[static_cast<std::size_t>(id)].clear();
  for (int id = 1100; id < 1200; ++id) model[static_cast<std::size_t>(id)].clear();
  ExpectRanges();
  db->StartTransaction();
  Exec("UPDATE NARROW SET NAME = NULL, V = 1 WHERE ID = 1250");
  Exec("DELETE FROM NARROW WHERE ID = 1251");
  model[1250] = Row(1250, "null", "1");
  model[1251].clear();
  ExpectRanges();
  db->Rollback();
  model[1250] = Stored(1250);
  model[1251] = Stored(1251);
  ExpectRanges();
}

}  // namespace

namespace {

// A row of MIXED as the test writes it: "" for a null.
struct MixedRow {
  int id;
  std::string w, s, n, f;
};

MixedRow MixedRowOf(int id) {
  MixedRow r{id, {}, {}, {}, {}};
  // Nulls in each column in turn, texts of every length up to the column's
  // whole width (no terminator left in the record), numbers with zero bytes.
  if (id % 5 != 1) r.w = id % 7 == 3 ? std::string(300, static_cast<char>('a' + id % 26)) : "wide " + std::to_string(id);
  if (id % 5 != 2) r.s = std::string("ABCDEFGH").substr(0, static_cast<std::size_t>(id % 9));
  if (id % 5 != 3) r.n = std::to_string(id % 4 == 0 ? 0 : id * 65536);
  if (id % 5 != 4) r.f = std::to_string(id) + ".5";
  return r;
}

}  // namespace

// A result row whose fields are copied straight from the records keeps each
// value and each null, in any order of the columns, one column twice, a
// text last or not, in a range and in a filter alike.
struct IndexRangeRows : query_test::TableFixture {};

TEST_F(IndexRangeRows, EveryValueAndNullOfARowIsKept) {
  TORVTable& t = Table("MIXED");
  t.FieldDefs().Add("ID", ftInteger);
  t.FieldDefs().Add("W", ftString, 300);
  t.FieldDefs().Add("S", ftString, 8);
  t.FieldDefs().Add("N", ftInteger);
  t.FieldDefs().Add("F", ftFloat);
  t.IndexDefs().Add("BYID", "ID", 0);
  t.CreateTable();
  t.Open();
  db->StartTransaction();
  for (int id = 0; id < 60; ++id) {
    const MixedRow r = MixedRowOf(id);
    t.Append();
    t.Fields()[0]->SetAsInteger(id);
    if (!r.w.empty()) t.Fields()[1]->SetAsString(r.w);
    if (!r.s.empty()) t.Fields()[2]->SetAsString(r.s);
    if (!r.n.empty()) t.Fields()[3]->SetAsInteger(std::stoi(r.n));
    if (!r.f.empty()) t.Fields()[4]->SetAsFloat(std::stod(r.f));
    t.Post();
  }
  db->Commit();
  t.Close();
  auto text = [](TORVQuery& q, int i) {
    TField* f = q.Fields()[i];
    if (f->IsNull()) return std::string("null");
    return f->DataType() == ftFloat ? std::to_string(f->AsFloat()) : f->AsString();
  };
  auto value = [](const MixedRow& r, const std::string& column) {
    const std::string& v = column == "W" ? r.w : column == "S" ? r.s : column == "N" ? r.n : r.f;
    if (column == "ID") return std::to_string(r.id);
    if (v.empty()) return std::string("null");
    return column == "F" ? std::to_string(std::stod(v)) : v;
  };
  // The fixed-size columns before a last text make a row of fields that
  // follow each other, written whole into the result; the others go by
  // their extents.
  for (const std::vector<std::string>& columns : {std::vector<std::string>{"S", "ID", "W", "F", "N", "S"},
                                                 std::vector<std::string>{"ID", "N", "F", "W"},
                                                 std::vector<std::string>{"N", "ID", "S"}}) {
    std::string list;
    for (const std::string& c : columns) list += (list.empty() ? "" : ", ") + c;
    std::vector<std::string> want;
    for (int id = 5; id < 45; ++id) {
      std::string row;
      for (size_t i = 0; i < columns.size(); ++i) row += (i ? "|" : "") + value(MixedRowOf(id), columns[i]);
      want.push_back(row);
    }
    std::sort(want.begin(), want.end());
    for (const char* where : {"ID >= 5 AND ID < 45", "ID + 0 >= 5 AND ID + 0 < 45"}) {
      SCOPED_TRACE(list + " WHERE " + where);
      std::vector<std::string> got = RowsOf("SELECT " + list + " FROM MIXED WHERE " + where, [&](TORVQuery& q) {
        std::string row;
        for (int i = 0; i < static_cast<int>(columns.size()); ++i) row += (i ? "|" : "") + text(q, i);
        return row;
      });
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, want);
    }
  }
}
