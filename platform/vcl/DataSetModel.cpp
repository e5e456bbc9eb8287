/*
 * Feeds a Qt view from a dataset. Dataset notifications arrive at Link, which turns them into Sync
 * (re-read columns, row count and insert row, then reset or repaint), a refresh of one row, or a
 * bare row signal; the view then pulls texts through data and CellText, which reads other records
 * with PeekRecord and caches them by row. Row and record numbers shift against each other while a
 * record is being inserted, so conversions go through RecNoOfRow and CurrentRow, which need
 * insertRow_ to be up to date.
 */
#include "platform/vcl/DataSetModel.h"

#include "platform/data/DataSource.h"

namespace vcl {

namespace {
// Enough rows for a few screens; the cache is cleared when it grows past it.
constexpr size_t kCacheRows = 512;
}  // namespace

class DataSetModel::Link : public TDataLink {
 public:
  explicit Link(DataSetModel& model) : model_(model) {}

 protected:
  void ActiveChanged() override { model_.Sync(true); }
  void LayoutChanged() override { model_.Sync(true); }
  void DataSetChanged() override { model_.Sync(false); }
  void EditingChanged() override { model_.Sync(false); }
  // Moving changes no record, so the cache and the rows stay; only lastCurrent_ follows, which
  // InsertRow later uses as the place of a new record.
  void DataSetScrolled(int) override {
    model_.lastCurrent_ = model_.CurrentRow();
    emit model_.currentRowChanged(model_.lastCurrent_);
  }
  void RecordChanged(TField*) override {
    int row = model_.CurrentRow();
    if (row < 0) return;
    model_.cache_.erase(row);
    emit model_.dataChanged(model_.index(row, 0), model_.index(row, std::max(0, model_.columnCount() - 1)));
  }

 private:
  DataSetModel& model_;
};

DataSetModel::DataSetModel(QObject* parent) : QAbstractTableModel(parent), link_(std::make_unique<Link>(*this)) {}

DataSetModel::~DataSetModel() = default;

TDataSource* DataSetModel::DataSource() const { return link_->DataSource(); }

void DataSetModel::SetDataSource(TDataSource* source) {
  beginResetModel();
  // Attaching can raise link notifications; with the flag set Sync ignores them, since it would
  // otherwise start a second reset inside this one.
  attaching_ = true;
  try {
    link_->SetDataSource(source);
  } catch (...) {
    attaching_ = false;
    endResetModel();
    throw;
  }
  attaching_ = false;
  cache_.clear();
  columns_ = VisibleFields();
  // Must come before CountRows, which adds a row when insertRow_ is set.
  insertRow_ = InsertRow();
  rows_ = CountRows();
  endResetModel();
  lastCurrent_ = CurrentRow();
  emit currentRowChanged(lastCurrent_);
}

TDataSet* DataSetModel::DataSetOrNull() const { return link_->Active() ? link_->DataSet() : nullptr; }

std::vector<TField*> DataSetModel::VisibleFields() const {
  std::vector<TField*> out;
  if (TDataSet* ds = DataSetOrNull())
    for (TField* f : ds->Fields())
      if (f->Visible) out.push_back(f);
  return out;
}

TField* DataSetModel::FieldAt(int column) const {
  return column >= 0 && column < static_cast<int>(columns_.size()) ? columns_[static_cast<size_t>(column)] : nullptr;
}

void DataSetModel::RefreshLayout() { Sync(true); }

// With five records and lastCurrent_ 2, Insert gives row 2 and Append row 5; min keeps the place
// within the list if the dataset has shrunk.
int DataSetModel::InsertRow() const {
  TDataSet* ds = DataSetOrNull();
  if (!ds || ds->State() != dsInsert) return -1;
  // Append stands after the last record; Insert before the record that was current.
  if (ds->Eof() || lastCurrent_ < 0) return ds->RecordCount();
  return std::min(lastCurrent_, ds->RecordCount());
}

int DataSetModel::CountRows() const {
  TDataSet* ds = DataSetOrNull();
  if (!ds) return 0;
  return std::max(0, ds->RecordCount()) + (insertRow_ >= 0 ? 1 : 0);
}

// Example with insertRow_ 2: rows 0 and 1 are records 1 and 2, row 2 gives -1, and row 3 is record
// 3, because the inserted row pushes later records down by one.
int DataSetModel::RecNoOfRow(int row) const {
  if (insertRow_ >= 0) {
    if (row == insertRow_) return -1;
    if (row > insertRow_) return row;
  }
  return row + 1;
}

int DataSetModel::CurrentRow() const {
  TDataSet* ds = DataSetOrNull();
  if (!ds) return -1;
  if (insertRow_ >= 0) return insertRow_;
  int recNo = ds->RecNo();
  return recNo > 0 ? recNo - 1 : -1;
}

void DataSetModel::Sync(bool layout) {
  if (attaching_) return;  // SetDataSource resets the whole model itself
  std::vector<TField*> columns = VisibleFields();
  int oldInsert = insertRow_;
  insertRow_ = InsertRow();
  int rows = CountRows();
  cache_.clear();
  // A reset makes views drop their selection and current cell, so it is kept for changes of shape;
  // otherwise dataChanged refreshes the cells in place.
  if (layout || columns != columns_ || rows != rows_ || oldInsert != insertRow_) {
    beginResetModel();
    columns_ = std::move(columns);
    rows_ = rows;
    endResetModel();
  } else if (rows_ > 0 && !columns_.empty()) {
    emit dataChanged(index(0, 0), index(rows_ - 1, static_cast<int>(columns_.size()) - 1));
  }
  int current = CurrentRow();
  // Held still during an insert, so that repeated calls of InsertRow keep the remembered place.
  if (insertRow_ < 0) lastCurrent_ = current;
  emit currentRowChanged(current);
}

void DataSetModel::MoveToRow(int row) {
  TDataSet* ds = DataSetOrNull();
  if (!ds || row < 0 || row >= rows_) return;
  int recNo = RecNoOfRow(row);
  if (recNo > 0) ds->SetRecNo(recNo);
}

int DataSetModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int DataSetModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QString DataSetModel::CellText(int row, int column) const {
  TDataSet* ds = DataSetOrNull();
  if (!ds) return {};
  TDataSetState state = ds->State();
  // The record being edited bypasses the cache, so half-typed values are not stored there; the
  // insert row also ends here and so does not reach PeekRecord with -1.
  if ((state == dsEdit || state == dsInsert) && row == CurrentRow())
    return QString::fromStdString(columns_[static_cast<size_t>(column)]->DisplayText());
  auto it = cache_.find(row);
  if (it == cache_.end()) {
    QStringList texts;
    ds->PeekRecord(RecNoOfRow(row), [&] {
      for (TField* f : columns_) texts << QString::fromStdString(f->DisplayText());
    });
    if (cache_.size() >= kCacheRows) cache_.clear();
    it = cache_.emplace(row, texts).first;
  }
  return column < it->second.size() ? it->second[column] : QString();
}

QVariant DataSetModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_ || index.column() >= static_cast<int>(columns_.size())) return {};
  if (role == RecNoRole) return RecNoOfRow(index.row());
  if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
  try {
    return CellText(index.row(), index.column());
  } catch (const std::exception&) {
    return QString();  // never let an exception into Qt's painting
  }
}

QVariant DataSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Horizontal) {
    TField* f = FieldAt(section);
    return f ? QString::fromStdString(f->DisplayName()) : QVariant();
  }
  return section + 1;
}

}  // namespace vcl
