/*
 * Answers Qt's requests for accessible interfaces to the painted speed buttons, LEDs and labels.
 * InstallAccessibility registers Factory, which picks an interface by the widget's dynamic type
 * and leaves other objects to Qt. The interfaces store no state of their own: each query reads the
 * widget afresh, so names and states follow the control without notifications here. The Press
 * action ends in ClickWidget, which sends a real mouse press and release, so the control's own
 * mouse handlers decide what a click does.
 */
#include "lib/controls/AAccessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QMouseEvent>
#include <QPointer>

#include "lib/controls/ABtn.h"
#include "lib/controls/ALabel.h"
#include "lib/controls/ALed.h"
#include "lib/controls/ALinkLabel.h"
#include "lib/controls/ASpin.h"

namespace controls {
namespace {

using vcl::WithoutAccelChars;

// A left click in the middle of the widget, through the application's
// event dispatch (so handlers run inside the guard).
void ClickWidget(QPointer<QWidget> w) {
  // The centre lies within the widget, so a handler that tests the release position takes it as a
  // click: a 20 by 20 button is hit at (10, 10).
  const QPointF at = QRectF(w->rect()).center();
  const QPointF global = w->mapToGlobal(at);
  QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  // The press handler may have deleted the widget. The QPointer is null then, and the release must
  // not be sent.
  if (!w) return;
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &release);
}

// A widget interface whose Press action clicks the widget.
class PressableAccessible : public QAccessibleWidget {
 public:
  PressableAccessible(QWidget* w, QAccessible::Role role) : QAccessibleWidget(w, role) {}

  QStringList actionNames() const override {
    QStringList names = QAccessibleWidget::actionNames();
    // Press goes first in the list. A disabled widget does not offer it, and doAction tests again
    // because the state can change between the two calls.
    if (widget()->isEnabled()) names.prepend(pressAction());
    return names;
  }
  void doAction(const QString& name) override {
    if (name != pressAction()) return QAccessibleWidget::doAction(name);
    QWidget* w = widget();
    if (w && w->isEnabled()) ClickWidget(w);
  }
};

class SpeedBtnAccessible : public PressableAccessible {
 public:
  explicit SpeedBtnAccessible(TASpeedBtn* b) : PressableAccessible(b, QAccessible::Button) {}

  QString text(QAccessible::Text t) const override {
    if (t != QAccessible::Name) return QAccessibleWidget::text(t);
    const auto* b = static_cast<TASpeedBtn*>(widget());
    if (!b->accessibleName().isEmpty()) return b->accessibleName();
    if (!b->toolTip().isEmpty()) return b->toolTip();
    // Reached only without an accessible name and a hint. The direction's value indexes the table,
    // so the two must keep the same order.
    if (const auto* spin = dynamic_cast<const TASpinBtn*>(b)) {
      static const char* const kDirections[] = {"Left", "Up", "Right", "Down"};
      return QString::fromLatin1(kDirections[spin->Direction()]);
    }
    return WithoutAccelChars(QString::fromUtf8(ABtnCaptions[b->Kind()]));
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    const auto* b = static_cast<TASpeedBtn*>(widget());
    // Group 0 means a plain push button: TASpeedBtn::SetDown never leaves such a button down, so
    // it has nothing to check.
    if (b->GroupIndex() != 0) {
      s.checkable = true;
      s.checked = b->Down();
    }
    s.pressed = b->State() == bsDown;
    return s;
  }
};

class LedAccessible : public QAccessibleWidget {
 public:
  explicit LedAccessible(TALed* led) : QAccessibleWidget(led, QAccessible::Indicator) {}

  QString text(QAccessible::Text t) const override {
    const auto* led = static_cast<TALed*>(widget());
    if (t == QAccessible::Name) return led->accessibleName().isEmpty() ? QStringLiteral("LED") : led->accessibleName();
    if (t == QAccessible::Value) return led->LEDOn() ? QStringLiteral("On") : QStringLiteral("Off");
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    const auto* led = static_cast<TALed*>(widget());
    s.checkable = true;
    s.checked = led->LEDOn();
    if (!led->Enabled()) s.disabled = true;
    return s;
  }
};

// Labels of both kinds: the caption as name or, when named, description.
template <class Label, class Base>
class LabelAccessible : public Base {
 public:
  LabelAccessible(Label* l, QAccessible::Role role) : Base(l, role) {}

  QString text(QAccessible::Text t) const override {
    const auto* l = static_cast<Label*>(this->widget());
    // A caption without accelerators (a message, a file name) is read as
    // it stands: its "&" is a character, not a marker.
    const QString caption = l->ShowAccelChar() ? WithoutAccelChars(l->Caption()) : l->Caption();
    if (t == QAccessible::Name) return l->accessibleName().isEmpty() ? caption : l->accessibleName();
    if (t == QAccessible::Description) {
      if (!l->accessibleDescription().isEmpty()) return l->accessibleDescription();
      // Without an accessible name the caption already serves as the name, and giving it here too
      // would have it read twice.
      return l->accessibleName().isEmpty() ? QString() : caption;
    }
    return Base::text(t);
  }
  QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation match) const override {
    auto result = Base::relations(match);
    const auto* l = static_cast<Label*>(this->widget());
    // A label that names itself as its FocusControl yields no relation, and neither does a target
    // without an interface.
    if ((match & QAccessible::Labelled) && l->FocusControl() && l->FocusControl() != l)
      if (QAccessibleInterface* target = QAccessible::queryAccessibleInterface(l->FocusControl()))
        result.append({target, QAccessible::Labelled});
    return result;
  }
};

// The isWidgetType test is what makes the static cast valid. A null result lets Qt go on to its
// other sources of interfaces.
QAccessibleInterface* Factory(const QString&, QObject* object) {
  if (!object || !object->isWidgetType()) return nullptr;
  auto* w = static_cast<QWidget*>(object);
  if (auto* b = dynamic_cast<TASpeedBtn*>(w)) return new SpeedBtnAccessible(b);
  if (auto* led = dynamic_cast<TALed*>(w)) return new LedAccessible(led);
  if (auto* l = dynamic_cast<TALabel*>(w))
    return new LabelAccessible<TALabel, QAccessibleWidget>(l, QAccessible::StaticText);
  if (auto* l = dynamic_cast<TALinkLabel*>(w))
    return new LabelAccessible<TALinkLabel, PressableAccessible>(l, QAccessible::Link);
  return nullptr;
}

}  // namespace

void InstallAccessibility() {
  // Each TASpeedBtn constructor calls this, so the local static limits the registration to the
  // first call.
  static const bool installed = [] {
    QAccessible::installFactory(&Factory);
    return true;
  }();
  (void)installed;
}

}  // namespace controls
