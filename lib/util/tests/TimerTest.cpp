/*
 * Drives TATimer and TATickTimer through a running Qt event loop. Spin processes events until a
 * condition holds or a time limit passes; waits for an expected tick allow five seconds but end at
 * the first success, and short fixed spins then catch ticks that must not come. The tests follow
 * the shared ATimerHandler and its counters through creation, restarts, deletion inside a handler
 * and throwing handlers. The last test ends a separate program by signal and checks how it exits.
 */
#include <signal.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <memory>

#include "lib/util/ATickTimer.h"
#include "lib/util/ATimer.h"
#include "platform/os/Process.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/ScriptedUserHook.h"

namespace {

// Lets events run until `done` or `ms` milliseconds passed.
void Spin(int ms, const std::function<bool()>& done = [] { return false; }) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms && !done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST(TimerTest, TimersShareOneHandlerThatGoesWithTheLast) {
  // The exact counts below hold only when no timer of an earlier test is left, so this check is
  // fatal.
  ASSERT_EQ(nullptr, ATimerHandler);
  auto first = std::make_unique<TATimer>();
  TATimerHandler* shared = ATimerHandler;
  ASSERT_NE(nullptr, shared);
  auto second = std::make_unique<TATimer>(50, nullptr);
  EXPECT_EQ(shared, ATimerHandler);
  // RefCount follows the timer objects and ActiveCount the running ones. Destroying a running
  // timer lowers both, here from 2 and 2 to 1 and 1.
  EXPECT_EQ(2u, ATimerHandler->RefCount);
  EXPECT_NE(first->Id(), second->Id());
  EXPECT_TRUE(first->Start());
  EXPECT_TRUE(second->Start());
  EXPECT_EQ(2u, ATimerHandler->ActiveCount);
  first.reset();
  EXPECT_EQ(1u, ATimerHandler->RefCount);
  EXPECT_EQ(1u, ATimerHandler->ActiveCount);
  second.reset();
  EXPECT_EQ(nullptr, ATimerHandler);
}

TEST(TimerTest, IntervalZeroHandlerChangesAndOneShotRestart) {
  int ticks = 0;
  TATimer timer(0, [&](TObject*) { ++ticks; });
  EXPECT_FALSE(timer.Start());  // interval 0
  timer.SetInterval(30);
  timer.SetEnabled(true);
  timer.SetInterval(0);  // stops, Enabled stays
  EXPECT_TRUE(timer.Enabled());
  // Enabled records the request, ActiveCount whether a timer runs, so the two can differ.
  EXPECT_EQ(0u, ATimerHandler->ActiveCount);
  Spin(150);
  EXPECT_EQ(0, ticks);
  timer.SetInterval(30);  // restarts
  Spin(5000, [&] { return ticks >= 2; });
  EXPECT_GE(ticks, 2);

  // Clearing the handler stops the timer; assigning one starts it again.
  timer.SetOnTimer(nullptr);
  EXPECT_TRUE(timer.Enabled());
  EXPECT_EQ(0u, ATimerHandler->ActiveCount);
  ticks = 0;
  timer.SetOnTimer([&](TObject*) { ++ticks; });
  EXPECT_EQ(1u, ATimerHandler->ActiveCount);
  Spin(5000, [&] { return ticks >= 1; });
  EXPECT_GE(ticks, 1);
  timer.SetEnabled(false);
  EXPECT_FALSE(timer.Enabled());
  EXPECT_EQ(0u, ATimerHandler->ActiveCount);

  // One shot, started again from its own handler: each tick a full interval
  // after the last.
  std::vector<qint64> at;
  QElapsedTimer clock;
  TATimer oneShot(60, nullptr);
  oneShot.AutoDisable = true;
  oneShot.SetOnTimer([&](TObject* sender) {
    EXPECT_EQ(&oneShot, sender);
    // AutoDisable has to clear Enabled before the handler runs; cleared afterwards, it would undo
    // the restart made below.
    EXPECT_FALSE(oneShot.Enabled());
    at.push_back(clock.elapsed());
    // The first shot makes the size 1 and restarts the timer; the second makes it 2 and does not.
    if (at.size() < 2) oneShot.SetEnabled(true);
  });
  clock.start();
  oneShot.SetEnabled(true);
  Spin(5000, [&] { return at.size() >= 2; });
  // Another 150 ms covers two more intervals of 60 ms, so an unwanted third shot would show in the
  // size.
  Spin(150);
  ASSERT_EQ(2u, at.size());
  // 55 instead of 60 tolerates a tick that comes a little early.
  EXPECT_GE(at[1] - at[0], 55);
}

TEST(TimerTest, TickTimerNeedsAHandlerAndFiresOncePerEnabling) {
  TATickTimer tick;
  EXPECT_FALSE(tick.Enabled());
  EXPECT_EQ(1000u, tick.TimeMS());
  tick.SetTimeMS(20);
  tick.SetEnabled(true);
  EXPECT_FALSE(tick.Running());  // no handler, no timer
  int ticks = 0;
  tick.SetOnTimer([&](TObject*) { ++ticks; });
  EXPECT_TRUE(tick.Running());
  Spin(5000, [&] { return ticks >= 1; });
  Spin(100);
  EXPECT_EQ(1, ticks);  // not continuous: one shot
  EXPECT_FALSE(tick.Enabled());
  tick.SetEnabled(true);
  Spin(5000, [&] { return ticks >= 2; });
  Spin(100);
  EXPECT_EQ(2, ticks);
  tick.SetContinuous(true);
  tick.SetEnabled(true);
  Spin(5000, [&] { return ticks >= 5; });
  EXPECT_GE(ticks, 5);
  EXPECT_TRUE(tick.Enabled());
  tick.SetTimeMS(0);
  EXPECT_FALSE(tick.Running());
}

TEST(TimerTest, DestructionInsideTheHandler) {
  // A timer deleting itself, the last one: the shared object goes too.
  bool fired = false;
  // A raw pointer, because the handler deletes the timer and a smart pointer would delete it
  // again.
  auto* self = new TATimer(10, nullptr);
  self->SetOnTimer([&](TObject* sender) {
    // Set before the delete, since the captures may be gone once the timer that holds this handler
    // is destroyed.
    fired = true;
    delete static_cast<TATimer*>(sender);
  });
  self->SetEnabled(true);
  Spin(5000, [&] { return fired; });
  EXPECT_TRUE(fired);
  EXPECT_EQ(nullptr, ATimerHandler);
  Spin(50);

  // A timer deleting another one that is due as well, then itself.
  int ticks = 0;
  auto* a = new TATimer(10, nullptr);
  auto* b = new TATimer(10, nullptr);
  auto handler = [&](TObject* sender) {
    ++ticks;
    // Whichever timer fires first deletes the other and then itself, so `ticks` must stay at 1
    // although both were due after 10 ms.
    delete (a == sender ? b : a);
    delete static_cast<TATimer*>(sender);
  };
  a->SetOnTimer(handler);
  b->SetOnTimer(handler);
  a->SetEnabled(true);
  b->SetEnabled(true);
  Spin(5000, [&] { return ticks >= 1; });
  Spin(50);
  EXPECT_EQ(1, ticks);
  EXPECT_EQ(nullptr, ATimerHandler);

  // A tick timer whose handler deletes its owner (and so the timer).
  fired = false;
  auto* owner = new TComponent;
  auto* tick = new TATickTimer(owner);
  tick->SetTimeMS(10);
  tick->SetContinuous(true);
  tick->SetOnTimer([&](TObject*) {
    fired = true;
    delete owner;
  });
  tick->SetEnabled(true);
  Spin(5000, [&] { return fired; });
  EXPECT_TRUE(fired);
  Spin(50);
}

TEST(TimerTest, AThrowingHandlerReachesTheErrorBox) {
  // Declared before the timers and so destroyed after them: the log outlives every handler that
  // may write to it.
  rtl::ScriptedUserHook hook;
  int ticks = 0;
  TATimer timer(10, [&](TObject*) {
    ++ticks;
    throw EConvertError("boom");
  });
  TATickTimer tick;
  tick.SetTimeMS(10);
  tick.SetOnTimer([&](TObject*) { throw EInOutError("bang"); });
  timer.SetEnabled(true);
  tick.SetEnabled(true);
  // A second tick shows that the timer survived its first throw. Three entries fit two of "boom"
  // and one of "bang", as the tick timer is not continuous.
  Spin(5000, [&] { return ticks >= 2 && hook.Log.size() >= 3; });
  ASSERT_GE(hook.Log.size(), 3u);
  EXPECT_NE(hook.Log.end(), std::find(hook.Log.begin(), hook.Log.end(), "exception: boom"));
  EXPECT_NE(hook.Log.end(), std::find(hook.Log.begin(), hook.Log.end(), "exception: bang"));
  EXPECT_TRUE(timer.Enabled());  // and it goes on
}

TEST(TimerTest, TheEndOfTheSessionEndsTheProgramAfterItsCleanUp) {
  for (int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    os::Process peer;
    peer.Start(TIMER_PEER, {}, std::string(), {"QT_QPA_PLATFORM=offscreen"});
    std::string line;
    // Waiting for "ready" makes sure the peer's event loop is running before the signal arrives.
    ASSERT_TRUE(peer.ReadLine(line, 20000));
    ASSERT_EQ("ready", line);
    ::kill(peer.Pid(), signal);
    ASSERT_TRUE(peer.Wait(20000));
    // A process killed by the signal's default action would neither return 0 nor print its
    // clean-up line.
    EXPECT_EQ(0, peer.ExitCode());
    EXPECT_EQ("clean-up\n", peer.Output());
  }
}

}  // namespace
