#include "lib/controls/ALabel.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "platform/vcl/Graphics.h"

using vcl::TCanvas;
using vcl::TRect;

TALabel::TALabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  AdjustBounds();
}

void TALabel::SetCaption(const QString& value) {
  setText(value);
  AdjustBounds();
  update();
}

void TALabel::SetTextStyle(TTextStyle value) {
  textStyle_ = value;
  AdjustBounds();
  update();
}

void TALabel::SetDrawRect(bool value) {
  drawRect_ = value;
  AdjustBounds();
  update();
}

void TALabel::SetTextOffsets(int value) {
  offset_ = std::clamp(value, 0, 2);
  AdjustBounds();
  update();
}

void TALabel::SetAutoSize(bool value) {
  autoSize_ = value;
  AdjustBounds();
}

int TALabel::TextFlags() const {
  return static_cast<int>(Alignment) | Qt::TextExpandTabs | (ShowAccelChar ? Qt::TextShowMnemonic : 0) |
         (WordWrap ? Qt::TextWordWrap : Qt::TextSingleLine);
}

QString TALabel::Shown() const { return text().isEmpty() ? QStringLiteral(" ") : text(); }

void TALabel::AdjustBounds() {
  if (!autoSize_) return;
  TRect t = vcl::MeasureText(font(), Shown(), TextFlags(), WordWrap ? width() : 0);
  // The passes of a style move the text by up to the offset: the measured
  // rectangle grows by it on every side.
  if (textStyle_ != tsNormal) t = t.Inflate(offset_, offset_);
  const int extra = drawRect_ ? 7 : 1;
  resize(t.Width() + extra, t.Height() + extra);
}

void TALabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  TCanvas canvas(painter);
  canvas.Font = font();
  TRect client{0, 0, width(), height()};
  if (!Transparent) {
    canvas.Brush.Color = Color;
    canvas.FillRect(client);
  }
  DoDrawText(canvas, drawRect_ ? client.Inflate(-3, -3) : client);
  if (drawRect_) {
    canvas.Brush.Clear = true;
    canvas.Pen.Color = vcl::clGray;
    canvas.Rectangle(client);
  }
}

void TALabel::DoDrawText(TCanvas& canvas, TRect r) {
  const QString s = Shown();
  const int flags = TextFlags() | Qt::TextDontClip;
  auto draw = [&](vcl::TColor c, const TRect& at) {
    canvas.FontColor = c;
    canvas.DrawText(s, at, flags);
  };
  if (!isEnabled()) {
    draw(vcl::clBtnHighlight, r.Offset(1, 1));
    draw(vcl::clBtnShadow, r);
  } else {
    const int n = offset_;
    if (textStyle_ != tsNormal) {
      if (textStyle_ == tsShadow) {
        r = r.Offset(n, n);
      } else {
        const vcl::TColor first = textStyle_ == tsRecessed ? vcl::clBtnShadow : vcl::clBtnHighlight;
        draw(first, r);
        r = r.Offset(1, 1);
        if (n == 2) {
          draw(first, r);
          r = r.Offset(1, 1);
        }
      }
      if (textStyle_ != tsHiLite) {
        const vcl::TColor second = textStyle_ == tsRecessed ? vcl::clBtnHighlight : vcl::clBtnShadow;
        draw(second, r.Offset(1, 1));
        if (n == 2) draw(second, r.Offset(2, 2));
      }
    }
    draw(FontColor, r);
  }
}

void TALabel::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && OnClick) OnClick(this);
}

void TALabel::enterEvent(QEnterEvent*) {
  if (isEnabled()) mouseOn_ = true;
  if (OnMouseEnter) OnMouseEnter(this);
}

void TALabel::leaveEvent(QEvent*) {
  mouseOn_ = false;
  if (OnMouseExit) OnMouseExit(this);
}

void TALabel::changeEvent(QEvent* e) {
  if (e->type() == QEvent::FontChange) {
    AdjustBounds();
    update();
  }
  QLabel::changeEvent(e);
}
