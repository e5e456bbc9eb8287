/*
 * Checks TALabel and TALinkLabel largely by drawing them: a label is grabbed into an image, and
 * BoxOf finds the rectangle that one colour occupies. These boxes are compared with other
 * renderings or with measured text rather than with stored pictures. Label colours carry red in
 * the low byte, so 0x0000FF is red and 0x00FF00 green. Link tests send mouse clicks and read from
 * LinkCatcher which addresses were opened, while accelerator tests need a shown and active form
 * before they press keys.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLineEdit>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <map>
#include <memory>

#include "lib/controls/ALabel.h"
#include "lib/controls/ALinkLabel.h"
#include "lib/controls/tests/ControlsTestUtil.h"

using controls_test::BoxOf;
using vcl::ColorToQColor;

namespace {

// A size in pixels keeps the glyphs from scaling with the screen's resolution.
QFont Big() {
  QFont f;
  f.setPixelSize(20);
  return f;
}

}  // namespace

// A disabled label ignores its style: the text is drawn in the highlight colour one pixel right
// and down, then in the shadow colour on top. That is why the highlight box ends exactly one pixel
// beyond the shadow box on both axes.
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
    // Stops here if nothing was drawn, since comparing edges of empty boxes would mean nothing.
    ASSERT_FALSE(shadow.isEmpty());
    EXPECT_EQ(light.right(), shadow.right() + 1);
    EXPECT_EQ(light.bottom(), shadow.bottom() + 1);
  }
}

// The offset n applies twice: the text moves by n from its plain position and the shadow by
// another n. With n = 2 the text sits 2 pixels and the shadow 4 pixels from where tsNormal draws.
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
    // Only the bottom right corner is compared, because the text covers other parts of its shadow.
    const QRect shadow = BoxOf(img, ColorToQColor(vcl::clBtnShadow));
    EXPECT_EQ(shadow.bottomRight(), text.bottomRight() + QPoint(n, n));
  }
  TALabel label;
  // Offsets above 2 are held at 2.
  label.SetTextOffsets(5);
  EXPECT_EQ(label.TextOffsets(), 2);
}

// The frame accounts for 6 of the 7 pixels, so an unframed label is the text plus 1. Shadow offset
// 2 adds 2 on each side, which makes 7 + 4 = 11 in both directions.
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
  // Setting the alpha bits leaves only the colour to compare; the corner pixel belongs to the grey
  // frame.
  EXPECT_EQ(img.pixel(0, 0) | 0xFF000000, QColor(0x80, 0x80, 0x80).rgb());
}

TEST(ALabelTest, LineBreaksInTheCaptionStartNewLinesWithoutWordWrap) {
  // Messages put their lines in one caption ("...failed:\nThere is no
  // removable drive E:"); drawn on one line they were cut off at both ends.
  TALabel label;
  label.setFont(Big());
  label.Transparent = false;
  label.Color = 0x00FF00;
  label.FontColor = 0x0000FF;
  label.SetTextStyle(tsNormal);
  label.SetCaption("HM\nHM");
  const QFontMetrics fm(Big());
  EXPECT_GE(label.height(), 2 * fm.height());
  EXPECT_LT(label.width(), fm.horizontalAdvance("HM HM"));
  // The size alone could be right while the text is still drawn on one line, so the painted area
  // is checked too.
  const QRect text = BoxOf(label.grab().toImage(), Qt::red);
  EXPECT_GT(text.height(), fm.height());
  EXPECT_LT(text.width(), fm.horizontalAdvance("HM HM"));
}

TEST(ALabelTest, CaptionsAreShownAsPlainText) {
  TALabel markup;
  markup.SetCaption("<b>x</b>");
  EXPECT_EQ(markup.textFormat(), Qt::PlainText);
  // The 1 is the allowance of an unframed label; the 2 comes on top because the style is left at
  // its default instead of being set to tsNormal.
  EXPECT_EQ(markup.width(), vcl::MeasureText(markup.font(), "<b>x</b>", Qt::TextShowMnemonic).Width() + 2 + 1);
  QElapsedTimer t;
  t.start();
  TALabel huge;
  huge.SetCaption(QString(100000, 'W') + QChar(7) + "\t<i>");
  huge.grab();
  // More pixels than characters shows that the caption was measured in full, not shortened. The
  // time limit is generous and only meant to catch a hang.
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
    // The catcher is shared by all cases, so what the previous one opened must be removed first.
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

TEST(ALinkLabelTest, TheSharedOpenerRefusesOtherSchemes) {
  controls_test::LinkCatcher catcher;
  // StrictMode keeps QUrl from mending malformed input, so the broken addresses reach the opener
  // as invalid ones.
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "kv58-handler://run", "http://exa mple.com/",
                          "", "ht!tp://x"})
    EXPECT_FALSE(OpenLinkURL(QUrl(url, QUrl::StrictMode))) << url;
  EXPECT_TRUE(catcher.opened.isEmpty());
  // QUrl lower-cases the scheme, so "HTTP" is accepted like "http".
  for (const char* url : {"HTTP://kv58.example/a", "mailto:dealer@kv58.example", "news:comp.sys.kv58"})
    EXPECT_TRUE(OpenLinkURL(QUrl(url, QUrl::StrictMode))) << url;
  EXPECT_EQ(catcher.opened.size(), 3);
}

TEST(ALinkLabelTest, HandCursorBelongsToTheWidget) {
  TALinkLabel link;
  // The hand is set before the mouse ever enters, so it does not depend on enter and leave events
  // being paired.
  EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);
  link.show();
  QEnterEvent enter{QPointF(1, 1), QPointF(1, 1), QPointF(1, 1)};
  QApplication::sendEvent(&link, &enter);
  EXPECT_TRUE(link.MouseOnControl());
  link.hide();  // hiding while hovered leaves no application-wide cursor
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

namespace {

// A fixed-size, opaque label in red on green.
std::unique_ptr<TALabel> Fixed(const QString& caption, int w, int h) {
  auto label = std::make_unique<TALabel>();
  QFont f = Big();
  // Smoothed edges would blend red into green, and a search for pure red would then miss the
  // outermost pixels.
  f.setStyleStrategy(QFont::NoAntialias);
  label->setFont(f);
  label->SetTextStyle(tsNormal);
  label->Transparent = false;
  label->Color = 0x00FF00;
  label->FontColor = 0x0000FF;
  // Must come before the caption is set, or the label would resize itself to the text and lose the
  // requested size.
  label->SetAutoSize(false);
  label->resize(w, h);
  label->SetCaption(caption);
  return label;
}

}  // namespace

TEST(ALabelTest, EllipsisCutsALongCaptionWithinTheWidth) {
  const QString path = "/media/stick/music/a rather long folder name/another folder/song.mp3";
  for (vcl::TEllipsisPosition mode : {vcl::epEndEllipsis, vcl::epPathEllipsis, vcl::epWordEllipsis}) {
    SCOPED_TRACE(mode);
    auto label = Fixed(path, 260, 30);
    // Proves that the caption really is too long: in a 260 pixel image the last column is 259, and
    // red reaches it.
    const QRect uncut = BoxOf(label->grab().toImage(), Qt::red);
    EXPECT_GE(uncut.right(), 259);  // without an ellipsis the text runs past the edge
    label->SetEllipsisPosition(mode);
    const QRect cut = BoxOf(label->grab().toImage(), Qt::red);
    EXPECT_LT(cut.right(), 260);
    // Guards against an ellipsis mode that throws away nearly the whole text.
    EXPECT_GT(cut.width(), 150);
  }
}

// The time limit catches a search for the cutting point that measures the whole 100004 characters
// again for every one it drops.
TEST(ALabelTest, HugeCaptionWithEllipsisDrawsQuickly) {
  auto label = Fixed(QString(100000, 'x') + "/end", 200, 30);
  label->SetEllipsisPosition(vcl::epPathEllipsis);
  QElapsedTimer t;
  t.start();
  const QRect box = BoxOf(label->grab().toImage(), Qt::red);
  EXPECT_LT(box.right(), 200);
  EXPECT_LT(t.elapsed(), 5000);
}

TEST(ALabelTest, LayoutPlacesTheTextTopCentreOrBottom) {
  std::map<vcl::TTextLayout, QRect> boxes;
  for (vcl::TTextLayout layout : {vcl::tlTop, vcl::tlCenter, vcl::tlBottom}) {
    auto label = Fixed("Hm", 80, 100);
    label->SetLayout(layout);
    boxes[layout] = BoxOf(label->grab().toImage(), Qt::red);
  }
  EXPECT_LT(boxes[vcl::tlTop].top(), 10);
  EXPECT_GT(boxes[vcl::tlBottom].bottom(), 90);
  // The tolerance of 6 is there because the painted letters do not fill their line evenly above
  // and below.
  EXPECT_NEAR(boxes[vcl::tlCenter].center().y(), 50, 6);
  // Equal heights show that neither edge of the label clips the letters.
  EXPECT_EQ(boxes[vcl::tlTop].height(), boxes[vcl::tlBottom].height());
}

TEST(ALabelTest, GlowOnlyWithAVisualStyleAndOnlyWhenEnabled) {
  // setStyle does not take ownership, so both styles are held here and outlive the labels made in
  // render.
  std::unique_ptr<QStyle> classic(QStyleFactory::create("Windows"));
  std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
  auto render = [&](QStyle* style, bool enabled, int glow) {
    auto label = Fixed("Hm", 80, 40);
    label->setStyle(style);
    label->SetGlowSize(glow);
    label->setEnabled(enabled);
    return label->grab().toImage();
  };
  // Each check draws the same label with glow 3 and glow 0. The images differ only for an enabled
  // label under Fusion; under the Windows style, or when disabled, they are identical.
  EXPECT_NE(render(fusion.get(), true, 3), render(fusion.get(), true, 0));
  EXPECT_EQ(render(classic.get(), true, 3), render(classic.get(), true, 0));
  EXPECT_EQ(render(fusion.get(), false, 3), render(fusion.get(), false, 0));
}

TEST(ALabelTest, AcceleratorFocusesTheFocusControlUntilItIsDestroyed) {
  for (int kind = 0; kind < 2; ++kind) {
    SCOPED_TRACE(kind == 0 ? "TALabel" : "TALinkLabel");
    QWidget form;
    form.resize(300, 200);
    auto* other = new QLineEdit(&form);
    auto* target = new QLineEdit(&form);
    target->move(0, 40);
    // Both label classes are driven through their common base from here on; only the captions need
    // the concrete type.
    vcl::TControl* label;
    if (kind == 0) {
      auto* l = new TALabel(&form);
      l->SetCaption("&Name");
      label = l;
    } else {
      auto* l = new TALinkLabel(&form);
      l->SetCaption("&Name");
      l->move(0, 80);
      label = l;
    }
    label->SetFocusControl(target);
    form.show();
    QApplication::setActiveWindow(&form);
    // Shortcuts are delivered only in the active window, so going on without it would fail for the
    // wrong reason.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    // The focus starts elsewhere, so target can only have gained it through the accelerator.
    other->setFocus();
    QTest::keyClick(&form, Qt::Key_N, Qt::AltModifier);
    EXPECT_TRUE(target->hasFocus());

    other->setFocus();
    // The label does not own its focus control and has to forget it when it is destroyed; a kept
    // pointer would be used by the next Alt+N.
    delete target;
    EXPECT_EQ(label->FocusControl(), nullptr);
    QTest::keyClick(&form, Qt::Key_N, Qt::AltModifier);  // nothing to focus, no crash
    EXPECT_TRUE(other->hasFocus());
  }
}

TEST(ALabelTest, FocusControlThatIsTheLabelItselfIsNeverFocused) {
  QWidget form;
  auto* edit = new QLineEdit(&form);
  auto* label = new TALabel(&form);
  label->move(0, 40);
  label->SetCaption("&Self");
  // Pressing Alt+S must leave the focus in the edit rather than move it to the label.
  label->SetFocusControl(label);
  form.show();
  QApplication::setActiveWindow(&form);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  edit->setFocus();
  QTest::keyClick(&form, Qt::Key_S, Qt::AltModifier);
  EXPECT_TRUE(edit->hasFocus());
}

TEST(ALinkLabelTest, WordWrapMeasuresAndDrawsTheCaptionOnSeveralLines) {
  TALinkLabel link;
  link.SetCaption("a caption of several words that cannot fit on one line");
  const int oneLine = link.height();
  link.AutoSize = false;
  // Lifts any minimum size, which would otherwise stop the label from shrinking to 120 pixels.
  link.setMinimumSize(0, 0);
  link.resize(120, oneLine);
  // Even with AutoSize off, wrapping makes the label taller to hold its lines, while the width
  // stays at 120.
  link.SetWordWrap(true);
  EXPECT_GT(link.height(), 2 * oneLine);
  EXPECT_EQ(link.width(), 120);
  // The caption of a link is painted in URLColor, so this is the colour to look for.
  link.URLColor = 0x0000FF;
  const QRect box = BoxOf(link.grab().toImage(), Qt::red);
  EXPECT_LT(box.right(), 120);
  // Painted letters are a little shorter than the lines holding them, hence the 4 pixels of slack.
  EXPECT_GT(box.height(), 2 * oneLine - 4);
}
