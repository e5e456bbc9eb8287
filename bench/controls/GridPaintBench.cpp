// Prints the paint of a 64-row, 3-column data grid with every new event
// assigned (keyboard, mouse, data-cell drawing, column moves, the ellipsis
// button) against the same paint with none assigned, as plain / with events
// (above 0.91 meets "at most 1.1 times").
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/BenchTime.h"
#include "lib/controls/ADBGrid.h"
#include "platform/data/ClientDataSet.h"
#include "platform/data/DataSource.h"
#include "platform/vcl/Application.h"

namespace {

// Two identical grids are built, one gets handlers, and both are rendered into an off-screen image
// in turn. The handlers only count, so the difference in time is the cost of raising the events
// during a paint, and the count of drawn cells decides the exit code.
constexpr int kRows = 64;
constexpr int kPaints = 40;

// The members are destroyed in reverse order, so the grid goes before the source and the source
// before the dataset each refers to. Keep this order.
struct Grid {
  TClientDataSet ds;
  TDataSource source;
  TADBGrid grid;
  Grid() {
    for (const char* name : {"ARTIST", "TITLE", "FILE"}) ds.FieldDefs().Add(name, ftString, 40);
    ds.CreateDataSet();
    for (int i = 1; i <= kRows; ++i)
      ds.AppendRecord({Variant("artist " + std::to_string(i)), Variant("title " + std::to_string(i)),
                       Variant("/media/stick/file" + std::to_string(i) + ".mp3")});
    // Appending leaves the cursor at the end; both grids paint from the first row.
    ds.First();
    source.SetDataSet(&ds);
    grid.SetDataSource(&source);
    grid.SetRowColor1(0xF0FBFF);
    grid.SetRowColor2(0xC0DCC0);
    // The height follows the row count: 30 + 64 * 18 = 1182 pixels.
    grid.resize(420, 30 + kRows * 18);
  }
};

double PaintSeconds(TADBGrid& grid) {
  QImage img(grid.size(), QImage::Format_RGB32);
  return bench::BestOfThree([&] {
    for (int i = 0; i < kPaints; ++i) {
      // Made anew for each paint, as its destructor must end painting before another painter can
      // open the same image.
      QPainter p(&img);
      grid.render(&p);
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  // Must be set before the application object, which picks the platform plugin when constructed. A
  // value from the environment wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  vcl::TApplication app(argc, argv, QStringLiteral("bench"));
  Grid plain;
  Grid with;
  // Only drawn is checked; other gives the input handlers something to do.
  int drawn = 0, other = 0;
  auto& g = with.grid;
  g.OnDrawDataCell = [&](TObject*, const vcl::TRect&, TField*, vcl::TGridDrawState) { ++drawn; };
  g.OnDrawColumnCell = [&](TObject*, const vcl::TRect&, int, TField*, vcl::TGridDrawState) { ++drawn; };
  g.OnKeyDown = g.OnKeyUp = [&](TObject*, int&, vcl::TShiftState) { ++other; };
  g.OnKeyPress = [&](TObject*, QChar&) { ++other; };
  g.OnMouseDown = g.OnMouseUp = [&](TObject*, vcl::TMouseButton, vcl::TShiftState, int, int) { ++other; };
  g.OnMouseMove = [&](TObject*, vcl::TShiftState, int, int) { ++other; };
  g.OnMouseWheel = [&](TObject*, vcl::TShiftState, int, vcl::TPoint, bool&) { ++other; };
  g.OnDblClick = g.OnEditButtonClick = [&](TObject*) { ++other; };
  g.OnColumnMoved = [&](TObject*, int, int) { ++other; };
  g.SetButtonStyle(2, vcl::cbsEllipsis);
  // Alternated and the best of each kept, so warming up favours neither.
  double base = 1e9, events = 1e9;
  for (int round = 0; round < 3; ++round) {
    base = std::min(base, PaintSeconds(plain.grid));
    events = std::min(events, PaintSeconds(g));
  }
  // Each time covers kPaints paints, so 0.2 s is shown as 5 ms per paint.
  std::printf("%-52s with %8.2f  plain %8.2f ms  ratio plain/with %.2f\n", "paint of a 64-row grid, events assigned",
              events * 1e3 / kPaints, base * 1e3 / kPaints, base / events);
  // Fails when no cell event fired, since the comparison would then have measured two plain grids.
  return drawn > 0 ? 0 : 1;
}
