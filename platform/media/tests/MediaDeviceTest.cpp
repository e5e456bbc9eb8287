// The media device on a hand-driven clock, with lame fixtures.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/media/MediaDevice.h"
#include "platform/media/testing/Mp3Fixtures.h"
#include "platform/testing/TestSupport.h"

using namespace media;
namespace fs = std::filesystem;

namespace {

// Each test gets a new device that reads now_ through a callback, so media time moves only when a
// test adds to now_. The tone is encoded once for the whole suite and shared, so tests that damage
// a file write their own copy. Delivered outcomes gather in notices_ in order of arrival.
class MediaDeviceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new kv58test::TempDir;
    tone_ = *dir_ / "tone.mp3";
    ASSERT_TRUE(fixtures::MakeTone(tone_, 1.5));
  }
  static void TearDownTestSuite() { delete dir_; }

  void SetUp() override {
    device_ = std::make_unique<ClockDevice>([this] { return now_; });
    device_->OnNotify = [this](Outcome o) { notices_.push_back(o); };
  }
  std::string File(const std::string& name) const { return *dir_ / name; }
  std::string Bytes(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void Write(const std::string& path, const std::string& bytes) const {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  // Notices are queued, so a test runs this before it looks at notices_ for them.
  void Events() { QCoreApplication::processEvents(); }

  static kv58test::TempDir* dir_;
  static std::string tone_;
  int64_t now_ = 1000;
  std::unique_ptr<ClockDevice> device_;
  std::vector<Outcome> notices_;
};
kv58test::TempDir* MediaDeviceTest::dir_;
std::string MediaDeviceTest::tone_;

TEST_F(MediaDeviceTest, LengthAgreesWithMutagenWithinAFrame) {
  device_->Open(tone_);
  double oracle = fixtures::MutagenLengthMs(tone_);
  ASSERT_GT(oracle, 0);
  // One frame is 1152 samples, at 44100 Hz about 26.1 ms.
  EXPECT_NEAR(double(device_->Length()), oracle, 1152.0 * 1000 / 44100);
  EXPECT_EQ(device_->GetMode(), Mode::Stopped);
}

TEST_F(MediaDeviceTest, PlayPauseResumeAndTheEndFollowTheClock) {
  device_->Open(tone_);
  device_->Play(-1, -1, true);
  now_ += 400;
  EXPECT_EQ(device_->Position(), 400);
  device_->Pause();
  // The pause lasts longer than the 1.5 s tone, so a position that still followed the clock would
  // have reached the end.
  now_ += 5000;
  EXPECT_EQ(device_->GetMode(), Mode::Paused);
  EXPECT_EQ(device_->Position(), 400);
  device_->Resume();
  now_ += 100;
  EXPECT_EQ(device_->Position(), 500);
  now_ += 5000;
  EXPECT_EQ(device_->GetMode(), Mode::Stopped);
  EXPECT_EQ(device_->Position(), device_->Length());
  EXPECT_TRUE(notices_.empty());  // queued, not delivered inside the call
  Events();
  EXPECT_EQ(notices_, std::vector<Outcome>{Outcome::Successful});
}

TEST_F(MediaDeviceTest, StopAndReplayAbortOrSupersedeThePendingNotice) {
  device_->Open(tone_);
  device_->Play(0, -1, true);
  // Plays a range: 50 ms after starting at 200 the position is 250, short of the end at 300.
  device_->Play(200, 300, true);  // supersedes the first play
  now_ += 50;
  EXPECT_EQ(device_->Position(), 250);
  device_->Stop();
  EXPECT_EQ(device_->Position(), 250);
  // The third argument is false here, so the Seek that ends this play adds no third outcome to the
  // list checked below.
  device_->Play(-1, -1, false);
  device_->Seek(10);
  EXPECT_EQ(device_->Position(), 10);
  Events();
  EXPECT_EQ(notices_, (std::vector<Outcome>{Outcome::Superseded, Outcome::Aborted}));
}

TEST_F(MediaDeviceTest, BadFilesAreClearErrors) {
  std::string mp3 = Bytes(tone_);
  // A tag of 10 MB (synchsafe size) before the audio, and one with no audio.
  auto tag = [](uint32_t size) {
    // The length is given because the text holds zero bytes, at which a plain C string would end.
    std::string t("ID3\x03\x00\x00", 6);
    // Seven bits go into each byte, high part first: 10 << 20 is 5 << 21, which gives the bytes 5,
    // 0, 0, 0.
    for (int shift : {21, 14, 7, 0}) t += char((size >> shift) & 0x7F);
    return t + std::string(size, '\0');
  };
  Write(File("text.mp3"), "This is not an MP3 file at all.\n");
  Write(File("empty.mp3"), "");
  Write(File("cut.mp3"), mp3.substr(0, 100));
  Write(File("tagonly.mp3"), tag(10 << 20));
  Write(File("bigtag.mp3"), tag(10 << 20) + mp3);
  for (const char* name : {"text.mp3", "empty.mp3", "cut.mp3", "tagonly.mp3", "missing.mp3"}) {
    SCOPED_TRACE(name);
    try {
      device_->Open(File(name));
      ADD_FAILURE() << "opened, length " << device_->Length();
    } catch (const EMediaError& e) {
      // The message must name the file that failed.
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
    }
    EXPECT_FALSE(device_->IsOpen());
    EXPECT_THROW(device_->Play(-1, -1, true), EMediaError);
  }
  // The decoder opens by name: a zero byte would end the name early and
  // open another file.
  EXPECT_THROW(device_->Open(tone_ + std::string("\0.txt", 5)), EMediaError);
  EXPECT_FALSE(device_->IsOpen());
  device_->Open(File("bigtag.mp3"));
  // The 10 MB tag must not count as audio, so the length is compared with that of the bare tone.
  EXPECT_NEAR(double(device_->Length()), fixtures::MutagenLengthMs(tone_), 30);
}

TEST_F(MediaDeviceTest, ADecoderErrorEndsPlayWithFailure) {
  std::string mp3 = Bytes(tone_);
  std::string broken = File("broken.mp3");
  Write(broken, mp3);
  device_->Open(broken);
  // The file turns bad after it was opened.
  for (size_t i = mp3.size() / 3; i < mp3.size(); i += 7) mp3[i] = char(0xFF);
  // The size stays the same and the first third is intact; from there every seventh byte is 0xFF.
  Write(broken, mp3.substr(0, mp3.size()));
  device_->Play(-1, -1, false);
  // Forty rounds of 50 ms make 2000 ms of device time, more than the tone lasts, while qWait gives
  // real time and events to the decoder.
  for (int i = 0; i < 40 && device_->GetMode() == Mode::Playing; ++i) {
    now_ += 50;
    QTest::qWait(25);
  }
  EXPECT_EQ(device_->GetMode(), Mode::Stopped);
  Events();
  ASSERT_FALSE(notices_.empty());
  EXPECT_EQ(notices_.back(), Outcome::Failure);
}

TEST_F(MediaDeviceTest, DestroyingWhilePlayingDropsTheNotice) {
  device_->Open(tone_);
  device_->Play(-1, -1, true);
  // The device goes before events run, so a notice still queued for it must be dropped.
  device_.reset();
  Events();
  EXPECT_TRUE(notices_.empty());
}

TEST(MediaDeviceRealTime, AShortRunAtTheRealRate) {
  kv58test::TempDir dir;
  std::string tone = dir / "short.mp3";
  ASSERT_TRUE(fixtures::MakeTone(tone, 0.3));
  ClockDevice device;
  std::vector<Outcome> notices;
  device.OnNotify = [&](Outcome o) { notices.push_back(o); };
  device.Open(tone);
  device.Play(-1, -1, true);
  // The macro runs the event loop while it waits, which lets the queued notice arrive; 3 s leaves
  // ample room for a 0.3 s tone.
  QTRY_COMPARE_WITH_TIMEOUT(notices.size(), size_t(1), 3000);
  EXPECT_EQ(notices[0], Outcome::Successful);
  EXPECT_EQ(device.Position(), device.Length());
}

}  // namespace
