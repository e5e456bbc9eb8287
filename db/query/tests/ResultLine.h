// The column names and rows of an open dataset as one line,
// "A,B|1,NULL|2,x": how the reopen tests and their probe process compare
// what two SELECTs saw. Moves the dataset to its end.
#pragma once

#include <string>

#include "platform/data/DataSet.h"
#include "platform/data/Fields.h"

namespace query_test {

inline std::string ResultLine(TDataSet& q) {
  std::string line;
  for (int i = 0; i < q.FieldCount(); ++i) line += (i ? "," : "") + q.Fields()[i]->FieldName();
  for (q.First(); !q.Eof(); q.Next()) {
    line += "|";
    for (int i = 0; i < q.FieldCount(); ++i)
      line += (i ? "," : "") + (q.Fields()[i]->IsNull() ? std::string("NULL") : q.Fields()[i]->AsString());
  }
  return line;
}

}  // namespace query_test
