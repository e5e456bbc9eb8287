// What a BLOB value leaves in the file: a BLOB set to null, by SQL or by a
// dataset edit, gives its pages back (the file uses the pages it used
// before the BLOB was written); wide memos are stored as UTF-16 by every
// path that writes them and survive rebuilds byte for byte.
#include <gtest/gtest.h>

// GCC 12 with the sanitizers' instrumentation reports the inactive members
// of Variant's std::variant as maybe uninitialized where a field setter is
// inlined here; they are not read.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>

#include "db/query/ORVMainQuery.h"
#include "db/query/ORVMainTable.h"
#include "db/query/tests/DataSetTestTable.h"
#include "db/storage/tests/StorageTestSupport.h"
#include "platform/rtl/CodePage.h"

namespace {

using namespace dataset_test;

using storagetest::UsedPages;

std::int64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

struct BlobStorageTest : DataSetFixture {
  std::string Path() { return dir / "test.orv"; }
  // Runs `work` on table T with the database open, then closes it so that
  // the file holds everything.
  void WithTable(const std::function<void(TestTable&)>& work) {
    database->Open();
    tables.clear();
    TestTable& t = Table("T");
    t.Open();
    work(t);
    tables.clear();
    database->Close();
  }
  // Runs `run` on a query of `sql` whose parameter :w is the wide memo
  // `text`.
  void WithWideMemoParameter(const std::string& sql, const std::u16string& text,
                             const std::function<void(TORVQuery&)>& run) {
    database->Open();
    TORVQuery q;
    q.SetDatabaseName("DSTEST");
    q.SQL().SetText(sql);
    q.ParamByName("w").DataType = ftWideMemo;
    q.ParamByName("w").SetValue(Variant(text));
    run(q);
    q.Close();
    database->Close();
  }
  void Exec(const std::string& sql) {
    database->Open();
    TORVQuery q;
    q.SetDatabaseName("DSTEST");
    q.SQL().SetText(sql);
    q.ExecSQL();
    q.Close();
    database->Close();
  }
};

// 100 characters fit a shared BLOB page; 20,000 take pages of their own.
TEST_F(BlobStorageTest, ABlobSetToNullGivesItsPagesBack) {
  CreateTable("T", {{"ID", aftInteger}, {"NOTE", aftMemo}});
  WithTable([](TestTable& t) {
    for (int id = 1; id <= 3; ++id) t.AppendRecord({Variant(id), Variant()});
  });
  for (const std::size_t size : {std::size_t{100}, std::size_t{20000}}) {
    for (const bool bySql : {true, false}) {
      SCOPED_TRACE(std::to_string(size) + (bySql ? " by SQL" : " by a dataset edit"));
      const std::set<std::int32_t> before = UsedPages(Path());
      const std::int64_t bytesBefore = FileSize(Path());
      WithTable([&](TestTable& t) {
        for (t.First(); !t.Eof(); t.Next()) {
          t.Edit();
          t.FieldByName("NOTE")->SetAsString(std::string(size, static_cast<char>('a' + t.RecNo())));
          t.Post();
        }
      });
      ASSERT_GT(UsedPages(Path()).size(), before.size());
      if (bySql) {
        Exec("UPDATE T SET NOTE = NULL");
      } else {
        WithTable([](TestTable& t) {
          for (t.First(); !t.Eof(); t.Next()) {
            t.Edit();
            t.FieldByName("NOTE")->Clear();
            t.Post();
          }
        });
      }
      EXPECT_EQ(UsedPages(Path()), before);
      EXPECT_EQ(FileSize(Path()), bytesBefore);
      std::printf("%zu-byte memos %s: file of %lld bytes before them, %lld after clearing\n", size,
                  bySql ? "by SQL" : "by a dataset edit", static_cast<long long>(bytesBefore),
                  static_cast<long long>(FileSize(Path())));
      WithTable([](TestTable& t) {
        EXPECT_EQ(t.RecordCount(), 3);
        for (t.First(); !t.Eof(); t.Next()) EXPECT_TRUE(t.FieldByName("NOTE")->IsNull());
      });
    }
  }
}

// A record inserted as a copy of another keeps no claim on the other's
// BLOB: clearing the copy's field leaves the original's value alone.
TEST_F(BlobStorageTest, ClearingACopiedNullBlobLeavesTheOriginal) {
  CreateTable("T", {{"ID", aftInteger}, {"NOTE", aftMemo}});
  const std::string text(20000, 'q');
  WithTable([&](TestTable& t) { t.AppendRecord({Variant(1), Variant(text)}); });
  Exec("INSERT INTO T SELECT 2, NULL FROM T");
  Exec("UPDATE T SET NOTE = NULL WHERE ID = 2");
  WithTable([&](TestTable& t) {
    ASSERT_EQ(t.RecordCount(), 2);
    t.First();
    EXPECT_EQ(t.FieldByName("NOTE")->AsString(), text);
  });
}

// The stored bytes of T's WM in the record with ID `id`.
std::string StoredWideMemo(TestTable& t, int id) {
  for (t.First(); !t.Eof(); t.Next())
    if (t.FieldByName("ID")->AsInteger() == id) return static_cast<TBlobField*>(t.FieldByName("WM"))->StoredBytes();
  std::string ids;
  for (t.First(); !t.Eof(); t.Next()) ids += t.FieldByName("ID")->AsString() + " ";
  ADD_FAILURE() << "no record " << id << " among " << t.RecordCount() << ": " << ids;
  return {};
}

// Every path that writes a wide memo stores UTF-16, and every path that
// reads one gives the text back; a compaction and a repair keep the stored
// bytes as they are, text or not.
TEST_F(BlobStorageTest, WideMemosAreUtf16OnEveryPath) {
  const std::u16string text = u"Mot\u00f6rhead \u00e4 \U0001F3B8";
  const std::string utf8 = rtl::Utf16ToUtf8(text);
  const std::string utf16 = data::WideMemoBytes(text);
  CreateTable("T", {{"ID", aftInteger}, {"WM", aftWideMemo}});
  CreateTable("S", {{"ID", aftInteger}, {"WM", aftWideMemo}});
  // 1, 2: SQL literal and wide memo parameter; 3: UPDATE.
  Exec("INSERT INTO T VALUES (1, '" + utf8 + "')");
  WithWideMemoParameter("INSERT INTO T VALUES (2, :w)", text, [](TORVQuery& q) { q.ExecSQL(); });
  Exec("INSERT INTO T VALUES (3, 'x')");
  Exec("UPDATE T SET WM = '" + utf8 + "' WHERE ID = 3");
  // 4, 5: dataset fields; a raw value that is no UTF-16 text (an odd count
  // and a lone surrogate) as 6.
  const std::string raw = std::string("\x00\xD8\x41", 3);
  WithTable([&](TestTable& t) {
    t.Append();
    t.FieldByName("ID")->SetAsInteger(4);
    t.FieldByName("WM")->SetAsString(utf8);
    t.Post();
    t.Append();
    t.FieldByName("ID")->SetAsInteger(5);
    t.FieldByName("WM")->SetAsWideString(text);
    t.Post();
    t.Append();
    t.FieldByName("ID")->SetAsInteger(6);
    t.CreateBlobStream(t.FieldByName("WM"), bmWrite)->WriteBuffer(raw.data(), 3);
    t.Post();
  });
  // 7: imported into a table that the import makes (from S's wide memo).
  {
    database->Open();
    TestTable& s = Table("S");
    s.Open();
    s.Append();
    s.FieldByName("ID")->SetAsInteger(7);
    s.FieldByName("WM")->SetAsString(utf8);
    s.Post();
    s.First();
    TORVTable t;
    t.SetDatabaseName("DSTEST");
    t.SetTableName("I");
    EXPECT_TRUE(t.ImportTable(&s));
    tables.clear();
    TestTable& i = Table("I");
    i.Open();
    EXPECT_EQ(StoredWideMemo(i, 7), utf16);
    tables.clear();
    database->Close();
  }
  auto check = [&](const std::string& when) {
    SCOPED_TRACE(when);
    WithTable([&](TestTable& t) {
      for (int id : {1, 2, 3, 4, 5}) {
        EXPECT_EQ(StoredWideMemo(t, id), utf16) << id;
        EXPECT_EQ(t.FieldByName("WM")->AsWideString(), text) << id;
        EXPECT_EQ(t.FieldByName("WM")->AsString(), utf8) << id;
      }
      EXPECT_EQ(StoredWideMemo(t, 6), raw);
      EXPECT_THROW(t.FieldByName("WM")->AsString(), EDatabaseError);
    });
    WithWideMemoParameter("SELECT COUNT(*) FROM T WHERE WM = :w", text, [](TORVQuery& q) {
      q.Open();
      EXPECT_EQ(q.Fields()[0]->AsInteger(), 5);
    });
  };
  check("as written");
  EXPECT_TRUE(database->CompactDatabase());
  check("compacted");
  std::string log;
  EXPECT_TRUE(database->RepairDatabase(log));
  EXPECT_EQ(log, "");
  check("repaired");
}

}  // namespace
