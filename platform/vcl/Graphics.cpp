/*
 * Gives canvas-style drawing over a QPainter, with rectangles whose Right and Bottom lie just
 * outside the area and colours held as one number. TCanvas keeps Brush, Pen, Font and FontColor as
 * plain fields and turns them into painter settings when a drawing method needs them, so changing
 * a field draws nothing and affects just later calls. ColorToQColor also resolves system colours
 * from the palette.
 */
#include "platform/vcl/Graphics.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPalette>
#include <QStyle>
#include <QStyleOptionFocusRect>

namespace vcl {

QRect ToQRect(const TRect& r) { return QRect(r.Left, r.Top, r.Width(), r.Height()); }

// QRect::right() is left + width - 1, so the width is added instead: QRect(10, 0, 5, 3) gives Left
// 10 and Right 15.
TRect FromQRect(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

bool IsSystemColor(TColor c) { return (c & 0xFF000000u) == clSystemColor; }

QColor ColorToQColor(TColor c) {
  if (IsSystemColor(c)) {
    const QPalette pal = QApplication::palette();
    switch (c & 0xFF) {
      case 2: return pal.color(QPalette::Active, QPalette::Highlight);
      case 5: return pal.color(QPalette::Base);
      case 6: return pal.color(QPalette::Shadow);
      case 8: return pal.color(QPalette::Text);
      case 13: return pal.color(QPalette::Highlight);
      case 14: return pal.color(QPalette::HighlightedText);
      case 15: return pal.color(QPalette::Button);
      case 16: return pal.color(QPalette::Dark);
      case 17: return pal.color(QPalette::Disabled, QPalette::Text);
      case 18: return pal.color(QPalette::ButtonText);
      case 20: return pal.color(QPalette::Light);
      default: return pal.color(QPalette::Window);
    }
  }
  // Red is in the lowest byte: 0xFF8000 gives red 0, green 128, blue 255.
  return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

TColor QColorToColor(const QColor& c) {
  return static_cast<TColor>(c.red()) | static_cast<TColor>(c.green()) << 8 | static_cast<TColor>(c.blue()) << 16;
}

TRect MeasureText(const QFont& font, const QString& text, int flags, int wrapWidth) {
  const QFontMetrics fm(font);
  // Empty text measures zero wide but one line high.
  if (text.isEmpty()) return {0, 0, 0, fm.height()};
  const int w = wrapWidth > 0 ? wrapWidth : 0;
  const QRect r = fm.boundingRect(QRect(0, 0, w, 0), flags | (wrapWidth > 0 ? 0 : Qt::TextDontClip), text);
  return {0, 0, r.width(), r.height()};
}

TCanvas::TCanvas(QPainter& painter) : painter_(painter) {
  // Paired with restore in the destructor, so the font, pen and brush set here do not leak to
  // whoever uses the painter next; canvases on one painter must end in reverse order.
  painter_.save();
  painter_.setRenderHint(QPainter::Antialiasing, false);
  Font = painter_.font();
}

TCanvas::~TCanvas() { painter_.restore(); }

void TCanvas::FillRect(const TRect& r) {
  if (!r.IsEmpty()) painter_.fillRect(ToQRect(r), ColorToQColor(Brush.Color));
}

void TCanvas::FrameRect(const TRect& r) {
  if (r.IsEmpty()) return;
  const QColor c = ColorToQColor(Brush.Color);
  painter_.fillRect(QRect(r.Left, r.Top, r.Width(), 1), c);
  painter_.fillRect(QRect(r.Left, r.Bottom - 1, r.Width(), 1), c);
  painter_.fillRect(QRect(r.Left, r.Top, 1, r.Height()), c);
  painter_.fillRect(QRect(r.Right - 1, r.Top, 1, r.Height()), c);
}

void TCanvas::Rectangle(const TRect& r) {
  if (r.IsEmpty()) return;
  if (!Brush.Clear) FillRect(r);
  if (Pen.Clear || Pen.Width < 1) return;
  const int w = Pen.Width;
  const QColor c = ColorToQColor(Pen.Color);
  // The edges are filled strips that grow inwards from r: with width 3, a 20 by 10 rectangle keeps
  // a 14 by 4 middle.
  painter_.fillRect(QRect(r.Left, r.Top, r.Width(), w), c);
  painter_.fillRect(QRect(r.Left, r.Bottom - w, r.Width(), w), c);
  painter_.fillRect(QRect(r.Left, r.Top, w, r.Height()), c);
  painter_.fillRect(QRect(r.Right - w, r.Top, w, r.Height()), c);
}

void TCanvas::Ellipse(const TRect& r) {
  if (r.IsEmpty()) return;
  painter_.setBrush(Brush.Clear ? QBrush(Qt::NoBrush) : QBrush(ColorToQColor(Brush.Color)));
  if (Pen.Clear)
    painter_.setPen(Qt::NoPen);
  else
    painter_.setPen(QPen(ColorToQColor(Pen.Color), 0));  // cosmetic: one pixel
  // An aliased cosmetic outline of QRect(x, y, w, h) covers w + 1 pixels.
  painter_.drawEllipse(QRect(r.Left, r.Top, r.Width() - 1, r.Height() - 1));
}

void TCanvas::DrawText(const QString& text, const TRect& r, int flags) {
  // Set at each call because Font is a plain field and the ellipse and focus methods leave their
  // own pen on the painter.
  painter_.setFont(Font);
  painter_.setPen(ColorToQColor(FontColor));
  painter_.drawText(ToQRect(r), flags, text);
}

void TCanvas::DrawFocusRect(const TRect& r) {
  QPen pen(ColorToQColor(clBlack), 0, Qt::DotLine);
  painter_.setPen(pen);
  painter_.setBrush(Qt::NoBrush);
  painter_.drawRect(QRect(r.Left, r.Top, r.Width() - 1, r.Height() - 1));
}

void TCanvas::Draw(int x, int y, const QPixmap& pixmap) { painter_.drawPixmap(x, y, pixmap); }

}  // namespace vcl
