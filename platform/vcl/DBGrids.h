// TDBGrid: the data-aware grid over a QTableView and DataSetModel. Each data
// cell is drawn through DrawColumnCell with a canvas whose brush and font
// colour the grid has prepared (window colours, or the highlight colours for
// a selected cell while the grid has the focus or always shows its
// selection); the default drawing fills the cell with the brush and writes
// the field's text in the font colour. DrawDataCell (OnDrawDataCell) runs
// just before DrawColumnCell for every data cell. Cells are not edited in
// place.
//
// The grid's current row is the dataset's current record, both ways: the
// dataset moving shows in the grid, and every way the user moves the grid's
// row (arrow keys, Page Up/Down, Home/End, a click, a drag across rows,
// typing a name's first letters, an assistive tool) moves the record before
// anything else hears of it. A left click then fires OnCellClick; any other
// move of the user's to another row fires OnRowMoved, so a program that
// shows "the current row" follows the keyboard as it follows the pointer.
// In a grid that shows one column, Home and End go to the first and the
// last row (with more columns they go across, Ctrl+Home and Ctrl+End down).
// The wheel scrolls the rows and leaves the current one where it is.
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
// does not. Threads: the user-interface thread. Failure: when the dataset
// refuses to move (its EDatabaseError, or an exception of its scroll
// events), the error reaches the application's error box once, no click or
// move event fires, and the grid's row goes back to the record that stayed
// current as soon as the event that moved it has been handled; drawing
// never raises.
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
  // The user moved the current row to another record other than by a left
  // click (which fires OnCellClick); the record is already current.
  TNotifyEvent OnRowMoved;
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
  void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
  void mousePressEvent(QMouseEvent* e) override;
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  void KeyDown(int& key, TShiftState shift) override;

 private:
  friend class DBGridDelegate;
  void PaintCell(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index);
  void FollowCurrentRow(const QModelIndex& current);

  DataSetModel* model_;
  TCanvas* canvas_ = nullptr;
  int drawingRecNo_ = 0;
  QString drawingText_;
  std::vector<TColumnButtonStyle> buttonStyles_;
  bool leftClick_ = false;  // a left press is being handled: OnCellClick follows
};

}  // namespace vcl
