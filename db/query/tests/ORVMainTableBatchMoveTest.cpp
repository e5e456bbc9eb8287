// The batch move between tables: the six modes against a Python model of
// dictionaries and sets, with the key index given, primary or created over
// the shared fields; what is restored afterwards; the refusals, cancel and
// failures; Synchronize from a source that is no table component.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "db/core/ORVExcept.h"
#include "db/query/ORVMain.h"
#include "db/query/ORVMainTable.h"
#include "db/query/tests/DataSetTestTable.h"
#include "db/query/tests/QueryTestTable.h"
#include "platform/data/Fields.h"
#include "db/query/tests/TableTestFixture.h"
#include "platform/testing/TestSupport.h"

namespace {

using query_test::CodeOf;
using Rows = std::vector<std::pair<int, std::string>>;

struct BatchMoveTest : query_test::TableFixture {
  // K and V; a primary index on K, or (primary = false) an index on V only,
  // so the move has to make its own key index. `blob` adds a BLOB column.
  TORVTable& Make(const std::string& name, const Rows& rows, bool primary, bool blob = false) {
    TORVTable& t = Table(name);
    t.FieldDefs().Add("K", ftInteger);
    t.FieldDefs().Add("V", ftString, 20);
    if (blob) t.FieldDefs().Add("B", ftBlob);
    if (primary)
      t.IndexDefs().Add("PK", "K", ixPrimary);
    else
      t.IndexDefs().Add("BYV", "V", 0);
    t.CreateTable();
    t.Open();
    for (const auto& [k, v] : rows) {
      t.Append();
      t.FieldByName("K")->SetAsInteger(k);
      t.FieldByName("V")->SetAsString(v);
      if (blob) t.FieldByName("B")->SetAsString("blob of " + v);
      t.Post();
    }
    t.Close();
    return t;
  }
  // "k=v" lines, ordered by k then v.
  static std::string Contents(TORVTable& t) {
    const bool wasActive = t.Active();
    t.Open();
    std::multimap<int, std::string> rows;
    for (t.First(); !t.Eof(); t.Next()) rows.emplace(t.FieldByName("K")->AsInteger(), t.FieldByName("V")->AsString());
    if (!wasActive) t.Close();
    std::string out;
    for (const auto& [k, v] : rows) out += std::to_string(k) + "=" + v + "\n";
    return out;
  }
  static std::vector<std::string> IndexNames(TORVTable& t) {
    t.IndexDefs().Updated = false;
    t.IndexDefs().Update();
    std::vector<std::string> names;
    for (int i = 0; i < t.IndexDefs().Count(); ++i) names.push_back(t.IndexDefs()[i].Name);
    return names;
  }
};

// The model: keys are K (a primary index) or the pair (K, V) (an index made
// over the shared fields, the BLOB column left out).
constexpr char kModel[] = R"py(
import json, sys
src, dst = json.loads(sys.argv[1]), json.loads(sys.argv[2])
for case in sys.argv[3:]:
    mode, by_pair = case.split(":")
    key = (lambda r: tuple(r)) if by_pair == "1" else (lambda r: r[0])
    table = {} if mode == "Copy" else {key(r): r for r in dst}
    for r in src:
        k = key(r)
        if k in table:
            if mode in ("AppendUpdate", "Update", "Synchronize"):
                table[k] = r
            elif mode == "Delete":
                del table[k]
        elif mode in ("Append", "AppendUpdate", "Copy", "Synchronize"):
            table[k] = r
    if mode == "Synchronize":
        keys = {key(r) for r in src}
        table = {k: r for k, r in table.items() if k in keys}
    print("".join(f"{k}={v}\\n" for k, v in sorted(table.values())))
)py";

std::string Json(const Rows& rows) {
  std::string out = "[";
  for (const auto& [k, v] : rows) out += (out.size() > 1 ? "," : "") + ("[" + std::to_string(k) + ",\"" + v + "\"]");
  return out + "]";
}

TEST_F(BatchMoveTest, SixModesAgainstAModel) {
  const Rows source = {{1, "one"}, {3, "THREE"}, {5, "five"}, {6, "six"}, {2, "two"}};
  const Rows dest = {{1, "uno"}, {2, "two"}, {4, "four"}, {7, "seven"}, {3, "tres"}};
  const std::vector<std::pair<TORVBatchMoveType, std::string>> modes = {
      {bmtAppend, "Append"}, {bmtAppendUpdate, "AppendUpdate"}, {bmtCopy, "Copy"},
      {bmtDelete, "Delete"}, {bmtUpdate, "Update"},             {bmtSynchronize, "Synchronize"}};
  // One model run for every case: a line of results per case, "\n"
  // written as the two characters.
  std::vector<std::string> cases;
  for (bool primary : {true, false})
    for (const auto& [mode, name] : modes) cases.push_back(name + (primary ? ":0" : ":1"));
  std::vector<std::string> args = {Json(source), Json(dest)};
  args.insert(args.end(), cases.begin(), cases.end());
  std::vector<std::string> expected;
  const std::string out = kv58test::Python(kModel, args);
  for (std::size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = out.substr(at, end - at);
    for (std::size_t p; (p = line.find("\\n")) != std::string::npos;) line.replace(p, 2, "\n");
    expected.push_back(line);
  }
  ASSERT_EQ(expected.size(), cases.size());
  int n = 0;
  for (bool primary : {true, false}) {
    for (const auto& [mode, name] : modes) {
      SCOPED_TRACE(name + (primary ? " by the primary index" : " by a created index"));
      const std::string suffix = std::to_string(++n);
      TORVTable& s = Make("S" + suffix, source, true, true);
      TORVTable& d = Make("D" + suffix, dest, primary, !primary);
      const std::vector<std::string> indexesBefore = IndexNames(d);
      d.SetIndexName(primary ? "PK" : "BYV");
      d.Open();
      d.Last();
      const std::string current = d.FieldByName("V")->AsString();
      d.BatchMove(&s, mode);
      EXPECT_EQ(Contents(d), expected[static_cast<std::size_t>(n - 1)]);
      if (mode != bmtCopy) {
        EXPECT_EQ(d.IndexName(), primary ? "PK" : "BYV");
        EXPECT_EQ(IndexNames(d), indexesBefore) << "no created index is left";
        if (mode == bmtAppend || mode == bmtAppendUpdate) {
          EXPECT_EQ(d.FieldByName("V")->AsString(), current) << "back at its bookmark";
        }
      }
      EXPECT_EQ(Contents(s), "1=one\n2=two\n3=THREE\n5=five\n6=six\n") << "the source unchanged";
      d.Close();
    }
  }
}

TEST_F(BatchMoveTest, GivenIndexMissingTableAndFailures) {
  TORVTable& s = Make("S", {{1, "a"}, {2, "b"}, {3, "c"}}, true);
  // A key index by name: V identifies the records.
  TORVTable& d = Make("D", {{10, "a"}, {20, "x"}}, false);
  d.BatchMove(&s, bmtAppendUpdate, "BYV");
  EXPECT_EQ(Contents(d), "1=a\n2=b\n3=c\n20=x\n");

  // A table that does not exist is made from the source's definitions.
  TORVTable& fresh = Table("FRESH");
  fresh.BatchMove(&s, bmtAppend);
  EXPECT_EQ(Contents(fresh), "1=a\n2=b\n3=c\n");

  // A record the table refuses is dropped; a refused update passes on, and
  // the index, the After event and the table's state are as before.
  TORVTable& u = Make("U", {{1, "b"}, {5, "z"}}, true);
  u.AddIndex("UV", "V", ixUnique);
  u.BatchMove(&s, bmtAppend);
  EXPECT_EQ(Contents(u), "1=b\n3=c\n5=z\n") << "2=b collides with 1=b on UV";
  TORVTable& w = Make("W", {{1, "x"}, {2, "y"}}, true);
  w.AddIndex("UV", "V", ixUnique);
  TORVTable& clash = Make("C", {{1, "y"}}, true);
  bool after = false;
  w.AfterBatchMove = [&](TObject*) { after = true; };
  w.SetIndexFieldNames("V");
  EXPECT_ANY_THROW(w.BatchMove(&clash, bmtUpdate));
  EXPECT_TRUE(after);
  EXPECT_EQ(w.IndexFieldNames(), "V");
  EXPECT_EQ(w.State(), dsBrowse);
  EXPECT_EQ(Contents(w), "1=x\n2=y\n");
  EXPECT_EQ(IndexNames(w), (std::vector<std::string>{"PK", "UV"}));
}

TEST_F(BatchMoveTest, NeverFromItselfAndCancel) {
  TORVTable& s = Make("S", {{1, "a"}, {2, "b"}, {3, "c"}}, true);
  TORVTable& same = Table("s");
  for (TORVBatchMoveType mode : {bmtCopy, bmtSynchronize, bmtDelete}) {
    EXPECT_EQ(CodeOf([&] { s.BatchMove(&s, mode); }), ORVErCannotCopyTableSelf);
    EXPECT_EQ(CodeOf([&] { same.BatchMove(&s, mode); }), ORVErCannotCopyTableSelf);
  }
  EXPECT_EQ(Contents(s), "1=a\n2=b\n3=c\n");

  // A cancel stops the move; Synchronize then deletes nothing.
  TORVTable& d = Make("D", {{9, "z"}}, true);
  std::vector<int> percents;
  d.OnBatchMoveProgress = [&](TObject*, int percent, bool& goOn) {
    percents.push_back(percent);
    goOn = percents.size() < 2;
  };
  d.BatchMove(&s, bmtSynchronize);
  EXPECT_EQ(Contents(d), "1=a\n9=z\n");
  EXPECT_EQ(percents, (std::vector<int>{25, 50}));

  // An empty source: every record goes, and the progress stays in range.
  TORVTable& empty = Make("E", {}, true);
  percents.clear();
  d.OnBatchMoveProgress = [&](TObject*, int percent, bool&) { percents.push_back(percent); };
  d.BatchMove(&empty, bmtSynchronize);
  EXPECT_EQ(Contents(d), "");
  EXPECT_EQ(percents, (std::vector<int>{50, 100}));
}

// A source that is no table component: the second pass of Synchronize
// finds this table's keys in it with Locate, over one key field (the
// primary index) or two (the index made over the shared fields).
TEST_F(BatchMoveTest, SynchronizeFromAnotherKindOfDataset) {
  const Rows source = {{1, "one"}, {3, "THREE"}, {5, "five"}};
  const Rows dest = {{1, "uno"}, {2, "two"}, {4, "four"}, {3, "tres"}};
  for (bool primary : {true, false}) {
    SCOPED_TRACE(primary ? "by the primary index" : "by a created index");
    const std::string suffix = primary ? "1" : "2";
    TORVTable& table = Make("S" + suffix, source, true);
    const std::vector<std::string> sourceIndexes = IndexNames(table);
    TORVTable& d = Make("D" + suffix, dest, primary);
    dataset_test::TestTable view("shop", "S" + suffix);
    d.BatchMove(&view, bmtSynchronize);
    EXPECT_EQ(Contents(d), "1=one\n3=THREE\n5=five\n");
    EXPECT_EQ(Contents(table), "1=one\n3=THREE\n5=five\n") << "the source unchanged";
    EXPECT_EQ(IndexNames(table), sourceIndexes);
    EXPECT_EQ(IndexNames(d), IndexNames(Make("X" + suffix, {}, primary))) << "no created index is left";
  }
}

}  // namespace

namespace {

// A key that ignores case on one field and keeps it on the other: a record
// whose case-sensitive field differs only in case is not in the source and
// goes, although a case-blind Locate would find it.
TEST_F(BatchMoveTest, SynchronizeByAKeyOfMixedCaseRules) {
  auto make = [&](const std::string& name, const std::vector<std::pair<std::string, std::string>>& rows) -> TORVTable& {
    TORVTable& t = Table(name);
    t.FieldDefs().Add("V", ftString, 20);
    t.FieldDefs().Add("W", ftString, 20);
    t.CreateTable();
    t.AddIndex("BYVW", "V;W", 0, "", "V");
    t.Open();
    for (const auto& [v, w] : rows) {
      t.Append();
      t.FieldByName("V")->SetAsString(v);
      t.FieldByName("W")->SetAsString(w);
      t.Post();
    }
    return t;
  };
  make("MS", {{"ab", "X"}, {"cd", "y"}}).Close();
  TORVTable& d = make("MD", {{"AB", "X"}, {"ab", "x"}, {"CD", "y"}, {"ef", "z"}});
  dataset_test::TestTable view("shop", "MS");
  d.BatchMove(&view, bmtSynchronize, "BYVW");
  std::multiset<std::string> rows;
  for (d.First(); !d.Eof(); d.Next()) rows.insert(d.FieldByName("V")->AsString() + "/" + d.FieldByName("W")->AsString());
  EXPECT_EQ(rows, (std::multiset<std::string>{"ab/X", "cd/y"}));
}

}  // namespace
