// The customer ZIP of the main window.
// Not built yet: each handler does nothing.
#include "app/Main.h"

void TDU3Rorevur::TB3Click() {}
void TDU3Rorevur::ImportCustomerZip(const std::string& /*ZipFileName*/, appcore::TImportVariant /*Variant*/) {}
