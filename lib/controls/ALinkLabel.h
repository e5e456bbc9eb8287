// TALinkLabel: a hyperlink label that underlines its text, shows the hand
// cursor over itself (the widget's own cursor, so nothing stays behind when
// it hides) and opens its address through the desktop's opener. Text is
// never interpreted as markup. With WordWrap the caption is measured and
// drawn wrapped at the label's width. Keyboard and mouse events (OnDblClick,
// OnMouseDown, ...) and FocusControl with the caption's accelerator come
// from vcl::TControl.
//
// Ownership: Qt parents. Threads: the user-interface thread. Failure: a
// link whose address is not an http, https, mailto or news address is not
// opened (ExecuteLink returns false); nothing raises.
#pragma once

#include <QUrl>
#include <QWidget>

#include "lib/util/AGraphics.h"
#include "platform/vcl/Controls.h"

enum TLinkType { ltEMail, ltNews, ltNone, ltWWW };

// The one opener of addresses for the program's links: only valid http,
// https, mailto and news URLs are handed to the desktop's opener; any
// other scheme (file:, a program's own handler) is refused.
bool IsAllowedLinkURL(const QUrl& url);
// False when the URL was refused or the opener failed.
bool OpenLinkURL(const QUrl& url);

class TALinkLabel : public QWidget, public vcl::TControl {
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
  bool ShowAccelChar() const { return showAccel_; }
  void SetShowAccelChar(bool value);
  bool WordWrap() const { return wordWrap_; }
  void SetWordWrap(bool value);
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
  int TextFlags() const;
  QFont urlFont_, urlActiveFont_;
  bool mouseOn_ = false;
  bool showAccel_ = true;
  bool wordWrap_ = false;
};
