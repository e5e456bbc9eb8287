// The grid's row and text colours, judged on grabbed pixels.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QTest>

#include "lib/controls/ADBGrid.h"
#include "platform/data/ClientDataSet.h"
#include "platform/data/DataSource.h"

namespace {

constexpr vcl::TColor kCream = 0xF0FBFF, kMoneyGreen = 0xC0DCC0;

class ADBGridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ds_.FieldDefs().Add("VIEWNAME", ftString, 64);
    ds_.CreateDataSet();
    for (int i = 1; i <= 5; ++i) ds_.AppendRecord({Variant("song " + std::to_string(i))});
    ds_.First();
    source_.SetDataSet(&ds_);
    grid_.SetDataSource(&source_);
    grid_.SetRowColor1(kCream);
    grid_.SetRowColor2(kMoneyGreen);
    grid_.resize(240, 200);
    grid_.horizontalHeader()->resizeSection(0, 200);
    grid_.setSelectionMode(QAbstractItemView::NoSelection);
  }

  // The colour at the right end of a row's cell (past the text) and
  // whether the row holds pixels of `text`.
  QColor RowColour(const QImage& img, int row) {
    const QRect r = grid_.visualRect(grid_.Model().index(row, 0)).translated(grid_.viewport()->pos());
    return img.pixelColor(r.right() - 3, r.center().y());
  }
  bool RowHasText(const QImage& img, int row, QColor text) {
    const QRect r = grid_.visualRect(grid_.Model().index(row, 0)).translated(grid_.viewport()->pos());
    for (int y = r.top() + 1; y < r.bottom(); ++y)
      for (int x = r.left() + 1; x < r.left() + 60; ++x)
        if (img.pixelColor(x, y) == text) return true;
    return false;
  }
  QImage Grab() { return grid_.grab().toImage(); }
  static QColor Q(vcl::TColor c) { return vcl::ColorToQColor(c); }

  TClientDataSet ds_;
  TDataSource source_;
  TADBGrid grid_;
};

TEST_F(ADBGridTest, OddRecordsCreamEvenRecordsGreenWithBlackText) {
  QImage img = Grab();
  for (int row = 0; row < 5; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(RowColour(img, row), Q(row % 2 == 0 ? kCream : kMoneyGreen));
    EXPECT_TRUE(RowHasText(img, row, Qt::black));
  }
  EXPECT_EQ(grid_.LastRow(), 5);
}

TEST_F(ADBGridTest, TextTurnsWhiteBelowAnAverageOf128) {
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
  EXPECT_EQ(RowColour(Grab(), 2), Q(kCream));  // neither focus nor always shown
  grid_.activateWindow();
  grid_.setFocus();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&grid_));
  ASSERT_TRUE(grid_.hasFocus());
  img = Grab();
  EXPECT_EQ(RowColour(img, 2), Q(vcl::clHighlight));
  EXPECT_TRUE(RowHasText(img, 2, Qt::white));
}

TEST_F(ADBGridTest, AnAppendedRowContinuesTheAlternation) {
  ds_.Last();
  ds_.Append();
  QImage img = Grab();
  EXPECT_EQ(RowColour(img, 5), Q(kMoneyGreen));
  ds_.Cancel();
  ds_.AppendRecord({Variant("six")});
  ds_.Append();
  img = Grab();
  EXPECT_EQ(RowColour(img, 5), Q(kMoneyGreen));
  EXPECT_EQ(RowColour(img, 6), Q(kCream));
  ds_.Cancel();
}

}  // namespace
