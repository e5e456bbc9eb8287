// kv58mp3man: prepares USB sticks of MP3 files for the KV-58 playback device.
//
// The program block: the application object (its guard around every
// handler), the user hook with the database's wait and password dialogs,
// the database engine's start-up, the main window, then the data
// module, then the manuals window (owned by the main window, over which it
// centres); the message loop; then, in reverse, the engine's shut-down. The
// data module goes before the window: the window's close detached the grids
// from it, and no handler runs any more once the loop has ended.
#include "app/core/DataMod.h"
#include "app/ui/Main.h"
#include "app/ui/Manuals.h"
#include "db/query/ORVMain.h"
#include "db/ui/ORVDialogs.h"
#include "platform/vcl/Application.h"

int main(int argc, char** argv) {
  vcl::TApplication app(argc, argv, QStringLiteral("KV-58 DU3 Rorevur"));
  // The engine's progress and password questions get the database's own
  // dialogs; the application's hook answers again once the window is gone.
  ORVDialogUserHook hook(app.Title());
  rtl::UserHook* const appHook = rtl::SetUserHook(&hook);
  ORVMainInitialization();
  int status = 1;
  {
    TDU3Rorevur window;
    TDM dm;
    TManualsForm manuals(&window);
    window.show();
    // A start-up failure has shown its message and left the window closed:
    // the status says the program did not run.
    if (window.isVisible()) status = app.exec();
  }
  ORVMainFinalization();
  rtl::SetUserHook(appHook);
  return status;
}
