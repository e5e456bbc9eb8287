#include "platform/vcl/DBGrids.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>
#include <algorithm>

#include "platform/vcl/Application.h"

namespace vcl {

class DBGridDelegate : public QStyledItemDelegate {
 public:
  explicit DBGridDelegate(TDBGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    grid_->PaintCell(painter, option, index);
  }

 private:
  TDBGrid* grid_;
};

TDBGrid::TDBGrid(QWidget* parent) : QTableView(parent), model_(new DataSetModel(this)) {
  setModel(model_);
  setItemDelegate(new DBGridDelegate(this));
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::SingleSelection);
  verticalHeader()->setDefaultSectionSize(18);
  connect(model_, &DataSetModel::currentRowChanged, this, [this](int row) {
    if (row >= 0 && row != currentIndex().row())
      setCurrentIndex(model_->index(row, std::max(0, currentIndex().column())));
  });
  connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
    if (OnTitleClick) OnTitleClick(this, column);
  });
  horizontalHeader()->setSectionsMovable(true);
  connect(horizontalHeader(), &QHeaderView::sectionMoved, this,
          [this](int, int oldVisual, int newVisual) { ColumnMoved(oldVisual, newVisual); });
  InstallInput(this, {viewport(), horizontalHeader()->viewport()});
}

TDBGrid::~TDBGrid() = default;

void TDBGrid::SetDataSource(TDataSource* source) {
  model_->SetDataSource(source);
  const int row = model_->CurrentRow();
  if (row >= 0) setCurrentIndex(model_->index(row, 0));
}

void TDBGrid::PaintCell(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) {
  TCanvas canvas(*painter);
  const bool selected = option.state & QStyle::State_Selected;
  const bool showSelection = hasFocus() || AlwaysShowSelection;
  TGridDrawState state = 0;
  if (selected) state |= gdSelected;
  if (index == currentIndex() && hasFocus()) state |= gdFocused;
  canvas.Brush.Color = selected && showSelection ? clHighlight : clWindow;
  canvas.FontColor = selected && showSelection ? clHighlightText : clWindowText;
  canvas.Font = option.font;
  canvas_ = &canvas;
  drawingRecNo_ = index.data(DataSetModel::RecNoRole).toInt();
  drawingText_ = index.data().toString();
  const TRect rect = FromQRect(option.rect);
  TField* field = model_->FieldAt(index.column());
  DrawDataCell(rect, field, state);
  DrawColumnCell(rect, index.column(), field, state);
  if (DefaultDrawing) DefaultDrawColumnCell(rect, index.column(), field, state);
  canvas_ = nullptr;
  if (index == currentIndex() && ButtonStyle(index.column()) == cbsEllipsis) {
    const QRect button = ToQRect(EditButtonRect()).translated(-viewport()->pos());
    QStyleOptionButton opt;
    opt.initFrom(this);
    opt.rect = button;
    opt.text = QStringLiteral("...");
    opt.state |= QStyle::State_Raised;
    style()->drawControl(QStyle::CE_PushButton, &opt, painter, this);
  }
}

void TDBGrid::DrawDataCell(const TRect& rect, TField* field, TGridDrawState state) {
  if (OnDrawDataCell) OnDrawDataCell(this, rect, field, state);
}

TColumnButtonStyle TDBGrid::ButtonStyle(int dataCol) const {
  return dataCol >= 0 && dataCol < static_cast<int>(buttonStyles_.size()) ? buttonStyles_[dataCol] : cbsAuto;
}

void TDBGrid::SetButtonStyle(int dataCol, TColumnButtonStyle value) {
  if (dataCol < 0) return;
  if (dataCol >= static_cast<int>(buttonStyles_.size())) buttonStyles_.resize(dataCol + 1, cbsAuto);
  buttonStyles_[dataCol] = value;
  viewport()->update();
}

// The button fills the right end of the cell, as wide as the cell is high
// (at most the cell's width); in the grid's coordinates.
TRect TDBGrid::EditButtonRect() const {
  const QModelIndex current = currentIndex();
  if (!current.isValid() || ButtonStyle(current.column()) != cbsEllipsis) return {};
  const QRect cell = visualRect(current).translated(viewport()->pos());
  const int w = std::min(cell.height(), cell.width());
  return FromQRect(QRect(cell.right() + 1 - w, cell.top(), w, cell.height()));
}

void TDBGrid::ColumnMoved(int fromIndex, int toIndex) {
  if (OnColumnMoved) OnColumnMoved(this, fromIndex, toIndex);
}

void TDBGrid::EditButtonClick() {
  if (OnEditButtonClick) OnEditButtonClick(this);
}

void TDBGrid::DrawColumnCell(const TRect& rect, int dataCol, TField* field, TGridDrawState state) {
  if (OnDrawColumnCell) OnDrawColumnCell(this, rect, dataCol, field, state);
}

void TDBGrid::DefaultDrawColumnCell(const TRect& rect, int, TField*, TGridDrawState) {
  if (!canvas_) return;
  canvas_->FillRect(rect);
  canvas_->DrawText(drawingText_, TRect{rect.Left + 2, rect.Top, rect.Right - 2, rect.Bottom},
                    Qt::AlignLeft | Qt::AlignVCenter);
}

void TDBGrid::ColEnter() {
  if (OnColEnter) OnColEnter(this);
}

void TDBGrid::ColExit() {
  if (OnColExit) OnColExit(this);
}

void TDBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTableView::currentChanged(current, previous);
  if (current.column() != previous.column()) {
    if (previous.isValid()) ColExit();
    if (current.isValid()) ColEnter();
  }
  // The dataset moving itself sets the row it is on; any other change came
  // from the user, and the record follows it.
  if (current.isValid() && current.row() != model_->CurrentRow()) FollowCurrentRow(current);
}

void TDBGrid::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
  QTableView::selectionChanged(selected, deselected);
  // The keyboard and the pointer make a cell current before they select it;
  // an assistive tool's "select this row" only selects. The current row
  // (and so the record) goes where the one selected row is.
  if (selectionMode() != SingleSelection || selected.isEmpty()) return;
  const QModelIndex index = selected.indexes().first();
  if (index.row() != currentIndex().row()) setCurrentIndex(index);
}

void TDBGrid::FollowCurrentRow(const QModelIndex& current) {
  const bool moved = Guard([&] { model_->MoveToRow(current.row()); });
  if (!moved || model_->CurrentRow() != current.row()) {
    // The record stayed: so does the row. It goes back once Qt has handled
    // the event, which would otherwise select the refused row again (and
    // ask the dataset again) after a change made now.
    QMetaObject::invokeMethod(
        this,
        [this, column = current.column()] {
          const int row = model_->CurrentRow();
          if (row >= 0 && row != currentIndex().row()) setCurrentIndex(model_->index(row, column));
        },
        Qt::QueuedConnection);
    return;
  }
  if (!leftClick_ && OnRowMoved) Guard([&] { OnRowMoved(this); });
}

QModelIndex TDBGrid::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
  // One column has nowhere to go across: Home and End go down the rows.
  if ((action == MoveHome || action == MoveEnd) && model_->columnCount() <= 1) modifiers |= Qt::ControlModifier;
  return QTableView::moveCursor(action, modifiers);
}

void TDBGrid::mousePressEvent(QMouseEvent* e) {
  const QPoint at = e->position().toPoint();
  const bool onButton = e->button() == Qt::LeftButton && EditButtonRect().Contains({at.x() + viewport()->x(), at.y() + viewport()->y()});
  // Qt makes the pressed cell current; currentChanged moves the record.
  leftClick_ = e->button() == Qt::LeftButton;
  QTableView::mousePressEvent(e);
  leftClick_ = false;
  const QModelIndex index = indexAt(at);
  if (!index.isValid() || e->button() != Qt::LeftButton) return;
  if (model_->CurrentRow() != index.row()) return;  // the dataset refused to move (reported)
  if (OnCellClick) OnCellClick(this, index.column());
  if (onButton) EditButtonClick();
}

void TDBGrid::KeyDown(int& key, TShiftState shift) {
  TControl::KeyDown(key, shift);
  if ((key == Qt::Key_Return || key == Qt::Key_Enter) && (shift & ssCtrl) && !EditButtonRect().IsEmpty()) {
    EditButtonClick();
    key = 0;
  }
}

}  // namespace vcl
