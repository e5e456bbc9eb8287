// The value nodes of the SQL dialect: arithmetic and numeric functions,
// string functions, date functions, CAST, CASE and COALESCE, MIMETOBIN, and
// the system values LASTAUTOINC and ROWNUM. Each overrides the node contract
// of ORVExpressionsNode.h where it differs.
//
// Numbers: +, *, unary - and SQR of whole numbers are exact: computed in
// 64 bits (their type is LARGEINT where the operands have at most 32), and
// 30507 where even 64 bits overflow. A numeric function whose result does
// not exist (LOG(0), SQRT(-1), ASIN(2)) or does not fit its type (ROUND,
// CEIL and FLOOR past the 32-bit range, overflow to infinity) raises
// EORVException 30507 naming the function; no NaN or infinity is ever
// stored. A null argument raises
// 30016 "Value is Null", except in ABS and SQR, which pass it on.
//
// Ownership and threads: as every node. Failure: "Unknown operator" with
// 30121 (arithmetic), 30131 (string), 30130 and 30287 (date), 30338
// (system); 30466 for a string CAST without size over an untyped operand;
// 30337 when LASTAUTOINC's column does not exist.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/core/ORVDateFormat.h"
#include "db/query/ORVExpressionsNode.h"

class TORVExprNodeArithmetic : public TORVExprNode {
 public:
  using TORVExprNode::TORVExprNode;
  TORVVariant& GetDataValue() override;
  TORVAdvancedFieldType GetDataType() override;

 private:
  // +, *, unary - and SQR over whole numbers, in 64 bits (30507 when even
  // those overflow); false, with nothing computed, for other operands.
  // `Negated` marks the terms of a sum that are subtracted.
  bool WholeNumberResult(TORVVariant* const* Args, const bool* Negated, size_t Count);
  double ArgAsDouble(size_t i);
  void SetDouble(double v);
  void SetRoundedInt(long double v);
};

class TORVExprNodeStringFunction : public TORVExprNode {
 public:
  using TORVExprNode::TORVExprNode;
  TORVVariant& GetDataValue() override;
  TORVAdvancedFieldType GetDataType() override;
  std::int32_t GetDataSize() override;

 private:
  bool InitStringValue();
  template <typename S>
  S MapText(const S& s) const;
};

class TORVExprNodeDateFunction : public TORVExprNode {
 public:
  // SYSDATE, CURRENT_DATE, CURRENT_TIME.
  explicit TORVExprNodeDateFunction(TORVDataOperator op);
  // TODATE and TOSTRING with their format.
  TORVExprNodeDateFunction(TORVDataOperator op, const std::string& formatStr, TORVExprNodePtr node);
  // EXTRACT.
  TORVExprNodeDateFunction(TORVExprNodePtr extractSource, TORVDateTimeExtractField extractField);

  TORVVariant& GetDataValue() override;
  TORVAdvancedFieldType GetDataType() override;
  std::int32_t GetDataSize() override;

  std::unique_ptr<TDateFormater> DateFormater;
  TORVDateTimeExtractField ExtractDateTimeField = dtefYear;
};

class TORVExprNodeCast : public TORVExprNode {
 public:
  TORVExprNodeCast(TORVExprNodePtr node, TORVExprNodePtr castSizeNode, TORVAdvancedFieldType castType);
  TORVVariant& GetDataValue() override;
  TORVAdvancedFieldType GetDataType() override { return FCastType; }
  std::int32_t GetDataSize() override;

  TORVAdvancedFieldType FCastType;
  bool FHasCastSize = false;  // the size is child 1

 private:
  TORVExprNode* CastSizeNode() const { return FHasCastSize ? Children[1].get() : nullptr; }
};

class TORVExprNodeCase : public TORVExprNode {
 public:
  static std::unique_ptr<TORVExprNodeCase> CreateSimpleCase(TORVExprNodePtr inputExpression);
  static std::unique_ptr<TORVExprNodeCase> CreateSearchedCase();
  static std::unique_ptr<TORVExprNodeCase> CreateCoalesce(std::vector<TORVExprNodePtr> nodes);

  void AddWhenExpression(TORVExprNodePtr node);
  void AddResultExpression(TORVExprNodePtr node);
  void SetElseResultExpression(TORVExprNodePtr node);

  TORVVariant& GetDataValue() override;
  TORVAdvancedFieldType GetDataType() override;
  std::int32_t GetDataSize() override;

  // The parts are positions in Children, never pointers: a child may be
  // replaced by another node (a select-list alias by its expression, a
  // result by its cast) after the CASE is built.
  static constexpr size_t kNone = static_cast<size_t>(-1);
  std::vector<size_t> FWhenExpressions;
  std::vector<size_t> FResultExpressions;
  size_t FElseResultExpression = kNone;
  size_t FInputExpression = kNone;
  std::vector<size_t> FCoalesceNodes;
  bool FIsCoalesceExpression = false;

 private:
  TORVExprNodeCase() : TORVExprNode(doUNDEFINED, true, false) {}
  // Appends `node` to the children; its position.
  size_t Adopt(TORVExprNodePtr node);
  // The children that give the result: COALESCE's arguments, or the
  // results and the ELSE.
  std::vector<size_t> ResultPositions() const;
  // Wraps child `i` in a cast to `type` unless it already has it.
  void CastTo(size_t i, TORVAdvancedFieldType type);
};

class TORVExprNodeBlob : public TORVExprNode {
 public:
  using TORVExprNode::TORVExprNode;
  TORVVariant& GetDataValue() override;
  TORVAdvancedFieldType GetDataType() override { return aftBlob; }
  std::int32_t GetDataSize() override { return 0; }
};

// What LASTAUTOINC reads: the last auto-increment value of a column of a
// table. The table component registers the opener; until then LASTAUTOINC
// parses and raises 30337 when it is built.
struct TORVLastAutoincSource {
  virtual ~TORVLastAutoincSource() = default;
  virtual TORVAdvancedFieldType FieldType() const = 0;
  virtual std::int64_t LastAutoincValue() = 0;
};
using TORVLastAutoincOpener = std::function<std::unique_ptr<TORVLastAutoincSource>(
    const std::string& sessionName, const std::string& databaseName, const std::string& tableName, bool inMemory,
    const std::string& columnName)>;
void SetLastAutoincOpener(TORVLastAutoincOpener opener);

class TORVExprNodeSystem : public TORVExprNode {
 public:
  TORVExprNodeSystem(TORVDataOperator op, bool inMemory, std::string columnName, std::string tableName,
                     const std::string& databaseName, const std::string& sessionName);
  TORVVariant& GetDataValue() override;
  TORVAdvancedFieldType GetDataType() override;
  std::int32_t GetDataSize() override { return 0; }

  std::string FTableName;
  std::string FColumnName;
  bool FInMemory;
  std::unique_ptr<TORVLastAutoincSource> FTable;
  TORVAdvancedFieldType FFieldType = aftUnknown;
  std::int32_t FRowNumValue = 0;
};
