/*
 * Keeps a grid of images, their drawable pixmaps and their cell rectangles in step. AddImg and
 * DelImg change FSource and FImages at the same index, then Regrid derives rows and columns from
 * the count, fixes the panel's size and rebuilds the cells. Painting and mouse hits both go by
 * those cells, so they must be rebuilt whenever the grid changes.
 */
#include "pdfview/AImgBox.h"

#include <QBitmap>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

namespace {

// Whether the image has a pixel that is not fully opaque.
bool UsesAlpha(const QImage& image) {
  if (!image.hasAlphaChannel()) return false;
  // One known 32-bit format lets the scan lines be read as QRgb whatever the source format was.
  const QImage a = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < a.height(); ++y) {
    const QRgb* line = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    for (int x = 0; x < a.width(); ++x)
      if (qAlpha(line[x]) != 255) return true;
  }
  return false;
}

}  // namespace

TAImgBox::TAImgBox(QWidget* parent) : vcl::TPanel(parent) { SetConstraints(); }

int TAImgBox::GetISize() const {
  // Indexed by TISize, so the order must match that enum.
  static const int sizes[] = {16, 24, 32, 48, 64};
  return sizes[FImgSize];
}

void TAImgBox::SetConstraints() {
  const int s = GetISize();
  // A cell is the image plus 4 pixels, with 2 more around the grid: two columns of 16-pixel images
  // give 2 * 20 + 4 = 44.
  setFixedSize((s + 4) * FColumns + 4, (s + 4) * FRows + 4);
}

void TAImgBox::CalcAreas() {
  const int s = GetISize() + 4;
  FImgRects.clear();
  for (int r = 0; r < FRows; ++r)
    for (int c = 0; c < FColumns; ++c) FImgRects.push_back({2 + c * s, 2 + r * s, 2 + (c + 1) * s, 2 + (r + 1) * s});
  update();
}

void TAImgBox::Regrid() {
  const int n = ImgCount();
  // One extra column is enough, since rounding to r rows means n is at most r * r + r. Six images
  // give 2 rows and 3 columns; three give 2 and 2.
  FRows = static_cast<int>(std::nearbyint(std::sqrt(double(n))));
  FColumns = FRows + (FRows * FRows < n ? 1 : 0);
  SetConstraints();
  CalcAreas();
}

int TAImgBox::AddImg(const QImage& image) {
  const int s = GetISize();
  if (image.isNull() || image.width() != s || image.height() != s) return -1;
  QPixmap pixmap = QPixmap::fromImage(image);
  if (!UsesAlpha(image)) {
    const QImage opaque = image.convertToFormat(QImage::Format_RGB32);
    pixmap = QPixmap::fromImage(opaque);
    // Pixel (0, s - 1) is the bottom-left one. Every pixel of its colour drops out, not just those
    // connected to the corner.
    pixmap.setMask(QBitmap::fromImage(opaque.createMaskFromColor(opaque.pixel(0, s - 1), Qt::MaskInColor)));
  }
  // A deep copy, because a QImage can wrap a buffer that belongs to the caller.
  FSource.push_back(image.copy());
  FImages.push_back(pixmap);
  const int index = ImgCount() - 1;
  if (index == 0) FSelIdx = 0;
  Regrid();
  return index;
}

void TAImgBox::DelImg(int index) {
  if (index < 0 || index >= ImgCount()) return;
  FSource.erase(FSource.begin() + index);
  FImages.erase(FImages.begin() + index);
  // Regrid would make a grid of 0 x 0 from no images; Clear goes back to 1 x 1 and drops the
  // selection.
  if (FImages.empty()) {
    Clear();
    return;
  }
  Regrid();
}

void TAImgBox::Clear() {
  FRows = FColumns = 1;
  FSource.clear();
  FImages.clear();
  FSelIdx = -1;
  FImgRects.clear();
  SetConstraints();
  update();
}

void TAImgBox::SetImgSize(TISize value) {
  if (value == FImgSize) return;
  FImgSize = value;
  // Images of the old edge no longer fit the cells, so a new size empties the box.
  Clear();
}

void TAImgBox::SetSelIdx(int value) {
  if (value == FSelIdx || value >= ImgCount() || value < -1) return;
  FSelIdx = value;
  update();
}

QImage TAImgBox::GetSelImg() const {
  if (FSelIdx < 0) return QImage();
  const int s = GetISize();
  QImage out(s, s, QImage::Format_RGB888);
  // The result has no alpha channel, so transparent pixels come out white. Keyed images keep their
  // key colour here, as the mask is on the pixmap only.
  out.fill(Qt::white);
  QPainter p(&out);
  p.drawImage(0, 0, FSource[FSelIdx]);
  return out;
}

void TAImgBox::Paint(vcl::TCanvas& canvas) {
  vcl::TPanel::Paint(canvas);
  canvas.Brush.Color = vcl::clBtnFace;
  canvas.Pen.Color = vcl::clGray;
  canvas.Rectangle({0, 0, width(), height()});
  for (int i = 0; i < ImgCount() && i < static_cast<int>(FImgRects.size()); ++i)
    canvas.Draw(FImgRects[i].Left + 2, FImgRects[i].Top + 2, FImages[i]);
  if (FSelIdx >= 0 && FSelIdx < static_cast<int>(FImgRects.size())) canvas.DrawFocusRect(FImgRects[FSelIdx]);
}

void TAImgBox::mouseReleaseEvent(QMouseEvent* e) {
  vcl::TPanel::mouseReleaseEvent(e);
  // A button released outside the panel does not count as a click.
  if (e->button() != Qt::LeftButton || FImages.empty() || !rect().contains(e->position().toPoint())) return;
  const vcl::TPoint p{e->position().toPoint().x(), e->position().toPoint().y()};
  for (int i = 0; i < ImgCount() && i < static_cast<int>(FImgRects.size()); ++i) {
    if (FImgRects[i].Contains(p)) {
      FSelIdx = i;
      update();
      // The selection is already moved when the handler runs, and the loop is left at once because
      // the handler may change the images.
      if (OnClick) OnClick(this);
      return;
    }
  }
}
