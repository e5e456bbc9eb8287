/*
 * Fits a panel's caption by trial: with scaling on, each paint first takes a font for the full
 * height, then lowers the height until the text width fits, and draws with the result.
 */
#include "lib/controls/APnl.h"

#include <QFontMetrics>
#include <algorithm>

using vcl::TCanvas;

TAPnl::TAPnl(QWidget* parent) : vcl::TPanel(parent) {}

void TAPnl::SetScaleFont(bool value) {
  if (value == scaleFont_) return;
  scaleFont_ = value;
  update();
}

QFont TAPnl::FontWithCellHeight(int cellHeight) const {
  QFont f = font();
  int px = std::max(cellHeight, 1);
  f.setPixelSize(px);
  while (px > 1 && QFontMetrics(f).height() > cellHeight) f.setPixelSize(--px);
  return f;
}

void TAPnl::Paint(TCanvas& canvas) {
  captionFont_ = font();
  if (scaleFont_) {
    int h = height();
    const int clientWidth = width();
    captionFont_ = FontWithCellHeight(h);
    // Ends at h = 0, where FontWithCellHeight returns its one-pixel minimum, even if the caption
    // is still too wide.
    while (QFontMetrics(captionFont_).horizontalAdvance(Caption()) > clientWidth && h > 0)
      captionFont_ = FontWithCellHeight(--h);
  }
  PaintPanel(canvas, captionFont_);
  if (OnPaint) OnPaint(this);
}

void TAPnl::enterEvent(QEnterEvent* e) {
  vcl::TPanel::enterEvent(e);
  if (OnMouseEnter) OnMouseEnter(this);
}

void TAPnl::leaveEvent(QEvent* e) {
  vcl::TPanel::leaveEvent(e);
  if (OnMouseLeave) OnMouseLeave(this);
}
