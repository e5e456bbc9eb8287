// The viewer control on the offscreen platform, on fixtures written at test
// time; pixels are read from grab().
#include "pdfview/APDFV.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTest>
#include <cmath>

#include "platform/pdf/tests/PdfFixture.h"

using namespace pdf;

namespace {

const TVCtrlSet kAppSet = CtrlSet({ctInfo, ctPrint, ctToolsBtn, ctRotate, ctZoomer, ctSearcher, ctNavigate});

struct ViewerTest : ::testing::Test {
  kv58test::TempDir dir;
  std::string file = kv58test::MakePdf(dir, "manual.pdf");
  std::unique_ptr<TAPDFV> v = std::make_unique<TAPDFV>();
  int opened = 0, closed = 0, prompts = 0;
  QString answer;
  bool answerOk = true;

  void SetUp() override {
    v->SetVisControls(kAppSet);
    v->OnPDFOpen = [this](TObject*) { ++opened; };
    v->OnPDFClose = [this](TObject*) { ++closed; };
    v->PasswordQuery = [this](const QString& caption, const QString& prompt, QString& value) {
      ++prompts;
      EXPECT_EQ(caption, "Enter Password");
      EXPECT_EQ(prompt, "Password: ");
      value = answer;
      return answerOk;
    };
    v->show();
  }
  void TearDown() override { TPdfDocument::SetMaxRenderPixels(std::int64_t{6736} * 9528); }

  QImage Shot() { return v->grab().toImage(); }
  // The control point of a bitmap point.
  QPoint ToControl(QPoint bmp) {
    return {bmp.x() - v->HSBar->value() + v->StartOff().X, bmp.y() - v->VSBar->value() + v->StartOff().Y + PDFOffset};
  }
  bool StripDisabled() {
    for (QWidget* w : std::initializer_list<QWidget*>{v->CloseBtn, v->InfoBtn, v->PrintBtn, v->ToolsBtn,
                                                       v->RotCombo, v->Zoomer, v->Searcher, v->Pager})
      if (w->isEnabled()) return false;
    return true;
  }
};

}  // namespace

TEST_F(ViewerTest, OpenCloseAndNameContract) {
  EXPECT_FALSE(v->OpenPDF());  // empty name
  EXPECT_FALSE(v->OpenPDF(dir / "missing.pdf"));
  EXPECT_EQ(v->PDFName(), "");
  EXPECT_TRUE(StripDisabled());
  EXPECT_EQ(v->Pager->CaptionText(), "01 of 10");

  ASSERT_TRUE(v->OpenPDF(file));
  EXPECT_EQ(opened, 1);
  EXPECT_TRUE(v->PDFLoaded());
  EXPECT_EQ(v->PageNumber(), 1);
  EXPECT_EQ(v->PageCount(), 3);
  EXPECT_EQ(v->Zoom(), -3);
  EXPECT_EQ(v->Pager->CaptionText(), "1 of 3");
  EXPECT_TRUE(v->Zoomer->isEnabled() && v->Pager->isEnabled() && v->Searcher->isEnabled());
  // Bookmarks: titled entries only, an untitled one skipped with its child.
  EXPECT_TRUE(v->HasBookmarks());
  ASSERT_EQ(v->FBookmarks->topLevelItemCount(), 2);
  EXPECT_EQ(v->FBookmarks->topLevelItem(0)->text(0), "Chapter 1");
  EXPECT_EQ(v->FBookmarks->topLevelItem(0)->child(0)->text(0), "Section 1.1");
  EXPECT_EQ(v->FBookmarks->topLevelItem(1)->text(0), "Chapter 2");
  EXPECT_EQ(v->FBookmarks->width(), v->width() / 5);

  // A missing file changes nothing; the same name keeps it open.
  EXPECT_FALSE(v->OpenPDF(dir / "missing.pdf"));
  EXPECT_EQ(v->PDFName(), file);
  EXPECT_TRUE(v->PDFLoaded());
  v->SetPDFName(file);
  EXPECT_TRUE(v->PDFLoaded());
  EXPECT_EQ(closed, 0);
  // Another name closes and is kept; opening again reopens at page 1.
  v->SetPageNum(2);
  v->SetPDFName(dir / "other.pdf");
  EXPECT_FALSE(v->PDFLoaded());
  EXPECT_EQ(v->PDFName(), dir / "other.pdf");
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(v->PageNumber(), 0);
  EXPECT_TRUE(v->PageBitmap().isNull());
  EXPECT_TRUE(StripDisabled());
  EXPECT_EQ(v->Pager->CaptionText(), "1 of 1");
  EXPECT_FALSE(v->OpenPDF());
  v->SetPDFName(file);
  ASSERT_TRUE(v->OpenPDF());
  ASSERT_TRUE(v->OpenPDF());  // closes first, then opens again
  EXPECT_EQ(closed, 2);
  EXPECT_EQ(opened, 3);
  EXPECT_EQ(v->PageNumber(), 1);

  // A document without an outline.
  ASSERT_TRUE(v->OpenPDF(kv58test::MakePdf(dir, "plain.pdf", "--plain")));
  EXPECT_FALSE(v->HasBookmarks());
  EXPECT_EQ(v->FBookmarks->topLevelItemCount(), 0);
  v->ClosePDF();
  v->ClosePDF();  // nothing open: nothing happens
  EXPECT_EQ(closed, 4);
  EXPECT_EQ(prompts, 0);
}

TEST_F(ViewerTest, PasswordIsAskedOnce) {
  const std::string enc = kv58test::EncryptPdf(dir, file, "enc.pdf");
  answer = "user";
  ASSERT_TRUE(v->OpenPDF(enc));
  EXPECT_EQ(prompts, 1);
  EXPECT_EQ(v->PageNumber(), 1);
  EXPECT_FALSE(StripDisabled());
  EXPECT_EQ(opened, 1);

  for (bool cancel : {true, false}) {
    answerOk = !cancel;
    answer = "wrong";
    prompts = 0;
    v->ClosePDF();
    v->SetPDFName(enc);
    try {
      v->OpenPDF();
      FAIL();
    } catch (const EPdfError& e) {
      EXPECT_EQ(e.Message(), "Password required or incorrect password");
    }
    EXPECT_EQ(prompts, 1);  // no second prompt
    EXPECT_FALSE(v->PDFLoaded());
    EXPECT_TRUE(StripDisabled());
  }
  EXPECT_EQ(opened, 1);
}

// The older encryption compares the password in Latin-1 bytes; the
// answer typed into the prompt reaches it so.
TEST_F(ViewerTest, TypedPasswordOpensTheOlderEncryption) {
  const std::string enc = dir / "rc4.pdf";
  kv58test::Shell("qpdf --allow-weak-crypto --password-mode=bytes --encrypt \"$(printf 'p\\344ssw\\366rt')\" owner "
                  "128 --use-aes=n -- " + kv58test::ShellQuote(file) + " " + kv58test::ShellQuote(enc));
  answer = QString::fromUtf8("pässwört");
  ASSERT_TRUE(v->OpenPDF(enc));
  EXPECT_EQ(prompts, 1);
  EXPECT_EQ(v->PageCount(), 3);
  EXPECT_EQ(opened, 1);
}

// A long answer to the prompt for an AES-256 file reaches the document
// cut to the 127 bytes its writer hashed, as any password of that length
// does; it never aborts the program.
TEST_F(ViewerTest, LongTypedPasswordOpensAes256) {
  const std::string enc = dir / "aes256.pdf";
  kv58test::Shell("qpdf --encrypt " + std::string(127, 'a') + " owner 256 -- " + kv58test::ShellQuote(file) + " " +
                  kv58test::ShellQuote(enc));
  answer = QString(300, 'a');
  ASSERT_TRUE(v->OpenPDF(enc));
  EXPECT_EQ(v->PageCount(), 3);
  v->ClosePDF();
  answer = QString(300, 'b');
  EXPECT_THROW(v->OpenPDF(enc), EPdfError);
  EXPECT_FALSE(v->PDFLoaded());
  EXPECT_EQ(prompts, 2);
}

// Pages whose crop box leaves nothing open and page on: one shows its
// media box, one without any size shows as an empty Letter page that says
// so, in every zoom.
TEST_F(ViewerTest, PagesWithoutACropBoxOpenAndPageOn) {
  const std::string boxes =
      kv58test::MakePdf(dir, "boxes.pdf", "--pages 3 --crop 1=1000,1000,1200,1200 --mediabox 2=0,0,400,0.5");
  std::vector<std::pair<int, int>> turns;
  v->OnPageChange = [&](TObject*, int o, int n) { turns.emplace_back(o, n); };
  ASSERT_TRUE(v->OpenPDF(boxes));
  auto letter = [&] {
    const QImage& b = v->PageBitmap();
    return std::abs(double(b.width()) / b.height() - 612.0 / 792) < 0.01;
  };
  auto darkPixels = [&] {
    const QImage& b = v->PageBitmap();
    int dark = 0;
    for (int y = 0; y < b.height(); y += 2)
      for (int x = 0; x < b.width(); x += 2) dark += qGray(b.pixel(x, y)) < 128;
    return dark;
  };
  auto pageDown = [&](int to) {
    for (int i = 0; i < 20 && v->PageNumber() < to; ++i) QTest::keyClick(v.get(), Qt::Key_PageDown);
    return v->PageNumber();
  };
  EXPECT_TRUE(letter());
  const int width = v->PageBitmap().width();
  EXPECT_GT(darkPixels(), 0);  // the corner mark, the heading
  ASSERT_EQ(pageDown(2), 2);
  EXPECT_TRUE(letter());
  EXPECT_EQ(v->PageBitmap().width(), width);
  EXPECT_GT(darkPixels(), 0);  // the message
  for (int z : {-2, -1, 25, 150, -3}) {
    v->ZoomIt(z);
    EXPECT_EQ(v->Zoom(), z);
    EXPECT_TRUE(letter()) << z;
    EXPECT_GT(v->ZoomFactor(), 0) << z;
  }
  EXPECT_EQ(pageDown(3), 3);
  EXPECT_EQ(turns, (std::vector<std::pair<int, int>>{{1, 2}, {2, 3}}));
}

TEST_F(ViewerTest, BadFilesLeaveTheViewerClosed) {
  const struct {
    const char* name;
    std::string content;
  } cases[] = {{"empty.pdf", ""}, {"text.pdf", "plain text, no PDF\n"}};
  ASSERT_TRUE(v->OpenPDF(file));
  for (const auto& c : cases) {
    kv58test::WriteFile(dir / c.name, c.content);
    EXPECT_THROW(v->OpenPDF(dir / c.name), EPdfError) << c.name;
    EXPECT_FALSE(v->PDFLoaded());
    EXPECT_TRUE(StripDisabled());
    EXPECT_EQ(kv58test::ReadFile(dir / c.name), c.content);
  }
  // A 200 x 200-inch page opens at fit width; 800 percent is refused.
  ASSERT_TRUE(v->OpenPDF(kv58test::MakePdf(dir, "huge.pdf", "--pages 1 --media 14400x14400")));
  const QImage before = v->PageBitmap();
  EXPECT_THROW(v->ZoomIt(800), EPdfError);
  EXPECT_EQ(v->Zoom(), -3);
  EXPECT_EQ(v->Zoomer->Zoom(), -3);
  EXPECT_EQ(v->PageBitmap(), before);
}

TEST_F(ViewerTest, ZoomValuesAndFits) {
  ASSERT_TRUE(v->OpenPDF(file));
  const int bar = v->ScrollBarExtent();
  // Fit width on a portrait page: taller than the view, so the vertical
  // bar's width is taken off first.
  EXPECT_EQ(v->PageBitmap().width(), 530 - bar);
  EXPECT_TRUE(v->VSBar->isVisible());
  EXPECT_FALSE(v->HSBar->isVisible());
  EXPECT_EQ(v->WSize().X, 530 - bar);
  EXPECT_EQ(v->VSBar->maximum(), v->PageBitmap().height() - v->WSize().Y);
  EXPECT_EQ(v->VSBar->pageStep(), v->WSize().Y);
  EXPECT_EQ(v->ZoomFactor(), static_cast<int>(std::nearbyint((530.0 - bar) / 612 * 100)));

  for (int bad : {24, 0, -4, 801}) {
    v->ZoomIt(bad);
    EXPECT_EQ(v->Zoom(), -3) << bad;
  }
  for (int good : {25, 800, -1, -2, -3}) {
    v->ZoomIt(good);
    EXPECT_EQ(v->Zoom(), good);
    EXPECT_EQ(v->Zoomer->Zoom(), good);
  }
  // Fit page: the smaller ratio with the full width and height - 33.
  v->ZoomIt(-1);
  EXPECT_EQ(v->PageBitmap().height(), 280 - 33);
  // Fit width on a landscape page shorter than a tall view: no bar.
  v->resize(600, 700);
  v->SetPageNum(3);
  v->ZoomIt(-3);
  EXPECT_EQ(v->PageBitmap().width(), 600);
  EXPECT_FALSE(v->VSBar->isVisible());
  EXPECT_EQ(v->VSBar->maximum(), 0);

  // The zoom control drives the viewer, and the viewer the control.
  v->Zoomer->SetZoom(150);
  v->Zoomer->ZCombo->SetItemIndex(6);
  v->Zoomer->ZComboChange();
  EXPECT_EQ(v->Zoom(), 100);
  EXPECT_EQ(v->PageBitmap().width(), 792);
}

TEST_F(ViewerTest, CentringPaintingAndTint) {
  ASSERT_TRUE(v->OpenPDF(file));
  v->ZoomIt(25);  // 153 x 198 in a 530 x 247 view
  ASSERT_EQ(v->PageBitmap().size(), QSize(153, 198));
  EXPECT_EQ(v->StartOff().X, 188);
  EXPECT_EQ(v->EndOff().X, 189);  // the odd pixel right
  EXPECT_EQ(v->StartOff().Y, 24);
  EXPECT_EQ(v->EndOff().Y, 25);  // and bottom
  EXPECT_FALSE(v->VSBar->isVisible() || v->HSBar->isVisible());
  EXPECT_EQ(v->VSBar->maximum(), 0);
  EXPECT_EQ(v->HSBar->pageStep(), 0);

  QImage shot = Shot();
  EXPECT_EQ(shot.pixelColor(100, 100), QColor(0x80, 0x80, 0x80));
  EXPECT_EQ(shot.pixelColor(188 + 150, 33 + 24 + 190), QColor(Qt::white));
  const QPoint mark = v->Document().PageToDevice(1, 30, 30, 0, 0, 153, 198, ro0);
  EXPECT_LT(qGray(shot.pixel(ToControl(mark))), 64);
  EXPECT_EQ(shot.pixelColor(187, 33 + 100), QColor(0x80, 0x80, 0x80));

  // The selection tint multiplies: paper turns pink, the mark stays dark.
  v->SetSelection({0, 0, 100, 100}, 0xFF60FF);
  shot = Shot();
  EXPECT_EQ(shot.pixelColor(ToControl({90, 90})), QColor(0xFF, 0x60, 0xFF));
  EXPECT_LT(qGray(shot.pixel(ToControl(mark))), 64);
  EXPECT_EQ(shot.pixelColor(ToControl({120, 150})), QColor(Qt::white));
  // Zooming scales the selection.
  v->ZoomIt(50);
  EXPECT_EQ(v->SelArea(), (vcl::TRect{0, 0, 200, 200}));
}

TEST_F(ViewerTest, PagesRotationAndCentreKept) {
  ASSERT_TRUE(v->OpenPDF(file));
  v->ZoomIt(100);
  // Scroll to the middle, zoom in: the page point at the centre stays.
  v->VSBar->setValue(200);
  v->HSBar->setValue(40);
  const vcl::TPoint c = v->GetVCenter();
  v->ZoomIt(200);
  const vcl::TPoint c2 = v->GetVCenter();
  EXPECT_NEAR(c2.X, c.X * 2, 2);
  EXPECT_NEAR(c2.Y, c.Y * 2, 2);

  // A page change renders that page, from its top.
  v->SetPageNum(2);
  EXPECT_EQ(v->PageNumber(), 2);
  EXPECT_EQ(v->Pager->Position(), 2);
  EXPECT_EQ(v->VSBar->value(), 0);
  EXPECT_EQ(v->PageBitmap(), v->Document().RenderPage(2, 1190, 1684, ro0, RenderSet(reAnnotations)));
  EXPECT_EQ(v->FBookmarks->currentItem()->text(0), "Section 1.1");
  for (int bad : {0, 4, 2}) v->SetPageNum(bad);
  EXPECT_EQ(v->PageNumber(), 2);
  v->Pager->LP->Click();  // the navigator turns pages
  EXPECT_EQ(v->PageNumber(), 3);
  EXPECT_EQ(v->FBookmarks->currentItem()->text(0), "Chapter 2");

  // Rotation swaps width and height; the setter clears the selection, the
  // combo keeps it; ClosePDF puts rotation and tool back.
  v->SetPageNum(1);
  v->ZoomIt(50);
  v->SetSelection({1, 1, 20, 20}, vcl::clNone);
  v->SetRotation(ro90);
  EXPECT_EQ(v->PageBitmap().size(), QSize(396, 306));
  EXPECT_EQ(v->RotCombo->ItemIndex(), 1);
  EXPECT_EQ(v->SelArea(), vcl::TRect{});
  v->SetSelection({1, 1, 20, 20}, vcl::clNone);
  v->RotCombo->SetItemIndex(2);
  v->RotCombo->OnChange(v->RotCombo);
  EXPECT_EQ(v->Rotation(), ro180);
  EXPECT_EQ(v->PageBitmap().size(), QSize(306, 396));
  EXPECT_EQ(v->SelArea(), (vcl::TRect{1, 1, 20, 20}));
  v->ClosePDF();
  EXPECT_EQ(v->Rotation(), ro0);
  EXPECT_EQ(v->RotCombo->ItemIndex(), 0);
  EXPECT_EQ(v->SelState(), ssPan);
  EXPECT_EQ(v->ToolsBox->SelIndex(), 0);
}

TEST_F(ViewerTest, FailedRenderResetsTheGuardAndTheCursor) {
  ASSERT_TRUE(v->OpenPDF(file));
  v->ZoomIt(100);
  TPdfDocument::SetMaxRenderPixels(1500 * 1000);
  // Through the zoom control, as a user picks 400%.
  v->Zoomer->ZCombo->SetItemIndex(9);
  EXPECT_THROW(v->Zoomer->ZComboChange(), EPdfError);
  EXPECT_EQ(v->Zoom(), 100);
  EXPECT_EQ(v->Zoomer->Zoom(), 100);
  EXPECT_EQ(v->Zoomer->ZCombo->Text(), "100%");
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(v->Busy());
  EXPECT_EQ(v->PageBitmap().width(), 612);
  // Not stuck: a later zoom renders.
  v->ZoomIt(150);
  EXPECT_EQ(v->PageBitmap().width(), 918);
}

TEST_F(ViewerTest, StripLayoutCursorsAndGlyphs) {
  // The application's set: info first at left 4, or the bookmarks button
  // when the document has bookmarks.
  EXPECT_EQ(v->InfoBtn->x(), 4);
  EXPECT_TRUE(v->LoadBtn->isHidden());
  ASSERT_TRUE(v->OpenPDF(file));
  EXPECT_EQ(v->BookmarkBtn->x(), 4);
  EXPECT_EQ(v->InfoBtn->x(), 4 + v->BookmarkBtn->width() + 2);
  EXPECT_EQ(v->PrintBtn->x(), v->InfoBtn->x() + v->InfoBtn->width() + 2);
  EXPECT_EQ(v->ToolsBtn->x(), v->PrintBtn->x() + v->PrintBtn->width() + 2 + 5);
  EXPECT_EQ(v->RotCombo->x(), v->ToolsBtn->x() + v->ToolsBtn->width() + 2 + 5);
  EXPECT_EQ(v->Pager->x(), v->Searcher->x() + v->Searcher->width() + 2 + 5);
  EXPECT_EQ(v->Searcher->width(), 223);
  v->SetVisControls(0);
  for (QWidget* w : std::initializer_list<QWidget*>{v->LoadBtn, v->SaveAsBtn, v->CloseBtn, v->InfoBtn, v->PrintBtn,
                                                     v->ToolsBtn, v->RotCombo, v->Zoomer, v->Searcher, v->Pager})
    EXPECT_TRUE(w->isHidden());
  EXPECT_FALSE(v->BookmarkBtn->isHidden());
  v->SetVisControls(AllCtrls);
  EXPECT_EQ(v->LoadBtn->x(), 4);
  EXPECT_EQ(v->SaveAsBtn->x(), 4 + v->LoadBtn->width() + 2);

  // A busy cursor sticks until restored; the plain style asked meanwhile
  // shows after it.
  v->SetCursor(csWorking);
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::BusyCursor);
  v->SetCursor(csCross);
  v->SetCursor(csBusy);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::BusyCursor);
  v->SetCursor(csRestore);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(v->cursor().shape(), Qt::CrossCursor);
  v->SetCursor(csRestore);  // not busy: nothing
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

  // Glyphs come from one cache: a second viewer loads none.
  const int loads = APDFVGlyphLoads();
  EXPECT_GE(loads, 4);
  TAPDFV second;
  EXPECT_EQ(APDFVGlyphLoads(), loads);
  EXPECT_EQ(second.ToolsBox->ImgCount(), 3);
  EXPECT_EQ(GetAPDFVGlyph(0).size(), QSize(24, 24));
  EXPECT_TRUE(GetAPDFVGlyph(5).isNull());
  EXPECT_EQ(PDFVCount, 2);
}

// --- navigation ------------------------------------------------------------

namespace {

struct NavTest : ViewerTest {
  std::vector<std::pair<int, int>> pages;
  std::vector<std::pair<vcl::TPoint, vcl::TPoint>> moves;
  int keys = 0, wheels = 0;

  void SetUp() override {
    ViewerTest::SetUp();
    v->OnPageChange = [this](TObject*, int o, int n) { pages.emplace_back(o, n); };
    v->OnMoveKey = [this](TObject*, vcl::TPoint o, vcl::TPoint n) { moves.emplace_back(o, n); };
    v->OnKeyDown = [this](TObject*, int& key, Qt::KeyboardModifiers) { keys += key != Qt::Key_Control; };
    v->OnMouseWheelDown = v->OnMouseWheelUp = [this](TObject*, Qt::KeyboardModifiers, Qt::MouseButtons, QPoint,
                                                     bool&) { ++wheels; };
    ASSERT_TRUE(v->OpenPDF(file));
  }
  void Wheel(int delta, Qt::KeyboardModifiers keys = Qt::NoModifier, Qt::MouseButtons buttons = Qt::NoButton) {
    QWheelEvent e(QPointF(100, 100), QPointF(100, 100), QPoint(), QPoint(0, delta), buttons, keys,
                  Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(v.get(), &e);
  }
};

}  // namespace

TEST_F(NavTest, PageKeys) {
  v->ZoomIt(100);
  v->VSBar->setValue(0);
  const int max = v->MaxSB().Y;
  ASSERT_GT(max, 0);
  QTest::keyClick(v.get(), Qt::Key_PageDown);
  EXPECT_EQ(v->VSBar->value(), std::min(max, v->WSize().Y));
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].second.Y, v->VSBar->value());
  v->VSBar->setValue(max);
  moves.clear();
  QTest::keyClick(v.get(), Qt::Key_PageDown);  // at the end: the next page, from its top
  EXPECT_EQ(v->PageNumber(), 2);
  EXPECT_EQ(v->VSBar->value(), 0);
  QTest::keyClick(v.get(), Qt::Key_PageUp);  // back to the bottom of page 1
  EXPECT_EQ(v->PageNumber(), 1);
  EXPECT_EQ(v->VSBar->value(), max);
  EXPECT_EQ(pages, (std::vector<std::pair<int, int>>{{1, 2}, {2, 1}}));

  // The last page at its end: no turn, only OnMoveKey(FSB, FSB).
  QTest::keyClick(v.get(), Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(v->PageNumber(), 3);
  v->VSBar->setValue(v->MaxSB().Y);
  pages.clear();
  moves.clear();
  QTest::keyClick(v.get(), Qt::Key_PageDown);
  EXPECT_TRUE(pages.empty());
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].first, moves[0].second);
  EXPECT_EQ(moves[0].first.Y, v->MaxSB().Y);

  // Ctrl+Home on page 1 and Ctrl+End on the last raise nothing.
  QTest::keyClick(v.get(), Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(pages, (std::vector<std::pair<int, int>>{{3, 1}}));
  pages.clear();
  QTest::keyClick(v.get(), Qt::Key_Home, Qt::ControlModifier);
  QTest::keyClick(v.get(), Qt::Key_PageUp);  // page 1, bar at the top
  EXPECT_TRUE(pages.empty());
  EXPECT_EQ(keys, 0);
  QTest::keyClick(v.get(), Qt::Key_Home);  // plain Home: the inherited handling
  EXPECT_EQ(keys, 1);

  // A page that fits: PgDn turns the page.
  v->ZoomIt(-1);
  QTest::keyClick(v.get(), Qt::Key_PageDown);
  EXPECT_EQ(v->PageNumber(), 2);
}

TEST_F(NavTest, ZoomKeysBookmarksAndDoubleClick) {
  v->ZoomIt(137);
  v->ZoomIt(-3);
  const int factor = v->ZoomFactor();
  QTest::keyClick(v.get(), Qt::Key_X, Qt::ControlModifier);  // nothing in a fit mode
  EXPECT_EQ(v->Zoom(), -3);
  QTest::keyClick(v.get(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(v->Zoom(), factor + 1);
  QTest::keyClick(v.get(), Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(v->Zoom(), factor);

  QTest::keyClick(v.get(), Qt::Key_B, Qt::ControlModifier);
  EXPECT_TRUE(v->FBookmarks->isVisible());
  EXPECT_EQ(v->FBookmarks->geometry(), QRect(0, PDFOffset, v->width() / 5, v->height() - PDFOffset));
  v->FBookmarks->itemDoubleClicked(v->FBookmarks->topLevelItem(1), 0);  // "Chapter 2"
  EXPECT_FALSE(v->FBookmarks->isVisible());
  EXPECT_EQ(v->PageNumber(), 3);

  EXPECT_FALSE(v->MouseMode());
  QTest::mouseDClick(v.get(), Qt::LeftButton, {}, QPoint(100, 100));
  EXPECT_TRUE(v->MouseMode());
}

TEST(FindBookmark, EarlierEntryWhenALaterOneHasASibling) {
  QTreeWidget tree;
  auto add = [](QTreeWidgetItem* item, const char* text, int page) {
    item->setText(0, text);
    item->setData(0, Qt::UserRole, page);
    return item;
  };
  QTreeWidgetItem* a = add(new QTreeWidgetItem(&tree), "A", 2);
  QTreeWidgetItem* b = add(new QTreeWidgetItem(&tree), "B", 5);
  EXPECT_EQ(TAPDFV::FindBookmark(&tree, 4), a);  // B has a previous sibling
  EXPECT_EQ(TAPDFV::FindBookmark(&tree, 5), b);
  EXPECT_EQ(TAPDFV::FindBookmark(&tree, 6), nullptr);
  QTreeWidget lone;
  QTreeWidgetItem* c = add(new QTreeWidgetItem(&lone), "C", 5);
  EXPECT_EQ(TAPDFV::FindBookmark(&lone, 4), c);
}

TEST_F(NavTest, WheelScrollsAndTurnsPages) {
  v->ZoomIt(100);
  v->VSBar->setValue(0);
  v->HSBar->setValue(0);
  const int max = v->MaxSB().Y;
  Wheel(-120);
  EXPECT_EQ(v->VSBar->value(), 10);
  Wheel(120);
  EXPECT_EQ(v->VSBar->value(), 0);
  EXPECT_EQ(wheels, 2);
  Wheel(-120, Qt::ShiftModifier);  // horizontal
  EXPECT_EQ(v->HSBar->value(), 10);
  Wheel(120, Qt::NoModifier, Qt::RightButton);
  EXPECT_EQ(v->HSBar->value(), 0);
  // Within 10 pixels of the bottom: the next page instead of the rest.
  v->VSBar->setValue(max - 5);
  Wheel(-120);
  EXPECT_EQ(v->PageNumber(), 2);
  EXPECT_EQ(v->VSBar->value(), 0);
  Wheel(120);  // up at the top: previous page at its bottom
  EXPECT_EQ(v->PageNumber(), 1);
  EXPECT_EQ(v->VSBar->value(), max);
  EXPECT_EQ(pages, (std::vector<std::pair<int, int>>{{1, 2}, {2, 1}}));

  // A page that fits: nothing at all.
  v->ZoomIt(-1);
  wheels = 0;
  Wheel(-120);
  EXPECT_EQ(v->PageNumber(), 1);
  EXPECT_EQ(wheels, 0);

  // Zoom mode: only with the right button.
  QTest::mouseDClick(v.get(), Qt::LeftButton, {}, QPoint(100, 100));
  v->ZoomIt(137);
  Wheel(120);
  EXPECT_EQ(v->Zoom(), 137);
  Wheel(120, Qt::NoModifier, Qt::RightButton);
  EXPECT_EQ(v->Zoom(), 138);
  Wheel(-120, Qt::NoModifier, Qt::RightButton);
  EXPECT_EQ(v->Zoom(), 137);
}

TEST_F(NavTest, ArrowAtTheEndsTurnsThePageOnRelease) {
  v->ZoomIt(100);
  const int max = v->MaxSB().Y;
  auto release = [&] {
    QMouseEvent e(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::NoButton, {});
    QCoreApplication::sendEvent(v->VSBar, &e);
  };
  v->VSBar->setValue(max - 1);
  v->VSBar->triggerAction(QAbstractSlider::SliderSingleStepAdd);  // reaches the end
  release();
  EXPECT_EQ(v->PageNumber(), 1);
  v->VSBar->triggerAction(QAbstractSlider::SliderSingleStepAdd);  // at the end
  EXPECT_EQ(v->PageNumber(), 1);
  release();
  EXPECT_EQ(v->PageNumber(), 2);
  EXPECT_EQ(v->VSBar->value(), 0);
  // Arrow up at 0 turns back, showing the bottom.
  v->VSBar->triggerAction(QAbstractSlider::SliderSingleStepSub);
  release();
  EXPECT_EQ(v->PageNumber(), 1);
  EXPECT_EQ(v->VSBar->value(), max);
  EXPECT_EQ(pages, (std::vector<std::pair<int, int>>{{1, 2}, {2, 1}}));
}
