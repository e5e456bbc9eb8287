// The query engine's side of the storage engine's expression interface
// (db/storage/ORVBaseExpression.h): an expression bound to a cursor's
// fields and record buffers, and the services that let the storage engine
// create one without linking against this library.
//
// Index scan conditions are drawn by the expression (ORVExpressionsScan.h)
// and handed over as the engine's conditions: each key buffer copied into a
// block of MemoryManager, each key's parent recorded as this object.
//
// Ownership: the cursor stays the caller's and must outlive the binding.
// Threads: one thread per expression; RegisterExpressionServices belongs to
// start-up. Failure: as TORVExpression.
#pragma once

#include "db/query/ORVExpressions.h"
#include "db/storage/ORVBaseExpression.h"

class TORVCursor;
class TORVExprNodeBoolean;

// Reads the fields of a cursor's record buffers.
class TORVCursorRecordSource : public TORVExprRecordSource {
 public:
  explicit TORVCursorRecordSource(TORVCursor* cursor) : LCursor(cursor) {}
  bool FindField(std::string_view name, TORVExprFieldBinding& binding) const override;
  const std::uint8_t* CurrentRecordBuffer() const override;
  bool IsFieldNull(std::int32_t fieldNo, const std::uint8_t* buffer) const override;
  std::string ReadBlob(std::int32_t fieldNo, const std::uint8_t* buffer) override;
  std::int32_t RecordBufferSize() const override;
  void SetFieldValue(const TORVVariant& value, std::int32_t fieldNo, std::uint8_t* buffer) override;

  TORVCursor* LCursor;
  // The table operator that reads the cursor, where known: its table name
  // and alias qualify the cursor's columns for the queries inside.
  TORVAO* LNames = nullptr;
};

class TORVQueryExpression : public TORVBaseExpression {
 public:
  void ParseForFilter(TORVCursor* cursor, const std::string& filterText, TORVParseOptions options) override;
  void ParseForLocate(TORVCursor* cursor, const std::string& keyFields, const Variant& keyValues,
                      TORVParseOptions options) override;
  void ParseForIsAnyRecordMatchCondition(TORVCursor* cursor, const std::string& fieldName, const TORVVariant& value,
                                         TORVDataOperator op) override;
  bool ParseForDefaultValueExpression(const std::string& text) override;
  void AssignCursor(TORVCursor* cursor, void* parentQueryAO, TORVCursor* parentCursor) override;
  void AssignCursorBuffer(const std::uint8_t* recordBuffer, bool applyToParentQueryFields) override;
  TORVVariant* GetValue(bool trueFalseNullLogic) override { return FExpression.GetValue(trueFalseNullLogic); }
  bool GetResult() override { return FExpression.GetResult(); }
  bool IsEmpty() override { return FExpression.IsEmpty(); }
  void GetReadOffsets(std::vector<std::int32_t>& offsets) override;
  // A direct test for a root of comparisons under AND, OR and NOT, each of
  // a field of the cursor with a constant (8-bit text for (in)equality, an
  // integer, or a null) or an integer column of the outer query's row,
  // whose value (null too) it takes when asked.
  TORVRecordTest GetRecordTest() override;
  // Where the test GetRecordTest made last is one comparison of an
  // integer field with a whole number or a null value, that comparison:
  // a record passes by its field alone, a null field as IfNull says, a
  // field that is not null as IfNotNull says for a null value, else as
  // `field Operator Number` (Operator one of doEQ, doNE, doLT, doLE, doGT,
  // doGE). Null otherwise; valid until the next GetRecordTest.
  struct TIntegerComparison {
    TORVDataOperator Operator = doEQ;
    TORVBaseFieldType FieldType = bftUnknown;
    std::int32_t FieldNo = -1, Offset = 0;
    bool NullValue = false;
    std::int64_t Number = 0;
    TORVRecordTestResult IfNull = TORVRecordTestResult::Unknown;
    TORVRecordTestResult IfNotNull = TORVRecordTestResult::Unknown;
  };
  const TIntegerComparison* IntegerComparison() const {
    return FIntegerComparison.FieldNo >= 0 ? &FIntegerComparison : nullptr;
  }
  // Gives back a node taken out by RemoveExtractedNodes.
  void AddNode(TORVExprNode* node) override;
  void CreateIndexScanConditions(TORVIndexDefs& indexDefs, TORVScanSearchConditionArray& scanConditions,
                                 std::int32_t sessionID) override;
  bool ExtendMultiFieldIndexCondition(TORVScanSearchCondition& scanCondition, TORVIndexDef& indexDef) override;
  void RemoveExtractedNodes(TORVScanSearchConditionArray& scanConditions, std::int32_t scanConditionNo,
                            std::int32_t scanEndConditionNo) override;

  TORVExpression FExpression;
  // The table operator whose filter this is (its names qualify the
  // cursor's columns), where one is.
  TORVAO* LTableAO = nullptr;

 private:
  TORVExprRecordSource* Source(TORVCursor* cursor);

  std::unique_ptr<TORVCursorRecordSource> FSource, FParentSource;
  // The direct test's program (GetRecordTest): its nodes, the root first.
  // A leaf compares a field read straight from the record with a
  // constant (or the outer value read when the test was made), a null
  // field (or a null value: kNullValue) by the answer the comparison
  // gives for it, worked out when the test is made; AND, OR and NOT
  // combine their children's answers as the expression's three-valued
  // logic does, Unknown (a text the bytes cannot settle) where only the
  // expression can tell. A kIntegerIn leaf tells whether an integer field
  // is among Numbers (IN, or not: NOT IN), a null field left to the
  // expression.
  struct TDirectNode {
    enum TKind : std::uint8_t { kText, kInteger, kNullValue, kIntegerIn, kAnd, kOr, kNot } Kind = kText;
    TORVRecordTestResult IfNull = TORVRecordTestResult::Unknown;
    TORVRecordTestResult IfNotNull = TORVRecordTestResult::Unknown;  // kNullValue
    TORVDataOperator Operator = doEQ;  // kText: doEQ or doNE
    TORVBaseFieldType FieldType = bftUnknown;
    bool CaseInsensitive = false;
    std::int32_t FieldNo = -1, Offset = 0, Size = 0;
    std::int64_t Number = 0;
    std::string Constant;
    std::size_t ConstantLength = 0;  // up to its terminator
    // Ignoring case: the constant with its ASCII capitals made small.
    std::string FoldedConstant;
    std::vector<std::uint32_t> Children;
    std::vector<std::int64_t> Numbers;  // kIntegerIn
    bool IsLeaf() const { return Kind == kText || Kind == kInteger || Kind == kNullValue || Kind == kIntegerIn; }
  };
  // Appends the program of `node` and its children; false (and `program`
  // to be dropped) when some part has no direct test, or when the filter
  // nests deeper than kMaxDirectDepth: compiling and running recurse, and
  // SQL text may nest thousands of NOTs, which the expression then answers.
  static constexpr int kMaxDirectDepth = 64;
  static bool CompileDirect(TORVExprNode* node, std::vector<TDirectNode>& program, int depth = 0);
  static bool CompileIntegerIn(TORVExprNodeBoolean& in, std::vector<TDirectNode>& program);
  static TORVRecordTestResult RunDirect(const std::vector<TDirectNode>& program, std::uint32_t at,
                                        const std::uint8_t* record);
  static TORVRecordTestResult RunLeaf(const TDirectNode& leaf, const std::uint8_t* record);
  std::vector<TDirectNode> FDirectTest;
  TIntegerComparison FIntegerComparison;
  // A correlated condition's test is asked for once per outer row. Where
  // the last one was a lone comparison of a field with an outer integer
  // column, what it was made from: while the comparison, its sides and
  // their bindings stay, and the outer value is null as before or not null
  // as before (of the same type), the test only takes the new value
  // (RefreshLoneComparison). Comparison null: nothing kept.
  struct TLoneComparison {
    const TORVExprNode* Comparison = nullptr;
    const TORVExprNode* Left = nullptr;
    const TORVExprNode* Right = nullptr;
    bool FieldLeft = false;
    TORVDataOperator Operator = doEQ;
    bool ThreeValued = false, CaseInsensitive = false;
    const void* FieldSource = nullptr;
    std::int32_t FieldNo = -1, Offset = 0, Size = 0;
    TORVBaseFieldType FieldType = bftUnknown;
    bool OuterNull = false;
    TORVBaseFieldType OuterType = bftUnknown;
  };
  TLoneComparison FLoneComparison;
  void KeepLoneComparison();
  bool RefreshLoneComparison();
  static TORVRecordTestResult TestLoneLeaf(const void* context, const std::uint8_t* record);
};

// Registers TORVQueryExpression and IsNonConstantExpression with the
// storage engine.
void RegisterExpressionServices();
