// The viewer's search, mouse tools, links, printing, information and saving
// on the offscreen platform, judged by poppler-utils and qpdf.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPageSize>
#include <QRegularExpression>
#include <QTest>
#include <cstdlib>
#include <ctime>
#include <array>
#include <map>
#include <unistd.h>

#include "lib/util/AGraphics.h"
#include "lib/util/ASpecFldr.h"
#include "pdfview/APDFV.h"
#include "platform/pdf/tests/PdfFixture.h"
#include "platform/rtl/FormatSettings.h"

using namespace pdf;
using kv58test::Shell;
using kv58test::ShellQuote;

namespace {

// Takes the URLs the desktop's opener is asked to open.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  QStringList urls;
 public slots:
  void Open(const QUrl& url) { urls << url.toString(); }
};

struct Shown {
  QString text;
  TADlgType type;
  unsigned seconds;
};

struct ToolsTest : ::testing::Test {
  kv58test::TempDir dir;
  std::string file = kv58test::MakePdf(dir, "manual.pdf");
  std::unique_ptr<TAPDFV> v = std::make_unique<TAPDFV>();
  std::vector<Shown> messages;
  std::vector<bool> finds;

  void SetUp() override {
    v->MessageQuery = [this](const QString& text, Qt::Alignment, TADlgType type, unsigned seconds) {
      messages.push_back({text, type, seconds});
      return true;
    };
    v->OnPDFFind = [this](TObject*, bool found) { finds.push_back(found); };
    v->resize(700, 500);
    v->show();
    ASSERT_TRUE(v->OpenPDF(file));
  }

  QPoint ToControl(vcl::TPoint bmp) {
    return {bmp.X - v->HSBar->value() + v->StartOff().X, bmp.Y - v->VSBar->value() + v->StartOff().Y + PDFOffset};
  }
  void Mouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent e(type, QPointF(at), v->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(v.get(), &e);
  }
  // A left-button drag in bitmap coordinates, moving first as a user does.
  void Drag(vcl::TPoint from, vcl::TPoint to) {
    Mouse(QEvent::MouseMove, ToControl(from), Qt::NoButton, Qt::NoButton);
    Mouse(QEvent::MouseButtonPress, ToControl(from), Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseMove, ToControl({(from.X + to.X) / 2, (from.Y + to.Y) / 2}), Qt::NoButton, Qt::LeftButton);
    Mouse(QEvent::MouseMove, ToControl(to), Qt::NoButton, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, ToControl(to), Qt::LeftButton, Qt::NoButton);
  }
  void Tool(int index) {
    v->ToolsBox->SetSelIdx(index);
    v->ToolsBoxClick();
  }
  void Search(const QString& text) {
    v->Searcher->FSPnl->Edit()->setText(text);
    int key = Qt::Key_Return;
    v->Searcher->KeyDown(key, Qt::NoModifier);
  }
  int Pages(const std::string& pdf) {
    const std::string info = Shell("pdfinfo " + ShellQuote(pdf));
    const auto m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(QString::fromStdString(info));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
  }
};

QString Simplified(const std::string& s) { return QString::fromStdString(s).simplified(); }

}  // namespace

// --- search --------------------------------------------------------------------------

TEST_F(ToolsTest, HitsPerPageMatchPdftotext) {
  v->ZoomIt(100);
  for (const char* word : {"page", "manual", "FOX", "sticks and"}) {
    std::map<int, int> expected;
    for (int page = 1; page <= 3; ++page) {
      const std::string n = Shell("pdftotext -f " + std::to_string(page) + " -l " + std::to_string(page) + " " +
                                  ShellQuote(file) + " - | grep -oi " + ShellQuote(word) + " | wc -l");
      if (const int count = std::stoi(n)) expected[page] = count;
    }
    // Step through every hit; the table counts them per page.
    std::map<int, int> seen;
    v->OnPDFFind = [&](TObject*, bool found) {
      if (found) seen[v->SearchTable().back().PageNum] = v->SearchTable().back().FindCnt;
    };
    messages.clear();
    Search(word);
    for (int i = 0; i < 100 && messages.empty(); ++i) QTest::keyClick(v.get(), Qt::Key_F3);
    EXPECT_EQ(seen, expected) << word;
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "No more search\r\nresults were found!");
    EXPECT_EQ(messages[0].seconds, 5u);
    EXPECT_EQ(messages[0].type, dtInformation);
    EXPECT_FALSE(v->Searching());
    EXPECT_FALSE(v->Searcher->NS->isEnabled());
  }
}

TEST_F(ToolsTest, HitRectanglesMatchTheWordBoxes) {
  v->ZoomIt(100);  // one bitmap pixel per point
  Search("jumps");
  ASSERT_EQ(finds, std::vector<bool>{true});
  const std::string xml = Shell("pdftotext -bbox -f 1 -l 1 " + ShellQuote(file) + " -");
  const QRegularExpression word(
      QStringLiteral("xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">jumps<"));
  const auto m = word.match(QString::fromStdString(xml));
  ASSERT_TRUE(m.hasMatch());
  const vcl::TRect r = v->SelArea();
  EXPECT_NEAR(r.Left + 2, m.captured(1).toDouble(), 1.5);
  EXPECT_NEAR(r.Top + 2, m.captured(2).toDouble(), 1.5);
  EXPECT_NEAR(r.Right - 2, m.captured(3).toDouble(), 1.5);
  EXPECT_NEAR(r.Bottom - 2, m.captured(4).toDouble(), 1.5);
  // The tint is on the page: paper pink, glyphs dark.
  const QImage shot = v->grab().toImage();
  int pink = 0;
  for (int x = r.Left; x <= r.Right; ++x)
    pink += shot.pixelColor(ToControl({x, r.Top + 1})) == QColor(0xFF, 0x60, 0xFF);
  EXPECT_GT(pink, (r.Right - r.Left) / 2);
  EXPECT_EQ(v->GetTextRect(QString(), 0), vcl::TRect{});
}

TEST_F(ToolsTest, AHitOnAnotherPageKeepsCountingBothWays) {
  v->ZoomIt(100);
  // "page" is on page 1 four times ("Page 1 of 3", "on page 1.", "the last
  // page", "page 2") and twice on each later page.
  Search("page");
  for (int i = 0; i < 3; ++i) v->Searcher->NSClick();
  EXPECT_EQ(v->PageNumber(), 1);
  EXPECT_EQ(v->PageHits(), 4);
  v->Searcher->NSClick();  // the first hit of page 2: the search turned the page
  EXPECT_EQ(v->PageNumber(), 2);
  EXPECT_TRUE(v->Searching());
  EXPECT_EQ(v->PageHits(), 1);
  EXPECT_EQ(v->SearchTable(), (TVSArray{{1, 4}, {2, 1}}));
  EXPECT_TRUE(v->Searcher->NS->isEnabled());
  EXPECT_TRUE(v->Searcher->PS->isEnabled());
  EXPECT_EQ(v->Searcher->SearchIndex(), 4);
  v->Searcher->NSClick();  // Next: the second hit of page 2
  EXPECT_EQ(v->PageNumber(), 2);
  EXPECT_EQ(v->PageHits(), 2);
  const vcl::TRect second = v->SelArea();
  v->Searcher->PSClick();  // Previous within the page
  EXPECT_EQ(v->PageNumber(), 2);
  EXPECT_EQ(v->PageHits(), 1);
  EXPECT_LT(v->SelArea().Top, second.Top);
  QTest::keyClick(v.get(), Qt::Key_F2);  // back to the last hit of page 1
  EXPECT_EQ(v->PageNumber(), 1);
  EXPECT_EQ(v->PageHits(), 4);
  EXPECT_EQ(v->SearchTable(), (TVSArray{{1, 4}}));
  EXPECT_EQ(v->SelArea(), v->GetTextRect("page", v->Document().Find(1, "page")[3]));
  EXPECT_TRUE(messages.empty());
  // Back to the first hit, then once more: nothing before it.
  for (int i = 0; i < 3; ++i) QTest::keyClick(v.get(), Qt::Key_F2);
  EXPECT_EQ(v->PageHits(), 1);
  v->SearcherPrev();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "No more previous search\r\ninstances were found!");
  EXPECT_EQ(v->PageNumber(), 1);
  EXPECT_FALSE(v->Searching());
  EXPECT_EQ(finds.back(), false);

  // A zoom ends the hit; an edited text ends the search.
  Search("fox");
  EXPECT_TRUE(v->Searching());
  v->ZoomIt(120);
  EXPECT_FALSE(v->Searching());
  EXPECT_FALSE(v->Searcher->NS->isEnabled());
  Search("fox");
  v->Searcher->FSPnl->Edit()->setText("foxes");
  EXPECT_FALSE(v->Searching());
  EXPECT_TRUE(v->SearchTable().empty());
}

TEST_F(ToolsTest, TextNowhereShowsTheMessageAndPageOne) {
  v->SetPageNum(3);
  for (const QString& text : {QStringLiteral("zebra"), QString(100000, QChar('q'))}) {
    messages.clear();
    v->SetPageNum(3);
    Search(text);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "The search text\r\n" + v->Searcher->SearchText() + "\r\nwas not found!");
    EXPECT_EQ(messages[0].seconds, 5u);
    EXPECT_EQ(v->PageNumber(), 1);
    EXPECT_FALSE(v->Searcher->NS->isEnabled());
    EXPECT_FALSE(v->Searcher->PS->isEnabled());
    EXPECT_EQ(v->Searcher->SearchCount(), 0);
    EXPECT_EQ(finds.back(), false);
  }
  // Enter with an empty text starts nothing.
  finds.clear();
  Search(QString());
  EXPECT_TRUE(finds.empty());
}

TEST_F(ToolsTest, ScrollToRectShowsJustTheEdgeThatWasCut) {
  v->ZoomIt(200);
  v->VSBar->setValue(0);
  v->HSBar->setValue(0);
  const vcl::TPoint s = v->GetVSize();
  // Below the view: its bottom edge comes to the bottom of the view.
  v->ScrollToRect({10, s.Y + 50, 60, s.Y + 80});
  EXPECT_EQ(v->VSBar->value(), s.Y + 80 - s.Y + 1);
  EXPECT_EQ(v->HSBar->value(), 0);
  // Left of the view: its left edge comes to the left of the view.
  v->HSBar->setValue(300);
  v->ScrollToRect({100, s.Y + 50, 120, s.Y + 60});
  EXPECT_EQ(v->HSBar->value(), 100);
  // Already visible, or sticking out of the bitmap: no scrolling.
  v->ScrollToRect({110, s.Y + 60, 130, s.Y + 70});
  EXPECT_EQ(v->HSBar->value(), 100);
  v->ScrollToRect({-5, 0, 40, 40});
  v->ScrollToRect({10, 10, 40, v->PageBitmap().height() + 3});
  EXPECT_EQ(v->HSBar->value(), 100);
  EXPECT_EQ(v->VSBar->value(), 81);
}

// --- mouse tools and links ---------------------------------------------------------------

TEST_F(ToolsTest, TextSelectionGoesToTheClipboard) {
  v->ZoomIt(100);
  v->VSBar->setValue(0);
  v->HSBar->setValue(0);
  Tool(2);
  ASSERT_EQ(v->SelState(), ssSelText);
  int count = -1;
  v->OnTextToClip = [&](TObject*, int n) { count = n; };
  // The lines "Line 1" to "Line 3" (page 1 is 792 points high; the lines
  // stand at baselines 300, 316 and 332 from the top), dragged up and left.
  const vcl::TRect area{60, 285, 460, 335};
  Drag({area.Right, area.Bottom}, {area.Left, area.Top});
  EXPECT_EQ(v->SelArea(), area);
  EXPECT_TRUE(v->Selected());
  const QString clip = QGuiApplication::clipboard()->text();
  EXPECT_EQ(count, clip.size());
  const std::string oracle = Shell("pdftotext -f 1 -l 1 -x 60 -y 285 -W 401 -H 51 " + ShellQuote(file) + " -");
  EXPECT_EQ(clip.simplified(), Simplified(oracle));
  EXPECT_TRUE(clip.contains("Line 2 of the manual text"));

  // Over paper only: an empty text.
  Drag({450, 380}, {560, 460});
  EXPECT_EQ(count, 0);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "");
}

TEST_F(ToolsTest, SnapshotMovesAndResizesWithinTheBitmap) {
  v->ZoomIt(100);
  v->VSBar->setValue(0);
  v->HSBar->setValue(0);
  Tool(1);
  int w = 0, h = 0;
  v->OnBmpToClip = [&](TObject*, int a, int b) { w = a, h = b; };
  Drag({20, 30}, {120, 90});
  EXPECT_EQ(v->SelArea(), (vcl::TRect{20, 30, 120, 90}));
  EXPECT_EQ(w, 101);
  EXPECT_EQ(h, 61);
  EXPECT_EQ(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32),
            v->PageBitmap().copy(20, 30, 101, 61));
  // The handles sit on the corners and edge middles.
  EXPECT_EQ(v->GrabHandles()[0], (vcl::TRect{17, 27, 23, 33}));
  EXPECT_EQ(v->GrabHandles()[4], (vcl::TRect{117, 87, 123, 93}));
  EXPECT_EQ(v->GrabHandles()[1], (vcl::TRect{70 - 3, 27, 70 + 3, 33}));

  // Dragged by its inside far past the top-left corner: it stops at the
  // edge with its size.
  Drag({60, 60}, {-200, -300});
  EXPECT_EQ(v->SelArea(), (vcl::TRect{0, 0, 100, 60}));
  EXPECT_EQ(w, 101);
  // The bottom-right handle resizes.
  Drag({100, 60}, {150, 100});
  EXPECT_EQ(v->SelArea(), (vcl::TRect{0, 0, 150, 100}));
  EXPECT_EQ(v->SelPt(), spRB);
  // Back to the pan tool: the selection goes.
  Tool(0);
  EXPECT_EQ(v->SelState(), ssPan);
  EXPECT_EQ(v->SelArea(), vcl::TRect{});
}

TEST_F(ToolsTest, PanDragsThePage) {
  v->ZoomIt(200);
  v->VSBar->setValue(100);
  v->HSBar->setValue(100);
  Mouse(QEvent::MouseMove, {300, 300}, Qt::NoButton, Qt::NoButton);
  Mouse(QEvent::MouseButtonPress, {300, 300}, Qt::LeftButton, Qt::LeftButton);
  Mouse(QEvent::MouseMove, {280, 250}, Qt::NoButton, Qt::LeftButton);
  Mouse(QEvent::MouseButtonRelease, {280, 250}, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(v->HSBar->value(), 120);
  EXPECT_EQ(v->VSBar->value(), 150);
  EXPECT_EQ(v->ScrollPos(), (vcl::TPoint{120, 150}));
}

TEST_F(ToolsTest, LinksAreFramedHoveredAndFollowed) {
  v->ZoomIt(100);
  v->VSBar->setValue(0);
  v->HSBar->setValue(0);
  // Page 1: a /Dest link to the last page, a GoTo to page 2 and a URI link
  // over its printed URL, at the rectangles the fixture gives.
  const auto& links = v->AnnotLinkTable();
  ASSERT_EQ(links.size(), 3u);
  EXPECT_EQ(links[0].PageNum, 3);
  EXPECT_EQ(links[1].PageNum, 2);
  EXPECT_EQ(links[2].PageNum, -1);
  EXPECT_EQ(links[2].URL, "http://www.example.com/kv58");
  EXPECT_EQ(links[0].LinkAreas, (vcl::TRect{70, 188, 220, 204}));
  EXPECT_EQ(links[2].LinkAreas, (vcl::TRect{70, 248, 250, 264}));

  int ups = 0;
  v->OnMouseUp = [&](TObject*, vcl::TMouseButton, vcl::TShiftState, int, int) { ++ups; };
  auto click = [&](QPoint on) {
    Mouse(QEvent::MouseMove, on, Qt::NoButton, Qt::NoButton);
    Mouse(QEvent::MouseButtonPress, on, Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseMove, on + QPoint(20, 0), Qt::NoButton, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, on + QPoint(20, 0), Qt::LeftButton, Qt::NoButton);
  };

  // The URL goes to the desktop's opener (captured here); the page stays.
  UrlCatcher catcher;
  QDesktopServices::setUrlHandler("http", &catcher, "Open");
  click(ToControl({100, 256}));
  QDesktopServices::unsetUrlHandler("http");
  EXPECT_EQ(catcher.urls, QStringList{"http://www.example.com/kv58"});
  EXPECT_EQ(v->PageNumber(), 1);
  EXPECT_TRUE(messages.empty());

  // Hovering the /Dest link shows the link cursor; a press, a drag and
  // the release follow it and never pan.
  const QPoint on = ToControl({100, 196});
  Mouse(QEvent::MouseMove, on, Qt::NoButton, Qt::NoButton);
  EXPECT_TRUE(v->OnLink());
  EXPECT_EQ(v->LinkNum(), 0);
  EXPECT_EQ(v->cursor().shape(), CursorOfStyle(csUp).shape());
  const vcl::TPoint before = v->ScrollPos();
  Mouse(QEvent::MouseButtonPress, on, Qt::LeftButton, Qt::LeftButton);
  Mouse(QEvent::MouseMove, on + QPoint(20, 0), Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(v->ScrollPos(), before);
  Mouse(QEvent::MouseButtonRelease, on + QPoint(20, 0), Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(v->PageNumber(), 3);
  EXPECT_EQ(ups, 0);
  EXPECT_TRUE(v->AnnotLinkTable().empty());  // page 3 has none
  // Off the links the pan tool's cursor comes back.
  Mouse(QEvent::MouseMove, ToControl({300, 20}), Qt::NoButton, Qt::NoButton);
  EXPECT_FALSE(v->OnLink());
  EXPECT_EQ(v->cursor().shape(), CursorOfStyle(csLinkHand).shape());
}

// --- printing, information, saving ---------------------------------------------------------

namespace {

struct PrintTest : ToolsTest {
  TPrintSettings offered;
  // Prints through the viewer's button with what a user chose in the
  // dialog; the printer writes a PDF file.
  std::string PrintTo(const std::string& name, TPrintSettings::TRange range, int from = 1, int to = 1, int copies = 1,
                      bool collate = false) {
    const std::string out = dir / name;
    v->PrintQuery = [&, out](QPrinter& printer, TPrintSettings& s) {
      offered = s;
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(QString::fromStdString(out));
      printer.setPageSize(QPageSize(QPageSize::A4));
      printer.setPageOrientation(QPageLayout::Portrait);
      printer.setPageMargins(QMarginsF(0, 0, 0, 0));
      printer.setCopyCount(copies);
      printer.setCollateCopies(collate);
      s.PrintRange = range;
      s.FromPage = from;
      s.ToPage = to;
      s.Copies = copies;
      s.Collate = collate;
      return true;
    };
    v->PrintBtnClick();
    return out;
  }
  // Which page of the fixture each printed sheet shows, by its text (0:
  // none found).
  std::vector<int> TextOrder(const std::string& pdf) {
    std::vector<int> out;
    for (int i = 1; i <= Pages(pdf); ++i) {
      const std::string text =
          Shell("pdftotext -f " + std::to_string(i) + " -l " + std::to_string(i) + " " + ShellQuote(pdf) + " -");
      int page = 0;
      for (int p = 1; p <= 3 && !page; ++p)
        if (text.find("dog on page " + std::to_string(p) + ".") != std::string::npos) page = p;
      out.push_back(page);
    }
    return out;
  }
  // The same by the place of the corner mark, since the pages differ in
  // size and each is fitted to A4 and centred: Letter portrait (1) sits 36
  // points down, A4 (2) at the top, Letter landscape (3) 191 points down.
  std::vector<int> Order(const std::string& pdf) {
    std::vector<int> out;
    Shell("pdftoppm -r 36 -gray -png " + ShellQuote(pdf) + " " + ShellQuote(dir / "sheet"));
    const int n = Pages(pdf);
    for (int i = 1; i <= n; ++i) {
      const std::string name = dir / ("sheet-" + std::string(n >= 10 && i < 10 ? "0" : "") + std::to_string(i) + ".png");
      const QImage img(QString::fromStdString(name));
      int top = -1;
      for (int y = 0; y < img.height() && top < 0; ++y)
        for (int x = 0; x < img.width() / 4; ++x)
          if (qGray(img.pixel(x, y)) < 64) {
            top = y;
            break;
          }
      const double points = top * 2.0;  // 36 pixels per inch
      out.push_back(points < 0 ? 0 : points < 28 ? 2 : points < 120 ? 1 : 3);
    }
    return out;
  }
};

}  // namespace

TEST_F(PrintTest, PagesCopiesAndCollation) {
  const std::string all = PrintTo("all.pdf", TPrintSettings::prAllPages);
  EXPECT_EQ(offered.MinPage, 1);
  EXPECT_EQ(offered.MaxPage, 3);
  EXPECT_FALSE(offered.SelectionOffered);
  EXPECT_EQ(Order(all), (std::vector<int>{1, 2, 3}));
  // The printed text can be searched and copied.
  EXPECT_EQ(TextOrder(all), (std::vector<int>{1, 2, 3}));
  Shell("qpdf --check " + ShellQuote(all));
  // Vectors: no picture in the print.
  EXPECT_EQ(Shell("pdfimages -list " + ShellQuote(all) + " | tail -n +3"), "");

  const std::string uncollated = PrintTo("uncollated.pdf", TPrintSettings::prPageNums, 2, 3, 2, false);
  EXPECT_EQ(Order(uncollated), (std::vector<int>{2, 2, 3, 3}));
  EXPECT_EQ(TextOrder(uncollated), (std::vector<int>{2, 2, 3, 3}));
  const std::string collated = PrintTo("collated.pdf", TPrintSettings::prPageNums, 2, 3, 2, true);
  EXPECT_EQ(Order(collated), (std::vector<int>{2, 3, 2, 3}));
  EXPECT_EQ(TextOrder(collated), (std::vector<int>{2, 3, 2, 3}));
  EXPECT_TRUE(messages.empty());

  // The printer's own count is set back, or a queue would multiply again.
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString(dir / "direct.pdf"));
  printer.setCopyCount(3);
  printer.setCollateCopies(true);
  TPrintSettings settings;
  settings.PrintRange = TPrintSettings::prPageNums;
  settings.FromPage = settings.ToPage = 1;
  settings.Copies = 3;
  v->Print(printer, settings);
  EXPECT_EQ(printer.copyCount(), 1);
  EXPECT_FALSE(printer.collateCopies());
  EXPECT_EQ(Order(dir / "direct.pdf"), (std::vector<int>{1, 1, 1}));
}

TEST_F(PrintTest, AGreyPrintGoesThroughQtsWriter) {
  // Qt's PDF writer turns the colours grey; the pages are drawn onto the
  // printer's painter, copies and order as in colour.
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  const std::string out = dir / "grey.pdf";
  printer.setOutputFileName(QString::fromStdString(out));
  printer.setPageSize(QPageSize(QPageSize::A4));
  printer.setPageMargins(QMarginsF(0, 0, 0, 0));
  printer.setColorMode(QPrinter::GrayScale);
  TPrintSettings settings;
  settings.PrintRange = TPrintSettings::prPageNums;
  settings.FromPage = 2;
  settings.ToPage = 3;
  settings.Copies = 2;
  v->Print(printer, settings);
  EXPECT_EQ(Order(out), (std::vector<int>{2, 2, 3, 3}));
  // The blue block of page 2 (from 72 to 272 points across, 420 to 480
  // down) is grey on the sheet; page 2 is A4, printed at its own size.
  Shell("pdftoppm -r 72 -f 1 -l 1 -singlefile -png " + ShellQuote(out) + " " + ShellQuote(dir / "grey"));
  const QImage sheet(QString::fromStdString(dir / "grey.png"));
  ASSERT_FALSE(sheet.isNull());
  const QRgb block = sheet.pixel(170, 450);
  EXPECT_LT(qGray(block), 200);
  EXPECT_EQ(qRed(block), qBlue(block));
  EXPECT_EQ(qGreen(block), qBlue(block));
}

TEST_F(PrintTest, PagesKeepTheirAspectOnThePaper) {
  // Page 3 is landscape Letter, printed on portrait A4: its 40-point
  // corner mark stays square.
  const std::string out = PrintTo("landscape.pdf", TPrintSettings::prPageNums, 3, 3);
  Shell("pdftoppm -r 60 -gray -png " + ShellQuote(out) + " " + ShellQuote(dir / "shot"));
  QImage img(QString::fromStdString(dir / "shot-1.png"));
  ASSERT_FALSE(img.isNull());
  int top = -1, left = -1;
  for (int y = 0; y < img.height() && top < 0; ++y)
    for (int x = 0; x < img.width() / 4; ++x)
      if (qGray(img.pixel(x, y)) < 64) {
        top = y;
        left = x;
        break;
      }
  ASSERT_GE(top, 0);
  int w = 0, h = 0;
  while (left + w < img.width() && qGray(img.pixel(left + w, top + 2)) < 64) ++w;
  while (top + h < img.height() && qGray(img.pixel(left + 2, top + h)) < 64) ++h;
  EXPECT_NEAR(w, h, 2);
  // With no margins chosen, the page fills the paper's width and is
  // centred from top to bottom: the mark sits 10 points into a page scaled
  // to the paper's width.
  const double scale = (img.width() - 0.0) / 792;
  EXPECT_NEAR(left, 10 * scale, 3);
  EXPECT_NEAR(top, (img.height() - 612 * scale) / 2 + 10 * scale, 3);
}

TEST_F(PrintTest, ASelectionCoversTheSamePaperAtAnyZoom) {
  auto imageOf = [&](const std::string& pdf) {
    // page num type width height color comp bpc enc interp object ID x-ppi y-ppi ...
    const std::string list = Shell("pdfimages -list " + ShellQuote(pdf) + " | tail -n +3");
    const QStringList f = QString::fromStdString(list).split(' ', Qt::SkipEmptyParts);
    EXPECT_GE(f.size(), 14) << list;
    return f.size() >= 14 ? std::array<double, 4>{f[3].toDouble(), f[4].toDouble(), f[12].toDouble(), f[13].toDouble()}
                          : std::array<double, 4>{};
  };
  v->ZoomIt(100);
  v->SetSelection({100, 100, 299, 199}, vcl::clNone);
  const auto a = imageOf(PrintTo("sel100.pdf", TPrintSettings::prSelection));
  EXPECT_TRUE(offered.SelectionOffered);
  v->ZoomIt(200);
  EXPECT_EQ(v->SelArea(), (vcl::TRect{200, 200, 598, 398}));
  v->SetSelection({200, 200, 599, 399}, vcl::clNone);
  const auto b = imageOf(PrintTo("sel200.pdf", TPrintSettings::prSelection));
  // Width and height on paper (pixels over pixels per inch) agree, and the
  // block has the printer's resolution, not the screen's.
  EXPECT_NEAR(a[0] / a[2], b[0] / b[2], 0.01);
  EXPECT_NEAR(a[1] / a[3], b[1] / b[3], 0.01);
  EXPECT_NEAR(a[0] / a[2], 200.0 / 612 * 8.27, 0.05);  // A4 is 8.27 inches wide
  EXPECT_GE(a[2], 600);
  EXPECT_EQ(Pages(dir / "sel200.pdf"), 1);
}

TEST_F(PrintTest, AFailedPrintIsShownAndChangesNothing) {
  const std::string before = kv58test::ReadFile(file);
  PrintTo("no-such-folder/out.pdf", TPrintSettings::prAllPages);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].type, dtError);
  EXPECT_TRUE(messages[0].text.startsWith("The document was not printed:")) << messages[0].text.toStdString();
  EXPECT_TRUE(messages[0].text.contains("no-such-folder")) << messages[0].text.toStdString();
  EXPECT_EQ(kv58test::ReadFile(file), before);
  EXPECT_FALSE(v->Busy());
  v->SetPageNum(2);
  EXPECT_EQ(v->PageNumber(), 2);
  // A cancelled dialog prints nothing.
  v->PrintQuery = [](QPrinter&, TPrintSettings&) { return false; };
  v->PrintBtnClick();
  EXPECT_EQ(messages.size(), 1u);
}

TEST_F(ToolsTest, InformationShowsEightLines) {
  const char* tz = std::getenv("TZ");
  const std::string savedTz = tz ? tz : "";
  setenv("TZ", "UTC", 1);
  tzset();
  rtl::ScopedFormatSettings fixed;
  v->InfoBtnClick();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].seconds, 0u);
  EXPECT_EQ(messages[0].type, dtInformation);
  EXPECT_EQ(messages[0].text.toStdString(),
            "Author:  ZUQ Vorlix\r\nCreator:  make_fixture.py\r\nKeywords:  kv58 pdf test\r\nProducer:  hand-written\r\n"
            "Subject:  Fixture\r\nTitle:  KV-58 Test Manual\r\nCreation date:  2024-01-02 03:04:05\r\n"
            "Modified date:  2024-02-03 04:05:06");
  const QString info = QString::fromStdString(Shell("pdfinfo " + ShellQuote(file)));
  EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Author: +ZUQ Vorlix\n"))));
  EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Title: +KV-58 Test Manual\n"))));

  // A document without information: the labels alone.
  ASSERT_TRUE(v->OpenPDF(kv58test::MakePdf(dir, "plain.pdf", "--plain")));
  EXPECT_EQ(v->InfoText().toStdString(),
            "Author:  \r\nCreator:  \r\nKeywords:  \r\nProducer:  \r\nSubject:  \r\nTitle:  \r\nCreation date:  \r\n"
            "Modified date:  ");
  if (tz) setenv("TZ", savedTz.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST_F(ToolsTest, SaveAsWritesExactlyTheNameTyped) {
  QString folder;
  std::string target;
  v->SaveQuery = [&](const QString& start, QString& name) {
    folder = start;
    name = QString::fromStdString(target);
    return !target.empty();
  };
  target = dir / "copy";
  v->SaveAsBtnClick();
  EXPECT_EQ(folder.toStdString(), AGetSpecialFolderPath(ftDocs));
  Shell("qpdf --check " + ShellQuote(target));
  EXPECT_EQ(Pages(target), 3);
  EXPECT_NE(Shell("ls " + ShellQuote(dir.Path())).find("copy\n"), std::string::npos);
  EXPECT_TRUE(messages.empty());

  // Over the open document's own file: the viewer still renders.
  target = file;
  v->SaveAsBtnClick();
  EXPECT_TRUE(messages.empty());
  Shell("qpdf --check " + ShellQuote(file));
  v->SetPageNum(3);
  v->ZoomIt(150);
  EXPECT_EQ(v->PageBitmap().width(), 1188);

  // Where it cannot be written: the error, and nothing left behind.
  std::vector<std::string> bad = {dir / "missing/x.pdf"};
  if (geteuid() != 0) {
    Shell("mkdir " + ShellQuote(dir / "ro") + " && chmod 555 " + ShellQuote(dir / "ro"));
    bad.push_back(dir / "ro/x.pdf");
  }
  for (const std::string& b : bad) {
    messages.clear();
    target = b;
    v->SaveAsBtnClick();
    ASSERT_EQ(messages.size(), 1u) << b;
    EXPECT_EQ(messages[0].type, dtError);
    EXPECT_TRUE(messages[0].text.startsWith("The PDF document was not saved:")) << messages[0].text.toStdString();
  }
  if (geteuid() != 0) {
    EXPECT_EQ(Shell("ls -A " + ShellQuote(dir / "ro")), "");
  }
  // Cancelled: nothing.
  messages.clear();
  target.clear();
  v->SaveAsBtnClick();
  EXPECT_TRUE(messages.empty());
}

#include "APDFVToolsTest.moc"
