// TAZoomer: the zoom control of the viewer's tool strip: a minus button, a
// list of zoom values and a plus button. The value is coded as the viewer
// codes it: -3 fit width, -2 fit height, -1 fit page, 25..800 percent.
// Minus and plus step one percent (below 25: through the fit modes) and
// repeat while held; each step and the release raise OnChange. SetZoom
// shows a value without raising OnChange. The list is filled at
// construction, so a value set before the control is shown is taken. The
// control insists on the size its layout gives.
//
// Ownership: Qt parents. Threads: the user-interface thread. Failure: none;
// values out of range are ignored.
#pragma once

#include <QWidget>

#include "lib/controls/ABtn.h"
#include "lib/controls/ACombo.h"

enum TZSize { zs24, zs32, zs48, zs64 };

class TAZoomer : public QWidget, public TObject {
 public:
  static constexpr int FMin = 25;
  static constexpr int FMax = 800;

  explicit TAZoomer(QWidget* parent = nullptr);

  int Zoom() const { return FZoom; }
  void SetZoom(int value);
  TZSize ZoomSize() const { return FZSize; }
  void SetFZSize(TZSize value);

  TASpeedBtn* MZ;  // minus
  TASpeedBtn* PZ;  // plus
  TACombo* ZCombo;

  TNotifyEvent OnChange;

  void AdjSize(bool reset);
  void MZClick();
  void PZClick();
  void ZComboChange();
  // A button released: OnChange once more (after a repeat the viewer takes
  // the final value).
  void ZMouseUp();

 protected:
  void changeEvent(QEvent* e) override;

 private:
  void ShowValue();
  int FZoom = -3;
  int FZMaxLen = 80;
  TZSize FZSize = zs24;
  bool FSizing = false;
};
