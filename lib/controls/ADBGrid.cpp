/*
 * Picks the brush and text colour of a grid cell from its record number and selection state.
 * DrawColumnCell keeps the last numbered row in LastRow_, so that a row without a number can still
 * take the next colour in turn.
 */
#include "lib/controls/ADBGrid.h"

TADBGrid::TADBGrid(QWidget* parent) : vcl::TDBGrid(parent) {}

void TADBGrid::SetRowColor1(vcl::TColor value) {
  if (value == FRowColor1) return;
  FRowColor1 = value;
  viewport()->update();
}

void TADBGrid::SetRowColor2(vcl::TColor value) {
  if (value == FRowColor2) return;
  FRowColor2 = value;
  viewport()->update();
}

vcl::TColor TADBGrid::ContrastText(vcl::TColor background) {
  const unsigned average = ((background & 0xFF) + ((background >> 8) & 0xFF) + ((background >> 16) & 0xFF)) / 3;
  return average < 128 ? vcl::clWhite : vcl::clBlack;
}

void TADBGrid::DrawColumnCell(const vcl::TRect& rect, int dataCol, TField* field, vcl::TGridDrawState state) {
  vcl::TDBGrid::DrawColumnCell(rect, dataCol, field, state);
  vcl::TCanvas* canvas = Canvas();
  if (!canvas) return;
  const int r = DrawingRecNo();
  if (r == -1) {
    // The row has no record number: after row 3, which took FRowColor1, it takes FRowColor2;
    // before any numbered row it takes FRowColor1.
    FDrawColor = LastRow_ != -1 && LastRow_ % 2 == 1 ? FRowColor2 : FRowColor1;
  } else {
    LastRow_ = r;
    FDrawColor = r % 2 == 1 ? FRowColor1 : FRowColor2;
  }
  canvas->Brush.Color = FDrawColor;
  if ((state & vcl::gdSelected) && (AlwaysShowSelection || hasFocus())) canvas->Brush.Color = vcl::clHighlight;
  canvas->FontColor = ContrastText(canvas->Brush.Color);
}

void TADBGrid::ColEnter() {
  vcl::TDBGrid::ColEnter();
  viewport()->update();  // the highlight follows the column
}
