/*
 * Measures and paints a caption in one or more offset passes. AdjustBounds and DoDrawText both
 * take their text from Shown and their flags from TextFlags, so that the measured size fits what
 * is painted; a change to one must be matched in the other. The setters resize the label where the
 * size can change and request a repaint where the look can. The public fields, such as WordWrap
 * and FontColor, do neither when assigned.
 */
#include "lib/controls/ALabel.h"

#include "lib/controls/AAccessible.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "platform/vcl/Graphics.h"

using vcl::TCanvas;
using vcl::TRect;

TALabel::TALabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  InstallInput(this);
  controls::InstallAccessibility();
  AdjustBounds();
}

void TALabel::SetCaption(const QString& value) {
  setText(value);
  SetAccelCaption(value, showAccel_);
  AdjustBounds();
  update();
}

void TALabel::SetShowAccelChar(bool value) {
  showAccel_ = value;
  SetAccelCaption(text(), value);
  AdjustBounds();
  update();
}

void TALabel::SetLayout(vcl::TTextLayout value) {
  layout_ = value;
  update();
}

void TALabel::SetEllipsisPosition(vcl::TEllipsisPosition value) {
  ellipsis_ = value;
  update();
}

void TALabel::SetGlowSize(int value) {
  glowSize_ = std::clamp(value, 0, 8);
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
  // Indexed by TTextLayout, so the order must stay top, centre, bottom. The vertical part of
  // Alignment is masked out, and layout_ alone decides the vertical place.
  static constexpr int kLayout[] = {Qt::AlignTop, Qt::AlignVCenter, Qt::AlignBottom};
  return static_cast<int>(Alignment & Qt::AlignHorizontal_Mask) | kLayout[layout_] | Qt::TextExpandTabs |
         (showAccel_ ? Qt::TextShowMnemonic : 0) | (WordWrap ? Qt::TextWordWrap : 0);
}



// A blank replaces an empty caption, so that an auto-sized label keeps the height of a line.
QString TALabel::Shown() const { return text().isEmpty() ? QStringLiteral(" ") : text(); }

void TALabel::AdjustBounds() {
  if (!autoSize_) return;
  TRect t = vcl::MeasureText(font(), Shown(), TextFlags(), WordWrap ? width() : 0);
  // The passes of a style move the text by up to the offset: the measured
  // rectangle grows by it on every side.
  if (textStyle_ != tsNormal) t = t.Inflate(offset_, offset_);
  // With offset 1 and a style, a 50 by 16 text has grown to 52 by 18 here; the label becomes 53 by
  // 19, or 59 by 25 with the frame, which insets the text by 3 on each side.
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
    // The brush is cleared because the frame is drawn after the text and would otherwise fill over
    // it.
    canvas.Brush.Clear = true;
    canvas.Pen.Color = vcl::clGray;
    canvas.Rectangle(client);
  }
}

void TALabel::DrawGlow(TCanvas& canvas, const QString& s, const TRect& r, int flags) {
  QPainter& p = canvas.Painter();
  p.save();
  p.setOpacity(0.35);
  canvas.FontColor = vcl::clBtnHighlight;
  // One copy is drawn at each whole-pixel offset within a disc of radius g, except the centre: 12
  // copies for 2 and 196 for 8, so the cost grows with the square.
  const int g = glowSize_;
  for (int dy = -g; dy <= g; ++dy)
    for (int dx = -g; dx <= g; ++dx)
      if ((dx != 0 || dy != 0) && dx * dx + dy * dy <= g * g) canvas.DrawText(s, r.Offset(dx, dy), flags);
  p.restore();
}

void TALabel::DoDrawText(TCanvas& canvas, TRect r) {
  QString s = Shown();
  int flags = TextFlags() | Qt::TextDontClip;
  if (ellipsis_ != vcl::epNone && !WordWrap) {
    // The width is judged without the accelerator marks, as they are not drawn. A cut text has
    // lost them, so the mnemonic flag goes too, or a literal "&" left in it would be taken for a
    // mark.
    const QString plain = showAccel_ ? vcl::WithoutAccelChars(s) : s;
    const QString cut = vcl::ElideText(canvas.Font, plain, r.Width() - (textStyle_ != tsNormal ? offset_ : 0),
                              ellipsis_);
    if (cut != plain) {
      s = cut;
      flags &= ~Qt::TextShowMnemonic;
    }
  }
  if (isEnabled() && glowSize_ > 0 && vcl::VisualStyleActive(this)) DrawGlow(canvas, s, r, flags);
  auto draw = [&](vcl::TColor c, const TRect& at) {
    canvas.FontColor = c;
    canvas.DrawText(s, at, flags);
  };
  if (!isEnabled()) {
    draw(vcl::clBtnHighlight, r.Offset(1, 1));
    draw(vcl::clBtnShadow, r);
  } else {
    // The passes lie around the text: for tsRecessed with n = 2, shadow at 0 and 1, highlight at 3
    // and 4, and last the text itself at 2. The furthest pass is at 2n, which is the total by
    // which AdjustBounds widens the rectangle.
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
  // Letting go after dragging off the label is no click.
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && OnClick) OnClick(this);
}

void TALabel::enterEvent(QEnterEvent*) {
  if (isEnabled()) mouseOn_ = true;
  // Fires for a disabled label too, unlike the setting of mouseOn_.
  if (OnMouseEnter) OnMouseEnter(this);
}

void TALabel::leaveEvent(QEvent*) {
  mouseOn_ = false;
  if (OnMouseExit) OnMouseExit(this);
}

void TALabel::changeEvent(QEvent* e) {
  if (e->type() == QEvent::FontChange) {
    // A new font changes the measured size, so the label is fitted again.
    AdjustBounds();
    update();
  }
  QLabel::changeEvent(e);
}
