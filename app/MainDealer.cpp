// Dealer code and mode switch, the unlock panels, the preview player and About.
// Not built yet: each handler does nothing.
#include "app/Main.h"

void TDU3Rorevur::TI1DblClick() {}
void TDU3Rorevur::TI2DblClick() {}
void TDU3Rorevur::TCB1Click() {}
void TDU3Rorevur::DCE1Change() {}
void TDU3Rorevur::DCB1Click() {}
void TDU3Rorevur::DCB2Click() {}
void TDU3Rorevur::APB1Click() {}
void TDU3Rorevur::APB2Click() {}
void TDU3Rorevur::TMP1Notify() {}
void TDU3Rorevur::TMP1Timer() {}
void TDU3Rorevur::About1Click() {}
