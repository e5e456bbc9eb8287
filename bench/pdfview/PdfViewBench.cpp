// The viewer against poppler-utils on the same files in the same run; each
// line prints peer time / our time (above 1: we are faster).
//
// Rendering: every page of a 50-page document through the viewer
// (rendering plus painting the back buffer) at 72, 150 and 300 DPI,
// against pdftoppm rendering the same pages at the same resolution in one
// command (target at least 1 / 1.2 = 0.83). pdftoppm runs on one thread, as
// the viewer does; its output goes to /dev/null.
//
// Search: every hit of a word in a 200-page text-heavy document counted
// through the document's search, from a freshly opened document, against
// pdftotext of the whole document piped to grep -oi | wc -l (target at
// least 1 / 2 = 0.5). Both counts are printed and must agree.
//
// Printing: 50 pages printed through the viewer to a PDF file (vectors, one
// page per sheet), against pdftocairo -pdf on the same pages (target at
// least 1 / 3 = 0.33), in time per page printed.
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchTime.h"
#include "pdfview/APDFV.h"
#include "platform/pdf/PdfDocument.h"

namespace {

namespace fs = std::filesystem;

using bench::Run;

std::string Capture(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    if (pclose(p) != 0) out.clear();
  }
  if (out.empty()) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
  return out;
}

void SearchBench(const fs::path& dir) {
  const std::string file = (dir / "text200.pdf").string();
  Run("/usr/bin/python3 '" KV58_FIXTURE_SCRIPT "' '" + file + "' --pages 200 --lines 40");
  const char* word = "manual";
  long peerCount = 0, ourCount = 0;
  const double peer = bench::BestOfThree([&] {
    peerCount = std::atol(Capture("pdftotext '" + file + "' - | grep -oi " + word + " | wc -l").c_str());
  });
  const double ours = bench::BestOfThree([&] {
    pdf::TPdfDocument doc;  // nothing cached from the run before
    doc.Open(file);
    ourCount = 0;
    for (int page = 1; page <= doc.PageCount(); ++page) ourCount += static_cast<long>(doc.Find(page, word).size());
  });
  std::printf("%-28s %9.3fs %9.3fs %8.2f   hits %ld / %ld\n", "search 200 pages", peer, ours, peer / ours, peerCount,
              ourCount);
  if (peerCount != ourCount) {
    std::fprintf(stderr, "the hit counts differ\n");
    std::exit(1);
  }
}

void PrintBench(TAPDFV& viewer, const std::string& file, const fs::path& dir, int pages) {
  const std::string peerOut = (dir / "peer.pdf").string(), ourOut = (dir / "ours.pdf").string();
  const double peer = bench::BestOfThree([&] {
    Run("pdftocairo -pdf -f 1 -l " + std::to_string(pages) + " '" + file + "' '" + peerOut + "'");
  });
  viewer.SetPageNum(1);
  TPrintSettings settings;
  settings.PrintRange = TPrintSettings::prPageNums;
  settings.FromPage = 1;
  settings.ToPage = pages;
  const double ours = bench::BestOfThree([&] {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(ourOut));
    viewer.Print(printer, settings);
  });
  std::printf("%-28s %8.2fms %8.2fms %8.2f   per page, %d pages\n", "print to PDF", peer / pages * 1000,
              ours / pages * 1000, peer / ours, pages);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::string pattern = (fs::temp_directory_path() / "kv58pdfbench.XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 1;
  const fs::path dir(pattern);
  const std::string file = (dir / "pages50.pdf").string();
  const int pages = 50;
  Run("/usr/bin/python3 '" KV58_FIXTURE_SCRIPT "' '" + file + "' --pages " + std::to_string(pages));

  TAPDFV viewer;
  viewer.resize(1000, 800);
  viewer.show();
  if (!viewer.OpenPDF(file)) return 1;

  // The viewer's own painting (the view with the visible block of the page),
  // without the strip's controls.
  QImage canvas(viewer.size(), QImage::Format_ARGB32_Premultiplied);
  auto Paint = [&] { viewer.render(&canvas, QPoint(), QRegion(), QWidget::DrawWindowBackground); };

  std::printf("%-28s %10s %10s %8s  (pdftoppm: 1 thread, ours: 1)\n", "resolution", "pdftoppm", "viewer", "ratio");
  // Resolutions may be given on the command line; 72, 150 and 300 by default.
  std::vector<int> dpis;
  for (int i = 1; i < argc; ++i) dpis.push_back(std::atoi(argv[i]));
  if (dpis.empty()) dpis = {72, 150, 300};
  for (int dpi : dpis) {
    const double peer = bench::BestOfThree([&] {
      Run("pdftoppm -r " + std::to_string(dpi) + " '" + file + "' > /dev/null");
    });
    // The zoom in whole percent nearest to the resolution.
    const int zoom = static_cast<int>(std::nearbyint(dpi / 72.0 * 100));
    viewer.ZoomIt(zoom);
    double ours = 1e9;
    for (int run = 0; run < 3; ++run) {
      viewer.SetPageNum(1);  // untimed: back to the first page
      const auto t0 = std::chrono::steady_clock::now();
      viewer.ZoomToPage(zoom);  // page 1 rendered again, timed
      Paint();
      for (int p = 2; p <= pages; ++p) {
        viewer.SetPageNum(p);
        Paint();
      }
      ours = std::min(ours, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::printf("pdftoppm -r %-3d / viewer %3d%% %9.3fs %9.3fs %8.2f\n", dpi, zoom, peer, ours, peer / ours);
  }
  std::printf("peer threads: 1 (pdftoppm), ours: 1\n");
  PrintBench(viewer, file, dir, pages);
  SearchBench(dir);
  std::printf("peer threads: 1 (pdftocairo, pdftotext), ours: 1\n");
  viewer.ClosePDF();
  fs::remove_all(dir);
  return 0;
}
