// TALed: a round or square indicator lamp in one of seven colours, on, off
// or greyed, shaded from the rim to a brighter centre, that can flash with
// separate on and off times.
//
// Ownership: Qt parents; the lamp owns its timer. Threads: the
// user-interface thread. Failure: none raised.
#pragma once

#include <QWidget>

#include "lib/util/ATickTimer.h"
#include "platform/rtl/Object.h"

enum TALedColor { lcGray, lcAqua, lcPurple, lcRed, lcGreen, lcBlue, lcYellow };
enum TALedType { ltRound, ltRect };

class TALed : public QWidget, public TObject {
 public:
  explicit TALed(QWidget* parent = nullptr);

  // Enabled False greys the lamp (on or off alike).
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  TALedColor LEDColor() const { return color_; }
  void SetLEDColor(TALedColor value);
  bool LEDOn() const { return on_; }
  void SetLEDOn(bool value);
  TALedType LEDType() const { return type_; }
  void SetLEDType(TALedType value);
  // True remembers LEDOn, switches the lamp to the opposite at once and
  // flashes; False stops and restores the remembered LEDOn. A tick while the
  // lamp is hidden ends the flashing: Flash reads False and LEDOn stays as
  // the last phase left it.
  bool Flash() const { return flashing_; }
  void SetFlash(bool value);
  // Milliseconds, limited to 10..1000; a new value applies from the next tick.
  uint32_t TimeOn() const { return onTime_; }
  void SetTimeOn(uint32_t value);
  uint32_t TimeOff() const { return offTime_; }
  void SetTimeOff(uint32_t value);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void Tick();
  TATickTimer timer_;
  bool enabled_ = true;
  TALedColor color_ = lcRed;
  bool on_ = false;
  TALedType type_ = ltRound;
  bool flashing_ = false;
  bool flashState_ = false;
  uint32_t onTime_ = 500, offTime_ = 500;
  bool curState_ = false;
};
