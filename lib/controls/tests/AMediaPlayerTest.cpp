// The media player on the silent clock device, with lame fixtures.
#include <gtest/gtest.h>

#include <QPointer>
#include <QTest>
#include <fstream>

#include "lib/controls/AMediaPlayer.h"
#include "platform/media/testing/Mp3Fixtures.h"
#include "platform/testing/TestSupport.h"

namespace {

// One tone file serves the whole suite, while each test gets a new player. The tone is one second
// long, and a test plays it by adding milliseconds to now_, not by waiting. The position timer
// still runs on real time, so ticks come even while now_ stands still.
class AMediaPlayerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new kv58test::TempDir;
    tone_ = QString::fromStdString(*dir_ / "tone.mp3");
    ASSERT_TRUE(media::fixtures::MakeTone(tone_.toStdString(), 1.0));
  }
  static void TearDownTestSuite() { delete dir_; }

  void SetUp() override {
    // The player makes its device through this factory. The device reads now_ through the captured
    // fixture, so a change of now_ is seen at the next question to the device.
    player_ = std::make_unique<TAMediaPlayer>(
        nullptr, [this] { return std::make_unique<media::ClockDevice>([this] { return now_; }); });
    // A click is logged before its default action and a post click after it, so an accepted button
    // 2 gives "click2 post2 ". A vetoed button leaves the click alone in the log.
    player_->OnBtnClick = [this](TObject*, TMPBtnType b, bool& doDefault) {
      log_ += "click" + QString::number(b) + " ";
      if (b == veto_) doDefault = false;
    };
    player_->OnPostClick = [this](TObject*, TMPBtnType b) { log_ += "post" + QString::number(b) + " "; };
    player_->OnTimer = [this](TObject*) { ++ticks_; };
  }

  // Which of play, pause and stop are enabled, as "1" and "0".
  QString PlayPauseStop() const {
    QString s;
    for (TMPBtnType b : {btPlay, btPause, btStop}) s += player_->Button(b)->isEnabled() ? "1" : "0";
    return s;
  }

  static kv58test::TempDir* dir_;
  static QString tone_;
  // The clock of the device in milliseconds, the same unit as Length and Position.
  int64_t now_ = 0;
  std::unique_ptr<TAMediaPlayer> player_;
  QString log_;
  int ticks_ = 0;
  // The button whose default action is refused; -1 stands for no button.
  int veto_ = -1;
};
kv58test::TempDir* AMediaPlayerTest::dir_;
QString AMediaPlayerTest::tone_;

TEST_F(AMediaPlayerTest, ThreeButtonsAtMs25AreSeventyFiveByTwentyFive) {
  EXPECT_EQ(player_->size(), QSize(153, 17));
  player_->SetVisibleButtons(MPBtn(btPlay) | MPBtn(btPause) | MPBtn(btStop));
  player_->SetMediaSize(ms25);
  // Three visible buttons of 25 pixels give 75 by 25.
  EXPECT_EQ(player_->size(), QSize(75, 25));
  EXPECT_EQ(player_->Button(btPlay)->geometry(), QRect(0, 0, 25, 25));
  EXPECT_EQ(player_->Button(btPause)->geometry(), QRect(25, 0, 25, 25));
  EXPECT_EQ(player_->Button(btStop)->geometry(), QRect(50, 0, 25, 25));
  // The player is not shown yet, so isVisible would be false for every button. isVisibleTo tells
  // whether the button would appear together with the player.
  EXPECT_FALSE(player_->Button(btNext)->isVisibleTo(player_.get()));
  player_->show();
  player_->resize(300, 90);  // the layout holds the size
  EXPECT_EQ(player_->size(), QSize(75, 25));
}

TEST_F(AMediaPlayerTest, AFailedOpenThenAGoodOne) {
  const QString bad = QString::fromStdString(*dir_ / "bad.mp3");
  std::ofstream(bad.toStdString()) << "not audio";
  player_->SetFileName(bad);
  EXPECT_THROW(player_->Open(), EMCIDeviceError);
  EXPECT_EQ(player_->Error(), TAMediaPlayer::kErrOpen);
  EXPECT_TRUE(player_->ErrorMessage().contains("not an MP3 file"));
  EXPECT_EQ(player_->Mode(), mpClosed);
  // The failed open left the player closed, so Play tries the same bad file again and raises the
  // same kind of error.
  EXPECT_THROW(player_->Play(), EMCIDeviceError);  // play opens first
  player_->SetFileName(tone_);
  player_->Open();
  EXPECT_EQ(player_->Error(), 0);
  EXPECT_NE(player_->DeviceID(), 0);
  EXPECT_EQ(player_->Mode(), mpStopped);
  EXPECT_NEAR(double(player_->Length()), media::fixtures::MutagenLengthMs(tone_.toStdString()), 27);
  // Play is enabled, pause and stop are not.
  EXPECT_EQ(PlayPauseStop(), "100");
  EXPECT_THROW(TAMediaPlayer().Pause(), EMCIDeviceError);
}

TEST_F(AMediaPlayerTest, PauseStopsThePositionEventsAndResumeRestartsThem) {
  player_->SetFileName(tone_);
  player_->Play();
  // Play on a closed player opens the file by itself and still logs a single click.
  EXPECT_EQ(log_, "click2 post2 ");
  EXPECT_EQ(PlayPauseStop(), "011");
  EXPECT_TRUE(player_->PositionTimer().Enabled());
  QTRY_VERIFY_WITH_TIMEOUT(ticks_ > 0, 1000);
  player_->Pause();
  EXPECT_EQ(PlayPauseStop(), "011");
  EXPECT_FALSE(player_->PositionTimer().Enabled());
  const int paused = ticks_;
  // The wait runs the event loop, so a timer that was still active would add ticks here.
  QTest::qWait(60);
  EXPECT_EQ(ticks_, paused);
  // A second Pause resumes the playback.
  player_->Pause();
  EXPECT_EQ(player_->Mode(), mpPlaying);
  QTRY_VERIFY_WITH_TIMEOUT(ticks_ > paused, 1000);
}

TEST_F(AMediaPlayerTest, TheEndFiresStopsEventsWithinATick) {
  player_->SetFileName(tone_);
  int notices = 0;
  player_->OnNotify = [&](TObject*) { ++notices; };
  player_->OnTimer = [this](TObject*) { ++ticks_; };
  player_->Play();
  // Drops the entries of the play click, so that what follows comes from the end of the tone
  // alone.
  log_.clear();
  // Moves the clock by the whole length at once. The player has to notice the end by itself and
  // fire the stop click, as no button is pressed here.
  now_ += player_->Length();
  QTRY_COMPARE_WITH_TIMEOUT(log_, QString("click4 post4 "), 200);
  EXPECT_EQ(PlayPauseStop(), "100");
  EXPECT_FALSE(player_->PositionTimer().Enabled());
  QTRY_COMPARE_WITH_TIMEOUT(notices, 1, 200);
  EXPECT_EQ(player_->NotifyValue(), nvSuccessful);
}

TEST_F(AMediaPlayerTest, PlayAfterPauseAndStopStartsFromTheBeginning) {
  player_->SetFileName(tone_);
  player_->Play();
  now_ += 300;
  player_->Pause();
  player_->Stop();
  // Stop keeps the position: 300 ms were played before the pause, and 300 is still reported. The
  // next Play goes back to 0, and 100 ms later the position is 100.
  EXPECT_EQ(player_->Position(), 300);
  player_->Play();
  EXPECT_EQ(player_->Position(), 0);
  now_ += 100;
  EXPECT_EQ(player_->Position(), 100);
  player_->SetStartPos(500);
  player_->SetEndPos(600);
  player_->Play();
  EXPECT_EQ(player_->Position(), 500);
  // The range is 500 to 600, so 1000 ms more runs far past its end. The position is held at 600,
  // not 1500.
  now_ += 1000;
  // No event loop runs between the clock change and this line, so the mode must follow from the
  // clock and not from a timer tick.
  EXPECT_EQ(player_->Mode(), mpStopped);
  EXPECT_EQ(player_->Position(), 600);
}

TEST_F(AMediaPlayerTest, AVetoedPlayStillChangesTheAutomaticSet) {
  player_->SetFileName(tone_);
  player_->Open();
  veto_ = btPlay;
  player_->Play();
  EXPECT_EQ(log_, "click2 ");
  EXPECT_EQ(player_->Mode(), mpStopped);
  EXPECT_FALSE(player_->PositionTimer().Enabled());
  // The veto stops the playing but not the change of the buttons, which now look as they do during
  // playback.
  EXPECT_EQ(PlayPauseStop(), "011");
  EXPECT_FALSE(player_->Button(btRecord)->isEnabled());
}

TEST_F(AMediaPlayerTest, WhatAnMp3PlayerCannotDoIsAnErrorNotASuccess) {
  player_->SetFileName(tone_);
  player_->Open();
  struct Case {
    const char* what;
    std::function<void()> run;
    int error;
  } cases[] = {
      {"record", [&] { player_->StartRecording(); }, TAMediaPlayer::kErrRecord},
      {"eject", [&] { player_->Eject(); }, TAMediaPlayer::kErrEject},
      {"step", [&] { player_->Step(); }, TAMediaPlayer::kErrVideo},
      {"back", [&] { player_->Back(); }, TAMediaPlayer::kErrVideo},
      {"save", [&] { player_->Save(); }, TAMediaPlayer::kErrSave},
      {"time format", [&] { player_->SetTimeFormat(tfHMS); }, TAMediaPlayer::kErrTimeFormat},
      {"display", [&] { player_->SetDisplayRect(QRect(0, 0, 10, 10)); }, TAMediaPlayer::kErrVideo},
      {"track", [&] { player_->TrackLength(2); }, TAMediaPlayer::kErrTrack},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Previous succeeds and sets the error back to 0, so the code checked below can only come from
    // this case.
    player_->Previous();
    ASSERT_EQ(player_->Error(), 0);
    c.run();
    EXPECT_EQ(player_->Error(), c.error);
    EXPECT_FALSE(player_->ErrorMessage().isEmpty());
    // Each code needs a message of its own, not the general one.
    EXPECT_NE(player_->ErrorMessage(), "Unknown error code");
    EXPECT_EQ(player_->Mode(), mpStopped);
  }
  player_->Close();
  player_->DeviceType = dtCDAudio;
  EXPECT_THROW(player_->Open(), EMCIDeviceError);
  EXPECT_EQ(player_->Error(), TAMediaPlayer::kErrDeviceType);
}

// A clock device that tells when its output stops.
class WatchedDevice : public media::ClockDevice {
 public:
  // The flag is held by reference and must outlive the device, since it is written while the
  // device is being closed.
  WatchedDevice(media::Clock clock, bool& stopped) : ClockDevice(std::move(clock)), stopped_(stopped) {}

 protected:
  void StopOutput() override {
    stopped_ = true;
    ClockDevice::StopOutput();
  }

 private:
  bool& stopped_;
};

TEST_F(AMediaPlayerTest, DestroyingWhilePlayingClosesTheDevice) {
  bool stopped = false;
  QPointer<media::MediaDevice> device;
  // Replaces the player of SetUp, whose handlers go with it. The handlers this test needs are
  // therefore set again below.
  player_ = std::make_unique<TAMediaPlayer>(nullptr, [&] {
    auto made = std::make_unique<WatchedDevice>([this] { return now_; }, stopped);
    // The pointer is taken before the ownership passes to the player. QPointer turns null by
    // itself when the device is deleted.
    device = made.get();
    return made;
  });
  int notices = 0;
  player_->OnNotify = [&](TObject*) { ++notices; };
  player_->OnTimer = [this](TObject*) { ++ticks_; };
  player_->SetFileName(tone_);
  player_->Play();
  ASSERT_EQ(player_->Mode(), mpPlaying);
  ASSERT_FALSE(device.isNull());
  // The flag must still be false here, or the check after the reset would prove nothing about the
  // destructor.
  ASSERT_FALSE(stopped);
  player_.reset();
  EXPECT_TRUE(stopped);  // the output was stopped by the close
  EXPECT_TRUE(device.isNull());
  now_ += 5000;  // past the end of the tone
  // Runs the event loop, so that a notice or a tick still queued for the player would show up in
  // the counts.
  QTest::qWait(30);
  EXPECT_EQ(notices, 0);  // no notice or tick reaches the gone player
  EXPECT_EQ(ticks_, 0);
}

}  // namespace
