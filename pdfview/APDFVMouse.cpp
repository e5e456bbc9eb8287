// The viewer's mouse tools: panning, the snapshot and text-selection
// rectangle with its eight grab handles (moved and resized within the
// bitmap, copied to the clipboard on release), the tool box, and the links
// of the page shown (hovered, framed and followed on release).
#include <QClipboard>
#include <QCursor>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QUrl>
#include <algorithm>

#include "lib/controls/ALinkLabel.h"
#include "lib/util/AGraphics.h"
#include "pdfview/APDFV.h"

using vcl::TPoint;
using vcl::TRect;

namespace {

// CopySelection puts one of these tints into FColor once a selection has been copied; the next
// left press with a selection tool sets it back to clNone.
constexpr vcl::TColor kSnapshotTint = 0xFFFF60;
constexpr vcl::TColor kTextTint = 0x60FFFF;

// Rectangles here keep their right and bottom edges.
bool Holds(const TRect& r, TPoint p) { return p.X >= r.Left && p.X <= r.Right && p.Y >= r.Top && p.Y <= r.Bottom; }
// Since the edges are inclusive, areas that share a single row or column already meet: a right
// edge of 10 meets a left edge of 10, but not one of 11.
bool Meet(const TRect& a, const TRect& b) {
  return a.Left <= b.Right && b.Left <= a.Right && a.Top <= b.Bottom && b.Top <= a.Bottom;
}

// On a release, Qt's buttons() no longer contains the button that went up, so a handler learns of
// that one only through ButtonOf.
vcl::TShiftState ShiftOf(Qt::KeyboardModifiers keys, Qt::MouseButtons buttons) {
  vcl::TShiftState s = 0;
  if (keys & Qt::ShiftModifier) s |= vcl::ssShift;
  if (keys & Qt::AltModifier) s |= vcl::ssAlt;
  if (keys & Qt::ControlModifier) s |= vcl::ssCtrl;
  if (buttons & Qt::LeftButton) s |= vcl::ssLeft;
  if (buttons & Qt::RightButton) s |= vcl::ssRight;
  if (buttons & Qt::MiddleButton) s |= vcl::ssMiddle;
  return s;
}

// Any button other than right and middle, such as a side button, is reported as left.
vcl::TMouseButton ButtonOf(Qt::MouseButton b) {
  return b == Qt::RightButton ? vcl::mbRight : b == Qt::MiddleButton ? vcl::mbMiddle : vcl::mbLeft;
}

// The cursor of each grab handle, in the order LT, TM, TR, RM, RB, BM, BL, LM.
constexpr TVCurStyle kGrabCursor[8] = {csNWSE, csNS, csNESW, csWE, csNWSE, csNS, csNESW, csWE};

}  // namespace

// With scroll positions (40, 0) and FStartOff (0, 10), control point (100, 83) gives bitmap point
// (140, 40). The result is not clamped: a point in the margin of a centred page lies outside the
// bitmap, so callers test or clamp it.
TPoint TAPDFV::BitmapPoint(QPoint p) const {
  return {p.x() + HSBar->value() - FStartOff.X, p.y() - PDFOffset + VSBar->value() - FStartOff.Y};
}

// FPDFVWin is compared with control coordinates here, so pass the raw mouse position and not the
// result of BitmapPoint.
bool TAPDFV::InView(QPoint p) const { return Holds(FPDFVWin, {p.x(), p.y()}); }

// `cursor` is written only on a hit, so callers preset it to the cursor they want for a miss.
TVSelPt TAPDFV::HitTest(TPoint p, TVCurStyle& cursor) const {
  if (FSelArea.IsEmpty()) return spNone;
  // The handles come before the inside because each reaches GrabRad pixels into the selection and
  // would be masked there. FGrab, kGrabCursor and the enum share one order: i = 2 is the top right
  // handle, spLT + 2 = spTR, with csNESW.
  for (int i = 0; i < 8; ++i) {
    if (Holds(FGrab[i], p)) {
      cursor = kGrabCursor[i];
      return static_cast<TVSelPt>(spLT + i);
    }
  }
  if (Holds(FixRect(FSelArea), p)) {
    cursor = csMove;
    return spSel;
  }
  return spNone;
}

// Brings FSelected, the grab handles and the hover state in line with FSelArea. It asks for the
// global cursor position because it also runs outside a mouse event's own hit test, as from PanBy.
void TAPDFV::SetRects() {
  FSelected = !FSelArea.IsEmpty();
  TPoint p = BitmapPoint(mapFromGlobal(QCursor::pos()));
  // The X of -1 marks a pointer off the visible page and makes the cursor step at the end skip
  // itself.
  if (!Holds(GetVArea(), p)) p = {-1, -1};
  // The handles stay as they were during a drag; mouseReleaseEvent clears both flags before it
  // calls here so that they are rebuilt.
  if (!FSelArea.IsEmpty() && !FSelecting && !FMove) {
    const TRect& s = FSelArea;
    // The extent counts both edges: Left 10 and Right 20 give 10 + 11 / 2 = 15, and that handle
    // then spans 12 to 18.
    const int mx = s.Left + (s.Right - s.Left + 1) / 2, my = s.Top + (s.Bottom - s.Top + 1) / 2;
    const TPoint points[8] = {{s.Left, s.Top},  {mx, s.Top},       {s.Right, s.Top},  {s.Right, my},
                              {s.Right, s.Bottom}, {mx, s.Bottom}, {s.Left, s.Bottom}, {s.Left, my}};
    for (int i = 0; i < 8; ++i)
      FGrab[i] = {points[i].X - GrabRad, points[i].Y - GrabRad, points[i].X + GrabRad, points[i].Y + GrabRad};
  }
  if (p.X >= 0 && (FSelState == ssSnapShot || FSelState == ssSelText)) {
    TVCurStyle cursor = csCross;
    FSelPt = HitTest(p, cursor);
    SetCursor(FSelPt == spNone ? csCross : cursor);
  }
}

// FGrab keeps its old rectangles, which HitTest does not reach while FSelArea is empty. FSelPt and
// the repaint are left to the caller.
void TAPDFV::ClearSelection() {
  FSelArea = FDrawSel = {};
  FSelected = false;
}

std::string TAPDFV::TextInRectangle(const TRect& r) const {
  if (!FPDFLoaded || FPDFBmp.isNull()) return {};
  const int w = FPDFBmp.width(), h = FPDFBmp.height();
  // Two opposite corners are converted, then sorted by minimum and maximum, because the page's
  // axis direction and the rotation can swap which corner has the smaller coordinates.
  const QPointF a = FPDF.DeviceToPage(FPageNum, r.Left, r.Top, 0, 0, w, h, FRotation);
  const QPointF b = FPDF.DeviceToPage(FPageNum, r.Right, r.Bottom, 0, 0, w, h, FRotation);
  return FPDF.TextInRectangle(FPageNum, {std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::max(a.x(), b.x()),
                                         std::max(a.y(), b.y())});
}

// --- the tools ----------------------------------------------------------------

void TAPDFV::ToolsBtnClick() {
  if (!ToolsBox->isHidden()) return;
  ToolsBox->show();
  ToolsBox->raise();
}

void TAPDFV::ToolsBoxClick() {
  ToolsBox->hide();
  ToolsBtn->SetGlyph(ToolsBox->SelImage());
  switch (ToolsBox->SelIndex()) {
    case 0:
      FSelState = ssPan;
      SetCursor(csLinkHand);
      break;
    case 1:
      FSelState = ssSnapShot;
      SetCursor(csCross);
      break;
    // Any index other than 0 and 1 ends up as text selection.
    default:
      FSelState = ssSelText;
      SetCursor(csCross);
      break;
  }
  ClearSelection();
  // mousePressEvent branches on FSelPt, so a stale handle would make the next press resize the
  // cleared selection instead of starting a new one.
  FSelPt = spNone;
  update();
}

// --- links ------------------------------------------------------------------------

TRect TAPDFV::PageRectToBitmap(const pdf::TPdfRectangle& r) const {
  // The page fills the whole bitmap, so the device area starts at 0, 0 with the bitmap's size.
  // Rotation can exchange the corners, hence the sorting.
  const int w = FPDFBmp.width(), h = FPDFBmp.height();
  const QPoint a = FPDF.PageToDevice(FPageNum, r.Left, r.Top, 0, 0, w, h, FRotation);
  const QPoint b = FPDF.PageToDevice(FPageNum, r.Right, r.Bottom, 0, 0, w, h, FRotation);
  return {std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::max(a.x(), b.x()), std::max(a.y(), b.y())};
}

// The areas depend on the bitmap's size and rotation, so they hold for one rendering only. The web
// and page tables must be complete before the last loop, which matches annotations against them;
// the mouse code uses only FAnnotLinks.
void TAPDFV::RebuildLinks() {
  FWebLinks.clear();
  FLinks.clear();
  FAnnotLinks.clear();
  if (!FPDFLoaded || FPDFBmp.isNull()) return;
  for (pdf::TWebLink& link : FPDF.WebLinks(FPageNum)) {
    TRect area{};
    for (const pdf::TPdfRectangle& r : link.Rectangles) {
      const TRect b = PageRectToBitmap(r);
      // An all-zero area means that no rectangle has been taken yet. Later ones widen it to the
      // enclosing box: (10, 10, 50, 20) and (5, 22, 30, 32) become (5, 10, 50, 32).
      if (area == TRect{}) {
        area = b;
      } else {
        area = {std::min(area.Left, b.Left), std::min(area.Top, b.Top), std::max(area.Right, b.Right),
                std::max(area.Bottom, b.Bottom)};
      }
    }
    FWebLinks.push_back({std::move(link), area});
  }
  // Links to a page of this document; a destination past the last page
  // has none and is left out.
  for (pdf::TLinkAnnotation& link : FPDF.LinkAnnotations(FPageNum)) {
    if (link.Action != pdf::laGoTo) continue;
    const TRect area = PageRectToBitmap(link.Rectangle);
    // Read before the push, which moves `link` away.
    const int page = link.PageNumber;
    FLinks.push_back({std::move(link), area, page});
  }
  for (const pdf::TPdfAnnotation& a : FPDF.Annotations(FPageNum)) {
    if (a.Subtype != pdf::anLink) continue;
    const TRect r = PageRectToBitmap(a.Rectangle);
    // The first web link that meets the annotation wins, even over a page link at the same place.
    // An annotation that meets neither kind gets no entry, so the mouse does not react to it.
    const auto web = std::find_if(FWebLinks.begin(), FWebLinks.end(), [&](const TWebLinkTable& w) { return Meet(w.Area, r); });
    if (web != FWebLinks.end()) {
      FAnnotLinks.push_back({a, r, web->Links.Url, -1});
      continue;
    }
    const auto go = std::find_if(FLinks.begin(), FLinks.end(), [&](const TLinkTable& l) { return Meet(l.Area, r); });
    if (go != FLinks.end()) FAnnotLinks.push_back({a, r, std::string(), go->LinkPage});
  }
}

void TAPDFV::FollowLink(const TAnnotLinkTable& link) {
  // A non-empty URL decides the kind of link; PageNum is used only without one. StrictMode makes a
  // malformed address an invalid QUrl instead of having Qt repair it.
  if (!link.URL.empty()) {
    const QString text = QString::fromStdString(link.URL);
    if (!OpenLinkURL(QUrl(text, QUrl::StrictMode)))
      Message(QStringLiteral("The link\r\n") + text +
                  QStringLiteral("\r\nwas not opened: only http, https, mailto and news addresses are opened."),
              Qt::AlignHCenter, dtWarning, 0);
    return;
  }
  // SetPageNum ignores a page outside the document.
  SetPageNum(link.PageNum);
}

// --- the mouse ----------------------------------------------------------------------

void TAPDFV::enterEvent(QEnterEvent* e) {
  QWidget::enterEvent(e);
  // The flag keeps OnMouseEnter to one call until MouseLeave clears it.
  if (!isEnabled() || FMouseOnControl) return;
  FMouseOnControl = true;
  if (InView(e->position().toPoint())) {
    if (FSelState == ssPan) {
      SetCursor(csLinkHand);
    } else {
      SetCursor(csCross);
    }
  }
  MouseEnter();
}

void TAPDFV::leaveEvent(QEvent* e) {
  QWidget::leaveEvent(e);
  unsetCursor();
  if (!isEnabled() || !FMouseOnControl) return;
  MouseLeave();
}

void TAPDFV::MouseEnter() {
  if (OnMouseEnter) OnMouseEnter(this);
}

// An override has to call this version or clear FMouseOnControl itself; otherwise enterEvent
// ignores later entries.
void TAPDFV::MouseLeave() {
  FMouseOnControl = false;
  if (OnMouseLeave) OnMouseLeave(this);
}

// The page follows the pointer, so the scroll position moves the opposite way: at position 100, a
// move from x = 200 to 230 scrolls to 70. FMPt then takes the new point, so each call adds only
// the step since the last one.
void TAPDFV::PanBy(QPoint p) {
  const int h = std::clamp(HSBar->value() + FMPt.x() - p.x(), 0, FMaxSB.X);
  const int v = std::clamp(VSBar->value() + FMPt.y() - p.y(), 0, FMaxSB.Y);
  FMPt = p;
  if (FHShowing) SetThumbTab(HSBar, h, false);
  if (FVShowing) SetThumbTab(VSBar, v, false);
  FSO = FSB;
  // Read back from the bars instead of taken from h and v, because a bar that is not showing was
  // not moved.
  FSB = {HSBar->value(), VSBar->value()};
  SetRects();
}

void TAPDFV::DragSelection(TPoint p) {
  // Every edge stays on the bitmap.
  p = {std::clamp(p.X, 0, FPDFBmp.width() - 1), std::clamp(p.Y, 0, FPDFBmp.height() - 1)};
  TRect& s = FSelArea;
  if (FSelPt == spSel) {
    const TRect n = FixRect(s);
    // The shift is limited so that the whole selection stays on the bitmap: with a width of 600
    // and a right edge of 580, a pull of 40 moves it by 19. The selection must already lie inside
    // the bitmap, as std::clamp needs its lower bound not above the upper one.
    const int dx = std::clamp(p.X - FMovePt.X, -n.Left, FPDFBmp.width() - 1 - n.Right);
    const int dy = std::clamp(p.Y - FMovePt.Y, -n.Top, FPDFBmp.height() - 1 - n.Bottom);
    s = n.Offset(dx, dy);
    // The pointer's point is stored, not the shift applied, so a selection stopped at the border
    // moves back as soon as the pointer turns round.
    FMovePt = p;
    FMoving = true;
  } else {
    // Only the grabbed edges move, and they may cross the opposite ones: the left edge pulled to
    // 60 past a right edge of 40 stays that way in FSelArea until the release. FDrawSel gets the
    // FixRect result meanwhile.
    switch (FSelPt) {
      case spLT: s = {p.X, p.Y, s.Right, s.Bottom}; break;
      case spLM: s = {p.X, s.Top, s.Right, s.Bottom}; break;
      case spBL: s = {p.X, s.Top, s.Right, p.Y}; break;
      case spBM: s = {s.Left, s.Top, s.Right, p.Y}; break;
      case spRM: s = {s.Left, s.Top, p.X, s.Bottom}; break;
      case spTR: s = {s.Left, p.Y, p.X, s.Bottom}; break;
      case spTM: s = {s.Left, p.Y, s.Right, s.Bottom}; break;
      default: s = {s.Left, s.Top, p.X, p.Y}; break;  // spNone, spRB
    }
    if (FSelPt == spNone) FSelected = true;
  }
  FDrawSel = FixRect(s);
}

void TAPDFV::mousePressEvent(QMouseEvent* e) {
  if (!FPDFLoaded) return QWidget::mousePressEvent(e);
  ToolsBox->hide();
  const QPoint pos = e->position().toPoint();
  FVisWinPt = {pos.x(), pos.y() - PDFOffset};
  FPdfPt = BitmapPoint(pos);
  FMPt = pos;
  const bool left = e->button() == Qt::LeftButton;
  // A press on a link waits for the release, which follows it.
  if (!InView(pos) || (left && FOnLink)) return;
  if (left) {
    if (FSelState == ssPan) {
      FDragging = true;
      SetCursor(csMove);
    } else {
      // Each branch below drops the flags it does not need: a new or resized selection keeps only
      // FSelecting, a moved one only FMove and FMoving.
      FSelecting = FMove = FMoving = true;
      FDragging = false;
      FColor = vcl::clNone;
      // A press in the margin around a small page starts at the nearest bitmap pixel.
      const TPoint p{std::clamp(FPdfPt.X, 0, FPDFBmp.width() - 1), std::clamp(FPdfPt.Y, 0, FPDFBmp.height() - 1)};
      if (FSelPt == spNone) {
        SetCursor(csCross);
        FSelArea = FDrawSel = {p.X, p.Y, p.X, p.Y};
        FSelected = FMoving = FMove = false;
      } else if (FSelPt == spSel) {
        FMovePt = p;
        FSelecting = false;
        FDrawSel = FSelArea;
      } else {
        DragSelection(p);  // the grabbed corner or edge jumps to the point
        FDrawSel = FSelArea;
        FMoving = FMove = false;
      }
    }
  }
  update();
  if (OnMouseDown) OnMouseDown(this, ButtonOf(e->button()), ShiftOf(e->modifiers(), e->buttons()), pos.x(), pos.y() - PDFOffset);
}

void TAPDFV::mouseMoveEvent(QMouseEvent* e) {
  const QPoint pos = e->position().toPoint();
  // Every way out of this handler goes through here, so OnMouseMove is raised even with no
  // document open.
  auto inherited = [&] {
    if (OnMouseMove) OnMouseMove(this, ShiftOf(e->modifiers(), e->buttons()), pos.x(), pos.y() - PDFOffset);
  };
  if (!FPDFLoaded) return inherited();
  const TPoint p = BitmapPoint(pos);
  const bool dragging = FDragging || FSelecting || FMoving;
  const bool selTool = FSelState == ssSnapShot || FSelState == ssSelText;
  if (!dragging) {
    if (!InView(pos)) {
      FSelPt = spNone;
      FOnLink = false;
      FLinkNum = -1;
      SetCursor(csArrow);
      return inherited();
    }
    // Hovering over the page takes the keyboard focus, so keys reach the viewer without a click.
    if (isVisible() && !hasFocus()) setFocus();
    // Only the selection tools grab the selection; the pan tool drags the
    // page over it.
    TVCurStyle cursor = csCross;
    FSelPt = FSelected && selTool ? HitTest(p, cursor) : spNone;
    if (FSelPt != spNone) {
      SetCursor(cursor);
      return inherited();
    }
    for (size_t i = 0; i < FAnnotLinks.size(); ++i) {
      if (Holds(FAnnotLinks[i].LinkAreas, p)) {
        // mouseReleaseEvent uses this index to find the link to follow; where areas overlap, the
        // first in the table wins.
        FLinkNum = static_cast<int>(i);
        FOnLink = true;
        SetCursor(csUp);
        return inherited();
      }
    }
    FOnLink = false;
    FLinkNum = -1;
    SetCursor(FSelState == ssPan ? csLinkHand : csCross);
    return inherited();
  }
  const bool noButton = e->buttons() == Qt::NoButton && e->modifiers() == Qt::NoModifier;
  if (noButton && FSelected && selTool) {
    TVCurStyle cursor = csCross;
    FSelPt = HitTest(p, cursor);
    SetCursor(cursor);
  }
  if (FDragging || FSelecting || FMove) {
    if (FSelState == ssPan) {
      if (FDragging) {
        PanBy(pos);
        // FDragging can outlast the button when its release did not arrive here; without this the
        // page would stick to the pointer.
        if (e->buttons() == Qt::NoButton) {
          SetCursor(csLinkHand);
          FDragging = false;
        }
      }
    } else if (e->buttons() & Qt::LeftButton) {
      DragSelection(p);
    }
    update();
  }
  inherited();
}

void TAPDFV::mouseReleaseEvent(QMouseEvent* e) {
  if (!FPDFLoaded) return QWidget::mouseReleaseEvent(e);
  const QPoint pos = e->position().toPoint();
  const TPoint p = BitmapPoint(pos);
  FVisWinPt = {pos.x(), pos.y() - PDFOffset};
  // The index dates from an earlier move and the tables may have been rebuilt since, hence the
  // range check.
  if (FOnLink && e->button() == Qt::LeftButton && FLinkNum >= 0 && FLinkNum < static_cast<int>(FAnnotLinks.size())) {
    // A copy: following the link re-renders and rebuilds the tables.
    const TAnnotLinkTable link = FAnnotLinks[FLinkNum];
    FollowLink(link);
    return;
  }
  if (!(FDragging || FSelecting || FMoving)) return;
  if (FSelState != ssPan) {
    // The release of any button ends the drag, but only the left one finishes and copies the
    // selection. The flags must fall before SetRects, which leaves the handles alone while
    // FSelecting or FMove is set.
    FSelecting = FMove = FMoving = false;
    if (e->button() == Qt::LeftButton) {
      DragSelection(p);
      // The edges are put in order before CopySelection derives a width and height from them.
      FSelArea = FDrawSel = FixRect(FSelArea);
      FSelected = !FSelArea.IsEmpty();
      if (!FSelected) FSelArea = FDrawSel = {};
      if (FSelected) {
        SetRects();
        CopySelection();
      }
      TVCurStyle cursor = csCross;
      // Tested after SetRects so that the new handles count.
      FSelPt = HitTest(p, cursor);
      SetCursor(cursor);
    }
  } else if (FDragging) {
    SetCursor(csLinkHand);
    PanBy(pos);
    FDragging = false;
  }
  update();
  if (OnMouseUp) OnMouseUp(this, ButtonOf(e->button()), ShiftOf(e->modifiers(), e->buttons()), pos.x(), pos.y() - PDFOffset);
}

// Needs a selection that is not empty and has its edges in order. Both edges belong to it, so Left
// 10 and Right 19 make 10 pixels. The snapshot has the resolution of the current zoom, as it is
// cut from the page bitmap.
void TAPDFV::CopySelection() {
  const TRect& s = FSelArea;
  const int w = s.Right - s.Left + 1, h = s.Bottom - s.Top + 1;
  if (FSelState == ssSnapShot) {
    FColor = kSnapshotTint;
    const QImage BmpSel = FPDFBmp.copy(s.Left, s.Top, w, h);
    QGuiApplication::clipboard()->setImage(BmpSel);
    if (OnBmpToClip) OnBmpToClip(this, w, h);
  } else {
    FColor = kTextTint;
    const QString text = QString::fromStdString(TextInRectangle(s));
    QGuiApplication::clipboard()->setText(text);
    // The count is in UTF-16 units, and it is reported even when the rectangle held no text.
    if (OnTextToClip) OnTextToClip(this, static_cast<int>(text.size()));
  }
}
