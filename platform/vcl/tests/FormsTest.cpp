/*
 * Checks how the form layer's rectangles, colours, canvas, forms, panels, bitmaps and hints map
 * onto Qt. The drawing tests render into an image and compare single pixels at the edges, where an
 * error of one would show. The modal test queues its key press before the form blocks in
 * ShowModal.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include "platform/vcl/BitmapResources.h"
#include "platform/vcl/Forms.h"

using namespace vcl;

TEST(GraphicsTest, RectanglesKeepExclusiveEdgesUpToQPainter) {
  // Right and Bottom lie just outside: 12 - 2 gives the width 10, and 8 - 3 the height 5.
  EXPECT_EQ(ToQRect(TRect{2, 3, 12, 8}), QRect(2, 3, 10, 5));
  EXPECT_EQ(FromQRect(QRect(2, 3, 10, 5)), (TRect{2, 3, 12, 8}));
  EXPECT_FALSE((TRect{0, 0, 10, 10}).Contains({10, 5}));
  EXPECT_TRUE((TRect{0, 0, 10, 10}).Contains({9, 9}));
  EXPECT_TRUE((TRect{5, 0, 5, 10}).IsEmpty());
}

TEST(GraphicsTest, ColoursKeepSystemConstantsUntilPainted) {
  // Red sits in the lowest byte, so 0x0000C0 is a red, and the colour (1, 2, 3) becomes 0x030201.
  EXPECT_EQ(ColorToQColor(0x0000C0), QColor(0xC0, 0, 0));
  EXPECT_EQ(QColorToColor(QColor(1, 2, 3)), 0x030201u);
  EXPECT_TRUE(IsSystemColor(clBtnFace));
  EXPECT_EQ(ColorToQColor(clBtnFace), QApplication::palette().color(QPalette::Button));
}

TEST(GraphicsTest, ShapesCoverTheClassLibrarysPixels) {
  QImage img(12, 12, QImage::Format_RGB32);
  img.fill(Qt::white);
  {
    // The inner block ends the painter before the pixels are read.
    QPainter p(&img);
    TCanvas c(p);
    c.Brush.Color = 0x00FF00;
    c.Pen.Color = clBlack;
    c.Rectangle({2, 2, 8, 6});
  }
  EXPECT_EQ(img.pixel(2, 2), qRgb(0, 0, 0));
  EXPECT_EQ(img.pixel(7, 5), qRgb(0, 0, 0));   // Right - 1, Bottom - 1
  EXPECT_EQ(img.pixel(8, 5), qRgb(255, 255, 255));
  EXPECT_EQ(img.pixel(7, 6), qRgb(255, 255, 255));
  EXPECT_EQ(img.pixel(4, 4), qRgb(0, 255, 0));
}

TEST(FormTest, EscapePressesTheCancelButtonOrNothing) {
  for (bool withCancel : {false, true}) {
    TForm form;
    auto* ok = new TButton(&form);
    ok->SetModalResult(mrOk);
    TButton* cancel = nullptr;
    if (withCancel) {
      cancel = new TButton(&form);
      cancel->SetCancel(true);
      cancel->SetModalResult(mrCancel);
    }
    bool stillOpen = false;
    // Queued first because ShowModal blocks. Without a cancel button Escape leaves the form open,
    // and the click on OK is then what ends the modal loop.
    QTimer::singleShot(0, &form, [&] {
      QTest::keyClick(&form, Qt::Key_Escape);
      stillOpen = form.isVisible();
      if (stillOpen) ok->click();
    });
    const int result = form.ShowModal();
    EXPECT_EQ(stillOpen, !withCancel);
    EXPECT_EQ(result, withCancel ? mrCancel : mrOk);
  }
}

TEST(PanelTest, BevelsFrameTheBackground) {
  TPanel panel;
  panel.resize(20, 10);
  panel.BevelOuter = bvRaised;
  panel.Color = 0x0000FF;
  const QImage img = panel.grab().toImage();
  // A raised bevel is light at the top left and dark at the bottom right; (19, 9) is the last
  // pixel of the 20 by 10 panel.
  EXPECT_EQ(img.pixel(0, 0), ColorToQColor(clBtnHighlight).rgb());
  EXPECT_EQ(img.pixel(19, 9), ColorToQColor(clBtnShadow).rgb());
  EXPECT_EQ(img.pixel(5, 5), qRgb(255, 0, 0));
}

TEST(BitmapResourcesTest, RegisteredBitmapsLoadAndMissingOnesRaise) {
  RegisterBitmapResource("FORMSTEST", [] {
    QImage i(3, 2, QImage::Format_RGB32);
    i.fill(Qt::red);
    return i;
  });
  EXPECT_EQ(LoadBitmapResource("FORMSTEST").size(), QSize(3, 2));
  try {
    LoadBitmapResource("NOSUCHBITMAP");
    // Reached only when nothing was thrown.
    FAIL();
  } catch (const EResNotFound& e) {
    EXPECT_STREQ(e.what(), "Resource NOSUCHBITMAP not found");
  }
  EXPECT_THROW(LoadBitmapResource(""), EResNotFound);
}

TEST(FormTest, HintsArePlainText) {
  QWidget w;
  SetHint(&w, "<b>x</b> & y");
  QTextDocument doc;
  // Read as HTML, the tooltip must give back the text as typed; unescaped, the "<b>" would vanish
  // as markup.
  doc.setHtml(w.toolTip());
  EXPECT_EQ(doc.toPlainText(), "<b>x</b> & y");
  // An empty hint must leave no markup behind, or the tooltip would not count as empty.
  SetHint(&w, "");
  EXPECT_TRUE(w.toolTip().isEmpty());
}
