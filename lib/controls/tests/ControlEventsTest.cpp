// The keyboard and mouse events of the controls that carry them, sent as a
// user would (QTest), one table for every control.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QTest>
#include <QWheelEvent>
#include <functional>
#include <memory>

#include "lib/controls/ADBGrid.h"
#include "lib/controls/ALabel.h"
#include "lib/controls/ALinkLabel.h"
#include "lib/controls/APnl.h"
#include "lib/controls/tests/ControlsTestUtil.h"

using vcl::TControl;
using vcl::TShiftState;

namespace {

// One row of the table. A control that takes its mouse events itself can leave out the last field,
// which then returns the widget unchanged.
struct Subject {
  const char* name;
  std::function<QWidget*()> make;  // the widget is also a TControl
  // Where mouse events arrive (the viewport of a scroll area).
  std::function<QWidget*(QWidget*)> mouseTarget = [](QWidget* w) { return w; };
};

// Sets a handler for each event under test, and each handler adds one entry to the same list. The
// list therefore keeps the order across the kinds of event, not just their number.
void Record(TControl& c, QStringList& log) {
  c.OnKeyDown = [&log](TObject*, int& key, TShiftState s) { log << QString("down %1 %2").arg(key).arg(s); };
  c.OnKeyPress = [&log](TObject*, QChar& k) { log << QString("press ") + k; };
  c.OnKeyUp = [&log](TObject*, int& key, TShiftState s) { log << QString("up %1 %2").arg(key).arg(s); };
  // The entry holds the button, the shift state and then the position, the two enums as plain
  // numbers.
  c.OnMouseDown = [&log](TObject*, vcl::TMouseButton b, TShiftState s, int x, int y) {
    log << QString("mdown %1 %2 %3,%4").arg(b).arg(s).arg(x).arg(y);
  };
  c.OnMouseUp = [&log](TObject*, vcl::TMouseButton b, TShiftState s, int x, int y) {
    log << QString("mup %1 %2 %3,%4").arg(b).arg(s).arg(x).arg(y);
  };
  c.OnMouseMove = [&log](TObject*, TShiftState s, int x, int y) { log << QString("move %1 %2,%3").arg(s).arg(x).arg(y); };
  c.OnDblClick = [&log](TObject*) { log << "dblclick"; };
  // The wheel entry keeps the distance alone. The event for a turn downwards is logged separately,
  // which shows that it follows the general one.
  c.OnMouseWheel = [&log](TObject*, TShiftState, int d, vcl::TPoint, bool&) { log << QString("wheel %1").arg(d); };
  c.OnMouseWheelDown = [&log](TObject*, TShiftState, vcl::TPoint, bool&) { log << "wheeldown"; };
}

}  // namespace

TEST(ControlEventsTest, EveryControlFiresTheSameEventsInOrder) {
  const Subject subjects[] = {
      {"TADBGrid", [] { return new TADBGrid; },
       [](QWidget* w) { return static_cast<TADBGrid*>(w)->viewport(); }},
      {"TAPnl", [] { return new TAPnl; }},
      {"TALabel",
       [] {
         auto* l = new TALabel;
         // Automatic sizing goes off first, so that the label keeps the size given next.
         l->SetAutoSize(false);
         l->resize(100, 40);
         return l;
       }},
      {"TALinkLabel",
       [] {
         auto* l = new TALinkLabel;
         l->SetCaption("a link label with room");
         l->LinkType = ltNone;
         return l;
       }},
  };
  for (const Subject& s : subjects) {
    SCOPED_TRACE(s.name);
    std::unique_ptr<QWidget> w(s.make());
    // Makes the control at least 120 by 60, so that the point 6,7 used below lies inside it.
    w->resize(std::max(w->width(), 120), std::max(w->height(), 60));
    QStringList log;
    // The table hands out plain QWidgets, so the TControl part is found at run time. A new subject
    // has to be both.
    Record(*dynamic_cast<TControl*>(w.get()), log);
    QWidget* target = s.mouseTarget(w.get());
    // Mouse events are sent in the coordinates of the target, but the control reports them in its
    // own. For the grid the two differ by the place of the viewport, for the others they are
    // equal.
    const QPoint at = target->mapTo(w.get(), QPoint(6, 7));
    QTest::keyClick(w.get(), Qt::Key_Q);
    QTest::keyClick(w.get(), Qt::Key_Delete);
    QTest::mousePress(target, Qt::LeftButton, Qt::ControlModifier, QPoint(6, 7));
    QTest::mouseRelease(target, Qt::LeftButton, Qt::ControlModifier, QPoint(6, 7));
    // QTest sends the double click's second press alone.
    QTest::mouseDClick(target, Qt::LeftButton, {}, QPoint(6, 7));
    // An angle of -120 is one notch of an ordinary wheel, turned towards the user.
    QWheelEvent wheel(QPointF(6, 7), QPointF(target->mapToGlobal(QPoint(6, 7))), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &wheel);
    const QString p = QString("%1,%2").arg(at.x()).arg(at.y());
    // Delete gives no press entry, as it makes no character. The release carries ssCtrl without
    // ssLeft, since the button is already up by then. The double click comes before its own press,
    // which is marked with ssDouble.
    const QStringList expected = {
        QString("down %1 0").arg(Qt::Key_Q), "press q", QString("up %1 0").arg(Qt::Key_Q),
        QString("down %1 0").arg(Qt::Key_Delete), QString("up %1 0").arg(Qt::Key_Delete),
        QString("mdown 0 %1 ").arg(vcl::ssCtrl | vcl::ssLeft) + p, QString("mup 0 %1 ").arg(vcl::ssCtrl) + p,
        "dblclick", QString("mdown 0 %1 ").arg(vcl::ssLeft | vcl::ssDouble) + p,
        "wheel -120", "wheeldown"};
    // Joined into one text, so that a failure shows both sequences in full.
    EXPECT_EQ(log.join(" | ").toStdString(), expected.join(" | ").toStdString());
  }
}
