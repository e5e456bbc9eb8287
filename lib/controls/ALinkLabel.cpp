/*
 * Shows a caption as a link, sizes the label to it and turns a left click into a call of the
 * desktop's opener. Changes to the caption, the normal font or the wrapping run AdjustSize and
 * then repaint, and both measuring and painting take their flags from TextFlags. A click goes
 * through ExecuteLink to LinkURL, which builds and checks the address, and on to OpenLinkURL,
 * which checks it again before opening.
 */
#include "lib/controls/ALinkLabel.h"

#include "lib/controls/AAccessible.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>
#include <algorithm>

#include "platform/vcl/Graphics.h"

using vcl::TCanvas;
using vcl::TRect;

TALinkLabel::TALinkLabel(QWidget* parent) : QWidget(parent) {
  urlFont_ = font();
  urlFont_.setFamily(QStringLiteral("Arial"));
  urlFont_.setPointSize(10);
  urlFont_.setUnderline(true);
  urlActiveFont_ = urlFont_;
  urlActiveFont_.setBold(true);
  setCursor(Qt::PointingHandCursor);
  InstallInput(this);
  controls::InstallAccessibility();
  // Must follow the font setup, since the caption is measured with urlFont_.
  AdjustSize();
}

void TALinkLabel::SetCaption(const QString& value) {
  caption_ = value;
  SetAccelCaption(value, showAccel_);
  AdjustSize();
  update();
}

void TALinkLabel::SetShowAccelChar(bool value) {
  showAccel_ = value;
  SetAccelCaption(caption_, value);
  AdjustSize();
  update();
}

void TALinkLabel::SetWordWrap(bool value) {
  wordWrap_ = value;
  AdjustSize();
  update();
}

int TALinkLabel::TextFlags() const {
  return static_cast<int>(Alignment) | (showAccel_ ? Qt::TextShowMnemonic : 0) |
         (wordWrap_ ? Qt::TextWordWrap : Qt::TextSingleLine);
}

void TALinkLabel::SetURLFont(const QFont& f) {
  urlFont_ = f;
  AdjustSize();
  update();
}

void TALinkLabel::SetURLActiveFont(const QFont& f) {
  urlActiveFont_ = f;
  update();
}

void TALinkLabel::AdjustSize() {
  // An empty caption is measured as one space, so the label keeps the height of a text line.
  const QString s = caption_.isEmpty() ? QStringLiteral(" ") : caption_;
  const TRect t = vcl::MeasureText(mouseOn_ ? urlActiveFont_ : urlFont_, s, TextFlags(), wordWrap_ ? width() : 0);
  if (AutoSize) {
    setMinimumSize(t.Width(), t.Height());
    resize(t.Width(), t.Height());
  } else if (width() < t.Width() || height() < t.Height()) {
    resize(std::max(width(), t.Width()), std::max(height(), t.Height()));
    setMinimumSize(size());
  }
}

QString TALinkLabel::LinkURL() const {
  if (LinkType == ltNone || address_.isEmpty()) return {};
  QString a = address_.trimmed();
  if (LinkType == ltEMail) a = "mailto:" + a;
  if (LinkType == ltNews) a = "news:" + a;
  QUrl url(a, QUrl::StrictMode);
  if (LinkType == ltWWW && url.scheme().isEmpty()) url = QUrl("https://" + a, QUrl::StrictMode);
  if (!IsAllowedLinkURL(url)) return {};
  return url.toString();
}

bool IsAllowedLinkURL(const QUrl& url) {
  static const QStringList allowed = {"http", "https", "mailto", "news"};
  // A URL without a scheme fails here too, as the empty string is not in the list.
  return url.isValid() && allowed.contains(url.scheme().toLower());
}

bool OpenLinkURL(const QUrl& url) {
  if (!IsAllowedLinkURL(url)) return false;
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  const bool ok = QDesktopServices::openUrl(url);
  QGuiApplication::restoreOverrideCursor();
  return ok;
}

bool TALinkLabel::ExecuteLink() {
  // The handler runs before LinkURL is read, so an address it sets is the one that opens.
  if (OnExecuteLink) OnExecuteLink(this);
  const QString url = LinkURL();
  if (url.isEmpty()) return false;
  return OpenLinkURL(QUrl(url));
}

void TALinkLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  TCanvas canvas(painter);
  canvas.Font = mouseOn_ ? urlActiveFont_ : urlFont_;
  canvas.FontColor = URLColor;
  const QString s = caption_.isEmpty() ? QStringLiteral(" ") : caption_;
  canvas.DrawText(s, {0, 0, width(), height()}, TextFlags() | Qt::AlignTop);
}

void TALinkLabel::mouseReleaseEvent(QMouseEvent* e) {
  // A release outside the label cancels the click, so the user can press, drag away and let go
  // without opening anything.
  if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) return;
  if (isEnabled() && LinkType != ltNone && !address_.isEmpty()) ExecuteLink();
  // Fires after the link was tried, whether or not it opened, and also for a label that has no
  // address.
  if (OnClick) OnClick(this);
}

void TALinkLabel::enterEvent(QEnterEvent*) {
  if (isEnabled()) {
    mouseOn_ = true;
    update();
  }
  if (OnMouseEnter) OnMouseEnter(this);
}

void TALinkLabel::leaveEvent(QEvent*) {
  mouseOn_ = false;
  update();
  if (OnMouseExit) OnMouseExit(this);
}
