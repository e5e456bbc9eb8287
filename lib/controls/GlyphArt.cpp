/*
 * Paints the button glyphs with QPainter at the requested pixel size and registers a maker
 * function for them under their resource names. A maker fills an image with the key colour, draws
 * the shapes through Art in a grid 16 units high, and finally resets the outer pixels to the key.
 * Transparency works by exact colour match, which is why antialiasing is off and thin pens get
 * special treatment. Later shapes cover earlier ones, so the drawing order within a kind matters.
 */
#include "lib/controls/GlyphArt.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <cmath>

#include "lib/controls/ABtn.h"
#include "platform/vcl/BitmapResources.h"

namespace controls {
namespace {

const QColor kKey(255, 0, 255);
const QColor kInk(0x30, 0x30, 0x38);
const QColor kBlue(0x28, 0x5A, 0xB4);
const QColor kLightBlue(0x78, 0xA8, 0xE8);
const QColor kGreen(0x20, 0x96, 0x3C);
const QColor kRed(0xC8, 0x28, 0x28);
const QColor kYellow(0xF0, 0xC8, 0x30);
const QColor kWhite(0xF8, 0xF8, 0xF8);
const QColor kPaper(0xFA, 0xFA, 0xEC);
const QColor kGray(0x80, 0x80, 0x88);
const QColor kLightGray(0xC4, 0xC4, 0xCC);
const QColor kBrown(0xA0, 0x70, 0x38);

// Draws in a 16 x 16 unit grid scaled to the bitmap; pens are in units too.
class Art {
 public:
  // The scale comes from the height alone, so the narrower drop-down image shares the units of the
  // square glyphs. An image 24 pixels high gets 1.5 pixels per unit.
  Art(QImage& img, double unitsHigh = 16) : p_(&img), scale_(img.height() / unitsHigh) {
    p_.setRenderHint(QPainter::Antialiasing, false);
    p_.scale(scale_, scale_);
  }
  void Poly(std::initializer_list<QPointF> pts, const QColor& fill, const QColor& line = kInk, double w = 1) {
    Pen(line, w);
    p_.setBrush(fill);
    p_.drawPolygon(QPolygonF(pts));
  }
  void Box(double x, double y, double w, double h, const QColor& fill, const QColor& line = kInk, double pw = 1) {
    Pen(line, pw);
    p_.setBrush(fill);
    p_.drawRect(QRectF(x, y, w, h));
  }
  // Filled without a pen, so it has no outline and covers just the given area, unlike Box, whose
  // outline straddles the edge.
  void Solid(double x, double y, double w, double h, const QColor& c) { p_.fillRect(QRectF(x, y, w, h), c); }
  void Disc(double cx, double cy, double r, const QColor& fill, const QColor& line = kInk, double w = 1) {
    Pen(line, w);
    p_.setBrush(fill);
    p_.drawEllipse(QPointF(cx, cy), r, r);
  }
  void Ring(double cx, double cy, double r, const QColor& line, double w) {
    Pen(line, w);
    p_.setBrush(Qt::NoBrush);
    p_.drawEllipse(QPointF(cx, cy), r, r);
  }
  void Line(double x1, double y1, double x2, double y2, const QColor& c, double w) {
    // Square caps lengthen the stroke by half its width at both ends; coordinates near the border
    // must allow for that.
    p_.setPen(MakePen(c, w, Qt::SquareCap));
    p_.drawLine(QPointF(x1, y1), QPointF(x2, y2));
  }
  void Polyline(std::initializer_list<QPointF> pts, const QColor& c, double w) {
    p_.setPen(MakePen(c, w, Qt::SquareCap));
    p_.setBrush(Qt::NoBrush);
    p_.drawPolyline(QPolygonF(pts));
  }
  // An arc of a circle from `start` degrees over `span` degrees, with an
  // arrow head at its end.
  void ArcArrow(double cx, double cy, double r, double start, double span, const QColor& c, double w) {
    QPainterPath path;
    // Angles follow Qt: counter-clockwise from three o'clock, with a negative span running
    // clockwise.
    path.arcMoveTo(QRectF(cx - r, cy - r, 2 * r, 2 * r), start);
    path.arcTo(QRectF(cx - r, cy - r, 2 * r, 2 * r), start, span);
    p_.setPen(MakePen(c, w, Qt::FlatCap));
    p_.setBrush(Qt::NoBrush);
    p_.drawPath(path);
    const double a = (start + span) * M_PI / 180.0;
    // The sine is subtracted because y grows downwards in the image.
    const QPointF tip(cx + r * std::cos(a), cy - r * std::sin(a));
    const double dir = span > 0 ? 1 : -1;  // tangent of a counter-clockwise arc
    // The unit direction of travel at the arc's end. For bkUndo (centre 8.5, 9, radius 4.5, start
    // 0, span 180) the end is (4, 9) and t is (0, 1), so the head points down. With w = 2, h is
    // 3.2 and the head's corners are (4, 12.2), (7.2, 9) and (0.8, 9).
    const QPointF t(-std::sin(a) * dir, -std::cos(a) * dir);
    const QPointF n(t.y(), -t.x());
    const double h = w * 1.6;
    Pen(c, 0.5);
    p_.setBrush(c);
    p_.drawPolygon(QPolygonF({tip + t * h, tip + n * h, tip - n * h}));
  }
  void Pen(const QColor& c, double w) {
    // A width of zero has to be caught here, because Qt draws a zero-width pen as a one-pixel line
    // instead of leaving the outline out.
    if (w <= 0)
      p_.setPen(Qt::NoPen);
    else
      p_.setPen(MakePen(c, w, Qt::SquareCap));
  }

 private:
  // A pen thinner than one pixel would be drawn partly transparent, blending
  // with the key: such pens become one-pixel hairlines.
  QPen MakePen(const QColor& c, double w, Qt::PenCapStyle cap) const {
    QPen pen(c, w, Qt::SolidLine, cap, Qt::MiterJoin);
    // A pen of 0.6 units is 0.6 pixels at a height of 16 and becomes a hairline; at 32 it is 1.2
    // pixels and keeps its scaled width.
    if (w * scale_ < 1.0) {
      pen.setWidth(0);
      pen.setCosmetic(true);
    }
    return pen;
  }
  QPainter p_;
  double scale_;
};

// dx shifts the tick sideways. bkAll passes -1 to make room for a second stroke parallel to the
// long one: both run 7 units right and 7.5 up.
void Check(Art& a, double dx, const QColor& c) {
  a.Polyline({{2.5 + dx, 8.5}, {5.5 + dx, 11.5}, {12.5 + dx, 4}}, c, 2.2);
}

void Magnifier(Art& a) {
  // The handle goes first, since its inner end at (8.5, 8.5) lies about 3.5 units from the lens
  // centre and is covered by the disc of radius 4.
  a.Line(8.5, 8.5, 13, 13, kBrown, 2.2);
  a.Disc(6, 6, 4, kLightBlue, kInk, 1.2);
}

void Page(Art& a, double x, double y, double w, double h) {
  // The upper right corner is cut by 3 units for the fold, so w and h have to be larger than 3.
  a.Poly({{x, y}, {x + w - 3, y}, {x + w, y + 3}, {x + w, y + h}, {x, y + h}}, kPaper);
  a.Polyline({{x + w - 3, y}, {x + w - 3, y + 3}, {x + w, y + 3}}, kInk, 1);
}

void Printer(Art& a) {
  a.Box(4, 1.5, 8, 5, kPaper);
  // The body hides the lower edge of the sheet behind it, and the sheet drawn last lies over the
  // body as the printed page.
  a.Box(1.5, 6, 13, 6, kLightGray);
  a.Solid(11, 7.5, 2, 1.5, kGreen);
  a.Box(4, 10, 8, 4.5, kPaper);
}

void Gear(Art& a, double cx, double cy, double r, const QColor& c) {
  // Eight teeth, 45 degrees apart. With r = 6 they run from 3.6 to 6 units out; the disc of radius
  // 4.2 drawn afterwards hides their inner ends, and the hole has radius 1.68.
  for (int i = 0; i < 8; ++i) {
    const double t = i * M_PI / 4;
    a.Line(cx + std::cos(t) * r * 0.6, cy + std::sin(t) * r * 0.6, cx + std::cos(t) * r, cy + std::sin(t) * r, c,
           r * 0.45);
  }
  a.Disc(cx, cy, r * 0.7, c, kInk, 0.8);
  a.Disc(cx, cy, r * 0.28, kWhite, kInk, 0.6);
}

void DrawKind(Art& a, TABtnKind kind) {
  switch (kind) {
    case bkPrevious:
      a.Box(3, 3, 2, 10, kBlue);
      a.Poly({{13, 3}, {13, 13}, {6, 8}}, kBlue);
      break;
    case bkRewind:
      a.Poly({{8, 3}, {8, 13}, {2, 8}}, kBlue);
      a.Poly({{14, 3}, {14, 13}, {8, 8}}, kBlue);
      break;
    case bkMinus: a.Box(2, 6.5, 12, 3, kBlue); break;
    case bkRecord: a.Disc(8, 8, 5.5, kRed); break;
    case bkPlay: a.Poly({{4, 2}, {13, 8}, {4, 14}}, kGreen); break;
    case bkPause:
      a.Box(3.5, 3, 3, 10, kBlue);
      a.Box(9.5, 3, 3, 10, kBlue);
      break;
    case bkStop: a.Box(3, 3, 10, 10, kRed); break;
    case bkEject:
      a.Poly({{8, 2.5}, {14, 9}, {2, 9}}, kBlue);
      a.Box(2, 11, 12, 2.5, kBlue);
      break;
    case bkPlus:
      a.Poly({{6.5, 2}, {9.5, 2}, {9.5, 6.5}, {14, 6.5}, {14, 9.5}, {9.5, 9.5}, {9.5, 14}, {6.5, 14},
              {6.5, 9.5}, {2, 9.5}, {2, 6.5}, {6.5, 6.5}},
             kGreen);
      break;
    case bkFastForward:
      a.Poly({{2, 3}, {2, 13}, {8, 8}}, kBlue);
      a.Poly({{8, 3}, {8, 13}, {14, 8}}, kBlue);
      break;
    case bkNext:
      a.Poly({{3, 3}, {3, 13}, {10, 8}}, kBlue);
      a.Box(11, 3, 2, 10, kBlue);
      break;
    case bkOK: Check(a, 0, kGreen); break;
    case bkYes:
      a.Disc(8, 8, 6.2, kGreen);
      a.Polyline({{4.5, 8}, {7, 10.5}, {11.5, 5.5}}, kWhite, 1.8);
      break;
    case bkCancel:
      a.Line(3.5, 3.5, 12.5, 12.5, kRed, 2.4);
      a.Line(12.5, 3.5, 3.5, 12.5, kRed, 2.4);
      break;
    case bkNo:
      a.Ring(8, 8, 5.2, kRed, 2.2);
      a.Line(4.5, 11.5, 11.5, 4.5, kRed, 2.2);
      break;
    case bkHelp:
      a.Disc(8, 8, 6.2, kBlue);
      a.Polyline({{5.8, 6.2}, {5.8, 4.6}, {7, 4}, {9.4, 4}, {10.4, 5}, {10.4, 6.4}, {8.2, 8}, {8.2, 9.4}}, kWhite,
                 1.6);
      a.Solid(7.2, 10.8, 2, 2, kWhite);
      break;
    case bkInfo:
      a.Disc(8, 8, 6.2, kBlue);
      a.Solid(7, 3.6, 2, 2, kWhite);
      a.Solid(7, 6.6, 2, 6, kWhite);
      break;
    case bkError:
      a.Disc(8, 8, 6.2, kRed);
      a.Solid(7, 3.6, 2, 6, kWhite);
      a.Solid(7, 10.6, 2, 2, kWhite);
      break;
    case bkAbort:
      a.Poly({{5.5, 1.5}, {10.5, 1.5}, {14.5, 5.5}, {14.5, 10.5}, {10.5, 14.5}, {5.5, 14.5}, {1.5, 10.5},
              {1.5, 5.5}},
             kRed);
      a.Solid(4, 7, 8, 2, kWhite);
      break;
    // Starting at 200 degrees and turning 290 clockwise ends at -90, the bottom of the circle,
    // with the head pointing left into the 70 degree gap.
    case bkRetry: a.ArcArrow(8, 8, 4.8, 200, -290, kGreen, 2); break;
    case bkAll:
      Check(a, -1, kGreen);
      a.Polyline({{7.5, 11.5}, {14.5, 4}}, kGreen, 2.2);
      break;
    case bkIgnore:
      a.Box(6.5, 9, 3, 5, kGray);
      a.ArcArrow(8, 9, 5.2, 180, -180, kBlue, 1.8);
      break;
    case bkClose:
      a.Box(2, 2.5, 12, 11, kWhite);
      a.Solid(2.5, 3, 11.5, 2.5, kBlue);
      a.Line(5.5, 7.5, 10.5, 12, kRed, 1.8);
      a.Line(10.5, 7.5, 5.5, 12, kRed, 1.8);
      break;
    case bkFind: Magnifier(a); break;
    case bkFindPlus:
      Magnifier(a);
      a.Poly({{10.5, 1.5}, {14.5, 4.5}, {10.5, 7.5}}, kGreen, kInk, 0.6);
      break;
    case bkFindMinus:
      Magnifier(a);
      a.Poly({{14.5, 1.5}, {10.5, 4.5}, {14.5, 7.5}}, kRed, kInk, 0.6);
      break;
    case bkFileNew:
      Page(a, 3, 1.5, 10, 13);
      a.Disc(12, 12, 2.2, kYellow, kInk, 0.6);
      break;
    case bkFileOpen:
      a.Poly({{1.5, 4}, {6, 4}, {7, 5.5}, {12.5, 5.5}, {12.5, 13}, {1.5, 13}}, kYellow);
      a.Poly({{4, 8}, {14.5, 8}, {12.5, 13}, {1.5, 13}}, kBrown);
      break;
    case bkFileSave:
    case bkFileSaveAs:
      a.Box(2, 2, 12, 12, kBlue);
      a.Box(4.5, 2.5, 7, 4.5, kWhite, kInk, 0.6);
      a.Box(4.5, 9.5, 7, 4.5, kLightGray, kInk, 0.6);
      // Save and save-as share the disk; just the pencil stroke and its dark tip tell them apart.
      if (kind == bkFileSaveAs) {
        a.Line(9, 13, 14, 8, kYellow, 2);
        a.Solid(8, 13, 1.5, 1.5, kInk);
      }
      break;
    case bkFileClose:
      Page(a, 2, 1.5, 10, 13);
      a.Line(8.5, 8.5, 13.5, 13.5, kRed, 1.8);
      a.Line(13.5, 8.5, 8.5, 13.5, kRed, 1.8);
      break;
    case bkCut:
      a.Line(5, 2, 10, 10, kGray, 1.4);
      a.Line(11, 2, 6, 10, kGray, 1.4);
      a.Ring(4.5, 12, 2, kRed, 1.2);
      a.Ring(11.5, 12, 2, kRed, 1.2);
      break;
    case bkCopy:
      Page(a, 1.5, 1.5, 8, 10);
      Page(a, 6.5, 4.5, 8, 10);
      break;
    case bkPaste:
      a.Box(2, 2.5, 10, 12, kBrown);
      a.Box(4.5, 1.5, 5, 2.5, kLightGray, kInk, 0.6);
      Page(a, 7, 6, 7.5, 8.5);
      break;
    case bkUndo: a.ArcArrow(8.5, 9, 4.5, 0, 180, kBlue, 2); break;
    case bkRedo: a.ArcArrow(7.5, 9, 4.5, 180, -180, kBlue, 2); break;
    case bkPrint: Printer(a); break;
    case bkPrintSetup:
      Printer(a);
      Gear(a, 11.5, 11.5, 3.5, kGray);
      break;
    case bkSetup: Gear(a, 8, 8, 6, kGray); break;
    // bkCustom has no artwork of its own, and bkDropDown is drawn by DropDownArrow, which needs a
    // different image width.
    case bkCustom:
    case bkDropDown: break;
  }
}

// Clears the outer ring to the key, so a stroke that strays keeps the rule.
void KeepMargin(QImage& img) {
  // At 16 pixels one unit is one pixel, so whatever a stroke puts below unit 1 or beyond unit 15
  // is erased here.
  const QRgb key = kKey.rgb();
  for (int x = 0; x < img.width(); ++x) {
    img.setPixel(x, 0, key);
    img.setPixel(x, img.height() - 1, key);
  }
  for (int y = 0; y < img.height(); ++y) {
    img.setPixel(0, y, key);
    img.setPixel(img.width() - 1, y, key);
  }
}

QImage KindGlyph(TABtnKind kind, TBSize size) {
  const int px = BSizePixels(size);
  QImage img(px, px, QImage::Format_RGB32);
  img.fill(kKey);
  {
    // The inner block destroys Art, and with it the painter, before KeepMargin writes to the image
    // directly.
    Art a(img);
    DrawKind(a, kind);
  }
  KeepMargin(img);
  return img;
}

QImage DropDownArrow(TBSize size) {
  // As high as the kind glyphs of the same size, so that the two can stand side by side in one
  // picture.
  QImage img(DropDownArrowWidth(size), BSizePixels(size), QImage::Format_RGB32);
  img.fill(kKey);
  {
    Art a(img);
    a.Poly({{1.5, 6.5}, {8.5, 6.5}, {5, 10.5}}, kInk, kInk, 0.5);
  }
  KeepMargin(img);
  return img;
}

}  // namespace

void RegisterGlyphArt(bool replace) {
  static bool done = false;
  if (done && !replace) return;
  done = true;
  // Both loops count through enum values, so the sizes must stay contiguous and the drawable kinds
  // must lie between bkPrevious and bkDropDown.
  for (int s = bs16; s <= bs64; ++s) {
    const auto size = static_cast<TBSize>(s);
    for (int k = bkPrevious; k < bkDropDown; ++k) {
      const auto kind = static_cast<TABtnKind>(k);
      // kind and size are captured by value because the maker outlives these loop variables.
      vcl::RegisterBitmapResource(ABtnResourceName(kind, size), [kind, size] { return KindGlyph(kind, size); });
    }
    vcl::RegisterBitmapResource(ABtnResourceName(bkDropDown, size), [size] { return DropDownArrow(size); });
  }
}

}  // namespace controls
