// TALabel: a plain-text label with raised, recessed, shadowed or highlighted
// text, an optional grey frame (DrawRect) and mouse enter and exit events.
// Text is never interpreted as markup.
//
// Looks: Layout places the text at the top, centre or bottom; Alignment's
// horizontal part places it left, centre or right. EllipsisPosition cuts a
// single-line caption that is wider than the label: at the end, in the
// middle keeping what follows the last "/" or "\" (path), or after the
// last whole word that fits (word), marked with "…". With a visual style
// active (vcl::VisualStyleActive) an enabled label draws a glow of GlowSize
// pixels (at most 8) in the highlight colour behind its text. StyleElements
// is stored: no style here supplies a label's font or colours.
// Keyboard and mouse events and FocusControl with the caption's accelerator
// come from vcl::TControl.
//
// Ownership: Qt parents. Threads: the user-interface thread. Failure: none.
#pragma once

#include <QLabel>

#include "lib/util/AGraphics.h"
#include "platform/vcl/Controls.h"

class TALabel : public QLabel, public vcl::TControl {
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
  bool WordWrap = false;  // false: lines break only at the caption's line breaks
  Qt::Alignment Alignment = Qt::AlignLeft;  // the horizontal part counts
  vcl::TTextLayout Layout() const { return layout_; }
  void SetLayout(vcl::TTextLayout value);
  vcl::TEllipsisPosition EllipsisPosition() const { return ellipsis_; }
  void SetEllipsisPosition(vcl::TEllipsisPosition value);
  int GlowSize() const { return glowSize_; }
  void SetGlowSize(int value);
  vcl::TStyleElements StyleElements = vcl::seFont | vcl::seClient | vcl::seBorder;
  // "&" marks the accelerator.
  bool ShowAccelChar() const { return showAccel_; }
  void SetShowAccelChar(bool value);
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
  void DrawGlow(vcl::TCanvas& canvas, const QString& s, const vcl::TRect& r, int flags);
  TTextStyle textStyle_ = tsShadow;
  vcl::TTextLayout layout_ = vcl::tlTop;
  vcl::TEllipsisPosition ellipsis_ = vcl::epNone;
  int glowSize_ = 0;
  bool showAccel_ = true;
  bool drawRect_ = false;
  int offset_ = 1;
  bool autoSize_ = true;
  bool mouseOn_ = false;
};
