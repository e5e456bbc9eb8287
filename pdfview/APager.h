// TAPager: the page navigator of the viewer's tool strip: first, previous,
// next and last buttons around a panel showing "7 of 12". The setters move
// the position without raising OnChange; the buttons raise it. The control
// insists on the size its layout gives (it cannot be resized from outside).
//
// Ownership: Qt parents. Threads: the user-interface thread. Failure: none;
// out-of-range positions are ignored.
#pragma once

#include <QWidget>

#include "lib/controls/ABtn.h"
#include "lib/controls/APnl.h"

enum TPSize { ps24, ps32, ps48, ps64 };

// Width of `text` in `font` at a character cell of `height` - 3 pixels,
// plus 5.
int CalcTextWidth(const QFont& font, int height, const QString& text);

class TAPager : public QWidget, public TObject {
 public:
  explicit TAPager(QWidget* parent = nullptr);

  int Max() const { return FMax; }
  void SetMax(int value);
  int Min() const { return FMin; }
  void SetMin(int value);
  int Position() const { return FPos; }
  void SetPos(int value);
  TPSize PanelSize() const { return FPSize; }
  void SetPSize(TPSize value);
  // "%.*d of %d": the position with as many digits as the longer of Max
  // and Min, then the maximum.
  QString CaptionText() const;

  TASpeedBtn* FP;  // first
  TASpeedBtn* PP;  // previous
  TASpeedBtn* NP;  // next
  TASpeedBtn* LP;  // last
  TAPnl* NumPnl;

  TNotifyEvent OnChange;

  void AdjSize(bool reset);
  void LoadCaption();
  // The buttons: first, previous, next, last.
  void FPClick();
  void PPClick();
  void NPClick();
  void LPClick();

 protected:
  void changeEvent(QEvent* e) override;

 private:
  void Clicked(int newPos);
  void EnableByPosition(bool requireEnabled);
  void LimitsChanged();
  int FMin = 1, FMax = 1, FPos = 1;
  TPSize FPSize = ps24;
  bool FSizing = false;
};
