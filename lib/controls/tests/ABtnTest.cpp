#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QTest>

#include "lib/controls/ABtn.h"
#include "lib/controls/GlyphArt.h"
#include "platform/vcl/BitmapResources.h"

using vcl::TColor;

namespace {

TColor Px(const QImage& img, int x, int y) {
  const QRgb c = img.pixel(x, y);
  return qRed(c) | qGreen(c) << 8 | qBlue(c) << 16;
}

}  // namespace

TEST(ABtnGlyphTest, StateImagesFollowChangeColorAndKeepTheKey) {
  QImage g(3, 1, QImage::Format_RGB32);
  g.setPixel(0, 0, qRgb(0x40, 0x80, 0xC0));
  g.setPixel(1, 0, qRgb(0xF0, 0x10, 0x00));
  g.setPixel(2, 0, qRgb(0x12, 0x34, 0x56));  // lower-left is (0, 0): the key
  const auto images = MakeStateImages(g, 5);
  ASSERT_EQ(images.size(), 5u);
  const TColor key = Px(g, 0, 0);
  for (int x = 1; x < 3; ++x) {
    const TColor c = Px(g, x, 0);
    EXPECT_EQ(Px(images[bsUp], x, 0), ChangeColor(c, 10));
    EXPECT_EQ(Px(images[bsDisabled], x, 0), ChangeColor(ColorToGray(c), 40));
    EXPECT_EQ(Px(images[bsDown], x, 0), ChangeColor(c, -10));
    EXPECT_EQ(Px(images[bsEntered], x, 0), c);
    EXPECT_EQ(Px(images[bsExclusive], x, 0), ChangeColor(c, -10));
  }
  for (const QImage& img : images) EXPECT_EQ(Px(img, 0, 0), key);
  EXPECT_EQ(MakeStateImages(g, 4).size(), 4u);
  EXPECT_TRUE(MakeStateImages(QImage(), 4).empty());
}

TEST(ABtnGlyphTest, EveryKindAtEverySize) {
  for (int k = 0; k < ABtnKindCount; ++k) {
    const auto kind = static_cast<TABtnKind>(k);
    TABtn b;
    if (kind == bkDropDown) {
      EXPECT_THROW(b.SetKind(kind), EArgumentException);
      continue;
    }
    b.SetKind(kind);
    if (kind == bkCustom) {
      EXPECT_THROW(GetABtnGlyph(kind, bs16), EArgumentException);
      EXPECT_TRUE(b.Caption().isEmpty());
      continue;
    }
    EXPECT_EQ(b.Caption(), QString::fromUtf8(ABtnCaptions[k]));
    EXPECT_EQ(b.ModalResult(), ABtnModalResults[k]);
    EXPECT_EQ(b.Default(), kind == bkOK || kind == bkYes);
    EXPECT_EQ(b.Cancel(), kind == bkCancel || kind == bkNo);
    for (int s = bs16; s <= bs64; ++s) {
      const auto size = static_cast<TBSize>(s);
      const QImage g = GetABtnGlyph(kind, size);
      EXPECT_EQ(g.size(), QSize(BSizePixels(size), BSizePixels(size))) << ABtnResourceName(kind, size);
      EXPECT_EQ(g.pixel(0, g.height() - 1), qRgb(255, 0, 255)) << ABtnResourceName(kind, size);
    }
  }
  EXPECT_EQ(ABtnResourceName(bkOK, bs16), "ABOKAYS");
  EXPECT_EQ(ABtnResourceName(bkYes, bs32), "ABYESL");
  EXPECT_EQ(ABtnResourceName(bkPrint, bs64), "ABPRINTXXL");
  for (int s = bs16; s <= bs64; ++s) {
    const QImage arrow = GetABtnGlyph(bkDropDown, static_cast<TBSize>(s));
    EXPECT_EQ(arrow.size(), QSize(DropDownArrowWidth(static_cast<TBSize>(s)), BSizePixels(static_cast<TBSize>(s))));
  }
}

TEST(ABtnGlyphTest, GlyphsLoadOncePerProcess) {
  TABtn first;
  first.SetKind(bkRetry);
  first.SetKindSize(bs48);
  const int loads = ABtnGlyphLoads();
  TABtn second;
  second.SetKind(bkRetry);
  second.SetKindSize(bs48);
  EXPECT_EQ(ABtnGlyphLoads(), loads);
}

TEST(ABtnGlyphTest, MissingGlyphRaisesTheResourceError) {
  DestroyLocals();
  GetABtnGlyph(bkOK, bs16);  // registers the artwork
  vcl::RegisterBitmapResource("ABSETUPS", [] { return QImage(); });
  TASpeedBtn b;
  EXPECT_THROW(b.SetKind(bkSetup), vcl::EResNotFound);
  EXPECT_EQ(b.Kind(), bkCustom);
  controls::RegisterGlyphArt(true);
  b.SetKind(bkSetup);
  EXPECT_EQ(b.Glyph().size(), QSize(16, 16));
}
