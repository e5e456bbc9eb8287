// The update check and the FTP setup panel of the main window.
// Not built yet: each handler does nothing.
#include "app/Main.h"

void TDU3Rorevur::Timer1Timer() {}
void TDU3Rorevur::ALabel2DblClick() {}
void TDU3Rorevur::SPB1Click() {}
void TDU3Rorevur::SPB2Click() {}
