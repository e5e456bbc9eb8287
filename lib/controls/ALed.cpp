/*
 * Paints a lamp as nested shapes whose colour climbs step by step from the rim inwards, and
 * flashes it from a timer. The colour, type and state setters store a changed value and ask for a
 * repaint; paintEvent picks a scheme from the stored state and draws everything afresh. Flashing
 * takes the same path: SetFlash starts the timer, and each Tick on a visible lamp reverses the
 * phase, arms the timer again and calls SetLEDOn.
 */
#include "lib/controls/ALed.h"

#include "lib/controls/AAccessible.h"

#include <QPainter>
#include <algorithm>

#include "platform/vcl/Graphics.h"

using vcl::TCanvas;
using vcl::TColor;
using vcl::TRect;

namespace {

struct Scheme {
  TColor on, off, d[4];
};

// Indexed by TALedColor, so the rows must keep that enum's order. A channel's steps add up to
// 1*0x0C + 2*0x09 + 3*0x06 + 4*0x03 = 0x3C, which lifts 0xC0 to 0xFC at most, so no carry spills
// into the next channel.
const Scheme kSchemes[] = {
    {0xC0C0C0, 0x606060, {0x0C0C0C, 0x090909, 0x060606, 0x030303}},
    {0xC0C000, 0x606000, {0x0C0C00, 0x090900, 0x060600, 0x030300}},
    {0xC000C0, 0x600060, {0x0C000C, 0x090009, 0x060006, 0x030003}},
    {0x0000C0, 0x000060, {0x00000C, 0x000009, 0x000006, 0x000003}},
    {0x00C000, 0x006000, {0x000C00, 0x000900, 0x000600, 0x000300}},
    {0xC00000, 0x600000, {0x0C0000, 0x090000, 0x060000, 0x030000}},
    {0x00C0C0, 0x006060, {0x000C0C, 0x000909, 0x000606, 0x000303}},
};
const Scheme kGreyed = {0x808080, 0x808080, {0x0E0E0E, 0x0B0B0B, 0x080808, 0x050505}};

uint32_t ClampTime(uint32_t v) { return std::clamp<uint32_t>(v, 10, 1000); }

}  // namespace

TALed::TALed(QWidget* parent) : QWidget(parent) {
  controls::InstallAccessibility();
  setMinimumSize(24, 24);
  setGeometry(0, 0, 24, 24);
  timer_.SetTimeMS(500);
  timer_.SetOnTimer([this](TObject*) { Tick(); });
}

void TALed::SetEnabled(bool value) {
  if (value == enabled_) return;
  enabled_ = value;
  update();
}

void TALed::SetLEDColor(TALedColor value) {
  if (value == color_) return;
  color_ = value;
  update();
}

void TALed::SetLEDOn(bool value) {
  if (value == on_) return;
  on_ = value;
  update();
}

void TALed::SetLEDType(TALedType value) {
  if (value == type_) return;
  type_ = value;
  update();
}

void TALed::SetTimeOn(uint32_t value) { onTime_ = ClampTime(value); }
void TALed::SetTimeOff(uint32_t value) { offTime_ = ClampTime(value); }

void TALed::SetFlash(bool value) {
  if (value == flashing_) return;
  flashing_ = value;
  if (value) {
    // Saved before SetLEDOn overwrites on_, because this is the state that stopping puts back.
    curState_ = on_;
    flashState_ = !on_;
    SetLEDOn(flashState_);
    timer_.SetTimeMS(onTime_);
    timer_.SetEnabled(true);
  } else {
    timer_.SetEnabled(false);
    SetLEDOn(curState_);
    update();
  }
}

void TALed::Tick() {
  if (!isVisible()) {
    flashing_ = false;  // ends here; setting Flash again restarts it
    return;
  }
  flashState_ = !flashState_;
  timer_.SetTimeMS(flashState_ ? onTime_ : offTime_);
  timer_.SetEnabled(true);
  SetLEDOn(flashState_);
}

void TALed::paintEvent(QPaintEvent*) {
  // For a 24 by 24 lamp a is 12, so s is 1 and rm is 1: the first pass draws two shapes and the
  // other nine draw one each.
  int a = std::min(width(), height()) / 2;
  if (a < 1) return;
  const int s = a / 11;
  int rm = a % 11;
  const Scheme& scheme = enabled_ ? kSchemes[color_] : kGreyed;
  TColor c = on_ ? scheme.on : scheme.off;
  QPainter painter(this);
  TCanvas canvas(painter);
  const TRect client{0, 0, width(), height()};
  canvas.Pen.Color = vcl::clBlack;
  if (type_ == ltRound) {
    canvas.Brush.Color = c;
    canvas.Ellipse(client);
  } else {
    canvas.Brush.Color = vcl::clBlack;
    canvas.FillRect(client);
  }
  int inset = 1;
  // Ten passes in four bands (band b repeated b times); every pass draws S
  // shapes and, while extras remain, one more, so the extras of a large
  // lamp spread over the first passes.
  for (int band = 1; band <= 4; ++band) {
    for (int rep = 0; rep < band; ++rep) {
      canvas.Pen.Color = c;
      canvas.Brush.Color = c;
      int shapes = s;
      if (rm > 0) {
        ++shapes;
        --rm;
      }
      for (int k = 0; k < shapes; ++k) {
        if (type_ == ltRound)
          canvas.Ellipse(client.Inflate(-inset, -inset));
        else
          canvas.FillRect({inset, inset, width() - inset + 1, height() - inset + 1});
        ++inset;
        // Ends the painting once a shapes are drawn, which happens only for a below 11: with a =
        // 5, s is 0 and five passes draw one shape each.
        if (a-- == 1) return;
      }
      c += scheme.d[band - 1];
    }
  }
}
