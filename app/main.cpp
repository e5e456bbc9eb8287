// kv58mp3man: prepares USB sticks of MP3 files for the KV-58 playback device.
#include <QIcon>
#include <QMainWindow>

#include "platform/vcl/Application.h"

int main(int argc, char** argv) {
  vcl::TApplication app(argc, argv, QStringLiteral("KV-58 DU3 Rorevur"));
  QMainWindow window;
  window.setWindowTitle(app.Title());
  window.setWindowIcon(QIcon(QStringLiteral(":/kv58/icon.png")));
  window.setAccessibleName(app.Title());
  window.resize(1024, 720);
  window.show();
  return app.exec();
}
