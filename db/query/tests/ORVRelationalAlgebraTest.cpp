// The relational operators over table components on a small employee
// table, each tree compared with the same query in sqlite3 (a collation
// calling our string order; bags unless ordered), with and without the
// table's indexes; result names, filter placement, temporary tables and
// indexes, locks (also against another process that writes) and the
// errors of bad input.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "db/core/ORVExcept.h"
#include "db/core/ORVMemory.h"
#include "db/query/ORVLexer.h"
#include "db/query/ORVMain.h"
#include "db/query/ORVMainDatabase.h"
#include "db/query/ORVMainSessions.h"
#include "db/query/ORVMainTable.h"
#include "db/query/ORVRelationalAlgebra.h"
#include "db/query/tests/EmployeeFixture.h"
#include "db/query/tests/QueryTestTable.h"
#include "db/storage/ORVBaseCursor.h"
#include "db/storage/ORVPathCounts.h"
#include "platform/data/Fields.h"
#include "platform/os/Clock.h"
#include "platform/os/Process.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Strings.h"
#include "platform/testing/TestSupport.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"  // cases name only the fields they set

namespace {

using query_test::CodeOf;
using query_test::EmployeeTest;
using query_test::Rows;
using query_test::Sorted;

std::unique_ptr<TORVExpression> Parse(const std::string& text, bool condition = true) {
  TORVLexer lexer(text, nullptr, false);
  lexer.GetNextCommand();
  auto e = std::make_unique<TORVExpression>();
  if (condition)
    e->ParseForBooleanExpression(&lexer);
  else
    e->ParseForValueExpression(&lexer);
  return e;
}

// A select-list item: a column ("name", "e.name", "*", "e.*") or, after
// "=", an expression; an alias after " AS ".
TORVSelectListItem Item(std::string text) {
  TORVSelectListItem item;
  if (const auto as = text.find(" AS "); as != std::string::npos) {
    item.Pseudonym = text.substr(as + 4);
    text.resize(as);
  }
  if (text[0] == '=') {
    item.IsExpression = true;
    item.ValueExpr = Parse(text.substr(1), false);
    return item;
  }
  if (const auto dot = text.find('.'); dot != std::string::npos) {
    item.TableName = text.substr(0, dot);
    text = text.substr(dot + 1);
  }
  item.AllFields = text == "*";
  item.FieldName = item.AllFields ? "" : text;
  return item;
}

std::vector<TORVSelectListItem> Items(const std::vector<std::string>& texts) {
  std::vector<TORVSelectListItem> items;
  for (const auto& t : texts) items.push_back(Item(t));
  return items;
}

// What a SELECT over emp asks of the tree.
struct OneTableQuery {
  std::vector<std::string> select;
  std::string where;
  std::string order;  // ';'-separated columns
  std::string desc;
  bool distinct = false;
  std::int64_t top = -1, first = -1;
  bool topOperator = false;     // TOP through its own operator
  bool filterOnSelect = false;  // the filter stays on the select-list operator
};

struct OperatorTest : EmployeeTest {
  std::unique_ptr<TORVAOTable> Emp(const std::string& alias = "", const std::string& name = "emp") {
    auto table = std::make_unique<TORVTable>();
    table->SetDatabaseName("shop");
    table->SetTableName(name);
    return std::make_unique<TORVAOTable>(name, alias, db.get(), std::move(table));
  }

  // The tree the SQL processor builds for a query over one table: the
  // table (its own select list, the order's columns made visible), the
  // select-list operator, the WHERE conjuncts placed, an optional TOP
  // operator; executed.
  std::unique_ptr<TORVAO> Run(const OneTableQuery& q) {
    auto items = Items(q.select);
    auto table = Emp();
    table->SetResultFields(items, false);
    if (!q.order.empty()) {
      std::vector<std::string> names;
      FillFieldNames(names, q.order);
      for (const auto& n : names) table->FieldExists(n, "", false, false, nullptr, true);
      table->SetIndex(q.order, q.desc, "");
    }
    std::unique_ptr<TORVAO> root = std::make_unique<TORVAOTableExpr>(std::move(table));
    root->SetFieldNames();
    root->SetResultFields(items, q.distinct);
    if (!q.where.empty()) {
      auto where = Parse(q.where);
      if (q.filterOnSelect)
        root->SetFilter(std::move(where));
      else
        where->ApplyFilterParts(root.get(), nullptr, nullptr, true, false);
    }
    if (q.topOperator) {
      root = std::make_unique<TORVAOSQLTopRowCount>(std::move(root));
      root->SetTopRowCount(q.first, q.top);
    } else if (q.top >= 0) {
      root->SetTopRowCount(q.first, q.top);
    }
    root->Execute(true, nullptr, nullptr);
    return root;
  }

  static Rows Read(TORVAO& ao) {
    Rows rows;
    TORVTable& t = *ao.ResultDataset();
    for (ao.First(); !ao.GetEof(); ao.Next()) {
      std::vector<std::string> row;
      for (int i = 0; i < t.FieldCount(); ++i)
        row.push_back(t.Fields()[i]->IsNull() ? "NULL" : t.Fields()[i]->AsString());
      rows.push_back(row);
    }
    return rows;
  }
  static std::vector<std::string> Names(TORVAO& ao) {
    std::vector<std::string> names;
    for (int i = 0; i < ao.ResultDataset()->FieldCount(); ++i)
      names.push_back(ao.ResultDataset()->Fields()[i]->FieldName());
    return names;
  }
};

TEST_P(OperatorTest, TreesGiveWhatSqliteGives) {
  struct Case {
    const char* what;
    OneTableQuery query;
    const char* sqlite;
    bool ordered;
  };
  const std::vector<Case> cases = {
      {"filter and projection", {{"id", "name"}, "salary > 2000"}, "SELECT id, name FROM emp WHERE salary > 2000",
       false},
      {"expression", {{"id", "=salary * 2 + 1"}, "salary IS NOT NULL"},
       "SELECT id, salary * 2 + 1 FROM emp WHERE salary IS NOT NULL", false},
      {"order by unselected columns", {{"name"}, "", "mgr;id"}, "SELECT name FROM emp ORDER BY mgr, id", true},
      {"order by a column descending", {{"id", "salary"}, "", "salary;id", "salary"},
       "SELECT id, salary FROM emp ORDER BY salary DESC, id", true},
      {"order by an indexed column", {{"salary"}, "", "salary"}, "SELECT salary FROM emp ORDER BY salary", true},
      {"order by an alias", {{"id AS n", "name"}, "dept = 10", "n", "n"},
       "SELECT id, name FROM emp WHERE dept = 10 ORDER BY id DESC", true},
      {"distinct long names and nulls", {{"name"}, "", "", "", true}, "SELECT DISTINCT name FROM emp", false},
      {"distinct pairs", {{"dept", "salary"}, "", "", "", true}, "SELECT DISTINCT dept, salary FROM emp", false},
      {"top 0", {{"id"}, "", "", "", false, 0}, "SELECT id FROM emp LIMIT 0", false},
      {"top 3 ordered", {{"id"}, "", "id", "", false, 3}, "SELECT id FROM emp ORDER BY id LIMIT 3", true},
      {"top 3 by an unselected column", {{"id"}, "", "name;id", "", false, 3},
       "SELECT id FROM emp ORDER BY name, id LIMIT 3", true},
      {"top 3, 2 through the top operator", {{"id"}, "", "id", "", false, 3, 2, true},
       "SELECT id FROM emp ORDER BY id LIMIT 3 OFFSET 1", true},
      {"top 3, 2 over an expression", {{"=id + 1"}, "", "id", "", false, 3, 2, true},
       "SELECT id + 1 FROM emp ORDER BY id LIMIT 3 OFFSET 1", true},
      {"top 3, 2 under a filter", {{"id", "salary"}, "salary > 1000", "", "", false, 3, 2, false, true},
       "SELECT id, salary FROM emp WHERE salary > 1000 ORDER BY rowid LIMIT 3 OFFSET 1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<TORVAO> root;
    try {
      root = Run(c.query);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    const Rows ours = Read(*root), theirs = Lite(c.sqlite);
    if (c.ordered)
      EXPECT_EQ(ours, theirs);
    else
      EXPECT_EQ(Sorted(ours), Sorted(theirs));
  }
}

TEST_P(OperatorTest, ResultNames) {
  // Unaliased expressions are Expr{GUID}; a repeated column gets _1.
  auto root = Run({{"=salary * 2", "id", "id", "name AS who"}});
  const auto names = Names(*root);
  ASSERT_EQ(names.size(), 4u);
  EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(Expr\{[0-9A-F-]{36}\})"))) << names[0];
  EXPECT_TRUE(SameText(names[1], "ID") && SameText(names[2], "ID_1") && names[3] == "who")
      << names[1] << " " << names[2] << " " << names[3];
  EXPECT_EQ(root->GetFieldNameByVisibleNumber(3), "who");
  std::string message;
  EXPECT_EQ(CodeOf([&] { root->GetFieldNameByVisibleNumber(4); }, &message), ORVErInvalidFieldNumberORDERClause);
  EXPECT_NE(message.find("clause: 5"), std::string::npos) << message;

  // Three columns named ID from below: ID, ID_1, ID_12.
  auto table = Emp();
  auto items = Items({"id", "id", "id"});
  table->SetResultFields(items, false);
  TORVAOTableExpr over(std::move(table));
  over.SetFieldNames();
  ASSERT_EQ(over.FieldCount(), 3);
  EXPECT_EQ(over.FFieldLinks[0].FieldName, "ID");
  EXPECT_EQ(over.FFieldLinks[1].FieldName, "ID_1");
  EXPECT_EQ(over.FFieldLinks[2].FieldName, "ID_12");

  // Past a few links the names are hashed: four copies of emp crossed,
  // the same names in the same order.
  // Each join but the first takes its left input's names over.
  const std::uint64_t takenOver = ORVPathCounts().NamesOfLastNaming;
  std::unique_ptr<TORVAO> crossed = Emp("a");
  for (const char* alias : {"b", "c", "d"})
    crossed = std::make_unique<TORVAOJoin>(std::move(crossed), Emp(alias), ajtCross, false, nullptr, nullptr, nullptr);
  ASSERT_EQ(crossed->FieldCount(), 20);
  EXPECT_GE(ORVPathCounts().NamesOfLastNaming - takenOver, 10u + 15u);
  const std::vector<std::string> suffixes = {"", "_1", "_12", "_123"};
  for (std::int32_t i = 0; i < 20; ++i) {
    const std::string& name = crossed->FFieldLinks[static_cast<size_t>(i)].FieldName;
    const std::string& first = crossed->FFieldLinks[static_cast<size_t>(i % 5)].FieldName;
    EXPECT_TRUE(SameText(name, first + suffixes[static_cast<size_t>(i / 5)])) << i << " " << name;
  }
}

TEST_P(OperatorTest, AJoinIsABlockOfTheEngineAndTakesTheLinkListAFreedJoinLeft) {
  // Operators are blocks of the engine's memory manager, which keeps those
  // of a statement's end for the next statement, and a join copies its
  // inputs' links into a list that a freed join left.
  auto cross = [&] {
    return std::make_unique<TORVAOJoin>(Emp("a"), Emp("b"), ajtCross, false, nullptr, nullptr, nullptr);
  };
  cross().reset();
  const std::uint64_t lists = ORVPathCounts().SpareLinkListsTaken;
  auto join = cross();
  EXPECT_EQ(MemoryManager->GetMemoryBufferSize(join.get()), static_cast<std::int64_t>(sizeof(TORVAOJoin)));
  EXPECT_EQ(MemoryManager->GetMemoryBufferSize(join->LeftAO()), static_cast<std::int64_t>(sizeof(TORVAOTable)));
  EXPECT_EQ(ORVPathCounts().SpareLinkListsTaken - lists, 1u);
  ASSERT_EQ(join->FieldCount(), 10);
  EXPECT_EQ(join->FFieldLinks[5].FieldName, "ID_1");
}

TEST_P(OperatorTest, QualifiersAndAllFieldsOnTheBaseTable) {
  auto items = Items({"emp.id"});
  EXPECT_EQ(CodeOf([&] { Emp("x")->SetResultFields(items, false); }), ORVErInvalidTableNameReference);
  items = Items({"x.id", "X.name"});
  auto aliased = Emp("x");
  aliased->SetResultFields(items, false);
  EXPECT_EQ(aliased->ResultDataset()->FieldCount(), 2);
  items = Items({"nosuch"});
  EXPECT_EQ(CodeOf([&] { Emp()->SetResultFields(items, false); }), ORVErCannotFindFieldInLookUpResultFields);

  // "*" beside other items: the table shows every item, in order.
  for (const auto& list : {std::vector<std::string>{"salary", "*"}, std::vector<std::string>{"*", "salary"}}) {
    auto table = Emp();
    items = Items(list);
    table->SetResultFields(items, false);
    std::vector<std::string> names;
    for (int i = 0; i < table->ResultDataset()->FieldCount(); ++i)
      names.push_back(UpperCase(table->ResultDataset()->Fields()[i]->FieldName()));
    const std::vector<std::string> all = {"ID", "NAME", "DEPT", "SALARY", "MGR"};
    std::vector<std::string> expected = list[0] == "*" ? all : std::vector<std::string>{"SALARY"};
    if (list[0] == "*")
      expected.push_back("SALARY_1");
    else
      for (const auto& n : all) expected.push_back(n == "SALARY" ? "SALARY_1" : n);
    EXPECT_EQ(names, expected);
  }
}

TEST_P(OperatorTest, EachConjunctSettlesAtTheDeepestOperatorThatCanTakeIt) {
  auto table = Emp();
  TORVAO* base = table.get();
  auto root = std::make_unique<TORVAOTableExpr>(std::move(table));
  auto items = Items({"id", "=salary * 2 AS dbl"});
  root->SetResultFields(items, false);
  auto where = Parse("salary > 1000 AND dbl > 5000 AND nosuch = 1 AND 1 = 1");
  where->ApplyFilterParts(root.get(), nullptr, nullptr, true, false);

  auto conjuncts = [](TORVExpression* e) {
    if (!e || !e->FRootExprNode) return 0;
    auto* b = dynamic_cast<TORVExprNodeBoolean*>(e->FRootExprNode.get());
    return b && b->Operator == doAND ? static_cast<int>(b->Children.size()) : 1;
  };
  EXPECT_EQ(conjuncts(base->FilterExpr()), 2);  // salary > 1000, 1 = 1
  EXPECT_EQ(conjuncts(root->FilterExpr()), 1);  // dbl > 5000
  EXPECT_EQ(conjuncts(where.get()), 1);         // nosuch = 1 stays

  root->Execute(true, nullptr, nullptr);
  EXPECT_EQ(Sorted(Read(*root)),
            Sorted(Lite("SELECT id, salary * 2 FROM emp WHERE salary > 1000 AND salary * 2 > 5000")));
}

// Link names made unique as one comparison of each link with every link
// before it would make them (NAME, NAME_1, NAME_12, ...; hidden links
// first).
std::vector<std::string> PlainWalkNames(std::vector<std::string> names, const std::vector<bool>& hidden) {
  for (bool hiddenOnly : {true, false})
    for (size_t i = 0; i < names.size(); ++i) {
      if (hiddenOnly && !hidden[i]) continue;
      auto taken = [&] {
        for (size_t k = 0; k < i; ++k)
          if (SameText(names[k], names[i])) return true;
        return false;
      };
      for (int counter = 1; taken(); ++counter) names[i] += counter == 1 ? "_1" : std::to_string(counter);
    }
  return names;
}

// An operator whose links bear `names`, hidden where `hidden` says, and
// name nothing below them.
void LinkNames(TORVAO& ao, const std::vector<std::string>& names, const std::vector<bool>& hidden) {
  for (size_t i = 0; i < names.size(); ++i) {
    TORVFieldLink& link = ao.FFieldLinks.emplace_back();
    link.FieldName = names[i];
    link.IsHidden = hidden[i];
  }
}

// The plain walk's names on random lists where names repeat in other
// cases, hidden and shown, some already bearing a suffix another one will
// reach, up to hundreds of links: the renaming skips names a link of the
// same name took before it, and must land where the plain walk lands.
TEST(ResultNamesTest, RenamingGivesThePlainWalksNames) {
  const auto& plain = PlainWalkNames;
  const std::vector<std::string> pool = {"ID", "id", "Id", "ID_1", "id_12", "K", "k_1", "V", "Ä", "ä_1", "N"};
  std::mt19937 rng(58);
  for (int round = 0; round < 255; ++round) {
    const size_t count = round < 250 ? 2 + rng() % 40 : 100 + rng() % 200;
    TORVAO ao(nullptr, nullptr, "", "");
    std::vector<std::string> names;
    std::vector<bool> hidden;
    for (size_t i = 0; i < count; ++i) {
      TORVFieldLink& link = ao.FFieldLinks.emplace_back();
      link.FieldName = pool[rng() % (round % 3 == 0 ? 3 : pool.size())];
      link.IsHidden = rng() % 3 == 0;
      names.push_back(link.FieldName);
      hidden.push_back(link.IsHidden);
    }
    ao.SetFieldNames();
    const std::vector<std::string> expected = plain(names, hidden);
    for (size_t i = 0; i < count; ++i)
      ASSERT_EQ(ao.FFieldLinks[i].FieldName, expected[i]) << "round " << round << ", link " << i;
  }
}

// A list that begins as the thread's last named one (the same names, hidden
// alike) takes that one's names over as far as they agree, and names the
// rest against them: each list here is the last one changed (names
// replaced, links hidden or shown, cut short, links added), and must still
// get the plain walk's names.
TEST(ResultNamesTest, AListThatBeginsAsTheLastNamedOneTakesItsNamesOver) {
  auto name = [](const std::vector<std::string>& names, const std::vector<bool>& hidden) {
    TORVAO ao(nullptr, nullptr, "", "");
    LinkNames(ao, names, hidden);
    ao.SetFieldNames();
    std::vector<std::string> given;
    for (const TORVFieldLink& link : ao.FFieldLinks) given.push_back(link.FieldName);
    return given;
  };
  auto taken = [] { return ORVPathCounts().NamesOfLastNaming; };

  // Two joins of a chain as a statement names them: the second shows a
  // column of its left input that was hidden (N of the second table), whose
  // name was taken: the names before it are taken over, the rest made anew.
  const std::vector<std::string> two = {"ID", "K", "N", "V", "ID", "K", "N", "V"};
  name(two, {true, true, false, true, true, false, true, true});
  std::vector<std::string> three = two;
  three.insert(three.end(), {"ID", "K", "N", "V"});
  std::uint64_t before = taken();
  EXPECT_EQ(name(three, {true, true, false, true, true, false, false, true, true, false, true, true}),
            (std::vector<std::string>{"ID", "K", "N", "V", "ID_1", "K_1", "N_1", "V_1", "ID_12", "K_12", "N_1_1",
                                      "V_12"}));
  EXPECT_EQ(taken() - before, 6u);
  // Whether a link whose name was free is hidden changes nothing: all is
  // taken over (the first N and K now hidden, the first V shown).
  before = taken();
  EXPECT_EQ(name(three, {true, true, true, false, true, false, false, true, true, false, true, true})[10], "N_1_1");
  EXPECT_EQ(taken() - before, 12u);

  const std::vector<std::string> pool = {"ID", "id", "Id", "ID_1", "id_12", "K", "k_1", "V", "Ä", "ä_1", "N"};
  std::mt19937 rng(17);
  std::vector<std::string> names = {"ID", "K"};
  std::vector<bool> hidden = {true, false};
  name(names, hidden);
  for (int round = 0; round < 400; ++round) {
    const std::vector<std::string> lastNames = names;
    const std::vector<bool> lastHidden = hidden;
    const size_t pick = round % 4 == 0 ? 3 : pool.size();
    for (unsigned change = rng() % 4; change > 0; --change) {
      const size_t at = rng() % names.size();
      switch (rng() % 4) {
        case 0:
          names[at] = pool[rng() % pick];
          break;
        case 1:
          hidden[at] = !hidden[at];
          break;
        case 2:
          names.resize(std::max<size_t>(2, at));
          hidden.resize(names.size());
          break;
        default:
          for (unsigned added = 1 + rng() % 6; added > 0; --added) {
            names.push_back(pool[rng() % pick]);
            hidden.push_back(rng() % 3 == 0);
          }
      }
    }
    if (names.size() > 120) {
      names.resize(8);
      hidden.resize(8);
    }
    size_t agree = 0;
    while (agree < std::min(names.size(), lastNames.size()) && names[agree] == lastNames[agree] &&
           hidden[agree] == lastHidden[agree])
      ++agree;
    before = taken();
    ASSERT_EQ(name(names, hidden), PlainWalkNames(names, hidden)) << "round " << round;
    EXPECT_GE(taken() - before, agree) << "round " << round;
  }

  // A naming cut short by a bad link leaves no names behind for links it
  // had not named: the B links must not take the A links' names.
  name({"A", "A", "A", "B", "B"}, {true, true, true, true, true});
  TORVAO empty(nullptr, nullptr, "", "");
  TORVAO bad(nullptr, nullptr, "", "");
  LinkNames(bad, {"A", "A", "B", "B", "B", "C"}, {true, true, true, true, true, true});
  bad.FFieldLinks.back().AO = &empty;
  EXPECT_EQ(CodeOf([&] { bad.SetFieldNames(); }), ORVErInvalidFieldNumberInGetFieldName);
  EXPECT_EQ(name({"A", "A", "B", "B", "B"}, {true, true, true, true, true}),
            (std::vector<std::string>{"A", "A_1", "B", "B_1", "B_12"}));
}

TEST(OrderListsTest, NamesAreSplitTrimmedUpperCasedAndMarked) {
  struct Case {
    std::string names, desc, caseIns;
    std::vector<std::string> fields, directions, cases;
  };
  const std::vector<Case> cases = {
      {"name; id ", "", "", {"NAME", "ID"}, {"ASC", "ASC"}, {"CASE", "CASE"}},
      {"a;b;c", "c; A", "b", {"A", "B", "C"}, {"DESC", "ASC", "DESC"}, {"CASE", "NO_CASE", "CASE"}},
      // An empty list of marked names names one empty name.
      {"a;;b", "", "x", {"A", "", "B"}, {"ASC", "DESC", "ASC"}, {"CASE", "CASE", "CASE"}},
      {"", "", "", {""}, {"DESC"}, {"NO_CASE"}},
  };
  auto strings = [](const TStringList& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.Count(); ++i) out.push_back(list.Strings(i));
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names);
    TStringList fields, directions, caseRules;
    fields.Add("stale");
    ConvertIndexFieldNamesToLists(c.names, c.desc, c.caseIns, fields, directions, caseRules);
    EXPECT_EQ(strings(fields), c.fields);
    EXPECT_EQ(strings(directions), c.directions);
    EXPECT_EQ(strings(caseRules), c.cases);
  }
}

TEST(OrderListsTest, ASpareListComesBackEmptyAndAsNewAndAChangedOneIsNotKept) {
  // Drain this thread's spares, then hand back one list used plainly and
  // one whose properties were changed: only the plain one is taken again,
  // empty, and a list made anew is as a new one.
  std::vector<std::unique_ptr<TStringList>> drained;
  const std::uint64_t start = ORVPathCounts().SpareOrderListsTaken;
  for (;;) {
    drained.push_back(TakeOrderList());
    if (ORVPathCounts().SpareOrderListsTaken == start + drained.size() - 1) break;
  }
  std::unique_ptr<TStringList> changed = std::make_unique<TStringList>();
  changed->SetSorted(true);
  changed->Add("b");
  GiveOrderList(changed);
  EXPECT_EQ(changed, nullptr);
  std::unique_ptr<TStringList> plain = std::make_unique<TStringList>();
  const TStringList* plainAddress = plain.get();
  plain->Add("NAME");
  plain->Add("ID");
  GiveOrderList(plain);
  const std::uint64_t before = ORVPathCounts().SpareOrderListsTaken;
  std::unique_ptr<TStringList> again = TakeOrderList();
  EXPECT_EQ(again.get(), plainAddress);
  EXPECT_EQ(again->Count(), 0);
  std::unique_ptr<TStringList> fresh = TakeOrderList();
  EXPECT_EQ(ORVPathCounts().SpareOrderListsTaken - before, 1u);
  EXPECT_FALSE(fresh->Sorted());
  EXPECT_EQ(fresh->Count(), 0);
}

TEST_P(OperatorTest, TemporaryTablesAndIndexesLiveAsLongAsTheirOperators) {
  // A second view of emp, open throughout, asks whether an index on the
  // order's columns is left.
  TORVTable watch;
  watch.SetDatabaseName("shop");
  watch.SetTableName("emp");
  watch.Open();
  TStringList columns, directions, cases;
  ConvertIndexFieldNamesToLists("name;id", "", "", columns, directions, cases);
  {
    // TOP under an unindexed order sorts the base table through a
    // temporary index of its own.
    auto root = Run({{"id", "=salary + 1"}, "", "name;id", "", false, 4});
    EXPECT_EQ(root->LeftAO(), nullptr);
    EXPECT_EQ(root->RightAO(), nullptr);
    EXPECT_EQ(TempTables(), std::vector<std::string>{root->ResultDataset()->TableName()});
    EXPECT_TRUE(std::regex_match(root->ResultDataset()->TableName(),
                                 std::regex(R"(TEMPORARY_TABLE_\{[0-9A-F-]{36}\})")));
    EXPECT_EQ(TemporaryIndexesOnEmp(), 0);
    // Reading a column of the root reads its result table.
    root->First();
    TORVVariant v;
    root->GetFieldValue(v, 0, false, false);
    EXPECT_EQ(v.AsAnsiString(), "6");  // a null name sorts first
  }
  EXPECT_TRUE(TempTables().empty());
  EXPECT_EQ(TemporaryIndexesOnEmp(), 0);
  EXPECT_FALSE(watch.IndexExists(columns, directions, cases));
  {
    auto root = Run({{"id"}, "", "mgr", "", true});
    EXPECT_EQ(TempTables().size(), 1u);
  }
  EXPECT_TRUE(TempTables().empty());
}

TEST_P(OperatorTest, BadInputFailsClearlyAndLeavesNothingBehind) {
  struct Case {
    const char* what;
    std::function<void()> run;
    int code;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"division by zero per row",
       [&] {
         Run({{"id", "=7 / (salary - salary)"}, "salary > 0"});
       },
       ORVErDivisionError, ""},
      {"a base table that cannot be opened", [&] { Emp("", "nosuch"); }, ORVErOpeningTable,
       "Error on opening table \"nosuch\""},
      {"a hidden column read",
       [&] {
         // Every column of a base table starts hidden.
         TORVVariant v;
         Emp()->GetFieldValue(v, 1, false, false);
       },
       10310, "field name = NAME"},
      {"a hidden column in the select list",
       [&] {
         auto table = Emp();
         auto items = Items({"id", "name"});
         auto root = std::make_unique<TORVAOTableExpr>(std::move(table));
         root->SetResultFields(items, false);
         root->FFieldLinks[1].IsHidden = true;
         root->Execute(true, nullptr, nullptr);
       },
       10312, "Cannot access hidden field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string message;
    EXPECT_EQ(CodeOf(c.run, &message), c.code) << message;
    EXPECT_NE(message.find(c.text), std::string::npos) << message;
    EXPECT_TRUE(TempTables().empty());
    EXPECT_EQ(TemporaryIndexesOnEmp(), 0);
    EXPECT_EQ(CountOf("shop", "emp"), 12);
  }
}

TEST_P(OperatorTest, LocksOverTheTree) {
  TORVAOTableExpr root(Emp());
  EXPECT_TRUE(root.LockTables());
  EXPECT_TRUE(root.LeftAO()->FIsLocked);
  EXPECT_TRUE(root.UnlockTables());
  EXPECT_FALSE(root.LeftAO()->FIsLocked);
  // A closed table takes no lock; opening it again works.
  EXPECT_TRUE(root.CloseTables());
  EXPECT_FALSE(root.LockTables());
  EXPECT_TRUE(root.OpenTables());
  EXPECT_TRUE(root.LockTables());
}

// Another process holds emp under the write lock of a commit: the tree's
// shared locks are refused, a new operator over emp cannot open it (the
// engine's wait for a read runs on a fake clock), and once the other
// process lets go the locks are granted and emp is as it was.
TEST_P(OperatorTest, ATableAnotherProcessWritesIsNotLocked) {
  db->Close();
  db->SetMultiUser(true);
  TORVAOTableExpr root(Emp());
  const std::string release = dir / "release";
  os::Process writer;
  writer.Start((std::filesystem::read_symlink("/proc/self/exe").parent_path() / "query_table_write_lock_probe").string(),
               {file, "emp", release});
  std::string line;
  ASSERT_TRUE(writer.ReadLine(line, 60000));
  ASSERT_EQ(line, "locked");

  EXPECT_FALSE(root.LockTables());
  EXPECT_FALSE(root.LeftAO()->FIsLocked);
  {
    os::FakeClock clock;
    os::Clock* const previous = os::SetClock(&clock);
    std::string message;
    EXPECT_EQ(CodeOf([&] { Emp(); }, &message), ORVErOpeningTable);
    os::SetClock(previous);
    EXPECT_NE(message.find("Error on opening table \"emp\""), std::string::npos) << message;
    EXPECT_NE(message.find("Cannot retrieve record - Native error: 10026"), std::string::npos) << message;
  }

  kv58test::WriteFile(release, "");
  ASSERT_TRUE(writer.ReadLine(line, 60000));
  EXPECT_EQ(line, "released");
  EXPECT_TRUE(writer.Wait(60000));
  EXPECT_TRUE(root.LockTables());
  EXPECT_TRUE(root.UnlockTables());
  EXPECT_EQ(Sorted(Read(*Run({{"*"}}))), Sorted(Lite("SELECT * FROM emp")));
  EXPECT_TRUE(TempTables().empty());
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutIndexes, OperatorTest, ::testing::Bool());

}  // namespace
