// Opening a 200-page manual in the manuals window until page 1 shows at fit
// width (the window shown, the document opened, page 1 rendered and the
// viewer painted), against pdftoppm rendering page 1 of the same file at the
// same pixel size (-f 1 -l 1 -scale-to-x/-y, the PPM to /dev/null), in one
// run; best of five on each side, and the window's first showing in the
// process (fonts and caches cold) beside it. Prints peer time / our time (target at
// least 1 / 1.5 = 0.67).
#include <QApplication>
#include <QImage>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/ui/Manuals.h"
#include "app/core/PCommon.h"
#include "app/ui/tests/ManualFixture.h"
#include "bench/BenchTime.h"
#include "lib/util/ACommon.h"
#include "pdfview/APDFV.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPages = 200;
constexpr int kRuns = 5;

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::string pattern = (fs::temp_directory_path() / "kv58manualsbench.XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 1;
  const fs::path dir(pattern);
  fs::create_directory(dir / "MANUALS");
  AppDir = dir.string();
  PDF = "KV-58_Manual.pdf";
  const std::string file = (dir / "MANUALS" / PDF).string();
  if (!apptest::WriteManual(file, kPages)) {
    std::fprintf(stderr, "cannot write %s\n", file.c_str());
    return 1;
  }

  TManualsForm form;
  TAPDFV* viewer = form.PDFViewer;
  // The canvas stands for the screen, which is there before the window
  // shows: its memory is touched here, not in the first timed painting.
  QImage canvas(viewer->size(), QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::gray);
  QSize bitmap;
  double ours = 1e9, first = 0;
  for (int run = 0; run < kRuns; ++run) {
    std::chrono::steady_clock::time_point shown;
    QTimer poll;
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (!form.isVisible() || !form.DocumentAsked()) return;
      poll.stop();
      if (!viewer->PDFLoaded()) {
        std::fprintf(stderr, "the manual did not open\n");
        std::exit(1);
      }
      viewer->render(&canvas, QPoint(), QRegion(), QWidget::DrawWindowBackground);
      shown = std::chrono::steady_clock::now();
      bitmap = viewer->PageBitmap().size();
      form.close();
    });
    poll.start();
    const auto t0 = std::chrono::steady_clock::now();
    form.ShowModal();
    const double took = std::chrono::duration<double>(shown - t0).count();
    if (run == 0) first = took;
    ours = std::min(ours, took);
  }

  const std::string size = std::to_string(bitmap.width()) + " x " + std::to_string(bitmap.height());
  const std::string command = "pdftoppm -f 1 -l 1 -scale-to-x " + std::to_string(bitmap.width()) +
                              " -scale-to-y " + std::to_string(bitmap.height()) + " '" + file + "' > /dev/null";
  double peer = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    const auto t0 = std::chrono::steady_clock::now();
    bench::Run(command);
    peer = std::min(peer, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  pdf::TPdfDocument doc;
  doc.Open(file);
  const double dpi = 72.0 * bitmap.width() / doc.PageWidth(1);
  std::printf("%-44s %10s %10s %8s  (pdftoppm: 1 thread, ours: 1)\n", "page 1 of 200 at fit width", "pdftoppm",
              "window", "ratio");
  std::printf("%-44s %9.2fms %9.2fms %8.2f\n", (size + " px, " + std::to_string(std::lround(dpi)) + " dpi").c_str(),
              peer * 1000, ours * 1000, peer / ours);
  std::printf("%-44s %9.2fms %9.2fms %8.2f\n", "  the process's first showing (fonts cold)", peer * 1000, first * 1000,
              peer / first);
  fs::remove_all(dir);
  return 0;
}
