// Every page of a 50-page document rendered through the viewer (rendering
// plus painting the back buffer) at 72, 150 and 300 DPI, against pdftoppm
// rendering the same pages at the same resolution in one command, in the
// same run. Prints peer time / our time per resolution (above 1: we are
// faster; the target is at least 1 / 1.2 = 0.83). pdftoppm runs on one
// thread, as the viewer does; its output goes to /dev/null.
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

namespace {

namespace fs = std::filesystem;

using bench::Run;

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

  std::printf("%-28s %10s %10s %8s\n", "resolution", "pdftoppm", "viewer", "ratio");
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
  viewer.ClosePDF();
  fs::remove_all(dir);
  return 0;
}
