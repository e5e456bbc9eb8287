// The viewer's rendering at a zoom, scroll bars, geometry and painting.
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <algorithm>
#include <cmath>

#include "lib/util/AGraphics.h"
#include "pdfview/APDFV.h"
#include "platform/vcl/Application.h"

using vcl::TPoint;
using vcl::TRect;

namespace {

// Renders the shown page into FPDFBmp at a zoom and works out how that bitmap sits in the view.
// ZoomToPage drives it: it renders, swaps the bitmap, lets LayoutScrollBars set FWSize, FMaxSB and
// the margins, then places the bars with SetThumbTab. Zoom, rotation, option and resize changes
// all lead there, while scrolling merely stores the position and repaints. paintEvent copies the
// visible block and draws links and selection over it. Selection and scroll positions are in
// bitmap pixels, so they depend on the zoom.
int RoundEven(double v) { return static_cast<int>(std::nearbyint(v)); }

// A page of no size shows as an empty page of the document's default size
// that says so, in the middle.
void SayNoSize(QImage& bmp) {
  QPainter painter(&bmp);
  QFont font(QStringLiteral("Arial"));
  // A thirtieth of the width, so 600 pixels give a 20 pixel font; the limits keep the text usable
  // on tiny and huge bitmaps.
  font.setPixelSize(std::clamp(bmp.width() / 30, 8, 48));
  painter.setFont(font);
  painter.setPen(QColor(0x40, 0x40, 0x40));
  painter.drawText(QRect(QPoint(0, 0), bmp.size()).adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap,
                   QStringLiteral("This page has no size; it is shown empty"));
}

}  // namespace

int TAPDFV::ScrollBarExtent() const { return style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this); }

// --- geometry -----------------------------------------------------------------

TRect TAPDFV::GetArea() const { return {0, 0, FPDFBmp.width() - 1, FPDFBmp.height() - 1}; }
TPoint TAPDFV::GetSize() const { return {FPDFBmp.width(), FPDFBmp.height()}; }

// The part of the view that the page covers, in view pixels below the panel, with Right and Bottom
// still inside it. A 600 pixel page in an 800 pixel view spans 100 to 699, which is why GetVSize
// adds 1.
TRect TAPDFV::GetVWin() const {
  return {FStartOff.X, FStartOff.Y, FWSize.X - FEndOff.X - 1, FWSize.Y - FEndOff.Y - 1};
}

TPoint TAPDFV::GetVSize() const {
  const TRect w = GetVWin();
  return {w.Right - w.Left + 1, w.Bottom - w.Top + 1};
}

TPoint TAPDFV::GetVOrigin() const { return {FStartOff.X, FStartOff.Y}; }

// The visible part of the bitmap, again with inclusive edges: scrolled to 200 in a view of 800 it
// is 200 to 999, and GetVCenter gives 600.
TRect TAPDFV::GetVArea() const {
  const int h = HSBar->value(), v = VSBar->value();
  TRect r{h, v, FWSize.X + h - 1, FWSize.Y + v - 1};
  if (FPDFBmp.width() < FWSize.X) r.Right = FPDFBmp.width() - 1;
  if (FPDFBmp.height() < FWSize.Y) r.Bottom = FPDFBmp.height() - 1;
  return r;
}

TPoint TAPDFV::GetVCenter() const {
  const TRect a = GetVArea();
  return {a.Left + (a.Right - a.Left + 1) / 2, a.Top + (a.Bottom - a.Top + 1) / 2};
}

// --- zoom -----------------------------------------------------------------------

void TAPDFV::PageSize(double& pw, double& ph) const {
  pw = FPDF.PageWidth(FPageNum);
  ph = FPDF.PageHeight(FPageNum);
  if (FRotation == pdf::ro90 || FRotation == pdf::ro270) std::swap(pw, ph);
}

// Turns a zoom value into a percentage. Negative values are fit modes: -3 fits the width, -2 the
// height, -1 the whole page.
double TAPDFV::GetZoomValue(int z, double pw, double ph) const {
  if (pw <= 0 || ph <= 0) return z >= 0 ? z : 100;  // no size to fit
  const double w = width(), h = height() - PDFOffset, bar = ScrollBarExtent();
  switch (z) {
    // At full width a page of 400 x 500 needs 1000 pixels of height. In an 800 x 600 view a
    // vertical bar will therefore show, and its width comes off first: with a bar of 20 the zoom
    // is 195 percent.
    case -3: return (h >= w / pw * ph ? w : w - bar) / pw * 100;
    case -2: return (w >= h / ph * pw ? h : h - bar) / ph * 100;
    case -1: return std::min(w / pw, h / ph) * 100;
    default: return z;
  }
}

// Takes the fit modes and 25 to 800 percent; other values are ignored without an error.
void TAPDFV::ZoomIt(int value) {
  if (value == FZoom || value < -3 || (value >= 0 && value <= 24) || value > 800) return;
  // FZoom keeps the old value during the render, because ZoomToPage derives the old scale from it.
  // If the render throws, the old zoom stays.
  ZoomToPage(value);
  FZoom = value;
  if (!Zooming) Zoomer->SetZoom(value);
}

void TAPDFV::ZoomToPage(int value) {
  // Any re-render ends the hit shown, except the page change of a search
  // step, which goes on counting.
  if (!FSearchTurn) {
    FSearching = false;
    FICnt = 0;
    Searcher->ClearSearch();
  }
  if (!FPDFLoaded || FZooming || FPageNum < 1) return;

  double pw, ph;
  PageSize(pw, ph);
  const double oldZ = GetZoomValue(FZoom, pw, ph), newZ = GetZoomValue(value, pw, ph);
  // At 150 percent a side of 595 points is 892.5 pixels and becomes 892. The lower limit avoids a
  // bitmap without pixels.
  const int bmpW = std::max(1, RoundEven(pw * newZ / 100)), bmpH = std::max(1, RoundEven(ph * newZ / 100));
  FZooming = true;
  struct Guard {
    TAPDFV& v;
    ~Guard() {
      v.FZooming = false;
      v.SetCursor(csRestore);
    }
  } guard{*this};
  const int previousZoom = FZoom;
  // Zooming is raised around SetZoom so that a change reported by the control returns at once from
  // ZoomerChange. It is already set when the control itself asked for the zoom.
  if (!Zooming) {
    Zooming = true;
    Zoomer->SetZoom(value);
    Zooming = false;
  }

  // Taken now, because it reads the old bitmap, view size and bars, which are replaced below.
  const TPoint c = GetVCenter();
  FSBPt = {HSBar->value(), VSBar->value()};
  SetCursor(csWorking);
  QImage bmp;
  try {
    // Always the page the viewer shows, whatever else asked the document.
    // A size above the document's pixel budget is refused there; then the
    // previous bitmap and zoom stay, also in the zoom control.
    bmp = FPDF.RenderPage(FPageNum, bmpW, bmpH, FRotation, FOptions, Qt::white);
    if (!FPDF.PageHasSize(FPageNum)) SayNoSize(bmp);
  } catch (...) {
    Zooming = true;
    Zoomer->SetZoom(previousZoom);
    Zooming = false;
    throw;
  }
  FZoomFactor = RoundEven(newZ);
  if (oldZ > 0) {
    // From 100 to 150 percent an edge at 40 moves to 60.
    auto scale = [&](int e) { return RoundEven(e * newZ / oldZ); };
    FSelArea = {scale(FSelArea.Left), scale(FSelArea.Top), scale(FSelArea.Right), scale(FSelArea.Bottom)};
  }
  FPDFBmp = std::move(bmp);
  SetCursor(csRestore);

  // Must precede the clamps and SetThumbTab, which use the FWSize and FMaxSB it sets.
  LayoutScrollBars(bmpW, bmpH);
  RebuildLinks();
  FOnLink = false;
  FLinkNum = -1;

  // The page point at the centre stays there, as far as the range allows;
  // a new page shows its top, or its bottom when paging up.
  int hpos = 0, vpos = 0;
  const int cx = std::max(0, RoundEven(oldZ > 0 ? c.X / oldZ * newZ : 0));
  const int cy = std::max(0, RoundEven(oldZ > 0 ? c.Y / oldZ * newZ : 0));
  // A centre at 600 moves to 1200 when the zoom doubles, so in a view of 800 the bar goes to 800.
  if (bmpW > FWSize.X) hpos = cx - FWSize.X / 2;
  if (bmpH > FWSize.Y) vpos = cy - FWSize.Y / 2;
  if (FPChange) vpos = FPageUp ? FMaxSB.Y : 0;
  hpos = std::clamp(hpos, 0, FMaxSB.X);
  vpos = std::clamp(vpos, 0, FMaxSB.Y);
  if (FVShowing) SetThumbTab(VSBar, vpos, false); else SetThumbTab(VSBar, 0, true);
  if (FHShowing) SetThumbTab(HSBar, hpos, false); else SetThumbTab(HSBar, 0, true);
  // SetThumbTab blocks the bars' signals, so the new positions are recorded and reported here.
  if (FVShowing) ScrollVert();
  if (FHShowing) ScrollHorz();

  FDrawSel = FSelArea;
  SetRects();
  update();
  if (isVisible()) setFocus();
  // Raised after each completed render, with two equal values after a mere resize. FZoom still
  // holds the old zoom while the handler runs.
  if (OnZoomChange) OnZoomChange(this, FZoom, value);
  FZoom = value;
}

void TAPDFV::HideScrollBars() {
  FVShowing = FHShowing = false;
  VSBar->hide();
  HSBar->hide();
  FMaxSB = {};
  SetThumbTab(VSBar, 0, true);
  SetThumbTab(HSBar, 0, true);
}

void TAPDFV::LayoutScrollBars(int bmpW, int bmpH) {
  const int w = width(), h = height(), bar = ScrollBarExtent();
  FVShowing = FHShowing = false;
  FWSize = {w, h - PDFOffset};
  // One bar can make the other necessary. With 800 x 600 pixels free, bars of 20 and a bitmap of
  // 790 x 700, the vertical bar leaves a width of 780, 790 no longer fits, and both bars show.
  if (w < bmpW) FWSize.Y = h - bar - PDFOffset;
  if (h - PDFOffset < bmpH) FWSize.X = w - bar;
  if (FWSize.X < bmpW) {
    FHShowing = true;
    FWSize.Y = h - bar - PDFOffset;
  }
  if (FWSize.Y < bmpH) {
    FVShowing = true;
    FWSize.X = w - bar;
  }
  VSBar->setGeometry(w - bar, PDFOffset, bar, h - PDFOffset - (FHShowing ? bar : 0));
  HSBar->setGeometry(0, h - bar, w - (FVShowing ? bar : 0), bar);
  VSBar->setVisible(FVShowing);
  HSBar->setVisible(FHShowing);

  FWCenter = {FWSize.X / 2, FWSize.Y / 2};
  FStartOff = FEndOff = {};
  if (bmpW < FWSize.X) {
    // An odd pixel goes to the far side: 201 spare pixels give 100 before the page and 101 after
    // it.
    FStartOff.X = (FWSize.X - bmpW) / 2;
    FEndOff.X = FWSize.X - bmpW - FStartOff.X;
  }
  if (bmpH < FWSize.Y) {
    FStartOff.Y = (FWSize.Y - bmpH) / 2;
    FEndOff.Y = FWSize.Y - bmpH - FStartOff.Y;
  }
  FMaxSB = {std::max(0, bmpW - FWSize.X), std::max(0, bmpH - FWSize.Y)};
  FPDFWin = {0, PDFOffset, FWSize.X - 1, FWSize.Y + PDFOffset - 1};
  FPDFVWin = {FPDFWin.Left + FStartOff.X, FPDFWin.Top + FStartOff.Y, FPDFWin.Right - FEndOff.X,
              FPDFWin.Bottom - FEndOff.Y};
}

void TAPDFV::SetThumbTab(QScrollBar* bar, int value, bool reset) {
  const bool vertical = bar == VSBar;
  const int bmp = vertical ? FPDFBmp.height() : FPDFBmp.width();
  const int view = vertical ? FWSize.Y : FWSize.X;
  if (!reset && bmp > view) {
    const int max = bmp - view;
    if (vertical) FMaxSB.Y = max; else FMaxSB.X = max;
    // A page turn overrides the caller's value: the bottom when paging up, otherwise the top.
    if (vertical && FPaging) value = FPageUp ? max : 0;
    // Without this the changes of range and value would signal a scroll in the middle of the
    // layout.
    const QSignalBlocker block(bar);
    bar->setRange(0, max);
    bar->setPageStep(view);
    bar->setSingleStep(std::max(1, view / 20));
    if (!FScrollNow) bar->setValue(value);
  } else {
    const QSignalBlocker block(bar);
    bar->setRange(0, 0);
    bar->setPageStep(0);
    bar->setValue(0);
  }
}

void TAPDFV::ScrollHorz() {
  if (HSBar->value() > FMaxSB.X) SetThumbTab(HSBar, FMaxSB.X, false);
  const bool moved = HSBar->value() != FSB.X;
  FSO = FSB;
  FSB.X = HSBar->value();
  if (moved && OnScrollHorz) OnScrollHorz(this);
  update();
}

// Pulls the bar back into range, then keeps the old position in FSO and the new one in FSB. The
// event is raised only if the position differs from the last one recorded.
void TAPDFV::ScrollVert() {
  if (VSBar->value() > FMaxSB.Y) SetThumbTab(VSBar, FMaxSB.Y, false);
  const bool moved = VSBar->value() != FSB.Y;
  FSO = FSB;
  FSB.Y = VSBar->value();
  if (moved && OnScrollVert) OnScrollVert(this);
  update();
}

// --- rotation, options, size -------------------------------------------------

void TAPDFV::SetRotation(pdf::TRotation value) {
  if (value == FRotation) return;
  FRotation = value;
  FSelArea = FDrawSel = {};
  FSelected = false;
  RotCombo->SetItemIndex(value);
  ZoomToPage(FZoom);
}

void TAPDFV::SetOptions(pdf::TRenderOptions value) {
  if (value == FOptions) return;
  FOptions = value;
  // The selection is cleared before this call, which would otherwise scale it and draw it again.
  FSelArea = FDrawSel = {};
  FSelected = false;
  ZoomToPage(FZoom);
}

void TAPDFV::RotComboChange() {
  const int i = RotCombo->ItemIndex();
  SetRotate(i == 0 ? pdf::ro0 : i == 1 ? pdf::ro90 : i == 2 ? pdf::ro180 : pdf::ro270);
}

void TAPDFV::SetRotate(pdf::TRotation value) {
  FRotation = value;
  ZoomToPage(FZoom);
}

void TAPDFV::ZoomerChange() {
  ToolsBox->hide();
  if (!FPDFLoaded || Zooming) return;
  Zooming = true;
  // Lowers the flag also when the render throws; left up, it would make the viewer ignore the zoom
  // control.
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{Zooming};
  ZoomIt(Zoomer->Zoom());
}

void TAPDFV::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  CtrlPanel->setGeometry(0, 0, width(), PDFOffset);
  if (!FPDFLoaded) HideScrollBars();
  // The fit modes depend on the widget's size, so the page is rendered again at the same FZoom.
  // With no document loaded this returns before rendering.
  vcl::Guard([this] { ZoomToPage(FZoom); });
  if (FPDFLoaded && FHasBookmarks) FBookmarks->setGeometry(FBookmarks->x(), PDFOffset, width() / 5, height() - PDFOffset);
}

// The area is in pixels of the current bitmap. With clNone as colour, paintEvent draws a frame
// instead of a tint.
void TAPDFV::SetSelection(const TRect& area, vcl::TColor color) {
  FSelArea = FDrawSel = area;
  FColor = color;
  update();
}

// --- painting ---------------------------------------------------------------------

void TAPDFV::paintEvent(QPaintEvent*) {
  // The view: grey, with the visible block of the page. Qt paints every
  // widget into its window's back buffer, which then reaches the screen in
  // one piece, so the block is copied once, straight from the bitmap.
  QPainter painter(this);
  TRect r{0, PDFOffset, width(), height()};
  if (FVShowing) r.Right -= ScrollBarExtent();
  if (FHShowing) r.Bottom -= ScrollBarExtent();
  if (r.IsEmpty()) return;
  // Capped like the bars in ScrollVert, so the block copied does not start beyond the scroll
  // range.
  const int x0 = std::min(HSBar->value(), FMaxSB.X), y0 = std::min(VSBar->value(), FMaxSB.Y);
  const QColor grey(0x80, 0x80, 0x80);
  if (FPDFBmp.isNull()) {
    painter.fillRect(vcl::ToQRect(r), grey);
  } else {
    const TPoint size = GetVSize(), origin = GetVOrigin();
    const QRect page(r.Left + origin.X, r.Top + origin.Y, size.X, size.Y);
    painter.drawImage(page.topLeft(), FPDFBmp, QRect(x0, y0, size.X, size.Y));
    // The margins around a page smaller than the view.
    painter.fillRect(QRect(r.Left, r.Top, r.Width(), page.top() - r.Top), grey);
    // QRect's bottom() is the last row inside: a page from 100 with height 400 ends at 499, so the
    // strip starts at 500.
    painter.fillRect(QRect(r.Left, page.bottom() + 1, r.Width(), r.Bottom - page.bottom() - 1), grey);
    painter.fillRect(QRect(r.Left, page.top(), page.left() - r.Left, page.height()), grey);
    painter.fillRect(QRect(page.right() + 1, page.top(), r.Right - page.right() - 1, page.height()), grey);
  }

  // Shifts bitmap pixels to widget pixels: with a margin of 100 and no scrolling, x 40 is drawn at
  // 140.
  const int dx = FStartOff.X - x0, dy = FStartOff.Y - y0 + PDFOffset;
  auto focusRect = [&](const TRect& rect) {
    QStyleOptionFocusRect o;
    o.initFrom(this);
    o.rect = vcl::ToQRect(rect);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &o, &painter, this);
  };
  painter.setClipRect(vcl::ToQRect(r));
  for (const TAnnotLinkTable& link : FAnnotLinks) focusRect(RectToDraw(link.LinkAreas.Offset(dx, dy)));

  if (FDrawSel == TRect{}) return;
  // Stays in view coordinates for the test against GetVWin; the panel's height is added only
  // afterwards.
  TRect sel = FixRect(FDrawSel).Offset(FStartOff.X - x0, FStartOff.Y - y0);
  const TRect vwin = GetVWin();
  if (sel.Right < vwin.Left || sel.Left > vwin.Right || sel.Bottom < vwin.Top || sel.Top > vwin.Bottom) return;
  sel = sel.Offset(0, PDFOffset);
  if (FColor == vcl::clNone) {
    focusRect(RectToDraw(sel));
  } else {
    // The colour multiplies the page: white paper takes the tint, black
    // text stays black.
    painter.setCompositionMode(QPainter::CompositionMode_Multiply);
    painter.fillRect(vcl::ToQRect(RectToDraw(sel)), vcl::ColorToQColor(FColor));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  }
}
