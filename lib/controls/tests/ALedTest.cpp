/*
 * Checks a lamp widget and a caption panel by what they draw and by the state they report. The
 * lamp's colours are read from a grabbed image through one helper that walks half of the middle
 * row. The flashing tests run on real timers, so they wait with a time limit instead of counting
 * ticks. The panel picks its font while it paints, so a grab comes before the font is read.
 */
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QTest>

#include "lib/controls/ALed.h"
#include "lib/controls/APnl.h"
#include "lib/util/ATimer.h"

namespace {

// The distinct colours from the left edge to the centre of the middle row.
std::vector<QRgb> Radius(TALed& led) {
  const QImage img = led.grab().toImage();
  std::vector<QRgb> out;
  for (int x = 0; x <= led.width() / 2; ++x) {
    // Alpha is forced to opaque so that the pixel compares equal to a qRgb value.
    const QRgb c = img.pixel(x, led.height() / 2) | 0xFF000000;
    // Only neighbours are compared: a shade that came back after another one would be listed
    // again.
    if (out.empty() || out.back() != c) out.push_back(c);
  }
  return out;
}

}  // namespace

TEST(ALedTest, RedLampBrightensInTenSteps) {
  TALed led;
  led.SetLEDOn(true);
  const std::vector<QRgb> got = Radius(led);
  std::vector<QRgb> expected = {qRgb(0, 0, 0)};
  for (int v : {0xC0, 0xCC, 0xD5, 0xDE, 0xE4, 0xEA, 0xF0, 0xF3, 0xF6, 0xF9}) expected.push_back(qRgb(v, 0, 0));
  EXPECT_EQ(got, expected);
}

TEST(ALedTest, GreyedIsTheSameOnAndOff) {
  TALed led;
  led.SetEnabled(false);
  const QImage off = led.grab().toImage();
  led.SetLEDOn(true);
  EXPECT_EQ(led.grab().toImage(), off);
  // Index 0 is the colour at the left edge, so index 1 is the first ring inside it.
  EXPECT_EQ(Radius(led)[1], qRgb(0x80, 0x80, 0x80));
}

TEST(ALedTest, TimesAreClamped) {
  TALed led;
  led.SetTimeOn(5);
  led.SetTimeOff(5000);
  EXPECT_EQ(led.TimeOn(), 10u);
  EXPECT_EQ(led.TimeOff(), 1000u);
}

TEST(ALedTest, FlashTogglesAndRestores) {
  TALed led;
  led.show();
  led.SetLEDOn(true);
  led.SetTimeOn(10);
  led.SetTimeOff(10);
  led.SetFlash(true);
  EXPECT_FALSE(led.LEDOn());  // the opposite at once
  EXPECT_TRUE(QTest::qWaitFor([&] { return led.LEDOn(); }, 2000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !led.LEDOn(); }, 2000));
  led.SetFlash(false);
  EXPECT_TRUE(led.LEDOn());
}

TEST(ALedTest, TickWhileHiddenEndsFlashing) {
  TALed led;
  led.SetTimeOn(10);
  led.SetFlash(true);  // hidden: the first tick ends it
  EXPECT_TRUE(QTest::qWaitFor([&] { return !led.Flash(); }, 2000));
  EXPECT_TRUE(led.LEDOn());  // left as the last phase set it
  led.show();
  led.SetFlash(true);  // setting it again restarts
  EXPECT_TRUE(led.Flash());
  EXPECT_FALSE(led.LEDOn());
}

TEST(APnlTest, ScaleFontFindsTheLargestFittingCell) {
  TAPnl panel;
  panel.resize(300, 100);
  panel.SetScaleFont(true);
  panel.SetCaption("1 of 1");
  panel.grab();
  const QFont fits = panel.CaptionFont();
  EXPECT_EQ(fits, panel.FontWithCellHeight(100));
  EXPECT_LE(QFontMetrics(fits).height(), 100);
  QFont bigger = fits;
  bigger.setPixelSize(fits.pixelSize() + 1);
  EXPECT_GT(QFontMetrics(bigger).height(), 100);

  panel.SetCaption("A caption far too wide for this panel at full height");
  panel.grab();
  const QFont shrunk = panel.CaptionFont();
  EXPECT_LE(QFontMetrics(shrunk).horizontalAdvance(panel.Caption()), panel.width());
  EXPECT_LT(shrunk.pixelSize(), fits.pixelSize());
  // One cell height more would no longer fit.
  const int cell = QFontMetrics(shrunk).height();
  const QFont next = panel.FontWithCellHeight(cell + 1);
  // Two cell heights can give the same pixel size. The font would then be the one that fits, and
  // the check below would fail without cause.
  if (next.pixelSize() > shrunk.pixelSize()) {
    EXPECT_GT(QFontMetrics(next).horizontalAdvance(panel.Caption()), panel.width());
  }
  int paints = 0;
  panel.OnPaint = [&](TObject*) { ++paints; };
  panel.grab();
  // Fitting the font must not cause a second paint within one grab.
  EXPECT_EQ(paints, 1);
}
