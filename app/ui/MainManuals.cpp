// The manuals menu of the main window: each item names its manual and shows
// the manuals window modally.
#include "app/ui/Main.h"
#include "app/ui/Manuals.h"
#include "app/core/PCommon.h"
#include "platform/rtl/Exceptions.h"
#include "platform/vcl/Application.h"

void TDU3Rorevur::ShowManual(const char* FileName) {
  if (!ManualsForm) throw Exception("The manuals window is not available.");
  PDF = FileName;
  vcl::TApplication::ProcessMessages();
  ManualsForm->ShowModal();
}

void TDU3Rorevur::KV58Manual1Click() { ShowManual("KV-58_Manual.pdf"); }
void TDU3Rorevur::DU3RorevurManual1Click() { ShowManual("KV-58_DU3_Rorevur_Manual.pdf"); }
void TDU3Rorevur::DU3RorevurDealerManual1Click() { ShowManual("KV-58_DU3_Rorevur_Dealer_Manual.pdf"); }
