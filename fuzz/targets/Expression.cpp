// Filter, Locate and default-value texts, and the value and boolean
// expressions of statements read through the SQL lexer (TORVExpression,
// TORVLexer, db/query), over a small fixed table of four columns and five
// records.
// Input: one byte of options (bit 0 ignore case, bit 1 partial key, bits
// 2-3 the use: 0 filter, 1 default value, 2 Locate of the text as a key of
// VIEWNAME, 3 Locate over the field list the text names; with bit 4 the
// text is tokenized instead and read as value expressions (bit 2 clear) or
// search conditions (bit 2 set), one after the other, each bound to the
// table and evaluated on every record), then the text.
#include <string>

#include "db/core/ORVExcept.h"
#include "db/query/ORVExpressions.h"
#include "db/query/tests/QueryTestTable.h"
#include "fuzz/FuzzSupport.h"
#include "platform/rtl/Variant.h"

namespace {

// Up to a few expressions in a row, as a select list or a WHERE clause
// leaves them to the parser.
void ThroughLexer(query_test::Table& table, const std::string& text, bool condition) {
  TORVLexer lexer(text, nullptr, false);
  if (!lexer.GetNextCommand()) return;
  TToken next;
  for (int i = 0; i < 8 && lexer.GetCurrentToken(next); ++i) {
    TORVExpression e;
    if (condition)
      e.ParseForBooleanExpression(&lexer);
    else
      e.ParseForValueExpression(&lexer);
    e.AssignCursor(&table, nullptr, nullptr);
    if (condition) {
      table.Filter(e);
    } else {
      for (const std::vector<std::uint8_t>& record : table.Records()) {
        e.AssignCursorBuffer(record.data(), false);
        e.GetValue(true);
      }
    }
    // A separator between expressions, as in a select list.
    if (lexer.GetCurrentToken(next) && next.Text == ",") lexer.GetNextToken(next);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 4096) return 0;
  const TORVParseOptions options{.CaseInsensitive = (data[0] & 1) != 0, .PartialKey = (data[0] & 2) != 0};
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  static query_test::Table table = query_test::Catalogue();
  try {
    TORVExpression e;
    if (data[0] & 16) {
      ThroughLexer(table, text, (data[0] & 4) != 0);
      return 0;
    }
    switch ((data[0] >> 2) & 3) {
      case 0:
        table.Filter(text, options);
        break;
      case 1:
        if (e.ParseForDefaultValueExpression(text)) e.GetValue(true);
        break;
      case 2:
        e.ParseForLocate(&table, "VIEWNAME", Variant(text), options);
        table.Filter(e);
        break;
      default:
        e.ParseForLocate(&table, text, Variant(text), options);
        table.Filter(e);
        break;
    }
  } catch (const Exception&) {
    // Texts the parser or the evaluation refuse.
  }
  return 0;
}
