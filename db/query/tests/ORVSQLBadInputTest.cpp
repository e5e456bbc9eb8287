// SQL text of any bytes through the query component: invalid UTF-8, NUL
// bytes, names of a megabyte, ten thousand nested parentheses, subqueries
// and unary operators, and operator chains of a hundred thousand terms.
// Each script either answers or raises EORVException with a message; none
// crashes, exhausts the stack or runs a part of the text as if it were the
// whole. Each case runs in a child process, so a crash names its case.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/core/ORVExcept.h"
#include "db/query/ORVMainQuery.h"
#include "db/query/tests/EmployeeFixture.h"
#include "db/query/tests/QueryTestTable.h"
#include "platform/testing/CrashSweep.h"

namespace {

using query_test::Rows;

// A chain of `n` copies of `term` joined by `op`.
std::string Chain(const std::string& term, const std::string& op, int n) {
  std::string text = term;
  text.reserve((term.size() + op.size()) * static_cast<std::size_t>(n));
  for (int i = 1; i < n; ++i) text += op + term;
  return text;
}

std::string Nested(const std::string& open, const std::string& inner, const std::string& close, int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += open;
  text += inner;
  for (int i = 0; i < n; ++i) text += close;
  return text;
}

struct SqlBadInputTest : query_test::EmployeeTest {
  // Runs `sql` in a child: "" when it answered or raised EORVException
  // with a message, else what went wrong.
  std::string Run(const std::string& sql, const std::string& what) {
    try {
      return kv58test::RunInChild(
        [&] {
          TORVQuery q;
          q.SetDatabaseName("shop");
          q.SetParamCheck(false);
          q.SQL().SetText(sql);
          try {
            q.Open();
            for (q.First(); !q.Eof(); q.Next()) {
            }
          } catch (const EORVException& e) {
            if (std::string(e.what()).empty()) throw;
          }
        },
        what) == kv58test::ChildEnd::Finished
                 ? ""
                 : "another exception than EORVException, or one without a message";
    } catch (const std::exception& e) {
      return e.what();  // the child crashed
    }
  }
};

TEST_P(SqlBadInputTest, AnyBytesGiveAnAnswerOrAClearError) {
  const std::string mega(1 << 20, 'n');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"invalid UTF-8 in a literal", "SELECT id FROM emp WHERE name = '\xff\xfe\xc3('"},
      {"invalid UTF-8 in a name", "SELECT \xc3\x28\xa0 FROM emp"},
      {"invalid UTF-8 in a quoted name", "SELECT \"\xed\xa0\x80\" FROM emp"},
      {"a lone lead byte at the end", "SELECT id FROM emp WHERE name LIKE 'a\xe2"},
      {"a NUL in a literal", std::string("SELECT id FROM emp WHERE name = 'a\0b'", 38)},
      {"a NUL between words", std::string("SELECT id\0 FROM emp", 19)},
      {"a megabyte column name", "SELECT " + mega + " FROM emp"},
      {"a megabyte table name", "SELECT id FROM " + mega},
      {"a megabyte quoted name", "SELECT \"" + mega + "\" FROM emp"},
      {"a megabyte alias", "SELECT id AS " + mega + " FROM emp ORDER BY " + mega},
      {"a megabyte INTO table", "SELECT id INTO " + mega + " FROM emp"},
      {"a megabyte parameter name", "SELECT id FROM emp WHERE id = :" + mega},
      {"a megabyte index of a table", "SELECT id FROM emp." + mega},
      {"parentheses in WHERE",
       "SELECT id FROM emp WHERE " + Nested("(", "id = 1", ")", 10000)},
      {"parentheses in the select list",
       "SELECT " + Nested("(", "id", ")", 10000) + " FROM emp"},
      {"parentheses in ORDER BY",
       "SELECT id FROM emp ORDER BY " + Nested("(", "id", ")", 10000)},
      {"parentheses around the query", Nested("(", "SELECT id FROM emp", ")", 10000)},
      {"parentheses in FROM", "SELECT id FROM " + Nested("(", "emp", ")", 10000)},
      {"nested derived tables",
       "SELECT id FROM " + Nested("(SELECT id FROM ", "emp", ") x", 10000)},
      {"nested subqueries", "SELECT id FROM emp WHERE id IN " + Nested("(SELECT id FROM emp WHERE id IN ", "(1)", ")",
                                                                       10000)},
      {"nested scalar subqueries",
       "SELECT " + Nested("(SELECT ", "1", " FROM emp)", 10000) + " FROM emp"},
      {"nested CASE", "SELECT " +
                          Nested("CASE WHEN id > 0 THEN ", "1", " ELSE 0 END", 10000) +
                          " FROM emp"},
      {"nested functions",
       "SELECT " + Nested("UPPER(", "name", ")", 10000) + " FROM emp"},
      {"ten thousand NOTs",
       "SELECT id FROM emp WHERE " + Chain("NOT", " ", 10000) + " id = 1"},
      {"ten thousand minus signs", "SELECT " + Chain("-", " ", 10000) + "1 FROM emp"},
      {"a hundred thousand sums", "SELECT " + Chain("1", "+", 100000) + " FROM emp"},
      {"a hundred thousand products", "SELECT " + Chain("1", "*", 100000) + " FROM emp"},
      {"a hundred thousand quotients", "SELECT id FROM emp WHERE " + Chain("id", "/", 100000) + " = 1"},
      {"a hundred thousand concatenations", "SELECT " + Chain("name", "||", 100000) + " FROM emp"},
      {"fifty thousand conditions", "SELECT id FROM emp WHERE " + Chain("id > 0", " AND ", 50000)},
      {"fifty thousand alternatives", "SELECT id FROM emp WHERE " + Chain("id = 1", " OR ", 50000)},
      {"a hundred thousand IN values", "SELECT id FROM emp WHERE id IN (" + Chain("7", ",", 100000) + ")"},
      {"a thousand columns", "SELECT " + Chain("id", ",", 1000) + " FROM emp"},
      {"a thousand sort keys", "SELECT id FROM emp ORDER BY " + Chain("id", ",", 1000)},
      {"a script of empty statements", Chain("", ";", 100000)},
  };
  for (const auto& [what, sql] : cases) {
    SCOPED_TRACE(what);
    EXPECT_EQ(Run(sql, what), "");
  }
  EXPECT_EQ(CountOf("shop", "emp"), 12);
}

// Just inside the bounds the answers are the plain ones.
TEST_P(SqlBadInputTest, DeepButBoundedTextIsAnswered) {
  const std::vector<std::pair<std::string, Rows>> cases = {
      {"SELECT id FROM " + Nested("(SELECT id FROM ", "emp WHERE id = 3", ") x", 150), Rows{{"3"}}},
      {"SELECT id FROM emp WHERE " + Nested("(", "id = 3", ")", 150), Rows{{"3"}}},
      {"SELECT id FROM emp WHERE id = 3 AND " + Chain("1", "*", 9000) + " = 1", Rows{{"3"}}},
      {"SELECT id FROM emp WHERE " + Chain("id = 3", " OR ", 9000), Rows{{"3"}}},
      {"SELECT id FROM emp WHERE id = 3 AND " + Chain("'ab'", "||", 100000) + " <> 'x'", Rows{{"3"}}},
  };
  for (const auto& [sql, rows] : cases) {
    SCOPED_TRACE(sql.substr(0, 60));
    auto q = std::make_unique<TORVQuery>();
    q->SetDatabaseName("shop");
    q->SQL().SetText(sql);
    Rows got;
    try {
      q->Open();
      for (q->First(); !q->Eof(); q->Next()) got.push_back({q->Fields()[0]->AsString()});
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    EXPECT_EQ(got, rows);
  }
}

// A NUL byte is not the end of the text: the words after it are not
// dropped, so a filter after a NUL never widens the answer.
TEST_P(SqlBadInputTest, ANulNeverCutsTheStatementShort) {
  auto q = std::make_unique<TORVQuery>();
  q->SetDatabaseName("shop");
  q->SQL().SetText(std::string("SELECT id FROM emp\0 WHERE id = 1", 32));
  Rows rows;
  try {
    q->Open();
    for (q->First(); !q->Eof(); q->Next()) rows.push_back({q->Fields()[0]->AsString()});
  } catch (const EORVException&) {
    return;  // refused: fine
  }
  EXPECT_EQ(rows, Rows{{"1"}});
}

INSTANTIATE_TEST_SUITE_P(WithIndexes, SqlBadInputTest, ::testing::Values(true));

}  // namespace
