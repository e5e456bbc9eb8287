// main() of every widget test program: one application object lives for the
// whole run, created before the first test and destroyed after the last, as
// in the program (a static one would outlive Qt's own globals).
#include <stdlib.h>

#include <gtest/gtest.h>

#include "platform/testing/TestSupport.h"
#include "platform/vcl/Application.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Widget tests never need a screen; test discovery runs without the
  // environment that ctest gives the tests.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // A runtime folder of the run's own (mode 0700, as Qt wants it), so no
  // test meets the user's sockets and none is left in the temp folder.
  kv58test::TempDir runtime;
  ::setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
  int status = 0;
  {
    vcl::TApplication app(argc, argv, QStringLiteral("KV-58 DU3 Rorevur"));
    status = RUN_ALL_TESTS();
  }
  return status;
}
