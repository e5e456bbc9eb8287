// The client dataset's filter expressions: comparisons of fields with
// constants (=, <>, <, >, <=, >=, IS [NOT] NULL), Boolean fields and
// constants on their own, NOT, AND, OR and brackets:
//   INDEX = 3        PATH        NOT PATH        DEALCODE = 'O''Brien'
//   (A > 1 OR B = 'x*') AND NOT C
// Field names are identifiers or written in [brackets] or "double quotes";
// strings use single quotes with doubled inner quotes. A string constant
// ending in "*" matches as a prefix unless foNoPartialCompare; with
// foCaseInsensitive strings compare ignoring case. A comparison with a null
// value is false.
//
// Ownership: the expression keeps pointers to the dataset's fields; parse it
// again after the fields change. Threads: the dataset's thread.
// Failure: EDatabaseError for a syntax error, an unknown field, or a value
// that cannot be compared with the field ("Type mismatch in expression").
#pragma once

#include <memory>
#include <string>

#include "platform/data/DataSet.h"

namespace data {

class FilterExpression {
 public:
  virtual ~FilterExpression() = default;
  // Evaluates over the fields' current values (the dataset reads the
  // buffer of its dsFilter state).
  virtual bool Evaluate() const = 0;
};

// Parses `text` against the fields of `dataSet`. Empty text gives nullptr
// (every record passes).
std::unique_ptr<FilterExpression> ParseFilter(const std::string& text, TDataSet& dataSet, TFilterOptions options);

}  // namespace data
