// The main window's busy lock: one state that names the workflow holding the
// window (a transfer, a customer ZIP export or import, the update check, an
// unlock or setup panel, the preview player, a stick's MP3s being loaded),
// not a bare flag.
//
// A workflow takes the lock when it starts and gives it back in its final
// clean-up. A holder can give back only its own lock: a release by another
// holder (the player's Stop while a transfer runs, a panel's button) changes
// nothing and answers false. While the lock is held every entry point that
// could change the lists or the stick refuses or does only its harmless
// part: drops are refused, a drive change updates only the drive letter,
// its label and the LED, panels do not open.
//
// OnReleased fires after the holder gave the lock back, so a close request
// that arrived meanwhile can go on.
//
// Threads: the user-interface thread. Failure: none raised.
#pragma once

#include <functional>

namespace appcore {

enum class TBusyHolder {
  None,
  Transfer,
  CustomerZipExport,
  CustomerZipImport,
  UpdateCheck,
  Unlock,
  SetupPanel,
  Preview,
  // A stick's MP3s being loaded (its questions, its customer ZIP, the
  // copies and rows).
  StickIntake,
};

// "transfer", "customer ZIP export", ... ("none" for None).
const char* BusyHolderName(TBusyHolder Holder);

class TBusyLock {
 public:
  TBusyHolder Holder() const { return holder_; }
  bool Busy() const { return holder_ != TBusyHolder::None; }
  bool HeldBy(TBusyHolder Holder) const { return holder_ == Holder; }

  // Takes the lock for `Holder`; false (and nothing changes) when another
  // holder has it. Taking it again by its own holder succeeds.
  bool Acquire(TBusyHolder Holder);
  // Gives the lock back when `Holder` holds it; false otherwise.
  bool Release(TBusyHolder Holder);

  std::function<void()> OnReleased;

 private:
  TBusyHolder holder_ = TBusyHolder::None;
};

}  // namespace appcore
