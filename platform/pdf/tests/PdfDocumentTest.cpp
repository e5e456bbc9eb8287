// The PDF document against poppler-utils and qpdf as oracles, on fixtures
// written at test time.
#include "platform/pdf/PdfDocument.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/pdf/PdfBoxes.h"
#include "platform/pdf/tests/PdfFixture.h"

using namespace pdf;
using kv58test::ShellQuote;

namespace {

struct PdfDocumentFixture : ::testing::Test {
  kv58test::TempDir dir;
  std::string file = kv58test::MakePdf(dir, "f.pdf");
  TPdfDocument doc;
  void SetUp() override { doc.Open(file); }
};

// Mean absolute channel difference (0..255) and the share of pixels with a
// channel more than 48 apart.
void Compare(const QImage& a, const QImage& b, double& mean, double& far) {
  ASSERT_EQ(a.size(), b.size());
  const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
  double sum = 0;
  long farCount = 0;
  for (int r = 0; r < x.height(); ++r) {
    const QRgb* p = reinterpret_cast<const QRgb*>(x.constScanLine(r));
    const QRgb* q = reinterpret_cast<const QRgb*>(y.constScanLine(r));
    for (int c = 0; c < x.width(); ++c) {
      const int d[3] = {std::abs(qRed(p[c]) - qRed(q[c])), std::abs(qGreen(p[c]) - qGreen(q[c])),
                        std::abs(qBlue(p[c]) - qBlue(q[c]))};
      sum += d[0] + d[1] + d[2];
      if (std::max({d[0], d[1], d[2]}) > 48) ++farCount;
    }
  }
  const double n = double(x.width()) * x.height();
  mean = sum / (3 * n);
  far = farCount / n;
}

bool Dark(const QImage& img, QPoint p) { return qGray(img.pixel(p)) < 64; }

}  // namespace

TEST_F(PdfDocumentFixture, PageCountAndSizesAgreeWithPdfinfo) {
  std::istringstream info(kv58test::Shell("pdfinfo -f 1 -l 3 " + ShellQuote(file)));
  int seen = 0;
  for (std::string line; std::getline(info, line);) {
    int page;
    double w, h;
    if (std::sscanf(line.c_str(), "Page %d size: %lf x %lf", &page, &w, &h) == 3) {
      EXPECT_DOUBLE_EQ(doc.PageWidth(page), w) << page;
      EXPECT_DOUBLE_EQ(doc.PageHeight(page), h) << page;
      ++seen;
    }
  }
  EXPECT_EQ(seen, 3);
  EXPECT_EQ(doc.PageCount(), 3);
  EXPECT_THROW(doc.PageWidth(0), EPdfError);
  EXPECT_THROW(doc.RenderPage(4, 10, 10, ro0, 0), EPdfError);
}

TEST_F(PdfDocumentFixture, RendersAsPdftoppmDoes) {
  // 300 DPI is above the band size: the page is stitched from bands.
  const std::pair<int, int> cases[] = {{72, 1}, {72, 2}, {72, 3}, {150, 1}, {150, 2}, {150, 3}, {300, 2}};
  for (const auto& [dpi, page] : cases) {
    {
      const std::string prefix = dir / ("ref" + std::to_string(dpi));
      kv58test::Shell("pdftoppm -r " + std::to_string(dpi) + " -f " + std::to_string(page) + " -l " +
                      std::to_string(page) + " -singlefile " + ShellQuote(file) + " " + ShellQuote(prefix));
      const QImage ref(QString::fromStdString(prefix + ".ppm"));
      ASSERT_FALSE(ref.isNull());
      const QImage ours = doc.RenderPage(page, ref.width(), ref.height(), ro0, RenderSet(reAnnotations));
      double mean, far;
      Compare(ours, ref, mean, far);
      EXPECT_LT(mean, 1.5) << "page " << page << " at " << dpi;
      EXPECT_LT(far, 0.005) << "page " << page << " at " << dpi;
    }
  }
}

TEST_F(PdfDocumentFixture, CornerMarkFollowsEachRotation) {
  const double w = doc.PageWidth(1), h = doc.PageHeight(1);
  for (TRotation r : {ro0, ro90, ro180, ro270}) {
    const bool side = r == ro90 || r == ro270;
    const int bw = int(side ? h : w), bh = int(side ? w : h);
    const QImage img = doc.RenderPage(1, bw, bh, r, 0);
    ASSERT_EQ(img.size(), QSize(bw, bh));
    const QPoint mark = doc.PageToDevice(1, 30, 30, 0, 0, bw, bh, r);
    const QPoint far = doc.PageToDevice(1, w - 30, h - 30, 0, 0, bw, bh, r);
    EXPECT_TRUE(Dark(img, mark)) << "rotation " << r;
    EXPECT_FALSE(Dark(img, far)) << "rotation " << r;
    const QPointF back = doc.DeviceToPage(1, mark.x(), mark.y(), 0, 0, bw, bh, r);
    EXPECT_NEAR(back.x(), 30, 1) << r;
    EXPECT_NEAR(back.y(), 30, 1) << r;
  }
  // Drawn as vectors onto a painter the mark is in the same place.
  QImage onPainter(int(w), int(h), QImage::Format_RGB32);
  onPainter.fill(Qt::white);
  {
    QPainter p(&onPainter);
    doc.RenderPage(p, 1, 0, 0, int(w), int(h), ro0, 0);
  }
  EXPECT_TRUE(Dark(onPainter, {30, 30}));
  EXPECT_FALSE(Dark(onPainter, {int(w) - 30, int(h) - 30}));
}

TEST_F(PdfDocumentFixture, PaperColourAndGrayscale) {
  const QImage pink = doc.RenderPage(1, 306, 396, ro0, 0, QColor(255, 96, 255));
  EXPECT_EQ(pink.pixel(300, 390) & 0xFFFFFF, 0xFF60FFu);
  const QImage gray = doc.RenderPage(1, 306, 396, ro0, RenderSet(reGrayscale));
  // The blue block on every page turns gray.
  const QPoint block = doc.PageToDevice(1, 100, 450, 0, 0, 306, 396, ro0);
  const QRgb c = gray.pixel(block);
  EXPECT_EQ(qRed(c), qBlue(c));
  EXPECT_LT(qRed(c), 200);
}

TEST_F(PdfDocumentFixture, LinksAgreeWithQpdf) {
  // The oracle: each /Link annotation of page 1 as "left top right bottom
  // target", top-down in points, a page target as its number.
  const std::string script = R"(
import json, subprocess, sys
d = json.loads(subprocess.check_output(["qpdf", "--json", sys.argv[1]]))
objs = d["qpdf"][1]
def val(ref): return objs["obj:" + ref]["value"]
root = val(objs["trailer"]["value"]["/Root"])
kids = val(root["/Pages"])["/Kids"]
page1 = val(kids[0])
h = page1["/MediaBox"][3]
for ref in page1["/Annots"]:
    a = val(ref)
    l, b, r, t = a["/Rect"]
    if "/Dest" in a: target = str(kids.index(a["/Dest"][0]) + 1)
    elif a["/A"]["/S"] == "/GoTo": target = str(kids.index(a["/A"]["/D"][0]) + 1)
    else: target = a["/A"]["/URI"][2:]
    print(l, h - t, r, h - b, target)
)";
  std::istringstream oracle(kv58test::Python(script, {file}));
  const auto links = doc.LinkAnnotations(1);
  size_t i = 0;
  for (std::string line; std::getline(oracle, line); ++i) {
    std::istringstream f(line);
    double l, t, r, b;
    std::string target;
    f >> l >> t >> r >> b >> target;
    ASSERT_LT(i, links.size());
    // Poppler lists the links in its own order: find the one at the place.
    auto it = std::find_if(links.begin(), links.end(), [&](const TLinkAnnotation& a) {
      return std::abs(a.Rectangle.Left - l) < 0.5 && std::abs(a.Rectangle.Top - t) < 0.5;
    });
    ASSERT_NE(it, links.end()) << line;
    EXPECT_NEAR(it->Rectangle.Right, r, 0.5);
    EXPECT_NEAR(it->Rectangle.Bottom, b, 0.5);
    if (std::isdigit(static_cast<unsigned char>(target[0]))) {
      EXPECT_EQ(it->Action, laGoTo) << line;
      EXPECT_EQ(it->PageNumber, std::stoi(target));
    } else {
      EXPECT_EQ(it->Action, laURI) << line;
      EXPECT_EQ(it->Url, target);
    }
  }
  EXPECT_EQ(i, 3u);
  EXPECT_EQ(links.size(), 3u);
  const auto annots = doc.Annotations(1);
  ASSERT_EQ(annots.size(), 3u);
  for (const auto& a : annots) EXPECT_EQ(a.Subtype, anLink);
  EXPECT_TRUE(doc.LinkAnnotations(2).empty());

  // The URL printed under its link is found in the text, inside that link.
  const auto web = doc.WebLinks(1);
  ASSERT_EQ(web.size(), 1u);
  EXPECT_EQ(web[0].Url, "http://www.example.com/kv58");
  ASSERT_EQ(web[0].Rectangles.size(), 1u);
  const TPdfRectangle& w = web[0].Rectangles[0];
  EXPECT_GT(w.Left, 70 - 1);
  EXPECT_LT(w.Right, 250 + 1);
  EXPECT_GT(w.Bottom, 248 - 1);
  EXPECT_LT(w.Top, 264 + 1);
}

TEST_F(PdfDocumentFixture, TextIndexSearchAndRectangles) {
  const QString text = doc.PageText(1);
  EXPECT_TRUE(text.startsWith(QStringLiteral("Page 1 of 3\n"))) << text.toStdString();
  EXPECT_EQ(doc.CharacterCount(1), text.size());
  const auto hits = doc.Find(1, QStringLiteral("QUICK brown"));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(text.mid(hits[0], 11), QStringLiteral("quick brown"));
  EXPECT_EQ(doc.Find(2, QStringLiteral("manual")).size(), 8u);
  EXPECT_TRUE(doc.Find(1, QString()).empty());
  EXPECT_TRUE(doc.Find(1, QStringLiteral("nowhere at all")).empty());
  // The hit lies on the line drawn 140 points below the top, from x = 72.
  const TPdfRectangle q = doc.GetCharacterRectangle(1, hits[0]);
  EXPECT_GT(q.Left, 72);
  EXPECT_LT(q.Top, 140);
  EXPECT_GT(q.Bottom, 135);
  EXPECT_TRUE(doc.GetCharacterRectangle(1, -1).IsEmpty());
  EXPECT_TRUE(doc.GetCharacterRectangle(1, text.size()).IsEmpty());
  // Text in a rectangle agrees with pdftotext over the same area.
  const std::string ours = doc.TextInRectangle(1, {60, 60, 400, 110});
  const std::string theirs = kv58test::Shell("pdftotext -f 1 -l 1 -x 60 -y 60 -W 340 -H 50 " + ShellQuote(file) + " -");
  EXPECT_NE(ours.find("Page 1 of 3"), std::string::npos) << ours;
  EXPECT_NE(theirs.find("Page 1 of 3"), std::string::npos);
}

TEST_F(PdfDocumentFixture, OutlineMetadataAndSaveAs) {
  const auto b = doc.Bookmarks();
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0].Title, "Chapter 1");
  EXPECT_EQ(b[0].PageNumber, 1);
  ASSERT_EQ(b[0].Children.size(), 1u);
  EXPECT_EQ(b[0].Children[0].Title, "Section 1.1");
  EXPECT_EQ(b[0].Children[0].PageNumber, 2);
  EXPECT_EQ(b[1].Title, "");
  EXPECT_EQ(b[2].Title, "Chapter 2");
  EXPECT_EQ(b[2].PageNumber, 3);
  ASSERT_NE(TPdfDocument::FindBookmark(b, "Hidden"), nullptr);
  EXPECT_EQ(TPdfDocument::FindBookmark(b, "Section 1.1")->PageNumber, 2);
  EXPECT_EQ(TPdfDocument::FindBookmark(b, "Nothing"), nullptr);

  EXPECT_EQ(doc.Title(), "KV-58 Test Manual");
  EXPECT_EQ(doc.Author(), "ZUQ Vorlix");
  EXPECT_EQ(doc.Subject(), "Fixture");
  EXPECT_EQ(doc.Keywords(), "kv58 pdf test");
  EXPECT_EQ(doc.Creator(), "make_fixture.py");
  EXPECT_EQ(doc.Producer(), "hand-written");
  EXPECT_EQ(doc.CreationDate(), "2024-01-02 03:04:05");
  EXPECT_EQ(doc.ModifiedDate(), "2024-02-03 04:05:06");

  const std::string copy = dir / "copy";  // no extension: exactly this name
  doc.SaveAs(copy);
  kv58test::Shell("qpdf --check " + ShellQuote(copy));
  EXPECT_NE(kv58test::Shell("pdfinfo " + ShellQuote(copy)).find("Pages:           3"), std::string::npos);
  EXPECT_THROW(doc.SaveAs(dir / "no/such/folder/x.pdf"), EInOutError);

  TPdfDocument plain;
  plain.Open(kv58test::MakePdf(dir, "plain.pdf", "--plain"));
  EXPECT_TRUE(plain.Bookmarks().empty());
  EXPECT_EQ(plain.Author(), "");
  EXPECT_EQ(plain.CreationDate(), "");
}

TEST_F(PdfDocumentFixture, PasswordsGiveTheExactMessage) {
  const std::string enc = kv58test::EncryptPdf(dir, file, "enc.pdf");
  TPdfDocument d;
  for (const std::string pw : {"", "wrong"}) {
    try {
      d.Open(enc, pw);
      FAIL() << "opened with '" << pw << "'";
    } catch (const EPdfError& e) {
      EXPECT_EQ(e.Message(), "Password required or incorrect password");
    }
    EXPECT_FALSE(d.Active());
  }
  d.Open(enc, "user");
  EXPECT_EQ(d.PageCount(), 3);
  EXPECT_EQ(d.Title(), "KV-58 Test Manual");
  d.Open(enc, "owner");
  EXPECT_TRUE(d.Active());
}

TEST_F(PdfDocumentFixture, PrintsIntoAPdfFileWithItsTextAndPlace) {
  // Sheets of A4 with 36-point margins. Page 3 is Letter landscape, page 1
  // Letter portrait: each is fitted and centred, turned as asked; the text
  // stays text, and the corner mark (40 points, 10 from the page's
  // top-left corner) lands where the page's own mapping puts it.
  const QSizeF paper(595, 842);
  const QRectF area(36, 36, 595 - 72, 842 - 72);
  for (const TRotation r : {ro0, ro90, ro180, ro270}) {
    SCOPED_TRACE(r);
    const std::string out = dir / ("print" + std::to_string(r) + ".pdf");
    int sheets = 0;
    doc.PrintToPdfFile(out, {3, 1, 1}, paper, area, r, 0, [&] { ++sheets; });
    EXPECT_EQ(sheets, 3);
    kv58test::Shell("qpdf --check " + ShellQuote(out));
    const std::string info = kv58test::Shell("pdfinfo " + ShellQuote(out));
    EXPECT_NE(info.find("Pages:           3"), std::string::npos) << info;
    EXPECT_NE(info.find("Page size:       595 x 842 pts"), std::string::npos) << info;
    for (const auto& [sheet, page] : {std::pair{1, 3}, {2, 1}, {3, 1}}) {
      const std::string text = kv58test::Shell("pdftotext -f " + std::to_string(sheet) + " -l " +
                                               std::to_string(sheet) + " " + ShellQuote(out) + " -");
      EXPECT_NE(text.find("dog on page " + std::to_string(page) + "."), std::string::npos) << sheet << ": " << text;
    }
    kv58test::Shell("pdftoppm -r 72 -f 1 -l 1 -singlefile -gray -png " + ShellQuote(out) + " " +
                    ShellQuote(dir / "sheet"));
    const QImage sheet(QString::fromStdString(dir / "sheet.png"));
    ASSERT_EQ(sheet.size(), QSize(595, 842));
    const bool sideways = r == ro90 || r == ro270;
    const double w = doc.PageWidth(3), h = doc.PageHeight(3);
    const QRect place = FitPage(sideways ? h : w, sideways ? w : h, area).toRect();
    EXPECT_TRUE(Dark(sheet, doc.PageToDevice(3, 30, 30, place.left(), place.top(), place.width(), place.height(), r)));
    EXPECT_FALSE(Dark(sheet, doc.PageToDevice(3, w - 30, h - 30, place.left(), place.top(), place.width(),
                                              place.height(), r)));
    // The margins stay blank.
    EXPECT_FALSE(Dark(sheet, {20, 20}));
    EXPECT_FALSE(Dark(sheet, {575, 822}));
  }
}

TEST_F(PdfDocumentFixture, APrintIntoAPdfFileFailsWithoutAFile) {
  // A missing folder, a page out of range and an empty list: clear errors,
  // no file.
  EXPECT_THROW(doc.PrintToPdfFile(dir / "no/such/folder/x.pdf", {1}, QSizeF(595, 842), QRectF(0, 0, 595, 842), ro0, 0),
               EInOutError);
  EXPECT_THROW(doc.PrintToPdfFile(dir / "x.pdf", {1, 4}, QSizeF(595, 842), QRectF(0, 0, 595, 842), ro0, 0),
               EPdfError);
  EXPECT_THROW(doc.PrintToPdfFile(dir / "x.pdf", {}, QSizeF(595, 842), QRectF(0, 0, 595, 842), ro0, 0), EPdfError);
  EXPECT_FALSE(std::filesystem::exists(dir / "x.pdf"));
  // An encrypted document prints with the password it was opened with.
  TPdfDocument enc;
  enc.Open(kv58test::EncryptPdf(dir, file, "enc.pdf"), "user");
  enc.PrintToPdfFile(dir / "enc-print.pdf", {2}, QSizeF(595, 842), QRectF(0, 0, 595, 842), ro0, 0);
  EXPECT_NE(kv58test::Shell("pdftotext " + ShellQuote(dir / "enc-print.pdf") + " -").find("dog on page 2."),
            std::string::npos);
  // Closed while it prints (the viewer lets events in between sheets), as
  // the only open document: the print still ends whole.
  doc.Close();
  enc.PrintToPdfFile(dir / "closed.pdf", {1, 2, 3}, QSizeF(595, 842), QRectF(0, 0, 595, 842), ro0, 0,
                     [&] { enc.Close(); });
  EXPECT_NE(kv58test::Shell("pdfinfo " + ShellQuote(dir / "closed.pdf")).find("Pages:           3"), std::string::npos);
  EXPECT_NE(kv58test::Shell("pdftotext -f 3 -l 3 " + ShellQuote(dir / "closed.pdf") + " -").find("dog on page 3."),
            std::string::npos);
  EXPECT_FALSE(enc.Active());
  EXPECT_THROW(enc.PrintToPdfFile(dir / "x.pdf", {1}, QSizeF(595, 842), QRectF(0, 0, 595, 842), ro0, 0), EPdfError);
}

TEST(PdfDocumentTest, BadFilesGiveClearErrorsAndStayUnwritten) {
  kv58test::TempDir dir;
  const std::string good = kv58test::MakePdf(dir, "good.pdf");
  const std::string bytes = kv58test::ReadFile(good);
  const size_t xref = bytes.rfind("xref\n");
  std::string damagedXref = bytes;
  for (size_t i = xref + 30; i < damagedXref.size() - 40; i += 7) damagedXref[i] = '9';
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"empty.pdf", ""},
      {"text.pdf", "This is not a PDF file at all.\n"},
      {"truncated.pdf", bytes.substr(0, bytes.size() / 2)},
      {"head.pdf", bytes.substr(0, 20)},
      {"xref.pdf", damagedXref},
  };
  for (const auto& c : cases) {
    const std::string path = dir / c.name;
    kv58test::WriteFile(path, c.content);
    TPdfDocument d;
    try {
      d.Open(path);
      // Poppler may rebuild a damaged file: then every page renders bounded.
      for (int p = 1; p <= d.PageCount(); ++p) {
        try {
          EXPECT_FALSE(d.RenderPage(p, 100, 120, ro0, 0).isNull());
          d.PageText(p);
        } catch (const EPdfError&) {
        }
      }
    } catch (const EPdfError& e) {
      EXPECT_FALSE(e.Message().empty()) << c.name;
      EXPECT_FALSE(d.Active()) << c.name;
    }
    EXPECT_EQ(kv58test::ReadFile(path), c.content) << c.name;
  }
  TPdfDocument d;
  EXPECT_THROW(d.Open(dir / "missing.pdf"), EInOutError);
  EXPECT_THROW(d.Open(dir / "empty.pdf"), EPdfError);
  EXPECT_THROW(d.Open(dir / "text.pdf"), EPdfError);
}

TEST(PdfDocumentTest, HugePageIsRefusedAtZoomButRendersSmall) {
  kv58test::TempDir dir;
  TPdfDocument d;
  d.Open(kv58test::MakePdf(dir, "huge.pdf", "--pages 1 --media 14400x14400"));
  EXPECT_EQ(d.PageWidth(1), 14400);
  const int px = 14400 * 8;  // 800 percent
  try {
    d.RenderPage(1, px, px, ro0, 0);
    FAIL();
  } catch (const EPdfError& e) {
    EXPECT_NE(e.Message().find("more than the 64180608 pixels"), std::string::npos) << e.Message();
  }
  EXPECT_THROW(d.RenderPage(1, 0, 10, ro0, 0), EPdfError);
  const QImage small = d.RenderPage(1, 400, 400, ro0, 0);
  EXPECT_EQ(small.size(), QSize(400, 400));
}

// A page shows its crop box clipped to its media box; where that leaves
// nothing, its media box, as pdftoppm shows it; also with the boxes
// inherited, in object streams or encrypted.
TEST(PdfDocumentTest, PagesWhoseCropBoxLeavesNothingShowTheirMediaBox) {
  kv58test::TempDir dir;
  // Page 1: a crop box outside the media box; 2: an empty one; 3: one
  // inside (it shows); 4: none.
  const std::string own =
      kv58test::MakePdf(dir, "own.pdf", "--pages 4 --crop 1=1000,1000,1200,1200 --crop 2=50,50,50,150 "
                                        "--crop 3=100,100,300,250");
  const std::string streams = dir / "streams.pdf";
  kv58test::Shell("qpdf --object-streams=generate " + ShellQuote(own) + " " + ShellQuote(streams));
  const std::string inherited = kv58test::MakePdf(dir, "inherited.pdf", "--pages 2 --crop 0=1000,0,1200,900");
  const std::vector<std::pair<double, double>> sizes = {{612, 792}, {595, 842}, {200, 150}, {612, 792}};
  const struct {
    std::string file;
    std::string password;
    std::vector<std::pair<double, double>> sizes;
  } cases[] = {
      {own, "", sizes},
      {streams, "", sizes},
      {kv58test::EncryptPdf(dir, own, "enc.pdf"), "user", sizes},
      {inherited, "", {{612, 792}, {595, 842}}},
  };
  for (const auto& c : cases) {
    TPdfDocument d;
    d.Open(c.file, c.password);
    ASSERT_EQ(d.PageCount(), static_cast<int>(c.sizes.size())) << c.file;
    for (int page = 1; page <= d.PageCount(); ++page) {
      const auto [w, h] = c.sizes[static_cast<size_t>(page - 1)];
      EXPECT_TRUE(d.PageHasSize(page)) << c.file << " page " << page;
      EXPECT_DOUBLE_EQ(d.PageWidth(page), w) << c.file << " page " << page;
      EXPECT_DOUBLE_EQ(d.PageHeight(page), h) << c.file << " page " << page;
      // Page 3 shows its crop box, as -cropbox renders it; the others
      // their media box, as pdftoppm renders by default.
      const bool cropShows = c.sizes.size() == 4 && page == 3;
      const std::string prefix = dir / "ref";
      kv58test::Shell("pdftoppm -r 72 -f " + std::to_string(page) + " -l " + std::to_string(page) +
                      (cropShows ? " -cropbox" : "") + (c.password.empty() ? "" : " -upw " + c.password) +
                      " -singlefile " + ShellQuote(c.file) + " " + ShellQuote(prefix));
      const QImage ref(QString::fromStdString(prefix + ".ppm"));
      ASSERT_EQ(ref.size(), QSize(int(w), int(h))) << c.file << " page " << page;
      double mean, far;
      Compare(d.RenderPage(page, ref.width(), ref.height(), ro0, RenderSet(reAnnotations)), ref, mean, far);
      EXPECT_LT(mean, 1.5) << c.file << " page " << page;
      EXPECT_LT(far, 0.005) << c.file << " page " << page;
    }
    EXPECT_NE(d.PageText(1).indexOf(QStringLiteral("Page 1 of")), -1) << c.file;
    EXPECT_EQ(d.LinkAnnotations(1).size(), 3u) << c.file;
    d.PrintToPdfFile(dir / "print.pdf", {1, 2}, QSizeF(612, 792), QRectF(0, 0, 612, 792), ro0, 0);
    EXPECT_NE(kv58test::Shell("pdftotext -l 1 " + ShellQuote(dir / "print.pdf") + " -").find("dog on page 1."),
              std::string::npos)
        << c.file;
  }
}

// A page that has no size even by its media box is an empty Letter page
// without text or links; it renders, prints and counts like any other.
TEST(PdfDocumentTest, APageWithoutAnySizeIsAnEmptyLetterPage) {
  kv58test::TempDir dir;
  // Page 2: a media box half a point high; 3: a crop box as thin inside
  // a media box, which shows.
  const std::string file = kv58test::MakePdf(
      dir, "nosize.pdf", "--pages 3 --mediabox 2=0,0,400,0.5 --mediabox 3=0,0,300,200 --crop 3=0,0,300,0.2");
  TPdfDocument d;
  d.Open(file);
  EXPECT_TRUE(d.PageHasSize(1));
  EXPECT_FALSE(d.PageHasSize(2));
  EXPECT_EQ(d.PageWidth(2), 612);
  EXPECT_EQ(d.PageHeight(2), 792);
  EXPECT_TRUE(d.PageHasSize(3));
  EXPECT_EQ(d.PageWidth(3), 300);
  EXPECT_EQ(d.PageHeight(3), 200);
  const QImage blank = d.RenderPage(2, 153, 198, ro90, 0, QColor(255, 96, 255));
  ASSERT_EQ(blank.size(), QSize(153, 198));
  for (QPoint p : {QPoint(0, 0), QPoint(76, 99), QPoint(152, 197)}) EXPECT_EQ(blank.pixel(p) & 0xFFFFFF, 0xFF60FFu);
  EXPECT_TRUE(d.PageText(2).isEmpty());
  EXPECT_TRUE(d.Find(2, QStringLiteral("Page")).empty());
  EXPECT_TRUE(d.LinkAnnotations(2).empty());
  EXPECT_TRUE(d.Annotations(2).empty());
  EXPECT_EQ(d.TextInRectangle(2, {0, 0, 612, 792}), "");
  EXPECT_EQ(d.PageToDevice(2, 306, 396, 0, 0, 612, 792, ro0), QPoint(306, 396));
  d.PrintToPdfFile(dir / "print.pdf", {1, 2, 3}, QSizeF(612, 792), QRectF(0, 0, 612, 792), ro0, 0);
  EXPECT_NE(kv58test::Shell("pdfinfo " + ShellQuote(dir / "print.pdf")).find("Pages:           3"), std::string::npos);
}

// The older encryption compares the password in PDFDocEncoding, the newest
// in UTF-8. qpdf writes the bytes it is given (--password-mode=bytes), or
// turns typed text into what each kind compares.
TEST(PdfDocumentTest, TypedPasswordsOpenEachEncryption) {
  kv58test::TempDir dir;
  const std::string plain = kv58test::MakePdf(dir, "plain.pdf", "--pages 2 --plain");
  const struct {
    const char* encrypt;
    const char* typed;
  } cases[] = {
      {"--password-mode=bytes --encrypt \"$(printf 'p\\344ssw\\366rt')\" owner 40", "pässwört"},
      {"--password-mode=bytes --encrypt \"$(printf 'p\\344ssw\\366rt')\" owner 128 --use-aes=n", "pässwört"},
      {"--encrypt 'pässwört' owner 128 --use-aes=y", "pässwört"},
      {"--encrypt '€uro–ﬁ' owner 128 --use-aes=n", "€uro–ﬁ"},
      {"--encrypt 'pässwört' owner 256", "pässwört"},
      {"--encrypt 'Ωmega' owner 256", "Ωmega"},
      {"--encrypt 'plain' owner 128 --use-aes=n", "plain"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string file = dir / ("enc" + std::to_string(++n) + ".pdf");
    kv58test::Shell("qpdf --allow-weak-crypto " + std::string(c.encrypt) + " -- " + ShellQuote(plain) + " " +
                    ShellQuote(file));
    TPdfDocument d;
    d.OpenTyped(file, QString::fromUtf8(c.typed));
    EXPECT_EQ(d.PageCount(), 2) << c.encrypt;
    // Printing opens the file again with the bytes that opened it.
    d.PrintToPdfFile(dir / "print.pdf", {1}, QSizeF(612, 792), QRectF(0, 0, 612, 792), ro0, 0);
    try {
      d.OpenTyped(file, QString::fromUtf8(c.typed) + QStringLiteral("x"));
      FAIL() << c.encrypt;
    } catch (const EPdfError& e) {
      EXPECT_EQ(e.Message(), "Password required or incorrect password");
      EXPECT_FALSE(d.Active());
    }
  }
}

// A password longer than the encryption compares is cut to what the
// file's writer hashed: 127 bytes of UTF-8 for AES-256, 32 bytes for the
// older encryptions. Poppler never sees more (128 bytes and up aborted the
// process). AES-256 compares the typed text prepared with SASLprep.
// qpdf 11 cuts the older encryptions' passwords but hashes an AES-256
// password whole, so its AES-256 files with a longer password open for no
// reader that cuts (qpdf itself included): they give the clean error, and
// a file of the cut password (as a conforming writer makes it) opens.
TEST(PdfDocumentTest, LongAndUnpreparedPasswordsOpenAsTheirWriterCutThem) {
  kv58test::TempDir dir;
  const std::string plain = kv58test::MakePdf(dir, "plain.pdf", "--pages 2 --plain");
  const std::string a = std::string(300, 'a');
  std::string zhe;  // 300 bytes of UTF-8
  for (int i = 0; i < 150; ++i) zhe += "\u0436";
  const struct {
    const char* bits;    // qpdf's key length
    std::string stored;  // the password bytes qpdf encrypts with
    QString typed;
    bool opens;
  } cases[] = {
      {"256", a.substr(0, 127), QString(127, 'a'), true},
      {"256", a.substr(0, 127), QString(128, 'a'), true},
      {"256", a.substr(0, 127), QString(130, 'a'), true},
      {"256", a.substr(0, 127), QString(300, 'a'), true},
      {"256", a.substr(0, 127), QString(126, 'a'), false},
      {"256", a.substr(0, 128), QString(128, 'a'), false},
      {"256", a.substr(0, 130), QString(130, 'a'), false},
      {"256", a, QString(300, 'a'), false},
      {"256", zhe.substr(0, 127), QString::fromStdString(zhe), true},  // cut inside a letter
      {"256", zhe, QString::fromStdString(zhe), false},
      {"256", zhe.substr(0, 128), QString::fromStdString(zhe.substr(0, 128)), false},  // 64 letters
      {"256", "SaSLprep", QString::fromUtf8("S\u00aaSL\u00adprep"), true},
      {"256", "pass word", QString::fromUtf8("pass\u00a0word"), true},
      {"256", "SaSLprep", "SaSL", false},
      {"128 --use-aes=y", a.substr(0, 40), QString(40, 'a'), true},
      {"128 --use-aes=y", a.substr(0, 40), QString(32, 'a'), true},
      {"128 --use-aes=y", a.substr(0, 40), QString(31, 'a'), false},
      {"128 --use-aes=n", a, QString(300, 'a'), true},
      {"40", std::string(200, 'x'), QString(33, 'x'), true},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string file = dir / ("long" + std::to_string(++n) + ".pdf");
    kv58test::Shell("qpdf --allow-weak-crypto --password-mode=bytes --encrypt " + ShellQuote(c.stored) + " owner " +
                    c.bits + " -- " + ShellQuote(plain) + " " + ShellQuote(file));
    const std::string what = "case " + std::to_string(n) + " typed " + std::to_string(c.typed.toUtf8().size()) + " bytes";
    for (const bool typed : {true, false}) {
      // Given in bytes, a password is not prepared.
      if (!typed && c.typed.toUtf8() != c.typed.normalized(QString::NormalizationForm_KC).toUtf8()) continue;
      TPdfDocument d;
      try {
        if (typed) d.OpenTyped(file, c.typed);
        else d.Open(file, c.typed.toStdString());
        EXPECT_TRUE(c.opens) << what << " opened";
        EXPECT_EQ(d.PageCount(), 2);
        // Printing opens the file again with the bytes that opened it.
        if (typed) d.PrintToPdfFile(dir / "print.pdf", {1}, QSizeF(612, 792), QRectF(0, 0, 612, 792), ro0, 0);
      } catch (const EPdfError& e) {
        EXPECT_FALSE(c.opens) << what << ": " << e.Message();
        EXPECT_EQ(e.Message(), "Password required or incorrect password");
        EXPECT_FALSE(d.Active());
      }
    }
  }
}

// The revision is read before any password, from files as qpdf writes
// them (its own report is the oracle) and from damaged ones, which give 0.
TEST(PdfDocumentTest, EncryptionRevisionIsReadFromTheTrailer) {
  kv58test::TempDir dir;
  const std::string plain = kv58test::MakePdf(dir, "plain.pdf", "--pages 1 --plain");
  auto bytes = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return QByteArray::fromStdString(s.str());
  };
  for (const char* how : {"--encrypt u o 40", "--encrypt u o 128 --use-aes=n", "--encrypt u o 128 --use-aes=y",
                          "--encrypt u o 256", "--object-streams=generate --encrypt u o 256"}) {
    const std::string file = dir / "enc.pdf";
    kv58test::Shell("qpdf --allow-weak-crypto " + std::string(how) + " -- " + ShellQuote(plain) + " " + ShellQuote(file));
    const std::string shown = kv58test::Shell("qpdf --password=o --show-encryption " + ShellQuote(file));
    const size_t at = shown.find("R = ");
    ASSERT_NE(at, std::string::npos) << shown;
    EXPECT_EQ(EncryptionRevision(bytes(file)), std::atoi(shown.c_str() + at + 4)) << how;
  }
  EXPECT_EQ(EncryptionRevision(bytes(plain)), 0);

  const struct {
    const char* file;
    int revision;
  } damaged[] = {
      {"", 0},
      {"%PDF-1.7\ntrailer << /Root 1 0 R /Encrypt << /Filter /Standard /R 6 /V 5 >> >>", 6},
      {"trailer << /Root 1 0 R /Encrypt 9 0 R >>", 0},                       // no such object
      {"9 0 obj 9 0 R endobj trailer << /Root 1 0 R /Encrypt 9 0 R >>", 0},  // a loop
      {"9 0 obj << /O (/R 6) /R 4 >> endobj trailer << /Root 1 0 R /Encrypt 9 0 R >>", 4},
      {"9 0 obj << /R 6 /V 5 endobj trailer << /Root 1 0 R /Encrypt 9 0 R >>", 0},  // not closed
      {"trailer << /Root 1 0 R /Encrypt << /R 1e300 >> >>", 0},
      {"trailer << /Root 1 0 R /Encrypt << /R -4 >> >>", 0},
      {"trailer << /Root 1 0 R /Encrypt << /R (6) >> >>", 0},
      {"trailer << /Root 1 0 R /Encrypt << /R 4 >> >> trailer << /Root 1 0 R /Encrypt << /R 6 >> >>", 6},
      {"trailer << /Root 1 0 R /Encrypt [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[ >>", 0},
  };
  for (const auto& c : damaged) EXPECT_EQ(EncryptionRevision(QByteArray(c.file)), c.revision) << c.file;
}

// Poppler ends a password at a zero byte: "user" followed by a zero byte
// and more must not open a file whose password is "user".
TEST(PdfDocumentTest, APasswordWithAZeroByteOpensNothing) {
  kv58test::TempDir dir;
  const std::string plain = kv58test::MakePdf(dir, "plain.pdf", "--pages 1 --plain");
  for (const char* bits : {"256", "128 --use-aes=n"}) {
    const std::string file = dir / "enc.pdf";
    kv58test::Shell("qpdf --allow-weak-crypto --encrypt user owner " + std::string(bits) + " -- " + ShellQuote(plain) +
                    " " + ShellQuote(file));
    TPdfDocument d;
    EXPECT_THROW(d.Open(file, std::string("user\0x", 6)), EPdfError) << bits;
    EXPECT_THROW(d.OpenTyped(file, QString::fromUtf8("user\0x", 6)), EPdfError) << bits;
    EXPECT_FALSE(d.Active());
    d.OpenTyped(file, "user");
    EXPECT_TRUE(d.Active());
  }
}

TEST(PdfDocumentTest, UrlDetector) {
  const struct {
    const char* text;
    std::vector<std::pair<std::string, std::string>> found;  // matched text, URL
  } cases[] = {
      {"See http://www.example.com/kv58.", {{"http://www.example.com/kv58", "http://www.example.com/kv58"}}},
      {"(https://a.example/x_(y)) and www.kv58.example,", {{"https://a.example/x_(y)", "https://a.example/x_(y)"},
                                                         {"www.kv58.example", "http://www.kv58.example"}}},
      {"Mail support@kv58.example today", {{"support@kv58.example", "mailto:support@kv58.example"}}},
      {"no links here, http:// and www. alone", {}},
  };
  for (const auto& c : cases) {
    const QString t = QString::fromUtf8(c.text);
    const auto m = FindUrls(t);
    ASSERT_EQ(m.size(), c.found.size()) << c.text;
    for (size_t i = 0; i < m.size(); ++i) {
      EXPECT_EQ(t.mid(m[i].Start, m[i].Length).toStdString(), c.found[i].first) << c.text;
      EXPECT_EQ(m[i].Url.toStdString(), c.found[i].second) << c.text;
    }
  }
}
