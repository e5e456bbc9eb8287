// The viewer's printing, document information and saving.
#include <QDateTime>
#include <QPainter>
#include <QPrintDialog>
#include <QTimeZone>
#include <algorithm>
#include <cmath>

#include "lib/util/AGraphics.h"
#include "lib/util/ASpecFldr.h"
#include "pdfview/APDFV.h"
#include "platform/rtl/DateTime.h"
#include "platform/vcl/Application.h"

using vcl::TRect;

namespace {

int RoundEven(double v) { return static_cast<int>(std::nearbyint(v)); }

// A date of the document ("yyyy-MM-dd hh:mm:ss", UTC) in local time, as the
// settings object writes dates and times; what cannot be read stays as it
// is.
std::string ShowDate(const std::string& utc) {
  if (utc.empty()) return utc;
  QDateTime d = QDateTime::fromString(QString::fromStdString(utc), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
  if (!d.isValid()) return utc;
  d.setTimeZone(QTimeZone::utc());
  const QDateTime local = d.toLocalTime();
  const QDate day = local.date();
  const QTime time = local.time();
  TDateTime value = 0;
  TDateTime clock = 0;
  if (!TryEncodeDate(static_cast<Word>(day.year()), static_cast<Word>(day.month()), static_cast<Word>(day.day()), value) ||
      !TryEncodeTime(static_cast<Word>(time.hour()), static_cast<Word>(time.minute()), static_cast<Word>(time.second()), 0,
                     clock))
    return utc;
  return DateTimeToStr(ComposeDateTime(value, clock));
}

}  // namespace

bool RunPrintDialog(QPrinter& printer, TPrintSettings& settings, QWidget* parent) {
  QPrintDialog dialog(&printer, parent);
  QAbstractPrintDialog::PrintDialogOptions options =
      QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintPageRange | QAbstractPrintDialog::PrintCollateCopies;
  if (settings.SelectionOffered) options |= QAbstractPrintDialog::PrintSelection;
  dialog.setOptions(options);
  dialog.setMinMax(settings.MinPage, settings.MaxPage);
  dialog.setFromTo(settings.MinPage, settings.MaxPage);
  printer.setCopyCount(1);
  if (dialog.exec() != QDialog::Accepted) return false;
  switch (dialog.printRange()) {
    case QAbstractPrintDialog::Selection: settings.PrintRange = TPrintSettings::prSelection; break;
    case QAbstractPrintDialog::PageRange: settings.PrintRange = TPrintSettings::prPageNums; break;
    default: settings.PrintRange = TPrintSettings::prAllPages; break;
  }
  settings.FromPage = printer.fromPage();
  settings.ToPage = printer.toPage();
  settings.Copies = printer.copyCount();
  settings.Collate = printer.collateCopies();
  return true;
}

// --- printing -----------------------------------------------------------------------

namespace {

// Where a page of pw x ph points goes on a printable area of w x h pixels:
// as large as fits with its aspect kept, centred, in whole pixels.
QRect FitPage(double pw, double ph, int w, int h) {
  const QRectF r = pdf::FitPage(pw, ph, QRectF(0, 0, w, h));
  const int fw = std::max(1, RoundEven(r.width())), fh = std::max(1, RoundEven(r.height()));
  return {(w - fw) / 2, (h - fh) / 2, fw, fh};
}

}  // namespace

void TAPDFV::PrintBtnClick() {
  ToolsBox->hide();
  if (!FPDFLoaded) return;
  TPrintSettings settings;
  settings.MinPage = 1;
  settings.MaxPage = FPageCnt;
  settings.FromPage = 1;
  settings.ToPage = FPageCnt;
  settings.SelectionOffered = !FSelArea.IsEmpty();
  QPrinter printer(QPrinter::HighResolution);
  if (!PrintQuery || !PrintQuery(printer, settings)) return;
  try {
    Print(printer, settings);
  } catch (const Exception& e) {
    Message(QStringLiteral("The document was not printed:\r\n") + QString::fromStdString(e.Message()),
            Qt::AlignHCenter, dtError, 0);
  }
}

void TAPDFV::Print(QPrinter& printer, const TPrintSettings& settings) {
  if (!FPDFLoaded) return;
  // The copies are made by the loops below; a printer asked for copies of
  // its own would multiply them again.
  const int copies = std::max(1, settings.Copies);
  printer.setCopyCount(1);
  printer.setCollateCopies(false);
  // The sheets in print order: collated copies repeat the range, others
  // repeat each page.
  std::vector<int> sheets;
  if (settings.PrintRange != TPrintSettings::prSelection) {
    int from = 1, to = FPageCnt;
    if (settings.PrintRange == TPrintSettings::prPageNums) {
      from = std::clamp(settings.FromPage, 1, FPageCnt);
      to = std::clamp(settings.ToPage, from, FPageCnt);
    }
    const int c1 = settings.Collate ? copies : 1, c2 = settings.Collate ? 1 : copies;
    for (int i = 0; i < c1; ++i)
      for (int page = from; page <= to; ++page) sheets.insert(sheets.end(), c2, page);
    // A printer that writes a PDF file in colour gets it from the document
    // itself: Qt's PDF writer would receive every glyph as an outline. A
    // print in grey goes through Qt's writer, which turns colours grey.
    if (printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty() &&
        printer.colorMode() == QPrinter::Color) {
      const TWorkingCursor working = Working();
      FPDF.PrintToPdfFile(printer.outputFileName().toStdString(), sheets, printer.paperRect(QPrinter::Point).size(),
                          printer.pageRect(QPrinter::Point), FRotation, FOptions,
                          [] { vcl::TApplication::ProcessMessages(); });
      return;
    }
  }
  QPainter painter;
  if (!painter.begin(&printer)) {
    const QString file = printer.outputFileName();
    throw pdf::EPdfError(file.isEmpty() ? std::string("The printer could not be started")
                                        : "The print file cannot be written: " + file.toStdString());
  }
  struct End {
    QPainter& p;
    ~End() {
      if (p.isActive()) p.end();
    }
  } end{painter};
  const TWorkingCursor working = Working();

  if (settings.PrintRange == TPrintSettings::prSelection) {
    if (!FSelArea.IsEmpty()) PrintSelection(printer, painter);
  } else {
    bool first = true;
    for (int page : sheets) {
      if (!first && !printer.newPage()) throw pdf::EPdfError("The printer refused a new page");
      first = false;
      double pw = FPDF.PageWidth(page), ph = FPDF.PageHeight(page);
      if (FRotation == pdf::ro90 || FRotation == pdf::ro270) std::swap(pw, ph);
      const QRect r = FitPage(pw, ph, printer.width(), printer.height());
      FPDF.RenderPage(painter, page, r.left(), r.top(), r.width(), r.height(), FRotation, FOptions);
      vcl::TApplication::ProcessMessages();
    }
  }
  if (!painter.end()) throw pdf::EPdfError("The printer could not finish the document");
}

void TAPDFV::PrintSelection(QPrinter& printer, QPainter& painter) {
  // The selection is the same part of the page printed whole (fitted), so
  // it covers the same paper whatever the zoom on screen; only that block
  // is rendered, at the printer's resolution.
  double pw, ph;
  PageSize(pw, ph);
  const QRect fit = FitPage(pw, ph, printer.width(), printer.height());
  const TRect s = FixRect(FSelArea);
  const double bw = FPDFBmp.width(), bh = FPDFBmp.height();
  const int left = RoundEven(fit.width() * s.Left / bw), top = RoundEven(fit.height() * s.Top / bh);
  const int right = std::min(fit.width(), RoundEven(fit.width() * (s.Right + 1) / bw));
  const int bottom = std::min(fit.height(), RoundEven(fit.height() * (s.Bottom + 1) / bh));
  if (right <= left || bottom <= top) return;
  const QRect target(0, 0, right - left, bottom - top);
  // A block above the pixel budget is rendered smaller and drawn stretched.
  const double pixels = double(target.width()) * target.height();
  const double budget = static_cast<double>(pdf::TPdfDocument::MaxRenderPixels());
  const double k = pixels > budget ? std::sqrt(budget / pixels) * 0.99 : 1.0;
  const int fw = std::max(1, static_cast<int>(fit.width() * k)), fh = std::max(1, static_cast<int>(fit.height() * k));
  QRect block(static_cast<int>(left * k), static_cast<int>(top * k), std::max(1, static_cast<int>(target.width() * k)),
              std::max(1, static_cast<int>(target.height() * k)));
  block = block.intersected(QRect(0, 0, fw, fh));
  const QImage image = FPDF.RenderBlock(FPageNum, fw, fh, block, FRotation, FOptions, Qt::white);
  painter.drawImage(target, image);
}

// --- information --------------------------------------------------------------------

QString TAPDFV::InfoText() const {
  const std::string lines[] = {"Author:  " + FPDF.Author(),
                               "Creator:  " + FPDF.Creator(),
                               "Keywords:  " + FPDF.Keywords(),
                               "Producer:  " + FPDF.Producer(),
                               "Subject:  " + FPDF.Subject(),
                               "Title:  " + FPDF.Title(),
                               "Creation date:  " + ShowDate(FPDF.CreationDate()),
                               "Modified date:  " + ShowDate(FPDF.ModifiedDate())};
  QString text;
  for (const std::string& line : lines) {
    if (!text.isEmpty()) text += QStringLiteral("\r\n");
    text += QString::fromStdString(line);
  }
  return text;
}

void TAPDFV::InfoBtnClick() {
  ToolsBox->hide();
  if (!FPDFLoaded) return;
  vcl::TApplication::ProcessMessages();
  Message(InfoText(), Qt::AlignLeft, dtInformation, 0);
}

// --- saving ----------------------------------------------------------------------------

void TAPDFV::SaveAsBtnClick() {
  ToolsBox->hide();
  if (!FPDFLoaded || !SaveQuery) return;
  QString name;
  if (!SaveQuery(QString::fromStdString(AGetSpecialFolderPath(ftDocs)), name) || name.isEmpty()) return;
  try {
    FPDF.SaveAs(name.toStdString());
  } catch (const Exception& e) {
    Message(QStringLiteral("The PDF document was not saved:\r\n") + QString::fromStdString(e.Message()),
            Qt::AlignHCenter, dtError, 0);
  }
}
