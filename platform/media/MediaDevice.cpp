/*
 * Keeps the range, mode and position of a play and leaves the sound itself to the output hooks of
 * a derived device. Play moves the decoder to the start and starts the output. A running play ends
 * through Finish, or is replaced inside Play, and both read the position before the output stops.
 * ClockDevice measures progress from its clock and decodes alongside it on a timer.
 */
#include "platform/media/MediaDevice.h"

#include <QTimer>
#include <algorithm>
#include <chrono>

#include "platform/media/AudioDevice.h"
#include "platform/media/Mp3Decoder.h"

namespace media {

int64_t SystemClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

MediaDevice::MediaDevice() = default;
// Defined here, where Mp3Decoder is a complete type, because the header only declares it and the
// owning pointer must be able to delete it.
MediaDevice::~MediaDevice() = default;

std::unique_ptr<MediaDevice> MediaDevice::Create() {
  if (AudioDevice::OutputAvailable()) return std::make_unique<AudioDevice>();
  return std::make_unique<ClockDevice>();
}

bool MediaDevice::IsOpen() const { return decoder_ != nullptr; }

void MediaDevice::CheckOpen(const char* command) const {
  if (!decoder_) throw EMediaError(std::string("Cannot ") + command + ": no file is open");
}

void MediaDevice::Open(const std::string& path) {
  Close();
  decoder_ = std::make_unique<Mp3Decoder>(path);
  length_ = decoder_->LengthMs();
  mode_ = Mode::Stopped;
  position_ = 0;
}

void MediaDevice::Close() {
  if (!decoder_) return;
  // Must come before the decoder is reset: Stop does nothing without one and would leave the
  // output running.
  Stop();
  decoder_.reset();
  mode_ = Mode::Closed;
  length_ = position_ = 0;
}

void MediaDevice::Post(Outcome outcome) {
  notifyPending_ = false;
  // Queued: the notice never arrives inside the command that caused it, and
  // not at all once the device is gone.
  QMetaObject::invokeMethod(
      this, [this, outcome] {
        if (OnNotify) OnNotify(outcome);
      },
      Qt::QueuedConnection);
}

void MediaDevice::Play(int64_t fromMs, int64_t toMs, bool notify) {
  CheckOpen("play");
  if (mode_ == Mode::Playing || mode_ == Mode::Paused) {
    // Read while the old play still counts, so a negative `fromMs` continues from the point
    // reached.
    position_ = Position();
    StopOutput();
    mode_ = Mode::Stopped;
    if (notifyPending_) Post(Outcome::Superseded);
  }
  // With a length of 2000, Play(2500, -1) becomes 2000 to 2000: an empty range that succeeds at
  // once without starting the output.
  from_ = std::clamp<int64_t>(fromMs < 0 ? position_ : fromMs, 0, length_);
  to_ = std::clamp<int64_t>(toMs < 0 ? length_ : toMs, 0, length_);
  if (from_ >= to_) {
    position_ = from_;
    if (notify) Post(Outcome::Successful);
    return;
  }
  decoder_->Seek(from_);
  // Set before the output starts, since Finish ignores a device that is neither playing nor
  // paused.
  mode_ = Mode::Playing;
  notifyPending_ = notify;
  StartOutput(from_);
}

void MediaDevice::Pause() {
  CheckOpen("pause");
  if (mode_ != Mode::Playing) return;
  PauseOutput();
  mode_ = Mode::Paused;
}

void MediaDevice::Resume() {
  CheckOpen("resume");
  if (mode_ != Mode::Paused) return;
  mode_ = Mode::Playing;
  ResumeOutput();
}

void MediaDevice::Finish(Outcome outcome) {
  if (mode_ != Mode::Playing && mode_ != Mode::Paused) return;
  // Success lands exactly on the end, even if the output counted past it.
  position_ = outcome == Outcome::Successful ? to_ : std::min(from_ + PlayedMs(), to_);
  StopOutput();
  mode_ = Mode::Stopped;
  // A failure is reported even when the play asked for no notice.
  if (notifyPending_ || outcome == Outcome::Failure) Post(outcome);
}

void MediaDevice::Stop() {
  if (!decoder_) return;
  Finish(Outcome::Aborted);
}

void MediaDevice::Seek(int64_t ms) {
  CheckOpen("seek");
  Stop();
  position_ = std::clamp<int64_t>(ms, 0, length_);
}

Mode MediaDevice::GetMode() {
  // Asking for the mode can itself end the play and queue its notice.
  if (mode_ == Mode::Playing && from_ + PlayedMs() >= to_) Finish(Outcome::Successful);
  return mode_;
}

int64_t MediaDevice::Position() {
  if (mode_ == Mode::Playing || mode_ == Mode::Paused) return std::min(from_ + PlayedMs(), to_);
  return position_;
}

// --- ClockDevice ---

ClockDevice::ClockDevice(Clock clock) : clock_(std::move(clock)), pump_(new QTimer(this)) {
  pump_->setInterval(20);
  QObject::connect(pump_, &QTimer::timeout, this, [this] { Pump(); });
}

// Closes here because the output hooks of this class can no longer be called once the base
// destructor runs.
ClockDevice::~ClockDevice() { Close(); }

void ClockDevice::StartOutput(int64_t fromMs) {
  started_ = clock_();
  pausedAt_ = -1;
  pausedTotal_ = 0;
  origin_ = decodedMs_ = fromMs;
  pump_->start();
}

void ClockDevice::StopOutput() { pump_->stop(); }

void ClockDevice::PauseOutput() {
  pausedAt_ = clock_();
  pump_->stop();
}

void ClockDevice::ResumeOutput() {
  // Started at 1000, paused at 1300 and resumed at 1800 makes this 500, so at 2000 the play has
  // lasted 500 ms.
  pausedTotal_ += clock_() - pausedAt_;
  pausedAt_ = -1;
  pump_->start();
}

int64_t ClockDevice::PlayedMs() {
  const int64_t now = pausedAt_ >= 0 ? pausedAt_ : clock_();
  return std::max<int64_t>(0, now - started_ - pausedTotal_);
}

void ClockDevice::Pump() {
  // Decodes (and drops) the audio up to the clock's position, so a file
  // that fails to decode ends its play as it would on a real output.
  const int64_t target = std::min(origin_ + PlayedMs() + 100, length_);
  // Keeps up to 100 ms ahead: from 500 with 40 ms played, the target is 640.
  while (decodedMs_ < target) {
    const unsigned char* pcm;
    size_t bytes;
    Mp3Decoder::Status s = decoder_->Decode(pcm, bytes);
    if (s == Mp3Decoder::Status::Error) {
      Finish(Outcome::Failure);
      return;
    }
    if (s == Mp3Decoder::Status::Done) break;
    decodedMs_ = decoder_->PositionMs();
  }
  GetMode();  // notices the end without waiting for a caller to ask
}

}  // namespace media
