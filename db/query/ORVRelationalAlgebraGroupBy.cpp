// The group-by operator: groups of a sorted input, aggregates fed row by
// row, one output row per group.
#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <unordered_map>

#include "db/core/ORVExcept.h"
#include "db/core/ORVStoredForms.h"
#include "db/query/ORVExpressionsCursor.h"
#include "db/query/ORVExpressionsField.h"
#include "db/query/ORVExpressionsNode.h"
#include "db/query/ORVMainDatabase.h"
#include "db/query/ORVMainTable.h"
#include "db/query/ORVRelationalAlgebra.h"
#include "db/storage/ORVBaseCursor.h"
#include "db/storage/ORVBaseEngine.h"
#include "db/storage/ORVLocalEngine.h"
#include "db/storage/ORVPathCounts.h"
#include "platform/rtl/Strings.h"

namespace {

bool Contains(const std::vector<std::int32_t>& list, std::int32_t no) {
  return std::find(list.begin(), list.end(), no) != list.end();
}

// Copies a field's `n` bytes, or zeros for a null one (`from` null). A
// short field's (8 to 16 bytes, a code) in two words that may overlap.
inline void CopyField(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
  if (!from) {
    std::memset(to, 0, n);
  } else if (n >= 8 && n <= 16) {
    std::uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + n - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + n - 8, &tail, 8);
  } else {
    std::memcpy(to, from, n);
  }
}

// Groups by the stored bytes of their grouping columns, images of one size
// (each column's null flag and its field's bytes): rows of equal images
// hold equal values, so a row whose image was seen joins that group
// without its values being read or compared. Rows of equal values may
// differ in image (a text's bytes past its end); those find their group
// by value, and their image is noted too.
// Images of up to 16 bytes (a short code) are kept padded with zeros to
// 16, so that two words hash and compare them.
class GroupImages {
 public:
  explicit GroupImages(std::size_t size)
      : size_(size), stride_(size <= kShort ? kShort : size), image_(stride_, 0) {}
  // Makes the image of `record`'s fields `keys` (whose images' sizes add
  // up to `size`; the bytes past them stay zero).
  void Make(const std::vector<query::DirectField>& keys, const std::uint8_t* record) {
    std::uint8_t* image = image_.data();
    for (const query::DirectField& key : keys) {
      const bool null = key.IsNull(record);
      *image++ = null ? 0 : 1;
      CopyField(image, null ? nullptr : record + key.Offset, static_cast<std::size_t>(key.Size));
      image += key.Size;
    }
  }
  // The group of the image last made, or -1 when none was noted.
  std::int64_t Find() {
    hash_ = Hash();
    if (slots_.empty()) return -1;
    for (std::size_t i = hash_ & mask_;; i = (i + 1) & mask_) {
      const std::uint32_t e = slots_[i];
      if (e == 0) return -1;
      if (entries_[e - 1].Hash == hash_ && Same(images_.data() + (e - 1) * stride_))
        return static_cast<std::int64_t>(entries_[e - 1].Group);
    }
  }
  // Notes the image last looked up as one of `group`'s.
  void Note(std::size_t group) {
    if (2 * (entries_.size() + 1) > slots_.size()) Grow();
    entries_.push_back({hash_, group});
    images_.insert(images_.end(), image_.begin(), image_.end());
    Place(entries_.size());
  }
  std::size_t Count() const { return entries_.size(); }

 private:
  struct Entry {
    std::uint64_t Hash;
    std::size_t Group;
  };
  static constexpr std::size_t kShort = 16;
  static std::uint64_t Word(const std::uint8_t* at) {
    std::uint64_t w;
    std::memcpy(&w, at, 8);
    return w;
  }
  bool Same(const std::uint8_t* noted) const {
    if (stride_ == kShort)
      return Word(noted) == Word(image_.data()) && Word(noted + 8) == Word(image_.data() + 8);
    return std::memcmp(noted, image_.data(), size_) == 0;
  }
  std::uint64_t Hash() const {
    std::uint64_t h = 0x9E3779B97F4A7C15u ^ size_;
    std::size_t at = 0;
    auto mix = [&h](std::uint64_t w) {
      h = (h ^ w) * 0xBF58476D1CE4E5B9u;
      h ^= h >> 31;
    };
    if (stride_ == kShort) {
      mix(Word(image_.data()));
      mix(Word(image_.data() + 8));
      return h ^ (h >> 29);
    }
    for (; at + 8 <= size_; at += 8) {
      std::uint64_t w;
      std::memcpy(&w, image_.data() + at, 8);
      mix(w);
    }
    if (at < size_) {
      std::uint64_t w = 0;
      std::memcpy(&w, image_.data() + at, size_ - at);
      mix(w);
    }
    return h ^ (h >> 29);
  }
  void Place(std::size_t entry) {
    std::size_t i = entries_[entry - 1].Hash & mask_;
    while (slots_[i] != 0) i = (i + 1) & mask_;
    slots_[i] = static_cast<std::uint32_t>(entry);
  }
  void Grow() {
    slots_.assign(std::max<std::size_t>(64, slots_.size() * 2), 0);
    mask_ = slots_.size() - 1;
    for (std::size_t e = 1; e <= entries_.size(); ++e) Place(e);
  }

  std::size_t size_, stride_;
  std::vector<std::uint8_t> image_;  // stride_ bytes
  std::uint64_t hash_ = 0;
  std::vector<Entry> entries_;
  std::vector<std::uint8_t> images_;  // entry e's at e * stride_
  std::vector<std::uint32_t> slots_;  // entry + 1, 0 where free
  std::size_t mask_ = 0;
};

// Groups by the bytes of their values (AppendValueBytes): a row read by
// value whose values' bytes were seen joins that group without its values
// being compared. Equal values may differ in bytes (0 and -0).
class GroupValueBytes {
 public:
  // The key the caller appends the row's values' bytes to, emptied.
  std::string& Key() {
    key_.clear();
    return key_;
  }
  // The group of the key last made, or -1 when none was noted.
  std::int64_t Find() const {
    const auto found = groups_.find(key_);
    return found == groups_.end() ? -1 : static_cast<std::int64_t>(found->second);
  }
  // Notes the key last made as one of `group`'s.
  void Note(std::size_t group) { groups_.emplace(key_, group); }
  std::size_t Count() const { return groups_.size(); }

 private:
  std::unordered_map<std::string, std::size_t> groups_;
  std::string key_;
};

// The group of a row through one tier of the lookup (GroupImages,
// GroupValueBytes): the group the tier noted for the row's key, else the
// one `next` (the tiers below) gives, which the tier notes while it holds
// fewer than `limit` keys. -1 when the tiers below keep no more groups.
// Inline: it runs once or twice per row.
template <class Tier, class Next>
inline std::int64_t GroupThrough(Tier& tier, std::size_t limit, Next&& next) {
  std::int64_t group = tier.Find();
  if (group >= 0) return group;
  group = next();
  if (group >= 0 && tier.Count() < limit) tier.Note(static_cast<std::size_t>(group));
  return group;
}

}  // namespace

TORVAOGroupBy::TORVAOGroupBy(std::unique_ptr<TORVAO> Child, const std::vector<TORVSelectListItem>& FieldRefs,
                             const TORVFields* FieldList)
    : TORVAO(std::move(Child), nullptr, "", "") {
  FIsAOGroupBy = true;
  FIsMaterialized = false;
  FAllFields = !FieldList || FieldList->ItemCount() == 0;
  // Every input column is carried, hidden until the grouping or the select
  // list shows it.
  for (std::int32_t i = 0; i < FLeftAO->FieldCount(); ++i) {
    AddFieldLink(i, false);
    FFieldLinks.back().IsHidden = true;
  }
  if (FAllFields) return;
  for (std::int32_t k = 0; k < FieldList->ItemCount(); ++k) {
    const TORVSelectListItem& item = FieldList->Items[static_cast<size_t>(k)];
    std::vector<std::int32_t> found;
    std::int32_t n = FieldExists(item.FieldName, item.TableName, false, false, &found, true);
    if (n == 0 && item.TableName.empty()) {
      // GROUP BY may name a select-list alias of a column.
      for (const TORVSelectListItem& ref : FieldRefs) {
        if (ref.Pseudonym.empty() || !SameText(ref.Pseudonym, item.FieldName)) continue;
        if (ref.ValueExpr && ref.ValueExpr->IsAggregated()) break;
        if (!ref.FieldName.empty()) n = FieldExists(ref.FieldName, ref.TableName, false, false, &found, true);
        break;
      }
    }
    if (n == 0 || found.empty())
      throw EORVException(ORVErInvalidFieldTableName,
                          "Invalid field for 'GROUP BY.' Table name = '%s', FieldName = '%s', i = %d, "
                          "FieldExists = %d",
                          {item.TableName, item.FieldName, k, n});
    FFields.push_back(found.front());
    GroupByFields += (GroupByFields.empty() ? "" : ";") + FFieldLinks[static_cast<size_t>(found.front())].FieldName;
  }
  FLeftAO->SetIndex(GroupByFields, "", "");
}

void TORVAOGroupBy::SetResultFields(std::vector<TORVSelectListItem>& FieldRefs, bool bDistinct) {
  // A plain column shows one value per group: it must be a grouping column.
  auto checkGrouped = [&](const std::string& TableName, const std::string& FieldName, std::int32_t no) {
    if (Contains(FFields, no) || FFieldLinks[static_cast<size_t>(no)].IsExpression) return;
    throw EORVException(ORVErFieldNotIncludedGROUPList,
                        "Field is not included in GROUP BY list. Table name = '%s', Field name = '%s', "
                        "FieldNo = %d, Found field name = '%s'",
                        {TableName, FieldName, no, FFieldLinks[static_cast<size_t>(no)].FieldName});
  };
  for (const TORVSelectListItem& item : FieldRefs) {
    if (item.IsExpression) continue;
    const std::string name = item.AllFields ? "*" : item.FieldName;
    std::vector<std::int32_t> found;
    if (FieldExists(name, item.TableName, false, false, &found, false) == 0)
      throw EORVException(ORVErCannotFindFieldTable, "Cannot find field %s in table %s", {name, item.TableName});
    if (!item.AllFields) found.resize(1);
    for (std::int32_t no : found) checkGrouped(item.TableName, name, no);
  }
  if (FieldRefs.empty())
    for (std::int32_t no = 0; no < FieldCount(); ++no) checkGrouped("", "*", no);
  TORVAO::SetResultFields(FieldRefs, bDistinct);
  for (std::int32_t no : FResultFieldsOrder) {
    TORVFieldLink& link = FFieldLinks[static_cast<size_t>(no)];
    if (!link.IsExpression || !link.Expr || link.Expr->CanBeUsedInGroupBy(GroupByFields)) continue;
    throw EORVException(ORVErExpression,
                        "Expression (Name=\"%s\", DisplayName=\"%s\") cannot be used with GROUP BY. Possibly "
                        "expression is not aggregate, but it uses fields not included into group fields",
                        {link.FieldName, link.DisplayName});
  }
}

// --- Steps --------------------------------------------------------------------------------------------

void TORVAOGroupBy::Init() {
  if (FFilterExpr) FFilterExpr->Init();
  for (TORVFieldLink& link : FFieldLinks)
    if (link.IsExpression && link.Expr) link.Expr->Init();
}

void TORVAOGroupBy::Accumulate() {
  if (FFilterExpr) FFilterExpr->Accumulate();
  for (TORVFieldLink& link : FFieldLinks)
    if (link.IsExpression && link.Expr) link.Expr->Accumulate();
}

bool TORVAOGroupBy::IsCountAll() {
  // A HAVING condition may hold other aggregates, and is tested on the
  // accumulated row: the rows are scanned then.
  if (FFilterExpr && !FFilterExpr->IsEmpty()) return false;
  bool any = false;
  for (TORVFieldLink& link : FFieldLinks) {
    if (!link.IsExpression || !link.Expr || !link.Expr->IsAggregated()) continue;
    if (!link.Expr->IsAggregatedCountAll()) return false;
    any = true;
  }
  return any;
}

void TORVAOGroupBy::DoCountAll(std::int64_t Rows) {
  const std::int32_t count = TORVExprNodeAggregated::CountValue(Rows);
  for (TORVFieldLink& link : FFieldLinks)
    if (link.IsExpression && link.Expr && link.Expr->IsAggregatedCountAll()) link.Expr->SetCountAll(count);
}

TORVCompareResult TORVAOGroupBy::CompareRecords() {
  FCompareResult = cmprEqual;
  for (size_t i = 0; i < FFields.size(); ++i) {
    const TORVFieldLink& link = FFieldLinks[static_cast<size_t>(FFields[i])];
    try {
      FLeftAO->GetFieldValue(FCurrent, link.FieldNo, true, false);
      // Nulls compare equal: they form one group.
      FCompareResult = FCurrent.Compare(*FGroupValues[i], false, false, false);
    } catch (const std::exception& e) {
      throw EORVException(ORVErCannotCompareValuesFieldsInAOGroupByCompareRecords,
                          "Cannot compare values for fields: %s, %s. Error: %s",
                          {link.FieldName, link.FieldName, std::string(e.what())});
    }
    if (FCompareResult != cmprEqual) break;
  }
  return FCompareResult;
}

void TORVAOGroupBy::Iterate() {
  FGroupValues.resize(FFields.size());
  for (size_t i = 0; i < FFields.size(); ++i) {
    if (!FGroupValues[i]) FGroupValues[i] = std::make_unique<TORVVariant>();
    FLeftAO->GetFieldValue(FCurrent, FFieldLinks[static_cast<size_t>(FFields[i])].FieldNo, true, false);
    FGroupValues[i]->Assign(FCurrent, true);
  }
  TORVTable& input = *FLeftAO->FResultDataset;
  FGroupFinished = false;
  while (!FGroupFinished) {
    Accumulate();
    // The look-ahead: at the end the cursor stays on the last row; on the
    // first row of the next group it steps back onto this group's last.
    input.Next();
    if (input.Eof()) {
      FGroupFinished = true;
    } else if (CompareRecords() != cmprEqual) {
      input.Prior();
      FGroupFinished = true;
    }
  }
}

// --- Reading the input once ----------------------------------------------------------------------------

void TORVAOGroupBy::Execute(bool IsRootAO, TORVAO* ParentQueryAO, TORVCursor* ParentCursor) {
  FReadOnce = CanReadOnce();
  FGroupsUnbounded = ParentQueryAO || ParentCursor;
  if (FReadOnce) {
    // The input is read as it lies: no index sorts it.
    FInputOrder[0] = std::move(FLeftAO->FResultIndexFieldsList);
    FInputOrder[1] = std::move(FLeftAO->FResultIndexAscDescFieldsList);
    FInputOrder[2] = std::move(FLeftAO->FResultIndexCaseInsFieldsList);
  }
  TORVAO::Execute(IsRootAO, ParentQueryAO, ParentCursor);
}

bool TORVAOGroupBy::CanReadOnce() {
  FAggregates.clear();
  if (FAllFields || FFields.empty() || !FLeftAO || !FLeftAO->FIsAOTable || !FLeftAO->IsOrderRequested() ||
      FLeftAO->FDistinctApplied)
    return false;
  TORVTable* input = FLeftAO->ResultDataset();
  if (!input || !input->Active() || !input->IndexName().empty() ||
      input->IndexExists(*FLeftAO->FResultIndexFieldsList, *FLeftAO->FResultIndexAscDescFieldsList,
                         *FLeftAO->FResultIndexCaseInsFieldsList))
    return false;
  for (std::int32_t no : FFields)
    if (IsBLOBFieldType(FFieldLinks[static_cast<size_t>(no)].FieldType)) return false;
  // The totals live in the aggregate nodes; a subquery outside them is
  // left to the sorted reading.
  bool ok = true;
  auto walk = [&](auto& self, TORVExprNode* node) -> void {
    if (!node || !ok) return;
    if (auto* aggregate = dynamic_cast<TORVExprNodeAggregated*>(node)) {
      FAggregates.push_back(aggregate);
      return;
    }
    if (dynamic_cast<TORVExprNodeSubquery*>(node)) {
      ok = false;
      return;
    }
    for (const TORVExprNodePtr& child : node->Children) self(self, child.get());
  };
  for (TORVFieldLink& link : FFieldLinks)
    if (link.IsExpression && link.Expr) walk(walk, link.Expr->FRootExprNode.get());
  if (FFilterExpr) walk(walk, FFilterExpr->FRootExprNode.get());
  return ok;
}

bool TORVAOGroupBy::GatherGroups() {
  for (TORVExprNodeAggregated* aggregate : FAggregates) aggregate->ClearTotals();
  FGroups.clear();
  FGroupOrder.clear();
  std::vector<std::unique_ptr<TORVVariant>> row;
  for (size_t i = 0; i < FFields.size(); ++i) row.push_back(std::make_unique<TORVVariant>());
  // The row's values against group g's: -1, 0 or 1; nulls form one group.
  auto compare = [&](std::size_t g) {
    for (size_t i = 0; i < FFields.size(); ++i) {
      TORVCompareResult r;
      try {
        r = row[i]->Compare(*FGroups[g].Values[i], false, false, false);
      } catch (const std::exception& e) {
        const std::string& name = FFieldLinks[static_cast<size_t>(FFields[i])].FieldName;
        throw EORVException(ORVErCannotCompareValuesFieldsInAOGroupByCompareRecords,
                            "Cannot compare values for fields: %s, %s. Error: %s", {name, name, std::string(e.what())});
      }
      if (r != cmprEqual) return r == cmprLower ? -1 : 1;
    }
    return 0;
  };
  // A row's group is looked up in tiers: by the image of its stored bytes
  // (in a walk of the base table), by its values' bytes, and last among
  // the groups in the order of their values, where a group new to all is
  // made; each tier notes what it missed, up to `noted` keys. -1 when
  // there are more groups than are kept.
  const TORVDatabase* database = Database();
  const std::size_t bound = database ? database->MaxGroupsReadOnce() : TORVDatabase::kMaxGroupsReadOnce;
  const std::size_t maxGroups = FGroupsUnbounded ? std::numeric_limits<std::size_t>::max() : bound;
  const std::size_t noted = 4 * bound;
  TORVTable& input = *FLeftAO->FResultDataset;
  const TORVPageItemID* visited = nullptr;
  auto groupByOrder = [&]() -> std::int64_t {
    const auto at = std::partition_point(FGroupOrder.begin(), FGroupOrder.end(),
                                         [&](std::size_t g) { return compare(g) > 0; });
    if (at != FGroupOrder.end() && compare(*at) == 0) return static_cast<std::int64_t>(*at);
    if (FGroups.size() >= maxGroups) return -1;
    const std::size_t group = FGroups.size();
    Group& made = FGroups.emplace_back();
    for (const auto& value : row) {
      made.Values.push_back(std::make_unique<TORVVariant>());
      made.Values.back()->Assign(*value, true);
    }
    made.FirstRow = visited ? input.BookmarkOf(*visited) : input.GetBookmark();
    FGroupOrder.insert(at, group);
    return static_cast<std::int64_t>(group);
  };
  GroupValueBytes byBytes;
  // The group of the current row, found by its values.
  auto groupOf = [&]() -> std::int64_t {
    std::string& bytes = byBytes.Key();
    for (size_t i = 0; i < FFields.size(); ++i) {
      FLeftAO->GetFieldValue(*row[i], FFieldLinks[static_cast<size_t>(FFields[i])].FieldNo, true, false);
      query::AppendValueBytes(bytes, *row[i]);
    }
    return GroupThrough(byBytes, noted, groupByOrder);
  };
  // One row into its group; false when there are more groups than are kept.
  auto take = [&]() -> bool {
    const std::int64_t group = groupOf();
    if (group < 0) return false;
    for (TORVExprNodeAggregated* aggregate : FAggregates) aggregate->AccumulateInto(static_cast<std::size_t>(group));
    return true;
  };
  // In a walk of the base table a grouping column or an aggregate's
  // argument that is a stored field of it is read straight from the
  // visited record: the group by the column's bytes, the argument linked
  // to them.
  std::vector<query::DirectField> keys;
  std::size_t imageSize = 0;
  for (const std::int32_t no : FFields) {
    const query::DirectField key =
        query::DirectField::Of(*FLeftAO, FFieldLinks[static_cast<size_t>(no)].FieldNo, &input);
    if (!key) {
      keys.clear();
      break;
    }
    keys.push_back(key);
    imageSize += 1 + static_cast<std::size_t>(key.Size);
  }
  std::vector<query::DirectField> arguments(FAggregates.size());
  for (size_t a = 0; a < FAggregates.size(); ++a) {
    TORVExprNodeAggregated& aggregate = *FAggregates[a];
    if (aggregate.IsAggregatedCountAll() || aggregate.Children.size() != 1) continue;
    if (const auto* field = dynamic_cast<const TORVExprNodeField*>(aggregate.Children[0].get()); field && field->LAO)
      arguments[a] = query::DirectField::Of(*field->LAO, field->FFieldNo, &input);
  }
  // Totals that are whole numbers (counts, sums of integers) are kept here
  // in plain numbers while the walk lasts, two per such aggregate and group
  // (the rows counted, their sum), and handed to their nodes after it: no
  // value is made and no node called per row. The other aggregates are fed
  // row by row.
  struct WholeTotal {
    std::size_t Aggregate;
    query::DirectField Field;  // none: COUNT(*)
    bool Sum;
  };
  std::vector<WholeTotal> wholeTotals;
  std::vector<std::size_t> fed;
  for (size_t a = 0; a < FAggregates.size(); ++a) {
    TORVExprNodeAggregated& aggregate = *FAggregates[a];
    if (aggregate.IsAggregatedCountAll() ? aggregate.TotalsAreWhole(bftUnknown, 0)
                                         : arguments[a] && aggregate.TotalsAreWhole(arguments[a].Type, arguments[a].Size))
      wholeTotals.push_back({a, arguments[a], aggregate.Operator == doSUM});
    else
      fed.push_back(a);
  }
  const std::size_t width = 2 * wholeTotals.size();
  std::vector<std::int64_t> totals;
  GroupImages images(imageSize);
  TORVVariant argument;
  auto takeVisited = [&]() -> bool {
    const std::uint8_t* record = input.GetActiveRecordBuffer();
    if (!keys.empty()) images.Make(keys, record);
    const std::int64_t group = keys.empty() ? groupOf() : GroupThrough(images, noted, groupOf);
    if (group < 0) return false;
    const auto g = static_cast<std::size_t>(group);
    if (width != 0) {
      if ((g + 1) * width > totals.size()) totals.resize((g + 1) * width);
      std::int64_t* total = totals.data() + g * width;
      for (const WholeTotal& w : wholeTotals) {
        if (!w.Field || !w.Field.IsNull(record)) {
          ++total[0];
          if (w.Sum)
            TORVExprNodeAggregated::AddWhole(total[1], dbcore::LoadInteger(w.Field.Type, record + w.Field.Offset));
        }
        total += 2;
      }
    }
    for (const std::size_t a : fed) {
      if (!arguments[a]) {
        FAggregates[a]->AccumulateInto(g);
        continue;
      }
      arguments[a].Read(argument, record);
      FAggregates[a]->AccumulateInto(g, &argument);
    }
    return true;
  };
  // The rows straight off the base table where they can be read so; a walk
  // that meets too many groups stops at the next row.
  bool kept = true;
  std::vector<std::pair<TORVAO*, std::int32_t>> links;
  for (const std::int32_t no : FFields) links.emplace_back(this, no);
  std::vector<const TORVExpression*> exprs;
  for (const TORVFieldLink& link : FFieldLinks)
    if (link.IsExpression) exprs.push_back(link.Expr.get());
  exprs.push_back(FFilterExpr.get());
  const bool walked = FLeftAO->VisitBaseRows(
      [&](const TORVPageItemID& id) {
        visited = &id;
        return kept = takeVisited();
      },
      links, exprs);
  argument.Clear();
  if (walked) {
    if (kept) {
      totals.resize(FGroups.size() * width);
      for (std::size_t g = 0; g < FGroups.size(); ++g)
        for (std::size_t w = 0; w < wholeTotals.size(); ++w) {
          const std::int64_t* total = totals.data() + g * width + 2 * w;
          FAggregates[wholeTotals[w].Aggregate]->SetWholeTotals(g, total[0], total[1]);
        }
    }
    return kept;
  }
  visited = nullptr;
  for (FLeftAO->First(); !FLeftAO->GetEof() && kept; FLeftAO->Next()) kept = take();
  return kept;
}

void TORVAOGroupBy::ShowGroup() {
  if (FGroupAt >= FGroupOrder.size()) {
    FEOF = true;
    return;
  }
  const std::size_t group = FGroupOrder[FGroupAt];
  FLeftAO->FResultDataset->GotoBookmark(FGroups[group].FirstRow);
  for (TORVExprNodeAggregated* aggregate : FAggregates) aggregate->LoadTotals(group);
}

void TORVAOGroupBy::SortInput() {
  FReadOnce = false;
  for (TORVExprNodeAggregated* aggregate : FAggregates) aggregate->ClearTotals();
  FGroups.clear();
  FGroupOrder.clear();
  TORVTable& input = *FLeftAO->FResultDataset;
  bool created = false;
  const std::string name = input.FindOrCreateIndex(*FInputOrder[0], *FInputOrder[1], *FInputOrder[2], created);
  if (created) FBuiltIndexes.push_back({&input, name});
  input.SetIndexName(name);
}

// --- Navigation ---------------------------------------------------------------------------------------

void TORVAOGroupBy::InternalFirst() {
  FEOF = false;
  if (FReadOnce) {
    if (GatherGroups()) {
      FGroupAt = 0;
      ShowGroup();
      return;
    }
    ++ORVPathCounts().GroupingsSorted;
    SortInput();
  }
  FLeftAO->First();
  FFirstTimeCalled = true;
  InternalNext();
}

void TORVAOGroupBy::InternalNext() {
  if (FReadOnce) {
    ++FGroupAt;
    ShowGroup();
    return;
  }
  const bool first = FFirstTimeCalled;
  FFirstTimeCalled = false;
  if (FAllFields) {
    if (!first) {
      FEOF = true;
      return;
    }
    if (IsCountAll()) {
      DoCountAll(FLeftAO->GetRecordCount());
      return;
    }
    Init();
    for (FLeftAO->First(); !FLeftAO->GetEof(); FLeftAO->Next()) Accumulate();
    FLeftAO->First();
    return;
  }
  // The input stands on the last row of the group just given: the next
  // row starts the next group.
  if (!first) FLeftAO->Next();
  if (FLeftAO->GetEof()) {
    FEOF = true;
    return;
  }
  Init();
  Iterate();
}

// --- One row, computed again by a caller ------------------------------------------------------------

namespace {

// Whether an expression reads a column of the current row other than
// through an aggregate (whose value stands for all rows).
bool ReadsRowOutsideAggregates(const TORVExprNode& node) {
  if (dynamic_cast<const TORVExprNodeAggregated*>(&node)) return false;
  if (dynamic_cast<const TORVExprNodeField*>(&node)) return true;
  for (const auto& child : node.Children)
    if (ReadsRowOutsideAggregates(*child)) return true;
  return false;
}

}  // namespace

std::vector<std::int32_t> TORVAOGroupBy::OneRowColumns() {
  std::vector<std::int32_t> columns;
  TORVAO* input = FLeftAO.get();
  if (!FAllFields || FRightAO || !input || !input->FIsAOTable || input->FDistinctApplied ||
      input->IsOrderRequested() || input->FTopRowCount >= 0 || input->FFirstRowNo > 0 ||
      (FFilterExpr && !FFilterExpr->IsEmpty()) || FDistinctApplied || IsOrderRequested() || FTopRowCount >= 0 ||
      FFirstRowNo > 0 || !FResultTableName.empty() || FResultFieldsOrder.empty())
    return columns;
  for (const std::int32_t no : FResultFieldsOrder) {
    const TORVFieldLink& link = FFieldLinks.at(static_cast<size_t>(no));
    if (link.IsHidden || !link.IsExpression || !link.Expr || !link.Expr->FRootExprNode || link.DisplayName.empty() ||
        query::ReadsOutsideRow(*link.Expr->FRootExprNode) || ReadsRowOutsideAggregates(*link.Expr->FRootExprNode))
      return {};
    // Types a result table stores as the cast value itself (no narrower
    // or wider form, no text cut to the column's size).
    switch (link.FieldType) {
      case aftSmallint:
      case aftInteger:
      case aftLargeint:
      case aftWord:
      case aftDouble:
        break;
      default:
        return {};
    }
    // The result shows its columns by name: each name must be its own.
    for (const TORVFieldLink& other : FFieldLinks)
      if (&other != &link && !other.IsHidden && SameText(other.FieldName, link.FieldName)) return {};
    columns.push_back(no);
  }
  return columns;
}

void TORVAOGroupBy::ExecuteInputOnly(TORVAO* ParentQueryAO, TORVCursor* ParentCursor) {
  FReadOnce = false;
  FLeftAO->Execute(false, ParentQueryAO, ParentCursor);
}

void TORVAOGroupBy::ComputeOneRow() {
  // The row the walk that fills a result table gives first, without its
  // positioning of the input before and after: the columns read no input
  // row outside an aggregate.
  FEOF = false;
  FFirstTimeCalled = false;
  if (ComputeFromKeptRecords()) return;
  if (IsCountAll()) {
    DoCountAll(FLeftAO->GetRecordCount());
    return;
  }
  Init();
  if (FOneRowWalk == OneRowWalk::Undecided) DecideOneRowWalk();
  if (FOneRowWalk == OneRowWalk::Visit) {
    for (TORVExprNodeAggregated* aggregate : FAggregates) aggregate->ClearTotals();
    TORVTable& input = *FLeftAO->FResultDataset;
    TORVVariant argument;
    std::vector<const TORVExpression*> exprs;
    for (const std::int32_t no : FResultFieldsOrder)
      exprs.push_back(FFieldLinks[static_cast<size_t>(no)].Expr.get());
    const bool visited = FLeftAO->VisitBaseRows(
        [&](const TORVPageItemID&) {
          AccumulateRecord(input.GetActiveRecordBuffer(), argument);
          return true;
        },
        {}, exprs);
    argument.Clear();
    if (visited) {
      // No rows leave every aggregate as Init left it.
      for (TORVExprNodeAggregated* aggregate : FAggregates) aggregate->LoadTotals(0);
      for (TORVExprNodeAggregated* aggregate : FAggregates) aggregate->ClearTotals();
      return;
    }
  }
  for (FLeftAO->First(); !FLeftAO->GetEof(); FLeftAO->Next()) Accumulate();
}

void TORVAOGroupBy::DecideOneRowWalk() {
  FOneRowWalk = OneRowWalk::Steps;
  FAggregates.clear();
  FOneRowArguments.clear();
  TORVTable& input = *FLeftAO->FResultDataset;
  // A subquery in the table's condition would read tables while the visit
  // lends out the storage's buffers.
  const TORVCursor* cursor = input.Handle();
  if (!cursor) return;
  if (const auto* filter = dynamic_cast<const TORVQueryExpression*>(cursor->FSQLFilterExpression)) {
    if (filter->FExpression.FRootExprNode && query::HasSubquery(*filter->FExpression.FRootExprNode)) return;
  } else if (cursor->FSQLFilterExpression) {
    return;
  }
  bool direct = true;
  auto walk = [&](auto& self, TORVExprNode* node) -> void {
    if (!node || !direct) return;
    if (auto* aggregate = dynamic_cast<TORVExprNodeAggregated*>(node)) {
      query::DirectField argument;
      if (!aggregate->IsAggregatedCountAll()) {
        const auto* field =
            aggregate->Children.size() == 1 ? dynamic_cast<const TORVExprNodeField*>(aggregate->Children[0].get())
                                            : nullptr;
        if (field && field->LAO) argument = query::DirectField::Of(*field->LAO, field->FFieldNo, &input);
        if (!argument) direct = false;
      }
      FAggregates.push_back(aggregate);
      FOneRowArguments.push_back(argument);
      return;
    }
    for (const TORVExprNodePtr& child : node->Children) self(self, child.get());
  };
  for (const std::int32_t no : FResultFieldsOrder)
    walk(walk, FFieldLinks[static_cast<size_t>(no)].Expr->FRootExprNode.get());
  if (direct) FOneRowWalk = OneRowWalk::Visit;
}

// --- One row from a copy of the table's records ------------------------------------------------------

namespace {

// The copy is for small tables, whose records a row's pass over the copy
// reads about as fast as an index finds a few: past these the table is
// read per row.
constexpr std::size_t kKeptRecordsMax = 256;
constexpr std::size_t kKeptBytesMax = std::size_t{1} << 20;

// The records of a kept copy that one integer comparison passes: ranges
// of the copy sorted by the field, and those with the field null.
using SortedRecord = std::pair<std::int64_t, std::uint32_t>;
struct KeptPicks {
  const SortedRecord* Begin[2] = {};
  const SortedRecord* End[2] = {};
  int Ranges = 0;
  const std::vector<std::uint32_t>* Nulls = nullptr;

  void Add(const SortedRecord* begin, const SortedRecord* end) {
    if (begin == end) return;
    Begin[Ranges] = begin;
    End[Ranges] = end;
    ++Ranges;
  }
  std::size_t Count() const {
    std::size_t n = Nulls ? Nulls->size() : 0;
    for (int r = 0; r < Ranges; ++r) n += static_cast<std::size_t>(End[r] - Begin[r]);
    return n;
  }
  template <typename Each>
  void ForEach(const std::uint8_t* records, std::size_t recordSize, Each each) const {
    if (Nulls)
      for (const std::uint32_t no : *Nulls) each(records + no * recordSize);
    for (int r = 0; r < Ranges; ++r)
      for (const SortedRecord* p = Begin[r]; p != End[r]; ++p) each(records + p->second * recordSize);
  }
};

KeptPicks PickKept(const std::vector<SortedRecord>& sorted, const std::vector<std::uint32_t>& nulls,
                   const TORVQueryExpression::TIntegerComparison& comparison) {
  KeptPicks picks;
  if (comparison.IfNull == TORVRecordTestResult::Yes) picks.Nulls = &nulls;
  const SortedRecord* const begin = sorted.data();
  const SortedRecord* const end = begin + sorted.size();
  if (comparison.NullValue) {
    if (comparison.IfNotNull == TORVRecordTestResult::Yes) picks.Add(begin, end);
    return picks;
  }
  const std::int64_t n = comparison.Number;
  const SortedRecord* const lower =
      std::lower_bound(begin, end, n, [](const SortedRecord& r, std::int64_t v) { return r.first < v; });
  const SortedRecord* const upper =
      std::upper_bound(lower, end, n, [](std::int64_t v, const SortedRecord& r) { return v < r.first; });
  switch (comparison.Operator) {
    case doEQ: picks.Add(lower, upper); break;
    case doNE: picks.Add(begin, lower); picks.Add(upper, end); break;
    case doLT: picks.Add(begin, lower); break;
    case doLE: picks.Add(begin, upper); break;
    case doGT: picks.Add(upper, end); break;
    default: picks.Add(lower, end); break;
  }
  return picks;
}

TORVTableData* TableDataOf(TORVCursor* cursor) {
  auto* local = dynamic_cast<TORVLocalCursor*>(cursor);
  return local ? local->FTableData : nullptr;
}

}  // namespace

void TORVAOGroupBy::AccumulateRecord(const std::uint8_t* Record, TORVVariant& Argument) {
  for (size_t a = 0; a < FAggregates.size(); ++a) {
    if (!FOneRowArguments[a]) {
      FAggregates[a]->AccumulateInto(0);
      continue;
    }
    FOneRowArguments[a].Read(Argument, Record);
    FAggregates[a]->AccumulateInto(0, &Argument);
  }
}

bool TORVAOGroupBy::ComputeFromKeptRecords() {
  // Only while an outer statement's run holds its locks: between two of
  // its rows nothing but the run itself changes the table, and that moves
  // the records mark on.
  if (FKeptState == KeptRecords::Never || query::LockedReads::Depth < 2) return false;
  TORVTable& input = *FLeftAO->FResultDataset;
  TORVCursor* cursor = input.Handle();
  TORVTableData* table = TableDataOf(cursor);
  if (!table || !table->NoOtherWriter()) return false;
  if (FKeptState == KeptRecords::Undecided) {
    FKeptState = KeptRecords::Never;
    if (FOneRowWalk == OneRowWalk::Undecided) DecideOneRowWalk();
    if (FOneRowWalk != OneRowWalk::Visit) return false;
    if (cursor->FSQLFilterExpression && !dynamic_cast<TORVQueryExpression*>(cursor->FSQLFilterExpression))
      return false;
    // The view is the table's records but for its condition.
    TORVBaseExpression* const filter = cursor->FSQLFilterExpression;
    cursor->FSQLFilterExpression = nullptr;
    const bool restricted = cursor->IsViewRestricted();
    cursor->FSQLFilterExpression = filter;
    if (restricted) return false;
    FKeptState = KeptRecords::Usable;
  }
  // The condition as a direct test of a record, made for this outer row.
  // A condition that had one but has none now (its comparisons raise
  // nothing) is asked record by record; one that never had one is left to
  // the table's read.
  auto* filter = static_cast<TORVQueryExpression*>(cursor->FSQLFilterExpression);
  if (filter && filter->IsEmpty()) filter = nullptr;
  TORVRecordTest test;
  if (filter) {
    test = filter->GetRecordTest();
    if (test)
      FKeptTested = true;
    else if (!FKeptTested)
      return false;
  }
  const std::uint64_t run = query::LockedReads::Outermost;
  const TORVTableData::TRecordsMark mark = table->RecordsMark();
  if (FKeptRun != run || mark.TableState != FKeptTableState || mark.Discards != FKeptDiscards) {
    // A copy outdated within its run (the run changes the table) is not
    // made again: the run reads the table.
    if (FKeptRun == run || !TakeKeptRecords()) {
      FKeptRecords.clear();
      FKeptSortedField = -1;
      return false;
    }
    FKeptRun = run;
    FKeptTableState = mark.TableState;
    FKeptDiscards = mark.Discards;
  }
  // A record passes where the direct test says so, and where it cannot
  // tell (a null field) as the condition itself answers.
  auto passes = [&](const std::uint8_t* record) {
    if (!filter) return true;
    const TORVRecordTestResult r = test ? test.Test(test.Context, record) : TORVRecordTestResult::Unknown;
    if (r != TORVRecordTestResult::Unknown) return r == TORVRecordTestResult::Yes;
    filter->AssignCursorBuffer(record, false);
    return filter->GetResult();
  };
  const std::uint8_t* const end = FKeptRecords.data() + FKeptRecords.size();
  struct Rebind {
    TORVQueryExpression* filter;
    TORVCursor* cursor;
    ~Rebind() {
      if (filter) filter->AssignCursorBuffer(cursor->FCurrentRecordBuffer, false);
    }
  } rebind{filter, cursor};
  // One integer comparison that settles a null field too picks its
  // records off the copy sorted by that field.
  const TORVQueryExpression::TIntegerComparison* sorted = test ? filter->IntegerComparison() : nullptr;
  if (sorted && (sorted->IfNull == TORVRecordTestResult::Unknown ||
                 (sorted->NullValue && sorted->IfNotNull == TORVRecordTestResult::Unknown)))
    sorted = nullptr;
  if (sorted && FKeptSortedField != sorted->FieldNo) {
    FKeptSorted.clear();
    FKeptNullRecords.clear();
    std::uint32_t no = 0;
    for (const std::uint8_t* record = FKeptRecords.data(); record != end; record += FKeptRecordSize, ++no) {
      if (TORVCursor::CheckNullFlag(sorted->FieldNo, record))
        FKeptNullRecords.push_back(no);
      else
        FKeptSorted.emplace_back(dbcore::LoadInteger(sorted->FieldType, record + sorted->Offset), no);
    }
    std::sort(FKeptSorted.begin(), FKeptSorted.end());
    FKeptSortedField = sorted->FieldNo;
    ++ORVPathCounts().KeptCopySorts;
  }
  const KeptPicks picks = sorted ? PickKept(FKeptSorted, FKeptNullRecords, *sorted) : KeptPicks{};
  if (IsCountAll()) {
    std::int64_t rows = 0;
    if (sorted) {
      rows = static_cast<std::int64_t>(picks.Count());
      ++ORVPathCounts().SortedPicks;
    } else {
      for (const std::uint8_t* record = FKeptRecords.data(); record != end; record += FKeptRecordSize)
        if (passes(record)) ++rows;
    }
    DoCountAll(rows);
    return true;
  }
  // As the walk of the table's records in ComputeOneRow.
  Init();
  for (TORVExprNodeAggregated* aggregate : FAggregates) aggregate->ClearTotals();
  // COUNT, and SUM, MIN and MAX of whole numbers, take the records'
  // integers as they lie, as AccumulateInto would take their values (the
  // same totals, the same error for a SUM past 64 bits).
  struct Whole {
    TORVExprNodeAggregated* Aggregate;
    const query::DirectField* Argument;  // none: COUNT(*)
    std::int64_t Count = 0, Sum = 0, Best = 0;
    const std::uint8_t* BestRecord = nullptr;
  };
  constexpr std::size_t kWholeMax = 8;
  Whole wholes[kWholeMax];
  bool whole = FAggregates.size() <= kWholeMax;
  for (size_t a = 0; whole && a < FAggregates.size(); ++a) {
    TORVExprNodeAggregated* aggregate = FAggregates[a];
    const query::DirectField* argument = FOneRowArguments[a] ? &FOneRowArguments[a] : nullptr;
    wholes[a] = {aggregate, argument};
    const TORVDataOperator op = aggregate->Operator;
    if (op == doCOUNTALL) continue;
    whole = argument && !aggregate->distinct && aggregate->Children.size() == 1;
    if (!whole || op == doCOUNT) continue;
    const std::int32_t bytes = TORVExprNodeAggregated::WholeBytes(argument->Type);
    const bool sums = op == doSUM && aggregate->TotalsAreWhole(argument->Type, argument->Size);
    whole = (op == doMIN || op == doMAX || sums) && bytes > 0 && argument->Size >= bytes;
  }
  // Picked records come in the field's order, not the copy's: only totals
  // that no order changes take them (a SUM of at most kKeptRecordsMax
  // values of 32 bits cannot pass 64).
  for (size_t a = 0; sorted && whole && a < FAggregates.size(); ++a)
    if (FAggregates[a]->Operator == doSUM && TORVExprNodeAggregated::WholeBytes(wholes[a].Argument->Type) > 4)
      sorted = nullptr;
  if (whole) {
    const size_t count = FAggregates.size();
    auto add = [&](const std::uint8_t* record) {
      for (size_t a = 0; a < count; ++a) {
        Whole& w = wholes[a];
        if (!w.Argument) {
          ++w.Count;
          continue;
        }
        if (w.Argument->IsNull(record)) continue;
        ++w.Count;
        const TORVDataOperator op = w.Aggregate->Operator;
        if (op == doCOUNT) continue;
        const std::int64_t v = dbcore::LoadInteger(w.Argument->Type, record + w.Argument->Offset);
        if (op == doSUM) {
          TORVExprNodeAggregated::AddWhole(w.Sum, v);
        } else if (!w.BestRecord || (op == doMIN ? v < w.Best : v > w.Best)) {
          w.Best = v;
          w.BestRecord = record;
        }
      }
    };
    if (sorted) {
      picks.ForEach(FKeptRecords.data(), FKeptRecordSize, add);
      ++ORVPathCounts().SortedPicks;
    } else {
      for (const std::uint8_t* record = FKeptRecords.data(); record != end; record += FKeptRecordSize)
        if (passes(record)) add(record);
    }
    TORVVariant best;
    for (size_t a = 0; a < count; ++a) {
      const Whole& w = wholes[a];
      const TORVDataOperator op = w.Aggregate->Operator;
      if (op != doMIN && op != doMAX) {
        w.Aggregate->SetWholeTotals(0, w.Count, w.Sum);
      } else if (w.BestRecord) {
        w.Argument->Read(best, w.BestRecord);
        w.Aggregate->SetValueTotals(0, best);
      }
    }
  } else {
    TORVVariant argument;
    for (const std::uint8_t* record = FKeptRecords.data(); record != end; record += FKeptRecordSize) {
      if (passes(record)) AccumulateRecord(record, argument);
    }
    argument.Clear();
  }
  for (TORVExprNodeAggregated* aggregate : FAggregates) aggregate->LoadTotals(0);
  for (TORVExprNodeAggregated* aggregate : FAggregates) aggregate->ClearTotals();
  return true;
}

bool TORVAOGroupBy::TakeKeptRecords() {
  TORVTable& input = *FLeftAO->FResultDataset;
  TORVCursor* cursor = input.Handle();
  FKeptRecords.clear();
  FKeptSortedField = -1;
  FKeptRecordSize = static_cast<std::size_t>(cursor->FBookmarkOffset);
  if (FKeptRecordSize == 0) return false;
  FKeptRecords.reserve(FKeptRecordSize * 32);
  // Every record of the view, the condition set aside while they are read.
  TORVBaseExpression* const filter = cursor->FSQLFilterExpression;
  bool fits = true;
  bool walked = false;
  cursor->FSQLFilterExpression = nullptr;
  try {
    cursor->DisableRecordBitmap();
    walked = input.VisitRecords(
        [&](const TORVPageItemID&) {
          if (FKeptRecords.size() + FKeptRecordSize > kKeptBytesMax ||
              FKeptRecords.size() >= kKeptRecordsMax * FKeptRecordSize) {
            fits = false;
            return false;
          }
          const std::uint8_t* record = input.GetActiveRecordBuffer();
          FKeptRecords.insert(FKeptRecords.end(), record, record + FKeptRecordSize);
          return true;
        },
        {});
  } catch (...) {
    cursor->FSQLFilterExpression = filter;
    cursor->DisableRecordBitmap();
    throw;
  }
  cursor->FSQLFilterExpression = filter;
  cursor->DisableRecordBitmap();
  if (walked && fits) return true;
  // Too large, or not read so: the table is read per row from now on.
  FKeptState = KeptRecords::Never;
  FKeptRecords.clear();
  return false;
}
