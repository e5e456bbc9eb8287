#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTest>

#include "lib/controls/ALabel.h"
#include "lib/controls/ALinkLabel.h"
#include "lib/controls/tests/ControlsTestUtil.h"

using controls_test::BoxOf;
using vcl::ColorToQColor;

namespace {

QFont Big() {
  QFont f;
  f.setPixelSize(20);
  return f;
}

}  // namespace

TEST(ALabelTest, DisabledDrawsHighlightUnderShadowWhateverTheStyle) {
  for (TTextStyle style : {tsNormal, tsRaised, tsShadow}) {
    TALabel label;
    label.setFont(Big());
    label.Transparent = false;
    label.Color = 0x00FF00;
    label.SetTextStyle(style);
    label.SetCaption("HM");
    label.setEnabled(false);
    const QImage img = label.grab().toImage();
    const QRect shadow = BoxOf(img, ColorToQColor(vcl::clBtnShadow));
    const QRect light = BoxOf(img, ColorToQColor(vcl::clBtnHighlight));
    ASSERT_FALSE(shadow.isEmpty());
    EXPECT_EQ(light.right(), shadow.right() + 1);
    EXPECT_EQ(light.bottom(), shadow.bottom() + 1);
  }
}

TEST(ALabelTest, ShadowStyleOffsetsTextAndShadow) {
  auto render = [](TTextStyle style, int offsets) {
    TALabel label;
    label.setFont(Big());
    label.Transparent = false;
    label.Color = 0x00FF00;
    label.FontColor = 0x0000FF;
    label.SetTextStyle(style);
    label.SetTextOffsets(offsets);
    label.SetCaption("HM");
    return label.grab().toImage();
  };
  const QRect plain = BoxOf(render(tsNormal, 1), Qt::red);
  for (int n : {1, 2}) {
    const QImage img = render(tsShadow, n);
    const QRect text = BoxOf(img, Qt::red);
    EXPECT_EQ(text, plain.translated(n, n));
    const QRect shadow = BoxOf(img, ColorToQColor(vcl::clBtnShadow));
    EXPECT_EQ(shadow.bottomRight(), text.bottomRight() + QPoint(n, n));
  }
  TALabel label;
  label.SetTextOffsets(5);
  EXPECT_EQ(label.TextOffsets(), 2);
}

TEST(ALabelTest, AutoSizeAddsSevenWithTheFrameAndOneWithout) {
  TALabel label;
  label.SetTextStyle(tsNormal);
  label.SetCaption("Frame me");
  const QSize without = label.size();
  label.SetDrawRect(true);
  EXPECT_EQ(label.size(), without + QSize(6, 6));
  const QRect text = vcl::ToQRect(vcl::MeasureText(label.font(), "Frame me", Qt::TextShowMnemonic));
  EXPECT_EQ(label.size(), text.size() + QSize(7, 7));
  label.SetTextStyle(tsShadow);
  label.SetTextOffsets(2);  // the passes' offset on every side
  EXPECT_EQ(label.size(), text.size() + QSize(7 + 4, 7 + 4));
  const QImage img = label.grab().toImage();
  EXPECT_EQ(img.pixel(0, 0) | 0xFF000000, QColor(0x80, 0x80, 0x80).rgb());
}

TEST(ALabelTest, CaptionsAreShownAsPlainText) {
  TALabel markup;
  markup.SetCaption("<b>x</b>");
  EXPECT_EQ(markup.textFormat(), Qt::PlainText);
  EXPECT_EQ(markup.width(), vcl::MeasureText(markup.font(), "<b>x</b>", Qt::TextShowMnemonic).Width() + 2 + 1);
  QElapsedTimer t;
  t.start();
  TALabel huge;
  huge.SetCaption(QString(100000, 'W') + QChar(7) + "\t<i>");
  huge.grab();
  EXPECT_GT(huge.width(), 100000);
  EXPECT_LT(t.elapsed(), 20000);
}

TEST(ALinkLabelTest, OpensOnlyWebMailAndNewsAddresses) {
  controls_test::LinkCatcher catcher;
  struct Case {
    TLinkType type;
    const char* address;
    const char* opened;  // nullptr: nothing
  };
  const Case cases[] = {
      {ltWWW, "https://kv58.example/a?b=1", "https://kv58.example/a?b=1"},
      {ltWWW, "kv58.example/manual", "https://kv58.example/manual"},
      {ltWWW, "http://kv58.example", "http://kv58.example"},
      {ltEMail, "dealer@kv58.example", "mailto:dealer@kv58.example"},
      {ltNews, "comp.sys.kv58", "news:comp.sys.kv58"},
      {ltWWW, "file:///etc/passwd", nullptr},
      {ltWWW, "javascript:alert(1)", nullptr},
      {ltNone, "https://kv58.example", nullptr},
      {ltWWW, "", nullptr},
  };
  for (const Case& c : cases) {
    catcher.opened.clear();
    TALinkLabel link;
    link.SetCaption("Manufacturer");
    link.LinkType = c.type;
    link.SetLinkedAddress(c.address);
    int clicks = 0;
    link.OnClick = [&](TObject*) { ++clicks; };
    link.show();
    QTest::mouseClick(&link, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(clicks, 1) << c.address;
    if (c.opened)
      EXPECT_EQ(catcher.opened, QStringList{c.opened});
    else
      EXPECT_TRUE(catcher.opened.isEmpty()) << c.address;
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  }
}

TEST(ALinkLabelTest, HandCursorBelongsToTheWidget) {
  TALinkLabel link;
  EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);
  link.show();
  QEnterEvent enter{QPointF(1, 1), QPointF(1, 1), QPointF(1, 1)};
  QApplication::sendEvent(&link, &enter);
  EXPECT_TRUE(link.MouseOnControl());
  link.hide();  // hiding while hovered leaves no application-wide cursor
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}
