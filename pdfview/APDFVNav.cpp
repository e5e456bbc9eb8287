// The viewer's navigation: keys, the mouse wheel, the page turn at the ends
// of the vertical bar and the double-click that switches the wheel mode.
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <algorithm>

#include "pdfview/APDFV.h"
#include "platform/vcl/Application.h"

namespace {

// Turns keys, wheel notches and double-clicks into scrolling, zooming and page turns. Page turns
// go through TurnPage, which raises FPaging and FPageUp so that the rendering knows at which end
// of the new page to start. The scroll bar takes a longer way: ScrollV notes at each slider action
// whether an end was reached, and ScrollVEnd turns the page once the mouse button is released. FSB
// holds the current scroll position, FSO the one before.
constexpr int WheelStep = 10;  // pixels per wheel notch

}  // namespace

// Refuses a page outside 1..FPageCnt, the current page and a turn inside a turn, so callers may
// ask for FPageNum - 1 on page 1 and just get false.
bool TAPDFV::TurnPage(int page, bool up) {
  if (FPaging || page < 1 || page > FPageCnt || page == FPageNum) return false;
  const int old = FPageNum;
  FPaging = true;
  FPageUp = up;
  // Clears the flags also when SetPageNum throws; a flag left set would block every later turn.
  struct Reset {
    TAPDFV* v;
    ~Reset() { v->FPaging = v->FPageUp = false; }
  } reset{this};
  SetPageNum(page);
  // Cleared before the event, so that an OnPageChange handler can itself turn a page.
  FPaging = FPageUp = false;
  if (FPageNum == old) return false;
  if (OnPageChange) OnPageChange(this, old, FPageNum);
  return true;
}

void TAPDFV::keyPressEvent(QKeyEvent* e) {
  const bool ctrl = (e->modifiers() & Qt::ControlModifier) != 0;
  const int key = e->key();
  auto inherited = [&] {
    int k = key;
    if (OnKeyDown) OnKeyDown(this, k, e->modifiers());
    QWidget::keyPressEvent(e);
  };
  if (!FPDFLoaded) return inherited();
  ToolsBox->hide();
  FSO = FSB;
  switch (key) {
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
      const bool down = key == Qt::Key_PageDown;
      const int pos = VSBar->value();
      if (FVShowing && (down ? pos < FMaxSB.Y : pos > 0)) {
        // With FMaxSB.Y 1000 and a view 600 high, Page Down at 500 stops at 1000; the next one
        // finds no room and turns the page.
        VSBar->setValue(down ? std::min(pos + FWSize.Y, FMaxSB.Y) : std::max(0, pos - FWSize.Y));
        FSB = {HSBar->value(), VSBar->value()};
        if (OnMoveKey) OnMoveKey(this, FSO, FSB);
        return;
      }
      // A turn already under way swallows the key whole.
      if (FPaging) return;
      TurnPage(FPageNum + (down ? 1 : -1), !down);
      if (OnMoveKey) OnMoveKey(this, FSB, FSB);
      return;
    }
    case Qt::Key_Home:
    case Qt::Key_End:
      if (!ctrl) return inherited();
      TurnPage(key == Qt::Key_Home ? 1 : FPageCnt, false);
      return;
    case Qt::Key_B:
      if (!ctrl) return inherited();
      if (FBookmarks->topLevelItemCount() > 0) BookmarkBtnClick();
      return;
    case Qt::Key_Z:
      if (!ctrl) return inherited();
      // Starts from FZoomFactor, the rounded percentage in effect, because FZoom is negative in a
      // fit mode: a page fitted at 63 percent goes to 64.
      if (FZoom < 800) ZoomIt(FZoomFactor + 1);
      return;
    case Qt::Key_X:
      if (!ctrl) return inherited();
      if (FZoom > 25) ZoomIt(FZoom - 1);
      return;
    case Qt::Key_F3:
    case Qt::Key_F2:
      // Stepping through the hits, through the find control so that its
      // count and buttons follow.
      if (!FSearching) return inherited();
      if (key == Qt::Key_F3) {
        if (Searcher->NS->isEnabled()) Searcher->NSClick(); else SearcherNext();
      } else {
        if (Searcher->PS->isEnabled()) Searcher->PSClick(); else SearcherPrev();
      }
      return;
    default:
      return inherited();
  }
}

bool TAPDFV::WheelNotch(bool down, Qt::KeyboardModifiers keys, Qt::MouseButtons buttons) {
  if (FMouseMode) {
    if (!(buttons & Qt::RightButton)) return false;
    const int before = FZoom;
    if (down && FZoom > 25) ZoomIt(FZoom - 1);
    if (!down && FZoom < 800) ZoomIt(FZoomFactor + 1);
    return FZoom != before;
  }
  FSO = FSB;
  const bool horizontal = (keys == Qt::ShiftModifier && buttons == Qt::NoButton) ||
                          (keys == Qt::NoModifier && buttons == Qt::RightButton);
  if (horizontal) {
    if (!FHShowing) return false;
    const int pos = HSBar->value();
    const int to = down ? std::min(pos + WheelStep, FMaxSB.X) : std::max(pos - WheelStep, 0);
    if (to == pos) return false;
    HSBar->setValue(to);
    FSB.X = HSBar->value();
    ScrollHorz();
    return true;
  }
  if (!FVShowing) return false;
  const int pos = VSBar->value();
  // A step that does not fit turns the page: with FMaxSB.Y 1000 a notch down moves 990 to 1000,
  // but at 995 it asks for the next page.
  if (down && pos + WheelStep > FMaxSB.Y) {
    TurnPage(FPageNum + 1, false);
  } else if (!down && pos - WheelStep < 0) {
    TurnPage(FPageNum - 1, true);
  } else {
    VSBar->setValue(down ? pos + WheelStep : pos - WheelStep);
  }
  FSB.Y = VSBar->value();
  ScrollVert();
  return true;
}

void TAPDFV::wheelEvent(QWheelEvent* e) {
  if (!FPDFLoaded) return QWidget::wheelEvent(e);
  // Shift turns a vertical wheel into a horizontal one on some platforms.
  const int delta = e->angleDelta().y() != 0 ? e->angleDelta().y() : e->angleDelta().x();
  if (delta == 0) return;
  const bool down = delta < 0;
  // A notch is 120 units, so -360 gives three; a fine delta of 40 still counts as one.
  const int notches = std::max(1, std::abs(delta) / 120);
  const Qt::KeyboardModifiers keys = e->modifiers();
  const Qt::MouseButtons buttons = e->buttons();
  const QPoint pos = e->position().toPoint();
  e->accept();
  for (int i = 0; i < notches; ++i) {
    bool handled = WheelNotch(down, keys, buttons);
    // A notch that did nothing raises nothing, in scroll mode.
    if (!handled && !FMouseMode) continue;
    const TWheelEvent& event = down ? OnMouseWheelDown : OnMouseWheelUp;
    if (event) event(this, keys, buttons, pos, handled);
  }
}

void TAPDFV::mouseDoubleClickEvent(QMouseEvent* e) {
  QWidget::mouseDoubleClickEvent(e);
  if (!FPDFLoaded) return;
  FMouseMode = !FMouseMode;
  if (OnDblClick) OnDblClick(this);
}

void TAPDFV::ScrollV(int action) {
  const int pos = VSBar->sliderPosition();
  switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
      // FScrollNow takes the flag left by the step before, so the arrow click that arrives at 0
      // arms nothing and the next one, pushing against the end, does.
      FScrollNow = FScrollZero;
      FScrollZero = pos == 0;
      FScrollMax = false;
      break;
    case QAbstractSlider::SliderSingleStepAdd:
      FScrollNow = FScrollMax;
      FScrollMax = pos >= FMaxSB.Y;
      FScrollZero = false;
      break;
    case QAbstractSlider::SliderPageStepSub:
      FScrollZero = pos == 0;
      break;
    case QAbstractSlider::SliderPageStepAdd:
      FScrollMax = pos >= FMaxSB.Y;
      break;
    default:
      break;
  }
}

void TAPDFV::ScrollVEnd() {
  if (!FScrollNow || FPaging || !FPDFLoaded) return;
  if (FScrollZero) {
    if (FPageNum > 1) {
      // The end flags describe the new page, entered at its bottom. FScrollNow must be cleared
      // before the turn, since SetThumbTab leaves the bar's value alone while it is set.
      FScrollZero = false;
      FScrollMax = true;
      FScrollNow = false;
      TurnPage(FPageNum - 1, true);
    }
  } else if (FPageNum < FPageCnt) {
    FScrollZero = true;
    FScrollMax = false;
    FScrollNow = false;
    TurnPage(FPageNum + 1, false);
  }
  FScrollNow = false;
}

bool TAPDFV::eventFilter(QObject* watched, QEvent* e) {
  if (watched == VSBar && e->type() == QEvent::MouseButtonRelease) vcl::Guard([this] { ScrollVEnd(); });
  return QWidget::eventFilter(watched, e);
}
