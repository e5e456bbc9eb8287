// TDBGrid: the data-aware grid over a QTableView and DataSetModel. Each data
// cell is drawn through DrawColumnCell with a canvas whose brush and font
// colour the grid has prepared (window colours, or the highlight colours for
// a selected cell while the grid has the focus or always shows its
// selection); the default drawing fills the cell with the brush and writes
// the field's text in the font colour. DrawDataCell (OnDrawDataCell) runs
// just before DrawColumnCell for every data cell. A click on a cell makes its
// record the current one before OnCellClick fires. Cells are not edited in
// place.
//
// Keyboard and mouse events come from vcl::TControl (clicks on the header
// count as the grid's own). A header section dragged to another place fires
// OnColumnMoved with the columns' old and new places; the columns keep their
// data column numbers (dataCol of the drawing events). A column whose button
// style is cbsEllipsis shows a small button at the right of its current cell;
// pressing it (or Ctrl+Enter in that cell) fires OnEditButtonClick with that
// record current.
//
// Ownership: Qt parents; the model belongs to the grid, the data source
// does not. Threads: the user-interface thread. Failure: the dataset's
// EDatabaseError from a click that cannot move the current record reaches
// the application's guard; drawing never raises.
#pragma once

#include <QTableView>
#include <functional>
#include <vector>

#include "platform/rtl/Object.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/DataSetModel.h"
#include "platform/vcl/Graphics.h"

class TDataSource;
class TField;

namespace vcl {

enum TGridDrawStateFlag : unsigned { gdSelected = 1, gdFocused = 2, gdFixed = 4 };
using TGridDrawState = unsigned;

class TDBGrid;
using TDrawColumnCellEvent =
    std::function<void(TObject* sender, const TRect& rect, int dataCol, TField* field, TGridDrawState state)>;
using TDrawDataCellEvent = std::function<void(TObject* sender, const TRect& rect, TField* field, TGridDrawState state)>;
using TDBGridClickEvent = std::function<void(TObject* sender, int column)>;
using TMovedEvent = std::function<void(TObject* sender, int fromIndex, int toIndex)>;
enum TColumnButtonStyle { cbsAuto, cbsEllipsis, cbsNone };

class TDBGrid : public QTableView, public TControl {
 public:
  explicit TDBGrid(QWidget* parent = nullptr);
  ~TDBGrid() override;

  TDataSource* DataSource() const { return model_->DataSource(); }
  void SetDataSource(TDataSource* source);
  DataSetModel& Model() { return *model_; }

  bool DefaultDrawing = true;
  bool ReadOnly = false;
  // Selected cells are highlighted also while the grid has no focus.
  bool AlwaysShowSelection = false;

  // The canvas of the cell being drawn (nullptr outside drawing).
  TCanvas* Canvas() const { return canvas_; }
  // The record number of the row being drawn: -1 for a row being inserted.
  int DrawingRecNo() const { return drawingRecNo_; }
  // The selected column.
  int SelectedIndex() const { return currentIndex().column(); }

  // The button style of a data column (cbsAuto for columns never set).
  TColumnButtonStyle ButtonStyle(int dataCol) const;
  void SetButtonStyle(int dataCol, TColumnButtonStyle value);
  // Where the current cell's ellipsis button is (empty when it shows none).
  TRect EditButtonRect() const;

  TDrawColumnCellEvent OnDrawColumnCell;
  TDrawDataCellEvent OnDrawDataCell;
  TDBGridClickEvent OnCellClick, OnTitleClick;
  TNotifyEvent OnColEnter, OnColExit, OnEditButtonClick;
  TMovedEvent OnColumnMoved;

  // Fires OnDrawDataCell.
  virtual void DrawDataCell(const TRect& rect, TField* field, TGridDrawState state);
  // Fires OnDrawColumnCell; descendants change the canvas here.
  virtual void DrawColumnCell(const TRect& rect, int dataCol, TField* field, TGridDrawState state);
  // Fills the cell with the brush and writes the field's text.
  void DefaultDrawColumnCell(const TRect& rect, int dataCol, TField* field, TGridDrawState state);
  virtual void ColEnter();
  virtual void ColExit();
  virtual void ColumnMoved(int fromIndex, int toIndex);
  virtual void EditButtonClick();

 protected:
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void mousePressEvent(QMouseEvent* e) override;
  void KeyDown(int& key, TShiftState shift) override;

 private:
  friend class DBGridDelegate;
  void PaintCell(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index);

  DataSetModel* model_;
  TCanvas* canvas_ = nullptr;
  int drawingRecNo_ = 0;
  QString drawingText_;
  std::vector<TColumnButtonStyle> buttonStyles_;
};

}  // namespace vcl
