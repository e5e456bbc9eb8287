#include "platform/vcl/DBGrids.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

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
  DrawColumnCell(rect, index.column(), model_->FieldAt(index.column()), state);
  if (DefaultDrawing) DefaultDrawColumnCell(rect, index.column(), model_->FieldAt(index.column()), state);
  canvas_ = nullptr;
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
}

void TDBGrid::mousePressEvent(QMouseEvent* e) {
  QTableView::mousePressEvent(e);
  const QModelIndex index = indexAt(e->position().toPoint());
  if (!index.isValid() || e->button() != Qt::LeftButton) return;
  model_->MoveToRow(index.row());
  if (OnCellClick) OnCellClick(this, index.column());
}

void TDBGrid::mouseDoubleClickEvent(QMouseEvent* e) {
  QTableView::mouseDoubleClickEvent(e);
  if (OnDblClick) OnDblClick(this);
}

}  // namespace vcl
