// The audio device on a real output: a private sound server (pulseaudio with
// a null sink, on a socket in the test's scratch folder, reached through
// PULSE_SERVER) that the test starts as its child and stops by its pid;
// parec records the sink's monitor. Each test runs in its own process under
// ctest, so Qt's audio engine meets the server named here first.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <signal.h>
#include <thread>
#include <vector>

#include "platform/media/AudioDevice.h"
#include "platform/media/testing/Mp3Fixtures.h"
#include "platform/os/Process.h"
#include "platform/testing/TestSupport.h"

using namespace media;
namespace fs = std::filesystem;

namespace {

void SpinFor(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(2);
  }
}

// The sound clients of this process and its children (ours, pactl, parec)
// keep their cookie, runtime folder and settings in the scratch folder, not
// in the user's home or /tmp.
void KeepClientsInside(const kv58test::TempDir& dir) {
  fs::create_directories(dir / "client/run");
  fs::create_directories(dir / "client/config");
  setenv("PULSE_COOKIE", (dir / "client/cookie").c_str(), 1);
  setenv("PULSE_RUNTIME_PATH", (dir / "client/run").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (dir / "client/run").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir / "client/config").c_str(), 1);
}

// pulseaudio with one null sink "kv58null", no default script, no D-Bus
// names, nothing written outside `dir`.
class PulseServer {
 public:
  explicit PulseServer(const fs::path& dir) : dir_(dir) {
    fs::create_directories(dir / "run");
    fs::create_directories(dir / "home");
    Address = "unix:" + (dir / "run" / "native").string();
    const std::vector<std::string> env = {"HOME=" + (dir / "home").string(),
                                          "XDG_RUNTIME_DIR=" + (dir / "run").string(),
                                          "XDG_CONFIG_HOME=" + (dir / "home" / ".config").string()};
    try {
      server_.Start("pulseaudio",
                    {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--log-target=stderr",
                     "-L", "module-native-protocol-unix socket=" + (dir / "run" / "native").string() +
                               " auth-anonymous=1 auth-cookie-enabled=0",
                     "-L", "module-null-sink sink_name=kv58null rate=44100"},
                    dir.string(), env);
    } catch (const std::exception& e) {
      Reason = std::string("pulseaudio does not start: ") + e.what();
      return;
    }
    // Ready when a client gets an answer.
    for (int i = 0; i < 100; ++i) {
      if (!server_.Running()) break;
      if (fixtures::Run("pactl", {"--server=" + Address, "info"})) return;
      QThread::msleep(50);
    }
    server_.Kill();
    server_.Wait(2000);
    Reason = "pulseaudio with a null sink did not come up: " + server_.Output();
  }
  ~PulseServer() {
    if (!server_.Running()) return;
    server_.Kill(SIGTERM);
    if (!server_.Wait(3000)) {
      server_.Kill();
      server_.Wait(2000);
    }
  }
  std::string Address;
  std::string Reason;  // empty when the server runs

 private:
  fs::path dir_;
  os::Process server_;
};

// Mono 16-bit samples at 8 kHz of the sink's monitor, while it runs.
class Recorder {
 public:
  Recorder(const std::string& server, const fs::path& file) : file_(file) {
    parec_.Start("parec", {"--server=" + server, "-d", "kv58null.monitor", "--raw", "--latency-msec=20",
                           "--format=s16le", "--rate=8000", "--channels=1", file.string()});
  }
  // Milliseconds of sound: 10 ms windows whose peak is above a whisper.
  int64_t StopAndMeasureSoundMs() {
    parec_.Kill(SIGINT);
    parec_.Wait(3000);
    std::ifstream in(file_, std::ios::binary);
    std::vector<int16_t> s;
    int16_t v;
    while (in.read(reinterpret_cast<char*>(&v), 2)) s.push_back(v);
    int64_t ms = 0;
    for (size_t i = 0; i + 80 <= s.size(); i += 80) {
      int peak = 0;
      for (size_t j = i; j < i + 80; ++j) peak = std::max(peak, std::abs(int(s[j])));
      if (peak > 1000) ms += 10;
    }
    return ms;
  }

 private:
  fs::path file_;
  os::Process parec_;
};

// stress-ng's busy workers beside the test (CPU and context switches), for
// at most `seconds`; stopped with the object.
class Load {
 public:
  explicit Load(int seconds) {
    const unsigned workers = std::max(1u, std::thread::hardware_concurrency() / 2);
    os::StartOptions options;
    options.CaptureOutput = false;
    stress_.Start("stress-ng", {"--cpu", std::to_string(workers), "--switch", "1", "--timeout",
                                std::to_string(seconds) + "s", "--quiet"},
                  options);
  }
  ~Load() {
    // SIGTERM lets stress-ng stop its workers; its timeout ends them anyway.
    stress_.Kill(SIGTERM);
    if (!stress_.Wait(5000)) {
      stress_.Kill();
      stress_.Wait(2000);
    }
  }

 private:
  os::Process stress_;
};

// Starts the private server for the real sink in `dir` and points this
// process's sound clients at it. Gives the reason to skip the test when the
// server or Qt's output on it cannot be had, else an empty text.
std::string UsePrivateServer(const kv58test::TempDir& dir, std::optional<PulseServer>& server) {
  KeepClientsInside(dir);
  server.emplace(dir / "pulse");
  if (!server->Reason.empty()) return server->Reason;
  setenv("PULSE_SERVER", server->Address.c_str(), 1);
  if (!AudioDevice::OutputAvailable()) return "Qt finds no audio output on the private server";
  return {};
}

// Plays, pauses, resumes, stops, seeks, replaces and closes the preview
// `cycles` times at random moments on the real sink beside load: each
// stopped play's sink may still be called back by the sound library's own
// thread. Every notifying play gets its one notice, and the output still
// plays at the end.
void PlayStopCycles(int cycles, int loadSeconds) {
  if (os::FindProgram("pulseaudio").empty() || os::FindProgram("stress-ng").empty())
    GTEST_SKIP() << "no pulseaudio or stress-ng here (scripts/install-deps installs both)";
  kv58test::TempDir dir;
  std::optional<PulseServer> server;
  if (const std::string why = UsePrivateServer(dir, server); !why.empty()) GTEST_SKIP() << why;
  const std::string tone = dir / "tone.mp3";
  ASSERT_TRUE(fixtures::MakeTone(tone, 1.0));

  Load load(loadSeconds);
  std::mt19937 random(std::random_device{}());
  auto pick = [&](int n) { return int(random() % unsigned(n)); };
  auto spin = [&](int ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (ms > 0) SpinFor(ms);
  };
  AudioDevice device;
  int plays = 0, notices = 0, failures = 0;
  device.OnNotify = [&](Outcome o) {
    ++notices;
    if (o == Outcome::Failure) ++failures;
  };
  for (int i = 0; i < cycles; ++i) {
    if (!device.IsOpen()) device.Open(tone);
    if (pick(8) == 0) {
      // To the end of the file, perhaps with a pause: the sink runs dry,
      // the play ends once the server has played its last buffer (the
      // sink is let go while the server still answers it), and a new play
      // may follow at once.
      const int before = notices;
      device.Play(device.Length() - 100 - pick(300), -1, true);
      ++plays;
      if (pick(2) == 0) {
        spin(pick(80));
        device.Pause();
        spin(pick(50));
        device.Resume();
      }
      QElapsedTimer t;
      t.start();
      while (notices == before && t.elapsed() < 3000) spin(1);
      continue;
    }
    device.Play(pick(900), -1, true);
    ++plays;
    spin(pick(4));
    switch (pick(6)) {
      case 0: device.Pause(); spin(pick(3)); device.Resume(); break;
      case 1: device.Pause(); spin(pick(3)); device.Stop(); break;
      case 2: device.Seek(pick(1000)); break;
      case 3: device.Play(pick(900), -1, true); ++plays; break;  // replaces the play
      case 4: device.Close(); break;
      default: device.Stop(); break;
    }
    spin(pick(3));
  }
  if (!device.IsOpen()) device.Open(tone);
  device.Play(0, -1, false);
  QElapsedTimer t;
  t.start();
  while (device.Position() < 200 && t.elapsed() < 5000) SpinFor(5);
  EXPECT_GE(device.Position(), 200) << "the output does not play after the cycles";
  device.Close();
  SpinFor(100);
  EXPECT_EQ(notices, plays);
  EXPECT_EQ(failures, 0);
}

}  // namespace

TEST(AudioOutputTest, PlaysTheFileToTheSinkPausesResumesAndNotifiesAtTheEnd) {
  if (os::FindProgram("pulseaudio").empty() || os::FindProgram("parec").empty())
    GTEST_SKIP() << "no pulseaudio or parec here (scripts/install-deps installs both)";
  kv58test::TempDir dir;
  std::optional<PulseServer> server;
  if (const std::string why = UsePrivateServer(dir, server); !why.empty()) GTEST_SKIP() << why;

  const std::string tone = dir / "tone.mp3";
  ASSERT_TRUE(fixtures::MakeTone(tone, 2.0));
  Recorder recorder(server->Address, dir / "monitor.raw");
  SpinFor(300);

  AudioDevice device;
  std::optional<Outcome> outcome;
  QElapsedTimer clock;
  int64_t noticeAt = -1;
  device.OnNotify = [&](Outcome o) {
    outcome = o;
    noticeAt = clock.elapsed();
  };
  device.Open(tone);
  const int64_t length = device.Length();
  ASSERT_NEAR(double(length), 2000, 60);
  clock.start();
  device.Play(0, -1, true);
  // The null sink takes a moment to start consuming: wait for real progress.
  auto waitFor = [&](const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) SpinFor(5);
    return done();
  };
  ASSERT_TRUE(waitFor([&] { return device.Position() > 400; }, 4000)) << "the output does not play";
  ASSERT_EQ(device.GetMode(), Mode::Playing);
  device.Pause();
  const int64_t pausedAt = device.Position();
  SpinFor(500);
  EXPECT_EQ(device.Position(), pausedAt);  // the position stands while paused
  EXPECT_EQ(device.GetMode(), Mode::Paused);
  device.Resume();
  EXPECT_TRUE(waitFor([&] { return device.Position() > pausedAt + 100; }, 3000)) << "resume does not go on";

  // The notice comes when the sink has had the whole file: never before
  // the file's length plus the pause has passed, and with the position
  // the device showed last within one buffer of the sink (about 150 ms)
  // of the end.
  int64_t lastPosition = 0;
  while (!outcome && clock.elapsed() < 15000) {
    lastPosition = device.Position();
    SpinFor(10);
  }
  ASSERT_TRUE(outcome.has_value()) << "no completion notice";
  EXPECT_EQ(*outcome, Outcome::Successful);
  EXPECT_EQ(device.GetMode(), Mode::Stopped);
  EXPECT_GE(noticeAt, length + 500 - 50);
  EXPECT_NEAR(double(lastPosition), double(length), 250);
  EXPECT_EQ(device.Position(), length);

  SpinFor(200);
  const int64_t soundMs = recorder.StopAndMeasureSoundMs();
  RecordProperty("sound_ms", int(soundMs));
  EXPECT_NEAR(double(soundMs), double(length), 0.1 * double(length)) << "sound recorded from the sink";
  // Ending the play as soon as decoding ran out cut off the sink's last
  // buffer (about 140 ms here).
  EXPECT_GE(soundMs, length - 60) << "the end of the file was cut off";
}

TEST(AudioOutputTest, AnOutputThatCannotStartEndsThePlayWithFailure) {
  kv58test::TempDir dir;
  KeepClientsInside(dir);
  // A server address where nothing listens: no output can start.
  setenv("PULSE_SERVER", (std::string("unix:") + (dir / "nobody")).c_str(), 1);
  const std::string tone = dir / "tone.mp3";
  ASSERT_TRUE(fixtures::MakeTone(tone, 0.5));
  AudioDevice device;
  std::optional<Outcome> outcome;
  device.OnNotify = [&](Outcome o) { outcome = o; };
  device.Open(tone);
  device.Play(0, -1, true);
  QElapsedTimer t;
  t.start();
  while (!outcome && t.elapsed() < 5000) SpinFor(10);
  ASSERT_TRUE(outcome.has_value()) << "the play hangs";
  EXPECT_EQ(*outcome, Outcome::Failure);
  EXPECT_EQ(device.GetMode(), Mode::Stopped);
}

TEST(AudioOutputTest, SurvivesPlayStopCyclesUnderLoad) { PlayStopCycles(200, 30); }

// The long form: run it many times (ctest --repeat until-fail:N) to catch
// a rare race.
TEST(AudioOutputStressSlow, SurvivesThousandsOfPlayStopCyclesUnderLoad) { PlayStopCycles(3000, 600); }
