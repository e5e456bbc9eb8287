// DataSetModel: a Qt table model over a TDataSource, the binding of a
// data-aware grid. Columns are the dataset's visible fields (header: the
// field's DisplayName); rows are its records in the dataset's order and
// filter, plus, while a record is being inserted, that record at its place.
//
// Reading a row never moves the dataset's current record: rows are read
// through TDataSet::PeekRecord into a scratch buffer, only when the view asks
// for them (the visible rows), and kept in a small cache that every change
// of the dataset clears. The current record in dsEdit or dsInsert is shown
// from the dataset's own buffer, so edits show as they are typed.
//
// RecNoRole gives each row's record number for the grid's row colours: the
// dataset's RecNo of that row, -1 for the row being inserted.
// MoveToRow makes a row's record the current one; a grid calls it whenever
// the user moves its current row, before it raises its own events, so
// handlers read that record.
//
// Ownership: the model does not own the data source; it detaches itself
// when either is destroyed. Threads: the user-interface thread.
// Failure: the dataset's EDatabaseError from MoveToRow; data() shows an
// empty cell rather than raise inside Qt.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <memory>
#include <unordered_map>
#include <vector>

class TDataSource;
class TDataSet;
class TField;

namespace vcl {

class DataSetModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Roles { RecNoRole = Qt::UserRole + 1 };

  explicit DataSetModel(QObject* parent = nullptr);
  ~DataSetModel() override;

  TDataSource* DataSource() const;
  // Attaching, detaching (nullptr) and re-attaching reset the model.
  void SetDataSource(TDataSource* source);
  TField* FieldAt(int column) const;
  // Rebuilds the columns after fields were shown or hidden.
  void RefreshLayout();

  // The row of the current record; -1 when there is none.
  int CurrentRow() const;
  void MoveToRow(int row);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 signals:
  // The dataset moved to another record (or row -1).
  void currentRowChanged(int row);

 private:
  class Link;
  friend class Link;

  TDataSet* DataSetOrNull() const;
  void Sync(bool layout);
  int InsertRow() const;      // row of the record being inserted, -1 when none
  int RecNoOfRow(int row) const;  // -1 for the insert row, 0 for none
  int CountRows() const;
  std::vector<TField*> VisibleFields() const;
  QString CellText(int row, int column) const;

  std::unique_ptr<Link> link_;
  std::vector<TField*> columns_;
  int rows_ = 0;
  int insertRow_ = -1;
  int lastCurrent_ = -1;
  bool attaching_ = false;
  mutable std::unordered_map<int, QStringList> cache_;
};

}  // namespace vcl
