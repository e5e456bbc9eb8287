// The spin buttons: layout, arrows, keyboard and the held repeat.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include "lib/controls/ASpin.h"
#include "platform/vcl/BitmapResources.h"

namespace {

TEST(ASpinTest, LayoutByOrientation) {
  TASpinBtns pair;
  EXPECT_EQ(pair.size(), QSize(15, 30));
  pair.SetOrientation(oHorizontal);
  pair.SetDirection(adLeftRight);
  pair.resize(59, 25);
  pair.show();
  // Lets the pending resize and layout events run before the geometry is read.
  QApplication::processEvents();
  EXPECT_EQ(pair.DownButton()->geometry(), QRect(0, 0, 29, 25));
  // Of 59 pixels the first button gets 29 and the second 30: the odd pixel goes to the second one.
  // The vertical case below splits 41 into 20 and 21 in the same way.
  EXPECT_EQ(pair.UpButton()->geometry(), QRect(29, 0, 30, 25));
  EXPECT_EQ(pair.DownButton()->Direction(), adLeft);
  EXPECT_EQ(pair.UpButton()->Direction(), adRight);
  pair.SetOrientation(oVertical);
  pair.SetDirection(adUpDown);
  pair.resize(20, 41);
  QApplication::processEvents();
  EXPECT_EQ(pair.UpButton()->geometry(), QRect(0, 0, 20, 20));
  EXPECT_EQ(pair.DownButton()->geometry(), QRect(0, 20, 20, 21));
  EXPECT_EQ(pair.DownButton()->Direction(), adDown);
  pair.resize(5, 5);  // the minimum holds
  QApplication::processEvents();
  EXPECT_EQ(pair.size(), QSize(15, 30));
}

TEST(ASpinTest, ArrowGlyphsComeFromTheSharedLoader) {
  // Called first, so that the lookups below do not depend on what ran before this test.
  RegisterSpinArrows();
  EXPECT_EQ(vcl::LoadBitmapResource("ASPINUP").size(), QSize(11, 7));
  EXPECT_EQ(vcl::LoadBitmapResource("ASPINDOWN").size(), QSize(11, 7));
  EXPECT_EQ(vcl::LoadBitmapResource("ASPINLEFT").size(), QSize(7, 11));
  EXPECT_EQ(vcl::LoadBitmapResource("ASPINRIGHT").size(), QSize(7, 11));
  const QImage up = vcl::LoadBitmapResource("ASPINUP"), down = vcl::LoadBitmapResource("ASPINDOWN");
  // The down arrow is the up arrow flipped top to bottom.
  EXPECT_EQ(up.mirrored(false, true), down);
  // The key (lower-left pixel) is not ink, and the tip is.
  EXPECT_NE(up.pixel(0, 6), up.pixel(5, 1));
  TASpinBtn b;
  b.SetDirection(adUp);
  EXPECT_EQ(b.Glyph().size(), QSize(11, 7));
  b.SetDirection(adRight);
  EXPECT_EQ(b.Glyph().size(), QSize(7, 11));
  // The glyph is only 7 pixels wide here, but the button keeps its minimum width.
  EXPECT_GE(b.width(), 15);
  EXPECT_TRUE(b.Timed());
}

TEST(ASpinTest, KeysClickTheButtonsAndThePairsStateWins) {
  TASpinBtns pair;
  int up = 0, down = 0;
  pair.OnUpClick = [&](TObject*) { ++up; };
  pair.OnDownClick = [&](TObject*) { ++down; };
  QTest::keyClick(&pair, Qt::Key_Up);
  QTest::keyClick(&pair, Qt::Key_Space);  // the up button is the focused one
  QTest::keyClick(&pair, Qt::Key_Down);
  // The Up key and Space count as one up click each, and the Down key as the single down click.
  EXPECT_EQ(up, 2);
  EXPECT_EQ(down, 1);
  pair.SetEnabledUp(false);
  QTest::keyClick(&pair, Qt::Key_Up);
  EXPECT_EQ(up, 2);
  pair.setEnabled(false);
  pair.setEnabled(true);
  // Enabling the pair itself enables both buttons, so the earlier SetEnabledUp(false) is lost.
  EXPECT_TRUE(pair.EnabledUp());
  // A parent disabled and enabled again (a busy window) leaves the
  // buttons as they were.
  QWidget parent;
  pair.setParent(&parent);
  pair.SetEnabledUp(false);
  parent.setEnabled(false);
  EXPECT_FALSE(pair.EnabledDown());
  parent.setEnabled(true);
  // Here the parent was switched and not the pair, so the up button's own setting survives.
  EXPECT_FALSE(pair.EnabledUp());
  EXPECT_TRUE(pair.EnabledDown());
  pair.setEnabled(false);
  pair.setEnabled(true);
  EXPECT_TRUE(pair.EnabledUp());
  // The pair must leave its parent before the end of the test. The parent is declared later and so
  // destroyed first, and it would delete its child, which lives on the stack.
  pair.setParent(nullptr);
  pair.SetUseTimer(false);
  EXPECT_FALSE(pair.UseTimer());
  pair.SetUseTimer(true);
  EXPECT_TRUE(pair.UseTimer());
}

TEST(ASpinTest, AHeldButtonRepeatsAfterOneSecond) {
  TASpinBtns pair;
  int up = 0, mouseDowns = 0;
  pair.OnUpClick = [&](TObject*) { ++up; };
  pair.OnUpMouseDown = [&](TObject*) { ++mouseDowns; };
  pair.show();
  QWidget* b = pair.UpButton();
  // Sends one mouse event straight to the up button, so that press and release can be sent apart
  // and the button counts as held in between.
  auto send = [&](QEvent::Type type, Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(5, 5), b->mapToGlobal(QPointF(5, 5)), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(b, &e);
  };
  send(QEvent::MouseButtonPress, Qt::LeftButton);
  EXPECT_EQ(mouseDowns, 1);
  QTest::qWait(500);
  // The press alone gives no click: half a second is still within the first delay.
  EXPECT_EQ(up, 0);
  // The button has not been released yet, so these three clicks can only come from the repeat.
  ASSERT_TRUE(QTest::qWaitFor([&] { return up >= 3; }, 2000));
  send(QEvent::MouseButtonRelease, Qt::NoButton);
  const int released = up;
  // Long enough for a repeat that went on after the release to show.
  QTest::qWait(60);
  EXPECT_EQ(up, released);
}

}  // namespace
