/*
 * Carries Qt input through one event filter per control into overridable methods, whose base
 * versions call the handlers that are set. The filter maps positions to the control, runs each
 * call inside the guard and answers true to keep an event from the widget. Caption, focus target
 * and shortcut id make up the accelerator: changing the caption or target grabs the shortcut anew,
 * and the filter knows it again by its id. Nothing arrives until InstallInput has named the
 * widget. The free functions for captions, text cutting, help contexts and styles hold no state of
 * their own.
 */
#include "platform/vcl/Controls.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QShortcutEvent>
#include <algorithm>
#include <QStyle>
#include <QWheelEvent>

#include "platform/vcl/Application.h"

namespace vcl {

// The flags combine by OR: Ctrl with the left button held gives 4 + 8 = 12. ssDouble is not set
// here; the double-click path adds it.
TShiftState ShiftStateOf(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons) {
  TShiftState s = 0;
  if (modifiers & Qt::ShiftModifier) s |= ssShift;
  if (modifiers & Qt::AltModifier) s |= ssAlt;
  if (modifiers & Qt::ControlModifier) s |= ssCtrl;
  if (buttons & Qt::LeftButton) s |= ssLeft;
  if (buttons & Qt::RightButton) s |= ssRight;
  if (buttons & Qt::MiddleButton) s |= ssMiddle;
  return s;
}

namespace {

// False for the extra buttons, which the callers then leave to the widget without firing an event.
bool ToMouseButton(Qt::MouseButton b, TMouseButton& out) {
  switch (b) {
    case Qt::LeftButton: out = mbLeft; return true;
    case Qt::RightButton: out = mbRight; return true;
    case Qt::MiddleButton: out = mbMiddle; return true;
    default: return false;
  }
}

// The characters a key press types as the class library counts them:
// printable ones and the control characters of Enter, Tab, Backspace and
// Escape; Delete types none.
bool TypesCharacter(const QKeyEvent* e, QChar& c) {
  const QString text = e->text();
  if (text.isEmpty()) return false;
  c = text.at(0);
  if (c.unicode() == 0x7F) return false;
  return c.unicode() >= 0x20 || c == '\r' || c == '\t' || c == '\b' || c == QChar(0x1B);
}

}  // namespace

class TControl::InputFilter : public QObject {
 public:
  explicit InputFilter(TControl& owner) : owner_(owner) {}

  bool eventFilter(QObject* watched, QEvent* e) override {
    QWidget* control = owner_.control_;
    // control_ is null before InstallInput and again once the widget is destroyed. The widget
    // check makes the cast below valid.
    if (!control || !watched->isWidgetType()) return false;
    auto* source = static_cast<QWidget*>(watched);
    switch (e->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
        // Keys count only when delivered to the control itself, so the extra sources never fire
        // key events.
        return source == control && !FromChildFocus(control) && Key(static_cast<QKeyEvent*>(e));
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseMove: {
        auto* m = static_cast<QMouseEvent*>(e);
        const QPoint p = source->mapTo(control, m->position().toPoint());
        // Qt offers an event a child ignored to its parent. Without this test a press on a watched
        // viewport would fire twice, once from the viewport and once from the control.
        if (source == control && control->childAt(p)) return false;  // passed up from a child
        return Mouse(m, p);
      }
      case QEvent::Wheel: {
        auto* w = static_cast<QWheelEvent*>(e);
        const QPoint p = source->mapTo(control, w->position().toPoint());
        if (source == control && control->childAt(p)) return false;
        return Wheel(w, p);
      }
      case QEvent::Shortcut:
        // Id 0 means that no shortcut is grabbed, so it must never match.
        if (source == control && static_cast<QShortcutEvent*>(e)->shortcutId() == owner_.shortcutId_ &&
            owner_.shortcutId_ != 0) {
          FocusTarget(control);
          return true;
        }
        return false;
      default:
        return false;
    }
  }

 private:
  // A key event passed up to the control from a focused child of it.
  static bool FromChildFocus(QWidget* control) {
    QWidget* focus = QApplication::focusWidget();
    return focus && focus != control && control->isAncestorOf(focus);
  }

  // True: the event is kept from the control.
  bool Key(QKeyEvent* e) {
    const TShiftState shift = ShiftStateOf(e->modifiers());
    int key = e->key();
    if (e->type() == QEvent::KeyRelease) {
      if (e->isAutoRepeat()) return false;
      // Guard is false when the handler raised; that, or a key set to 0, keeps the event from the
      // control.
      return !Guard([&] { owner_.KeyUp(key, shift); }) || key == 0;
    }
    // KeyDown runs first and can end the press: with key set to 0, KeyPress is not called at all.
    if (!Guard([&] { owner_.KeyDown(key, shift); }) || key == 0) return true;
    QChar c;
    if (!TypesCharacter(e, c)) return false;
    return !Guard([&] { owner_.KeyPress(c); }) || c.isNull();
  }

  bool Mouse(QMouseEvent* e, QPoint p) {
    const TShiftState shift = ShiftStateOf(e->modifiers(), e->buttons());
    TMouseButton button = mbLeft;
    switch (e->type()) {
      case QEvent::MouseMove:
        return !Guard([&] { owner_.MouseMove(shift, p.x(), p.y()); });
      case QEvent::MouseButtonPress:
        if (!ToMouseButton(e->button(), button)) return false;
        return !Guard([&] { owner_.MouseDown(button, shift, p.x(), p.y()); });
      case QEvent::MouseButtonDblClick:
        if (!ToMouseButton(e->button(), button)) return false;
        // Both calls share one guard, so an exception in DblClick also skips the MouseDown. Only
        // the left button gives a DblClick; the right one goes straight to MouseDown with
        // ssDouble.
        return !Guard([&] {
          if (button == mbLeft) owner_.DblClick();
          owner_.MouseDown(button, shift | ssDouble, p.x(), p.y());
        });
      default:
        if (!ToMouseButton(e->button(), button)) return false;
        return !Guard([&] { owner_.MouseUp(button, shift, p.x(), p.y()); });
    }
  }

  bool Wheel(QWheelEvent* e, QPoint p) {
    // Touchpad phases without movement are not turns.
    if (e->angleDelta().isNull() && e->phase() != Qt::NoScrollPhase) return false;
    const TShiftState shift = ShiftStateOf(e->modifiers(), e->buttons());
    bool handled = false;
    // An exception counts as handled, so the control does not scroll after the error box.
    if (!Guard([&] { handled = owner_.DoMouseWheel(shift, e->angleDelta().y(), TPoint{p.x(), p.y()}); }))
      return true;
    return handled;
  }

  void FocusTarget(QWidget* control) {
    QWidget* target = owner_.focusControl_;
    if (!target || target == control || target->focusPolicy() == Qt::NoFocus || !target->isEnabled() ||
        !target->isVisible())
      return;
    target->setFocus(Qt::ShortcutFocusReason);
  }

  TControl& owner_;
};

TControl::TControl() : filter_(std::make_unique<InputFilter>(*this)) {}

// The filter goes first: deleting it takes it off every widget it watches.
TControl::~TControl() {
  filter_.reset();
  if (control_ && shortcutId_ != 0) control_->releaseShortcut(shortcutId_);
}

void TControl::InstallInput(QWidget* control, std::initializer_list<QWidget*> alsoFrom) {
  control_ = control;
  control->installEventFilter(filter_.get());
  for (QWidget* w : alsoFrom) w->installEventFilter(filter_.get());
}

void TControl::SetFocusControl(QWidget* control) {
  focusControl_ = control;
  UpdateAccelerator();
}

void TControl::SetAccelCaption(const QString& caption, bool show) {
  // Unchanged input returns early, which spares releasing and grabbing the same shortcut.
  if (caption == accelCaption_ && show == showAccel_) return;
  accelCaption_ = caption;
  showAccel_ = show;
  UpdateAccelerator();
}

void TControl::UpdateAccelerator() {
  // Without a widget there is nothing to grab on; caption and target stay stored for the next call
  // after InstallInput.
  if (!control_) return;
  // The old shortcut is released before its id is overwritten; otherwise the former letter would
  // stay grabbed with no id left to release it.
  if (shortcutId_ != 0) control_->releaseShortcut(shortcutId_);
  shortcutId_ = 0;
  if (!showAccel_ || !focusControl_) return;
  // "&Open" yields Alt+O. A caption without a marked letter yields an empty sequence, and the id
  // stays 0.
  const QKeySequence key = QKeySequence::mnemonic(accelCaption_);
  if (!key.isEmpty()) shortcutId_ = control_->grabShortcut(key);
}

void TControl::KeyDown(int& key, TShiftState shift) {
  if (OnKeyDown) OnKeyDown(this, key, shift);
}

void TControl::KeyUp(int& key, TShiftState shift) {
  if (OnKeyUp) OnKeyUp(this, key, shift);
}

void TControl::KeyPress(QChar& key) {
  if (OnKeyPress) OnKeyPress(this, key);
}

void TControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
}

void TControl::MouseMove(TShiftState shift, int x, int y) {
  if (OnMouseMove) OnMouseMove(this, shift, x, y);
}

void TControl::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
}

// The general handler comes first and can stop the direction-specific ones. A delta of -120 that
// it leaves unhandled goes to DoMouseWheelDown, whose answer decides whether the control scrolls.
bool TControl::DoMouseWheel(TShiftState shift, int wheelDelta, TPoint mousePos) {
  bool handled = false;
  if (OnMouseWheel) OnMouseWheel(this, shift, wheelDelta, mousePos, handled);
  if (handled) return true;
  if (wheelDelta < 0) return DoMouseWheelDown(shift, mousePos);
  if (wheelDelta > 0) return DoMouseWheelUp(shift, mousePos);
  return false;
}

bool TControl::DoMouseWheelDown(TShiftState shift, TPoint mousePos) {
  bool handled = false;
  if (OnMouseWheelDown) OnMouseWheelDown(this, shift, mousePos, handled);
  return handled;
}

bool TControl::DoMouseWheelUp(TShiftState shift, TPoint mousePos) {
  bool handled = false;
  if (OnMouseWheelUp) OnMouseWheelUp(this, shift, mousePos, handled);
  return handled;
}

void TControl::DblClick() {
  if (OnDblClick) OnDblClick(this);
}

QString WithoutAccelChars(const QString& caption) {
  QString out;
  out.reserve(caption.size());
  for (qsizetype i = 0; i < caption.size(); ++i) {
    // Skips the mark and copies what follows it, so "A && &B" becomes "A & B". A lone "&" at the
    // very end has nothing to mark and is kept.
    if (caption[i] == '&' && i + 1 < caption.size()) ++i;
    out += caption[i];
  }
  return out;
}

QString ElideText(const QFont& font, const QString& s, int width, TEllipsisPosition mode) {
  const QFontMetrics fm(font);
  if (mode == epNone || fm.horizontalAdvance(s) <= width) return s;
  const QString end = fm.elidedText(s, Qt::ElideRight, width);
  if (mode == epWordEllipsis) {
    // The elided text keeps end.size() - 1 characters of s: back up to the
    // last blank among them and cut there.
    const qsizetype kept = std::max<qsizetype>(end.size() - 1, 0);
    // "Open the file" elided to "Open the f…" has 11 characters, so kept is 10, the last blank is
    // at 8 and the result is "Open the…". With no blank after the first character, the cut inside
    // the word stands.
    const qsizetype blank = s.left(kept).lastIndexOf(' ');
    if (blank > 0) return s.left(blank).trimmed() + QChar(0x2026);
    return end;
  }
  if (mode == epPathEllipsis) {
    // For "/data/maps/site.bmp" the separator is at 10 and the tail is "/site.bmp". With a width
    // of 100 and a tail of 60 pixels, the folder part is elided into the remaining 40. If not even
    // an ellipsis fits beside the tail, the whole text is cut from the left, keeping the end of
    // the name. A separator only at position 0, or none, falls through to the plain end cut.
    const qsizetype sep = std::max(s.lastIndexOf('/'), s.lastIndexOf('\\'));
    if (sep > 0) {
      const QString tail = s.mid(sep);
      const int room = width - fm.horizontalAdvance(tail);
      if (room > fm.horizontalAdvance(QChar(0x2026))) return fm.elidedText(s.left(sep), Qt::ElideRight, room) + tail;
      return fm.elidedText(s, Qt::ElideLeft, width);
    }
  }
  return end;
}

namespace {
constexpr const char* kHelpContextProperty = "kv58HelpContext";
}

int HelpContext(const QWidget* widget) {
  // A property that was never set converts to 0, so an unmarked widget and a null one both read as
  // no context.
  return widget ? widget->property(kHelpContextProperty).toInt() : 0;
}

void SetHelpContext(QWidget* widget, int context) { widget->setProperty(kHelpContextProperty, context); }

// The nearest context wins: a button with 0 inside a panel with 12 on a form with 5 gives 12.
int FindHelpContext(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget())
    if (const int c = HelpContext(w); c != 0) return c;
  return 0;
}

bool VisualStyleActive(const QWidget* widget) {
  // A null widget is judged by the application's style.
  const QStyle* style = widget ? widget->style() : QApplication::style();
  return style && style->name().compare(QStringLiteral("windows"), Qt::CaseInsensitive) != 0;
}

}  // namespace vcl
