// What the storage engine needs of a parsed SQL expression, and the hooks
// through which the query engine supplies it. The engine keeps filters,
// Locate conditions and non-constant field defaults as expressions, binds
// them to record buffers and asks for their result; the planner of the
// condition search draws index conditions out of them. The query engine's
// expression class derives from TORVBaseExpression and registers a factory
// with SetExpressionServices at start-up, so the storage library never links
// against the query library.
//
// Options of the parse calls are named (TORVParseOptions), never positional
// Booleans: callers fill them as {.CaseInsensitive = true}.
//
// Ownership: whoever creates an expression owns it (a cursor its filter, a
// field definition its default); the scan conditions only refer to
// expressions and to their nodes.
// Threads: an expression is used by one thread at a time. The services are
// registered once at start-up (or by a test) and only read afterwards.
// Failure: the expression raises EORVException as the query engine
// specifies (30119 blank filter, 30110 result of an empty expression,
// parser errors). Creating an expression without registered services raises
// EORVException 30400.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/core/ORVTypes.h"

class TORVCursor;
class TORVIndexDef;
class TORVIndexDefs;
class TORVVariant;
class Variant;
// Owned by the query engine and by the condition search; the storage engine
// only passes them through.
class TORVExprNode;
class TORVScanSearchCondition;
class TORVScanSearchConditionArray;

// A test of a bound record buffer that a scan runs without the expression
// tree, offered for the plain shapes scans meet most (a field compared
// with a constant or an outer query's column). Unknown: the expression itself must be asked. `Test`
// reads `Context`, which the expression owns and keeps until it changes.
enum class TORVRecordTestResult { No, Yes, Unknown };
struct TORVRecordTest {
  TORVRecordTestResult (*Test)(const void* context, const std::uint8_t* record) = nullptr;
  const void* Context = nullptr;
  explicit operator bool() const { return Test != nullptr; }
};

struct TORVParseOptions {
  bool CaseInsensitive = false;
  bool PartialKey = false;
};

class TORVBaseExpression {
 public:
  virtual ~TORVBaseExpression() = default;

  // A Boolean condition over the cursor's fields. Blank text raises 30119.
  virtual void ParseForFilter(TORVCursor* cursor, const std::string& filterText, TORVParseOptions options) = 0;
  // Each field of the ';'-separated list equals its value (a single value or
  // a variant array), three-valued logic off.
  virtual void ParseForLocate(TORVCursor* cursor, const std::string& keyFields, const Variant& keyValues,
                              TORVParseOptions options) = 0;
  // The field compared with a copy of `value` by `op`.
  virtual void ParseForIsAnyRecordMatchCondition(TORVCursor* cursor, const std::string& fieldName,
                                                 const TORVVariant& value, TORVDataOperator op) = 0;
  // True when the text is exactly one value expression; never raises.
  virtual bool ParseForDefaultValueExpression(const std::string& text) = 0;

  // Rebinds the field nodes to a cursor (or a parent query's operator and
  // cursor; `parentQueryAO` is the query engine's own object).
  virtual void AssignCursor(TORVCursor* cursor, void* parentQueryAO, TORVCursor* parentCursor) = 0;
  // Field nodes read from `recordBuffer` from now on (the storage engine
  // passes false for the second argument).
  virtual void AssignCursorBuffer(const std::uint8_t* recordBuffer, bool applyToParentQueryFields) = 0;
  // The value (owned by the expression), or null for an empty expression;
  // with trueFalseNullLogic false a null result reads as false.
  virtual TORVVariant* GetValue(bool trueFalseNullLogic) = 0;
  // GetValue(false) as a Boolean; 30110 for an expression without root.
  virtual bool GetResult() = 0;
  virtual bool IsEmpty() = 0;
  // Adds the offsets in a bound record buffer of the cursor's fields the
  // expression reads: a hint for a scan that loads them ahead.
  virtual void GetReadOffsets(std::vector<std::int32_t>& /*offsets*/) {}
  // The direct test of the expression as it stands (none when its shape
  // has no direct test); valid until the expression is parsed, bound or
  // has nodes taken out or given back, and, where it reads an outer
  // query's row, while that row stays: a scan asks for it when it starts.
  virtual TORVRecordTest GetRecordTest() { return {}; }

  // The condition search's hooks into the expression tree.
  virtual void AddNode(TORVExprNode* node) = 0;
  virtual void CreateIndexScanConditions(TORVIndexDefs& indexDefs, TORVScanSearchConditionArray& scanConditions,
                                         std::int32_t sessionID) = 0;
  virtual bool ExtendMultiFieldIndexCondition(TORVScanSearchCondition& scanCondition, TORVIndexDef& indexDef) = 0;
  virtual void RemoveExtractedNodes(TORVScanSearchConditionArray& scanConditions, std::int32_t scanConditionNo,
                                    std::int32_t scanEndConditionNo) = 0;
};

// What the query engine registers.
struct TORVExpressionServices {
  // A new, empty expression (three-valued logic on, case-sensitive).
  std::function<std::unique_ptr<TORVBaseExpression>()> CreateExpression;
  // Whether a default value's text must be evaluated at every insert rather
  // than stored as a constant. Unregistered: every default is a constant.
  std::function<bool(const TORVVariant& value)> IsNonConstantExpression;
};

void SetExpressionServices(TORVExpressionServices services);
// A new expression from the registered factory (30400 without one).
std::unique_ptr<TORVBaseExpression> CreateExpression();
bool IsNonConstantExpression(const TORVVariant& value);
