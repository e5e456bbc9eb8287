// The strip's controls: pager, zoomer, find control and image picker.
#include <gtest/gtest.h>

#include <QTest>

#include "pdfview/AImgBox.h"
#include "pdfview/APager.h"
#include "pdfview/ASearcher.h"
#include "pdfview/AZoomer.h"

namespace {

bool On(const QWidget* w) { return w->isEnabled(); }

}  // namespace

TEST(APagerTest, CaptionsSettersAndButtons) {
  TAPager pager;
  int changes = 0;
  pager.OnChange = [&](TObject*) { ++changes; };
  EXPECT_EQ(pager.CaptionText(), "1 of 1");
  EXPECT_EQ(pager.NumPnl->Caption(), "1 of 1");
  pager.setEnabled(true);
  for (QWidget* b : {pager.FP, pager.PP, pager.NP, pager.LP}) EXPECT_FALSE(On(b));

  pager.SetMax(1000);
  pager.SetPos(5);
  EXPECT_EQ(pager.NumPnl->Caption(), "0005 of 1000");
  pager.SetMax(120);
  pager.SetPos(7);
  EXPECT_EQ(pager.CaptionText(), "007 of 120");
  pager.SetPos(0);
  pager.SetPos(121);
  EXPECT_EQ(pager.Position(), 7);
  pager.SetMax(3);  // below the position: moved down, silently
  EXPECT_EQ(pager.Position(), 3);
  EXPECT_EQ(pager.CaptionText(), "3 of 3");
  EXPECT_EQ(changes, 0);
  EXPECT_TRUE(On(pager.FP) && On(pager.PP));
  EXPECT_FALSE(On(pager.NP) || On(pager.LP));

  // The buttons move and raise OnChange.
  pager.FP->Click();
  EXPECT_EQ(pager.Position(), 1);
  EXPECT_FALSE(On(pager.FP) || On(pager.PP));
  pager.NP->Click();
  EXPECT_EQ(pager.Position(), 2);
  pager.LP->Click();
  EXPECT_EQ(pager.Position(), 3);
  EXPECT_FALSE(On(pager.NP) || On(pager.LP));
  pager.PP->Click();
  EXPECT_EQ(pager.Position(), 2);
  EXPECT_EQ(changes, 4);

  // A disabled pager has no live buttons; enabling it restores them.
  pager.setEnabled(false);
  EXPECT_FALSE(On(pager.NP));
  pager.setEnabled(true);
  EXPECT_TRUE(On(pager.NP) && On(pager.FP));

  // The control insists on its size.
  const QSize size = pager.size();
  pager.resize(500, 100);
  EXPECT_EQ(pager.size(), size);
  EXPECT_EQ(pager.height(), 25);
  EXPECT_EQ(pager.width(), pager.LP->x() + 25 - 1);
  pager.SetPSize(ps48);
  EXPECT_EQ(pager.height(), 49);
}

TEST(AZoomerTest, StepsListAndSetZoom) {
  TAZoomer z;
  std::vector<int> seen;
  z.OnChange = [&](TObject*) { seen.push_back(z.Zoom()); };
  EXPECT_EQ(z.Zoom(), -3);
  EXPECT_EQ(z.ZCombo->count(), 11);
  EXPECT_EQ(z.ZCombo->Text(), "Fit Width");
  EXPECT_EQ(z.height(), 25);
  EXPECT_EQ(z.width(), 25 + z.PZ->x() - 1);
  // The list is 80 wide, or wider where the face needs it for "Fit Height".
  EXPECT_GE(z.ZCombo->width(), 80);
  EXPECT_EQ(z.PZ->x(), z.ZCombo->width() + 25 + 4);

  // Minus at fit width does nothing; plus walks the fit modes to 25.
  z.MZClick();
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(z.Zoom(), -3);
  for (int i = 0; i < 3; ++i) z.PZClick();
  EXPECT_EQ(seen, (std::vector<int>{-2, -1, 25}));
  EXPECT_EQ(z.ZCombo->Text(), "25%");
  z.MZClick();  // minus at 25 gives fit page
  EXPECT_EQ(z.Zoom(), -1);
  EXPECT_EQ(z.ZCombo->Text(), "Fit Page");

  // SetZoom: silent, off-list values shown as text, out of range ignored.
  seen.clear();
  z.SetZoom(137);
  EXPECT_EQ(z.ZCombo->ItemIndex(), -1);
  EXPECT_EQ(z.ZCombo->Text(), "137%");
  for (int bad : {24, 0, -4, 801}) {
    z.SetZoom(bad);
    EXPECT_EQ(z.Zoom(), 137) << bad;
  }
  z.SetZoom(800);
  EXPECT_FALSE(On(z.PZ));
  z.PZClick();  // plus at 800 does nothing
  EXPECT_EQ(z.Zoom(), 800);
  EXPECT_TRUE(seen.empty());

  // A choice in the list.
  z.ZCombo->SetItemIndex(6);
  z.ZComboChange();
  EXPECT_EQ(z.Zoom(), 100);
  EXPECT_EQ(seen, std::vector<int>{100});
}

TEST(AZoomerTest, HeldButtonRepeatsThenReportsTheRelease) {
  TAZoomer z;
  z.show();
  z.SetZoom(100);
  std::vector<int> seen;
  z.OnChange = [&](TObject*) { seen.push_back(z.Zoom()); };
  QTest::mousePress(z.PZ, Qt::LeftButton, {}, QPoint(5, 5));
  // The repeat starts after a second, then comes every 20 ms.
  ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() >= 3; }, 10000));
  QTest::mouseRelease(z.PZ, Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_GE(seen.size(), 3u);
  for (size_t i = 1; i + 1 < seen.size(); ++i) EXPECT_EQ(seen[i], seen[i - 1] + 1);
  EXPECT_EQ(seen.back(), seen[seen.size() - 2]);  // once more on release
  EXPECT_EQ(z.Zoom(), seen.back());
}

TEST(ASearcherTest, EnterStepsAndState) {
  TASearcher s;
  int news = 0, nexts = 0, prevs = 0, changes = 0;
  s.OnNewSearch = [&](TObject*) { ++news; };
  s.OnNextClick = [&](TObject*) { ++nexts; };
  s.OnPreviousClick = [&](TObject*) { ++prevs; };
  s.OnChange = [&](TObject*) { ++changes; };
  s.resize(223, 25);
  s.AdjSize(false);
  EXPECT_EQ(s.FSPnl->width(), 223 - 2 * 25 - 4);
  EXPECT_EQ(s.NS->x(), s.FSPnl->width() + 25 + 4);

  QTest::keyClick(s.FSPnl->Edit(), Qt::Key_Return);  // empty text: nothing
  EXPECT_EQ(news, 0);
  QTest::keyClicks(s.FSPnl->Edit(), "fox");
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(s.SearchText(), "fox");
  QTest::keyClick(s.FSPnl->Edit(), Qt::Key_Return);
  EXPECT_EQ(news, 1);
  EXPECT_EQ(s.SearchIndex(), 0);
  EXPECT_EQ(s.SearchCount(), 1);
  EXPECT_TRUE(On(s.NS));
  EXPECT_FALSE(On(s.PS));
  QTest::keyClick(s.FSPnl->Edit(), Qt::Key_F4);  // previous is off
  EXPECT_EQ(prevs, 0);
  QTest::keyClick(s.FSPnl->Edit(), Qt::Key_F3);
  QTest::keyClick(s.FSPnl->Edit(), Qt::Key_F3);
  EXPECT_EQ(nexts, 2);
  EXPECT_EQ(s.SearchIndex(), 2);
  EXPECT_EQ(s.SearchCount(), 3);
  QTest::keyClick(s.FSPnl->Edit(), Qt::Key_F4);
  EXPECT_EQ(prevs, 1);
  EXPECT_EQ(s.SearchIndex(), 1);
  EXPECT_EQ(s.SearchCount(), 3);
  EXPECT_TRUE(On(s.PS));

  s.SetSFail(true);  // more than one hit seen: count stays
  EXPECT_FALSE(On(s.NS));
  EXPECT_EQ(s.SearchCount(), 3);
  s.ClearSearch();
  EXPECT_EQ(s.SearchIndex(), -1);
  EXPECT_FALSE(On(s.PS));

  // A failure after the first hit forgets it; SetSText is silent.
  QTest::keyClick(s.FSPnl->Edit(), Qt::Key_Return);
  s.SetSFail(true);
  EXPECT_EQ(s.SearchCount(), 0);
  EXPECT_EQ(s.SearchIndex(), -1);
  const int before = changes;
  s.SetSText(QString());
  EXPECT_EQ(s.SearchText(), "");
  EXPECT_EQ(changes, before);
}

TEST(AImgBoxTest, GridSizesSelectionAndClicks) {
  TAImgBox box;
  box.SetImgSize(is24);
  QImage img(24, 24, QImage::Format_RGB32);
  img.fill(Qt::red);
  img.setPixel(0, 23, qRgb(255, 0, 255));
  EXPECT_EQ(box.AddImg(QImage()), -1);
  EXPECT_EQ(box.AddImg(img.scaled(16, 16)), -1);
  EXPECT_EQ(box.ImgCount(), 0);
  EXPECT_EQ(box.SelIndex(), -1);
  const struct {
    int count, rows, columns;
  } grid[] = {{1, 1, 1}, {2, 1, 2}, {3, 2, 2}, {4, 2, 2}, {5, 2, 3}, {6, 2, 3}, {7, 3, 3}};
  for (const auto& g : grid) {
    EXPECT_EQ(box.AddImg(img), g.count - 1);
    EXPECT_EQ(box.Rows(), g.rows) << g.count;
    EXPECT_EQ(box.Columns(), g.columns) << g.count;
    EXPECT_EQ(box.size(), QSize(28 * g.columns + 4, 28 * g.rows + 4));
    EXPECT_EQ(box.SelIndex(), 0);  // the first stays selected
  }
  while (box.ImgCount() > 3) box.DelImg(box.ImgCount() - 1);
  EXPECT_EQ(box.Rows(), 2);

  // The key pixel is transparent, the rest shows; a 24-bit copy comes out.
  box.show();
  const QImage shot = box.grab().toImage();
  EXPECT_EQ(shot.pixelColor(2 + 2 + 5, 2 + 2 + 5), QColor(Qt::red));
  const QImage sel = box.GetSelImg();
  EXPECT_EQ(sel.size(), QSize(24, 24));
  EXPECT_EQ(sel.format(), QImage::Format_RGB888);

  int clicks = 0;
  box.OnClick = [&](TObject*) { ++clicks; };
  QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(1, 1));  // outer margin
  QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(2 + 28 + 10, 2 + 28 + 10));  // 4th cell, no image
  EXPECT_EQ(clicks, 0);
  QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(2 + 10, 2 + 28 + 10));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(box.SelIndex(), 2);
  box.SetSelIdx(3);  // the count: ignored
  EXPECT_EQ(box.SelIndex(), 2);
  box.SetSelIdx(-1);
  EXPECT_EQ(box.SelIndex(), -1);
  EXPECT_TRUE(box.GetSelImg().isNull());
  box.Clear();
  EXPECT_EQ(box.ImgCount(), 0);
  EXPECT_EQ(box.size(), QSize(32, 32));

  // An image with alpha keeps its own transparency.
  QImage alpha(24, 24, QImage::Format_ARGB32);
  alpha.fill(Qt::transparent);
  alpha.setPixel(10, 10, qRgba(0, 0, 255, 255));
  EXPECT_EQ(box.AddImg(alpha), 0);
  const QImage shot2 = box.grab().toImage();
  EXPECT_EQ(shot2.pixelColor(4 + 10, 4 + 10), QColor(Qt::blue));
  EXPECT_NE(shot2.pixelColor(4 + 5, 4 + 5), QColor(Qt::black));
}
