// "Transfer MP3s" of the main window.
// Not built yet: each handler does nothing.
#include "app/Main.h"

void TDU3Rorevur::TB1Click() {}
