// MP3 intake, the catalogue and the transfer list of the main window.
// Not built yet: each handler does nothing.
#include "app/Main.h"

void TDU3Rorevur::HandleCommandLine() {}
void TDU3Rorevur::WMDropFiles(const QStringList& /*Files*/) {}
void TDU3Rorevur::DriveChanged() {}
void TDU3Rorevur::DB1Click() {}
void TDU3Rorevur::DB2Click() {}
void TDU3Rorevur::CB1Click() {}
void TDU3Rorevur::CB4Click() {}
void TDU3Rorevur::CSB1UpClick() {}
void TDU3Rorevur::DDBG1CellClick() {}
void TDU3Rorevur::DDBG1KeyUp(int& /*Key*/, vcl::TShiftState /*Shift*/) {}
void TDU3Rorevur::CDBG1CellClick() {}
void TDU3Rorevur::AddMP3(const std::string& /*FileName*/, bool /*AddToExport*/) {}
