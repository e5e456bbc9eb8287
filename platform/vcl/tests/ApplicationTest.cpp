#include "platform/vcl/Application.h"

#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/ScriptedUserHook.h"

namespace {

vcl::TApplication& App() { return *static_cast<vcl::TApplication*>(QCoreApplication::instance()); }

class ThrowingWidget : public QWidget {
 protected:
  void showEvent(QShowEvent*) override { throw Exception("Disk is full"); }
};

TEST(Guard, ExceptionFromEventHandlerIsReportedAndLoopGoesOn) {
  App();
  rtl::ScriptedUserHook script;
  ThrowingWidget w;
  w.show();  // showEvent runs inside notify()
  ASSERT_EQ(script.Log.size(), 1u);
  EXPECT_EQ(script.Log[0], "exception: Disk is full");

  // A timer's slot that throws is reported the same way, and the loop runs on.
  bool ranAfter = false;
  QTimer::singleShot(0, [] { throw EInOutError("Cannot open file"); });
  QTimer::singleShot(0, [&] {
    ranAfter = true;
    QCoreApplication::quit();
  });
  QCoreApplication::exec();
  EXPECT_TRUE(ranAfter);
  ASSERT_EQ(script.Log.size(), 2u);
  EXPECT_EQ(script.Log[1], "exception: Cannot open file");
}

TEST(Guard, AbortIsSilentAndResultTellsFailure) {
  App();
  rtl::ScriptedUserHook script;
  EXPECT_FALSE(vcl::Guard([] { Abort(); }));
  EXPECT_TRUE(script.Log.empty());
  EXPECT_TRUE(vcl::Guard([] {}));
  EXPECT_FALSE(vcl::Guard([] { throw 42; }));
  ASSERT_EQ(script.Log.size(), 1u);
  EXPECT_EQ(script.Log[0], "exception: Unknown error");
}

TEST(Application, TitleIsTheProgramName) {
  EXPECT_EQ(App().Title(), "KV-58 DU3 Rorevur");
  EXPECT_EQ(QApplication::applicationDisplayName(), "KV-58 DU3 Rorevur");
  // No display name of its own is set, which the window system would add
  // to each window's title: the display name follows the name.
  QApplication::setApplicationName("other");
  EXPECT_EQ(QApplication::applicationDisplayName(), "other");
  QApplication::setApplicationName("KV-58 DU3 Rorevur");
}

}  // namespace
