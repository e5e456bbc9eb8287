#include "lib/controls/ALabel.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>
#include <algorithm>

#include "platform/vcl/Graphics.h"

using vcl::TCanvas;
using vcl::TRect;

TALabel::TALabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  AdjustBounds();
}

void TALabel::SetCaption(const QString& value) {
  setText(value);
  AdjustBounds();
  update();
}

void TALabel::SetTextStyle(TTextStyle value) {
  textStyle_ = value;
  AdjustBounds();
  update();
}

void TALabel::SetDrawRect(bool value) {
  drawRect_ = value;
  AdjustBounds();
  update();
}

void TALabel::SetTextOffsets(int value) {
  offset_ = std::clamp(value, 0, 2);
  AdjustBounds();
  update();
}

void TALabel::SetAutoSize(bool value) {
  autoSize_ = value;
  AdjustBounds();
}

int TALabel::TextFlags() const {
  return static_cast<int>(Alignment) | Qt::TextExpandTabs | Qt::TextShowMnemonic |
         (WordWrap ? Qt::TextWordWrap : Qt::TextSingleLine);
}

QString TALabel::Shown() const { return text().isEmpty() ? QStringLiteral(" ") : text(); }

void TALabel::AdjustBounds() {
  if (!autoSize_) return;
  const TRect t = vcl::MeasureText(font(), Shown(), TextFlags(), WordWrap ? width() : 0);
  const int extra = drawRect_ ? 7 : 1;
  resize(t.Width() + extra, t.Height() + extra);
}

void TALabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  TCanvas canvas(painter);
  canvas.Font = font();
  TRect client{0, 0, width(), height()};
  if (!Transparent) {
    canvas.Brush.Color = Color;
    canvas.FillRect(client);
  }
  TRect r = drawRect_ ? client.Inflate(-3, -3) : client;
  const QString s = Shown();
  const int flags = TextFlags() | Qt::TextDontClip;
  auto draw = [&](vcl::TColor c, const TRect& at) {
    canvas.FontColor = c;
    canvas.DrawText(s, at, flags);
  };
  if (!isEnabled()) {
    draw(vcl::clBtnHighlight, r.Offset(1, 1));
    draw(vcl::clBtnShadow, r);
  } else {
    const int n = offset_;
    if (textStyle_ != tsNormal) {
      if (textStyle_ == tsShadow) {
        r = r.Offset(n, n);
      } else {
        const vcl::TColor first = textStyle_ == tsRecessed ? vcl::clBtnShadow : vcl::clBtnHighlight;
        draw(first, r);
        r = r.Offset(1, 1);
        if (n == 2) {
          draw(first, r);
          r = r.Offset(1, 1);
        }
      }
      if (textStyle_ != tsHiLite) {
        const vcl::TColor second = textStyle_ == tsRecessed ? vcl::clBtnHighlight : vcl::clBtnShadow;
        draw(second, r.Offset(1, 1));
        if (n == 2) draw(second, r.Offset(2, 2));
      }
    }
    draw(FontColor, r);
  }
  if (drawRect_) {
    canvas.Brush.Clear = true;
    canvas.Pen.Color = vcl::clGray;
    canvas.Rectangle(client);
  }
}

void TALabel::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && OnClick) OnClick(this);
}

void TALabel::enterEvent(QEnterEvent*) {
  if (isEnabled()) mouseOn_ = true;
  if (OnMouseEnter) OnMouseEnter(this);
}

void TALabel::leaveEvent(QEvent*) {
  mouseOn_ = false;
  if (OnMouseExit) OnMouseExit(this);
}

void TALabel::changeEvent(QEvent* e) {
  if (e->type() == QEvent::FontChange) {
    AdjustBounds();
    update();
  }
  QLabel::changeEvent(e);
}

TALinkLabel::TALinkLabel(QWidget* parent) : QWidget(parent) {
  urlFont_ = font();
  urlFont_.setFamily(QStringLiteral("Arial"));
  urlFont_.setPointSize(10);
  urlFont_.setUnderline(true);
  urlActiveFont_ = urlFont_;
  urlActiveFont_.setBold(true);
  setCursor(Qt::PointingHandCursor);
  AdjustSize();
}

void TALinkLabel::SetCaption(const QString& value) {
  caption_ = value;
  AdjustSize();
  update();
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
  const QString s = caption_.isEmpty() ? QStringLiteral(" ") : caption_;
  const TRect t = vcl::MeasureText(mouseOn_ ? urlActiveFont_ : urlFont_, s,
                                   static_cast<int>(Alignment) | Qt::TextShowMnemonic | Qt::TextSingleLine);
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
  static const QStringList allowed = {"http", "https", "mailto", "news"};
  if (!url.isValid() || !allowed.contains(url.scheme().toLower())) return {};
  return url.toString();
}

bool TALinkLabel::ExecuteLink() {
  if (OnExecuteLink) OnExecuteLink(this);
  const QString url = LinkURL();
  if (url.isEmpty()) return false;
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  const bool ok = QDesktopServices::openUrl(QUrl(url));
  QGuiApplication::restoreOverrideCursor();
  return ok;
}

void TALinkLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  TCanvas canvas(painter);
  canvas.Font = mouseOn_ ? urlActiveFont_ : urlFont_;
  canvas.FontColor = URLColor;
  const QString s = caption_.isEmpty() ? QStringLiteral(" ") : caption_;
  canvas.DrawText(s, {0, 0, width(), height()},
                  static_cast<int>(Alignment) | Qt::TextShowMnemonic | Qt::TextSingleLine | Qt::AlignTop);
}

void TALinkLabel::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) return;
  if (isEnabled() && LinkType != ltNone && !address_.isEmpty()) ExecuteLink();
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
