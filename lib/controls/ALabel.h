// TALabel: a plain-text label with raised, recessed, shadowed or highlighted
// text, an optional grey frame (DrawRect) and mouse enter and exit events.
// Text is never interpreted as markup.
//
// Ownership: Qt parents. Threads: the user-interface thread. Failure: none.
#pragma once

#include <QLabel>

#include "lib/util/AGraphics.h"
#include "platform/rtl/Object.h"

class TALabel : public QLabel, public TObject {
 public:
  explicit TALabel(QWidget* parent = nullptr);

  QString Caption() const { return text(); }
  void SetCaption(const QString& value);
  TTextStyle TextStyle() const { return textStyle_; }
  void SetTextStyle(TTextStyle value);
  bool DrawRect() const { return drawRect_; }
  void SetDrawRect(bool value);
  int TextOffsets() const { return offset_; }
  void SetTextOffsets(int value);  // values above 2 become 2
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool value);
  bool Transparent = true;
  vcl::TColor Color = vcl::clBtnFace;
  vcl::TColor FontColor = vcl::clWindowText;
  bool WordWrap = false;
  Qt::Alignment Alignment = Qt::AlignLeft | Qt::AlignTop;
  bool ShowAccelChar = true;  // "&" marks the accelerator
  bool MouseOnControl() const { return mouseOn_; }

  TNotifyEvent OnClick, OnMouseEnter, OnMouseExit;

  // Sizes the label to its text (+ 7 with DrawRect, else + 1), keeping its
  // left and top.
  void AdjustBounds();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void changeEvent(QEvent*) override;

 private:
  // The text passes of the style and disabled look at r (the text
  // rectangle, moved as the passes move it).
  void DoDrawText(vcl::TCanvas& canvas, vcl::TRect r);
  int TextFlags() const;
  QString Shown() const;
  TTextStyle textStyle_ = tsShadow;
  bool drawRect_ = false;
  int offset_ = 1;
  bool autoSize_ = true;
  bool mouseOn_ = false;
};
