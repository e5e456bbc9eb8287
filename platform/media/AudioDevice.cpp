#include "platform/media/AudioDevice.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>
#include <QTimer>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/media/Mp3Decoder.h"

namespace media {

// Hands the sink decoded PCM, frame by frame. Detached when its play ends:
// a sink that is let go may still ask it for data until it dies, and then
// gets none (the decoder may be gone by then).
class AudioDevice::Source : public QIODevice {
 public:
  explicit Source(Mp3Decoder& decoder) : decoder_(&decoder) { open(QIODevice::ReadOnly); }
  bool failed = false;
  bool done = false;
  qint64 given = 0;  // bytes handed to the sink

  void Detach() {
    decoder_ = nullptr;
    done = true;
    pending_.clear();
  }

 protected:
  qint64 readData(char* data, qint64 max) override {
    qint64 given = 0;
    while (given < max && !done) {
      if (pending_.isEmpty()) {
        const unsigned char* pcm;
        size_t bytes;
        Mp3Decoder::Status s = decoder_->Decode(pcm, bytes);
        if (s != Mp3Decoder::Status::Ok) {
          failed = s == Mp3Decoder::Status::Error;
          done = true;
          break;
        }
        pending_ = QByteArray(reinterpret_cast<const char*>(pcm), qsizetype(bytes));
      }
      const qint64 n = std::min<qint64>(max - given, pending_.size());
      std::memcpy(data + given, pending_.constData(), size_t(n));
      pending_.remove(0, n);
      given += n;
    }
    this->given += given;
    return given;
  }
  qint64 writeData(const char*, qint64) override { return -1; }
  qint64 bytesAvailable() const override { return done ? pending_.size() : pending_.size() + 4096; }

 private:
  Mp3Decoder* decoder_;
  QByteArray pending_;
};

namespace {

// How long a sink that was let go lives on: the sound server's answers to
// requests the sink made (at its stop() too) reach it on the library's own
// thread once the server gets to them; on a busy machine that can take a
// good while.
constexpr int64_t kSinkGraceMs = 5000;

// The sinks that were let go, each with the time from which it may die.
// Shared by every device (a device may go while its sinks wait) and never
// destroyed: a sink still waiting when the program ends stays whole for a
// late call.
std::vector<std::pair<QAudioSink*, int64_t>>& RetiredSinks() {
  static auto* sinks = new std::vector<std::pair<QAudioSink*, int64_t>>;
  return *sinks;
}

// Lets the sinks whose grace has passed die through the event loop of
// their thread (never inside a call of their own); true while others wait.
bool ReapSinks() {
  auto& sinks = RetiredSinks();
  const int64_t now = SystemClockMs();
  std::erase_if(sinks, [now](const std::pair<QAudioSink*, int64_t>& s) {
    if (s.second > now) return false;
    s.first->deleteLater();
    return true;
  });
  return !sinks.empty();
}

}  // namespace

AudioDevice::AudioDevice() : drain_(new QTimer(this)), reap_(new QTimer(this)) {
  drain_->setInterval(10);
  QObject::connect(drain_, &QTimer::timeout, this, [this] { Drain(); });
  reap_->setInterval(1000);
  QObject::connect(reap_, &QTimer::timeout, this, [this] {
    if (!ReapSinks()) reap_->stop();
  });
}

// Ends the play when the sink has played all it was given, or when its
// position has stood still for half a second (a server that stops playing
// must not keep the play open).
void AudioDevice::Drain() {
  if (!sink_ || !source_) {
    drain_->stop();
    return;
  }
  const QAudioFormat f = sink_->format();
  const int64_t bytesPerSecond = int64_t(f.sampleRate()) * f.bytesPerFrame();
  const int64_t givenMs = bytesPerSecond > 0 ? source_->given * 1000 / bytesPerSecond : 0;
  const int64_t played = PlayedMs();
  if (played != lastPlayed_) {
    lastPlayed_ = played;
    stalled_.start();
  }
  if (played + 5 >= givenMs || stalled_.elapsed() >= 500) {
    drain_->stop();
    Finish(Outcome::Successful);
  }
}

AudioDevice::~AudioDevice() { Close(); }

bool AudioDevice::OutputAvailable() { return !QMediaDevices::defaultAudioOutput().isNull(); }

void AudioDevice::StartOutput(int64_t) {
  StopOutput();
  QAudioFormat format;
  format.setSampleRate(int(decoder_->Rate()));
  format.setChannelCount(decoder_->Channels());
  format.setSampleFormat(QAudioFormat::Int16);
  source_ = std::make_unique<Source>(*decoder_);
  sink_ = std::make_unique<QAudioSink>(QMediaDevices::defaultAudioOutput(), format);
  // A notice that crossed from the sound library's thread may arrive after
  // its sink was let go: only the current play's sink counts.
  const uint64_t play = ++play_;
  QObject::connect(sink_.get(), &QAudioSink::stateChanged, this, [this, play](QAudio::State state) {
    if (play != play_ || !sink_ || state != QAudio::IdleState || !source_->done) return;
    // Decoding finished (or failed) and the sink has nothing more to pull.
    // A failure ends the play at once; otherwise the sound server still
    // holds the sink's last buffer: stopping now would cut it off, so the
    // play ends once that has been played (Drain). Either is queued, out
    // of the sink's own notification.
    if (source_->failed) {
      QMetaObject::invokeMethod(this, [this] { Finish(Outcome::Failure); }, Qt::QueuedConnection);
      return;
    }
    lastPlayed_ = -1;
    drain_->start();
  });
  sink_->start(source_.get());
  if (sink_->error() != QAudio::NoError)
    QMetaObject::invokeMethod(this, [this] { Finish(Outcome::Failure); }, Qt::QueuedConnection);
}

// The sound library calls a sink from its own thread, and the server's
// answers to the sink's requests still come through it after its stop():
// deleting the sink here freed it under such a call. So the
// sink is disconnected from us, stopped, and left to die later (ReapSinks)
// with its detached source; this may also run inside one of the sink's own
// notifications, where it must not die either.
void AudioDevice::StopOutput() {
  drain_->stop();
  ++play_;
  if (sink_) {
    sink_->disconnect(this);
    sink_->stop();
    source_->Detach();
    source_.release()->setParent(sink_.get());
    RetiredSinks().emplace_back(sink_.release(), SystemClockMs() + kSinkGraceMs);
    if (!reap_->isActive()) reap_->start();
  }
  source_.reset();
}

void AudioDevice::PauseOutput() {
  if (sink_) sink_->suspend();
}

void AudioDevice::ResumeOutput() {
  if (sink_) sink_->resume();
}

int64_t AudioDevice::PlayedMs() { return sink_ ? sink_->processedUSecs() / 1000 : 0; }

}  // namespace media
