// TAImgBox: a panel showing a small grid of S x S images (S by ImgSize) of
// which the user picks one with a click. The grid has round(sqrt(n)) rows
// and as many columns, plus one when that is too few; the panel's size
// follows the grid. An image is drawn transparently: through its alpha
// channel when it has one, else with its bottom-left pixel's colour as the
// transparent key.
//
// Ownership: Qt parents; the box keeps its own copies of the images.
// Threads: the user-interface thread. Failure: none; AddImg refuses a wrong
// size with -1.
#pragma once

#include <QImage>
#include <QPixmap>
#include <vector>

#include "platform/vcl/Forms.h"

enum TISize { is16, is24, is32, is48, is64 };

class TAImgBox : public vcl::TPanel {
 public:
  explicit TAImgBox(QWidget* parent = nullptr);

  int ImgCount() const { return static_cast<int>(FImages.size()); }
  TISize ImgSize() const { return FImgSize; }
  void SetImgSize(TISize value);
  // Edge of the images in pixels.
  int GetISize() const;
  int SelIndex() const { return FSelIdx; }
  // Moves the selection (no OnClick); -1 removes it; values outside
  // -1..ImgCount-1 and the current one are ignored.
  void SetSelIdx(int value);
  // The selected image, S x S, 24 bits per pixel; null when none.
  QImage GetSelImg() const;
  QImage SelImage() const { return GetSelImg(); }
  int Rows() const { return FRows; }
  int Columns() const { return FColumns; }
  // Cell rectangles, row by row (right and bottom exclusive).
  const std::vector<vcl::TRect>& Cells() const { return FImgRects; }

  // Adds a copy of an S x S image; its index, or -1 when the image is empty
  // or of another size. The first image becomes the selection.
  int AddImg(const QImage& image);
  void DelImg(int index);
  void Clear();

  TNotifyEvent OnClick;

 protected:
  void Paint(vcl::TCanvas& canvas) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  void Regrid();
  void CalcAreas();
  void SetConstraints();

  std::vector<QImage> FSource;
  std::vector<QPixmap> FImages;
  std::vector<vcl::TRect> FImgRects;
  TISize FImgSize = is16;
  int FSelIdx = -1;
  int FRows = 1, FColumns = 1;
};
