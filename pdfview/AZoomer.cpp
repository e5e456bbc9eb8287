/*
 * Offers a zoom value through two step buttons and a combo box. FZoom holds either a percentage
 * from FMin to FMax or one of the fit entries, stored as -3 to -1. Button steps and combo choices
 * update it and raise OnChange through ZMouseUp, while SetZoom changes it without an event.
 * ShowValue carries the value back into the combo.
 */
#include "pdfview/AZoomer.h"

#include <QEvent>

namespace {

const char* const kEntries[] = {"Fit Width", "Fit Height", "Fit Page", "25%", "50%", "75%",
                                "100%",      "150%",       "200%",     "400%", "800%"};
// Pairs with kEntries by index, so both must change together. The last entry, "800%", has no
// number here and is resolved to FMax in ZComboChange.
const int kValues[] = {-3, -2, -1, 25, 50, 75, 100, 150, 200, 400};

struct SizeRow {
  int button;
  TBSize glyph;
  int fontSize;
  int listWidth;
};
const SizeRow kSizes[] = {{25, bs24, 10, 80}, {33, bs32, 16, 120}, {49, bs48, 25, 170}, {65, bs64, 35, 230}};

}  // namespace

TAZoomer::TAZoomer(QWidget* parent) : QWidget(parent) {
  MZ = new TASpeedBtn(this);
  ZCombo = new TACombo(this);
  PZ = new TASpeedBtn(this);
  for (TASpeedBtn* b : {MZ, PZ}) {
    b->SetTimed(true);
    b->SetFlat(true);
    // Releasing a button raises OnChange by itself, even if the click left the zoom unchanged.
    b->OnMouseUp = [this](TObject*, Qt::MouseButton, int, int) { ZMouseUp(); };
  }
  MZ->setAccessibleName(QStringLiteral("Zoom out"));
  PZ->setAccessibleName(QStringLiteral("Zoom in"));
  ZCombo->setAccessibleName(QStringLiteral("Zoom value"));
  MZ->OnClick = [this](TObject*) { MZClick(); };
  PZ->OnClick = [this](TObject*) { PZClick(); };
  MZ->setEnabled(FZoom > -3);
  PZ->setEnabled(FZoom < FMax);
  ZCombo->AllowNew = false;
  ZCombo->OnChange = [this](TObject*) { ZComboChange(); };
  for (const char* e : kEntries) ZCombo->Items().Add(QString::fromLatin1(e));
  ZCombo->SetItemIndex(0);
  AdjSize(true);
}

// A reset also puts the zoom back to -3, so a caller that wants to keep the value must save it
// first.
void TAZoomer::AdjSize(bool reset) {
  if (FSizing) return;
  FSizing = true;
  if (reset) {
    ZCombo->setFont(QFont(QStringLiteral("Arial")));
    FZoom = -3;
    MZ->SetKind(bkMinus);
    PZ->SetKind(bkPlus);
  }
  const SizeRow& row = kSizes[FZSize];
  const int s = row.button;
  QFont f = ZCombo->font();
  f.setPointSize(row.fontSize);
  ZCombo->setFont(f);
  // The row's width is a least width: the widest entry ("Fit Height") shows
  // whole in whatever face the font resolves to (DejaVu for Arial on Linux).
  FZMaxLen = ComboWidthForItems(ZCombo, row.listWidth);
  for (TASpeedBtn* b : {MZ, PZ}) {
    b->SetFlat(true);
    b->SetKindSize(row.glyph);
  }
  ZCombo->setFixedWidth(FZMaxLen);
  MZ->move(0, 0);
  const int comboTop = (s - ZCombo->sizeHint().height()) / 2;
  ZCombo->move(s + 2, comboTop);
  // With 25-pixel buttons and a combo 80 wide, the plus button starts at 109 and the control is
  // 133 wide.
  PZ->move(FZMaxLen + s + 4, 0);
  setFixedSize(s + PZ->x() - 1, s);
  update();
  FSizing = false;
}

void TAZoomer::SetFZSize(TZSize value) {
  if (value == FZSize) return;
  FZSize = value;
  // AdjSize(true) overwrites FZoom, so the value is carried across it and then shown again.
  const int keep = FZoom;
  AdjSize(true);
  FZoom = keep;
  ShowValue();
}

void TAZoomer::ShowValue() {
  if (FZoom < FMin) {
    // The fit values -3, -2 and -1 map to the first three entries, 0 to 2.
    ZCombo->SetItemIndex(FZoom + 3);
    return;
  }
  const QString text = QString::number(FZoom) + '%';
  const int at = ZCombo->Items().IndexOf(text);
  ZCombo->SetItemIndex(at);
  // A percentage outside the list, such as 110, has no entry to select, so its text is set after
  // the selection is removed.
  if (at < 0) ZCombo->SetText(text);
}

void TAZoomer::ZMouseUp() {
  if (OnChange) OnChange(this);
}

void TAZoomer::MZClick() {
  if (ZCombo->count() == 0) return;
  PZ->setEnabled(true);
  --FZoom;
  MZ->setEnabled(FZoom >= -2);
  // Already at the lowest value: the step is taken back and no change is raised.
  if (FZoom < -3) {
    FZoom = -3;
    return;
  }
  // The values from 0 up to FMin are not valid zooms, so a step down from FMin lands on -1, "Fit
  // Page". PZClick crosses the same gap upwards, from -1 to FMin.
  if (FZoom >= 0 && FZoom < FMin) FZoom = -1;
  ShowValue();
  ZMouseUp();
}

void TAZoomer::PZClick() {
  if (ZCombo->count() == 0) return;
  MZ->setEnabled(true);
  ++FZoom;
  PZ->setEnabled(FZoom < FMax);
  if (FZoom > FMax) {
    FZoom = FMax;
    return;
  }
  if (FZoom >= 0 && FZoom < FMin) FZoom = FMin;
  ShowValue();
  ZMouseUp();
}

void TAZoomer::ZComboChange() {
  const int i = ZCombo->ItemIndex();
  FZoom = i >= 0 && i <= 9 ? kValues[i] : FMax;
  MZ->setEnabled(FZoom >= -2);
  PZ->setEnabled(FZoom < FMax);
  ZMouseUp();
}

// Values in the gap between -1 and FMin or beyond either end are ignored, and the old zoom stays.
void TAZoomer::SetZoom(int value) {
  if (value == FZoom || value < -3 || (value > -1 && value < FMin) || value > FMax) return;
  FZoom = value;
  ShowValue();
  MZ->setEnabled(isEnabled() && FZoom >= -2);
  PZ->setEnabled(isEnabled() && FZoom < FMax);
}

void TAZoomer::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() == QEvent::EnabledChange) {
    // Enabling the control must not enable a button whose end of the range is reached, so both are
    // worked out again from FZoom.
    MZ->setEnabled(isEnabled() && FZoom >= -2);
    ZCombo->setEnabled(isEnabled());
    PZ->setEnabled(isEnabled() && FZoom < FMax);
    update();
  }
}
