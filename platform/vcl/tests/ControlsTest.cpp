/*
 * Checks the event handlers and helper functions of the controls by sending synthetic key, mouse
 * and wheel events to widgets that are never shown. The events are delivered synchronously, so
 * each test can compare its log or counter straight after sending. Exceptions thrown by handlers
 * are expected in the log of a ScriptedUserHook instead of reaching the test. The text-cutting
 * test measures with the same font it passes in, so its limits don't depend on fixed pixel widths.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLineEdit>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QWheelEvent>
#include <memory>
#include <stdexcept>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/ScriptedUserHook.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Forms.h"

using namespace vcl;

namespace {

// A panel whose typed characters a test can see reaching the widget.
class KeyPanel : public TPanel {
 public:
  QString reached;

 protected:
  // Collects what is still delivered after OnKeyDown and OnKeyPress have had their say; a key that
  // either of them zeroes must not show up here.
  void keyPressEvent(QKeyEvent* e) override { reached += e->text(); }
};

// pos is in w's own coordinates. The vertical part of angle is the wheel's delta, where 120 is one
// notch of a common mouse wheel and a positive value turns away from the user.
void SendWheel(QWidget* w, QPoint pos, QPoint angle) {
  QWheelEvent e(QPointF(pos), QPointF(w->mapToGlobal(pos)), QPoint(), angle, Qt::NoButton, Qt::NoModifier,
                Qt::NoScrollPhase, false);
  QApplication::sendEvent(w, &e);
}

}  // namespace

TEST(ControlsTest, ShiftStateFromModifiersAndButtons) {
  EXPECT_EQ(ShiftStateOf(Qt::ShiftModifier | Qt::ControlModifier), ssShift | ssCtrl);
  EXPECT_EQ(ShiftStateOf(Qt::AltModifier, Qt::LeftButton | Qt::MiddleButton), ssAlt | ssLeft | ssMiddle);
  EXPECT_EQ(ShiftStateOf(Qt::NoModifier, Qt::RightButton), unsigned(ssRight));
}

// The two handlers stop different letters: "a" is dropped by its key code on the way down, "b" by
// its character, and "c" passes both.
TEST(ControlsTest, ZeroedKeyOrCharacterIsKeptFromTheControl) {
  KeyPanel panel;
  panel.OnKeyDown = [](TObject*, int& key, TShiftState) {
    if (key == Qt::Key_A) key = 0;
  };
  panel.OnKeyPress = [](TObject*, QChar& c) {
    if (c == 'b') c = QChar();
  };
  QTest::keyClicks(&panel, "abc");
  EXPECT_EQ(panel.reached, "c");
}

TEST(ControlsTest, DeleteFiresKeyEventsButTypesNoCharacter) {
  TPanel panel;
  QStringList log;
  panel.OnKeyDown = [&](TObject*, int& key, TShiftState) { log << QString("down %1").arg(key); };
  panel.OnKeyPress = [&](TObject*, QChar& c) { log << QString("press %1").arg(c.unicode()); };
  panel.OnKeyUp = [&](TObject*, int& key, TShiftState) { log << QString("up %1").arg(key); };
  QTest::keyClick(&panel, Qt::Key_Delete);
  QTest::keyClick(&panel, Qt::Key_Return);
  // The whole log is compared, so the order counts too: down, press, up. Return types character
  // 13, the carriage return, while Delete has no press entry between its down and up.
  EXPECT_EQ(log, QStringList({QString("down %1").arg(Qt::Key_Delete), QString("up %1").arg(Qt::Key_Delete),
                              QString("down %1").arg(Qt::Key_Return), "press 13",
                              QString("up %1").arg(Qt::Key_Return)}));
}

TEST(ControlsTest, RaisingHandlerReachesTheErrorBoxAndTheNextEventStillFires) {
  rtl::ScriptedUserHook hook;
  KeyPanel panel;
  int downs = 0;
  panel.OnKeyDown = [&](TObject*, int&, TShiftState) {
    // Only the first key throws, so "x" is lost and "y" must still arrive.
    if (++downs == 1) throw Exception("key handler failed");
  };
  panel.OnMouseWheel = [](TObject*, TShiftState, int, TPoint, bool&) { throw Exception("wheel handler failed"); };
  QTest::keyClicks(&panel, "xy");
  SendWheel(&panel, {5, 5}, {0, 120});
  EXPECT_EQ(downs, 2);
  EXPECT_EQ(panel.reached, "y");  // the failed press was not passed on
  // One entry for the key and one for the wheel: each exception is reported once, in the order of
  // the events.
  ASSERT_EQ(hook.Log.size(), 2u);
  EXPECT_EQ(hook.Log[0], "exception: key handler failed");
  EXPECT_EQ(hook.Log[1], "exception: wheel handler failed");
}

TEST(ControlsTest, WheelGoesUpOrDownUnlessHandledAndZeroGoesNowhere) {
  TPanel panel;
  QStringList log;
  bool handle = false;
  panel.OnMouseWheel = [&](TObject*, TShiftState, int delta, TPoint p, bool& handled) {
    log << QString("wheel %1 at %2,%3").arg(delta).arg(p.X).arg(p.Y);
    // The handler reads `handle` by reference, so setting it to true further down changes the
    // answer for the last event alone.
    handled = handle;
  };
  panel.OnMouseWheelUp = [&](TObject*, TShiftState, TPoint, bool&) { log << "up"; };
  panel.OnMouseWheelDown = [&](TObject*, TShiftState, TPoint, bool&) { log << "down"; };
  SendWheel(&panel, {3, 4}, {0, 120});
  SendWheel(&panel, {3, 4}, {0, -240});
  SendWheel(&panel, {3, 4}, {0, 0});
  handle = true;
  SendWheel(&panel, {3, 4}, {0, 120});
  // 120 is followed by "up" and -240 by a single "down", although it is two notches. The delta of
  // 0 and the last, handled event leave just their "wheel" entry.
  EXPECT_EQ(log, QStringList({"wheel 120 at 3,4", "up", "wheel -240 at 3,4", "down", "wheel 0 at 3,4",
                              "wheel 120 at 3,4"}));
}

TEST(ControlsTest, ChildEventsAreNotThePanelsOwn) {
  TPanel panel;
  auto* edit = new QLineEdit(&panel);
  edit->setGeometry(10, 10, 80, 20);
  int mouse = 0;
  panel.OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int, int) { ++mouse; };
  QTest::mouseClick(edit, Qt::LeftButton);
  // The edit covers x 10 to 89 and y 10 to 29, so (150, 35) hits the panel itself. If the click on
  // the edit counted as well, the result would be 2.
  QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(150, 35));
  EXPECT_EQ(mouse, 1);
}

TEST(ControlsTest, HelpContextIsTheFirstNonZeroUpTheParents) {
  QWidget top;
  auto* middle = new QWidget(&top);
  auto* leaf = new QWidget(middle);
  // The values are set from the outermost widget inwards, so each step shows a nearer one hiding
  // those above it: 0, then 7, 12 and 3.
  EXPECT_EQ(FindHelpContext(leaf), 0);
  SetHelpContext(&top, 7);
  EXPECT_EQ(FindHelpContext(leaf), 7);
  SetHelpContext(middle, 12);
  EXPECT_EQ(FindHelpContext(leaf), 12);
  SetHelpContext(leaf, 3);
  EXPECT_EQ(FindHelpContext(leaf), 3);
  // Setting the leaf's value leaves its parent's alone.
  EXPECT_EQ(HelpContext(middle), 12);
}

TEST(ControlsTest, EveryStyleButTheClassicOneCountsAsAVisualStyle) {
  QWidget w;
  std::unique_ptr<QStyle> classic(QStyleFactory::create("Windows"));
  std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
  ASSERT_TRUE(classic && fusion);
  w.setStyle(classic.get());
  EXPECT_FALSE(VisualStyleActive(&w));
  w.setStyle(fusion.get());
  EXPECT_TRUE(VisualStyleActive(&w));
  // The widget doesn't own its style, and both styles are destroyed before w, which was declared
  // first; without this line w would be left with a deleted style.
  w.setStyle(nullptr);
}

TEST(ControlsTest, ElideTextCutsAtTheEndInThePathOrAfterAWord) {
  QFont font;
  font.setPixelSize(14);
  const QFontMetrics fm(font);
  const QString path = "/media/stick/music/a rather long folder name/another folder/song.mp3";
  // Half of the path's own width, so the path has to be cut in every mode that cuts, whatever font
  // is installed.
  const int width = fm.horizontalAdvance(path) / 2;
  const QString ellipsis(QChar(0x2026));
  // epNone gives the text back whole even though it is twice as wide as allowed.
  EXPECT_EQ(ElideText(font, path, width, epNone), path);
  EXPECT_EQ(ElideText(font, "short", width, epEndEllipsis), "short");
  struct Case {
    TEllipsisPosition mode;
    const char* starts;
    // An empty string here means that the result has to end with the ellipsis itself.
    const char* ends;
  } cases[] = {
      {epEndEllipsis, "/media/stick", ""},
      {epPathEllipsis, "/media/stick", "/song.mp3"},
      {epWordEllipsis, "/media/stick/music/a", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const QString cut = ElideText(font, path, width, c.mode);
    EXPECT_LE(fm.horizontalAdvance(cut), width);
    EXPECT_TRUE(cut.startsWith(c.starts)) << cut.toStdString();
    EXPECT_TRUE(cut.endsWith(QString(c.ends).isEmpty() ? ellipsis : QString(c.ends))) << cut.toStdString();
    EXPECT_TRUE(cut.contains(ellipsis));
  }
  // The word cut ends after a whole word.
  const QString words = ElideText(font, path, width, epWordEllipsis);
  // chopped(1) takes off the ellipsis, and the path must go on with a space at that point:
  // "/media/stick/music/a rather" would pass, "/media/stick/music/a rath" would not, because an
  // "e" follows.
  EXPECT_TRUE(path.startsWith(words.chopped(1) + " ")) << words.toStdString();
  // A path whose file name alone is too wide keeps the name's end.
  EXPECT_TRUE(ElideText(font, "/a/" + QString(200, 'n') + ".mp3", 100, epPathEllipsis).endsWith("n.mp3"));
  // 100,000 characters cut quickly and within the width.
  const QString huge = ElideText(font, QString(100000, 'x') + "/tail", 200, epPathEllipsis);
  // The part after the last slash survives whole, so the cut is made among the x characters before
  // it.
  EXPECT_TRUE(huge.endsWith("/tail"));
  EXPECT_LE(fm.horizontalAdvance(huge), 200);
}
