/*
 * Implements a lock with a single owner and no thread synchronisation, and gives each holder a
 * text name.
 */
#include "app/core/BusyLock.h"

namespace appcore {

const char* BusyHolderName(TBusyHolder Holder) {
  switch (Holder) {
    case TBusyHolder::None: return "none";
    case TBusyHolder::Transfer: return "transfer";
    case TBusyHolder::CustomerZipExport: return "customer ZIP export";
    case TBusyHolder::CustomerZipImport: return "customer ZIP import";
    case TBusyHolder::UpdateCheck: return "update check";
    case TBusyHolder::Unlock: return "unlock panel";
    case TBusyHolder::SetupPanel: return "setup panel";
    case TBusyHolder::Preview: return "preview";
    case TBusyHolder::StickIntake: return "stick intake";
  }
  return "none";
}

bool TBusyLock::Acquire(TBusyHolder Holder) {
  if (Holder == TBusyHolder::None) return false;
  // Acquisitions are not counted: one Release frees the lock however often its holder took it.
  if (holder_ != TBusyHolder::None && holder_ != Holder) return false;
  holder_ = Holder;
  return true;
}

bool TBusyLock::Release(TBusyHolder Holder) {
  if (Holder == TBusyHolder::None || holder_ != Holder) return false;
  holder_ = TBusyHolder::None;
  // The holder is cleared before the callback runs, so the callback finds the lock free and may
  // acquire it itself.
  if (OnReleased) OnReleased();
  return true;
}

}  // namespace appcore
