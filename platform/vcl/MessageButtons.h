// The answers of the libraries' questions as Qt's standard message-box
// buttons: "Yes", "No", "No to All", "Yes to All", "Abort", "Retry",
// "Ignore", "OK" and "Cancel" get the standard button of that meaning (its
// role, shortcut and Escape behaviour); other captions get none.
//
// Threads: any. Failure: nothing throws.
#pragma once

#include <QMessageBox>
#include <string>

namespace vcl {

QMessageBox::StandardButton StandardButtonFor(const std::string& caption);

}  // namespace vcl
