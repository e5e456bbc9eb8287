// The manuals menu of the main window.
// Not built yet: each handler does nothing.
#include "app/Main.h"

void TDU3Rorevur::KV58Manual1Click() {}
void TDU3Rorevur::DU3RorevurManual1Click() {}
void TDU3Rorevur::DU3RorevurDealerManual1Click() {}
