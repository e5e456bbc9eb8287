// The filtering edit: classes, typing, every paste route, cutting, cleaning.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QTest>

#include "lib/controls/AEdit.h"

namespace {

struct Switches {
  bool chars, nums, special;
};

// One backspace (8) is in the sample: it passes as soon as one switch is on, but not with all
// three off. The blank, both quotes, the semicolon and the two non-ASCII characters pass in no
// row.
TEST(AEditTest, ClassesBySwitches) {
  // Each row: switches, then the characters that pass, from a fixed sample.
  const QString sample = QString("Az7-#~ \"';") + QChar(0xE4) + QChar(0x20AC) + QChar(8);
  struct Row {
    Switches s;
    QString passes;
  } rows[] = {
      {{true, true, true}, QString("Az7-#~") + QChar(8)},
      {{true, false, false}, QString("Az") + QChar(8)},
      {{false, true, false}, QString("7") + QChar(8)},
      {{false, false, true}, QString("-#~") + QChar(8)},
      {{true, true, false}, QString("Az7") + QChar(8)},
      {{false, false, false}, ""},
  };
  TAEdit edit;
  for (const Row& r : rows) {
    edit.SetAllowChars(r.s.chars);
    edit.SetAllowNums(r.s.nums);
    edit.SetAllowSpecial(r.s.special);
    EXPECT_EQ(edit.CheckText(sample), r.passes) << r.s.chars << r.s.nums << r.s.special;
  }
  // The last row left every class off; letters are allowed again so that only EditorEnabled can be
  // what rejects the 'A'.
  edit.SetAllowChars(true);
  edit.EditorEnabled = false;
  EXPECT_FALSE(edit.IsValidChar('A'));
}

// Keeps the edit shown and focused for key events, and empties the clipboard so that no text leaks
// in from an earlier test.
class AEditKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    edit_.show();
    edit_.activateWindow();
    edit_.setFocus();
    QApplication::clipboard()->clear();
  }
  // Pastes by Ctrl+V rather than by a method call, so the edit's own key handling is what gets
  // tested.
  void Paste(const QString& text) {
    QApplication::clipboard()->setText(text);
    QTest::keyClick(&edit_, Qt::Key_V, Qt::ControlModifier);
  }
  TAEdit edit_;
};

TEST_F(AEditKeys, TypingGoesThroughTheFilter) {
  edit_.SetAllowSpecial(false);
  QTest::keyClicks(&edit_, "A-7 x;\"");
  EXPECT_EQ(edit_.Text(), "A7x");
  edit_.selectAll();
  QTest::keyClicks(&edit_, "-");  // dropped, and the selection with it stays text
  EXPECT_EQ(edit_.Text(), "A7x");
  EXPECT_EQ(edit_.SelLength(), 0);
  // The cursor stands behind the last character after the dropped key, so Backspace takes the "x".
  QTest::keyClick(&edit_, Qt::Key_Backspace);
  EXPECT_EQ(edit_.Text(), "A7");
  // Copy and select-all are control keys, never filtered.
  QTest::keyClick(&edit_, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(&edit_, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), "A7");
  // Cutting is refused: the text stays and nothing reaches the clipboard.
  QApplication::clipboard()->setText("before");
  // Both cut shortcuts are tried; the marker text would be overwritten if either one copied the
  // selection.
  QTest::keyClick(&edit_, Qt::Key_X, Qt::ControlModifier);
  QTest::keyClick(&edit_, Qt::Key_Delete, Qt::ShiftModifier);
  EXPECT_EQ(edit_.Text(), "A7");
  EXPECT_EQ(QApplication::clipboard()->text(), "before");
}

TEST_F(AEditKeys, PasteCases) {
  edit_.SetAllowSpecial(false);
  edit_.SetText("XY");
  edit_.setCursorPosition(0);
  // The "-" is dropped and "AB12" goes in before "XY".
  Paste("AB-12");
  EXPECT_EQ(edit_.Text(), "AB12XY");
  EXPECT_EQ(edit_.cursorPosition(), 5);
  EXPECT_FALSE(edit_.hasSelectedText());

  // A paste that is too long is refused whole, not shortened to the two characters that would fit.
  // Replaced text counts as free room, so the second paste lands exactly on 10.
  edit_.SetMaxLength(10);
  edit_.SetText("ABCDEFGH");
  edit_.setCursorPosition(8);
  Paste("123");
  EXPECT_EQ(edit_.Text(), "ABCDEFGH");  // 8 + 3 > 10
  edit_.setSelection(0, 1);
  Paste("123");
  EXPECT_EQ(edit_.Text(), "123BCDEFGH");  // 8 + 3 - 1 fits

  // The pastes below still go in with 0 set, so 0 means no limit.
  edit_.SetMaxLength(0);
  edit_.SetText("AB");
  edit_.setCursorPosition(1);
  QApplication::clipboard()->setText("  ");
  QTest::keyClick(&edit_, Qt::Key_Insert, Qt::ShiftModifier);
  EXPECT_EQ(edit_.Text(), "AB");  // a blank never enters
  QApplication::clipboard()->setText("c d");
  QTest::keyClick(&edit_, Qt::Key_Insert, Qt::ShiftModifier);
  EXPECT_EQ(edit_.Text(), "AcdB");

  // The context menu's Paste and Cut take our routes too.
  QApplication::clipboard()->setText("e f");
  edit_.selectAll();
  // Sending the event has to return with the menu still open, since the menu is then looked up
  // among the visible top-level widgets.
  QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(3, 3), edit_.mapToGlobal(QPoint(3, 3)));
  QApplication::sendEvent(&edit_, &menuEvent);
  QMenu* menu = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* m = qobject_cast<QMenu*>(w); m && m->isVisible()) menu = m;
  ASSERT_NE(menu, nullptr);
  // The actions are recognised by the shortcut at the end of their text. Paste replaces the
  // selected "AcdB" with "ef", while the clipboard keeping its raw "e f" shows that Cut copied
  // nothing.
  for (QAction* a : menu->actions())
    if (a->text().endsWith("Ctrl+X") || a->text().endsWith("Ctrl+V")) a->trigger();
  menu->close();
  EXPECT_EQ(edit_.Text(), "ef");
  EXPECT_EQ(QApplication::clipboard()->text(), "e f");

  edit_.SetReadOnly(true);
  Paste("Z");
  EXPECT_EQ(edit_.Text(), "ef");
}

TEST_F(AEditKeys, DropsAndMiddleClicksAreCleaned) {
  edit_.SetAllowNums(false);
  edit_.SetText("ab");
  QMimeData mime;
  mime.setText("x 1-y");
  // The drag has to enter before it can drop. Two pixels from the right edge lies beyond the text,
  // so the cleaned "x-y" is appended to "ab".
  QDragEnterEvent enter(QPoint(edit_.width() - 2, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&edit_, &enter);
  QDropEvent drop(QPointF(edit_.width() - 2, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&edit_, &drop);
  EXPECT_EQ(edit_.Text(), "abx-y");
  if (QApplication::clipboard()->supportsSelection())
    QApplication::clipboard()->setText("9 z", QClipboard::Selection);
  // Where the platform has a selection clipboard, "9 z" is cleaned to "z" and added; elsewhere the
  // text stays as it was, so both results are accepted.
  QTest::mouseClick(&edit_, Qt::MiddleButton, {}, QPoint(edit_.width() - 2, 5));
  EXPECT_TRUE(edit_.Text() == "abx-y" || edit_.Text() == "abx-yz") << edit_.Text().toStdString();
}

TEST_F(AEditKeys, SwitchesAndLeavingCleanTheText) {
  edit_.SetText("a1 b2-");  // set by the program, unfiltered
  // Changing a switch cleans the text already there: the digits go, and so does the blank that
  // SetText let in.
  edit_.SetAllowNums(false);
  EXPECT_EQ(edit_.Text(), "ab-");
  edit_.SetText("c d;");
  // Sent directly, so no other widget has to take the focus.
  QFocusEvent out(QEvent::FocusOut);
  QApplication::sendEvent(&edit_, &out);
  EXPECT_EQ(edit_.Text(), "cd");
}

// The text is 2097152 copies of "a- 7;", of which "a7" passes, so about four million characters
// remain after filtering. Some must arrive, but at most 32767, and filtering the result again must
// change nothing.
TEST_F(AEditKeys, TenMegabytesPastedEndCleaned) {
  edit_.SetAllowSpecial(false);
  QString big;
  big.reserve(10 << 20);
  while (big.size() < (10 << 20)) big += "a- 7;";
  Paste(big);
  EXPECT_GT(edit_.Text().size(), 0);
  EXPECT_LE(edit_.Text().size(), 32767);
  EXPECT_EQ(edit_.CheckText(edit_.Text()), edit_.Text());
}

TEST_F(AEditKeys, PasswordCharAndFocusOnHover) {
  edit_.SetPasswordChar('*');
  edit_.SetText("abc");
  EXPECT_EQ(edit_.displayText(), "***");
  // A null character switches the masking off.
  edit_.SetPasswordChar(QChar());
  EXPECT_EQ(edit_.displayText(), "abc");

  QWidget other;
  other.setFocusPolicy(Qt::StrongFocus);
  other.show();
  other.setFocus();
  int entered = 0, left = 0;
  // The handlers count events, not changes of state: two enters in a row give 2, although
  // MouseOnControl was already true.
  edit_.OnMouseEnter = [&](TObject*) { ++entered; };
  edit_.OnMouseExit = [&](TObject*) { ++left; };
  QEnterEvent enter{QPointF(2, 2), QPointF(2, 2), QPointF(2, 2)};
  QApplication::sendEvent(&edit_, &enter);
  EXPECT_TRUE(edit_.MouseOnControl());
  QApplication::sendEvent(&edit_, &enter);  // already marked: still an event
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&edit_, &leave);
  EXPECT_FALSE(edit_.MouseOnControl());
  EXPECT_EQ(entered, 2);
  EXPECT_EQ(left, 1);
}

}  // namespace
