/*
 * Tests the buttons from single glyph pixels up to timed repeats and whole painted widgets. Mouse
 * input is made of synthetic events sent straight to the widget, while the repeat and countdown
 * tests run real timers inside an event loop, so their limits leave room for slow machines.
 * Painting is checked by comparing grabbed images with one another or by finding known colours,
 * not against stored pictures. Registered bitmaps and the application's help hook outlive a single
 * test, so tests that change them put them back.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QTest>
#include <QTimer>
#include <QStyle>
#include <QStyleFactory>
#include <functional>
#include <memory>

#include "lib/controls/ABtn.h"
#include "lib/controls/GlyphArt.h"
#include "platform/rtl/ScriptedUserHook.h"
#include "lib/controls/tests/ControlsTestUtil.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/BitmapResources.h"
#include "platform/testing/TestSupport.h"

using vcl::TColor;

namespace {

TColor Px(const QImage& img, int x, int y) {
  // QRgb keeps red in the high byte and TColor in the low one: qRgb(0x12, 0x34, 0x56) becomes
  // 0x563412.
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
  // Starts at 1 because pixel 0 is the key, which has to come through all the states unchanged.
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
  // A null glyph gives an empty list rather than empty images.
  EXPECT_TRUE(MakeStateImages(QImage(), 4).empty());
}

TEST(ABtnGlyphTest, EveryKindAtEverySize) {
  for (int k = 0; k < ABtnKindCount; ++k) {
    const auto kind = static_cast<TABtnKind>(k);
    TABtn b;
    if (kind == bkDropDown) {
      // The drop-down arrow is not a kind a TABtn accepts, whereas bkCustom is accepted but has no
      // glyph to load.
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
  // The artwork is opaque: no pixel is a blend of a colour with the key, and
  // no colour turns into the key (or the composite's key) by a state rule.
  for (int k = bkPrevious; k <= bkDropDown; ++k)
    for (int s = bs16; s <= bs64; ++s) {
      const QImage g = GetABtnGlyph(static_cast<TABtnKind>(k), static_cast<TBSize>(s));
      const TColor key = Px(g, 0, g.height() - 1);
      for (int y = 0; y < g.height(); ++y)
        for (int x = 0; x < g.width(); ++x) {
          const TColor c = Px(g, x, y);
          if (c == key) continue;
          const int r = c & 0xFF, gr = (c >> 8) & 0xFF, b = c >> 16;
          // Catches blends with the key, whose red and blue both stand well above green. Half ink
          // (48, 48, 56) and half key (255, 0, 255) is about (151, 24, 155), with differences of
          // 127 and 131, far over the limit of 64.
          ASSERT_FALSE(r - gr > 0x40 && b - gr > 0x40) << ABtnResourceName(static_cast<TABtnKind>(k), static_cast<TBSize>(s)) << " " << std::hex << c;
          // Applies the same colour changes as the state images do. A colour that landed on either
          // key would become a hole in the drawn button.
          for (TColor bad : {key, TColor{0x030303}})
            ASSERT_TRUE(ChangeColor(c, 10) != bad && ChangeColor(c, -10) != bad && c != bad &&
                        ChangeColor(ColorToGray(c), 40) != bad);
        }
    }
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
  // Read after the first button has loaded both sizes, so the result doesn't depend on which tests
  // ran earlier.
  const int loads = ABtnGlyphLoads();
  TABtn second;
  second.SetKind(bkRetry);
  second.SetKindSize(bs48);
  EXPECT_EQ(ABtnGlyphLoads(), loads);
}

TEST(ABtnGlyphTest, MissingGlyphRaisesTheResourceError) {
  DestroyLocals();
  GetABtnGlyph(bkOK, bs16);  // registers the artwork
  // Has to follow the load above: the artwork registers itself on first use and would otherwise
  // replace this empty maker.
  vcl::RegisterBitmapResource("ABSETUPS", [] { return QImage(); });
  TASpeedBtn b;
  EXPECT_THROW(b.SetKind(bkSetup), vcl::EResNotFound);
  // The failed change must leave the button with its previous kind.
  EXPECT_EQ(b.Kind(), bkCustom);
  // Without the argument this call would do nothing, as the artwork is already registered. It puts
  // the real glyph back for this test and later ones.
  controls::RegisterGlyphArt(true);
  b.SetKind(bkSetup);
  EXPECT_EQ(b.Glyph().size(), QSize(16, 16));
}

namespace {

void Send(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons = Qt::LeftButton) {
  // Qt reports no causing button for a move; the held ones are in `buttons`. Callers therefore
  // pass NoButton there for a release.
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent e(type, pos, w->mapToGlobal(pos), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

void Enter(QWidget* w) {
  QEnterEvent e{QPointF(2, 2), QPointF(2, 2), QPointF(2, 2)};
  QApplication::sendEvent(w, &e);
}

int ClicksWithin(int& clicks, int ms) {
  // The count is taken by reference because handlers raise it while qWait runs the event loop.
  const int before = clicks;
  QTest::qWait(ms);
  return clicks - before;
}

}  // namespace

TEST(ASpeedBtnTest, RepeatsAfterOneSecondThenEveryTwentyMilliseconds) {
  QWidget parent;
  auto* b = new TATimedSpeedBtn(&parent);
  // With focus on mouse over, a pointer move would end the repeat, as the next test shows.
  b->SetFocusOnMouseOver(false);
  int clicks = 0;
  b->OnClick = [&](TObject*) { ++clicks; };
  parent.show();
  QElapsedTimer held;
  Send(b, QEvent::MouseButtonPress, {5, 5});
  held.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return clicks > 0; }, 3000));
  EXPECT_GE(held.elapsed(), 945);  // a coarse Qt timer may fire up to 5% early
  EXPECT_GE(ClicksWithin(clicks, 300), 3);  // 20 ms steps, with room for a slow machine
  Send(b, QEvent::MouseMove, {50, 50});  // off the button: the clicks pause
  EXPECT_EQ(b->State(), bsUp);
  EXPECT_EQ(ClicksWithin(clicks, 150), 0);
  // The timer keeps running while the pointer is outside; just the clicks are suppressed, so they
  // resume without another one-second delay.
  EXPECT_TRUE(b->RepeatTimer().Enabled());
  Send(b, QEvent::MouseMove, {5, 5});  // back: they resume
  EXPECT_GE(ClicksWithin(clicks, 300), 3);
  Send(b, QEvent::MouseButtonRelease, {5, 5}, Qt::NoButton);
  EXPECT_FALSE(b->RepeatTimer().Enabled());
  const int afterRelease = clicks;
  EXPECT_EQ(ClicksWithin(clicks, 100), 0);
  EXPECT_GE(afterRelease, 1);
}

TEST(ASpeedBtnTest, PointerMoveEndsTheRepeatWithFocusOnMouseOver) {
  QWidget parent;
  auto* b = new TATimedSpeedBtn(&parent);
  int clicks = 0;
  b->OnClick = [&](TObject*) { ++clicks; };
  parent.show();
  Enter(b);
  Send(b, QEvent::MouseButtonPress, {5, 5});
  Send(b, QEvent::MouseMove, {6, 6});
  EXPECT_EQ(b->State(), bsEntered);
  // Waits past the initial one-second delay, so a repeat timer still running would have clicked by
  // now.
  EXPECT_EQ(ClicksWithin(clicks, 1300), 0);
  Send(b, QEvent::MouseButtonRelease, {6, 6}, Qt::NoButton);
  EXPECT_EQ(clicks, 1);  // the release over the button
}

TEST(ASpeedBtnTest, NoRepeatWithoutAllowTimerOrTimed) {
  for (bool timed : {true, false}) {
    QWidget parent;
    auto* b = new TASpeedBtn(&parent);
    b->SetFocusOnMouseOver(false);
    b->SetTimed(timed);
    // The first pass has Timed on but no flags in TimeBtnState; the second leaves the flags alone
    // and has Timed off. Either one is enough to prevent the repeat.
    if (timed) b->TimeBtnState = 0;
    int clicks = 0;
    b->OnClick = [&](TObject*) { ++clicks; };
    parent.show();
    Send(b, QEvent::MouseButtonPress, {5, 5});
    EXPECT_FALSE(b->RepeatTimer().Enabled());
    Send(b, QEvent::MouseButtonRelease, {5, 5}, Qt::NoButton);
    EXPECT_EQ(clicks, 1);
  }
}

TEST(ASpeedBtnTest, InsideCountsTheBottomRow) {
  QWidget parent;
  auto* b = new TASpeedBtn(&parent);
  b->SetFocusOnMouseOver(false);
  Send(b, QEvent::MouseButtonPress, {5, 5});
  // Rows run from 0 to height() - 1, so this point is one below the last row and still counts as
  // inside. The matching point at x = width() counts as outside.
  Send(b, QEvent::MouseMove, {5, b->height()});
  EXPECT_EQ(b->State(), bsDown);
  Send(b, QEvent::MouseMove, {b->width(), 5});
  EXPECT_EQ(b->State(), bsUp);
}

TEST(ASpeedBtnTest, GroupTable) {
  QWidget parent;
  TASpeedBtn* b[3];
  for (auto*& x : b) {
    x = new TASpeedBtn(&parent);
    x->SetGroupIndex(1);
  }
  auto* loner = new TASpeedBtn(&parent);
  loner->SetDown(true);
  EXPECT_FALSE(loner->Down());  // group 0 is never down

  b[0]->SetDown(true);
  EXPECT_TRUE(b[0]->Down());
  EXPECT_EQ(b[0]->State(), bsExclusive);
  // Within a group, setting one button down releases the one that was down before.
  b[1]->SetDown(true);
  EXPECT_FALSE(b[0]->Down());
  EXPECT_TRUE(b[1]->Down());
  b[1]->SetDown(false);  // without AllowAllUp only another button releases it
  EXPECT_TRUE(b[1]->Down());
  b[2]->SetAllowAllUp(true);  // the broadcast gives the whole group AllowAllUp
  EXPECT_TRUE(b[1]->AllowAllUp());
  b[1]->SetDown(false);
  EXPECT_FALSE(b[1]->Down());

  // A click inside toggles Down.
  Send(b[2], QEvent::MouseButtonPress, {5, 5});
  Send(b[2], QEvent::MouseButtonRelease, {5, 5}, Qt::NoButton);
  EXPECT_TRUE(b[2]->Down());
}

TEST(ASpeedBtnTest, ActionLinkFollowsCheckedAndGroup) {
  QWidget parent;
  auto* a = new TASpeedBtn(&parent);
  auto* other = new TASpeedBtn(&parent);
  other->SetGroupIndex(3);
  TAction action;
  action.SetGroupIndex(3);
  // Linking copies the action's group index to the button; in group 0 the button could not go down
  // when the action is checked.
  a->SetAction(&action);
  EXPECT_EQ(a->GroupIndex(), 3);
  action.SetChecked(true);
  EXPECT_TRUE(a->Down());
  other->SetDown(true);  // the group releases a and unchecks its action
  EXPECT_FALSE(a->Down());
  EXPECT_FALSE(action.Checked());
  int executed = 0;
  action.OnExecute = [&](TObject*) { ++executed; };
  a->Click();
  EXPECT_EQ(executed, 1);
  // The action is declared after the parent and so is destroyed first; unlinking keeps the button
  // from outliving an action it still refers to.
  a->SetAction(nullptr);
}

TEST(ASpeedBtnTest, SizesByKindFlatAndGlyph) {
  TASpeedBtn b;
  // The size is the glyph plus 4 pixels each way, or plus 1 when flat: 16 gives 20 and 17, and 48
  // gives 52 and 49.
  EXPECT_EQ(b.size(), QSize(20, 20));
  b.SetKind(bkDropDown);
  EXPECT_EQ(b.GlyphSize(), QSize(26, 16));
  EXPECT_EQ(b.size(), QSize(30, 20));
  b.SetFlat(true);
  EXPECT_EQ(b.size(), QSize(27, 17));
  EXPECT_EQ(b.StateImages().front().size(), QSize(26, 16));
  b.SetFlat(false);
  b.SetKind(bkPrint);
  b.SetKindSize(bs48);
  EXPECT_EQ(b.size(), QSize(52, 52));
  b.SetFlat(true);
  EXPECT_EQ(b.size(), QSize(49, 49));

  TASpeedBtn custom;
  custom.SetAutoSize(false);
  custom.resize(40, 30);
  // With a fixed size the rule runs the other way: a null glyph becomes a white image 4 pixels
  // smaller than the button, here 36 by 26.
  custom.SetGlyph(QImage());
  EXPECT_EQ(custom.Glyph().size(), QSize(36, 26));
  EXPECT_EQ(custom.Glyph().pixel(5, 5), qRgb(255, 255, 255));
}

TEST(ASpeedBtnTest, DropDownCompositeKeepsTheKeysApart) {
  QImage glyph(4, 2, QImage::Format_RGB32);
  glyph.fill(qRgb(255, 0, 255));
  // This is the composite's own key colour used as an ordinary pixel. It has to move to (6, 6, 6),
  // or it would turn transparent in the result.
  glyph.setPixel(1, 0, qRgb(3, 3, 3));
  glyph.setPixel(2, 0, qRgb(10, 20, 30));
  QImage arrow(2, 2, QImage::Format_RGB32);
  arrow.fill(qRgb(0, 255, 0));  // another key
  arrow.setPixel(1, 0, qRgb(9, 9, 9));
  const QImage c = CopyImg(glyph, arrow);
  EXPECT_EQ(c.size(), QSize(6, 2));
  // Both source keys, magenta on the left and green on the right, end up as the one key (3, 3, 3).
  // The arrow's columns start at x = 4, after the glyph's.
  EXPECT_EQ(c.pixel(0, 1), qRgb(3, 3, 3));
  EXPECT_EQ(c.pixel(1, 0), qRgb(6, 6, 6));
  EXPECT_EQ(c.pixel(2, 0), qRgb(10, 20, 30));
  EXPECT_EQ(c.pixel(4, 1), qRgb(3, 3, 3));
  EXPECT_EQ(c.pixel(5, 0), qRgb(9, 9, 9));
}

TEST(ABtnTest, KindRulesAndLoadedCaption) {
  TABtn b;
  b.SetKind(bkYes);
  EXPECT_EQ(b.Caption(), "&Yes");
  EXPECT_TRUE(b.Default());
  EXPECT_EQ(b.ModalResult(), 6);
  EXPECT_EQ(b.Glyph().size(), QSize(16, 16));
  b.SetKindSize(bs32);
  EXPECT_EQ(b.Glyph(), GetABtnGlyph(bkYes, bs32));
  // The button grows with its glyph: 32 pixels and at least 5 more.
  EXPECT_GE(b.height(), 37);
  // A caption that came from the kind counts as not stored; the loaded one below does.
  EXPECT_FALSE(b.IsCaptionStored());
  b.SetTextOffset(5);
  EXPECT_EQ(b.TextOffset(), 2);

  TABtn loaded;
  loaded.BeginLoading();
  // Set before the kind on purpose: while loading, the kind must not replace a caption already
  // read, though it still supplies the modal result.
  loaded.SetCaption("Proceed");
  loaded.SetKind(bkOK);
  loaded.EndLoading();
  EXPECT_EQ(loaded.Caption(), "Proceed");
  EXPECT_TRUE(loaded.IsCaptionStored());
  EXPECT_EQ(loaded.ModalResult(), 1);
}

TEST(ABtnTest, CloseClosesItsFormWithoutAModalResult) {
  vcl::TForm form;
  auto* b = new TABtn(&form);
  b->SetKind(bkClose);
  form.show();
  b->click();
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(b->ModalResult(), vcl::mrNone);
  EXPECT_EQ(form.ModalResult(), vcl::mrCancel);  // as any form closed without a result
}

TEST(ABtnTest, DisabledCaptionIsGreyOverWhiteInBothDrawings) {
  for (TABtnStyle style : {bsAutoDetect, bsWin31}) {
    SCOPED_TRACE(style);
    TABtn b;
    b.Style = style;
    b.SetTextStyle(tsNormal);
    QFont f = b.font();
    f.setPixelSize(18);
    // Smoothed text would have few pixels in the exact colours searched for below.
    f.setStyleStrategy(QFont::NoAntialias);
    b.setFont(f);
    b.resize(120, 40);
    b.SetCaption("WWW");
    b.setEnabled(false);
    EXPECT_EQ(b.Themed(), style != bsWin31);
    // Cuts 4 pixels off all sides, leaving 112 by 32, so that white or grey in the button's frame
    // isn't taken for text.
    const QImage img = b.grab().toImage().copy(4, 4, 112, 32);
    const QRect grey = controls_test::BoxOf(img, vcl::ColorToQColor(vcl::clMedGray));
    const QRect white = controls_test::BoxOf(img, Qt::white);
    ASSERT_FALSE(grey.isEmpty());
    // The white copy lies one pixel right of and below the grey one. Their lower right corners are
    // compared, because the grey text covers part of the white elsewhere.
    EXPECT_EQ(white.bottomRight(), grey.bottomRight() + QPoint(1, 1));
  }
}

TEST(ABtnTest, PressedHotDisabledAndDefaultLookDifferentInBothDrawings) {
  // A widget doesn't own the style given to setStyle, so both styles are held here and outlive the
  // buttons drawn with them.
  std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
  std::unique_ptr<QStyle> classic(QStyleFactory::create("Windows"));
  auto render = [&](QStyle* qstyle, TABtnStyle style, const std::function<void(TABtn&)>& set) {
    // A new button for each picture, so that no state carries over from the one before.
    TABtn b;
    b.setStyle(qstyle);
    b.Style = style;
    b.SetKind(bkRetry);
    b.resize(90, 30);
    set(b);
    return b.grab().toImage();
  };
  struct Drawing {
    const char* name;
    QStyle* qstyle;
    TABtnStyle style;
  } drawings[] = {{"themed", fusion.get(), bsAutoDetect},
                  {"classic style", classic.get(), bsAutoDetect},
                  {"bsWin31 under a visual style", fusion.get(), bsWin31}};
  std::vector<QImage> normals;
  for (const Drawing& d : drawings) {
    SCOPED_TRACE(d.name);
    std::vector<QImage> looks = {
        render(d.qstyle, d.style, [](TABtn&) {}),
        render(d.qstyle, d.style, [](TABtn& b) { b.setDown(true); }),
        render(d.qstyle, d.style,
               [](TABtn& b) {
                 QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
                 QApplication::sendEvent(&b, &enter);
               }),
        render(d.qstyle, d.style, [](TABtn& b) { b.setEnabled(false); }),
        render(d.qstyle, d.style, [](TABtn& b) { b.SetDefault(true); }),
    };
    // Compares all pairs, ten for five looks, so two states that look alike are reported by their
    // indexes.
    for (size_t i = 0; i < looks.size(); ++i)
      for (size_t j = i + 1; j < looks.size(); ++j) EXPECT_NE(looks[i], looks[j]) << i << " vs " << j;
    normals.push_back(looks[0]);
  }
  EXPECT_NE(normals[0], normals[2]);  // the themed and the classic drawing differ
  // Asking for the classic look under Fusion must give the same pixels as automatic choice under
  // the Windows style.
  EXPECT_EQ(normals[1], normals[2]);  // the classic drawing whatever the style
}

TEST(ABtnTest, HelpButtonHandsTheFirstContextUpItsParentsToTheHelpHook) {
  vcl::TApplication* app = vcl::TApplication::Instance();
  ASSERT_NE(app, nullptr);
  std::vector<int> shown;
  app->OnHelp = [&](int context) { shown.push_back(context); };
  vcl::TForm form;
  auto* panel = new QWidget(&form);
  auto* b = new TABtn(panel);
  b->SetKind(bkHelp);
  b->SetModalResult(vcl::mrRetry);
  int clicks = 0;
  b->OnClick = [&](TObject*) { ++clicks; };
  b->click();  // no context: the ordinary click
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(form.ModalResult(), vcl::mrRetry);
  EXPECT_TRUE(shown.empty());
  // Cleared so that the last check can prove that clicks which show help set no modal result.
  form.SetModalResult(vcl::mrNone);
  // The three contexts are set from the outermost widget inwards, so each new one is nearer to the
  // button and must win over those above it.
  vcl::SetHelpContext(&form, 40);
  b->click();
  vcl::SetHelpContext(panel, 12);
  b->click();
  vcl::SetHelpContext(b, 3);
  b->click();
  EXPECT_EQ(shown, (std::vector<int>{40, 12, 3}));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(form.ModalResult(), vcl::mrNone);
  // The hook refers to the local vector `shown` and the application lives on after the test.
  app->OnHelp = nullptr;
}

TEST(ATimedBtnTest, CountsDownInTheCaption) {
  struct Case {
    QString caption;
    int64_t seconds;
    QStringList expected;
  };
  // An empty caption counts down in a text padded with spaces at both ends, while "&OK" merely
  // gains " - 1" after it.
  const Case cases[] = {
      {"", 3, {"  - 3 ", "  - 2 ", "  - 1 "}},
      {"&OK", 0, {"&OK - 1"}},  // below one second counts as one
      {"&OK", -5, {"&OK - 1"}},
  };
  for (const Case& c : cases) {
    TATimedBtn b;
    b.SetCaption(c.caption);
    b.SetTimeSeconds(c.seconds);
    int clicks = 0;
    b.OnClick = [&](TObject*) { ++clicks; };
    QStringList seen;
    QTimer watch;
    // Polls the caption and records changes only. A number stays for about a second, so sampling
    // every 20 ms sees all of them.
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (seen.isEmpty() || seen.back() != b.Caption()) seen << b.Caption();
    });
    b.SetTimed(true);
    // The first number must be there as soon as the countdown starts, before any timer has fired.
    seen << b.Caption();
    watch.start(20);
    EXPECT_TRUE(QTest::qWaitFor([&] { return clicks == 1; }, 5000)) << c.caption.toStdString();
    EXPECT_EQ(seen, c.expected);
  }
}

// Draws every kind at every size in every state on the button face, for a
// person to look at: the sheets go to the folder KV58_TEST_PICTURES names;
// without it, to a scratch folder that is removed.
TEST(ABtnGlyphTest, SheetForAPersonToLookAt) {
  kv58test::TempDir scratch;
  const char* keep = std::getenv("KV58_TEST_PICTURES");
  // A variable that is set but empty counts as absent.
  const QString folder = QString::fromStdString(keep != nullptr && *keep ? std::string(keep) : scratch.Path()) + "/";
  const int cell = 70;
  // Five sizes with five states make 25 columns. There is one row fewer than there are kinds,
  // because bkCustom has no glyph.
  QImage sheet(cell * 25 + 10, cell * (ABtnKindCount - 1) + 10, QImage::Format_RGB32);
  sheet.fill(vcl::ColorToQColor(vcl::clBtnFace));
  QPainter p(&sheet);
  for (int k = bkPrevious; k <= bkDropDown; ++k) {
    for (int s = bs16; s <= bs64; ++s) {
      QImage src = GetABtnGlyph(static_cast<TABtnKind>(k), static_cast<TBSize>(s));
      // The arrow is shown as it appears in use, joined to another glyph.
      if (k == bkDropDown) src = CopyImg(GetABtnGlyph(bkFileOpen, static_cast<TBSize>(s)), src);
      const auto images = MakeStateImages(src, 5);
      for (int st = 0; st < 5; ++st)
        p.drawPixmap(5 + (s * 5 + st) * cell, 5 + (k - 1) * cell, MaskedPixmap(images[st]));
    }
  }
  // Painting has to end before the image is saved.
  p.end();
  EXPECT_TRUE(sheet.save(folder + QStringLiteral("glyph-sheet.png")));
  // The two small sizes enlarged pixel for pixel: kinds 1-20 on the left,
  // 21-40 on the right, five states each.
  for (TBSize size : {bs16, bs24}) {
    // The column width leaves room for a glyph joined to its arrow, so the composite doesn't run
    // into the next state.
    const int c = BSizePixels(size) + 4, cw = c + DropDownArrowWidth(size), zoom = size == bs16 ? 4 : 3;
    QImage zoomed(cw * 10, c * 20, QImage::Format_RGB32);
    zoomed.fill(vcl::ColorToQColor(vcl::clBtnFace));
    QPainter z(&zoomed);
    for (int k = bkPrevious; k <= bkDropDown; ++k) {
      QImage src = GetABtnGlyph(static_cast<TABtnKind>(k), size);
      if (k == bkDropDown) src = CopyImg(GetABtnGlyph(bkFileOpen, size), src);
      const auto images = MakeStateImages(src, 5);
      // Integer division picks the half: kind 20 gives column 0, row 19, and kind 21 gives column
      // 5, row 0.
      const int col = (k - 1) / 20 * 5, row = (k - 1) % 20;
      for (int st = 0; st < 5; ++st) z.drawPixmap(2 + (col + st) * cw, 2 + row * c, MaskedPixmap(images[st]));
    }
    z.end();
    const QString name = folder + QStringLiteral("glyph-sheet-%1-zoomed.png").arg(BSizePixels(size));
    // The fast transformation repeats pixels instead of blending them, so single pixels can be
    // judged.
    EXPECT_TRUE(zoomed.scaled(zoomed.size() * zoom, Qt::IgnoreAspectRatio, Qt::FastTransformation).save(name));
  }
}

TEST(ABtnTest, CalcButtonLayouts) {
  QFont font;
  font.setPixelSize(12);
  const vcl::TRect t = vcl::MeasureText(font, "OK", Qt::TextShowMnemonic | Qt::TextExpandTabs | Qt::AlignHCenter);
  const int tw = t.Width(), th = t.Height();
  struct Case {
    const char* caption;
    TABtnLayout layout;
    TTextStyle style;
    bool rtl;
    QSize glyph;
    vcl::TPoint glyphPos;
    vcl::TPoint textPos;
  };
  // What is left of 100 after the text, the 16-pixel glyph, the offset of 1 and a gap of 2, halved
  // to centre the group. The text then starts 18 after a glyph on its left.
  const int f1 = (100 - tw - 16 - 1 - 2) / 2;  // free width, offset 1
  const int f2 = (100 - tw - 16 - 2 - 2) / 2;  // raised: the offset counts double
  const int g = (40 - 16 - th - 1 - 2) / 2;
  // Right-to-left turns blGlyphLeft into the positions of blGlyphRight. A glyph without text is
  // centred at (100 - 16) / 2 = 42 and (40 - 16) / 2 = 12.
  const Case cases[] = {
      {"OK", blGlyphLeft, tsShadow, false, {16, 16}, {f1, 12}, {f1 + 18, (40 - th) / 2}},
      {"OK", blGlyphRight, tsShadow, false, {16, 16}, {f1 + tw + 2, 12}, {f1, (40 - th) / 2}},
      {"OK", blGlyphLeft, tsShadow, true, {16, 16}, {f1 + tw + 2, 12}, {f1, (40 - th) / 2}},
      {"OK", blGlyphLeft, tsRaised, false, {16, 16}, {f2, 12}, {f2 + 18, (40 - th) / 2}},
      {"OK", blGlyphTop, tsShadow, false, {16, 16}, {42, g}, {(100 - tw) / 2, g + 18}},
      {"OK", blGlyphBottom, tsShadow, false, {16, 16}, {42, g + th + 2}, {(100 - tw) / 2, g}},
      {"", blGlyphLeft, tsShadow, false, {16, 16}, {42, 12}, {0, 0}},
      {"OK", blGlyphLeft, tsShadow, false, {}, {0, 0}, {(100 - tw - 1) / 2, (40 - th - 1) / 2}},
  };
  for (const Case& c : cases) {
    // The second origin shows that results are relative to the given rectangle and not to (0, 0).
    for (int origin : {0, 5}) {
      vcl::TPoint gp;
      vcl::TRect tb;
      CalcButton(font, vcl::TRect{0, 0, 100, 40}.Offset(origin, origin), c.caption, c.layout, gp, tb, c.style, 1,
                 c.rtl, c.glyph);
      const int go = c.glyph.isEmpty() ? 0 : origin;  // an empty glyph is not moved
      EXPECT_EQ(gp, (vcl::TPoint{c.glyphPos.X + go, c.glyphPos.Y + go})) << c.caption << c.layout;
      // With an empty caption the text rectangle is left unchecked.
      if (*c.caption) {
        EXPECT_EQ((vcl::TPoint{tb.Left, tb.Top}), (vcl::TPoint{c.textPos.X + origin, c.textPos.Y + origin}));
      }
    }
  }
}

TEST(ASpeedBtnTest, AClickThatRaisesStopsTheRepeat) {
  rtl::ScriptedUserHook hook;
  QWidget parent;
  auto* b = new TATimedSpeedBtn(&parent);
  b->SetFocusOnMouseOver(false);
  int clicks = 0;
  b->OnClick = [&](TObject*) {
    // The first click comes after the long delay and the second from the fast repeat, so the
    // exception is raised while the timer is repeating.
    if (++clicks == 2) throw Exception("stuck");
  };
  parent.show();
  Send(b, QEvent::MouseButtonPress, {5, 5});
  ASSERT_TRUE(QTest::qWaitFor([&] { return clicks >= 2; }, 3000));
  // The exception must stop the timer; otherwise the same error would be reported again every 20
  // ms while the button is held.
  EXPECT_FALSE(b->RepeatTimer().Enabled());
  EXPECT_EQ(ClicksWithin(clicks, 100), 0);
  // One entry shows that the exception reached the user hook exactly once and did not escape into
  // the event loop.
  EXPECT_EQ(hook.Log, std::vector<std::string>{"exception: stuck"});
  Send(b, QEvent::MouseButtonRelease, {50, 50}, Qt::NoButton);
}
