// Form, button and panel bases of the controls.
//
// TForm is a modal dialog with the class library's modal results: a button
// with a ModalResult ends ShowModal with it; Escape presses the visible,
// enabled button marked Cancel and otherwise does nothing (a dialog with
// only an OK button stays open). TButton is a push button with Default,
// Cancel, ModalResult and a virtual Click that every activation (mouse,
// keyboard, animateClick) reaches inside the exception guard. TPanel is a
// frame with the class library's bevels and a centred plain-text caption and
// the keyboard and mouse events of vcl::TControl.
// TLoadingState marks a control as being loaded (its properties are being
// set from a stored description); EndLoading calls Loaded.
//
// Ownership: widgets follow Qt's parent ownership. Threads: the user-interface
// thread. Failure: a Click that raises is reported by the guard.
#pragma once

#include <QDialog>
#include <QFrame>
#include <QPushButton>

#include "platform/rtl/Object.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Graphics.h"

namespace vcl {

// The class library's modal results.
enum TModalResult : int {
  mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5,
  mrYes = 6, mrNo = 7, mrAll = 12,
};

class TLoadingState {
 public:
  virtual ~TLoadingState() = default;
  void BeginLoading() { loading_ = true; }
  void EndLoading();
  bool Loading() const { return loading_; }

 protected:
  virtual void Loaded() {}

 private:
  bool loading_ = false;
};

class TForm : public QDialog {
 public:
  explicit TForm(QWidget* parent = nullptr);

  int ModalResult() const { return modalResult_; }
  // A non-zero result ends the modal loop with it.
  void SetModalResult(int value);
  // Shows the form modally; the result is the modal result that ended it
  // (mrCancel when the window was closed otherwise).
  int ShowModal();

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void reject() override;

 private:
  int modalResult_ = mrNone;
};

class TButton : public QPushButton, public TObject {
 public:
  explicit TButton(QWidget* parent = nullptr);

  bool Cancel() const { return cancel_; }
  void SetCancel(bool value) { cancel_ = value; }
  bool Default() const { return isDefault(); }
  void SetDefault(bool value) { setDefault(value); }
  int ModalResult() const { return modalResult_; }
  void SetModalResult(int value) { modalResult_ = value; }
  QString Caption() const { return text(); }
  void SetCaption(const QString& value) { setText(value); }

  TNotifyEvent OnClick;

  // OnClick, then the modal result to the form.
  virtual void Click();

 private:
  bool cancel_ = false;
  int modalResult_ = mrNone;
};

// Sets a widget's hint (tooltip) as plain text: markup in it is shown as
// written, never interpreted.
void SetHint(QWidget* widget, const QString& hint);

enum TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };

// Draws a one-pixel frame per width step: topLeft on the upper and left
// edges, bottomRight on the lower and right ones; r shrinks by `width`.
void Frame3D(TCanvas& canvas, TRect& r, TColor topLeft, TColor bottomRight, int width);

class TPanel : public QFrame, public TControl {
 public:
  explicit TPanel(QWidget* parent = nullptr);

  QString Caption() const { return caption_; }
  void SetCaption(const QString& value);
  TBevelCut BevelInner = bvNone;
  TBevelCut BevelOuter = bvRaised;
  int BevelWidth = 1;
  TColor Color = clBtnFace;
  Qt::Alignment Alignment = Qt::AlignCenter;

 protected:
  void paintEvent(QPaintEvent* e) override;
  // Bevels, background and caption (plain text, in `captionFont`).
  void PaintPanel(TCanvas& canvas, const QFont& captionFont);
  // The whole painting; the base paints the panel in its own font.
  virtual void Paint(TCanvas& canvas);

 private:
  QString caption_;
};

}  // namespace vcl
