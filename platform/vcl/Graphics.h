// The painting vocabulary of the controls: TRect and TPoint with the class
// library's conventions (right and bottom exclusive), TColor as a 32-bit
// value $00BBGGRR that keeps the system-colour constants until it is painted,
// and TCanvas, a pen, brush and font over a QPainter whose shapes cover the
// pixels the class library's shapes cover. Conversions to Qt's rectangles and
// colours happen here and nowhere else.
//
// Ownership: a TCanvas borrows the QPainter it is made with; the painter must
// outlive it. Threads: the user-interface thread (QFont and system colours
// need the application). Failure: nothing here throws.
#pragma once

#include <QFont>
#include <QPainter>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <cstdint>

namespace vcl {

struct TPoint {
  int X = 0;
  int Y = 0;
  friend bool operator==(const TPoint&, const TPoint&) = default;
};

// Left and Top are inside, Right and Bottom just outside the rectangle.
struct TRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;

  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
  // The point-in-rectangle rule: Left <= X < Right and Top <= Y < Bottom.
  bool Contains(TPoint p) const { return p.X >= Left && p.X < Right && p.Y >= Top && p.Y < Bottom; }
  TRect Offset(int dx, int dy) const { return {Left + dx, Top + dy, Right + dx, Bottom + dy}; }
  // Grows by d on every side (shrinks for negative d).
  TRect Inflate(int dx, int dy) const { return {Left - dx, Top - dy, Right + dx, Bottom + dy}; }
  friend bool operator==(const TRect&, const TRect&) = default;
};

QRect ToQRect(const TRect& r);
TRect FromQRect(const QRect& r);

// $00BBGGRR for plain colours; system colours are 0xFF000000 + their index.
using TColor = std::uint32_t;

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clMaroon = 0x000080;
inline constexpr TColor clGreen = 0x008000;
inline constexpr TColor clNavy = 0x800000;
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clSilver = 0xC0C0C0;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clMedGray = 0xA4A0A0;
inline constexpr TColor clNone = 0x1FFFFFFF;

inline constexpr TColor clSystemColor = 0xFF000000;
inline constexpr TColor clActiveCaption = clSystemColor | 2;
inline constexpr TColor clWindow = clSystemColor | 5;
inline constexpr TColor clWindowFrame = clSystemColor | 6;
inline constexpr TColor clWindowText = clSystemColor | 8;
inline constexpr TColor clHighlight = clSystemColor | 13;
inline constexpr TColor clHighlightText = clSystemColor | 14;
inline constexpr TColor clBtnFace = clSystemColor | 15;
inline constexpr TColor clBtnShadow = clSystemColor | 16;
inline constexpr TColor clGrayText = clSystemColor | 17;
inline constexpr TColor clBtnText = clSystemColor | 18;
inline constexpr TColor clBtnHighlight = clSystemColor | 20;

bool IsSystemColor(TColor c);
// System colours resolve through the application's palette.
QColor ColorToQColor(TColor c);
TColor QColorToColor(const QColor& c);

// Text measured as the class library's calculate-only text drawing does:
// `flags` are Qt alignment and text flags (Qt::TextExpandTabs, ...). The
// result starts at (0, 0); an empty text measures as the height of one line
// and no width. Plain text: markup is never interpreted.
TRect MeasureText(const QFont& font, const QString& text, int flags, int wrapWidth = 0);

class TCanvas {
 public:
  explicit TCanvas(QPainter& painter);
  ~TCanvas();
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  struct TBrush {
    TColor Color = clWhite;
    bool Clear = false;  // shapes are not filled
  } Brush;
  struct TPen {
    TColor Color = clBlack;
    int Width = 1;
    bool Clear = false;  // shapes have no outline
  } Pen;
  QFont Font;
  TColor FontColor = clWindowText;

  // The brush over r.
  void FillRect(const TRect& r);
  // A one-pixel frame just inside r in the brush colour.
  void FrameRect(const TRect& r);
  // Outline in the pen on the pixels Left..Right-1, Top..Bottom-1, inside
  // filled by the brush.
  void Rectangle(const TRect& r);
  // The ellipse inscribed in the same pixels.
  void Ellipse(const TRect& r);
  // Text in the font colour, transparent background, laid out in r with
  // `flags` (alignment, Qt::TextExpandTabs, Qt::TextShowMnemonic, ...).
  void DrawText(const QString& text, const TRect& r, int flags);
  void DrawFocusRect(const TRect& r);
  void Draw(int x, int y, const QPixmap& pixmap);

  QPainter& Painter() { return painter_; }

 private:
  QPainter& painter_;
};

}  // namespace vcl
