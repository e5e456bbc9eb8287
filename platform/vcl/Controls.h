// The class library's control base, as far as the controls need it: the
// keyboard and mouse events with their shift state, the caption accelerator
// that focuses a FocusControl, help contexts, and whether a visual style is
// active. Every control with these events derives from TControl and calls
// InstallInput once; the one dispatcher below turns Qt's input events into
// the events, so no control translates them itself.
//
// Order of the events:
// - A key press fires OnKeyDown (key = the Qt key code, e.g. Qt::Key_Delete,
//   auto-repeat fires it again) and then, when the key types a character
//   (printable, Enter, Tab, Backspace, Escape; not Delete), OnKeyPress with
//   it. Setting the key or the character to 0 keeps the press from the
//   control; another value is reported but not passed on. A release fires
//   OnKeyUp (not for auto-repeat).
// - Mouse presses fire OnMouseDown, moves OnMouseMove, releases OnMouseUp,
//   with x and y in the control's coordinates (a scroll area's viewport and
//   header clicks are mapped to the control). The second press of a double
//   click fires OnDblClick and then OnMouseDown with ssDouble. Mouse events
//   fire before the control's own handling and are passed on.
// - A wheel turn fires OnMouseWheel (wheelDelta 120 per notch, up positive,
//   mousePos in control coordinates); unless that handled it, a negative
//   delta fires OnMouseWheelDown, a positive one OnMouseWheelUp, zero
//   neither. A handled turn is not passed on (the control does not scroll).
// Descendants change the behaviour by overriding the virtual KeyDown ...
// DblClick, which fire the events.
//
// Ownership: TControl owns its event filter; the widget it watches is the
// deriving control (and the extra sources named to InstallInput, children
// of it). FocusControl is watched: when that control is destroyed it reads
// nullptr and the accelerator does nothing.
// Threads: the user-interface thread only.
// Failure: every handler runs inside the guard (vcl::Guard): an exception
// reaches the error box, the Qt event that fired it is not passed on to the
// control, and nothing else ends.
#pragma once

#include <QChar>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <initializer_list>
#include <memory>

#include "platform/rtl/Object.h"
#include "platform/vcl/Graphics.h"

class QEvent;

namespace vcl {

enum TShiftStateFlag : unsigned {
  ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32, ssDouble = 64,
};
using TShiftState = unsigned;
enum TMouseButton { mbLeft, mbRight, mbMiddle };

using TKeyEvent = std::function<void(TObject* sender, int& key, TShiftState shift)>;
using TKeyPressEvent = std::function<void(TObject* sender, QChar& key)>;
using TMouseEvent = std::function<void(TObject* sender, TMouseButton button, TShiftState shift, int x, int y)>;
using TMouseMoveEvent = std::function<void(TObject* sender, TShiftState shift, int x, int y)>;
using TMouseWheelEvent =
    std::function<void(TObject* sender, TShiftState shift, int wheelDelta, TPoint mousePos, bool& handled)>;
using TMouseWheelUpDownEvent = std::function<void(TObject* sender, TShiftState shift, TPoint mousePos, bool& handled)>;

// Label looks of the class library.
enum TTextLayout { tlTop, tlCenter, tlBottom };
enum TEllipsisPosition { epNone, epPathEllipsis, epEndEllipsis, epWordEllipsis };
enum TStyleElement : unsigned { seFont = 1, seClient = 2, seBorder = 4 };
using TStyleElements = unsigned;

// The shift state of Qt's modifiers and held mouse buttons.
TShiftState ShiftStateOf(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons = Qt::NoButton);

class TControl : public TObject {
 public:
  TControl();
  ~TControl() override;
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  TKeyEvent OnKeyDown, OnKeyUp;
  TKeyPressEvent OnKeyPress;
  TMouseEvent OnMouseDown, OnMouseUp;
  TMouseMoveEvent OnMouseMove;
  TMouseWheelEvent OnMouseWheel;
  TMouseWheelUpDownEvent OnMouseWheelDown, OnMouseWheelUp;
  TNotifyEvent OnDblClick;

  // The control that the caption's accelerator (Alt and the letter after
  // "&") focuses; nullptr for none. The control itself, or one that cannot
  // take the focus, is kept but never focused.
  QWidget* FocusControl() const { return focusControl_; }
  void SetFocusControl(QWidget* control);

 protected:
  // Starts the events for `control` (the deriving widget); `alsoFrom` are
  // child widgets whose mouse events count as the control's own (a scroll
  // area's viewport, a grid's header).
  void InstallInput(QWidget* control, std::initializer_list<QWidget*> alsoFrom = {});
  // The caption whose "&" letter is the accelerator (empty or `show` false:
  // none). Controls call it when their caption or ShowAccelChar changes.
  void SetAccelCaption(const QString& caption, bool show);

  virtual void KeyDown(int& key, TShiftState shift);
  virtual void KeyUp(int& key, TShiftState shift);
  virtual void KeyPress(QChar& key);
  virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
  virtual void MouseMove(TShiftState shift, int x, int y);
  virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
  // True when a handler handled the turn.
  virtual bool DoMouseWheel(TShiftState shift, int wheelDelta, TPoint mousePos);
  virtual bool DoMouseWheelDown(TShiftState shift, TPoint mousePos);
  virtual bool DoMouseWheelUp(TShiftState shift, TPoint mousePos);
  virtual void DblClick();

 private:
  class InputFilter;
  friend class InputFilter;
  void UpdateAccelerator();

  std::unique_ptr<InputFilter> filter_;
  QPointer<QWidget> control_;
  QPointer<QWidget> focusControl_;
  QString accelCaption_;
  bool showAccel_ = false;
  int shortcutId_ = 0;
};

// A caption as shown and read without its accelerator marks: "&x" is "x",
// "&&" one "&".
QString WithoutAccelChars(const QString& caption);

// `text` cut to `width` pixels in `font`, unchanged when it fits: at the
// end (epEndEllipsis); in the middle, keeping what follows the last "/" or
// "\\" (epPathEllipsis); after the last whole word that fits
// (epWordEllipsis). The cut is marked with "…". epNone never cuts.
QString ElideText(const QFont& font, const QString& text, int width, TEllipsisPosition mode);

// Help contexts: a number a widget carries for the help system (0: none).
// Any widget can carry one; it is kept as a property of the widget.
int HelpContext(const QWidget* widget);
void SetHelpContext(QWidget* widget, int context);
// The first non-zero help context from `widget` up its parent chain; 0 when
// none has one.
int FindHelpContext(const QWidget* widget);

// Whether a visual style counts as active for `widget`: every Qt style but
// the classic "Windows" one, whose flat 3-D frames are the class library's
// look without a visual style.
bool VisualStyleActive(const QWidget* widget);

}  // namespace vcl
