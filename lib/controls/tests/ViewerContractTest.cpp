// What the PDF viewer relies on of this library, as one test.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include "lib/controls/ABtn.h"
#include "lib/controls/ACombo.h"
#include "lib/controls/ADialogs.h"
#include "lib/controls/ALed.h"
#include "lib/controls/APnl.h"

TEST(ViewerContractTest, WhatTheViewerUses) {
  // Speed buttons: defaults, kinds at the viewer's sizes, flat sizes, copies.
  QWidget strip;
  auto* b = new TASpeedBtn(&strip);
  EXPECT_EQ(b->size(), QSize(20, 20));
  EXPECT_FALSE(b->Flat());
  EXPECT_EQ(b->Kind(), bkCustom);
  EXPECT_EQ(b->KindSize(), bs16);
  EXPECT_TRUE(b->AutoSize());
  EXPECT_EQ(b->RepeatTimer().Interval(), 1000u);
  EXPECT_FALSE(b->RepeatTimer().Enabled());
  const TABtnKind viewerKinds[] = {bkPrevious, bkMinus, bkPlus, bkNext, bkInfo, bkFindPlus, bkFindMinus,
                                   bkFileOpen, bkFileSaveAs, bkFileClose, bkPrint};
  const int values[] = {1, 3, 9, 11, 17, 25, 26, 28, 30, 31, 37};
  for (size_t i = 0; i < std::size(viewerKinds); ++i) {
    EXPECT_EQ(static_cast<int>(viewerKinds[i]), values[i]);
    b->SetKind(viewerKinds[i]);
    for (TBSize s : {bs24, bs32, bs48, bs64}) {
      b->SetKindSize(s);
      const int px = BSizePixels(s);
      EXPECT_EQ(b->Glyph(), GetABtnGlyph(viewerKinds[i], s));
      b->SetFlat(true);
      EXPECT_EQ(b->size(), QSize(px + 1, px + 1));
      b->SetFlat(false);
      EXPECT_EQ(b->size(), QSize(px + 4, px + 4));
    }
  }
  EXPECT_EQ(static_cast<int>(bkDropDown), 40);
  b->SetKind(bkDropDown);
  QImage tool = GetABtnGlyph(bkPrint, bs24);
  b->SetKindSize(bs24);
  b->SetGlyph(tool);
  tool.fill(Qt::black);  // the caller's bitmap is the caller's
  EXPECT_EQ(b->Glyph(), GetABtnGlyph(bkPrint, bs24));
  EXPECT_EQ(b->GlyphSize(), QSize(24 + 15, 24));
  b->SetFlat(true);  // keeps the tool glyph
  EXPECT_EQ(b->Glyph(), GetABtnGlyph(bkPrint, bs24));
  EXPECT_EQ(b->size(), QSize(24 + 15 + 1, 25));
  b->SetKind(bkCustom);
  EXPECT_FALSE(b->AutoSize());

  // A timed button clicks after 1000 ms while held, then every 20 ms.
  auto* repeat = new TASpeedBtn(&strip);
  repeat->SetTimed(true);
  EXPECT_TRUE(repeat->Timed());

  // The rotation combo: silent ItemIndex, swallowed keys, OnChange on picks.
  TACombo rot;
  rot.AllowNew = false;
  for (const char* s : {"Rot 0 cw", "Rot 90 cw", "Rot 180 cw", "Rot 270 cw"}) rot.Items().Add(s);
  int changes = 0;
  rot.OnChange = [&](TObject*) { ++changes; };
  rot.SetItemIndex(1);
  EXPECT_EQ(rot.Text(), "Rot 90 cw");
  EXPECT_EQ(rot.Items().IndexOf("Rot 180 cw"), 2);
  EXPECT_EQ(rot.Items().Count(), 4);
  rot.show();
  QTest::keyClick(rot.lineEdit(), Qt::Key_End);
  QTest::keyClick(rot.lineEdit(), 'z');
  EXPECT_EQ(rot.Text(), "Rot 90 cw");
  EXPECT_EQ(changes, 0);
  QTest::keyClick(rot.lineEdit(), Qt::Key_Down);
  EXPECT_EQ(rot.ItemIndex(), 2);
  EXPECT_EQ(changes, 1);
  rot.Items().Clear();
  EXPECT_EQ(rot.Items().Count(), 0);

  // The page counter's panel.
  TAPnl num;
  num.resize(60, 20);
  num.SetCaption("1 of 1");
  num.SetScaleFont(true);
  num.grab();
  EXPECT_LE(QFontMetrics(num.CaptionFont()).height(), 20);

  // An information box that presses OK when its time runs out.
  EXPECT_TRUE(TimedDlg("Title: <img src=x>", Qt::AlignLeft, dtInformation, 1));

  // The two rectangle helpers.
  EXPECT_FALSE(RectInRect({0, 0, 10, 10}, {0, 0, 10, 10}));
  EXPECT_TRUE(RectInRect({0, 0, 10, 10}, {1, 1, 9, 9}));
  vcl::TRect fixed{};
  FixRect({9, 8, 1, 2}, fixed);
  EXPECT_EQ(fixed, (vcl::TRect{1, 2, 9, 8}));
}
