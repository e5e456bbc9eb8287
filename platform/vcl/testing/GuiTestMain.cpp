// main() of every widget test program: one application object lives for the
// whole run, created before the first test and destroyed after the last, as
// in the program (a static one would outlive Qt's own globals).
#include <gtest/gtest.h>

#include "platform/vcl/Application.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Widget tests never need a screen; test discovery runs without the
  // environment that ctest gives the tests.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  vcl::TApplication app(argc, argv, QStringLiteral("KV-58 DU3 Rorevur"));
  return RUN_ALL_TESTS();
}
