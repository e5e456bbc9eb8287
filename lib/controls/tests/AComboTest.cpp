/*
 * Drives a TACombo with synthetic keys, setters and direct painting, then checks its text, item
 * index and events. The tests on typed text and silent changes share a combo that refuses new text
 * and counts its change events, while the others build their own with another style or other
 * items. Keys go to the line edit where the combo can be typed in, and to the combo itself in the
 * drop-down-list style. Time comes from a replaced tick function, so nothing waits.
 */
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QTest>

#include "lib/controls/ACombo.h"
#include "lib/util/AVCLFix64.h"
#include "platform/rtl/ScriptedUserHook.h"

namespace {

// The handler captures this, so an instance has to stay where it was built.
struct Rotation {
  TACombo combo;
  int changes = 0;
  Rotation() {
    for (const char* s : {"Rot 0 cw", "Rot 90 cw", "Rot 180 cw", "Rot 270 cw"}) combo.Items().Add(s);
    combo.AllowNew = false;
    combo.OnChange = [this](TObject*) { ++changes; };
    combo.show();
  }
  QLineEdit* Edit() { return combo.lineEdit(); }
};

}  // namespace

TEST(AComboTest, TypingIsLimitedToItemPrefixes) {
  Rotation r;
  QTest::keyClick(r.Edit(), 'X');  // no item starts with X
  EXPECT_EQ(r.combo.Text(), "");
  EXPECT_EQ(r.changes, 0);

  // All four items start with "R" and the first one wins; the completed rest is selected, so the
  // next key replaces it.
  QTest::keyClick(r.Edit(), 'R');
  EXPECT_EQ(r.combo.Text(), "Rot 0 cw");
  EXPECT_EQ(r.Edit()->selectedText(), "ot 0 cw");
  EXPECT_EQ(r.combo.ItemIndex(), 0);
  EXPECT_EQ(r.changes, 1);

  // "Rot " still fits item 0; "Rot 2" fits only item 3.
  QTest::keyClicks(r.Edit(), "ot 2");
  EXPECT_EQ(r.combo.Text(), "Rot 270 cw");
  EXPECT_EQ(r.combo.ItemIndex(), 3);
  // The key would replace the selected "70 cw" and give "Rot 2q", which starts no item.
  QTest::keyClick(r.Edit(), 'q');  // would leave the prefixes
  EXPECT_EQ(r.combo.Text(), "Rot 270 cw");

  // Deleting the selection alone would leave "Rot 2" and complete to the same item again, so one
  // typed character goes too.
  QTest::keyClick(r.Edit(), Qt::Key_Backspace);  // selected "70 cw": back to "Rot "
  EXPECT_EQ(r.combo.ItemIndex(), 0);
  EXPECT_EQ(r.combo.Text(), "Rot 0 cw");
}

TEST(AComboTest, SettingIndexOrTextIsSilent) {
  Rotation r;
  r.combo.SetItemIndex(2);
  EXPECT_EQ(r.combo.Text(), "Rot 180 cw");
  r.combo.SetText("Rot 90 cw");
  EXPECT_EQ(r.combo.ItemIndex(), 1);
  r.combo.SetItemIndex(-1);
  EXPECT_EQ(r.combo.ItemIndex(), -1);
  EXPECT_EQ(r.changes, 0);
  // While loading, an index is held back: it reads as -1 until EndLoading applies it.
  r.combo.BeginLoading();
  r.combo.SetItemIndex(3);
  EXPECT_EQ(r.combo.ItemIndex(), -1);
  r.combo.EndLoading();
  EXPECT_EQ(r.combo.ItemIndex(), 3);
}

TEST(AComboTest, VetoWalksInTheDirectionOfTheMove) {
  struct Case {
    std::vector<int> refused;
    int from;
    Qt::Key key;
    int expected;
  };
  // With 2 refused, Down from 1 goes on to 3 and Up from 3 goes on to 1; with 2 and 3 refused
  // nothing is left below, so the index stays at 1.
  const Case cases[] = {
      {{2}, 1, Qt::Key_Down, 3},
      {{2}, 3, Qt::Key_Up, 1},
      {{2, 3}, 1, Qt::Key_Down, 1},
      {{}, 1, Qt::Key_Down, 2},
  };
  for (const Case& c : cases) {
    TACombo combo;
    combo.SetStyle(acsDropDownList);
    for (const char* s : {"a", "b", "c", "d"}) combo.Items().Add(s);
    combo.SetItemIndex(c.from);
    combo.OnCanIndexChange = [&](TObject*, int index, bool& allow) {
      allow = std::find(c.refused.begin(), c.refused.end(), index) == c.refused.end();
    };
    int selects = 0;
    combo.OnSelect = [&](TObject*) { ++selects; };
    combo.show();
    QTest::keyClick(&combo, c.key);
    EXPECT_EQ(combo.ItemIndex(), c.expected);
    EXPECT_EQ(combo.Text(), combo.Items().Strings(c.expected));
    // The select event comes once even where the index could not change.
    EXPECT_EQ(selects, 1);
  }
}

TEST(AComboTest, ItemsClearKeepsTheTextAndBadIndexesRaise) {
  Rotation r;
  r.combo.SetItemIndex(1);
  r.combo.Items().Clear();
  EXPECT_EQ(r.combo.Items().Count(), 0);
  EXPECT_EQ(r.combo.Text(), "Rot 90 cw");
  try {
    r.combo.Items().Objects(5);
    // Reached only if Objects did not throw; Strings, below, answers the same bad index with an
    // empty string.
    FAIL();
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (5)");
  }
  EXPECT_EQ(r.combo.Items().Strings(5), "");
}

TEST(AComboTest, ListTypeAheadRestartsAfterHalfASecond) {
  TACombo combo;
  combo.SetStyle(acsDropDownList);
  for (const char* s : {"Apple", "Apricot", "Banana", "Blueberry"}) combo.Items().Add(s);
  // Starts 256 ticks before the wrap, so the step of 499 crosses it and ends at 343.
  uint32_t now = 0xFFFFFF00u;  // the tick difference is taken unsigned, across the wrap
  combo.TickCount = [&] { return now; };
  combo.show();
  struct Step {
    uint32_t advance;
    char key;
    const char* selected;
  };
  // A gap of 499 continues the search text, while 500 starts a new one.
  const Step steps[] = {
      {0, 'a', "Apple"}, {100, 'p', "Apple"}, {499, 'r', "Apricot"},  // "apr"
      {500, 'b', "Banana"},                                           // a pause: "b"
      {300, 'l', "Blueberry"},                                        // "bl"
      {600, 'a', "Apple"},
  };
  for (const Step& s : steps) {
    now += s.advance;
    QTest::keyClick(&combo, s.key);
    EXPECT_EQ(combo.Text(), s.selected) << s.key;
  }
}

TEST(AComboTest, SortedAndStyleChangesKeepItemsAndSelection) {
  TACombo combo;
  for (const char* s : {"pear", "Apple", "fig"}) combo.Items().Add(s);
  combo.SetItemIndex(0);
  // Sorting moves "pear" from index 0 to 2, and the selection follows the item, not the index.
  combo.SetSorted(true);
  EXPECT_EQ(combo.Items().Strings(0), "Apple");
  EXPECT_EQ(combo.Items().Strings(2), "pear");
  EXPECT_EQ(combo.Text(), "pear");
  EXPECT_EQ(combo.Items().Add("banana"), 1);
  combo.SetStyle(acsDropDownList);
  EXPECT_EQ(combo.Items().Count(), 4);
  EXPECT_EQ(combo.Text(), "pear");
  combo.SetStyle(acsSimple);
  EXPECT_EQ(combo.Text(), "pear");
  ASSERT_NE(combo.findChild<QListView*>(), nullptr);
  // The combo is never shown, so isVisible would be false here; isHidden tells whether the list
  // itself was hidden.
  EXPECT_FALSE(combo.findChild<QListView*>()->isHidden());
}

TEST(AComboTest, CharCaseAppliesToItemsAndTyping) {
  TACombo combo;
  combo.Items().Add("Mixed");
  combo.SetCharCase(ecUpperCase);
  EXPECT_EQ(combo.Items().Strings(0), "MIXED");
  combo.Items().Add("lower");
  EXPECT_EQ(combo.Items().IndexOf("LOWER"), 1);
  combo.show();
  QTest::keyClicks(combo.lineEdit(), "new");
  EXPECT_EQ(combo.Text(), "NEW");
}

TEST(AComboTest, OwnerDrawReachesItsOwnCombo) {
  TACombo combo;
  combo.SetStyle(acsOwnerDrawVariable);
  combo.Items().Add("one");
  combo.Items().Add("two");
  std::vector<int> drawn;
  combo.OnMeasureItem = [](TObject*, int index, int& height) { height = 20 + index; };
  QImage img(60, 20, QImage::Format_RGB32);
  {
    // The block ends the painter, since an image takes one active painter at a time.
    QPainter p(&img);
    combo.PaintRow(p, 1, QRect(0, 0, 60, 20), odSelected);  // the default drawing
  }
  EXPECT_EQ(img.pixel(1, 1), vcl::ColorToQColor(vcl::clHighlight).rgb());
  combo.OnDrawItem = [&](TObject*, int index, const vcl::TRect&, TOwnerDrawState) {
    drawn.push_back(index);
    EXPECT_NE(combo.Canvas(), nullptr);
  };
  {
    QPainter p(&img);
    combo.PaintRow(p, 1, QRect(0, 0, 60, 20), 0);
  }
  EXPECT_EQ(drawn, std::vector<int>{1});
  // The canvas exists only while a row is being drawn.
  EXPECT_EQ(combo.Canvas(), nullptr);
  QStyleOptionViewItem option;
  // Row 1 measures 20 + 1.
  EXPECT_EQ(combo.view()->itemDelegate()->sizeHint(option, combo.model()->index(1, 0)).height(), 21);

  rtl::ScriptedUserHook hook;
  PatchWinControl();  // the combo's route is registered and right
  EXPECT_TRUE(hook.Log.empty());
}

TEST(AComboTest, BevelsArePaintedInsideTheBounds) {
  TACombo combo;
  combo.resize(145, 25);
  combo.BevelKind = bkSoft;
  combo.BevelOuter = vcl::bvLowered;
  combo.BevelInner = vcl::bvNone;
  const QImage img = combo.grab().toImage();
  EXPECT_EQ(combo.size(), QSize(145, 25));
  // A lowered bevel is dark at the top left and light at the bottom right; (144, 24) is the last
  // pixel of 145 by 25.
  EXPECT_EQ(img.pixel(0, 0), vcl::ColorToQColor(vcl::clBtnShadow).rgb());
  EXPECT_EQ(img.pixel(144, 24), vcl::ColorToQColor(vcl::clBtnHighlight).rgb());
  EXPECT_EQ(img.pixel(1, 5), vcl::ColorToQColor(combo.Color).rgb());  // the frame in the combo's colour
}
