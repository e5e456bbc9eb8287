// TAPnl: a panel whose caption font can shrink to fit (ScaleFont), with a
// paint event and mouse enter and leave events; its keyboard and mouse
// events are the panel's (vcl::TControl).
//
// Ownership: Qt parents. Threads: the user-interface thread. Failure: none.
#pragma once

#include "platform/vcl/Forms.h"

class TAPnl : public vcl::TPanel {
 public:
  explicit TAPnl(QWidget* parent = nullptr);

  bool ScaleFont() const { return scaleFont_; }
  void SetScaleFont(bool value);
  // The font the caption was last painted in.
  const QFont& CaptionFont() const { return captionFont_; }
  // The panel's font at the largest pixel size whose character cell
  // (QFontMetrics::height) is at most `cellHeight`.
  QFont FontWithCellHeight(int cellHeight) const;

  TNotifyEvent OnMouseEnter, OnMouseLeave, OnPaint;

 protected:
  void Paint(vcl::TCanvas& canvas) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  bool scaleFont_ = false;
  QFont captionFont_;
};
