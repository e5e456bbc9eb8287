// The set operator: UNION, INTERSECT and EXCEPT over two query results.
#include <algorithm>
#include <exception>
#include <utility>

#include "db/core/ORVExcept.h"
#include "db/query/ORVExpressionsCursor.h"
#include "db/query/ORVExpressionsNode.h"
#include "db/query/ORVMainTable.h"
#include "db/query/ORVRelationalAlgebra.h"
#include "platform/rtl/Strings.h"

namespace {

// The links an operator shows as its result, in result order.
std::vector<std::int32_t> OutputLinks(const TORVAO& ao) {
  // Without an applied select list, or with an empty result order, every unhidden link counts in
  // link order. The numbers returned are positions in ao.FFieldLinks, not places in the output.
  if (ao.FHasSetResultFields && !ao.FResultFieldsOrder.empty()) return ao.FResultFieldsOrder;
  std::vector<std::int32_t> links;
  for (std::int32_t i = 0; i < ao.FieldCount(); ++i)
    if (!ao.FFieldLinks[static_cast<size_t>(i)].IsHidden) links.push_back(i);
  return links;
}

// The name a result column goes by: what the select list called it.
std::string OutputName(const TORVAO& ao, std::int32_t link) {
  const TORVFieldLink& l = ao.FFieldLinks[static_cast<size_t>(link)];
  return ao.FHasSetResultFields && !l.DisplayName.empty() ? l.DisplayName : l.FieldName;
}

// Serves both the type check at planning time and a comparison that throws while rows are being
// matched, so both fail with the same error code.
[[noreturn]] void CannotCompare(const std::string& left, const std::string& right, const std::string& why) {
  throw EORVException(ORVErCannotCompareFieldValues, "Cannot compare values for fields: %s, %s. Error: %s",
                      {left, right, why});
}

}  // namespace

// Decides which left column goes with which right one: by the BY list, by common names, or by
// position. For left (a, b) and right (b, c), CORRESPONDING pairs b with b alone, while matching
// by position pairs a with b and b with c. The children have been moved into the base, so they are
// reached through FLeftAO and FRightAO.
TORVAOUnion::TORVAOUnion(std::unique_ptr<TORVAO> LeftChild, std::unique_ptr<TORVAO> RightChild,
                         TORVUnionType UnionType, TORVAO*, TORVCursor*, bool IsCorresponding, bool bDistinct,
                         const TORVFields* FieldList)
    : TORVAO(std::move(LeftChild), std::move(RightChild), "", ""), FUnionType(UnionType) {
  FIsMaterialized = false;
  const std::vector<std::int32_t> left = OutputLinks(*FLeftAO);
  const std::vector<std::int32_t> right = OutputLinks(*FRightAO);
  // The right column of that name, or -1.
  auto rightNamed = [&](const std::string& name) {
    for (std::int32_t no : right)
      if (SameText(OutputName(*FRightAO, no), name)) return no;
    return -1;
  };
  std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
  if (FieldList) {
    if (FieldList->ItemCount() == 0)
      throw EORVException(ORVErUnionCorrespondingByListEmpty, "Empty field list, item count = %d",
                          {FieldList->ItemCount()});
    // The result follows the order of the list, not that of either input. A listed name that one
    // side lacks adds no pair; if no pair is left at all, the check below raises.
    for (const TORVSelectListItem& item : FieldList->Items) {
      const std::int32_t r = rightNamed(item.FieldName);
      for (std::int32_t l : left)
        if (SameText(OutputName(*FLeftAO, l), item.FieldName)) {
          if (r >= 0) pairs.emplace_back(l, r);
          break;
        }
    }
  } else if (IsCorresponding) {
    // Columns keep the left order, and a left column without a namesake on the right drops out.
    for (std::int32_t l : left)
      if (const std::int32_t r = rightNamed(OutputName(*FLeftAO, l)); r >= 0) pairs.emplace_back(l, r);
  } else {
    // By position both sides must have the same columns: leaving the extra
    // ones out would drop data the query asked for without a word.
    if (left.size() != right.size())
      throw EORVException(ORVErDifferentListLengthsInTORVAOUnion, "Error - different list lengths. L1 = %d, L2 = %d",
                          {static_cast<std::int32_t>(left.size()), static_cast<std::int32_t>(right.size())});
    for (size_t i = 0; i < left.size(); ++i) pairs.emplace_back(left[i], right[i]);
  }
  if (pairs.empty()) throw EORVException(ORVErUnionNoCommonColumns, "Empty field list, item count = %d", {0});

  std::string names;
  for (const auto& [l, r] : pairs) {
    // UNION ALL passes rows through without comparing them, so it alone may carry types that
    // cannot be compared.
    AddFieldToFieldLists(l, r, FUnionType != autUnion || bDistinct);
    names += (names.empty() ? "" : ";") + FFieldLinks.back().FieldName;
  }
  // The names are taken after they were made unique, so the list looks like "id;id_1" and never
  // names one column twice.
  if (bDistinct) ApplyDistinct(names);
}

TORVAOUnion::~TORVAOUnion() = default;

// Adds result column k to FFieldLinks, FFields1 and FFields2 together. The Show methods and
// CompareRecords rely on index k meaning the same column in all three lists.
void TORVAOUnion::AddFieldToFieldLists(std::int32_t LeftField, std::int32_t RightField, bool Compares) {
  const TORVFieldLink& a = FLeftAO->FFieldLinks[static_cast<size_t>(LeftField)];
  const TORVFieldLink& b = FRightAO->FFieldLinks[static_cast<size_t>(RightField)];
  const std::string leftName = OutputName(*FLeftAO, LeftField);
  // A column computed from one left for the outer query is typed once the
  // outer row is at hand, when the query is planned again with it.
  const bool typedLater =
      (a.FieldType == aftUnknown || b.FieldType == aftUnknown) && query::ColumnsLeftForOuterQuery() > 0;
  if (Compares && !typedLater && (!IsConvertableFieldType(a.FieldType) || !IsConvertableFieldType(b.FieldType)))
    CannotCompare(leftName, OutputName(*FRightAO, RightField),
                  "values of this type cannot be compared (UNION ALL keeps such columns)");
  TORVFieldLink link;
  // Left columns a, a, a become a, a_1, a_2: the third tries "a", then "a_1", finds both taken and
  // stops at "a_2".
  link.FieldName = leftName;
  // Names stay unique within the result (a, a_1, ...).
  for (int n = 1;; ++n) {
    bool taken = false;
    for (const TORVFieldLink& other : FFieldLinks) taken = taken || SameText(other.FieldName, link.FieldName);
    if (!taken) break;
    link.FieldName = leftName + "_" + std::to_string(n);
  }
  link.DisplayName = link.FieldName;
  // The left input decides type, precision and BLOB settings, but the size is the larger of the
  // two: 10 on the left and 25 on the right give 25.
  link.FieldType = a.FieldType;
  link.FieldSize = std::max(a.FieldSize, b.FieldSize);
  link.FieldPrecision = a.FieldPrecision;
  link.BLOBCompressionAlgorithm = a.BLOBCompressionAlgorithm;
  link.BLOBCompressionMode = a.BLOBCompressionMode;
  link.BLOBBlockSize = a.BLOBBlockSize;
  link.AO = FLeftAO.get();
  link.FieldNo = LeftField;
  FFieldLinks.push_back(std::move(link));
  FFields1.push_back(LeftField);
  FFields2.push_back(RightField);
}

// Returns the number of matches and appends their positions to FieldNumbers without clearing what
// the caller already has there. A plain name stops at its first match, while "*" takes all links
// except expressions.
std::int32_t TORVAOUnion::FieldExists(const std::string& FieldName, const std::string& TableName,
                                      bool ScanOnlyVisibleFields, bool, std::vector<std::int32_t>* FieldNumbers,
                                      bool Unhide) {
  if (!TableName.empty() && !AnswersTo(TableName)) return 0;
  std::vector<std::int32_t> found;
  for (std::int32_t i = 0; i < FieldCount(); ++i) {
    TORVFieldLink& link = FFieldLinks[static_cast<size_t>(i)];
    if (ScanOnlyVisibleFields && link.IsHidden) continue;
    if (FieldName == "*") {
      if (link.IsExpression) continue;
    } else if (!SameText(link.FieldName, FieldName) && !SameText(link.DisplayName, FieldName)) {
      continue;
    }
    // The lookup changes state here: with Unhide set, a matched hidden column stays visible
    // afterwards.
    if (Unhide) link.IsHidden = false;
    found.push_back(i);
    if (FieldName != "*") break;
  }
  if (FieldNumbers) FieldNumbers->insert(FieldNumbers->end(), found.begin(), found.end());
  return static_cast<std::int32_t>(found.size());
}

// Points result column k at field FFields1[k] of the left input. FShowLeft also tells InternalNext
// which input to advance, so flag and links must change together.
void TORVAOUnion::ShowLeftAO() {
  FShowLeft = true;
  for (size_t k = 0; k < FFields1.size(); ++k) {
    FFieldLinks[k].AO = FLeftAO.get();
    FFieldLinks[k].FieldNo = FFields1[k];
  }
}

void TORVAOUnion::ShowRightAO() {
  FShowLeft = false;
  for (size_t k = 0; k < FFields2.size(); ++k) {
    FFieldLinks[k].AO = FRightAO.get();
    FFieldLinks[k].FieldNo = FFields2[k];
  }
}

// Both arrays are indexed by pair position k, not by field number. The first unequal column
// decides: (1, 5) against (1, 7) ties on the first and is lower on the second.
TORVCompareResult TORVAOUnion::CompareRecords(const TORVVariant* const* Left, const TORVVariant* const* Right) const {
  for (size_t k = 0; k < FFields1.size(); ++k) {
    TORVCompareResult r = cmprEqual;
    try {
      r = Left[k]->Compare(*Right[k], false, false, false);
    } catch (const std::exception& e) {
      CannotCompare(FLeftAO->FFieldLinks[static_cast<size_t>(FFields1[k])].FieldName,
                    FRightAO->FFieldLinks[static_cast<size_t>(FFields2[k])].FieldName, e.what());
    }
    if (r != cmprEqual) return r;
  }
  return cmprEqual;
}

// Reads the whole right input into one flat array, row after row. With two columns, row 3 fills
// slots 6 and 7. The right input must have been executed before this.
void TORVAOUnion::LoadRightKeys() {
  const size_t width = FFields2.size();
  FRightValues.clear();
  FRightOrder.clear();
  for (FRightAO->First(); !FRightAO->GetEof(); FRightAO->Next()) {
    for (size_t k = 0; k < width; ++k) {
      auto value = std::make_unique<TORVVariant>();
      FRightAO->GetFieldValue(*value, FFields2[k], true, true);
      FRightValues.push_back(std::move(value));
    }
    FRightOrder.push_back(static_cast<std::int32_t>(FRightOrder.size()));
  }
  // The bare pointers are collected once all values are loaded, so this array no longer grows
  // while the sort reads it.
  FRightKeys.clear();
  for (const auto& value : FRightValues) FRightKeys.push_back(value.get());
  // Sorts row numbers and leaves the values where they are. The binary search in RightHasLeftRow
  // depends on this order.
  std::stable_sort(FRightOrder.begin(), FRightOrder.end(), [&](std::int32_t a, std::int32_t b) {
    return CompareRecords(RightRow(a), RightRow(b)) == cmprLower;
  });
  FLeftKey.clear();
  FLeftKeys.clear();
  // One set of buffers serves all left rows: RightHasLeftRow overwrites the values, and the
  // pointers stay the same.
  for (size_t k = 0; k < width; ++k) {
    FLeftKey.push_back(std::make_unique<TORVVariant>());
    FLeftKeys.push_back(FLeftKey.back().get());
  }
}

// Looks up the left input's current row among the sorted right keys. With right values 2, 4, 4, 7,
// a left 4 lands on the first 4 and matches; a left 5 lands on 7 and does not. The 0 handed to the
// search is a dummy that the comparison ignores.
bool TORVAOUnion::RightHasLeftRow() {
  if (FRightOrder.empty()) return false;
  for (size_t k = 0; k < FFields1.size(); ++k) FLeftAO->GetFieldValue(*FLeftKey[k], FFields1[k], true, true);
  const TORVVariant* const* left = FLeftKeys.data();
  // The first right row not lower than the left row.
  auto it = std::lower_bound(FRightOrder.begin(), FRightOrder.end(), 0, [&](std::int32_t r, int) {
    return CompareRecords(RightRow(r), left) == cmprLower;
  });
  return it != FRightOrder.end() && CompareRecords(left, RightRow(*it)) == cmprEqual;
}

// Tests the current left row before moving, so a caller that wants the next row must advance
// first. With left 1, 2, 3 and right 2, INTERSECT stops at 2, and EXCEPT stops at 1 and then at 3.
void TORVAOUnion::SeekLeft() {
  // INTERSECT with nothing on the right gives nothing: no need to read on.
  if (FUnionType == autIntersect && FRightOrder.empty()) {
    FEof = true;
    return;
  }
  for (; !FLeftAO->GetEof(); FLeftAO->Next())
    if (RightHasLeftRow() == (FUnionType == autIntersect)) return;
  FEof = true;
}

void TORVAOUnion::InternalFirst() {
  FEof = false;
  ShowLeftAO();
  FLeftAO->First();
  if (FUnionType != autUnion) {
    SeekLeft();
    return;
  }
  // The right input is rewound even when the left has rows, because InternalNext later switches
  // over to it without calling First.
  FRightAO->First();
  if (!FLeftAO->GetEof()) return;
  ShowRightAO();
  FEof = FRightAO->GetEof();
}

void TORVAOUnion::InternalNext() {
  if (FEof) return;
  if (FUnionType != autUnion) {
    FLeftAO->Next();
    SeekLeft();
    return;
  }
  if (FShowLeft) {
    FLeftAO->Next();
    if (!FLeftAO->GetEof()) return;
    // The right input already stands on its first row. Calling Next here as well would lose that
    // row, so control goes straight to the end check.
    ShowRightAO();
  } else {
    FRightAO->Next();
  }
  FEof = FRightAO->GetEof();
}

// The order of steps matters: both inputs run first, then the right keys are loaded, and then the
// result is filled. The keys are dropped after that, and a requested order is set on the filled
// result.
void TORVAOUnion::Execute(bool IsRootAO, TORVAO* ParentQueryAO, TORVCursor* ParentCursor) {
  FIsRootAO = IsRootAO;
  // The filter gets a bare pointer to this source, so it is declared at function level and lives
  // until Execute returns.
  std::unique_ptr<TORVCursorRecordSource> parentSource;
  if (ParentCursor) parentSource = std::make_unique<TORVCursorRecordSource>(ParentCursor);
  if (FFilterExpr) FFilterExpr->AssignAO(this, ParentQueryAO, parentSource.get());
  FLeftAO->Execute(false, ParentQueryAO, ParentCursor);
  FRightAO->Execute(false, ParentQueryAO, ParentCursor);
  if (FUnionType != autUnion) LoadRightKeys();
  DoMaterialize();
  FRightValues.clear();
  FRightKeys.clear();
  FRightOrder.clear();
  FLeftKey.clear();
  FLeftKeys.clear();
  if (IsOrderRequested()) InternalSetIndex(true);
}
