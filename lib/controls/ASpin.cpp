/*
 * Draws arrow glyphs in code, registers them as bitmap resources, and builds a repeating arrow
 * button and a two-button spin control from them. The pair lays its buttons out in AdjSize, which
 * also gives them their directions and so triggers their one-time setup. Clicks and presses on
 * either button come back through lambdas and leave as the pair's own events. The remembered
 * button decides which half carries the focus mark and answers the space bar.
 */
#include "lib/controls/ASpin.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>

#include "platform/vcl/BitmapResources.h"

namespace {

constexpr QRgb kKey = 0xFFC0C0C0;  // the glyph's transparent colour (its lower-left pixel)
constexpr QRgb kInk = 0xFF000000;

// A filled arrow pointing `dir` in 11 by 7 (up, down) or 7 by 11 pixels.
QImage Arrow(TAArrowDir dir) {
  const bool vertical = dir == adUp || dir == adDown;
  QImage img(vertical ? 11 : 7, vertical ? 7 : 11, QImage::Format_RGB32);
  img.fill(kKey);
  // Rows of the up arrow from its tip: widths 1, 3, 5, 7, 9 at rows 1..5.
  for (int row = 0; row < 5; ++row)
    for (int i = -row; i <= row; ++i) {
      // For adDown, row 0 gives along 1 and the tip at (5, 5); row 4 gives along 5 and the base
      // from (1, 1) to (9, 1). The outermost pixels stay in the key colour, the lower-left one
      // included.
      const int along = row + 1, across = 5 + i;  // up: y = along, x = across
      int x = across, y = along;
      switch (dir) {
        case adUp: break;
        case adDown: y = 6 - along; break;
        case adLeft: x = along; y = across; break;
        case adRight: x = 6 - along; y = across; break;
      }
      img.setPixel(x, y, kInk);
    }
  return img;
}

}  // namespace

const char* SpinArrowResourceName(TAArrowDir dir) {
  // Indexed by the enum value, so the order must stay that of TAArrowDir: left, up, right, down.
  static const char* const names[] = {"ASPINLEFT", "ASPINUP", "ASPINRIGHT", "ASPINDOWN"};
  return names[dir];
}

void RegisterSpinArrows() {
  static bool done = false;
  if (done) return;
  done = true;
  for (TAArrowDir d : {adLeft, adUp, adRight, adDown})
    vcl::RegisterBitmapResource(SpinArrowResourceName(d), [d] { return Arrow(d); });
}

// ------------------------------------------------------------------ TASpinBtn

TASpinBtn::TASpinBtn(QWidget* parent) : TATimedSpeedBtn(parent) {
  SetAutoSize(false);
  setMinimumSize(15, 15);
  resize(15, 15);
}

void TASpinBtn::Init() {
  // Runs once, on the first SetDirection or the first paint. It assigns TimeBtnState outright, so
  // flags set before it are lost; in a pair it has already run when the constructor ends.
  if (!FInit) return;
  FInit = false;
  UseThemed = false;
  TimeBtnState = tbAllowTimer;
  SetTimed(true);
  RegisterSpinArrows();
  SetGlyph(vcl::LoadBitmapResource(SpinArrowResourceName(FArrowDir)));
  setMinimumSize(15, 15);
}

void TASpinBtn::SetDirection(TAArrowDir value) {
  FArrowDir = value;
  if (FInit) {
    Init();
  } else {
    SetGlyph(vcl::LoadBitmapResource(SpinArrowResourceName(value)));
    setMinimumSize(15, 15);
  }
}

void TASpinBtn::paintEvent(QPaintEvent* e) {
  Init();
  TATimedSpeedBtn::paintEvent(e);
}

// ----------------------------------------------------------------- TASpinBtns

TASpinBtns::TASpinBtns(QWidget* parent)
    : QWidget(parent), FDBtn(new TASpinBtn(this)), FUBtn(new TASpinBtn(this)), FFocusedButton(FUBtn) {
  setFocusPolicy(Qt::TabFocus);
  for (TASpinBtn* b : {FDBtn, FUBtn}) {
    b->TimeBtnState = tbAllowTimer;
    b->SetFocusOnMouseOver(false);
    // Handlers receive the pair as sender, not the button. The event is looked up at click time,
    // so it can be assigned later.
    b->OnClick = [this, b](TObject*) {
      const TNotifyEvent& event = b == FUBtn ? OnUpClick : OnDownClick;
      if (event) event(this);
    };
    b->OnMouseDown = [this, b](TObject*, Qt::MouseButton button, int, int) { BtnMouseDown(b, button); };
  }
  resize(15, 30);
  FSize = QSize();
  AdjSize();
}

void TASpinBtns::AdjSize() {
  // The resize() below can deliver a resizeEvent at once, which would call back into this method
  // before the buttons are placed.
  if (FSizing) return;
  FSizing = true;
  FDBtn->SetDirection(FArrowsDir == adUpDown ? adDown : adLeft);
  FUBtn->SetDirection(FArrowsDir == adUpDown ? adUp : adRight);
  int w = width(), h = height();
  if (FOrientation == oVertical) {
    w = std::max(w, 15);
    h = std::max(h, 30);
    resize(w, h);
    // An odd pixel goes to the second button: a height of 31 gives 15 above and 16 below.
    FUBtn->setGeometry(0, 0, w, h / 2);
    FDBtn->setGeometry(0, h / 2, w, h - h / 2);
  } else {
    w = std::max(w, 30);
    h = std::max(h, 15);
    resize(w, h);
    FDBtn->setGeometry(0, 0, w / 2, h);
    FUBtn->setGeometry(w / 2, 0, w - w / 2, h);
  }
  FSize = size();
  FSizing = false;
}

void TASpinBtns::resizeEvent(QResizeEvent*) {
  if (size() != FSize) AdjSize();
}

void TASpinBtns::SetDirection(TAArrowsDir value) {
  FArrowsDir = value;
  AdjSize();
}

void TASpinBtns::SetOrientation(TAOrientation value) {
  if (value == FOrientation) return;
  FOrientation = value;
  AdjSize();
}

void TASpinBtns::SetFlat(bool value) {
  FFlat = value;
  FDBtn->SetFlat(value);
  FUBtn->SetFlat(value);
  AdjSize();
}

bool TASpinBtns::UseTimer() const { return FDBtn->TimeBtnState == tbAllowTimer; }

void TASpinBtns::SetUseTimer(bool value) {
  FDBtn->TimeBtnState = FUBtn->TimeBtnState = value ? TATimeBtnState(tbAllowTimer) : TATimeBtnState(0);
}

void TASpinBtns::SetFocusBtn(TASpinBtn* btn) {
  if (focusPolicy() == Qt::NoFocus || !isEnabled()) return;
  if (hasFocus()) {
    // Clear before set: when btn is already the remembered button, the mark survives.
    FFocusedButton->TimeBtnState &= ~tbFocusRect;
    btn->TimeBtnState |= tbFocusRect;
    FFocusedButton->update();
    btn->update();
  }
  FFocusedButton = btn;
}

void TASpinBtns::BtnMouseDown(TASpinBtn* btn, Qt::MouseButton button) {
  const TNotifyEvent& event = btn == FUBtn ? OnUpMouseDown : OnDownMouseDown;
  if (!event) return;
  if (button == Qt::LeftButton) {
    // Must precede the focus change, so that focusInEvent marks the pressed button.
    SetFocusBtn(btn);
    // A FocusControl takes the focus in place of the pair. If that control is destroyed, the
    // QPointer becomes null and the pair focuses itself again.
    if (FFocusControl && FFocusControl->focusPolicy() != Qt::NoFocus && isEnabled() &&
        FFocusControl->isEnabled() && !FFocusControl->hasFocus())
      FFocusControl->setFocus(Qt::MouseFocusReason);
    else if (!FFocusControl && focusPolicy() != Qt::NoFocus && !hasFocus() && isEnabled())
      setFocus(Qt::MouseFocusReason);
  }
  event(this);
}

void TASpinBtns::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Space: FFocusedButton->Click(); break;
    case Qt::Key_Up:
      SetFocusBtn(FUBtn);
      // The focus mark moves even to a disabled button; just the click is held back.
      if (FUBtn->isEnabled()) FUBtn->Click();
      break;
    case Qt::Key_Down:
      SetFocusBtn(FDBtn);
      if (FDBtn->isEnabled()) FDBtn->Click();
      break;
    default: QWidget::keyPressEvent(e); return;
  }
  e->accept();
}

void TASpinBtns::focusInEvent(QFocusEvent*) {
  FFocusedButton->TimeBtnState |= tbFocusRect;
  FFocusedButton->update();
}

void TASpinBtns::focusOutEvent(QFocusEvent*) {
  FFocusedButton->TimeBtnState &= ~tbFocusRect;
  FFocusedButton->update();
}

void TASpinBtns::changeEvent(QEvent* e) {
  if (e->type() == QEvent::EnabledChange) {
    // The pair's own Enabled overrides EnabledUp and EnabledDown. A parent
    // that is disabled and enabled again (a busy window) changes neither:
    // the buttons follow only a change of the pair's own flag (seen when
    // it changes the pair's state: a change made and undone while the
    // parent is disabled is not seen).
    const bool own = !testAttribute(Qt::WA_ForceDisabled);
    // Both buttons take the new state, so after EnabledUp was set to false, disabling and enabling
    // the pair leaves both enabled.
    if (own != FOwnEnabled) {
      FOwnEnabled = own;
      FDBtn->setEnabled(own);
      FUBtn->setEnabled(own);
    }
  }
  QWidget::changeEvent(e);
}
