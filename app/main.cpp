// kv58mp3man: prepares USB sticks of MP3 files for the KV-58 playback device.
#include <QMainWindow>

#include "platform/vcl/Application.h"

int main(int argc, char** argv) {
  vcl::TApplication app(argc, argv, QStringLiteral("KV-58 DU3 Rorevur"));
  QMainWindow window;
  window.setWindowTitle(app.Title());
  window.setAccessibleName(app.Title());
  window.resize(1024, 720);
  window.show();
  return app.exec();
}
