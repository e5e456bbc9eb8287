// A small program for the session-end test: it runs an event loop with a
// running timer, says "ready" at the first tick, and after its loop ends
// says "clean-up" before main() returns the loop's result.
#include <QCoreApplication>
#include <cstdio>

#include "lib/util/ATimer.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int result = 0;
  {
    TATimer timer(20, [](TObject*) {
      static bool said = false;
      if (!said) std::printf("ready\n"), std::fflush(stdout);
      said = true;
    });
    timer.SetEnabled(true);
    result = app.exec();
  }
  std::printf("clean-up\n");
  return result;
}
