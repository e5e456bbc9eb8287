// The grid's row and text colours, judged on grabbed pixels; its events;
// its current row against the dataset's current record.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QHeaderView>
#include <QTest>
#include <map>
#include <vector>

#include "lib/controls/ADBGrid.h"
#include "platform/data/ClientDataSet.h"
#include "platform/data/DataSource.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/ScriptedUserHook.h"

namespace {

// A TColor holds red in its lowest byte, so kCream is red FF, green FB, blue F0. Pixels are
// compared after conversion through Q.
constexpr vcl::TColor kCream = 0xF0FBFF, kMoneyGreen = 0xC0DCC0;

// Five records in one column, where row n shows record n + 1. The column is 200 wide in a grid of
// 240, which leaves room to the right of the short texts for reading the row colour.
class ADBGridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ds_.FieldDefs().Add("VIEWNAME", ftString, 64);
    ds_.CreateDataSet();
    for (int i = 1; i <= 5; ++i) ds_.AppendRecord({Variant("song " + std::to_string(i))});
    // Appending leaves the dataset on the last record, so it is put back on the first before the
    // grid is attached.
    ds_.First();
    source_.SetDataSet(&ds_);
    grid_.SetDataSource(&source_);
    grid_.SetRowColor1(kCream);
    grid_.SetRowColor2(kMoneyGreen);
    grid_.resize(240, 200);
    grid_.horizontalHeader()->resizeSection(0, 200);
    // Without this the current row could be drawn highlighted and hide its alternating colour; the
    // selection test turns selection back on.
    grid_.setSelectionMode(QAbstractItemView::NoSelection);
  }

  // The colour at the right end of a row's cell (past the text) and
  // whether the row holds pixels of `text`.
  QColor RowColour(const QImage& img, int row) {
    // visualRect is relative to the viewport, but the grabbed image covers the whole grid with its
    // header, hence the shift by the viewport's position.
    const QRect r = grid_.visualRect(grid_.Model().index(row, 0)).translated(grid_.viewport()->pos());
    return img.pixelColor(r.right() - 3, r.center().y());
  }
  bool RowHasText(const QImage& img, int row, QColor text) {
    const QRect r = grid_.visualRect(grid_.Model().index(row, 0)).translated(grid_.viewport()->pos());
    // The match is exact, so blended edge pixels of the glyphs do not count; one pixel of the full
    // text colour is enough. The scan keeps a pixel away from the cell's top and left edges.
    for (int y = r.top() + 1; y < r.bottom(); ++y)
      for (int x = r.left() + 1; x < r.left() + 60; ++x)
        if (img.pixelColor(x, y) == text) return true;
    return false;
  }
  QImage Grab() { return grid_.grab().toImage(); }
  static QColor Q(vcl::TColor c) { return vcl::ColorToQColor(c); }

  // Members are destroyed in reverse order, so the grid goes before the source it shows, and the
  // source before its dataset. Keep this order.
  TClientDataSet ds_;
  TDataSource source_;
  TADBGrid grid_;
};

TEST_F(ADBGridTest, OddRecordsCreamEvenRecordsGreenWithBlackText) {
  QImage img = Grab();
  for (int row = 0; row < 5; ++row) {
    SCOPED_TRACE(row);
    // Row 0 is record 1, so even rows are the odd records.
    EXPECT_EQ(RowColour(img, row), Q(row % 2 == 0 ? kCream : kMoneyGreen));
    EXPECT_TRUE(RowHasText(img, row, Qt::black));
  }
  // One more than the last model row, which is 4 here.
  EXPECT_EQ(grid_.LastRow(), 5);
}

TEST_F(ADBGridTest, TextTurnsWhiteBelowAnAverageOf128) {
  // The bytes 7F, 80, 80 add up to 383, an average just under 128, so the text is white; three
  // times 80 gives exactly 128, which already counts as light. Rounding the average before
  // comparing would turn the first case black.
  EXPECT_EQ(TADBGrid::ContrastText(0x7F8080), vcl::clWhite);
  EXPECT_EQ(TADBGrid::ContrastText(0x808080), vcl::clBlack);
  EXPECT_EQ(TADBGrid::ContrastText(vcl::clHighlight), vcl::clWhite);  // bytes as stored
  grid_.SetRowColor1(0x7F8080);
  grid_.SetRowColor2(0x808080);
  QImage img = Grab();
  EXPECT_TRUE(RowHasText(img, 0, Qt::white));
  EXPECT_FALSE(RowHasText(img, 0, Qt::black));
  EXPECT_TRUE(RowHasText(img, 1, Qt::black));
  EXPECT_FALSE(RowHasText(img, 1, Qt::white));
}

TEST_F(ADBGridTest, TheSelectedRowIsHighlightedWithWhiteText) {
  grid_.setSelectionMode(QAbstractItemView::SingleSelection);
  grid_.setSelectionBehavior(QAbstractItemView::SelectRows);
  grid_.show();
  // The click and the focus below need a window that is really on the screen, so the test stops
  // here if it is not exposed.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid_));
  QTest::mouseClick(grid_.viewport(), Qt::LeftButton, {}, grid_.visualRect(grid_.Model().index(2, 0)).center());
  EXPECT_EQ(ds_.RecNo(), 3);  // the click made record 3 current
  grid_.AlwaysShowSelection = true;  // stands for the focus, which offscreen windows may not get
  QImage img = Grab();
  EXPECT_EQ(RowColour(img, 2), Q(vcl::clHighlight));
  EXPECT_TRUE(RowHasText(img, 2, Qt::white));
  EXPECT_EQ(RowColour(img, 1), Q(kMoneyGreen));
  grid_.AlwaysShowSelection = false;
  grid_.clearFocus();
  // Row 2 is still selected but falls back to its alternating colour: record 3 is odd, so cream.
  EXPECT_EQ(RowColour(Grab(), 2), Q(kCream));  // neither focus nor always shown
  // The same highlight again, this time from real keyboard focus with AlwaysShowSelection off. The
  // assertions stop the test if the focus did not arrive, since the colours would then prove
  // nothing.
  grid_.activateWindow();
  grid_.setFocus();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&grid_));
  ASSERT_TRUE(grid_.hasFocus());
  img = Grab();
  EXPECT_EQ(RowColour(img, 2), Q(vcl::clHighlight));
  EXPECT_TRUE(RowHasText(img, 2, Qt::white));
}

TEST_F(ADBGridTest, AnAppendedRowContinuesTheAlternation) {
  // The pending record becomes a sixth row, index 5, which has to be green although it is not
  // posted yet.
  ds_.Last();
  ds_.Append();
  QImage img = Grab();
  EXPECT_EQ(RowColour(img, 5), Q(kMoneyGreen));
  // Cancelling removes the pending row, so "six" takes index 5 as a stored record and the next
  // pending one gets index 6, which is cream.
  ds_.Cancel();
  ds_.AppendRecord({Variant("six")});
  ds_.Append();
  img = Grab();
  EXPECT_EQ(RowColour(img, 5), Q(kMoneyGreen));
  EXPECT_EQ(RowColour(img, 6), Q(kCream));
  ds_.Cancel();
}

}  // namespace

namespace {

// A three-column grid for the grid's events.
class DBGridEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"ARTIST", "TITLE", "FILE"}) ds_.FieldDefs().Add(name, ftString, 32);
    ds_.CreateDataSet();
    for (int i = 1; i <= 6; ++i)
      ds_.AppendRecord({Variant("a" + std::to_string(i)), Variant("t" + std::to_string(i)), Variant("f" + std::to_string(i))});
    ds_.First();
    source_.SetDataSet(&ds_);
    grid_.SetDataSource(&source_);
    // Large enough to show three columns of 100 and all six rows; the paint test counts on 18
    // visible cells, and the drag test on columns starting at 0, 100 and 200.
    grid_.resize(330, 200);
    for (int c = 0; c < 3; ++c) grid_.horizontalHeader()->resizeSection(c, 100);
  }
  // The middle of a cell in the viewport.
  QPoint Cell(int row, int col) { return grid_.visualRect(grid_.Model().index(row, col)).center(); }

  TClientDataSet ds_;
  TDataSource source_;
  TADBGrid grid_;
};

}  // namespace

TEST_F(DBGridEventsTest, DraggingAHeaderSectionFiresColumnMovedFromTo) {
  grid_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid_));
  std::vector<std::pair<int, int>> moves;
  grid_.OnColumnMoved = [&](TObject*, int from, int to) { moves.emplace_back(from, to); };
  QHeaderView* header = grid_.horizontalHeader();
  const int y = header->height() / 2;
  // Presses in the middle of column 0, away from the section borders, where a drag would resize
  // instead of move.
  QTest::mousePress(header->viewport(), Qt::LeftButton, {}, QPoint(50, y));
  // The pointer travels in small steps because the header starts a move only after some distance
  // and then follows the mouse; 280 lies inside the third column.
  for (int x = 60; x <= 280; x += 20) QTest::mouseMove(header->viewport(), QPoint(x, y));
  QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, QPoint(280, y));
  // Column 1 is passed on the way, yet the whole drag is told once, as 0 to 2.
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0], std::make_pair(0, 2));
  EXPECT_EQ(header->logicalIndexAt(280), 0);  // ARTIST is now the last column
}

TEST_F(DBGridEventsTest, DrawDataCellSeesEveryVisibleCellOncePerPaintBeforeItsColumnCell) {
  std::map<std::pair<int, int>, int> data;
  QStringList order;
  grid_.OnDrawDataCell = [&](TObject*, const vcl::TRect& r, TField* field, vcl::TGridDrawState) {
    // The cell is found from a point one pixel inside the rectangle, so this relies on the event
    // giving viewport coordinates.
    const QModelIndex i = grid_.indexAt(QPoint(r.Left + 1, r.Top + 1));
    ++data[{i.row(), i.column()}];
    // A failed ASSERT leaves only this handler, before "data" is noted; the order check below then
    // fails as well.
    ASSERT_EQ(field, grid_.Model().FieldAt(i.column()));
    order << "data";
  };
  grid_.OnDrawColumnCell = [&](TObject*, const vcl::TRect&, int, TField*, vcl::TGridDrawState) { order << "column"; };
  grid_.grab();
  EXPECT_EQ(data.size(), 18u);  // 6 rows of 3 columns, all visible
  for (const auto& [cell, n] : data) EXPECT_EQ(n, 1) << cell.first << "," << cell.second;
  ASSERT_EQ(order.size(), 36);
  // Each cell adds two entries, so 18 cells give 36, and a step of two looks at one cell at a
  // time. The size assertion above keeps i + 1 in range.
  for (int i = 0; i < order.size(); i += 2) EXPECT_EQ(order[i] + order[i + 1], "datacolumn");
}

TEST_F(DBGridEventsTest, EllipsisButtonOfTheCurrentCellFiresEditButtonClick) {
  grid_.SetButtonStyle(1, vcl::cbsEllipsis);
  std::vector<int> clicks;  // the current record number at each click
  grid_.OnEditButtonClick = [&](TObject*) { clicks.push_back(ds_.RecNo()); };
  EXPECT_TRUE(grid_.EditButtonRect().IsEmpty());  // the current cell is in column 0
  const QPoint titleRow3 = Cell(2, 1);
  // This first click makes the cell current and brings up the button, but must not count as a
  // click on it.
  QTest::mouseClick(grid_.viewport(), Qt::LeftButton, {}, titleRow3);
  EXPECT_EQ(ds_.RecNo(), 3);
  const vcl::TRect button = grid_.EditButtonRect();
  ASSERT_FALSE(button.IsEmpty());
  EXPECT_TRUE(clicks.empty());
  // The button shows: the cell's right end differs from the same cell
  // without the style.
  const QImage with = grid_.grab().toImage();
  grid_.SetButtonStyle(1, vcl::cbsAuto);
  const QImage without = grid_.grab().toImage();
  // The style was switched off only for the comparison picture; the clicks below need the button
  // back.
  grid_.SetButtonStyle(1, vcl::cbsEllipsis);
  EXPECT_NE(with.copy(vcl::ToQRect(button)), without.copy(vcl::ToQRect(button)));

  // EditButtonRect is relative to the grid, while the mouse events go to the viewport, so the
  // viewport's position is taken off.
  const QPoint inButton = QPoint((button.Left + button.Right) / 2, (button.Top + button.Bottom) / 2) -
                          grid_.viewport()->pos();
  QTest::mouseClick(grid_.viewport(), Qt::LeftButton, {}, inButton);
  // The same place in another row makes that row current, nothing more.
  const int rowHeight = grid_.rowHeight(0);
  // Two rows below row 2 is row 4, record 5. That cell had no button when the mouse went down, so
  // no event is expected.
  QTest::mouseClick(grid_.viewport(), Qt::LeftButton, {}, inButton + QPoint(0, 2 * rowHeight));
  EXPECT_EQ(ds_.RecNo(), 5);
  // Ctrl+Enter stands in for the button on the current cell, which accounts for the 5 after the 3
  // of the mouse click.
  QTest::keyClick(&grid_, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(clicks, (std::vector<int>{3, 5}));
}

TEST_F(DBGridEventsTest, DeleteKeyUpReachesTheProgramWithTheClickedRecord) {
  int record = 0;
  // Row 3 is record 4, and keyClick sends both press and release; record stays 0 if the release
  // does not arrive here.
  grid_.OnKeyUp = [&](TObject*, int& key, vcl::TShiftState) {
    if (key == Qt::Key_Delete) record = ds_.RecNo();
  };
  QTest::mouseClick(grid_.viewport(), Qt::LeftButton, {}, Cell(3, 0));
  QTest::keyClick(&grid_, Qt::Key_Delete);
  EXPECT_EQ(record, 4);
}

namespace {

// A one-column grid of 40 records, as the program's lists show them: the
// grid's current row against the dataset's current record.
class DBGridRowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ds_.FieldDefs().Add("VIEWNAME", ftString, 32);
    ds_.CreateDataSet();
    // Forty rows do not fit in a height of 200, so End and the page keys have to scroll.
    for (int i = 1; i <= 40; ++i) ds_.AppendRecord({Variant("song " + std::to_string(i))});
    ds_.First();
    source_.SetDataSet(&ds_);
    grid_.SetDataSource(&source_);
    grid_.resize(200, 200);
    // The handlers are set before the grid is shown, so an event fired by showing it would also
    // appear in the lists and upset the tests.
    grid_.OnRowMoved = [&](TObject*) { moves_.push_back(ds_.RecNo()); };
    grid_.OnCellClick = [&](TObject*, int) { clicks_.push_back(ds_.RecNo()); };
    grid_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid_));
  }
  int Row() const { return grid_.currentIndex().row(); }
  // The row has to be scrolled into view, because the click lands at the cell's current place in
  // the viewport.
  void Click(int row, Qt::MouseButton button = Qt::LeftButton) {
    QTest::mouseClick(grid_.viewport(), button, {}, grid_.visualRect(grid_.Model().index(row, 0)).center());
  }

  TClientDataSet ds_;
  TDataSource source_;
  TADBGrid grid_;
  std::vector<int> moves_, clicks_;  // the record current at each event
};

}  // namespace

TEST_F(DBGridRowTest, EveryKeyThatMovesTheRowMovesTheRecordFirst) {
  enum Expect { Exactly, Below, Above };
  struct Case {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    Expect expect;
    int row;
  };
  // The cases form one sequence, each starting on the row the previous one left. How far a page
  // goes depends on the row height, so those cases give only a bound: Page Down from row 1 must
  // get past row 2, and Page Up from 39 must get above 38.
  const Case cases[] = {
      {"Down", Qt::Key_Down, {}, Exactly, 1},
      {"Down again", Qt::Key_Down, {}, Exactly, 2},
      {"Up", Qt::Key_Up, {}, Exactly, 1},
      {"Page Down", Qt::Key_PageDown, {}, Below, 2},
      {"End", Qt::Key_End, {}, Exactly, 39},
      {"Down at the end", Qt::Key_Down, {}, Exactly, 39},
      {"Page Up", Qt::Key_PageUp, {}, Above, 38},
      {"Home", Qt::Key_Home, {}, Exactly, 0},
      {"Ctrl+End", Qt::Key_End, Qt::ControlModifier, Exactly, 39},
      {"Ctrl+Home", Qt::Key_Home, Qt::ControlModifier, Exactly, 0},
  };
  std::vector<int> expectedMoves;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = Row();
    QTest::keyClick(&grid_, c.key, c.mods);
    switch (c.expect) {
      case Exactly:
        EXPECT_EQ(Row(), c.row);
        break;
      case Below:
        EXPECT_GT(Row(), c.row);
        break;
      case Above:
        EXPECT_LT(Row(), c.row);
        break;
    }
    EXPECT_EQ(ds_.RecNo(), Row() + 1);
    // A key that leaves the row alone, such as Down on row 39, adds nothing and so must not fire
    // the event. As the handler notes RecNo, an event sent before the record moved would show the
    // old number.
    if (Row() != before) expectedMoves.push_back(Row() + 1);
    EXPECT_EQ(moves_, expectedMoves);  // once per move, the record already there
  }
  EXPECT_TRUE(clicks_.empty());
}

TEST_F(DBGridRowTest, ClicksAndTheDataSetsOwnMoves) {
  // A left click: OnCellClick alone; a right click moves the record too,
  // and tells it as a move.
  Click(3);
  EXPECT_EQ(ds_.RecNo(), 4);
  Click(5, Qt::RightButton);
  EXPECT_EQ(ds_.RecNo(), 6);
  EXPECT_EQ(clicks_, std::vector<int>{4});
  EXPECT_EQ(moves_, std::vector<int>{6});
  // The dataset moving itself moves the row and tells nothing.
  ds_.SetRecNo(9);
  ds_.Next();
  // One step on from record 9 is record 10, which is row 9.
  EXPECT_EQ(Row(), 9);
  ds_.First();
  EXPECT_EQ(Row(), 0);
  EXPECT_EQ(moves_, std::vector<int>{6});
  QTest::keyClick(&grid_, Qt::Key_Down);
  EXPECT_EQ(ds_.RecNo(), 2);
  // A screen reader selects a row: it becomes the current record.
  QAccessibleInterface* table = QAccessible::queryAccessibleInterface(&grid_);
  ASSERT_TRUE(table && table->tableInterface());
  // Selecting row 7 this way counts as a move, not a click, and so adds the 8 to moves_.
  ASSERT_TRUE(table->tableInterface()->selectRow(7));
  EXPECT_EQ(ds_.RecNo(), 8);
  EXPECT_EQ(Row(), 7);
  EXPECT_EQ(moves_, (std::vector<int>{6, 2, 8}));
}

TEST_F(DBGridRowTest, ARecordThatCannotMoveKeepsTheRow) {
  // Records the exceptions that the refused moves raise, for the check of its Log below.
  rtl::ScriptedUserHook hook;
  // Done while moves are still allowed: record 3 becomes current, and this is the one click the
  // test expects.
  Click(2);
  // Throwing before the scroll stops the dataset from leaving record 3. The next three inputs, a
  // key, a click and End, each run into it, hence three log entries.
  ds_.BeforeScroll = [](TDataSet*) { throw Exception("held"); };
  QTest::keyClick(&grid_, Qt::Key_Down);
  Click(6);
  QTest::keyClick(&grid_, Qt::Key_End);
  QApplication::processEvents();  // the row goes back once the event is handled
  EXPECT_EQ(ds_.RecNo(), 3);
  EXPECT_EQ(Row(), 2);
  // The selection has to return along with the current index; otherwise another row would look
  // chosen while record 3 is current.
  EXPECT_EQ(grid_.selectionModel()->selectedIndexes(), QModelIndexList{grid_.Model().index(2, 0)});
  EXPECT_EQ(hook.Log, (std::vector<std::string>(3, "exception: held")));
  // The refused click on row 6 is not told as a cell click.
  EXPECT_EQ(clicks_, std::vector<int>{3});
  EXPECT_TRUE(moves_.empty());
  ds_.BeforeScroll = nullptr;
  // With the handler gone the grid moves on normally from row 2, so the refusals left nothing
  // stuck.
  QTest::keyClick(&grid_, Qt::Key_Down);
  EXPECT_EQ(ds_.RecNo(), 4);
}
