// The audio device of the media player: an MP3 file opened by name, played,
// paused, resumed, stopped and seeked, with its mode, position and length in
// milliseconds and a completion notice when a play ends.
//
// Two devices share the decoder (libmpg123): AudioDevice plays into the
// default audio output (QAudioSink); ClockDevice plays silently against a
// clock (injectable, so tests run at any speed), for machines without audio
// output. Create() picks the audio output when one exists.
//
// The completion notice of a play started with `notify` is queued through
// the event loop (never delivered inside the call that caused it):
// Successful when the play reached its end, Superseded when another play
// replaced it, Aborted when Stop, Seek or Close ended it, Failure when the
// decoder failed during play (play then ends: never a hang).
//
// Mode(), Position() and Length() read state only; they do no file I/O, so
// a 10 ms position timer can call them freely.
//
// Ownership: the device owns its decoder and output; destroying it closes
// the file. Threads: the user-interface thread. Failure: EMediaError with a
// clear text from Open (missing, empty, not MP3, undecodable) and from
// commands given without an open file.
#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/rtl/Exceptions.h"

namespace media {

class EMediaError : public Exception {
 public:
  using Exception::Exception;
};

enum class Mode { NotReady, Stopped, Playing, Recording, Seeking, Paused, Open, Closed };
enum class Outcome { Successful = 1, Superseded = 2, Aborted = 4, Failure = 8 };

// Milliseconds of a monotonic clock.
using Clock = std::function<int64_t()>;
int64_t SystemClockMs();

class Mp3Decoder;

class MediaDevice : public QObject {
 public:
  ~MediaDevice() override;

  // The audio output when the machine has one, else a ClockDevice on the
  // system clock.
  static std::unique_ptr<MediaDevice> Create();

  // Opens `path` (closing an open file first) in the stopped mode at 0.
  void Open(const std::string& path);
  void Close();
  bool IsOpen() const;
  // Plays from `fromMs` (-1: the current position) to `toMs` (-1: the end).
  void Play(int64_t fromMs, int64_t toMs, bool notify);
  void Pause();   // only while playing
  void Resume();  // only while paused
  void Stop();
  // Seeks (stopping a play); clamped to the length.
  void Seek(int64_t ms);
  Mode GetMode();
  int64_t Position();
  int64_t Length() const { return length_; }

  // The queued completion notice.
  std::function<void(Outcome)> OnNotify;

 protected:
  MediaDevice();
  // The output's part of each command; the base keeps the bookkeeping.
  virtual void StartOutput(int64_t fromMs) = 0;
  virtual void StopOutput() = 0;
  virtual void PauseOutput() = 0;
  virtual void ResumeOutput() = 0;
  // Milliseconds played since StartOutput, pauses excluded.
  virtual int64_t PlayedMs() = 0;
  // Ends the current play with `outcome` (Stopped at the position reached).
  void Finish(Outcome outcome);

  std::unique_ptr<Mp3Decoder> decoder_;
  int64_t length_ = 0;

 private:
  void Post(Outcome outcome);
  void CheckOpen(const char* command) const;

  Mode mode_ = Mode::Closed;
  int64_t position_ = 0;  // while not playing
  int64_t from_ = 0, to_ = 0;
  bool notifyPending_ = false;
};

class ClockDevice : public MediaDevice {
 public:
  explicit ClockDevice(Clock clock = SystemClockMs);
  ~ClockDevice() override;

 protected:
  void StartOutput(int64_t fromMs) override;
  void StopOutput() override;
  void PauseOutput() override;
  void ResumeOutput() override;
  int64_t PlayedMs() override;

 private:
  void Pump();
  Clock clock_;
  int64_t started_ = 0, pausedAt_ = -1, pausedTotal_ = 0;
  int64_t decodedMs_ = 0, origin_ = 0;
  QTimer* pump_;
};

}  // namespace media
