/*
 * Keeps a page position between two limits and shows it between four step buttons. A click on a
 * button passes its target to Clicked, which bounds it, refreshes buttons and caption and then
 * notifies the owner. New limits pass through LimitsChanged and a new size through AdjSize,
 * because both can change the width of the caption panel. A new position needs no layout, as its
 * number is padded to a fixed count of digits.
 */
#include "pdfview/APager.h"

#include <QEvent>
#include <QFontMetrics>
#include <algorithm>

namespace {

int ButtonSize(TPSize s) { return s == ps24 ? 25 : s == ps32 ? 33 : s == ps48 ? 49 : 65; }
TBSize GlyphSize(TPSize s) { return s == ps24 ? bs24 : s == ps32 ? bs32 : s == ps48 ? bs48 : bs64; }
// The minus sign of a negative number counts as a digit here.
int Digits(int v) { return static_cast<int>(QString::number(v).size()); }

}  // namespace

// Starts at the cell height and shrinks the font pixel by pixel until its line height fits,
// stopping at 1: a height of 25 starts at 22. A tab is measured as eight spaces.
int CalcTextWidth(const QFont& font, int height, const QString& text) {
  QFont f = font;
  const int cell = std::max(height - 3, 1);
  int px = cell;
  f.setPixelSize(px);
  while (px > 1 && QFontMetrics(f).height() > cell) f.setPixelSize(--px);
  return QFontMetrics(f).horizontalAdvance(QString(text).replace('\t', QStringLiteral("        "))) + 5;
}

TAPager::TAPager(QWidget* parent) : QWidget(parent) {
  FP = new TASpeedBtn(this);
  PP = new TASpeedBtn(this);
  NumPnl = new TAPnl(this);
  NP = new TASpeedBtn(this);
  LP = new TASpeedBtn(this);
  for (TASpeedBtn* b : {FP, PP, NP, LP}) {
    b->SetFlat(true);
    b->setEnabled(false);
  }
  FP->setAccessibleName(QStringLiteral("First page"));
  PP->setAccessibleName(QStringLiteral("Previous page"));
  NP->setAccessibleName(QStringLiteral("Next page"));
  LP->setAccessibleName(QStringLiteral("Last page"));
  NumPnl->setAccessibleName(QStringLiteral("Page number"));
  FP->OnClick = [this](TObject*) { FPClick(); };
  PP->OnClick = [this](TObject*) { PPClick(); };
  NP->OnClick = [this](TObject*) { NPClick(); };
  LP->OnClick = [this](TObject*) { LPClick(); };
  NumPnl->BevelOuter = vcl::bvNone;
  NumPnl->setFont(QFont(QStringLiteral("Courier New")));
  NumPnl->SetScaleFont(true);
  NumPnl->SetCaption(QStringLiteral("1 of 1"));
  AdjSize(true);
}

// With a maximum of 120, position 7 reads "007 of 120", so the caption keeps its length while
// paging.
QString TAPager::CaptionText() const {
  return QString::asprintf("%.*d of %d", std::max(Digits(FMax), Digits(FMin)), FPos, FMax);
}

void TAPager::LoadCaption() { NumPnl->SetCaption(CaptionText()); }

void TAPager::AdjSize(bool reset) {
  // Resizing inside the layout could lead back here, so a nested call returns at once.
  if (FSizing) return;
  FSizing = true;
  if (reset) {
    FP->SetKind(bkPrevious);
    PP->SetKind(bkMinus);
    NP->SetKind(bkPlus);
    LP->SetKind(bkNext);
  }
  const int s = ButtonSize(FPSize);
  for (TASpeedBtn* b : {FP, PP, NP, LP}) {
    b->SetFlat(true);
    b->SetKindSize(GlyphSize(FPSize));
  }
  // With 25-pixel buttons and a panel of width w, the panel starts at 50, the next button at 52 +
  // w and the last at 77 + w, for a total width of 101 + w.
  const int panelWidth = CalcTextWidth(font(), s, CaptionText());
  FP->move(0, 0);
  PP->move(s, 0);
  NumPnl->setGeometry(2 * s, 0, panelWidth, s);
  NP->move(2 * s + panelWidth + 2, 0);
  LP->move(NP->x() + s, 0);
  setFixedSize(LP->x() + s - 1, s);
  update();
  FSizing = false;
}

// With requireEnabled false, the position alone decides. If both limits are equal, all four
// buttons go off.
void TAPager::EnableByPosition(bool requireEnabled) {
  const bool on = !requireEnabled || isEnabled();
  FP->setEnabled(on && FMin < FPos);
  PP->setEnabled(on && FMin < FPos);
  NP->setEnabled(on && FPos < FMax);
  LP->setEnabled(on && FPos < FMax);
}

// After a new limit the buttons follow the position alone (whether the pager
// itself is enabled does not count here), then the caption and size.
void TAPager::LimitsChanged() {
  NP->setEnabled(FPos != FMax);
  LP->setEnabled(FPos != FMax);
  FP->setEnabled(FPos != FMin);
  PP->setEnabled(FPos != FMin);
  LoadCaption();
  AdjSize(false);
}

void TAPager::SetMax(int value) {
  if (value == FMax) return;
  FMax = value;
  // A lower maximum pulls the position down with it: at 9 of 12, a maximum of 5 gives position 5.
  if (FPos > value) FPos = value;
  LimitsChanged();
}

void TAPager::SetMin(int value) {
  if (value == FMin) return;
  FMin = value;
  if (FPos < value) FPos = value;
  LimitsChanged();
}

void TAPager::SetPos(int value) {
  if (value == FPos || value < FMin || value > FMax) return;
  FPos = value;
  LoadCaption();
  EnableByPosition(true);
  update();
}

void TAPager::SetPSize(TPSize value) {
  if (value == FPSize) return;
  FPSize = value;
  AdjSize(true);
}

void TAPager::FPClick() { Clicked(FMin); }
void TAPager::PPClick() { Clicked(FPos - 1); }
void TAPager::NPClick() { Clicked(FPos + 1); }
void TAPager::LPClick() { Clicked(FMax); }

void TAPager::Clicked(int newPos) {
  // The click methods pass FPos - 1 or FPos + 1 unchecked and rely on this bound. The inner max
  // keeps the upper bound from falling below the lower one, for which std::clamp is undefined.
  FPos = std::clamp(newPos, FMin, std::max(FMin, FMax));
  EnableByPosition(false);
  LoadCaption();
  update();
  if (OnChange) OnChange(this);
}

void TAPager::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() == QEvent::EnabledChange) {
    // The states are derived again from the position, so that enabling the pager does not light a
    // button at its limit.
    EnableByPosition(true);
    update();
  }
}
