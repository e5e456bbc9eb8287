// TADBGrid: the data-aware grid with alternating row colours and a text
// colour chosen for contrast with each cell's background.
//
// Row colour: RowColor1 for odd record numbers (the first record is 1),
// RowColor2 for even ones; a row without a record number (being inserted)
// continues the alternation from the last row drawn. A selected cell takes
// the highlight colour while the grid has the focus or always shows its
// selection. Text is white when the average of the colour value's three low
// bytes is below 128, else black; the value is taken as stored, so system
// colours count by their index bytes (the highlight gives white text).
//
// In-place editors for Boolean and date fields are not offered: the grid
// shows records; editing goes through the program's own forms.
//
// Ownership: Qt parents. Threads: the user-interface thread.
#pragma once

#include "platform/vcl/DBGrids.h"

class TADBGrid : public vcl::TDBGrid {
 public:
  explicit TADBGrid(QWidget* parent = nullptr);

  vcl::TColor RowColor1() const { return FRowColor1; }
  void SetRowColor1(vcl::TColor value);
  vcl::TColor RowColor2() const { return FRowColor2; }
  void SetRowColor2(vcl::TColor value);
  // Record number of the last row drawn (-1 before any).
  int LastRow() const { return LastRow_; }

  // Black or white for text on `background`.
  static vcl::TColor ContrastText(vcl::TColor background);

  void DrawColumnCell(const vcl::TRect& rect, int dataCol, TField* field, vcl::TGridDrawState state) override;
  void ColEnter() override;

 private:
  vcl::TColor FRowColor1 = vcl::clWhite;
  vcl::TColor FRowColor2 = vcl::clWhite;
  vcl::TColor FDrawColor = vcl::clWhite;
  int LastRow_ = -1;
};
