// TALabel: a plain-text label with raised, recessed, shadowed or highlighted
// text, an optional grey frame (DrawRect) and mouse enter and exit events.
// TALinkLabel: a hyperlink label that underlines its text, shows the hand
// cursor over itself and opens its address through the desktop's opener.
// Text is never interpreted as markup.
//
// Ownership: Qt parents. Threads: the user-interface thread. Failure: a
// link whose address is not an http, https, mailto or news address is not
// opened (ExecuteLink returns false); nothing raises.
#pragma once

#include <QLabel>
#include <QWidget>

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
  int TextFlags() const;
  QString Shown() const;
  TTextStyle textStyle_ = tsShadow;
  bool drawRect_ = false;
  int offset_ = 1;
  bool autoSize_ = true;
  bool mouseOn_ = false;
};

enum TLinkType { ltEMail, ltNews, ltNone, ltWWW };

class TALinkLabel : public QWidget, public TObject {
 public:
  explicit TALinkLabel(QWidget* parent = nullptr);

  QString Caption() const { return caption_; }
  void SetCaption(const QString& value);
  QString LinkedAddress() const { return address_; }
  void SetLinkedAddress(const QString& value) { address_ = value; }
  TLinkType LinkType = ltWWW;
  QFont URLFont() const { return urlFont_; }
  void SetURLFont(const QFont& f);
  QFont URLActiveFont() const { return urlActiveFont_; }
  void SetURLActiveFont(const QFont& f);
  vcl::TColor URLColor = vcl::clActiveCaption;
  bool AutoSize = true;
  Qt::Alignment Alignment = Qt::AlignLeft;
  TTextStyle TextStyle = tsShadow;  // stored; the link is drawn plain
  int TextOffsets = 2;
  bool MouseOnControl() const { return mouseOn_; }

  TNotifyEvent OnClick, OnExecuteLink, OnMouseEnter, OnMouseExit;

  // The URL a click opens, or empty when the label opens nothing: the
  // address with "mailto:" or "news:" for those types; a web address
  // without a scheme gets "https://"; any scheme but http, https, mailto
  // and news is refused.
  QString LinkURL() const;
  // Fires OnExecuteLink and opens LinkURL through the desktop's opener;
  // false when nothing was opened.
  bool ExecuteLink();
  void AdjustSize();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  QString caption_;
  QString address_ = QStringLiteral("https://example.com/");
  QFont urlFont_, urlActiveFont_;
  bool mouseOn_ = false;
};
