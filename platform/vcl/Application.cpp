#include "platform/vcl/Application.h"

#include <QEventLoop>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/vcl/DialogUserHook.h"

namespace vcl {

TApplication::TApplication(int& argc, char** argv, const QString& title)
    : QApplication(argc, argv), title_(title), hook_(new DialogUserHook(title)) {
  // Dates and numbers follow the user's locale from here on.
  InitFormatSettingsFromLocale();
  // The name only: with a display name of its own set, Qt appends it to
  // every window title ("... - End User mode — KV-58 DU3 Rorevur").
  setApplicationName(title);
  rtl::SetUserHook(hook_);
}

TApplication::~TApplication() {
  rtl::SetUserHook(nullptr);
  delete hook_;
}

TApplication* TApplication::Instance() { return dynamic_cast<TApplication*>(QCoreApplication::instance()); }

bool TApplication::HelpContext(int context) {
  if (!OnHelp) return false;
  OnHelp(context);
  return true;
}

void TApplication::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

bool TApplication::notify(QObject* receiver, QEvent* event) {
  bool result = false;
  Guard([&] { result = QApplication::notify(receiver, event); });
  return result;
}

bool Guard(const std::function<void()>& handler) {
  try {
    handler();
    return true;
  } catch (const EAbort&) {
    return false;
  } catch (const std::exception& e) {
    rtl::GetUserHook().HandleException(e);
  } catch (...) {
    rtl::GetUserHook().HandleException(std::runtime_error("Unknown error"));
  }
  return false;
}

}  // namespace vcl
