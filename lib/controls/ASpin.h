// TASpinBtn, an arrow speed button that repeats its click while held (after
// 1 s, then every 20 ms), and TASpinBtns, a pair of them side by side
// (horizontal: the down button left) or one above the other (vertical: the
// up button on top), with keyboard control (Space, Up, Down) and a control
// to focus when a button is pressed.
//
// The arrow glyphs are the bitmaps "ASPINLEFT", "ASPINUP", "ASPINRIGHT" and
// "ASPINDOWN" of vcl::LoadBitmapResource (up and down 11 by 7 pixels, left
// and right 7 by 11), registered on first use.
//
// Ownership: Qt parents; FocusControl is not owned (a removed control is
// forgotten). Threads: the user-interface thread.
#pragma once

#include <QPointer>
#include <QWidget>

#include "lib/controls/ABtn.h"

enum TAArrowDir { adLeft, adUp, adRight, adDown };
enum TAArrowsDir { adLeftRight, adUpDown };
enum TAOrientation { oHorizontal, oVertical };

// Registers the four arrow bitmaps with the shared loader (once).
void RegisterSpinArrows();
// "ASPINLEFT", ... by direction.
const char* SpinArrowResourceName(TAArrowDir dir);

class TASpinBtn : public TATimedSpeedBtn {
 public:
  explicit TASpinBtn(QWidget* parent = nullptr);

  TAArrowDir Direction() const { return FArrowDir; }
  void SetDirection(TAArrowDir value);

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  void Init();
  TAArrowDir FArrowDir = adLeft;
  bool FInit = true;
};

class TASpinBtns : public QWidget, public TObject {
 public:
  explicit TASpinBtns(QWidget* parent = nullptr);

  TAArrowsDir Direction() const { return FArrowsDir; }
  void SetDirection(TAArrowsDir value);
  TAOrientation Orientation() const { return FOrientation; }
  void SetOrientation(TAOrientation value);
  bool EnabledUp() const { return FUBtn->isEnabled(); }
  void SetEnabledUp(bool value) { FUBtn->setEnabled(value); }
  bool EnabledDown() const { return FDBtn->isEnabled(); }
  void SetEnabledDown(bool value) { FDBtn->setEnabled(value); }
  bool Flat() const { return FFlat; }
  void SetFlat(bool value);
  QWidget* FocusControl() const { return FFocusControl; }
  void SetFocusControl(QWidget* value) { FFocusControl = value; }
  bool UseTimer() const;
  void SetUseTimer(bool value);

  TASpinBtn* UpButton() const { return FUBtn; }
  TASpinBtn* DownButton() const { return FDBtn; }
  TASpinBtn* FocusedButton() const { return FFocusedButton; }

  TNotifyEvent OnUpClick, OnDownClick, OnUpMouseDown, OnDownMouseDown;

 protected:
  void resizeEvent(QResizeEvent*) override;
  void keyPressEvent(QKeyEvent* e) override;
  void focusInEvent(QFocusEvent*) override;
  void focusOutEvent(QFocusEvent*) override;
  void changeEvent(QEvent* e) override;

 private:
  void AdjSize();
  void SetFocusBtn(TASpinBtn* btn);
  void BtnMouseDown(TASpinBtn* btn, Qt::MouseButton button);

  TASpinBtn* FDBtn;
  TASpinBtn* FUBtn;
  TASpinBtn* FFocusedButton;
  QPointer<QWidget> FFocusControl;
  TAArrowsDir FArrowsDir = adUpDown;
  TAOrientation FOrientation = oVertical;
  bool FSizing = false;
  bool FFlat = false;
  bool FOwnEnabled = true;  // the pair's own Enabled, as the buttons last followed it
  QSize FSize;  // the size last laid out for
};
