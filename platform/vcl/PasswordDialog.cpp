/*
 * Builds a modal password dialog by hand, without a layout: sizes in dialog units are turned into
 * pixels from the font's metrics, the child widgets are placed, and exec() waits for the answer.
 * The masking and the centring are functions of their own that other windows can use. The caller's
 * value changes only when the dialog is accepted.
 */
#include "platform/vcl/PasswordDialog.h"

#include <QDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>

namespace vcl {

namespace {

// Shows "*" for every character of a password edit, whatever the style's own
// mask character is.
class StarMaskStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_LineEdit_PasswordCharacter) return '*';
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

}  // namespace

void SetStarMask(QLineEdit* edit) {
  auto* style = new StarMaskStyle;
  // setStyle() doesn't take ownership, so the edit is made the parent and deletes the style with
  // itself.
  style->setParent(edit);
  edit->setStyle(style);
  edit->setEchoMode(QLineEdit::Password);
}

void CentreOnScreen(QWidget* window) {
  QWidget* parent = window->parentWidget();
  // Without a parent the primary screen is used; if there is no screen at all, the window stays
  // where it is.
  if (QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen()) {
    QRect area = screen->availableGeometry();
    window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
  }
}

bool PasswordInputQuery(const QString& caption, const QString& prompt, QString& value, QWidget* parent) {
  QDialog dialog(parent);
  dialog.setWindowTitle(caption);
  QFontMetrics metrics(dialog.font());
  const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  double averageWidth = metrics.horizontalAdvance(letters) / 52.0;
  double height = metrics.height();
  // Adding 0.5 rounds to the nearest pixel: with an average width of 7, x(50) is 87.5 and becomes
  // 88.
  auto x = [&](int units) { return static_cast<int>(units * averageWidth / 4 + 0.5); };
  auto y = [&](int units) { return static_cast<int>(units * height / 8 + 0.5); };
  dialog.setFixedSize(x(180), y(63));

  // Plain text; the label is the edit's buddy, so an "&" of the prompt (a
  // file name) is doubled to be shown, not taken as an accelerator.
  auto* label = new QLabel(QString(prompt).replace(QLatin1Char('&'), QStringLiteral("&&")), &dialog);
  label->setTextFormat(Qt::PlainText);
  label->move(x(8), y(8));
  label->adjustSize();
  auto* edit = new QLineEdit(value, &dialog);
  SetStarMask(edit);
  edit->setMaxLength(255);
  edit->setGeometry(label->x(), y(19), x(164), edit->sizeHint().height());
  // Comes after setMaxLength(), which drops the selection when it has to shorten a value of more
  // than 255 characters.
  edit->selectAll();
  label->setBuddy(edit);
  auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
  // The buttons are centred as a pair: 38 units, 50 for OK, a gap of 4, 50 for Cancel and 38 again
  // make the 180 of the dialog.
  ok->setGeometry(x(38), y(41), x(50), y(14));
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), &dialog);
  cancel->setGeometry(x(92), y(41), x(50), y(14));
  QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);

  // Needs the final size, which setFixedSize() has already set.
  CentreOnScreen(&dialog);
  edit->setFocus();
  if (dialog.exec() != QDialog::Accepted) return false;
  value = edit->text();
  return true;
}

}  // namespace vcl
