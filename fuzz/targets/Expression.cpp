// Filter, Locate and default-value texts (TORVExpression, db/query) over a
// small fixed table of four columns and five records.
// Input: one byte of options (bit 0 ignore case, bit 1 partial key, bits
// 2-3 the use: 0 filter, 1 default value, 2 Locate of the text as a key of
// VIEWNAME, 3 Locate over the field list the text names), then the text.
#include <string>

#include "db/core/ORVExcept.h"
#include "db/query/ORVExpressions.h"
#include "db/query/tests/QueryTestTable.h"
#include "fuzz/FuzzSupport.h"
#include "platform/rtl/Variant.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 4096) return 0;
  const TORVParseOptions options{.CaseInsensitive = (data[0] & 1) != 0, .PartialKey = (data[0] & 2) != 0};
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  static query_test::Table table = query_test::Catalogue();
  try {
    TORVExpression e;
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
