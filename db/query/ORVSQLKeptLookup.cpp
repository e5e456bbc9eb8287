// A prepared one-table SELECT run again without planning: what qualifies,
// what a run checks, and the refill of its result.
#include "db/query/ORVSQLKeptLookup.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <typeinfo>

#include "db/core/ORVTypesArrays.h"
#include "db/query/ORVExpressionsCursor.h"
#include "db/query/ORVExpressionsField.h"
#include "db/query/ORVMainDatabase.h"
#include "db/query/ORVMainStructure.h"
#include "db/query/ORVMainTable.h"
#include "db/query/ORVSQLSelect.h"
#include "db/storage/ORVBaseEngineConditions.h"
#include "db/storage/ORVLocalEngine.h"
#include "db/storage/ORVTempEngine.h"
#include "platform/rtl/Strings.h"

namespace query {

KeptInput::KeptInput() = default;
KeptInput::~KeptInput() = default;
KeptInput::KeptInput(KeptInput&&) noexcept = default;
KeptInput& KeptInput::operator=(KeptInput&&) noexcept = default;
KeptLookup::~KeptLookup() { CloseCursor(); }

void KeptLookup::CloseCursor() {
  if (!FCursor) return;
  try {
    FCursor->FIdle = false;
    FCursor->SetSQLFilter(nullptr, nullptr, nullptr);
    FCursor->CloseTable();
  } catch (...) {
    // Closing frees memory only; the table is left either way.
  }
  FCursor.reset();
  FCopiesFrom = nullptr;
}

namespace {

// Whether the filter is made only of nodes whose answer depends on nothing
// but the record and the constants' values at the time it is evaluated;
// collects the constants that hold parameters. A LIKE pattern, a
// subquery, a function or a reference to an outer query may keep what it
// worked out from a constant, so none of them qualifies.
bool PlainFilter(TORVExprNode& Node, std::vector<TORVExprNodeConst*>& Parameters, int Depth = 0) {
  if (Depth > 64) return false;
  const std::type_info& kind = typeid(Node);
  if (kind == typeid(TORVExprNodeConst)) {
    auto& constant = static_cast<TORVExprNodeConst&>(Node);
    if (constant.FromParameter) Parameters.push_back(&constant);
    return Node.Children.empty();
  }
  if (kind == typeid(TORVExprNodeField)) return !static_cast<TORVExprNodeField&>(Node).FGetFromParent;
  if (kind == typeid(TORVExprNodeComparison)) {
    const auto& comparison = static_cast<TORVExprNodeComparison&>(Node);
    switch (Node.Operator) {
      case doEQ:
      case doNE:
      case doLT:
      case doLE:
      case doGT:
      case doGE:
        break;
      default:
        return false;
    }
    if (comparison.FQuantifier != TORVExprNodeComparison::qUNDEFINED || Node.Children.size() != 2) return false;
  } else if (kind == typeid(TORVExprNodeBoolean)) {
    switch (Node.Operator) {
      case doAND:
      case doOR:
      case doNOT:
      case doISNULL:
      case doISNOTNULL:
        break;
      default:
        return false;
    }
  } else {
    return false;
  }
  for (const TORVExprNodePtr& child : Node.Children)
    if (!child || !PlainFilter(*child, Parameters, Depth + 1)) return false;
  return true;
}

// Whether the select list shows stored columns only: "*", or columns named
// with or without their table's name or an alias of their own. A computed
// item is worked out while the statement is planned.
bool PlainColumns(const TORVSQLSelect& Select) {
  if (Select.AllFields) return true;
  if (Select.SelectList.empty()) return false;
  for (const TORVSelectListItem& item : Select.SelectList)
    if (item.IsExpression || item.ValueExpr || (!item.AllFields && item.FieldName.empty())) return false;
  return true;
}

// The statement the processor ran last when it is one SELECT block over
// one table that nothing but a filter restricts.
TORVSQLUnion* OneTableSelect(TORVSQLProcessor& Processor) {
  if (Processor.Queries.size() != 1 || !Processor.FLex || Processor.FLex->NumCommands != 1) return nullptr;
  auto* command = dynamic_cast<TORVSQLUnion*>(Processor.Queries.front().get());
  if (!command || !command->FRootNode || command->FRootNode->NodeType != qetSelect) return nullptr;
  if (!command->OrderBySpecs.empty() || !command->IntoTable.empty() || command->IntoMemory) return nullptr;
  const TORVSQLSelect* select = command->FRootNode->SelectCommand.get();
  if (!select || !PlainColumns(*select) || select->Distinct || select->TopRowCount >= 0 || select->FirstRowNo >= 0 ||
      select->GroupByFields.ItemCount() > 0 || select->HavingCondition || !select->OrderBySpecs.empty() ||
      select->FSubqueryHasNotAppliedConditions || select->FromTables.size() != 1)
    return nullptr;
  const TORVTableReference& from = *select->FromTables.front();
  if (from.TableType != attTable || !from.DatabaseName.empty() || from.InMemory || !from.Password.empty())
    return nullptr;
  return command;
}

// The cursor of a result given back after a loan, over the temporary
// table the statement made.
TORVLocalCursor* ReturnedResult(TORVSQLUnion& Command) {
  TORVTable* table = Command.GetResultDataset();
  if (!table || table->Active() || !table->Temporary() || !table->FExternalHandle) return nullptr;
  auto* cursor = dynamic_cast<TORVLocalCursor*>(table->FExternalHandle.get());
  if (!cursor || !cursor->FFieldDefs || !dynamic_cast<TORVTemporaryTableData*>(cursor->FTableData)) return nullptr;
  return cursor;
}

// The database a kept lookup reads: the query's own, open, and used by this
// process alone (another process's locks and changes are met by a full
// run's waits).
TORVDatabase* OwnDatabase(TORVSQLProcessor& Processor) {
  TORVDatabase* database = Processor.ORVQuery ? Processor.ORVQuery->Database() : nullptr;
  if (!database || database->MultiUser() || !database->Handle() || Processor.ORVQuery->InMemory()) return nullptr;
  return database;
}

}  // namespace

std::unique_ptr<KeptLookup> KeptLookup::Take(TORVSQLProcessor& Processor) {
  TORVSQLUnion* command = OneTableSelect(Processor);
  if (!command || !command->FKeptInput || !command->FKeptInput->Filter || !OwnDatabase(Processor)) return nullptr;
  TORVAO* root = command->RootAO.get();
  if (!root || root->FIsAOTable || !root->FIsMaterialized || root->LeftAO() || root->RightAO() ||
      (root->FFilterExpr && !root->FFilterExpr->IsEmpty()) || !root->ResultDataset() ||
      !root->ResultDataset()->Temporary())
    return nullptr;
  KeptInput& input = *command->FKeptInput;
  TORVExprNode* filter = input.Filter->FExpression.FRootExprNode.get();
  if (!filter || input.Fields.empty()) return nullptr;
  for (const KeptInput::Field& field : input.Fields)
    if (IsBLOBFieldType(field.Type)) return nullptr;
  static std::atomic<std::uint64_t> made{0};
  std::unique_ptr<KeptLookup> kept(new KeptLookup());
  kept->FID = ++made;
  if (!PlainFilter(*filter, kept->FParameterNodes)) return nullptr;
  // Every parameter of the text is a value of the filter: one used for a
  // name, a count or a pattern is read while planning.
  std::size_t markers = 0;
  for (const TToken& token : Processor.FLex->Commands.front().Tokens)
    if (token.TokenType == tktParameter) ++markers;
  if (markers != kept->FParameterNodes.size()) return nullptr;
  const TORVSQLParams& params = Processor.FSQLParams;
  for (std::int32_t i = 0; i < params.GetCount(); ++i) {
    const TORVSQLParam& param = *params.GetValue(i);
    kept->FParameters.push_back({param.Name, param.DataType(), param.IsNull()});
  }
  kept->FInput = std::move(input);
  command->FKeptInput.reset();
  return kept;
}

bool KeptLookup::SameColumns(const TORVFieldDefs& Defs) const {
  if (Defs.GetCount() != static_cast<std::int32_t>(FInput.Fields.size())) return false;
  for (std::int32_t i = 0; i < Defs.GetCount(); ++i) {
    const TORVFieldDef& f = *Defs.GetFieldDef(i);
    const KeptInput::Field& was = FInput.Fields[static_cast<std::size_t>(i)];
    if (f.FName != was.Name || f.FBaseFieldType != was.Type || f.FMemoryOffset != was.Offset ||
        f.FMemoryDataSize != was.Size)
      return false;
  }
  return true;
}

TORVLocalCursor* KeptLookup::BaseCursor(TORVDatabase& Database) {
  TORVBaseSession* session = Database.Handle().get();
  // A cursor closed for another user of the table, left by an earlier
  // session of the component or opened under other settings goes; the
  // table data's own columns tell a change no exclusive open went with.
  if (FCursor && (!FCursor->FTableData || FCursor->FSession != session ||
                  FCursor->FDisableTempFiles != Database.DisableTempFiles() ||
                  FCursor->FReadOnly != Database.ReadOnly() || !FCursor->FTableData->FFieldManager ||
                  !SameColumns(*FCursor->FTableData->FFieldManager->FFieldDefs)))
    CloseCursor();
  if (!FCursor) {
    StructureCursorSetup setup;
    setup.Session = session;
    setup.TableName = FInput.TableName;
    setup.Exclusive = false;
    setup.ReadOnly = Database.ReadOnly();
    setup.DisableTempFiles = Database.DisableTempFiles();
    FCursor = NewStructureCursor(setup);
    OpenStructureCursor(*FCursor);
  }
  return SameColumns(*FCursor->FFieldDefs) ? FCursor.get() : nullptr;
}

bool KeptLookup::KeyFor(TORVLocalCursor& From) {
  auto* equality = dynamic_cast<TORVExprNodeComparison*>(FInput.Filter->FExpression.FRootExprNode.get());
  TORVTableData* table = From.FTableData;
  if (!equality || !table || !table->FIndexManager || !table->FIndexManager->FIndexDefs) return false;
  const TORVIndexDefs& indexes = *table->FIndexManager->FIndexDefs;
  const std::int32_t session = table->SessionIDOf(&From);
  for (std::int32_t i = 0; i < indexes.GetCount(); ++i) {
    const TORVIndexDef& index = *indexes.GetIndexDef(i);
    if (!equality->FillEqualityKey(index, session, FKeyBytes)) continue;
    if (!FKey) FKey = std::make_unique<TORVScanSearchCondition>(true);
    FKey->Condition = scEqual;
    FKey->KeyRecordBuffer = FKeyBytes.data();
    FKey->KeyRecordBufferSize = static_cast<std::int32_t>(FKeyBytes.size());
    FKey->KeyFieldCount = 1;
    FKey->IndexID = index.FObjectID;
    return true;
  }
  return false;
}

bool KeptLookup::Run(TORVSQLProcessor& Processor, TORVCursor*& Result) {
  TORVSQLUnion* command = OneTableSelect(Processor);
  TORVLocalCursor* to = command ? ReturnedResult(*command) : nullptr;
  TORVDatabase* database = OwnDatabase(Processor);
  auto* session = database ? dynamic_cast<TORVLocalSession*>(database->Handle().get()) : nullptr;
  if (!to || !session || !session->FDatabaseData) return false;

  // The parameters as they were: a new type or null-ness may plan otherwise.
  const TORVSQLParams& params = Processor.FSQLParams;
  if (params.GetCount() != static_cast<std::int32_t>(FParameters.size())) return false;
  for (std::int32_t i = 0; i < params.GetCount(); ++i) {
    const TORVSQLParam& param = *params.GetValue(i);
    const Parameter& was = FParameters[static_cast<std::size_t>(i)];
    if (param.Name != was.Name || param.DataType() != was.Type || param.IsNull() != was.Null) return false;
  }
  for (TORVExprNodeConst* node : FParameterNodes) {
    const TORVSQLParam* value = nullptr;
    if (node->ParameterMarker > 0) {
      if (node->ParameterMarker <= params.GetCount()) value = params.GetValue(node->ParameterMarker - 1);
    } else {
      value = params.GetParamByName(node->ParameterName);
    }
    if (!value) return false;
    node->SetParameterValue(*value);
  }

  // The base table as it is now. The database's lock is held from here
  // on: another thread closes the idle cursor only under it.
  std::lock_guard hold(session->FDatabaseData->FCSect);
  TORVLocalCursor* from = BaseCursor(*database);
  if (!from) return false;
  // A read-only database may be written by another process: its cursor is
  // opened afresh at each run.
  const bool keep = !session->FReadOnly && !database->ReadOnly();
  struct Idle {
    KeptLookup& kept;
    bool keep;
    bool locked = false;
    ~Idle() {
      try {
        kept.FCursor->SetSQLFilter(nullptr, nullptr, nullptr);
        if (locked) kept.FCursor->UnlockTable(ltS, true);
      } catch (...) {
        keep = false;
      }
      if (keep)
        kept.FCursor->FIdle = true;
      else
        kept.CloseCursor();
    }
  } idle{*this, keep};

  // Each field the result stores is the table's field of its name, stored
  // alike (the result shows its columns in the select list's order and
  // under their aliases through a projection of its own); planned again
  // for a new cursor on either side.
  if (FCopiesFrom != from || FCopiesTo != to) {
    FCopiesFrom = FCopiesTo = nullptr;
    FCopies.clear();
    FOffsets.clear();
    const TORVFieldDefs& stored = *from->FFieldDefs;
    const TORVFieldDefs& shown = *to->FFieldDefs;
    if (shown.GetCount() == 0 || shown.GetCount() > stored.GetCount()) return false;
    for (std::int32_t i = 0; i < shown.GetCount(); ++i) {
      const std::string& name = shown.GetFieldDef(i)->FName;
      std::int32_t from_no = -1;
      for (std::int32_t k = 0; k < stored.GetCount(); ++k) {
        if (!SameText(stored.GetFieldDef(k)->FName, name)) continue;
        if (from_no >= 0) return false;
        from_no = k;
      }
      const StoredBytes bytes = from_no < 0 ? StoredBytes() : StoredBytesOf(stored, from_no, shown, i);
      if (bytes.From < 0) return false;
      FCopies.push_back(bytes);
      FOffsets.push_back(stored.GetFieldDef(from_no)->FMemoryOffset);
    }
    FCopiesFrom = from;
    FCopiesTo = to;
  }
  const std::vector<StoredBytes>& copies = FCopies;

  // The full run's shared lock; one held elsewhere is waited for there.
  if (!from->LockTable(ltS, 2, 20, true)) return false;
  idle.locked = true;
  from->SetSQLFilter(FInput.Filter.get(), nullptr, nullptr);

  auto& result = static_cast<TORVTemporaryTableData&>(*to->FTableData);
  result.EmptyTable(to);
  FRow.resize(static_cast<std::size_t>(to->FRecordBufferSize));
  std::uint8_t* row = FRow.data();
  CursorBufferScope scope(*to, row);
  // What the visitor needs, behind one pointer: a visitor that small is
  // held inside its std::function, with no heap block per run.
  struct Fill {
    TORVLocalCursor* to;
    TORVTemporaryTableData& result;
    const std::vector<StoredBytes>& copies;
    std::uint8_t* row;
    bool append;
  } fill{to, result, copies, row, result.CanAppendRecords()};
  const std::function<bool(const TORVPageItemID&, const std::uint8_t*)> visit =
      [f = &fill](const TORVPageItemID&, const std::uint8_t* record) {
        f->to->InternalInitRecord(f->row, true);
        for (const StoredBytes& c : f->copies) CopyStoredBytes(c, record, f->row);
        if (!f->append || !f->result.AppendRecord(*f->to)) InsertThroughCursor(*f->to, f->row);
        return true;
      };
  const bool visited = (KeyFor(*from) && from->VisitKeyRecords(*FKey, visit)) || from->VisitRecords(visit, FOffsets);
  if (!visited) return false;
  Processor.FRowsAffected = 0;
  to->InternalFirst();
  Result = to;
  return true;
}

}  // namespace query
